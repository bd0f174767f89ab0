// Large conversions on two cores.  A paste or a copy of many megabytes runs
// its text through several conversions, each a pass over fresh memory; where
// a second core is free, the second half of such a pass runs there while
// this thread does the first.
#pragma once

#include <cstddef>
#include <functional>

namespace pm::uconv {

// Below this many units or bytes a pass stays on one thread: starting the
// second costs more than it saves.
constexpr std::size_t kHalvesFrom = std::size_t{1} << 22;

// True when a pass over `size` units or bytes is worth two threads: it is
// large, and this process may run on more than one core.
bool worthHalves(std::size_t size);

// Runs `second` on a thread of its own and `first` on this one, and returns
// once both have ended.  What either throws is thrown here, after both have
// ended (the first's when both throw).  When no thread can be started, both
// run here, one after the other.
void runHalves(const std::function<void()>& first, const std::function<void()>& second);

}  // namespace pm::uconv
