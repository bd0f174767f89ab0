// Converter pools and the conversion loops.
//
// Opening an ICU converter means an alias lookup and a look into ICU's data
// cache; the program opens one per copy or paste, and the editor and the
// clipboard bridge convert on every change.  So each (table, path) pair keeps
// a model converter, set up once, and a few idle clones that are handed out
// again after a reset.

#include "uconv_internal.h"

#include "bigbuffer.h"
#include "halves.h"

#include <unicode/uset.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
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

namespace {

Outcome icuToUnicode(UConverter* converter, const char* in, std::size_t length, UChar* out,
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

Outcome icuFromUnicode(UConverter* converter, const UChar* in, std::size_t length, char* out,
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

}  // namespace

// ---- Table-driven conversion --------------------------------------------------
//
// ICU converts a unit at a time through its general machinery, which costs
// several times what a table lookup does; a paste or a copy of many
// megabytes runs through these loops twice or three times.  So every
// converter whose conversion is the same for each unit alone as within its
// text (the stateless single- and double-byte tables without multi-character
// mappings) gets a table, made once from ICU's own conversion of every unit
// (or byte): whatever ICU gives, the table gives.  Units the table cannot
// answer alone -- surrogates, and characters the codepage lacks, whose
// substitute a caller may change for one call -- are handed to ICU, a run at
// a time, so their conversion stays ICU's.

namespace {

// Into the codepage: per BMP unit, its bytes (first in the low byte) and
// their count in bits 16-17; zero where ICU must convert.
struct FromTable {
    std::vector<std::uint32_t> entries = std::vector<std::uint32_t>(0x10000, 0);
    // Printable ASCII, CR and LF are one byte each, their own: runs of
    // them are written sixteen units at a time.
    bool asciiSame = false;
    // The most bytes a unit gives, from the table or from ICU: the
    // codepage's longest character.
    std::size_t widest = 2;
    // The entry of a character the codepage lacks: it becomes the
    // converter's substitution byte when that is one byte, as it is set
    // for every conversion here.
    static constexpr std::uint32_t kSubstituted = 1u << 20;
};

// The bytes that a table into UCS-2 reads as the same unit, so that runs
// of them are widened sixteen at a time: printable ASCII, CR and LF, less
// up to four that the table maps elsewhere (Shift-JIS reads the backslash
// as the yen sign and the tilde as the overline).  Unused slots hold 0,
// which is none of those bytes anyway.
struct AsciiRun {
    bool usable = false;
    unsigned char others[4] = {};
};

// `unitOf(b)` is the unit the table reads byte `b` alone as, or anything
// above 0xFFFF where the byte is not a character alone.
template <class UnitOf>
AsciiRun asciiRunOf(UnitOf unitOf) {
    AsciiRun run;
    int others = 0;
    for (unsigned b = 0; b < 0x80; ++b) {
        if ((b < 0x20 || b > 0x7E) && b != '\r' && b != '\n') continue;
        if (unitOf(b) == b) continue;
        if (others == 4) return AsciiRun{};
        run.others[others++] = static_cast<unsigned char>(b);
    }
    run.usable = true;
    return run;
}

// Widens bytes into units sixteen at a time while all sixteen are bytes of
// `run`; returns how many it wrote (a multiple of sixteen, at most `n`).
std::size_t widenAscii(const AsciiRun& run, const unsigned char* in, std::size_t n, UChar* out) {
    std::size_t done = 0;
#if defined(__SSE2__)
    if (!run.usable) return 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i span = _mm_set1_epi8(0x7E - 0x20);
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    __m128i other[4];
    for (int k = 0; k < 4; ++k) other[k] = _mm_set1_epi8(static_cast<char>(run.others[k]));
    while (done + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
        const __m128i printable = _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, space), span), zero);
        const __m128i plain = _mm_or_si128(printable, _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        const __m128i mapped = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, other[0]), _mm_cmpeq_epi8(v, other[1])),
                                            _mm_or_si128(_mm_cmpeq_epi8(v, other[2]), _mm_cmpeq_epi8(v, other[3])));
        if (_mm_movemask_epi8(_mm_andnot_si128(mapped, plain)) != 0xFFFF) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + 8), _mm_unpackhi_epi8(v, zero));
        done += 16;
    }
#else
    (void)run;
    (void)in;
    (void)n;
    (void)out;
