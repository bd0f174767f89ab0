#include "desktoputf8.h"

#include <QByteArrayView>
#include <QChar>
#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace pm::qt {
namespace {

// One unit, written as Qt's encoder writes it; `i` is past it on return.
// Returns the bytes it takes; writes them when kWrite.
template <bool kWrite>
std::size_t oneUnit(const char16_t* p, std::size_t n, std::size_t& i, char* out) {
    const char16_t c = p[i++];
    if (c < 0x80) {
        if (c == u'\r' && i < n && p[i] == u'\n') return 0;
        if constexpr (kWrite) out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        if constexpr (kWrite) {
            out[0] = static_cast<char>(0xC0 | (c >> 6));
            out[1] = static_cast<char>(0x80 | (c & 0x3F));
        }
        return 2;
    }
    if ((c & 0xF800) != 0xD800) {
        if constexpr (kWrite) {
            out[0] = static_cast<char>(0xE0 | (c >> 12));
            out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (c & 0x3F));
        }
        return 3;
    }
    if (c < 0xDC00 && i < n && (p[i] & 0xFC00) == 0xDC00) {
        if constexpr (kWrite) {
            const char32_t cp = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (char32_t{p[i]} - 0xDC00);
            out[0] = static_cast<char>(0xF0 | (cp >> 18));
            out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out[3] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        ++i;
        return 4;
    }
    if constexpr (kWrite) out[0] = '?';
    return 1;
}

#if defined(__SSE2__)
bool haveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

// Writing with byte shuffles (SSSE3): each of four units is encoded in a
// 32-bit lane of its own, as its one to three bytes, and a shuffle picked
// by which lanes take more than one byte, and which three, packs the
// lanes' bytes together.
class WriteSteps {
public:
    WriteSteps() {
        for (unsigned key = 0; key < 256; ++key) {
            const unsigned many = key & 15, most = key >> 4;
            if (most & ~many) continue;  // a lane of three bytes takes more than one
            Step& step = m_steps[key];
            std::memset(step.shuffle, 0x80, sizeof step.shuffle);
            unsigned at = 0;
            for (unsigned lane = 0; lane < 4; ++lane) {
                const unsigned bytes = 1 + ((many >> lane) & 1) + ((most >> lane) & 1);
                for (unsigned b = 0; b < bytes; ++b) step.shuffle[at++] = static_cast<std::uint8_t>(4 * lane + b);
            }
            step.length = static_cast<std::uint8_t>(at);
        }
    }
    struct Step {
        alignas(16) std::uint8_t shuffle[16] = {};
        std::uint8_t length = 0;
    };
    const Step& step(unsigned key) const { return m_steps[key]; }

private:
    Step m_steps[256];
};

// Writes four units (zero-extended in 32-bit lanes, none a surrogate) at
// `out`; returns the bytes that count of the sixteen it stores.
__attribute__((target("ssse3"))) inline std::size_t writeFour(const WriteSteps& steps, __m128i c, char* out) {
    const __m128i low6 = _mm_set1_epi32(0x3F);
    const __m128i many = _mm_cmpgt_epi32(c, _mm_set1_epi32(0x7F));
    const __m128i most = _mm_cmpgt_epi32(c, _mm_set1_epi32(0x7FF));
    const __m128i two = _mm_or_si128(_mm_set1_epi32(0x80C0),
                                     _mm_or_si128(_mm_srli_epi32(c, 6), _mm_slli_epi32(_mm_and_si128(c, low6), 8)));
    const __m128i three =
        _mm_or_si128(_mm_or_si128(_mm_set1_epi32(0x8080E0), _mm_srli_epi32(c, 12)),
                     _mm_or_si128(_mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(c, 6), low6), 8),
                                  _mm_slli_epi32(_mm_and_si128(c, low6), 16)));
    const __m128i word = _mm_or_si128(_mm_andnot_si128(many, c),
                                      _mm_or_si128(_mm_and_si128(_mm_andnot_si128(most, many), two),
                                                   _mm_and_si128(most, three)));
    const unsigned key = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(many))) |
                         (static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(most))) << 4);
    const WriteSteps::Step& step = steps.step(key);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(word, _mm_load_si128(reinterpret_cast<const __m128i*>(step.shuffle))));
    return step.length;
}

