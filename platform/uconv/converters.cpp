// Converter pools and the conversion loops.
//
// Opening an ICU converter means an alias lookup and a look into ICU's data
// cache; the program opens one per copy or paste, and the editor and the
// clipboard bridge convert on every change.  So each (table, path) pair keeps
// a model converter, set up once, and a few idle clones that are handed out
// again after a reset.

#include "uconv_internal.h"

#include <mutex>
#include <vector>

namespace pm::uconv::detail {
namespace {

// ICU refuses a single call with more than 2^31-1 bytes or 2^30-1 code
// units on either side; longer texts are converted in several calls.
constexpr std::size_t kMaxBytesPerCall = 0x7fffffff;
constexpr std::size_t kMaxUnitsPerCall = 0x3fffffff;

// Idle converters kept per pool; more are closed when handed back.
constexpr std::size_t kMaxIdle = 4;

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
    UCNV_FROM_U_CALLBACK_SUBSTITUTE(context, args, codeUnits, length, codePoint, reason, err);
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
    const bool fixup = path == Path::Yes && table.pathFixup;
    ucnv_setFromUCallBack(converter.get(),
                          fixup ? keepPathCharacters : UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr,
                          nullptr, nullptr, &err);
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
    Pools& all = pools();
    std::lock_guard lock(all.mutex);
    Pool& pool = all.of(table, path);
    if (pool.idle.size() < kMaxIdle) pool.idle.push_back(std::move(converter));
}

Outcome toUnicode(UConverter* converter, const char* in, std::size_t length, UChar* out,
                  std::size_t capacity, std::size_t& produced) {
    ucnv_resetToUnicode(converter);
    const char* source = in;
    const char* const sourceEnd = in + length;
    UChar* target = out;
    UChar* const targetEnd = out + capacity;
    for (;;) {
        const char* sourceLimit =
            static_cast<std::size_t>(sourceEnd - source) > kMaxBytesPerCall ? source + kMaxBytesPerCall
                                                                            : sourceEnd;
        UChar* targetLimit =
            static_cast<std::size_t>(targetEnd - target) > kMaxUnitsPerCall ? target + kMaxUnitsPerCall
                                                                            : targetEnd;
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
                    std::size_t capacity, std::size_t& produced) {
    ucnv_resetFromUnicode(converter);
    const UChar* source = in;
    const UChar* const sourceEnd = in + length;
    char* target = out;
    char* const targetEnd = out + capacity;
    for (;;) {
        const UChar* sourceLimit =
            static_cast<std::size_t>(sourceEnd - source) > kMaxUnitsPerCall ? source + kMaxUnitsPerCall
                                                                            : sourceEnd;
        char* targetLimit =
            static_cast<std::size_t>(targetEnd - target) > kMaxBytesPerCall ? target + kMaxBytesPerCall
                                                                            : targetEnd;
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

std::size_t unitLength(const UniChar* text) {
    const UniChar* end = text;
    while (*end) ++end;
    return static_cast<std::size_t>(end - text);
}

}  // namespace pm::uconv::detail
