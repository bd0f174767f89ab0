// Prints, for each codepage named on the command line, a sample of its
// repertoire and the bytes ICU's own table gives for it, for
// test_codepages.py to paste into the program and compare its copy with.
//
// One line per codepage:
//   <codepage> <sample as UCS-2LE, in hex> <ICU's bytes for it, in hex>
// The sample is up to 256 characters spread evenly over the characters the
// codepage maps both ways, from the first to the last, broken into lines of
// 64 characters with CR LF as the clipboard's Unicode block carries them.
// A codepage the conversion layer does not describe, or one that leaves too
// few characters to sample, ends the helper with exit code 1 and a line on
// standard error.
//
// The characters are those text carries as it is: no control or format
// characters (line breaks, tabs and invisible marks have rules of their own
// in the editor and the clipboard formats), not the character whose byte is
// 0x1A, which every paste turns into "?", and not the dotless i on 850,
// which the program never exchanges there.  The bytes are ICU's, from the
// table the conversion layer names for the codepage, with no rule of the
// program's applied.

#include "codepages.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSampleSize = 256;
constexpr std::size_t kLineLength = 64;
constexpr std::size_t kFewest = 64;

void append(std::u16string& text, char32_t c) {
    if (c < 0x10000) {
        text += static_cast<char16_t>(c);
    } else {
        text += static_cast<char16_t>(0xD7C0 + (c >> 10));
        text += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

// The bytes of the ICU table for the text, with ICU's own substitution;
// empty when the table cannot be opened.
std::string icuBytes(UConverter* converter, std::u16string_view text) {
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetFromUnicode(converter);
    std::string bytes(text.size() * 4 + 4, '\0');
    const int32_t n = ucnv_fromUChars(converter, bytes.data(), static_cast<int32_t>(bytes.size()), text.data(),
                                      static_cast<int32_t>(text.size()), &err);
    bytes.resize(U_SUCCESS(err) ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

bool carriedAsItIs(UConverter* converter, ULONG codepage, char32_t c) {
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

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::string ucs2le(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// Prints the codepage's line; false (with a line on standard error) when
// there is none to print.
bool printSample(unsigned long number) {
    const auto codepage = static_cast<ULONG>(number);
    const auto info = pm::uconv::describe(codepage);
    if (!info) {
        std::fprintf(stderr, "codepage_samples: codepage %lu is not described\n", number);
        return false;
    }
    UErrorCode err = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(info->icuName, &err);
    if (U_FAILURE(err)) {
        std::fprintf(stderr, "codepage_samples: ICU cannot open %s: %s\n", info->icuName, u_errorName(err));
        return false;
    }
    std::vector<char32_t> usable;
    for (char32_t c : pm::uconv::repertoire(codepage))
        if (carriedAsItIs(converter, codepage, c)) usable.push_back(c);
    if (usable.size() < kFewest) {
        ucnv_close(converter);
        std::fprintf(stderr, "codepage_samples: codepage %lu has %zu characters to sample\n",
                     number, usable.size());
        return false;
    }
    const std::size_t n = std::min(kSampleSize, usable.size());
    std::u16string sample;
    for (std::size_t i = 0; i < n; ++i) {
        if (i && i % kLineLength == 0) sample += u"\r\n";
        append(sample, usable[i * (usable.size() - 1) / (n - 1)]);
    }
    const std::string bytes = icuBytes(converter, sample);
    ucnv_close(converter);
    if (bytes.empty()) {
        std::fprintf(stderr, "codepage_samples: ICU cannot convert the sample of %lu\n",
                     number);
        return false;
    }
    std::printf("%lu %s %s\n", number, hex(ucs2le(sample)).c_str(), hex(bytes).c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const unsigned long codepage = std::strtoul(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0') {
            std::fprintf(stderr, "codepage_samples: not a codepage: %s\n", argv[i]);
            ok = false;
            continue;
        }
        ok = printSample(codepage) && ok;
    }
    return ok ? 0 : 1;
}
