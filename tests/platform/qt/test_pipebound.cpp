// The bound on a pipe that a library makes and reads itself: the maker of
// the pipe reads what the owner writes, up to the bound, and then an end.

#include "pipebound.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Everything the maker's end gives until it ends.
std::string readToEnd(int fd) {
    std::string got;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return got;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

TEST(PipeBound, TheMakerReadsWhatTheOwnerWritesUpToTheBound) {
    using End = pm::qt::PipeBound::End;
    struct Case {
        const char* name;
        std::size_t written;
        bool ownerCloses;  // else the owner holds its end open
        bool makerReads;   // else the maker closes its end at once, as Qt does when it gives up
        std::chrono::milliseconds total;
        std::size_t read;
        End end;
    };
    const Case cases[] = {
        {"less than the bound, then the end", 5, true, true, 10s, 5, End::Finished},
        {"the bound itself", 10, true, true, 10s, 10, End::Finished},
        {"past the bound: one byte more, then the end", 300000, true, true, 10s, 11, End::OverLimit},
        {"an owner that holds its end: the end once the time is up", 3, false, true, 200ms, 3, End::OutOfTime},
        {"a maker that stops reading first", 3, false, false, 10s, 0, End::Unfinished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        std::thread owner;
        {
            pm::qt::PipeBound bound(10, c.total);
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
            ASSERT_TRUE(bound.took());
            // The owner writes from a thread of its own, as another process
            // would; what does not fit the pipe waits for the copy, and
            // fails once the bound has let go of the owner's pipe.
            owner = std::thread([&] {
                sigset_t pipeSignal;
                sigemptyset(&pipeSignal);
                sigaddset(&pipeSignal, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
                const std::string text(c.written, 'x');
                std::size_t done = 0;
                while (done < text.size()) {
                    const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
                    if (n <= 0) break;
                    done += static_cast<std::size_t>(n);
                }
                if (c.ownerCloses) ::close(fds[1]);
            });
            if (c.makerReads) {
                EXPECT_EQ(readToEnd(fds[0]).size(), c.read);
            }
            ::close(fds[0]);
            EXPECT_EQ(bound.end(), c.end);
        }
        owner.join();
        if (!c.ownerCloses) ::close(fds[1]);
    }
}

TEST(PipeBound, OnlyTheFirstPipeOnItsOwnThreadIsTaken) {
    pm::qt::PipeBound bound(10, 10s);
    // A pipe made on another thread is not the maker's.
    std::thread other([] {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        ::close(fds[0]);
        ::close(fds[1]);
    });
    other.join();
    EXPECT_FALSE(bound.took());
    EXPECT_EQ(bound.end(), pm::qt::PipeBound::End::NotTaken);
    int first[2], second[2];
    ASSERT_EQ(pipe2(first, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(second, O_CLOEXEC), 0);
    EXPECT_TRUE(bound.took());
    // The second is a plain pipe.
    ASSERT_EQ(::write(second[1], "ab", 2), 2);
    ::close(second[1]);
    EXPECT_EQ(readToEnd(second[0]), "ab");
    for (int fd : {first[0], first[1], second[0]}) ::close(fd);
}

}  // namespace
