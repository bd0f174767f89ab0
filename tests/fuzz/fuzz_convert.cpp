// Fuzz target: the codepage converter and its two text rules.
//
// The first byte picks one of the supported codepages; the rest goes in
// twice: as codepage text through ConvertToUcs, and read as UCS-2 code units
// through ConvertFromUcs.  Both outputs must stay inside the sizes the
// converter promises and be terminated there, and the rules must have run:
// no U+0131 comes out of codepage 850's conversion into UCS-2, and no byte
// 0x1A comes out of any conversion into a codepage.  Buffers are sized
// exactly, so AddressSanitizer sees any write or read past them.

#include "codepage.h"  // the program's converter (text/)


#include "fuzz_common.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::size_t unitLength(const UniChar* ucs, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && ucs[n] != 0) ++n;
    return n;
}

void intoUcs(const CodepageConverter& converter, const std::uint8_t* data, std::size_t size) {
    // CodepageText is zero-terminated: the text ends at the first zero byte.
    auto text = std::make_unique<char[]>(size + 1);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    const ULONG units = static_cast<ULONG>(std::strlen(text.get()) + 1);

    UniChar* ucs = nullptr;
    const int rc = ConvertToUcs(&converter, text.get(), units, &ucs);
    if (rc == 0) {
        FUZZ_CHECK(ucs != nullptr);
        // The result ends inside the buffer of `units` code units.
        const std::size_t n = unitLength(ucs, units);
        FUZZ_CHECK(n < units);
        for (std::size_t i = n; i < units; ++i) FUZZ_CHECK(ucs[i] == 0);
        if (converter.codepage == 850)
            for (std::size_t i = 0; i < n; ++i) FUZZ_CHECK(ucs[i] != 0x0131);
    }
    std::free(ucs);
}

void fromUcs(const CodepageConverter& converter, const std::uint8_t* data, std::size_t size) {
    // Pairs of bytes as little-endian code units, ending at the first zero
    // unit or at a zero unit added behind them.
    const std::size_t count = size / 2;
    auto ucs = std::make_unique<UniChar[]>(count + 1);
    for (std::size_t i = 0; i < count; ++i)
        ucs[i] = static_cast<UniChar>(data[2 * i] | (data[2 * i + 1] << 8));
    ucs[count] = 0;
    const std::size_t n = unitLength(ucs.get(), count + 1);

    char* text = nullptr;
    const int rc = ConvertFromUcs(&converter, ucs.get(), &text);
    // The 850 rule runs on the input first, whatever the conversion does.
    if (converter.codepage == 850)
        for (std::size_t i = 0; i < n; ++i) FUZZ_CHECK(ucs[i] != 0x0131);
    if (rc == 0) {
        FUZZ_CHECK(text != nullptr);
        // Terminated within the 4 n + 1 bytes it was given.
        const void* end = std::memchr(text, 0, 4 * n + 1);
        FUZZ_CHECK(end != nullptr);
        const std::size_t length = static_cast<const char*>(end) - text;
        FUZZ_CHECK(std::memchr(text, 0x1A, length) == nullptr);
        // Feeding the result back must work the same way: it is codepage text.
        intoUcs(converter, reinterpret_cast<const std::uint8_t*>(text), length);
    }
    std::free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const ULONG codepage = fuzzCodepages()[data[0] % fuzzCodepages().size()];
    CodepageConverter converter{};
    const int rc = OpenCodepageConverter(codepage, &converter);
    FUZZ_CHECK(rc == 0);  // every supported codepage opens
    FUZZ_CHECK(converter.codepage == codepage);
    intoUcs(converter, data + 1, size - 1);
    fromUcs(converter, data + 1, size - 1);
    CloseCodepageConverter(&converter);
    return 0;
}