#endif
    return done;
}

// Into UCS-2 on a single-byte table: the unit of each byte.
struct ToTable {
    UChar units[256];
    AsciiRun ascii;
};

// Into UCS-2 on a table of one- and two-byte characters (Shift-JIS, the
// Korean and Chinese tables): per byte, its unit where it is a character
// alone, or that it begins a pair; per pair, its unit (0 where the pair
// has none), in a row of 256 per lead byte, so that a table of 60 leads
// takes 30 KiB, which the cache keeps.  A byte is "safe"
// where it is a character that no lead byte takes as its second: the
// conversion restarts behind it however the bytes before it were read.
struct PairTable {
    static constexpr std::uint32_t kSingle = 1u << 16;
    static constexpr std::uint32_t kLead = 1u << 17;
    static constexpr std::uint32_t kSafe = 1u << 18;
    std::uint32_t bytes[256] = {};
    // The row of each lead byte in `pairs`; row 0, all zeros, for the rest.
    unsigned char row[256] = {};
    std::vector<std::uint16_t> pairs;
    std::uint16_t pair(unsigned lead, unsigned trail) const { return pairs[std::size_t{row[lead]} << 8 | trail]; }
    AsciiRun ascii;
    // The lead bytes as at most kLeadRanges ranges [first, last], which
    // lets blocks of bytes be told apart into characters side by side;
    // leadRanges is 0 for a table whose leads do not fit.
    static constexpr int kLeadRanges = 3;
    unsigned char leadFirst[kLeadRanges] = {}, leadLast[kLeadRanges] = {};
    int leadRanges = 0;
};

bool isSurrogateUnit(UChar u) { return (u & 0xF800) == 0xD800; }

// Converts all of `units` once with `converter` and hands each unit's
// bytes (by ICU's offsets) to `take`.  False when ICU fails.
template <class Take>
bool convertEachUnit(UConverter* converter, const std::vector<UChar>& units, Take&& take) {
    std::vector<char> out(units.size() * 8 + 64);
    std::vector<int32_t> offsets(out.size());
    ucnv_resetFromUnicode(converter);
    char* target = out.data();
    const UChar* source = units.data();
    UErrorCode err = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &target, out.data() + out.size(), &source, source + units.size(), offsets.data(),
                     true, &err);
    ucnv_resetFromUnicode(converter);
    if (U_FAILURE(err)) return false;
    const std::size_t produced = static_cast<std::size_t>(target - out.data());
    for (std::size_t i = 0; i < produced; ++i)
        if (offsets[i] >= 0) take(static_cast<std::size_t>(offsets[i]), static_cast<unsigned char>(out[i]));
    return true;
}

std::unique_ptr<FromTable> makeFromTable(UConverter* model) {
    const UConverterType type = ucnv_getType(model);
    if (type != UCNV_SBCS && type != UCNV_DBCS && type != UCNV_MBCS) return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_clone(model, &err));
    if (U_FAILURE(err)) return nullptr;
    // A mapping of several code points (a base letter and its accent to one
    // code) makes a unit's bytes depend on the next one: no table then.
    USet* set = uset_openEmpty();
    ucnv_getUnicodeSet(converter.get(), set, UCNV_ROUNDTRIP_AND_FALLBACK_SET, &err);
    bool strings = U_FAILURE(err);
    for (int32_t i = 0, n = uset_getItemCount(set); !strings && i < n; ++i) {
        UChar32 first = 0, last = 0;
        UErrorCode itemErr = U_ZERO_ERROR;
        if (uset_getItem(set, i, &first, &last, nullptr, 0, &itemErr) != 0) strings = true;
    }
    uset_close(set);
    if (strings) return nullptr;

    std::vector<UChar> units;
    units.reserve(0x10000);
    for (char32_t c = 0; c < 0x10000; ++c)
        if (!isSurrogateUnit(static_cast<UChar>(c))) units.push_back(static_cast<UChar>(c));
    // Converted twice, with two substitution bytes: a unit whose bytes
    // differ is substituted, and stays ICU's to convert.
    std::vector<std::string> bytes[2];
    const char substitutes[2] = {kSubstitutionByte, '?'};
    for (int pass = 0; pass < 2; ++pass) {
        bytes[pass].assign(units.size(), std::string());
        ucnv_setSubstChars(converter.get(), &substitutes[pass], 1, &err);
        if (U_FAILURE(err) ||
            !convertEachUnit(converter.get(), units, [&](std::size_t i, unsigned char b) { bytes[pass][i] += static_cast<char>(b); }))
            return nullptr;
    }
    auto table = std::make_unique<FromTable>();
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::string& b = bytes[0][i];
        if (b == std::string(1, substitutes[0]) && bytes[1][i] == std::string(1, substitutes[1])) {
            // Substituted: the converter's one substitution byte, whichever it is.
            table->entries[units[i]] = FromTable::kSubstituted;
            continue;
        }
        if (b != bytes[1][i] || b.empty() || b.size() > 2) continue;
        std::uint32_t entry = static_cast<unsigned char>(b[0]) | (std::uint32_t{static_cast<std::uint32_t>(b.size())} << 16);
        if (b.size() == 2) entry |= std::uint32_t{static_cast<unsigned char>(b[1])} << 8;
        table->entries[units[i]] = entry;
    }
    table->widest = static_cast<std::size_t>(std::max<int>(1, ucnv_getMaxCharSize(converter.get())));
    table->asciiSame = true;
    for (UChar u = 0; u < 0x80; ++u)
        if ((u >= 0x20 && u < 0x7F) || u == u'\r' || u == u'\n')
            if (table->entries[u] != (u | (std::uint32_t{1} << 16))) table->asciiSame = false;
    return table;
}

