// The command line's options, help and version (see cmdline.h).

#include "cmdline.h"

#include "codepages.h"

#include <fstream>
#include <iterator>

namespace pm::cmdline {
namespace {

// One argument as the host sees it: "--name" and "-name" are the same
// option, "-name=value" carries its value.
struct Split {
    std::string_view name;
    // Absent and empty differ here: "-name=" carries an empty value that counts as given, "-name"
    // carries none.
    std::optional<std::string_view> joined;
};

// The argument must start with a dash and have at least one more character; read() has checked
// both before it calls this. The result views the argument's own characters, so it must not
// outlive that string.
Split split(std::string_view argument) {
    std::string_view body = argument.substr(argument.starts_with("--") ? 2 : 1);
    // Only the first '=' divides, so "-name=a=b" yields the name "name" and the value "a=b".
    if (auto eq = body.find('='); eq != std::string_view::npos) return {body.substr(0, eq), body.substr(eq + 1)};
    return {body, std::nullopt};
}

// Names are compared exactly and without their dashes. The returned pointer leads into
// host.options and holds only as long as that list is left unchanged.
const HostOption* findHostOption(const Host& host, std::string_view name) {
    for (const HostOption& option : host.options)
        if (option.name == name) return &option;
    return nullptr;
}

// The supported codepages, in lines that fit the help's second column.
std::string codepageList(std::string_view indent) {
    std::string list, line;
    for (ULONG cp : uconv::supportedCodepages()) {
        std::string number = std::to_string(cp);
        // The extra 1 is the space before the number. With an indent of 19, fifteen three-digit
        // numbers end at column 78; a sixteenth would reach 82 and so starts the next line. A
        // number too wide for an empty line still goes there, so no blank line is written.
        if (!line.empty() && indent.size() + line.size() + 1 + number.size() > 79) {
            list += std::string(indent) + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + number;
    }
    // The loop writes a line out only when the next number overflows it, so the last one is still
    // pending here.
    if (!line.empty()) list += std::string(indent) + line + "\n";
    return list;
}

std::string helpText(const Host& host) {
    const std::string command(kCommand);
    std::string text;
    text += "Usage: " + command + " [--codepage N] [QT-OPTION]...\n";
    text += "       " + command + " --help | --version\n";
    text += "\n";
    text += std::string(productName()) +
            " is an editor for moving text between a codepage and Unicode through\n"
            "the clipboard: a copy or cut offers the text as Unicode and in the codepage\n"
            "at once, and a paste converts Unicode into the codepage.\n";
    text += "\n";
    text += "Options:\n";
    text += "  --codepage N     the codepage of the editor's text, as PM_CODEPAGE (and in\n"
            "                   its place when both are given)\n";
    text += "  --help, -h       show this help and exit\n";
    text += "  --version        show the version and exit\n";
    text += "  --               end of the options; the program takes no other arguments\n";
    // The host's text goes in unchanged and must bring its own indentation and line ends.
    text += host.helpOptions;
    text += "\n";
    text += "Environment:\n";
    text += "  PM_CODEPAGE      the codepage of the editor's text (default 850), one of:\n";
    text += codepageList("                   ");
    text += "  PM_TRACE         a file to write every service call of the program to;\n"
            "                   - for standard error\n";
    text += "  PM_FAILPOINTS    Name=CODE[@N][,...]: makes the named service fail with CODE,\n"
            "                   on every call or only on its N-th (for tests and support)\n";
    text += host.helpEnvironment;
    text += "\n";
    text += "The manual page tells more: man " + command + "\n";
    return text;
}

// Builds a new outcome, so options gathered before the mistake are dropped. The text has no line
// end, unlike the help and version texts.
Outcome misuse(std::string line) {
    Outcome outcome;
    outcome.action = Outcome::Action::Misuse;
    outcome.text = std::string(kCommand) + ": " + line + " (see " + std::string(kCommand) + " --help)";
    return outcome;
}

// A local static is created on first use, so the slot is ready even for a caller that runs during
// static initialisation.
std::optional<std::string>& codepageOptionSlot() {
    static std::optional<std::string> value;
    return value;
}

}  // namespace

std::string_view productName() { return PM_PRODUCT_NAME; }
std::string_view productVersion() { return PM_PRODUCT_VERSION; }

// Arguments are judged from left to right and the first help, version or mistake decides: "--help
// --bad" shows the help, "--bad --help" is misuse. The program's own name must not be in the span,
// since a word without a dash is refused.
Outcome read(std::span<const std::string> arguments, const Host& host) {
    Outcome outcome;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // This also refuses an empty argument, a lone "-", and whatever follows "--".
        if (optionsEnded || argument.size() < 2 || argument[0] != '-')
            return misuse("unexpected argument '" + argument + "': the program takes no files or other arguments");
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            Outcome help;
            help.action = Outcome::Action::Help;
            help.text = helpText(host);
            return help;
        }
        if (argument == "--version") {
            Outcome version;
            version.action = Outcome::Action::Version;
            version.text = std::string(productName()) + " " + std::string(productVersion()) + "\n";
            return version;
        }
        // The value is kept as text and not checked here. When the option is repeated, the last
        // one wins.
        if (constexpr std::string_view joined = "--codepage="; argument.starts_with(joined)) {
            outcome.codepage = argument.substr(joined.size());
            continue;
        }
        if (argument == "--codepage") {
            if (i + 1 >= arguments.size()) return misuse("option '--codepage' needs a codepage number");
            // Stepping `i` keeps the value from being read as an argument of its own, even if it
            // starts with a dash.
            outcome.codepage = arguments[++i];
            continue;
        }
        const Split parts = split(argument);
        const HostOption* option = findHostOption(host, parts.name);
        if (!option) return misuse("unknown option '" + argument + "'");
        switch (option->takes) {
        case Takes::Nothing:
            if (parts.joined) return misuse("option '" + argument + "' takes no value");
            // Host arguments keep their original spelling and order, dashes included.
            outcome.hostArguments.push_back(argument);
            break;
        case Takes::Joined:
            if (!parts.joined) return misuse("option '" + argument + "' needs a value after '='");
            outcome.hostArguments.push_back(argument);
            break;
        case Takes::Next:
        case Takes::NextOrJoined:
            if (parts.joined) {
                // An option that takes its value only from the next argument does not exist in the
                // "=" form.
                if (option->takes == Takes::Next) return misuse("unknown option '" + argument + "'");
                outcome.hostArguments.push_back(argument);
                break;
            }
            if (i + 1 >= arguments.size()) return misuse("option '" + argument + "' needs a value");
            outcome.hostArguments.push_back(argument);
            // Option and value stay two neighbouring entries, just as they were typed.
            outcome.hostArguments.push_back(arguments[++i]);
            break;
        }
    }
    return outcome;
}

// The program's name comes first in the result. If the file cannot be opened, the list is empty.
std::vector<std::string> processArguments() {
    // The kernel keeps the arguments as the process was started, each one
    // ending in a zero byte.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        // A last piece without its zero byte is still kept; `start` then passes the end and stops
        // the loop. Two zeros in a row give an empty argument.
        if (end == std::string::npos) end = all.size();
        arguments.emplace_back(all, start, end - start);
        start = end + 1;
    }
    return arguments;
}

// Passing no value clears an earlier one.
void setCodepageOption(std::optional<std::string> value) { codepageOptionSlot() = std::move(value); }

// The reference is to the slot itself, so it shows later changes too.
const std::optional<std::string>& codepageOption() { return codepageOptionSlot(); }

}  // namespace pm::cmdline
