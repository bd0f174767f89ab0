// The program's command line, which the platform reads for its programs:
// the program's own main ignores its arguments.  The layer's options are
// --help, --version and --codepage; the host toolkit's options (a table the
// driver gives) are passed on to it; anything else is a usage error.  Host-
// independent, so that every case can be tried on the null driver.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pm::cmdline {

// How a host option takes its value.
enum class Takes {
    Nothing,       // -reverse
    Next,          // -platform NAME
    NextOrJoined,  // -style NAME or -style=NAME
    Joined,        // -qmljsdebugger=PORT
};

// One option of the host toolkit, named without its leading dash.  The host
// takes it with one dash or two (-platform, --platform).
struct HostOption {
    std::string_view name;
    Takes takes;
};

// What the host adds: its options, and its part of --help (its options and
// its settings, each line ending in a line break).
struct Host {
    std::span<const HostOption> options;
    std::string_view helpOptions;
    std::string_view helpEnvironment;
};

// What the command line asks for.
struct Outcome {
    enum class Action {
        Run,      // start the program
        Help,     // print `text` on standard output, exit 0
        Version,  // print `text` on standard output, exit 0
        Misuse,   // print `text` (one line) on standard error, exit 2
    };
    Action action = Action::Run;
    std::string text;
    // The host options in their order, each followed by its value when it
    // takes one as the next argument.
    std::vector<std::string> hostArguments;
    // The value of --codepage, unchecked: it is read like PM_CODEPAGE.
    std::optional<std::string> codepage;

    int exitCode() const { return action == Action::Misuse ? 2 : 0; }
};

// The command name in messages, the product's name and its version.
inline constexpr std::string_view kCommand = "brantisel";
std::string_view productName();
std::string_view productVersion();

// Reads `arguments` (the command line without the program's name) from left
// to right; the first --help, --version or error decides.
Outcome read(std::span<const std::string> arguments, const Host& host);

// This process's arguments, its name first, as it was started.
std::vector<std::string> processArguments();

// Makes --codepage's value the codepage setting, in place of PM_CODEPAGE,
// for every message queue from now on; nullopt gives PM_CODEPAGE back.
void setCodepageOption(std::optional<std::string> value);
// The value setCodepageOption() gave, if any.
const std::optional<std::string>& codepageOption();

}  // namespace pm::cmdline