std::unique_ptr<ToTable> makeToTable(UConverter* model) {
    if (ucnv_getType(model) != UCNV_SBCS) return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_clone(model, &err));
    if (U_FAILURE(err)) return nullptr;
    auto table = std::make_unique<ToTable>();
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const char* source = &byte;
        UChar out[4];
        UChar* target = out;
        ucnv_resetToUnicode(converter.get());
        ucnv_toUnicode(converter.get(), &target, out + 4, &source, source + 1, nullptr, true, &err);
        if (U_FAILURE(err) || target != out + 1) return nullptr;
        table->units[b] = out[0];
    }
    // Every pair of bytes as the table reads them alone, or no table: a
    // mapping of a byte sequence would show here.
    std::vector<char> pairs(2 * 65536);
    for (std::size_t i = 0; i < 65536; ++i) {
        pairs[2 * i] = static_cast<char>(i >> 8);
        pairs[2 * i + 1] = static_cast<char>(i);
    }
    std::vector<UChar> out(pairs.size() + 16);
    UChar* target = out.data();
    const char* source = pairs.data();
    ucnv_resetToUnicode(converter.get());
    ucnv_toUnicode(converter.get(), &target, out.data() + out.size(), &source, source + pairs.size(), nullptr, true,
                   &err);
    if (U_FAILURE(err) || static_cast<std::size_t>(target - out.data()) != pairs.size()) return nullptr;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (out[i] != table->units[static_cast<unsigned char>(pairs[i])]) return nullptr;
    table->ascii = asciiRunOf([&](unsigned b) { return std::uint32_t{table->units[b]}; });
    return table;
}

// Converts `count` bytes alone, from a reset converter; the units it gives,
// or none when ICU reports an error.
std::optional<std::u16string> convertAlone(UConverter* converter, const char* bytes, std::size_t count, bool flush) {
    UChar out[8];
    UChar* target = out;
    const char* source = bytes;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter);
    ucnv_toUnicode(converter, &target, out + 8, &source, bytes + count, nullptr, flush, &err);
    if (U_FAILURE(err)) return std::nullopt;
    return std::u16string(reinterpret_cast<const char16_t*>(out), static_cast<std::size_t>(target - out));
}

