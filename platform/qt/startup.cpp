// The program's start-up on the Qt platform, linked into the program's
// executable only, like a C runtime's start-up code: before main runs it
// reads the process's command line, answers --help and --version, refuses
// what it does not know, and hands Qt's own options to the driver.  A start
// that needs a desktop when there is none ends here with one sentence,
// before Qt is asked to connect (Qt would abort with its own report).
// Tests of the driver link no start-up: their command lines are their own.

#include "arguments.h"

#include "cmdline.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace pm::qt {
namespace {

using cmdline::Takes;

// Qt's command-line options (QGuiApplication's, QApplication's, and those
// of the X11 platform), which Qt reads from the arguments it is given.
constexpr std::array kQtOptions{
    cmdline::HostOption{"platform", Takes::Next},
    cmdline::HostOption{"platformpluginpath", Takes::Next},
    cmdline::HostOption{"platformtheme", Takes::Next},
    cmdline::HostOption{"plugin", Takes::Next},
    cmdline::HostOption{"qwindowgeometry", Takes::Next},
    cmdline::HostOption{"qwindowicon", Takes::Next},
    cmdline::HostOption{"qwindowtitle", Takes::Next},
    cmdline::HostOption{"session", Takes::Next},
    cmdline::HostOption{"display", Takes::Next},
    cmdline::HostOption{"geometry", Takes::Next},
    cmdline::HostOption{"style", Takes::NextOrJoined},
    cmdline::HostOption{"stylesheet", Takes::NextOrJoined},
    cmdline::HostOption{"qmljsdebugger", Takes::Joined},
    cmdline::HostOption{"reverse", Takes::Nothing},
    cmdline::HostOption{"widgetcount", Takes::Nothing},
};

constexpr std::string_view kQtHelpOptions =
    "Qt's own options go to Qt, among them:\n"
    "  -platform NAME   the Qt platform, as QT_QPA_PLATFORM\n"
    "  -display NAME    the X display to show the window on\n"
    "  -style NAME      the widget style, for example Fusion\n"
    "  -stylesheet FILE, -geometry GEOMETRY, -qwindowgeometry GEOMETRY, -reverse,\n"
    "  -platformtheme NAME, -platformpluginpath PATH, -plugin NAME, -session NAME,\n"
    "  -qwindowtitle TITLE, -qwindowicon FILE, -widgetcount, -qmljsdebugger=PORT\n";

constexpr std::string_view kQtHelpEnvironment =
    "  QT_QPA_PLATFORM  the Qt platform: xcb (X11), wayland, or offscreen (no\n"
    "                   window shown); when unset, Qt chooses by the session\n"
    "  DISPLAY, WAYLAND_DISPLAY\n"
    "                   the X11 or Wayland desktop to show the window on\n";

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The platform Qt will load: the last -platform, else QT_QPA_PLATFORM; an
// empty name lets Qt choose by the session.
std::string platformName(const std::vector<std::string>& qtArguments) {
    std::string name;
    bool given = false;
    for (std::size_t i = 0; i + 1 < qtArguments.size(); ++i)
        if (qtArguments[i] == "-platform" || qtArguments[i] == "--platform") {
            name = qtArguments[i + 1];
            given = true;
        }
    if (!given && isSet("QT_QPA_PLATFORM")) name = std::getenv("QT_QPA_PLATFORM");
    return name;
}

// True when every platform that Qt may try (a list such as "wayland;xcb",
// each with its own ":options") shows windows on a desktop: X11 or Wayland.
// Qt's own choice by the session is one of the two.
bool needsDesktop(std::string_view platforms) {
    if (platforms.empty()) return true;
    while (!platforms.empty()) {
        const auto end = platforms.find(';');
        std::string_view entry = platforms.substr(0, end);
        entry = entry.substr(0, entry.find(':'));
        if (!entry.empty() && !entry.starts_with("xcb") && !entry.starts_with("wayland")) return false;
        platforms = end == std::string_view::npos ? std::string_view() : platforms.substr(end + 1);
    }
    return true;
}

bool desktopNamed(const std::vector<std::string>& qtArguments) {
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) return true;
    for (const std::string& argument : qtArguments)
        if (argument == "-display" || argument == "--display") return true;
    return false;
}

void writeAll(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

int start() {
    std::vector<std::string> arguments = cmdline::processArguments();
    const std::string invokedAs = arguments.empty() || arguments[0].empty() ? std::string(cmdline::kCommand)
                                                                           : arguments[0];
    const std::vector<std::string> rest(arguments.empty() ? arguments.end() : arguments.begin() + 1,
                                        arguments.end());
    const cmdline::Host host{kQtOptions, kQtHelpOptions, kQtHelpEnvironment};
    const cmdline::Outcome outcome = cmdline::read(rest, host);
    switch (outcome.action) {
    case cmdline::Outcome::Action::Help:
    case cmdline::Outcome::Action::Version:
        writeAll(stdout, outcome.text);
        std::exit(outcome.exitCode());
    case cmdline::Outcome::Action::Misuse:
        writeAll(stderr, outcome.text + "\n");
        std::exit(outcome.exitCode());
    case cmdline::Outcome::Action::Run:
        break;
    }
    if (needsDesktop(platformName(outcome.hostArguments)) && !desktopNamed(outcome.hostArguments)) {
        // The same sentence as scripts/run's, naming the program as it was
        // started.
        writeAll(stderr, std::string(cmdline::productName()) +
                             " needs a desktop to show its window, and there is none here (neither DISPLAY "
                             "nor WAYLAND_DISPLAY is set); start it from a desktop session, or under a virtual "
                             "X server with: xvfb-run -a " + invokedAs + "\n");
        std::exit(1);
    }
    if (outcome.codepage) cmdline::setCodepageOption(*outcome.codepage);
    // Qt takes the program's fixed name first: it names the window's class
    // and app id, which the desktop entry matches.
    std::vector<std::string> qtArguments{std::string(cmdline::kCommand)};
    qtArguments.insert(qtArguments.end(), outcome.hostArguments.begin(), outcome.hostArguments.end());
    setApplicationArguments(std::move(qtArguments));
    return 0;
}

// Runs during the executable's static initialisation, before main.
[[maybe_unused]] const int g_started = start();

}  // namespace
}  // namespace pm::qt
