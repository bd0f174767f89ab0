// Counting the editor's export form.  The single-byte and UTF-8 counts
// follow what the conversion does on those tables: every code point gives
// one byte (or its UTF-8 length), and a lone surrogate is one substitution
// byte.  Whether a default-ignorable code point the table lacks (a soft
// hyphen, a zero-width space, a variation selector, the byte order mark,
// ...) is substituted or left out depends on the conversion's callback, so
// the counter does not assume either: it converts each of them once, when
// it is made, and keeps those that give no byte.

#include "exportlength.h"

#include "uconv_internal.h"

#include <algorithm>
#include <map>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pm::uconv {
namespace {

// Counts blocks of eight units that need no look at each unit at once:
// `perBlock` bytes for the block and one more for each line break in it (its
// CR).  `simple` tells such a block by its vector of units.  A block that is
// not simple goes to `scalar`, which counts one unit at a time up to the
// index it is given, as does whatever is left at the end.
#ifdef __SSE2__
template <class Simple, class Scalar>
void countBlocks(const char16_t* p, std::size_t n, std::size_t& i, std::uint64_t& bytes, unsigned perBlock,
                 Simple&& simple, Scalar&& scalar) {
    const __m128i newline = _mm_set1_epi16(u'\n');
    const __m128i ones = _mm_set1_epi16(1);
    // The line breaks are summed per lane (each lane minus the compare's
    // all-ones) and the lanes added up before one could overflow.
    __m128i breaks = _mm_setzero_si128();
    unsigned inLanes = 0;
    const auto addLanes = [&] {
        const __m128i pairs = _mm_madd_epi16(breaks, ones);  // lanes are at most 0x7FFF: signed is safe
        alignas(16) std::int32_t sums[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), pairs);
        bytes += static_cast<std::uint64_t>(sums[0]) + static_cast<std::uint64_t>(sums[1]) +
                 static_cast<std::uint64_t>(sums[2]) + static_cast<std::uint64_t>(sums[3]);
        breaks = _mm_setzero_si128();
        inLanes = 0;
    };
    while (i + 8 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (!simple(v)) {
            scalar(i + 8);
            continue;
        }
        breaks = _mm_sub_epi16(breaks, _mm_cmpeq_epi16(v, newline));
        bytes += perBlock;
        i += 8;
        if (++inLanes == 0x7FFF) addLanes();
    }
    addLanes();
    scalar(n);
}

// True when every unit of the vector is at most `most`.
inline bool allAtMost(__m128i v, char16_t most) {
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(static_cast<short>(most))),
                                             _mm_setzero_si128())) == 0xFFFF;
}
#endif

}  // namespace

std::uint64_t countLineBreaks(const char16_t* p, std::size_t n) {
    std::uint64_t breaks = 0;
    std::size_t i = 0;
    const auto scalar = [&](std::size_t end) {
        for (; i < end; ++i) breaks += p[i] == u'\n';
    };
#ifdef __SSE2__
    // Every block is simple: only its breaks count.
    countBlocks(p, n, i, breaks, 0, [](__m128i) { return true; }, scalar);
#else
    scalar(n);
#endif
    return breaks;
}