// Writes blocks of eight units from `i` as long as they hold no CR and no
// surrogate; returns where it stopped, with `size` past the bytes written.
// Each store of sixteen bytes writes up to twelve past its own, which the
// bytes after it write over; so a block is taken only with 24 units after
// it, twelve bytes at least (a CR before an LF gives none), and nothing is
// ever written past the text's end, where a second thread may be writing
// the next part of it.
__attribute__((target("ssse3"))) std::size_t writeShuffled(const char16_t* p, std::size_t n, std::size_t i,
                                                          char* out, std::size_t& size) {
    static const WriteSteps steps;
    const __m128i cr = _mm_set1_epi16(u'\r');
    const __m128i surrogateMask = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i zero = _mm_setzero_si128();
    while (n - i >= 32) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i odd =
            _mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(_mm_and_si128(v, surrogateMask), surrogate));
        if (_mm_movemask_epi8(odd) != 0) break;
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x7F)), zero)) == 0xFFFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size), _mm_packus_epi16(v, v));
            size += 8;
        } else {
            size += writeFour(steps, _mm_unpacklo_epi16(v, zero), out + size);
            size += writeFour(steps, _mm_unpackhi_epi16(v, zero), out + size);
        }
        i += 8;
    }
    return i;
}
#endif

// Writes (kWrite) or counts the desktop text of `text`.  Eight units are
// looked at together: eight of ASCII other than CR, the usual text, go at
// once; eight without a CR or a surrogate are written each as one store of
// four bytes of which one to three count, with no branch on which; any
// other eight are taken one by one.
template <bool kWrite>
std::size_t desktopUtf8(std::u16string_view text, char* out) {
    const char16_t* p = text.data();
    const std::size_t n = text.size();
    std::size_t size = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i ascii = _mm_set1_epi16(0x7F);
    const __m128i twoBytes = _mm_set1_epi16(0x7FF);
    const __m128i cr = _mm_set1_epi16(u'\r');
    const __m128i surrogateMask = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i zero = _mm_setzero_si128();
    __m128i extra = zero;  // counting: the bytes over one per unit, in two sums
    const bool shuffles = kWrite && haveSsse3();
#endif
    while (i < n) {
#if defined(__SSE2__)
        if (shuffles) i = writeShuffled(p, n, i, out, size);
        // A four-byte store writes up to three bytes past its unit's own,
        // which the units after it write over.  So a block is taken whole
        // only with six units after it, three bytes at least (a CR before
        // an LF gives none): nothing is ever written past the text's end,
        // where a second thread may be writing the next part of it.
        while (i + 14 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i odd =
                _mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(_mm_and_si128(v, surrogateMask), surrogate));
            if (_mm_movemask_epi8(odd) != 0) break;
            const __m128i oneByteLanes = _mm_cmpeq_epi16(_mm_subs_epu16(v, ascii), zero);
            const unsigned oneByte = static_cast<unsigned>(_mm_movemask_epi8(oneByteLanes));
            if (oneByte == 0xFFFF) {
                if constexpr (kWrite) _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size), _mm_packus_epi16(v, v));
                size += 8;
                i += 8;
                continue;
            }
            if constexpr (!kWrite) {
                // A byte more for every unit over one byte, and another for
                // every unit over two: a byte of 1 for each in sixteen
                // bytes, summed side by side.
                const __m128i upToTwoLanes = _mm_cmpeq_epi16(_mm_subs_epu16(v, twoBytes), zero);
                const __m128i more = _mm_andnot_si128(_mm_packs_epi16(oneByteLanes, upToTwoLanes), _mm_set1_epi8(1));
                extra = _mm_add_epi64(extra, _mm_sad_epu8(more, zero));
                size += 8;
            } else {
                for (const std::size_t end = i + 8; i < end; ++i) {
                    const std::uint32_t c = p[i];
                    const std::uint32_t two = 0x80C0u | (c >> 6) | ((c & 0x3F) << 8);
                    const std::uint32_t three =
                        0x8080E0u | (c >> 12) | (((c >> 6) & 0x3F) << 8) | ((c & 0x3F) << 16);
                    // All ones where the unit takes more than one byte, or three.
                    const std::uint32_t many = 0u - static_cast<std::uint32_t>(c >= 0x80);
                    const std::uint32_t most = 0u - static_cast<std::uint32_t>(c >= 0x800);
                    const std::uint32_t word = (c & ~many) | (two & many & ~most) | (three & most);
                    std::memcpy(out + size, &word, 4);  // little-endian, as every SSE2 machine is
                    size += 1 + static_cast<std::size_t>(c >= 0x80) + static_cast<std::size_t>(c >= 0x800);
                }
                continue;
            }
            i += 8;
        }
        if constexpr (!kWrite) {
            size += static_cast<std::size_t>(_mm_cvtsi128_si64(extra)) +
                    static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(extra, extra)));
            extra = zero;
        }
