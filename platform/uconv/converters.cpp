// Converter pools and the conversion loops.
//
// Opening an ICU converter means an alias lookup and a look into ICU's data
// cache; the program opens one per copy or paste, and the editor and the
// clipboard bridge convert on every change.  So each (table, path) pair keeps
// a model converter, set up once, and a few idle clones that are handed out
// again after a reset.

#include "uconv_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <mutex>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <vector>

namespace pm::uconv::detail {
namespace {

// ICU refuses a single call with more than 2^31-1 bytes or 2^30-1 code
// units on either side; longer texts are converted in several calls.
constexpr std::size_t kMaxBytesPerCall = 0x7fffffff;
constexpr std::size_t kMaxUnitsPerCall = 0x3fffffff;

// Idle converters kept per pool; more are closed when handed back.
constexpr std::size_t kMaxIdle = 4;

// Every character the codepage lacks becomes the substitution byte.
// ICU's own substitute callback leaves out the default-ignorable ones
// (zero-width space, word joiner, variation selectors and the like)
// without a trace, so a pasted "a<U+200B>b" would arrive as "ab"; this
// callback substitutes them like any other.  A codepage whose table maps
// one never calls it for that character, and keeps it.
void substituteEveryUnmapped(const void* context, UConverterFromUnicodeArgs* args,
                             const UChar* codeUnits, int32_t length, UChar32 codePoint,
                             UConverterCallbackReason reason, UErrorCode* err) {
    (void)context;
    (void)codeUnits;
    (void)length;
    (void)codePoint;
    if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
    *err = U_ZERO_ERROR;
    ucnv_cbFromUWriteSub(args, 0, err);
}

// path=yes on a table that reads 0x5C and 0x7E as yen sign and overline:
// backslash and tilde have no mapping there, and this callback writes them
// as those two bytes.  Everything else that has no mapping gets the
// substitution byte.
void keepPathCharacters(const void* context, UConverterFromUnicodeArgs* args,
                        const UChar* codeUnits, int32_t length, UChar32 codePoint,
                        UConverterCallbackReason reason, UErrorCode* err) {
    if (reason == UCNV_UNASSIGNED && (codePoint == 0x5C || codePoint == 0x7E)) {
        const char byte = static_cast<char>(codePoint);
        *err = U_ZERO_ERROR;
        ucnv_cbFromUWriteBytes(args, &byte, 1, 0, err);
        return;
    }
    substituteEveryUnmapped(context, args, codeUnits, length, codePoint, reason, err);
}

// The callback for characters without a mapping on this pool's converters.
UConverterFromUCallback fromUnicodeCallback(const Table& table, Path path) {
    return path == Path::Yes && table.pathFixup ? keepPathCharacters : substituteEveryUnmapped;
}

ConverterPtr openConverter(const Table& table, Path path) {
    const char* name =
        path == Path::Yes && table.icuNamePathYes ? table.icuNamePathYes : table.icuName;
    UErrorCode err = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(name, &err));
    if (U_FAILURE(err)) return nullptr;
    ucnv_setSubstChars(converter.get(), &kSubstitutionByte, 1, &err);
    // Bytes that do not decode become U+FFFD.  (After ucnv_setSubstChars ICU
    // no longer uses U+001A for single unassigned bytes either.)
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                        &err);
    ucnv_setFromUCallBack(converter.get(), fromUnicodeCallback(table, path), nullptr, nullptr,
                          nullptr, &err);
    if (U_FAILURE(err)) return nullptr;
    return converter;
}

struct Pool {
    ConverterPtr model;
    std::vector<ConverterPtr> idle;
};

struct Pools {
    std::mutex mutex;
    std::vector<Pool> pools;

    Pools() : pools(tableCount() * 2) {}

    Pool& of(const Table& table, Path path) {
        return pools[tableIndex(table) * 2 + (path == Path::Yes ? 1 : 0)];
    }
};

// Made on first use and never destroyed: a conversion may still run while
// other static objects are torn down at exit (the clipboard handing its
// content over), so the pools must outlive them all.
Pools& pools() {
    static Pools* instance = new Pools;
    return *instance;
}

}  // namespace

