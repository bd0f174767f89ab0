// The program's command line as the platform reads it: the layer's own
// options, the host's options passed on in order, misuse with exit code 2,
// and --codepage in place of PM_CODEPAGE.
#include "cmdline.h"
#include "driver.h"
#include "null_driver.h"
#include "pm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using pm::cmdline::Outcome;
using pm::cmdline::Takes;
using Action = Outcome::Action;

// A host with one option of each kind, as Qt has them.
constexpr std::array kHostOptions{
    pm::cmdline::HostOption{"platform", Takes::Next},
    pm::cmdline::HostOption{"style", Takes::NextOrJoined},
    pm::cmdline::HostOption{"qmljsdebugger", Takes::Joined},
    pm::cmdline::HostOption{"reverse", Takes::Nothing},
};
// Both texts belong to the host and are expected to turn up in the --help output, where
// CommandLineHelp looks for them.
const pm::cmdline::Host kHost{kHostOptions, "  -platform NAME   the host's platform\n",
                              "  HOST_SETTING     the host's own setting\n"};

// One command line and the outcome expected of it. Only the fields that belong to the action are
// compared, so a Help or Version case leaves hostArguments and codepage empty without claiming
// anything about them.
struct LineCase {
    const char* name;
    std::vector<std::string> arguments;
    Action action;
    std::vector<std::string> hostArguments;  // for Run
    std::optional<std::string> codepage;     // for Run
    const char* named = "";                  // for Misuse: what the line names
};

// GoogleTest finds this overload by the argument's type and prints the case's name in its
// messages; without it a failure would show the struct's raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, DecidesWhatTheProgramDoes) {
    const LineCase& c = GetParam();
    // The reader gets the arguments and the host's description and returns a decision; no session
    // is started here, and the codepage comes back as text, not as a number.
    const Outcome outcome = pm::cmdline::read(c.arguments, kHost);
    // Fatal, because the switch below reads fields that mean something only for the expected
    // action.
    ASSERT_EQ(outcome.action, c.action) << outcome.text;
    switch (c.action) {
    case Action::Run:
        EXPECT_EQ(outcome.exitCode(), 0);
        // Compares contents and order. In HostOptionsInOrderWithValues, --codepage and 850 are
        // taken out of seven arguments, and the other five must remain in the order they were
        // given.
        EXPECT_EQ(outcome.hostArguments, c.hostArguments);
        EXPECT_EQ(outcome.codepage, c.codepage);
        break;
    case Action::Help:
        EXPECT_EQ(outcome.exitCode(), 0);
        EXPECT_TRUE(outcome.text.starts_with("Usage: brantisel ")) << outcome.text;
        break;
    case Action::Version:
        EXPECT_EQ(outcome.exitCode(), 0);
        // The version text carries its own newline, while a misuse text must hold none at all.
        EXPECT_EQ(outcome.text, "Brantisel " + std::string(pm::cmdline::productVersion()) + "\n");
        break;
    case Action::Misuse:
        EXPECT_EQ(outcome.exitCode(), 2);
        // One line, which names the argument at fault.
        EXPECT_TRUE(outcome.text.starts_with("brantisel: ")) << outcome.text;
        EXPECT_EQ(outcome.text.find('\n'), std::string::npos) << outcome.text;
        // The quotes make the match exact: for "-platforms" a message naming '-platform' would not
        // pass.
        EXPECT_NE(outcome.text.find(std::string("'") + c.named + "'"), std::string::npos) << outcome.text;
        break;
    }
}