std::unique_ptr<PairTable> makePairTable(UConverter* model) {
    const UConverterType type = ucnv_getType(model);
    if ((type != UCNV_MBCS && type != UCNV_DBCS) || ucnv_getMaxCharSize(model) > 2) return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    ConverterPtr substituting(ucnv_clone(model, &err));
    ConverterPtr strict(ucnv_clone(model, &err));
    if (U_FAILURE(err)) return nullptr;
    // The strict converter stops where the pool's would substitute: what it
    // reads without an error is a character with a mapping.
    ucnv_setToUCallBack(strict.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) return nullptr;
    auto table = std::make_unique<PairTable>();
    std::vector<int> leads;
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const auto alone = convertAlone(strict.get(), &byte, 1, false);
        if (alone && alone->size() == 1) {
            table->bytes[b] = (*alone)[0] | PairTable::kSingle;
        } else if (alone && alone->empty()) {
            table->bytes[b] = PairTable::kLead;
            leads.push_back(b);
            table->row[b] = static_cast<unsigned char>(leads.size());
        }
    }
    // At most 255 leads have a row of their own; more than that is not a
    // table of pairs.
    if (leads.size() > 255) return nullptr;
    table->pairs.assign((leads.size() + 1) << 8, 0);
    for (int lead : leads)
        for (int trail = 0; trail < 256; ++trail) {
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            const auto both = convertAlone(strict.get(), pair, 2, true);
            // A pair read as U+0000 (none is) would be taken for one
            // without a unit, and is left to ICU.
            if (both && both->size() == 1)
                table->pairs[std::size_t{table->row[lead]} << 8 | static_cast<unsigned>(trail)] = (*both)[0];
        }
    for (int b = 0; b < 0x40; ++b) {
        if (!(table->bytes[b] & PairTable::kSingle)) continue;
        bool safe = true;
        for (int lead : leads) {
            // After any lead the byte must be read again as itself.
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(b)};
            const auto both = convertAlone(substituting.get(), pair, 2, true);
            if (table->pair(static_cast<unsigned>(lead), static_cast<unsigned>(b)) || !both || both->size() < 2 ||
                both->back() != static_cast<char16_t>(table->bytes[b])) {
                safe = false;
                break;
            }
        }
        if (safe) table->bytes[b] |= PairTable::kSafe;
    }
    table->ascii = asciiRunOf([&](unsigned b) {
        const std::uint32_t entry = table->bytes[b];
        return entry & PairTable::kSingle ? entry & 0xFFFF : std::uint32_t{0x10000};
    });
    int ranges = 0;
    for (std::size_t k = 0; k < leads.size() && ranges <= PairTable::kLeadRanges; ++k) {
        if (k > 0 && leads[k] == leads[k - 1] + 1) {
            table->leadLast[ranges - 1] = static_cast<unsigned char>(leads[k]);
            continue;
        }
        if (ranges == PairTable::kLeadRanges) {
            ranges = PairTable::kLeadRanges + 1;
            break;
        }
        table->leadFirst[ranges] = table->leadLast[ranges] = static_cast<unsigned char>(leads[k]);
        ++ranges;
    }
    table->leadRanges = ranges <= PairTable::kLeadRanges ? ranges : 0;
    return table;
}

// The tables are kept per ICU table (its name, which every clone of a
// converter shares) and, for the way into the codepage, per callback for
// characters without a mapping.  Made on first use, never destroyed.
struct TableCache {
    std::mutex mutex;
    std::map<std::pair<const void*, const void*>, std::unique_ptr<FromTable>> from;
    std::map<const void*, std::unique_ptr<ToTable>> to;
    std::map<const void*, std::unique_ptr<PairTable>> pairs;
};

TableCache& tableCache() {
    static TableCache* instance = new TableCache;
    return *instance;
}

// The name of the converter's ICU table, or null.
const void* tableName(UConverter* converter) {
    UErrorCode err = U_ZERO_ERROR;
    const void* name = ucnv_getName(converter, &err);
    return U_FAILURE(err) ? nullptr : name;
}

// The table under `key` in one of the cache's maps, made by `make` on first
// use (null when `make` finds the converter unfit for one, remembered too).
template <class Key, class Table, class Make>
const Table* cachedTable(std::map<Key, std::unique_ptr<Table>> TableCache::*tables, const Key& key, Make&& make) {
    TableCache& cache = tableCache();
    std::lock_guard lock(cache.mutex);
    auto& map = cache.*tables;
    auto it = map.find(key);
    if (it == map.end()) it = map.emplace(key, make()).first;
    return it->second.get();
}

const FromTable* fromTableOf(UConverter* converter) {
    UConverterFromUCallback action = nullptr;
    const void* context = nullptr;
    ucnv_getFromUCallBack(converter, &action, &context);
    // Only the pools' own callbacks: a caller's other callback (one that
    // stops at the first unmapped character) runs through ICU.
    if (action != substituteEveryUnmapped && action != keepPathCharacters) return nullptr;
    const void* name = tableName(converter);
    if (!name) return nullptr;
    return cachedTable(&TableCache::from, std::make_pair(name, reinterpret_cast<const void*>(action)),
                       [&] { return makeFromTable(converter); });
}

