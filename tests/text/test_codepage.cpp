// The codepage converter and its two text rules, on the real conversion
// services.

#include "codepage.h"

#include "codepages.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

std::u16string toU16(const UniChar* text) {
    std::u16string out;
    while (*text) out += static_cast<char16_t>(*text++);
    return out;
}

std::vector<UniChar> ucsOf(std::u16string_view text) {
    std::vector<UniChar> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

class CodepageConverterTest : public ::testing::Test {
protected:
    void TearDown() override {
        pm::diag::setFailPoints("");
        pm::diag::setTraceSink({});
    }

    // ConvertToUcs with units = byte count + 1; the whole buffer comes back.
    static std::vector<UniChar> toUcs(ULONG codepage, const std::string& text, int* code = nullptr) {
        CodepageConverter converter;
        EXPECT_EQ(OpenCodepageConverter(codepage, &converter), 0);
        const ULONG units = static_cast<ULONG>(text.size() + 1);
        UniChar* ucs = nullptr;
        const int rc = ConvertToUcs(&converter, text.c_str(), units, &ucs);
        if (code) *code = rc;
        CloseCodepageConverter(&converter);
        std::vector<UniChar> buffer;
        if (ucs) buffer.assign(ucs, ucs + units);
        std::free(ucs);
        return buffer;
    }

    // ConvertFromUcs; `ucs` shows what the call left of its input.
    static std::string fromUcs(ULONG codepage, std::vector<UniChar>& ucs, int* code = nullptr) {
        CodepageConverter converter;
        EXPECT_EQ(OpenCodepageConverter(codepage, &converter), 0);
        char* text = nullptr;
        const int rc = ConvertFromUcs(&converter, ucs.data(), &text);
        if (code) *code = rc;
        CloseCodepageConverter(&converter);
        std::string result = rc == 0 && text ? std::string(text) : std::string();
        std::free(text);
        return result;
    }
    static std::string fromUcs(ULONG codepage, std::u16string_view text, int* code = nullptr) {
        auto ucs = ucsOf(text);
        return fromUcs(codepage, ucs, code);
    }
};

// ---- The codepage-850 rule -------------------------------------------------

TEST_F(CodepageConverterTest, DotlessIBecomesReplacementCharacterOnlyOn850) {
    struct Case {
        ULONG codepage;
        std::string bytes;  // holds the codepage's dotless i
        std::u16string text;
    };
    const Case cases[] = {
        {850, "a\xd5\xd5" "b\xd5", u"a\ufffd\ufffdb\ufffd"},
        {857, "a\x8d\x8d" "b\x8d", u"a\u0131\u0131b\u0131"},  // PC Turkish has it too
        {1254, "\xfd", u"\u0131"},
    };
    for (const auto& c : cases) {
        int rc = -1;
        auto buffer = toUcs(c.codepage, c.bytes, &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(toU16(buffer.data()), c.text) << c.codepage;
    }
}

TEST_F(CodepageConverterTest, DotlessINeverReachesTheConversionOn850) {
    // On 850 it is converted as U+FFFD, which the codepage lacks: the
    // substitution byte, then "?".  The input is changed in place.
    auto ucs = ucsOf(u"\u0131x\u0131\u0131");
    int rc = -1;
    EXPECT_EQ(fromUcs(850, ucs, &rc), "?x??");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(toU16(ucs.data()), u"\ufffdx\ufffd\ufffd");

    // Elsewhere the dotless i is an ordinary character and the input stays.
    ucs = ucsOf(u"\u0131x");
    EXPECT_EQ(fromUcs(857, ucs), "\x8dx");
    EXPECT_EQ(toU16(ucs.data()), u"\u0131x");
}

// Every other codepage that has the dotless i exchanges it like any letter,
// in both directions (857, 920, 1254, the Korean tables, UTF-8, ...).
TEST_F(CodepageConverterTest, DotlessIIsAnOrdinaryLetterOnEveryOtherCodepage) {
    int codepagesWithIt = 0;
    for (ULONG cp : pm::uconv::supportedCodepages()) {
        if (cp == 850 || !pm::uconv::canEncode(cp, u"\u0131")) continue;
        ++codepagesWithIt;
        const std::string bytes = pm::uconv::fromUnicode(cp, u"\u0131", '\x1a');
        EXPECT_EQ(fromUcs(cp, u"\u0131"), bytes) << cp;
        EXPECT_EQ(toU16(toUcs(cp, bytes).data()), u"\u0131") << cp;
    }
    EXPECT_GT(codepagesWithIt, 10);
}

// ---- The substitution-byte rule --------------------------------------------

TEST_F(CodepageConverterTest, EveryByte1AOutOfUcsBecomesQuestionMark) {
    struct Case {
        ULONG codepage;
        std::u16string text;
        std::string bytes;
    };
    const Case cases[] = {
        {850, u"a\u4e00b", "a?b"},             // substituted: 850 lacks it
        {850, u"\u001c", "?"},                 // real image: U+001C is 0x1A in IBM's table
        {850, u"\u001c\u001c\u4e00", "???"},
        {1252, u"x\u001a", "x?"},              // real image: U+001A is 0x1A there
        {943, u"\u65e5\u0100", "\x93\xfa?"},
        {1208, u"\xd800" "a\xdc00", "?a?"},     // lone surrogates
        {850, u"\u007f", "\x1c"},               // other controls keep their bytes
    };
    for (const auto& c : cases) {
        int rc = -1;
        EXPECT_EQ(fromUcs(c.codepage, c.text, &rc), c.bytes) << c.codepage;
        EXPECT_EQ(rc, 0);
    }
    // Into UCS the byte 0x1A is left to the table.
    EXPECT_EQ(toUcs(850, "\x1a")[0], 0x001C);
}

TEST_F(CodepageConverterTest, ReplaceFunctionsReplaceEveryOccurrence) {
    std::vector<UniChar> ucs = ucsOf(u"\u0131\u0131a\u0131");
    ReplaceDotlessI(ucs.data());
    EXPECT_EQ(toU16(ucs.data()), u"\ufffd\ufffda\ufffd");

    char text[] = "\x1a\x1a" "a\x1a";
    ReplaceSubstitutionBytes(text);
    EXPECT_STREQ(text, "??a?");

    char empty[] = "";
    ReplaceSubstitutionBytes(empty);
    std::vector<UniChar> none = ucsOf(u"");
    ReplaceDotlessI(none.data());
    EXPECT_EQ(none[0], 0);
}

// ---- Sizes and the calls made ----------------------------------------------

TEST_F(CodepageConverterTest, EmptyTextConvertsToEmptyText) {
    int rc = -1;
    auto buffer = toUcs(850, "", &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(buffer.size(), 1u);
    EXPECT_EQ(buffer[0], 0);

    std::vector<std::string> lines;
    pm::diag::setTraceSink([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(fromUcs(850, u"", &rc), "");
    EXPECT_EQ(rc, 0);
    bool sawConversion = false;
    for (const auto& line : lines) {
        if (line.rfind("UniStrFromUcs(", 0) != 0) continue;
        sawConversion = true;
        EXPECT_NE(line.find(", u\"\", 0x1) = 0x0"), std::string::npos) << line;
    }
    EXPECT_TRUE(sawConversion);
}

TEST_F(CodepageConverterTest, DoubleByteTextLeavesTheRestOfTheBufferZero) {
    const std::string text = "\x93\xfa\x96\x7b\x8c\xea" "a";  // "日本語a"
    int rc = -1;
    auto buffer = toUcs(943, text, &rc);
    ASSERT_EQ(rc, 0);
    const std::vector<UniChar> expected = {0x65E5, 0x672C, 0x8A9E, 'a', 0, 0, 0, 0};
    EXPECT_EQ(buffer, expected);
}

// The services are called in the documented order with the documented
// sizes.
TEST_F(CodepageConverterTest, CallsTheServicesInOrderWithTheirSizes) {
    std::vector<std::string> lines;
    pm::diag::setTraceSink([&](std::string_view line) {
        const auto open = line.find('(');
        const auto comma = line.rfind(", ");
        const auto last = comma == std::string_view::npos || comma < open ? open + 1 : comma + 2;
        lines.emplace_back(std::string(line.substr(0, open)) + " " + std::string(line.substr(last)));
    });
    CodepageConverter converter;
    ASSERT_EQ(OpenCodepageConverter(850, &converter), 0);
    EXPECT_EQ(converter.codepage, 850u);
    UniChar* ucs = nullptr;
    ASSERT_EQ(ConvertToUcs(&converter, "a\xd5", 3, &ucs), 0);
    char* text = nullptr;
    ASSERT_EQ(ConvertFromUcs(&converter, ucs, &text), 0);
    CloseCodepageConverter(&converter);
    std::free(ucs);
    std::free(text);
    pm::diag::setTraceSink({});

    // Each line: the service and its last argument with the result.
    const std::vector<std::string> expected = {
        "UniMapCpToUcsCp 0xc) = 0x0",
        "UniStrcat 0x", "UniCreateUconvObject 0x",
        "UniStrToUcs 0x3) = 0x0",
        "UniStrchr 0x131) = 0x", "UniStrchr 0x131) = 0x0",
        "UniStrchr 0x131) = 0x0", "UniStrlen 0x",
        "UniStrFromUcs 0x9) = 0x0",
        "UniFreeUconvObject 0x",
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i] << " / " << expected[i];
}

// ---- Failures --------------------------------------------------------------

TEST_F(CodepageConverterTest, ServiceCodesComeBackUnchanged) {
    CodepageConverter converter;
    ASSERT_TRUE(pm::diag::setFailPoints("UniCreateUconvObject=0x20002"));
    EXPECT_EQ(OpenCodepageConverter(850, &converter), 0x20002);
    EXPECT_EQ(OpenCodepageConverter(12345, &converter), ULS_UNSUPPORTED);
    pm::diag::setFailPoints("");

    ASSERT_EQ(OpenCodepageConverter(850, &converter), 0);
    ASSERT_TRUE(pm::diag::setFailPoints("UniStrToUcs=0x20005,UniStrFromUcs=0x20003"));
    UniChar* ucs = nullptr;
    EXPECT_EQ(ConvertToUcs(&converter, "a\xd5", 3, &ucs), 0x20005);
    ASSERT_NE(ucs, nullptr);
    EXPECT_EQ(ucs[0], 0);  // the zero-filled buffer, untouched
    std::free(ucs);

    UniChar input[] = {'a', 0x0131, 0};
    char* text = nullptr;
    EXPECT_EQ(ConvertFromUcs(&converter, input, &text), 0x20003);
    EXPECT_NE(text, nullptr);
    std::free(text);
    CloseCodepageConverter(&converter);
}

// ---- Round trips -----------------------------------------------------------

// Every byte with a mapping comes back through ConvertToUcs and
// ConvertFromUcs, except where a rule changes it: 0x1A becomes "?", and so
// does every byte whose character does not come back (unassigned bytes,
// which decode to U+FFFD; one-way mappings; 850's dotless i).
TEST_F(CodepageConverterTest, EveryByteComesBackThroughBothConversions) {
    struct Case {
        ULONG codepage;
        std::set<unsigned> becomeQuestionMark;
    };
    const Case cases[] = {
        {437, {}}, {850, {0xD5}}, {852, {0xAA}}, {857, {0xD5, 0xE7, 0xF2}}, {858, {}},
        {862, {}}, {866, {}}, {1250, {}}, {1251, {}}, {1252, {}},
    };
    for (const auto& c : cases) {
        std::string text;
        for (unsigned b = 1; b < 256; ++b) text += static_cast<char>(b);
        int rc = -1;
        auto ucs = toUcs(c.codepage, text, &rc);
        ASSERT_EQ(rc, 0);
        const std::string back = fromUcs(c.codepage, ucs, &rc);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(back.size(), text.size()) << c.codepage;
        for (unsigned b = 1; b < 256; ++b) {
            const bool question = b == 0x1A || c.becomeQuestionMark.count(b);
            EXPECT_EQ(static_cast<unsigned char>(back[b - 1]), question ? '?' : b)
                << "codepage " << c.codepage << " byte " << b;
        }
    }

    // Double-byte codepages and UTF-8: a text of several kinds of character.
    struct Text {
        ULONG codepage;
        std::string bytes;
    };
    const Text texts[] = {
        {932, "ab\\~\x93\xfa\x96\x7b\x8c\xea\xb1\x82\xa0"},
        {943, "ab\\~\x93\xfa\x96\x7b\x8c\xea\xb1\x82\xa0\x95\x5c"},
        {949, "ab\\~\xc7\xd1\xb1\xb9\xbe\xee"},
        {950, "ab\\~\xa4\xa4\xa4\xe5"},
        {1386, "ab\\~\xd6\xd0\xce\xc4"},
        {1208, "ab\\~\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc4\xb1"},
    };
    for (const auto& t : texts) {
        int rc = -1;
        auto ucs = toUcs(t.codepage, t.bytes, &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(fromUcs(t.codepage, ucs, &rc), t.bytes) << t.codepage;
        EXPECT_EQ(rc, 0);
    }
}

}  // namespace
