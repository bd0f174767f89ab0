// Large conversions on two cores.  A paste or a copy of many megabytes runs
// its text through several conversions, each a pass over fresh memory; where
// a second core is free, the second half of such a pass runs there while
// this thread does the first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

namespace pm::uconv {

// Below this many units or bytes a pass stays on one thread: starting the
// second costs more than it saves.
constexpr std::size_t kHalvesFrom = std::size_t{1} << 22;

// True when a pass over `size` units or bytes is worth two threads: it is
// large, and this process may run on more than one core.
bool worthHalves(std::size_t size);

// Where a pass over `size` units or bytes is cut for two threads: the first
// index at or after the middle, and within 64 KiB of it, behind which
// `boundary(i)` says the two pieces read as the whole does.  0 when the
// pass is not worth two threads or there is no such index.
template <class Boundary>
std::size_t cutForHalves(std::size_t size, Boundary&& boundary) {
    if (!worthHalves(size)) return 0;
    const std::size_t middle = size / 2;
    const std::size_t last = std::min(size - 1, middle + (std::size_t{1} << 16));
    for (std::size_t i = middle; i <= last; ++i)
        if (boundary(i)) return i;
    return 0;
}

// Runs `second` on a thread of its own and `first` on this one, and returns
// once both have ended.  What either throws is thrown here, after both have
// ended (the first's when both throw).  When no thread can be started, both
// run here, one after the other.
void runHalves(const std::function<void()>& first, const std::function<void()>& second);

}  // namespace pm::uconv