const ToTable* toTableOf(UConverter* converter) {
    const void* name = tableName(converter);
    return name ? cachedTable(&TableCache::to, name, [&] { return makeToTable(converter); }) : nullptr;
}

const PairTable* pairTableOf(UConverter* converter) {
    const void* name = tableName(converter);
    return name ? cachedTable(&TableCache::pairs, name, [&] { return makePairTable(converter); }) : nullptr;
}

// Units are looked up in stretches of this many, each stretch's output
// made present first when the caller asks for it (see prefaultForWriting).
constexpr std::size_t kStretchUnits = kSliceBytes / 2;

Outcome tableFromUnicode(const FromTable& table, UConverter* converter, const UChar* in, std::size_t length,
                         char* out, std::size_t capacity, std::size_t& produced, bool prefault) {
    const std::uint32_t* entries = table.entries.data();
    // The substitution byte in use, when it is one byte.
    char substitute[8];
    UErrorCode err = U_ZERO_ERROR;
    int8_t substituteLength = sizeof substitute;
    ucnv_getSubstChars(converter, substitute, &substituteLength, &err);
    const std::uint32_t substituted =
        U_SUCCESS(err) && substituteLength == 1
            ? static_cast<unsigned char>(substitute[0]) | (std::uint32_t{1} << 16)
            : 0;
    const auto entryOf = [&](UChar u) {
        const std::uint32_t entry = entries[u];
        return entry == FromTable::kSubstituted ? substituted : entry;
    };
    std::size_t i = 0, o = 0;
    prefault = prefault && capacity > kSliceBytes;
    while (i < length) {
        const std::size_t stop = std::min(length, i + kStretchUnits);
        if (prefault) prefaultForWriting(out + o, out + std::min(capacity, o + 2 * (stop - i)));
        // The units up to `scalarEnd` are looked up one at a time: after a
        // block that was not all plain ASCII, the next sixteen units are.
        std::size_t scalarEnd = i;
        while (i < stop) {
#if defined(__SSE2__)
            if (table.asciiSame && i >= scalarEnd) {
                // Sixteen units of printable ASCII, CR or LF at a time.
                const __m128i space = _mm_set1_epi16(0x20);
                const __m128i top = _mm_set1_epi16(0x7E - 0x20);
                const __m128i cr = _mm_set1_epi16(u'\r');
                const __m128i lf = _mm_set1_epi16(u'\n');
                const auto plain = [&](__m128i v) {
                    const __m128i printable =
                        _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(v, space), top), _mm_setzero_si128());
                    return _mm_or_si128(printable, _mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(v, lf)));
                };
                while (i + 16 <= stop && capacity - o >= 16) {
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
                    if (_mm_movemask_epi8(_mm_and_si128(plain(a), plain(b))) != 0xFFFF) break;
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_packus_epi16(a, b));
                    i += 16;
                    o += 16;
                }
                if (i == stop) break;
                scalarEnd = i + 16;
            }
#endif
            const std::uint32_t entry = entryOf(in[i]);
            if (entry == 0) {
                // A run of units for ICU, converted whole.
                std::size_t end = i + 1;
                while (end < length && entryOf(in[end]) == 0) ++end;
                std::size_t written = 0;
                const Outcome outcome =
                    icuFromUnicode(converter, in + i, end - i, out + o, capacity - o, written, false);
                o += written;
                if (outcome != Outcome::Done) {
                    produced = o;
                    return outcome;
                }
                i = end;
                continue;
            }
            const std::size_t count = entry >> 16;
            if (capacity - o < 2) {
                if (capacity - o < count) {
                    produced = o;
                    return Outcome::Overflow;
                }
                out[o] = static_cast<char>(entry);
                if (count == 2) out[o + 1] = static_cast<char>(entry >> 8);
            } else {
                // Both bytes, without a branch on the count: a second byte
                // that is not the character's is written over next.
                out[o] = static_cast<char>(entry);
                out[o + 1] = static_cast<char>(entry >> 8);
            }
            o += count;
            ++i;
        }
    }
    produced = o;
    return Outcome::Done;
}

