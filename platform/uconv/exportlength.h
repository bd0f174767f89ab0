// The length of the editor's export form (codepage bytes with CR LF at every
// line break, '?' for characters the codepage lacks), counted without
// converting where the codepage allows.  The editor's text store keeps these
// counts per piece of text, so a count must be exact and fast.
#pragma once

#include "pmtypes.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace pm::uconv {

// The line breaks ('\n') in `n` units at `p`, eight units at a time where
// the machine allows.
std::uint64_t countLineBreaks(const char16_t* p, std::size_t n);

class ExportLength {
public:
    // Chooses the way of counting once for the codepage: a single-byte
    // codepage counts code points, UTF-8 is computed from the code points,
    // a multi-byte codepage adds up the bytes of each character from a
    // table the conversion fills once (and converts the rare pair).  An
    // unsupported codepage counts nothing, as its export form is empty.
    explicit ExportLength(ULONG codepage);

    // The bytes fromUnicode(codepage, text with "\r\n" for each '\n', '?')
    // gives.  Main thread only (a multi-byte codepage uses one converter).
    std::uint64_t operator()(std::u16string_view text) const;

private:
    enum class Kind : unsigned char { None, SingleByte, Utf8, MultiByte };
    Kind m_kind = Kind::None;
    struct Converter;
    std::shared_ptr<Converter> m_converter;
    // The ignorable code points a single-byte table drops, sorted.
    std::vector<char32_t> m_dropped;
    // A multi-byte codepage: the bytes of each code unit outside a pair, a
    // line break counting its CR; and whether ASCII is one byte each.
    struct Widths;
    std::shared_ptr<const Widths> m_widths;

    std::uint64_t singleByteLength(std::u16string_view text) const;
    std::uint64_t multiByteLength(std::u16string_view text) const;
};

}  // namespace pm::uconv
