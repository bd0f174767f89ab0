// The sample of a codepage's repertoire that the codepage round trips
// (tests/clipboard/test_qt_codepages.cpp offscreen, tests/desktop's
// codepage_samples for the X clipboard) paste into the program, and ICU's
// own bytes for it.
//
// The characters are those text carries as it is: no control or format
// characters (line breaks, tabs and invisible marks have rules of their own
// in the editor and the clipboard formats), not the character whose byte is
// 0x1A, which every paste turns into "?", and not the dotless i on 850,
// which the program never exchanges there.
#pragma once

#include "codepages.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brantisel_test {

inline void append(std::u16string& text, char32_t c) {
    if (c < 0x10000) {
        text += static_cast<char16_t>(c);
    } else {
        text += static_cast<char16_t>(0xD7C0 + (c >> 10));
        text += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

// UCS-2 little-endian bytes, as the clipboard's Unicode block holds them.
inline std::string ucs2le(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's converter for the table the conversion layer names for the
// codepage (1250-1258 come from the euro tables, for instance); null when
// the layer does not describe it or ICU cannot open it.
inline Converter openTable(ULONG codepage) {
    const auto info = pm::uconv::describe(codepage);
    if (!info) return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    Converter converter(ucnv_open(info->icuName, &err));
    return U_SUCCESS(err) ? std::move(converter) : nullptr;
}

// The bytes ICU's table gives for the text, with ICU's own substitution;
// empty when it cannot convert it.
inline std::string icuBytes(UConverter* converter, std::u16string_view text) {
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetFromUnicode(converter);
    std::string bytes(text.size() * 4 + 4, '\0');
    const int32_t n = ucnv_fromUChars(converter, bytes.data(), static_cast<int32_t>(bytes.size()), text.data(),
                                      static_cast<int32_t>(text.size()), &err);
    bytes.resize(U_SUCCESS(err) ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

inline bool carriedAsItIs(UConverter* converter, ULONG codepage, char32_t c) {
    const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_UNASSIGNED || type == U_SURROGATE ||
        type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR)
        return false;
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return false;
    if (codepage == 850 && c == 0x0131) return false;
    std::u16string one;
    append(one, c);
    const std::string bytes = icuBytes(converter, one);
    return !bytes.empty() && bytes.find('\x1a') == std::string::npos;
}

// The characters of the codepage's repertoire that text carries as it is.
inline std::vector<char32_t> carriedCharacters(UConverter* converter, ULONG codepage) {
    std::vector<char32_t> usable;
    for (char32_t c : pm::uconv::repertoire(codepage))
        if (carriedAsItIs(converter, codepage, c)) usable.push_back(c);
    return usable;
}

// Up to `count` characters spread evenly over `usable`, from its first to
// its last: every one of a single-byte table, a sample of the others.  With
// `lineLength`, a CR LF after every so many characters.
inline std::u16string spreadSample(const std::vector<char32_t>& usable, std::size_t count,
                                   std::size_t lineLength = 0) {
    std::u16string sample;
    if (usable.empty()) return sample;
    const std::size_t n = std::min(count, usable.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (lineLength && i && i % lineLength == 0) sample += u"\r\n";
        append(sample, usable[n == 1 ? 0 : i * (usable.size() - 1) / (n - 1)]);
    }
    return sample;
}

}  // namespace brantisel_test
