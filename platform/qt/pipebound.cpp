#include "pipebound.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace {

// The bound standing on this thread, until it has taken its pipe.
thread_local pm::qt::PipeBound* t_bound = nullptr;

int makePipe(int fds[2], int flags) { return static_cast<int>(::syscall(SYS_pipe2, fds, flags)); }

enum class Wait { Ready, Late, Stopped };

// Waits for `events` on `fd` until `end`.  Stopped when the wake
// descriptor is written or the wait fails.
Wait await(int fd, short events, int wake, std::chrono::steady_clock::time_point end) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Wait::Late;
        pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(p, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || p[1].revents) return Wait::Stopped;
        if (ready > 0) return Wait::Ready;
    }
}

}  // namespace

// Every pipe the process makes comes here: the program's executable
// exports this definition, so that the libraries' calls reach it before
// the C library's.  It makes the pipe as the C library does, and hands it
// to the bound standing on the calling thread, if any.
extern "C" int pipe2(int fds[2], int flags) {
    if (makePipe(fds, flags) != 0) return -1;
    if (pm::qt::PipeBound* bound = t_bound) {
        t_bound = nullptr;
        bound->take(fds, flags);
    }
    return 0;
}

namespace pm::qt {

PipeBound::PipeBound(std::size_t limit, std::chrono::milliseconds total)
    : m_limit(limit), m_deadline(std::chrono::steady_clock::now() + total) {
    t_bound = this;
}

PipeBound::~PipeBound() {
    if (t_bound == this) t_bound = nullptr;
    if (m_copier.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
        m_copier.join();
    }
    for (int fd : {m_owner, m_reader, m_wake})
        if (fd >= 0) ::close(fd);
}

void PipeBound::take(int fds[2], int flags) {
    int maker[2];
    if (makePipe(maker, flags | O_CLOEXEC) != 0) return;  // the maker keeps the owner's pipe
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        ::close(maker[0]);
        ::close(maker[1]);
        return;
    }
    // The copy writes without blocking, so that a wake always reaches it.
    ::fcntl(maker[1], F_SETFL, ::fcntl(maker[1], F_GETFL) | O_NONBLOCK);
    m_owner = fds[0];
    m_reader = maker[1];
    m_wake = wake;
    try {
        m_copier = std::thread([this] { copy(); });
    } catch (const std::system_error&) {
        // No thread to copy: the maker keeps the owner's pipe, unbounded,
        // as without the bound.
        for (int fd : {maker[0], maker[1], wake}) ::close(fd);
        m_owner = m_reader = m_wake = -1;
        return;
    }
    fds[0] = maker[0];
}

void PipeBound::copy() {
    // A maker that stops reading closes its end; the write that finds it
    // closed fails instead of ending the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    std::vector<char> buffer(std::size_t{64} << 10);
    End outcome = End::Unfinished;
    // Whether `fd` is ready before the deadline; past it, the copy ends
    // out of time.
    const auto ready = [&](int fd, short events) {
        const Wait wait = await(fd, events, m_wake, m_deadline);
        if (wait == Wait::Late) outcome = End::OutOfTime;
        return wait == Wait::Ready;
    };
    std::size_t copied = 0;
    for (bool going = true; going && ready(m_owner, POLLIN);) {
        const ssize_t got = ::read(m_owner, buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got == 0) outcome = End::Finished;
        if (got <= 0) break;  // the owner finished, or its pipe failed
        std::size_t keep = static_cast<std::size_t>(got);
        if (copied + keep > m_limit + 1) {
            keep = m_limit + 1 - copied;
            outcome = End::OverLimit;
            going = false;
        }
        for (std::size_t written = 0; written < keep;) {
            const ssize_t put = ::write(m_reader, buffer.data() + written, keep - written);
            if (put > 0) {
                written += static_cast<std::size_t>(put);
                copied += static_cast<std::size_t>(put);
            } else if (!(put < 0 && (errno == EINTR || (errno == EAGAIN && ready(m_reader, POLLOUT))))) {
                going = false;  // the maker closed its end, or the time is up
                break;
            }
        }
    }
    m_outcome = outcome;
    // The maker's pipe ends here, as though the owner had finished.
    ::close(m_reader);
    m_reader = -1;
}

}  // namespace pm::qt