namespace {

bool isLead(char16_t u) { return (u & 0xFC00) == 0xD800; }
bool isTrail(char16_t u) { return (u & 0xFC00) == 0xDC00; }

// The default-ignorable code points, as ICU's callbacks list them.
struct Range {
    char32_t first;
    char32_t last;
};
constexpr Range kIgnorable[] = {
    {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
    {0x180B, 0x180F}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
    {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool isIgnorable(char32_t c) {
    if (c < 0x00AD) return false;
    for (const Range& r : kIgnorable) {
        if (c < r.first) return false;
        if (c <= r.last) return true;
    }
    return false;
}

char32_t pairValue(char16_t lead, char16_t trail) {
    return 0x10000 + ((char32_t{lead} - 0xD800) << 10) + (char32_t{trail} - 0xDC00);
}

}  // namespace

// Code points plus line breaks (each '\n' is two bytes, CR and LF), less
// the ignorable code points the table drops.  Blocks of eight units without
// a surrogate (when the table drops nothing, as with the services' own
// substitution) or below U+034F other than U+00AD (no surrogate and no
// ignorable code point there), the usual case, are counted eight at a time.
std::uint64_t ExportLength::singleByteLength(std::u16string_view text) const {
    const std::size_t n = text.size();
    const char16_t* p = text.data();
    std::uint64_t bytes = n;
    std::size_t i = 0;
    // The units from i to `end` one by one; a pair may run one unit beyond.
    auto scalar = [&](std::size_t end) {
        for (; i < end; ++i) {
            const char16_t u = p[i];
            if (u < 0x00AD) {
                bytes += u == u'\n';
                continue;
            }
            char32_t c = u;
            if (isLead(u) && i + 1 < n && isTrail(p[i + 1])) {
                c = pairValue(u, p[i + 1]);
                --bytes;
                ++i;
            }
            if (!m_dropped.empty() && isIgnorable(c) && std::binary_search(m_dropped.begin(), m_dropped.end(), c))
                --bytes;
        }
    };
#ifdef __SSE2__
    if (m_dropped.empty()) {
        // The table drops nothing: only a pair counts other than one byte
        // per unit, so a block without a surrogate is counted whole.
        const __m128i surrogates = _mm_set1_epi16(static_cast<short>(0xF800));
        const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
        countBlocks(p, n, i, bytes, 0, [&](__m128i v) {
            return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, surrogates), surrogate)) == 0;
        }, scalar);
        return bytes;
    }
    const __m128i softHyphen = _mm_set1_epi16(0x00AD);
    countBlocks(p, n, i, bytes, 0, [&](__m128i v) {
        return allAtMost(v, 0x034E) && _mm_movemask_epi8(_mm_cmpeq_epi16(v, softHyphen)) == 0;
    }, scalar);
#else
    scalar(n);
#endif
    return bytes;
}

namespace {

// UTF-8 bytes plus a CR for each break.  Blocks of eight ASCII units are
// counted eight at a time.
std::uint64_t utf8Length(std::u16string_view text) {
    std::uint64_t bytes = 0;
    const std::size_t n = text.size();
    const char16_t* p = text.data();
    std::size_t i = 0;
    auto scalar = [&](std::size_t end) {
        for (; i < end; ++i) {
            const char16_t u = p[i];
            if (u < 0x80) {
                bytes += 1 + (u == u'\n');
            } else if (u < 0x800) {
                bytes += 2;
            } else if ((u & 0xF800) != 0xD800) {
                bytes += 3;
            } else if (isLead(u) && i + 1 < n && isTrail(p[i + 1])) {
                bytes += 4;
                ++i;
            } else {
                bytes += 1;
            }
        }
    };
#ifdef __SSE2__
    countBlocks(p, n, i, bytes, 8, [](__m128i v) { return allAtMost(v, 0x007F); }, scalar);
#else
    scalar(n);
#endif
    return bytes;
}

}  // namespace

// Every code unit of the BMP converted in one call, whose offsets tell
// which unit gave each byte.  The surrogates, which only count alone here,
// are measured one by one.
struct ExportLength::Widths {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0x10000, 0);
    bool asciiSingle = true;

    explicit Widths(UConverter* converter) {
        std::u16string all;
        all.reserve(0x10000);
        for (char32_t c = 0; c < 0x10000; ++c)
            if ((c & 0xF800) != 0xD800) all.push_back(static_cast<char16_t>(c));
        const std::size_t capacity = all.size() * static_cast<std::size_t>(ucnv_getMaxCharSize(converter)) + 64;
        std::vector<char> out(capacity);
        std::vector<int32_t> offsets(capacity);
        ucnv_resetFromUnicode(converter);
        char* target = out.data();
        const UChar* source = all.data();
        UErrorCode err = U_ZERO_ERROR;
        ucnv_fromUnicode(converter, &target, out.data() + out.size(), &source, source + all.size(),
                         offsets.data(), true, &err);
        ucnv_resetFromUnicode(converter);
        const std::size_t produced = static_cast<std::size_t>(target - out.data());
        for (std::size_t i = 0; i < produced; ++i)
            if (offsets[i] >= 0) ++bytes[all[static_cast<std::size_t>(offsets[i])]];
        for (char32_t c = 0xD800; c < 0xE000; c += 0x400) {
            const char16_t unit = static_cast<char16_t>(c);
            std::size_t n = 0;
            detail::measureFromUnicode(converter, &unit, 1, n);
            for (char32_t d = c; d < c + 0x400; ++d) bytes[d] = static_cast<std::uint8_t>(n);
        }
        bytes[u'\n'] += 1;
        for (char16_t u = 0; u < 0x80; ++u)
            if (bytes[u] != (u == u'\n' ? 2 : 1)) asciiSingle = false;
    }
};