#endif
        for (const std::size_t end = std::min(n, i + 8); i < end;) {
            if constexpr (kWrite)
                size += oneUnit<true>(p, n, i, out + size);
            else
                size += oneUnit<false>(p, n, i, nullptr);
        }
    }
    return size;
}

#if defined(__SSE2__)
// Reading with byte shuffles (SSSE3): where the characters of the next
// twelve bytes end picks, from a table, a shuffle that puts each
// character's bytes in a lane of its own, so that the lanes are decoded side
// by side: six characters of one or two bytes in 16-bit lanes, or else four
// of one to three bytes in 32-bit lanes.
class ShuffleSteps {
public:
    enum Kind : std::uint8_t { kNone, kSixShort, kFourLong };
    struct Step {
        std::uint8_t shuffle = 0;
        std::uint8_t consumed = 0;  // bytes the step reads; 0: no step
        Kind kind = kNone;
    };

    ShuffleSteps() {
        for (unsigned ends = 0; ends < 4096; ++ends) {
            // The last byte of each character that ends within the twelve.
            unsigned last[6];
            unsigned length[6];
            unsigned count = 0, from = 0;
            for (unsigned k = 0; k < 12 && count < 6; ++k)
                if (ends & (1u << k)) {
                    last[count] = k;
                    length[count++] = k - from + 1;
                    from = k + 1;
                }
            std::uint8_t lanes[16];
            std::memset(lanes, 0x80, sizeof lanes);  // a shuffle index with its top bit set gives zero
            Step& step = m_steps[ends];
            if (count == 6 && std::all_of(length, length + 6, [](unsigned l) { return l <= 2; })) {
                for (unsigned c = 0; c < 6; ++c) {
                    lanes[2 * c] = static_cast<std::uint8_t>(last[c]);
                    if (length[c] == 2) lanes[2 * c + 1] = static_cast<std::uint8_t>(last[c] - 1);
                }
                step.kind = kSixShort;
                step.consumed = static_cast<std::uint8_t>(last[5] + 1);
            } else if (count >= 4 && std::all_of(length, length + 4, [](unsigned l) { return l <= 3; })) {
                for (unsigned c = 0; c < 4; ++c)
                    for (unsigned b = 0; b < length[c]; ++b) lanes[4 * c + b] = static_cast<std::uint8_t>(last[c] - b);
                step.kind = kFourLong;
                step.consumed = static_cast<std::uint8_t>(last[3] + 1);
            } else {
                continue;
            }
            std::uint8_t index = 0;
            while (index < m_count && std::memcmp(m_shuffles[index], lanes, 16) != 0) ++index;
            if (index == m_count) std::memcpy(m_shuffles[m_count++], lanes, 16);
            step.shuffle = index;
        }
    }
    const Step& step(unsigned ends) const { return m_steps[ends]; }
    const std::uint8_t* shuffle(const Step& step) const { return m_shuffles[step.shuffle]; }

private:
    // 2^6 patterns of six short characters and 3^4 of four long ones.
    alignas(16) std::uint8_t m_shuffles[64 + 81][16];
    std::uint8_t m_count = 0;
    Step m_steps[4096];
};

