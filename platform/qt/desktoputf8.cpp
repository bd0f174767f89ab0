#include "desktoputf8.h"

#include <QByteArrayView>
#include <QChar>
#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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
#endif
    while (i < n) {
#if defined(__SSE2__)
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
            const unsigned oneByte =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(v, ascii), zero)));
            if (oneByte == 0xFFFF) {
                if constexpr (kWrite) _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size), _mm_packus_epi16(v, v));
                size += 8;
                i += 8;
                continue;
            }
            if constexpr (!kWrite) {
                const unsigned upToTwo =
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(v, twoBytes), zero)));
                // Each unit's lane has two mask bits: a byte more for every
                // lane over one byte, and another for every lane over two.
                size += 8 + static_cast<std::size_t>(__builtin_popcount(~oneByte & 0xFFFF) +
                                                     __builtin_popcount(~upToTwo & 0xFFFF)) /
                                2;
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

// A code point Unicode sets aside as a noncharacter: left to Qt's decoder.
constexpr bool nonCharacter(std::uint32_t cp) { return (cp - 0xFDD0 <= 0xFDEF - 0xFDD0) | ((cp & 0xFFFE) == 0xFFFE); }

#if defined(__SSE2__)
// Reads the sequences of sixteen bytes at `b` when all of them are of one
// to three bytes and well-formed, as most text beyond ASCII is; returns the
// bytes read, up to the last sequence that ends within the sixteen, or 0
// (and writes nothing that counts) when anything else stands there.  Which
// bytes start a sequence is found for all sixteen at once, so the
// characters are read side by side rather than each after the last one's
// length is known.  The two bytes past the sixteen must be readable.
std::size_t readBlock(const unsigned char* b, char16_t* out, std::size_t& o) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    // The bytes that are `is` in the bits that `keep` keeps.
    const auto mask = [&](int keep, int is) {
        const __m128i kept = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(keep)));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(kept, _mm_set1_epi8(static_cast<char>(is)))));
    };
    const unsigned beyond = static_cast<unsigned>(_mm_movemask_epi8(v));
    const unsigned follow = mask(0xC0, 0x80), lead2 = mask(0xE0, 0xC0), lead3 = mask(0xF0, 0xE0);
    // Every byte beyond ASCII leads or follows, and exactly the bytes that
    // the leads ask for follow.
    if ((follow | lead2 | lead3) != beyond) return 0;
    if (follow != (((lead2 << 1) | (lead3 << 1) | (lead3 << 2)) & 0xFFFF)) return 0;
    // A sequence that ends past the sixteen is left for the next look.
    const unsigned cut = (lead2 & 0x8000) | (lead3 & 0xC000);
    const unsigned end = cut ? static_cast<unsigned>(__builtin_ctz(cut)) : 16;
    unsigned starts = ~follow & ((1u << end) - 1);
    const std::size_t begin = o;
    std::uint32_t bad = 0;
    while (starts) {
        const unsigned k = static_cast<unsigned>(__builtin_ctz(starts));
        starts &= starts - 1;
        const std::uint32_t c0 = b[k], c1 = b[k + 1], c2 = b[k + 2];
        const std::uint32_t two = ((c0 & 0x1F) << 6) | (c1 & 0x3F);
        const std::uint32_t three = ((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F);
        const std::uint32_t many = 0u - static_cast<std::uint32_t>(c0 >= 0xC0);
        const std::uint32_t most = 0u - static_cast<std::uint32_t>(c0 >= 0xE0);
        out[o++] = static_cast<char16_t>((c0 & ~many) | (two & many & ~most) | (three & most));
        // Overlong forms, surrogates and noncharacters go to the slow path.
        const std::uint32_t wrongTwo = static_cast<std::uint32_t>(c0 < 0xC2);
        const std::uint32_t wrongThree = static_cast<std::uint32_t>(three < 0x800) |
                                         static_cast<std::uint32_t>((three & 0xF800) == 0xD800) |
                                         static_cast<std::uint32_t>(nonCharacter(three));
        bad |= (many & ~most & wrongTwo) | (most & wrongThree);
    }
    if (bad) {
        o = begin;
        return 0;
    }
    return end;
}
#endif

}  // namespace

std::size_t writeDesktopUtf8(std::u16string_view text, char* out) { return desktopUtf8<true>(text, out); }

std::size_t desktopUtf8Size(std::u16string_view text) { return desktopUtf8<false>(text, nullptr); }

// Well-formed sequences of one to four bytes are read here; anything else
// (a broken sequence, a truncated one at the end, a noncharacter) is read
// by Qt's decoder, from its first byte through the next byte of ASCII.
// ASCII never belongs to a sequence, so Qt starts and ends that piece
// between characters, where a decoder of the whole text stands as well:
// what it makes of the piece is what it would make of it within the whole.
std::size_t readUtf8(std::string_view bytes, char16_t* out) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    std::size_t o = 0;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) i = 3;
    while (i < n) {
#if defined(__SSE2__)
        while (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            if (_mm_movemask_epi8(v) != 0) break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
            i += 16;
            o += 16;
        }
        if (n - i >= 18) {
            if (const std::size_t read = readBlock(b + i, out, o)) {
                i += read;
                continue;
            }
        }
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
            const bool threeOk = follows1 & follows2 & (three >= 0x800) & ((three & 0xF800) != 0xD800) &
                                 !nonCharacter(three);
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
                if (cp >= 0x10000 && cp <= 0x10FFFF && !nonCharacter(cp)) {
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