ConverterPtr acquireConverter(const Table& table, Path path) {
    Pools& all = pools();
    std::lock_guard lock(all.mutex);
    Pool& pool = all.of(table, path);
    if (!pool.idle.empty()) {
        ConverterPtr converter = std::move(pool.idle.back());
        pool.idle.pop_back();
        return converter;
    }
    if (!pool.model) {
        pool.model = openConverter(table, path);
        if (!pool.model) return nullptr;
    }
    UErrorCode err = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_clone(pool.model.get(), &err));
    if (U_FAILURE(err)) return nullptr;
    return converter;
}

void releaseConverter(const Table& table, Path path, ConverterPtr converter) {
    if (!converter) return;
    ucnv_reset(converter.get());
    // A caller may have set another callback for one call (a check that
    // stops at the first unmapped character); the pool's own goes back.
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(converter.get(), fromUnicodeCallback(table, path), nullptr, nullptr,
                          nullptr, &err);
    Pools& all = pools();
    std::lock_guard lock(all.mutex);
    Pool& pool = all.of(table, path);
    if (pool.idle.size() < kMaxIdle) pool.idle.push_back(std::move(converter));
}

namespace {

// Large outputs are written slice by slice, and each slice's pages are
// made present in one system call before ICU writes into them.  A fresh
// buffer of many megabytes otherwise takes one page fault per page, and on
// a 64 MiB text those faults cost more than the conversion itself.  The
// call changes nothing in the memory: it only does ahead of time what the
// first write would do.
constexpr std::size_t kSliceBytes = std::size_t{4} << 20;
constexpr std::size_t kPageBytes = 4096;

void prefaultForWriting(void* begin, void* end) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // Only pages wholly inside the range: nothing outside the caller's
    // buffer is touched.
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kPageBytes - 1) & ~(kPageBytes - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(kPageBytes - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)end;
#endif
}

// The end of the next slice of [target, targetEnd): at most `maxUnits`
// elements, at most one slice's bytes when the target is prefaulted.
template <class T>
T* sliceEnd(T* target, T* targetEnd, std::size_t maxUnits, bool prefault) {
    std::size_t left = static_cast<std::size_t>(targetEnd - target);
    if (left > maxUnits) left = maxUnits;
    if (prefault && left > kSliceBytes / sizeof(T)) left = kSliceBytes / sizeof(T);
    return target + left;
}

}  // namespace

Outcome toUnicode(UConverter* converter, const char* in, std::size_t length, UChar* out,
                  std::size_t capacity, std::size_t& produced, bool prefault) {
    ucnv_resetToUnicode(converter);
    const char* source = in;
    const char* const sourceEnd = in + length;
    UChar* target = out;
    UChar* const targetEnd = out + capacity;
    // Below a slice there is nothing to gain from the system call.
    prefault = prefault && capacity * sizeof(UChar) > kSliceBytes;
    for (;;) {
        const char* sourceLimit =
            static_cast<std::size_t>(sourceEnd - source) > kMaxBytesPerCall ? source + kMaxBytesPerCall
                                                                            : sourceEnd;
        UChar* targetLimit = sliceEnd(target, targetEnd, kMaxUnitsPerCall, prefault);
        if (prefault) prefaultForWriting(target, targetLimit);
        const bool flush = sourceLimit == sourceEnd;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(converter, &target, targetLimit, &source, sourceLimit, nullptr, flush, &err);
        produced = static_cast<std::size_t>(target - out);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            if (targetLimit == targetEnd) return Outcome::Overflow;
            continue;
        }
        if (U_FAILURE(err)) return Outcome::Failed;
        if (flush) return Outcome::Done;
    }
}

