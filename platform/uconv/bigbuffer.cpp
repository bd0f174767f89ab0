// Huge-page advice for large text buffers.

#include "bigbuffer.h"

#include "halves.h"

#include <algorithm>

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pm::uconv {

void preferHugePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    // Below 8 MiB nothing is asked; from there on, at least three whole huge pages remain after
    // the rounding below.
    if (!data || bytes < 4 * kHuge) return;
    // Rounded inward so the advice never reaches neighbouring memory: 16 MiB starting 1 MiB past a
    // 2 MiB edge leaves 14 MiB.
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void prepareForWriting(void* data, std::size_t bytes) {
    // Must precede populating: pages made present first would already be backed by small ones.
    preferHugePages(data, bytes);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (!data || !worthHalves(bytes)) return;
    // Only whole pages inside the buffer, cut at a huge page's edge.
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end <= start) return;
    // On a huge page's edge the two threads never fault in the same huge page; the clamp matters
    // when rounding down lands before start.
    const auto middle = std::clamp((start + (end - start) / 2) & ~(kHuge - 1), start, end);
    const auto populate = [](std::uintptr_t from, std::uintptr_t to) {
        // The result is ignored, since pages not populated here simply fault in on first write.
        if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    };
    runHalves([&] { populate(start, middle); }, [&] { populate(middle, end); });
#endif
}

}  // namespace pm::uconv
