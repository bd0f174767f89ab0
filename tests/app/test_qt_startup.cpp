// The built program on the Qt driver, offscreen, run as its own process:
// start-up failures end it with exit code 1 and no message, and a run
// whose loop ends tears everything down and exits with 0.
#include "program_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The program sits at the top of the build tree, two folders above this test.
fs::path programPath() { return fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path() / "brantisel"; }

struct ProgramRun {
    int exitCode = -1;  // -1: did not exit normally
    int signal = 0;
    std::vector<std::string> trace;
};

// Runs the program with the given fail points and its trace in a file.
ProgramRun runProgram(const std::string& failPoints) {
    ProgramRun run;
    fs::path tracePath = fs::temp_directory_path() / ("brantisel-startup-" + std::to_string(getpid()) + ".trace");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("PM_") || v.starts_with("QT_QPA_PLATFORM=")) continue;
        env.emplace_back(v);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("PM_FAILPOINTS=" + failPoints);
    env.push_back("PM_TRACE=" + tracePath.string());
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string program = programPath().string();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    // The program either ends at once or hangs in its loop; it never needs long.
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the program did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);

    std::ifstream in(tracePath);
    for (std::string line; std::getline(in, line);) run.trace.push_back(line);
    fs::remove(tracePath);
    return run;
}

bool anyLine(const std::vector<std::string>& trace, const std::string& pattern) {
    for (const auto& line : trace)
        if (program_test::matches(pattern, line)) return true;
    return false;
}

struct StartupFailure {
    const char* name;
    const char* failPoint;
    const char* lastCall;  // the failing call, after which nothing else happens
};

void PrintTo(const StartupFailure& c, std::ostream* os) { *os << c.name; }

class Startup : public ::testing::TestWithParam<StartupFailure> {};

TEST_P(Startup, FailureEndsTheProgramWithExitCodeOneAndNoMessage) {
    const StartupFailure& c = GetParam();
    ProgramRun run = runProgram(c.failPoint);
    EXPECT_EQ(run.signal, 0) << "the program died of a signal";
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_FALSE(run.trace.empty());
    EXPECT_FALSE(anyLine(run.trace, "WinMessageBox(*"));
    // Nothing is destroyed: the failing call is the program's last.
    EXPECT_TRUE(program_test::matches(c.lastCall, run.trace.back())) << run.trace.back();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Startup,
    ::testing::Values(StartupFailure{"ClientClass", "WinRegisterClass=0x1006", "WinRegisterClass(*) = 0"},
                      StartupFailure{"Frame", "WinCreateStdWindow=0x1007", "WinCreateStdWindow(*) = 0x0"},
                      StartupFailure{"Editor", "WinCreateWindow=0x1005", "WinCreateWindow(*) = 0x0"}),
    [](const ::testing::TestParamInfo<StartupFailure>& info) { return std::string(info.param.name); });

// With a loop that ends at once, the run shows every step of start-up and
// shut-down in its order, and the program exits with 0.
TEST(ProgramRun, StartsUpAndTearsDownInOrder) {
    ProgramRun run = runProgram("WinGetMsg=0x1002@1");
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0);

    // The program's own calls; the window system's default handling of the
    // messages that creation and destruction send is left out.
    std::vector<std::string> calls;
    for (const auto& line : run.trace)
        if (!line.starts_with("WinDefWindowProc(")) calls.push_back(line);
    program_test::expectTrace(
        calls, {
                   "WinInitialize(0x0) = 0x*",
                   "WinCreateMsgQueue(0x*, 0x0) = 0x*",
                   "WinRegisterClass(0x*, \"Quorvel\", 0x*, 0x4, 0x0) = 1",
                   "WinCreateStdWindow(0x1, 0x80000000, 0x*, \"Quorvel\", \"Brantisel\", 0x0, 0x0, 0x1, 0x*) = 0x*",
                   "WinCreateWindow(0x*, \"#10\", \"\", 0x80000007, 0x0, 0x0, 0x0, 0x0, 0x*, 0x3, 0x2, 0x0, 0x0) = 0x*",
                   "WinSubclassWindow(0x*, 0x*) = 0x*",
                   "WinSetPresParam(0x*, 0x1, 0x1e, \"10.Monotype Sans Duospace WT J\") = 1",
                   "WinQuerySystemAtomTable() = 0x*",
                   "WinAddAtom(0x*, \"text/unicode\") = 0x*",
                   "WinGetMsg(0x*, 0x*, 0x0, 0x0, 0x0) = 0",
                   "WinDeleteAtom(0x*, 0x*) = 0x0",
                   "WinDestroyWindow(0x*) = 1",
                   "WinDestroyMsgQueue(0x*) = 1",
                   "WinTerminate(0x*) = 1",
               });
}

}  // namespace
