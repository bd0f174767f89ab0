#include "halves.h"

#include <exception>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace pm::uconv {

bool worthHalves(std::size_t size) {
    if (size < kHalvesFrom) return false;
#if defined(__linux__)
    // The cores this process may run on, which a pinned run (taskset) or a
    // container limits, rather than the cores the machine has.
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return CPU_COUNT(&cores) > 1;
#endif
    return std::thread::hardware_concurrency() > 1;
}

void runHalves(const std::function<void()>& first, const std::function<void()>& second) {
    std::exception_ptr secondFailed;
    std::thread helper;
    try {
        helper = std::thread([&] {
            try {
                second();
            } catch (...) {
                secondFailed = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the second half runs here after the first.
        first();
        second();
        return;
    }
    std::exception_ptr firstFailed;
    try {
        first();
    } catch (...) {
        firstFailed = std::current_exception();
    }
    helper.join();
    if (firstFailed) std::rethrow_exception(firstFailed);
    if (secondFailed) std::rethrow_exception(secondFailed);
}

}  // namespace pm::uconv