struct ExportLength::Converter {
    Converter(const detail::Table& t) : table(t), converter(detail::acquireConverter(t, detail::Path::No)) {}
    ~Converter() {
        if (converter) detail::releaseConverter(table, detail::Path::No, std::move(converter));
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    const detail::Table& table;
    detail::ConverterPtr converter;
};

ExportLength::ExportLength(ULONG codepage) {
    const detail::Table* table = detail::findTable(codepage);
    if (!table) return;
    auto converter = std::make_shared<Converter>(*table);
    if (!converter->converter) return;
    switch (ucnv_getType(converter->converter.get())) {
        case UCNV_SBCS:
            m_kind = Kind::SingleByte;
            for (const Range& r : kIgnorable) {
                for (char32_t c = r.first; c <= r.last; ++c) {
                    char16_t units[2];
                    std::size_t length = 1;
                    if (c < 0x10000) {
                        units[0] = static_cast<char16_t>(c);
                    } else {
                        units[0] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                        units[1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                        length = 2;
                    }
                    std::size_t bytes = 0;
                    if (detail::measureFromUnicode(converter->converter.get(), units, length, bytes) ==
                            detail::Outcome::Done &&
                        bytes == 0)
                        m_dropped.push_back(c);
                }
            }
            break;
        case UCNV_UTF8: m_kind = Kind::Utf8; break;
        default: {
            // The table is the same for every counter of the codepage.
            static std::map<ULONG, std::shared_ptr<const Widths>> made;
            std::shared_ptr<const Widths>& widths = made[codepage];
            if (!widths) widths = std::make_shared<const Widths>(converter->converter.get());
            m_widths = widths;
            m_kind = Kind::MultiByte;
            m_converter = std::move(converter);
            break;
        }
    }
}

std::uint64_t ExportLength::operator()(std::u16string_view text) const {
    switch (m_kind) {
        case Kind::None: return 0;
        case Kind::SingleByte: return singleByteLength(text);
        case Kind::Utf8: return utf8Length(text);
        case Kind::MultiByte: return multiByteLength(text);
    }
    return 0;
}

std::uint64_t ExportLength::multiByteLength(std::u16string_view text) const {
    const std::uint8_t* widths = m_widths->bytes.data();
    const std::size_t n = text.size();
    const char16_t* p = text.data();
    std::uint64_t bytes = 0;
    std::size_t i = 0;
    auto scalar = [&](std::size_t end) {
        for (; i < end; ++i) {
            const char16_t u = p[i];
            if (isLead(u) && i + 1 < n && isTrail(p[i + 1])) {
                // A pair: few tables map any, so it is converted.
                std::size_t pair = 0;
                detail::measureFromUnicode(m_converter->converter.get(), p + i, 2, pair);
                bytes += pair;
                ++i;
            } else {
                bytes += widths[u];
            }
        }
    };
#ifdef __SSE2__
    if (m_widths->asciiSingle) {
        countBlocks(p, n, i, bytes, 8, [](__m128i v) { return allAtMost(v, 0x007F); }, scalar);
        return bytes;
    }
#endif
    scalar(n);
    return bytes;
}

}  // namespace pm::uconv