Outcome fromUnicode(UConverter* converter, const UChar* in, std::size_t length, char* out,
                    std::size_t capacity, std::size_t& produced, bool prefault) {
    ucnv_resetFromUnicode(converter);
    const UChar* source = in;
    const UChar* const sourceEnd = in + length;
    char* target = out;
    char* const targetEnd = out + capacity;
    prefault = prefault && capacity > kSliceBytes;
    for (;;) {
        const UChar* sourceLimit =
            static_cast<std::size_t>(sourceEnd - source) > kMaxUnitsPerCall ? source + kMaxUnitsPerCall
                                                                            : sourceEnd;
        char* targetLimit = sliceEnd(target, targetEnd, kMaxBytesPerCall, prefault);
        if (prefault) prefaultForWriting(target, targetLimit);
        const bool flush = sourceLimit == sourceEnd;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_fromUnicode(converter, &target, targetLimit, &source, sourceLimit, nullptr, flush,
                         &err);
        produced = static_cast<std::size_t>(target - out);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            if (targetLimit == targetEnd) return Outcome::Overflow;
            continue;
        }
        if (U_FAILURE(err)) return Outcome::Failed;
        if (flush) return Outcome::Done;
    }
}

Outcome measureFromUnicode(UConverter* converter, const UChar* in, std::size_t length,
                           std::size_t& bytes) {
    ucnv_resetFromUnicode(converter);
    char scratch[16384];
    bytes = 0;
    const UChar* source = in;
    const UChar* const sourceEnd = in + length;
    for (;;) {
        const UChar* sourceLimit =
            static_cast<std::size_t>(sourceEnd - source) > kMaxUnitsPerCall ? source + kMaxUnitsPerCall
                                                                            : sourceEnd;
        const bool flush = sourceLimit == sourceEnd;
        char* target = scratch;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_fromUnicode(converter, &target, scratch + sizeof scratch, &source, sourceLimit, nullptr,
                         flush, &err);
        bytes += static_cast<std::size_t>(target - scratch);
        if (err == U_BUFFER_OVERFLOW_ERROR) continue;
        if (U_FAILURE(err)) return Outcome::Failed;
        if (flush) return Outcome::Done;
    }
}

void fixPathCharacters(UniChar* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const UniChar unit = text[i];
        text[i] = unit == kYenSign ? UniChar{0x5C} : unit == kOverline ? UniChar{0x7E} : unit;
    }
}

// The scan reads whole aligned blocks of 32 bytes, as the C library's
// string functions do: a block that holds the terminator may extend past it,
// but never past the page the terminator is on, and the units behind the
// terminator are never looked at.  AddressSanitizer would take such a block
// for an overrun, so the scan is not instrumented.
#if defined(__SSE2__)
#if defined(__clang__) || defined(__GNUC__)
#define PM_UCONV_NO_ASAN __attribute__((no_sanitize_address))
#else
#define PM_UCONV_NO_ASAN
#endif
PM_UCONV_NO_ASAN const UniChar* findUnitOrEnd(const UniChar* text, UniChar unit,
                                               std::size_t maxUnits) {
    const UniChar* p = text;
    const UniChar* const limit =
        maxUnits >= static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(UniChar) ? nullptr : text + maxUnits;
    auto left = [&](std::size_t units) {
        return !limit || static_cast<std::size_t>(limit - p) >= units;
    };
    if ((reinterpret_cast<std::uintptr_t>(p) & 1) == 0) {
        while ((reinterpret_cast<std::uintptr_t>(p) & 31) && left(1)) {
            if (*p == 0 || *p == unit) return p;
            ++p;
        }
        const __m128i zero = _mm_setzero_si128();
        const __m128i wanted = _mm_set1_epi16(static_cast<short>(unit));
        for (; left(16); p += 16) {
            const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(p + 8));
            const __m128i hitA = _mm_or_si128(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(a, wanted));
            const __m128i hitB = _mm_or_si128(_mm_cmpeq_epi16(b, zero), _mm_cmpeq_epi16(b, wanted));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hitA)) |
                                  (static_cast<unsigned>(_mm_movemask_epi8(hitB)) << 16);
            if (mask) return p + (__builtin_ctz(mask) >> 1);
        }
    }
    // Units not aligned to their size, and the last few before the limit.
    while (left(1) && *p && *p != unit) ++p;
    return p;
}
#else
const UniChar* findUnitOrEnd(const UniChar* text, UniChar unit, std::size_t maxUnits) {
    const UniChar* p = text;
    while (maxUnits-- && *p && *p != unit) ++p;
    return p;
}
#endif

std::size_t unitLength(const UniChar* text) {
    return static_cast<std::size_t>(findUnitOrEnd(text, 0) - text);
}

}  // namespace pm::uconv::detail