// The bytes of `v` that are `is` in the bits that `keep` keeps, as a mask.
__attribute__((target("ssse3"))) inline unsigned byteMask(__m128i v, int keep, int is) {
    const __m128i kept = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(keep)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(kept, _mm_set1_epi8(static_cast<char>(is)))));
}

// Every byte of the sixteen beyond ASCII leads or follows, exactly the
// bytes that the leads ask for follow (within the sixteen), and no lead is
// C0 or C1 (an overlong form of two bytes) or of four bytes.
inline bool wellFormed(unsigned beyond, unsigned follow, unsigned lead2, unsigned lead3, unsigned shortLead) {
    return (follow | lead2 | lead3) == beyond && follow == (((lead2 << 1) | (lead3 << 1) | (lead3 << 2)) & 0xFFFF) &&
           shortLead == 0;
}

// Decodes the characters that `step` takes from the sixteen bytes `v`
// into `out + o`.  False, with nothing that counts written, for an overlong
// form of three bytes or a surrogate, which the caller reads.  Qt reads a
// noncharacter as itself, as this does.
__attribute__((target("ssse3"))) inline bool decodeStep(const ShuffleSteps& steps, const ShuffleSteps::Step& step,
                                                        __m128i v, char16_t* out, std::size_t& o) {
    const __m128i lanes = _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(steps.shuffle(step))));
    if (step.kind == ShuffleSteps::kSixShort) {
        // Each lane holds the last byte low and the lead of two high.
        const __m128i low = _mm_and_si128(lanes, _mm_set1_epi16(0x007F));
        const __m128i high = _mm_srli_epi16(_mm_and_si128(lanes, _mm_set1_epi16(0x1F00)), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_or_si128(low, high));
        o += 6;
        return true;
    }
    if (step.kind != ShuffleSteps::kFourLong) return false;
    // Each lane holds the last byte, the one before and the lead of three,
    // from the low end; the masks take each byte's bits of the code point
    // (a lead of two keeps five of its six).
    const __m128i cp = _mm_or_si128(_mm_or_si128(_mm_and_si128(lanes, _mm_set1_epi32(0x7F)),
                                                 _mm_and_si128(_mm_srli_epi32(lanes, 2), _mm_set1_epi32(0x0FC0))),
                                    _mm_and_si128(_mm_srli_epi32(lanes, 4), _mm_set1_epi32(0xF000)));
    const __m128i three = _mm_cmpgt_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x00FF0000)), _mm_setzero_si128());
    const __m128i overlong = _mm_and_si128(three, _mm_cmplt_epi32(cp, _mm_set1_epi32(0x800)));
    const __m128i surrogate = _mm_cmpeq_epi32(_mm_and_si128(cp, _mm_set1_epi32(0xF800)), _mm_set1_epi32(0xD800));
    if (_mm_movemask_epi8(_mm_or_si128(overlong, surrogate))) return false;
    const __m128i units =
        _mm_shuffle_epi8(cp, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), units);
    o += 4;
    return true;
}

__attribute__((target("ssse3"))) inline void widen16(__m128i v, char16_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
}

// Reads from `i` as long as sixteen bytes are left and they start with
// well-formed characters of one to three bytes; returns where it stopped,
// at a character's start, with `o` past the units written.  What stops it
// (a pair's four bytes, a broken or overlong sequence, a surrogate) is read
// by the caller.  Writes up to eight units at `o` for every step, never
// more than the bytes left, so a unit of room per byte is enough.
__attribute__((target("ssse3"))) std::size_t readShuffled(const unsigned char* b, std::size_t n, std::size_t i,
                                                         char16_t* out, std::size_t& o) {
    static const ShuffleSteps steps;
    while (n - i >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const unsigned beyond = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (beyond == 0) {
            widen16(v, out + o);
            i += 16;
            o += 16;
            continue;
        }
        const unsigned follow = byteMask(v, 0xC0, 0x80);
        if (!wellFormed(beyond, follow, byteMask(v, 0xE0, 0xC0), byteMask(v, 0xF0, 0xE0), byteMask(v, 0xFE, 0xC0)))
            break;
        // A byte ends a character where the byte after it starts one.
        const ShuffleSteps::Step& step = steps.step((~follow >> 1) & 0xFFF);
        if (!decodeStep(steps, step, v, out, o)) break;
        i += step.consumed;
    }
    return i;
}