Outcome tableToUnicode(const ToTable& table, const char* in, std::size_t length, UChar* out, std::size_t capacity,
                       std::size_t& produced, bool prefault) {
    const std::size_t n = std::min(length, capacity);
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    prefault = prefault && capacity * sizeof(UChar) > kSliceBytes;
    for (std::size_t i = 0; i < n;) {
        const std::size_t stop = std::min(n, i + kStretchUnits);
        if (prefault) prefaultForWriting(out + i, out + stop);
        while (i < stop) {
            // Plain ASCII sixteen bytes at a time, then at least sixteen
            // bytes one at a time before the next try.
            i += widenAscii(table.ascii, bytes + i, stop - i, out + i);
            for (const std::size_t scalarEnd = std::min(stop, i + 16); i < scalarEnd; ++i) out[i] = table.units[bytes[i]];
        }
    }
    produced = n;
    return n < length ? Outcome::Overflow : Outcome::Done;
}

#if defined(__SSE2__)
// Reads the characters that start in the 32 bytes at `b` (which starts a
// character) when every one of them is in the table, as one byte or a
// pair; returns the bytes read (33 when a pair starts at the last byte),
// or 0, with nothing written that counts, when any is not.  The byte past
// the 32 must be readable and there must be room for 32 units at out[o],
// where `o` is moved past the units read.
//
// Which bytes start a character is found for all 32 at once, so the
// lookups do not wait on each other and nothing branches on the length of
// a character.  In a run of lead bytes that starts at a character, the
// first, third, fifth... lead a pair and the others are its second byte
// (a second byte may be in the leads' range; a byte just after a run is
// always a character's first or a pair's second).  Adding a run's first
// bit to the run clears it: that tells the runs that start at an even
// position from those that start at an odd one.
std::size_t pairBlock(const PairTable& table, const unsigned char* b, UChar* out, std::size_t& o) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16));
    __m128i leadLow = _mm_setzero_si128(), leadHigh = _mm_setzero_si128();
    for (int r = 0; r < table.leadRanges; ++r) {
        const __m128i first = _mm_set1_epi8(static_cast<char>(table.leadFirst[r]));
        const __m128i span = _mm_set1_epi8(static_cast<char>(table.leadLast[r] - table.leadFirst[r]));
        const auto inRange = [&](__m128i v) {
            return _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, first), span), _mm_setzero_si128());
        };
        leadLow = _mm_or_si128(leadLow, inRange(low));
        leadHigh = _mm_or_si128(leadHigh, inRange(high));
    }
    const std::uint64_t leads = static_cast<std::uint32_t>(_mm_movemask_epi8(leadLow)) |
                                static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(leadHigh))) << 16;
    constexpr std::uint64_t kEven = 0x55555555, kOdd = 0xAAAAAAAA;
    const std::uint64_t runStarts = leads & ~(leads << 1);
    const std::uint64_t evenRuns = leads & ~(leads + (runStarts & kEven));
    const std::uint64_t oddRuns = leads & ~evenRuns;
    const std::uint64_t pairs = (evenRuns & kEven) | (oddRuns & kOdd);
    std::uint64_t starts = ~(pairs << 1) & 0xFFFFFFFF;
    std::uint32_t unmapped = 0;
    std::size_t at = o;
    while (starts) {
        const unsigned k = static_cast<unsigned>(__builtin_ctzll(starts));
        starts &= starts - 1;
        const std::uint32_t isPair = 0u - static_cast<std::uint32_t>((pairs >> k) & 1);
        // A byte alone looks up row 0, where the pairs' lookups are too.
        const std::uint32_t pair = table.pairs[(std::uint32_t{table.row[b[k]]} << 8 | b[k + 1]) & isPair];
        const std::uint32_t entry = (pair & isPair) | (table.bytes[b[k]] & ~isPair);
        // A pair's entry is its unit, a byte's has kSingle: 0 is neither.
        unmapped |= static_cast<std::uint32_t>(entry == 0);
        out[at++] = static_cast<UChar>(entry);
    }
    if (unmapped) return 0;
    o = at;
    return 32 + static_cast<std::size_t>(pairs >> 31 & 1);
}
#endif

