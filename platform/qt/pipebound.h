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
// the owner had finished, and the bound says how the copy ended.  A read
// that makes no pipe (another platform, or a Qt that reads otherwise) is
// not touched.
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

    // How the copy ended, as the maker's read sees it.
    enum class End {
        NotTaken,    // no pipe was made while the bound stood
        Finished,    // the owner closed its pipe: all it wrote was copied
        OverLimit,   // more than `limit` bytes came: one more was copied
        OutOfTime,   // the owner was still writing when `total` had passed
        Unfinished,  // the maker stopped reading first, or the owner's pipe failed
    };
    bool took() const { return m_owner >= 0; }
    // Final once the maker has read its pipe to the end.
    End end() const { return took() ? m_outcome.load() : End::NotTaken; }

    // The pipe hook's side (pipebound.cpp): takes a pipe just made.
    void take(int fds[2], int flags);

private:
    void copy();

    std::size_t m_limit;
    std::chrono::steady_clock::time_point m_deadline;
    int m_owner = -1;   // the read end of the owner's pipe
    int m_reader = -1;  // the write end of the maker's pipe
    int m_wake = -1;    // tells the copy to stop
    std::atomic<End> m_outcome{End::Unfinished};  // set by the copy before it ends the maker's pipe
    std::thread m_copier;
};

}  // namespace pm::qt
