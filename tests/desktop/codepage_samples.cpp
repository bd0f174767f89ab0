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

#include "codepage_sample.h"
#include "codepages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSampleSize = 256;
constexpr std::size_t kLineLength = 64;
constexpr std::size_t kFewest = 64;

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

// Prints the codepage's line; false (with a line on standard error) when
// there is none to print.
bool printSample(unsigned long number) {
    const auto codepage = static_cast<ULONG>(number);
    const auto info = pm::uconv::describe(codepage);
    if (!info) {
        std::fprintf(stderr, "codepage_samples: codepage %lu is not described\n", number);
        return false;
    }
    const brantisel_test::Converter converter = brantisel_test::openTable(codepage);
    if (!converter) {
        std::fprintf(stderr, "codepage_samples: ICU cannot open %s\n", info->icuName);
        return false;
    }
    const std::vector<char32_t> usable = brantisel_test::carriedCharacters(converter.get(), codepage);
    if (usable.size() < kFewest) {
        std::fprintf(stderr, "codepage_samples: codepage %lu has %zu characters to sample\n",
                     number, usable.size());
        return false;
    }
    const std::u16string sample = brantisel_test::spreadSample(usable, kSampleSize, kLineLength);
    const std::string bytes = brantisel_test::icuBytes(converter.get(), sample);
    if (bytes.empty()) {
        std::fprintf(stderr, "codepage_samples: ICU cannot convert the sample of %lu\n",
                     number);
        return false;
    }
    std::printf("%lu %s %s\n", number, hex(brantisel_test::ucs2le(sample)).c_str(), hex(bytes).c_str());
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