// Characters of one byte and pairs from the table; anything else (a byte
// or a pair without a mapping, a lead byte at the end) goes to ICU, from
// there to the next safe byte, so that ICU reads it as it would within the
// whole text.
Outcome pairTableToUnicode(const PairTable& table, UConverter* converter, const char* in, std::size_t length,
                           UChar* out, std::size_t capacity, std::size_t& produced, bool prefault) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    std::size_t i = 0, o = 0;
    prefault = prefault && capacity * sizeof(UChar) > kSliceBytes;
    while (i < length) {
        const std::size_t stop = std::min(length, i + kStretchUnits);
        if (prefault) prefaultForWriting(out + o, out + std::min(capacity, o + (stop - i)));
        // Plain ASCII is widened sixteen bytes at a time where a character
        // starts; after a block that was not, the next sixteen bytes are
        // read one character at a time.
        std::size_t scalarEnd = i;
        while (i < stop) {
            if (i >= scalarEnd) {
                const std::size_t done = widenAscii(table.ascii, bytes + i, std::min(stop - i, capacity - o), out + o);
                i += done;
                o += done;
                scalarEnd = i + 16;
                if (i == stop) break;
#if defined(__SSE2__)
                // Then 32 bytes of characters and pairs side by side.
                if (table.leadRanges && length - i > 32 && capacity - o >= 32) {
                    if (const std::size_t read = pairBlock(table, bytes + i, out, o)) {
                        i += read;
                        scalarEnd = i;
                        continue;
                    }
                }
#endif
            }
            if (o == capacity) {
                produced = o;
                return Outcome::Overflow;
            }
            const std::uint32_t entry = table.bytes[bytes[i]];
            if (entry & PairTable::kSingle) {
                out[o++] = static_cast<UChar>(entry);
                ++i;
                continue;
            }
            if ((entry & PairTable::kLead) && i + 1 < length) {
                const std::uint32_t pair = table.pair(bytes[i], bytes[i + 1]);
                if (pair) {
                    out[o++] = static_cast<UChar>(pair);
                    i += 2;
                    continue;
                }
            }
            std::size_t end = std::min(length, i + 2);
            while (end < length && !(table.bytes[bytes[end - 1]] & PairTable::kSafe)) ++end;
            std::size_t written = 0;
            const Outcome outcome = icuToUnicode(converter, in + i, end - i, out + o, capacity - o, written, false);
            o += written;
            if (outcome != Outcome::Done) {
                produced = o;
                return outcome;
            }
            i = end;
        }
    }
    produced = o;
    return Outcome::Done;
}

// ---- Large texts on two cores -------------------------------------------------
//
// A large conversion is cut in two where the table loops read the text the
// same in two pieces as whole, and the second piece is converted on a
// second thread.  Its output goes where it cannot meet the first's: right
// behind the first piece's largest output, and is moved up to the first's
// real end afterwards.  A table never gives more than a unit per byte, nor
// more than two bytes per unit, and a piece that breaks that bound (or any
// other trouble in either piece) has the whole text converted again on one
// thread, so the result is always the one-thread result.

// The ICU runs of the second piece need a converter of their own, set up as
// the caller's is.
ConverterPtr secondConverter(UConverter* converter) {
    UErrorCode err = U_ZERO_ERROR;
    ConverterPtr clone(ucnv_clone(converter, &err));
    if (U_FAILURE(err)) return nullptr;
    return clone;
}

// Converts [0, cut) into out and [cut, length) into out + gap (gap >= the
// first piece's largest output) on two threads, the second with a clone of
// `converter`, and closes the gap.  False when there is no cut (0) or
// either piece did not finish: the caller converts on one thread.
// `convert(converter, in, length, out, capacity, produced)` is one piece.
template <class Unit, class Out, class Convert>
bool convertInHalves(UConverter* converter, const Unit* in, std::size_t length, std::size_t cut, Out* out,
                     std::size_t capacity, std::size_t gap, std::size_t& produced, Convert&& convert) {
    if (!cut || gap > capacity) return false;
    ConverterPtr other = secondConverter(converter);
    if (!other) return false;
    std::size_t firstDone = 0, secondDone = 0;
    Outcome first = Outcome::Failed, second = Outcome::Failed;
    runHalves([&] { first = convert(converter, in, cut, out, gap, firstDone); },
              [&] { second = convert(other.get(), in + cut, length - cut, out + gap, capacity - gap, secondDone); });
    if (first != Outcome::Done || second != Outcome::Done) return false;
    if (firstDone < gap) std::memmove(out + firstDone, out + gap, secondDone * sizeof(Out));
    produced = firstDone + secondDone;
    return true;
}

}  // namespace