#endif

}  // namespace

std::size_t writeDesktopUtf8(std::u16string_view text, char* out) { return desktopUtf8<true>(text, out); }

std::size_t desktopUtf8Size(std::u16string_view text) { return desktopUtf8<false>(text, nullptr); }

// Well-formed sequences of one to four bytes are read here (a noncharacter
// as itself, as Qt reads it); anything else (a broken sequence, a
// truncated one at the end) is read by Qt's decoder, from its first byte through the next byte of ASCII.
// ASCII never belongs to a sequence, so Qt starts and ends that piece
// between characters, where a decoder of the whole text stands as well:
// what it makes of the piece is what it would make of it within the whole.
std::size_t readUtf8(std::string_view bytes, char16_t* out) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    std::size_t o = 0;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) i = 3;
#if defined(__SSE2__)
    const bool shuffles = haveSsse3();
#endif
    while (i < n) {
#if defined(__SSE2__)
        if (shuffles) i = readShuffled(b, n, i, out, o);
#endif
        for (const std::size_t end = std::min(n, i + 16); i < end;) {
            // The sequence's bytes, zeros past the end of the text (a zero
            // continues no sequence, so a truncated one reads as broken).
            std::uint32_t w = 0;
            if (n - i >= 4)
                std::memcpy(&w, b + i, 4);
            else
                for (std::size_t k = 0; k < n - i; ++k) w |= std::uint32_t{b[i + k]} << (8 * k);
            const std::uint32_t c0 = w & 0xFF, c1 = (w >> 8) & 0xFF, c2 = (w >> 16) & 0xFF, c3 = w >> 24;
            // The length that a well-formed sequence of one to three bytes
            // with this first byte has; the cases below check the rest.
            const unsigned length = 1 + static_cast<unsigned>(c0 >= 0xC0) + static_cast<unsigned>(c0 >= 0xE0);
            const bool lead2 = c0 - 0xC2 <= 0xDF - 0xC2, lead3 = (c0 & 0xF0) == 0xE0;
            const bool follows1 = (c1 & 0xC0) == 0x80, follows2 = (c2 & 0xC0) == 0x80;
            const std::uint32_t two = ((c0 & 0x1F) << 6) | (c1 & 0x3F);
            const std::uint32_t three = ((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F);
            // Bitwise, not short-circuit: which case holds is not branched on.
            const bool threeOk = follows1 & follows2 & (three >= 0x800) & ((three & 0xF800) != 0xD800);
            const bool ok = (c0 < 0x80) | (lead2 & follows1) | (lead3 & threeOk);
            const std::uint32_t two3 = 0u - static_cast<std::uint32_t>(c0 >= 0xC0);
            const std::uint32_t three3 = 0u - static_cast<std::uint32_t>(c0 >= 0xE0);
            const std::uint32_t unit = (c0 & ~two3) | (two & two3 & ~three3) | (three & three3);
            if (__builtin_expect(ok, 1)) {
                out[o++] = static_cast<char16_t>(unit);
                i += length;
                continue;
            }
            if ((c0 - 0xF0 <= 0xF4 - 0xF0) && follows1 && follows2 && (c3 & 0xC0) == 0x80) {
                const std::uint32_t cp =
                    ((c0 & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((c2 & 0x3F) << 6) | (c3 & 0x3F);
                if (cp >= 0x10000 && cp <= 0x10FFFF) {
                    out[o++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                    out[o++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
                    i += 4;
                    continue;
                }
            }
            std::size_t through = i + 1;
            while (through < n && b[through] >= 0x80) ++through;
            if (through < n) ++through;
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QChar* const at = reinterpret_cast<QChar*>(out + o);
            o += static_cast<std::size_t>(
                decoder.appendToBuffer(at, QByteArrayView(b + i, static_cast<qsizetype>(through - i))) - at);
            i = through;
            break;
        }
    }
    return o;
}

}  // namespace pm::qt
