// A bound on what Qt reads through a pipe of its own.
//
// Qt's Wayland clipboard reads another application's text inside
// QMimeData::data(): it makes a pipe, hands its write end to the owner
// through the compositor, and reads the other end until the owner closes
// it, with no bound but a second of silence.  An owner that writes without
// end would grow the program's memory until it died, and one that writes a
// byte a second would hold the window for ever.
//
// While a PipeBound stands on a thread, the first pipe made on that thread
// is not given to its maker as it is: the maker gets the owner's write end
// and the read end of a second pipe, and a thread of the bound's copies
// from the owner's pipe into the second one, at most `limit` bytes and one
// more, for at most `total`.  Past either, the maker's pipe ends as though
// the owner had finished, and the bound says why.  A read that makes no
// pipe (another platform, or a Qt that reads otherwise) is not touched.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

namespace pm::qt {

class PipeBound {
public:
    PipeBound(std::size_t limit, std::chrono::milliseconds total);
    ~PipeBound();  // stops the copy and closes what it holds
    PipeBound(const PipeBound&) = delete;
    PipeBound& operator=(const PipeBound&) = delete;

    // Whether a pipe was taken, and whether the copy stopped at a bound:
    // more than `limit` bytes came, or the owner was still writing when
    // `total` had passed.
    bool took() const { return m_owner >= 0; }
    bool overLimit() const { return m_over.load(); }
    bool outOfTime() const { return m_late.load(); }
    // The owner closed its pipe: all it wrote has been copied.
    bool ownerFinished() const { return m_finished.load(); }

    // The pipe hook's side (pipebound.cpp): takes a pipe just made.
    void take(int fds[2], int flags);

private:
    void copy();

    std::size_t m_limit;
    std::chrono::steady_clock::time_point m_end;
    int m_owner = -1;   // the read end of the owner's pipe
    int m_reader = -1;  // the write end of the maker's pipe
    int m_wake = -1;    // tells the copy to stop
    std::atomic<bool> m_over{false};
    std::atomic<bool> m_late{false};
    std::atomic<bool> m_finished{false};
    std::thread m_copier;
};

}  // namespace pm::qt