Outcome toUnicode(UConverter* converter, const char* in, std::size_t length, UChar* out, std::size_t capacity,
                  std::size_t& produced, bool prefault) {
    if (prefault) preferHugePages(out, capacity * sizeof(UChar));
    if (const ToTable* table = toTableOf(converter)) {
        ucnv_resetToUnicode(converter);
        // One unit per byte: the pieces' outputs meet exactly.
        const std::size_t n = std::min(length, capacity);
        if (worthHalves(n)) {
            const std::size_t cut = n / 2;
            std::size_t ignored = 0;
            runHalves([&] { tableToUnicode(*table, in, cut, out, cut, ignored, prefault); },
                      [&] { tableToUnicode(*table, in + cut, n - cut, out + cut, n - cut, ignored, prefault); });
            produced = n;
            return n < length ? Outcome::Overflow : Outcome::Done;
        }
        return tableToUnicode(*table, in, length, out, capacity, produced, prefault);
    }
    if (const PairTable* table = pairTableOf(converter)) {
        ucnv_resetToUnicode(converter);
        const auto* bytes = reinterpret_cast<const unsigned char*>(in);
        // Behind a safe byte the conversion starts afresh, as it would at
        // the start of a text.
        const std::size_t cut =
            capacity >= length
                ? cutForHalves(length, [&](std::size_t i) { return (table->bytes[bytes[i - 1]] & PairTable::kSafe) != 0; })
                : 0;
        const auto convert = [&](UConverter* c, const char* from, std::size_t count, UChar* to, std::size_t room,
                                 std::size_t& done) {
            return pairTableToUnicode(*table, c, from, count, to, room, done, prefault);
        };
        if (convertInHalves(converter, in, length, cut, out, capacity, cut, produced, convert)) return Outcome::Done;
        ucnv_resetToUnicode(converter);
        return pairTableToUnicode(*table, converter, in, length, out, capacity, produced, prefault);
    }
    if (ucnv_getType(converter) == UCNV_UTF8) {
        // UTF-8 starts afresh behind plain ASCII; a second piece that also
        // starts with it cannot begin with a byte-order mark.
        const auto* bytes = reinterpret_cast<const unsigned char*>(in);
        const std::size_t cut =
            capacity >= length
                ? cutForHalves(length, [&](std::size_t i) { return bytes[i - 1] < 0x80 && bytes[i] < 0x80; })
                : 0;
        const auto convert = [&](UConverter* c, const char* from, std::size_t count, UChar* to, std::size_t room,
                                 std::size_t& done) { return icuToUnicode(c, from, count, to, room, done, prefault); };
        if (convertInHalves(converter, in, length, cut, out, capacity, cut, produced, convert)) return Outcome::Done;
    }
    return icuToUnicode(converter, in, length, out, capacity, produced, prefault);
}

Outcome fromUnicode(UConverter* converter, const UChar* in, std::size_t length, char* out, std::size_t capacity,
                    std::size_t& produced, bool prefault) {
    if (prefault) preferHugePages(out, capacity);
    if (const FromTable* table = fromTableOf(converter)) {
        ucnv_resetFromUnicode(converter);
        // Cut behind a unit the table answers alone, so that no run for ICU
        // (a surrogate pair among them) is cut.
        const std::size_t widest = table->widest;
        const std::size_t cut =
            capacity >= length * widest ? cutForHalves(length, [&](std::size_t i) { return table->entries[in[i - 1]] != 0; })
                                        : 0;
        const auto convert = [&](UConverter* c, const UChar* from, std::size_t count, char* to, std::size_t room,
                                 std::size_t& done) {
            return tableFromUnicode(*table, c, from, count, to, room, done, prefault);
        };
        if (convertInHalves(converter, in, length, cut, out, capacity, cut * widest, produced, convert))
            return Outcome::Done;
        ucnv_resetFromUnicode(converter);
        return tableFromUnicode(*table, converter, in, length, out, capacity, produced, prefault);
    }
    return icuFromUnicode(converter, in, length, out, capacity, produced, prefault);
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