// The function at the end turns each case's name into part of the test's name, so names must be
// unique and made of letters, digits and underscores only. An empty {} in the codepage place means
// no value, the same as std::nullopt.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        LineCase{"Nothing", {}, Action::Run, {}, std::nullopt},
        LineCase{"Help", {"--help"}, Action::Help, {}, {}},
        LineCase{"ShortHelp", {"-h"}, Action::Help, {}, {}},
        LineCase{"Version", {"--version"}, Action::Version, {}, {}},
        // The first of --help, --version or a fault decides.
        LineCase{"HelpBeforeVersion", {"--help", "--version"}, Action::Help, {}, {}},
        LineCase{"VersionBeforeUnknown", {"--version", "--bogus"}, Action::Version, {}, {}},
        LineCase{"UnknownBeforeHelp", {"--bogus", "--help"}, Action::Misuse, {}, {}, "--bogus"},
        LineCase{"Codepage", {"--codepage", "1208"}, Action::Run, {}, "1208"},
        LineCase{"CodepageJoined", {"--codepage=943"}, Action::Run, {}, "943"},
        LineCase{"CodepageLastWins", {"--codepage", "437", "--codepage=852"}, Action::Run, {}, "852"},
        // The value is read like PM_CODEPAGE's, which reports it and uses 850.
        LineCase{"CodepageUncheckedHere", {"--codepage", "ibm-850"}, Action::Run, {}, "ibm-850"},
        LineCase{"CodepageWithoutValue", {"--codepage"}, Action::Misuse, {}, {}, "--codepage"},
        LineCase{"HostOptionsInOrderWithValues",
                 {"-platform", "offscreen", "-reverse", "--codepage", "850", "-style=fusion", "-qmljsdebugger=port:1"},
                 Action::Run,
                 {"-platform", "offscreen", "-reverse", "-style=fusion", "-qmljsdebugger=port:1"},
                 "850"},
        LineCase{"HostOptionWithTwoDashes", {"--platform", "xcb", "--style", "Windows"}, Action::Run,
                 {"--platform", "xcb", "--style", "Windows"}, std::nullopt},
        // A value that looks like an option is still the option's value.
        LineCase{"HostValueLikeAnOption", {"-style", "--help"}, Action::Run, {"-style", "--help"}, std::nullopt},
        LineCase{"HostOptionWithoutValue", {"-platform"}, Action::Misuse, {}, {}, "-platform"},
        LineCase{"HostFlagWithValue", {"-reverse=yes"}, Action::Misuse, {}, {}, "-reverse=yes"},
        LineCase{"HostNextOnlyJoined", {"-platform=offscreen"}, Action::Misuse, {}, {}, "-platform=offscreen"},
        LineCase{"HostJoinedOnlyApart", {"-qmljsdebugger", "port:1"}, Action::Misuse, {}, {}, "-qmljsdebugger"},
        LineCase{"UnknownLong", {"--bogus"}, Action::Misuse, {}, {}, "--bogus"},
        LineCase{"UnknownShort", {"-x"}, Action::Misuse, {}, {}, "-x"},
        LineCase{"OwnOptionWithOneDash", {"-help"}, Action::Misuse, {}, {}, "-help"},
        LineCase{"HostOptionAsPrefix", {"-platforms", "x"}, Action::Misuse, {}, {}, "-platforms"},
        LineCase{"File", {"notes.txt"}, Action::Misuse, {}, {}, "notes.txt"},
        LineCase{"LoneDash", {"-"}, Action::Misuse, {}, {}, "-"},
        // "--" ends the options; the program takes nothing after it.
        LineCase{"DoubleDashAlone", {"--"}, Action::Run, {}, std::nullopt},
        LineCase{"OptionsBeforeDoubleDash", {"-reverse", "--codepage", "1250", "--"}, Action::Run, {"-reverse"},
                 "1250"},
        LineCase{"HelpAfterDoubleDash", {"--", "--help"}, Action::Misuse, {}, {}, "--help"},
        LineCase{"HostOptionAfterDoubleDash", {"--", "-reverse"}, Action::Misuse, {}, {}, "-reverse"},
        LineCase{"SecondDoubleDash", {"--", "--"}, Action::Misuse, {}, {}, "--"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(CommandLineHelp, NamesEverySettingTheHostsPartAndTheManualPage) {
    const Outcome outcome = pm::cmdline::read(std::vector<std::string>{"--help"}, kHost);
    // Each part is looked for on its own, so wording and order can change freely as long as these
    // pieces stay. The last options and settings come from kHost, which shows that the host's text
    // is included.
    for (const char* part : {"--codepage N", "--help", "--version", "PM_CODEPAGE", "PM_TRACE", "PM_FAILPOINTS",
                             "1208", "1386", "-platform NAME   the host's platform", "HOST_SETTING",
                             "man brantisel"})
        EXPECT_NE(outcome.text.find(part), std::string::npos) << part << " missing from:\n" << outcome.text;
    // It fits a terminal of 80 columns.
    std::size_t start = 0;
    // Measures each line from start to its newline, the newline not counted. With newlines at 20
    // and 50, the first line is 20 long, start moves to 21, and the second line is 29 long.
    for (auto end = outcome.text.find('\n'); end != std::string::npos; end = outcome.text.find('\n', start)) {
        EXPECT_LE(end - start, 79u) << outcome.text.substr(start, end - start);
        start = end + 1;
    }
}

// ---- --codepage and PM_CODEPAGE ------------------------------------------------

struct CodepageCase {
    const char* name;
    const char* environment;  // PM_CODEPAGE, or null
    // Null and "" are different cases: null sets no option, so PM_CODEPAGE decides, while "" is a
    // value that is not a number, which is reported and gives 850. An empty PM_CODEPAGE, by
    // contrast, gives 850 without a word, as the QueueCodepage cases show.
    const char* option;       // --codepage's value, or null
    ULONG codepage;
    // Compared as a prefix, so the rest of the message is free to change; "" demands that nothing
    // at all is written.
    const char* complaint;  // what the one line on standard error starts with, or ""
};

void PrintTo(const CodepageCase& c, std::ostream* os) { *os << c.name; }

class CodepageOption : public ::testing::TestWithParam<CodepageCase> {
protected:
    // The option is kept outside any session and WinTerminate is not relied on to drop it. Left
    // set, it would override PM_CODEPAGE in later tests of the same process. This runs even when
    // an expectation has failed.
    void TearDown() override {
        pm::cmdline::setCodepageOption(std::nullopt);
        unsetenv("PM_CODEPAGE");
    }
};

TEST_P(CodepageOption, WinsOverTheEnvironmentAndIsCheckedTheSameWay) {
    const CodepageCase& c = GetParam();
    if (c.environment)
        setenv("PM_CODEPAGE", c.environment, 1);
    else
        unsetenv("PM_CODEPAGE");
    // Must come before the queue is created, since that is when the codepage is settled. The value
    // goes in unchecked, just as the command line reader passes it on.
    if (c.option) pm::cmdline::setCodepageOption(c.option);
    HAB hab = WinInitialize(0);
    ::testing::internal::CaptureStderr();
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(WinQueryCp(hmq), c.codepage);
    // The complaint names the source the value came from, --codepage or PM_CODEPAGE, so its start
    // also shows which of the two was used.
    if (*c.complaint) {
        EXPECT_TRUE(err.starts_with(c.complaint)) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
    } else {
        EXPECT_EQ(err, "");
    }
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

// In OptionOverEnvironment, 943 is set in the environment and 1252 as the option; the queue gets
// 1252, and nothing is written about the setting that lost.
INSTANTIATE_TEST_SUITE_P(
    Settings, CodepageOption,
    ::testing::Values(CodepageCase{"OptionAlone", nullptr, "1208", 1208, ""},
                      CodepageCase{"OptionOverEnvironment", "943", "1252", 1252, ""},
                      CodepageCase{"EnvironmentWithoutOption", "943", nullptr, 943, ""},
                      // A bad option falls back to 850, not to the environment.
                      CodepageCase{"NotANumber", "943", "ibm-850", 850, "--codepage \"ibm-850\" is not a codepage number"},
                      CodepageCase{"Empty", "943", "", 850, "--codepage \"\" is not a codepage number"},
                      CodepageCase{"Unsupported", nullptr, "12345", 850,
                                   "--codepage 12345 is a codepage this system cannot convert"},
                      CodepageCase{"BadEnvironmentStillNamed", "850x", nullptr, 850, "PM_CODEPAGE=\"850x\""}),
    [](const ::testing::TestParamInfo<CodepageCase>& info) { return std::string(info.param.name); });

}  // namespace
