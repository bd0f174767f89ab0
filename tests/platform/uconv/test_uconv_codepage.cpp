// pm::uconv, the conversions the editor control and the clipboard bridge
// use.

#include "codepages.h"
#include "pmuni.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const ULONG kRequired[] = {437, 850, 852, 857, 858, 862, 866, 1250,
                           1251, 1252, 932, 943, 949, 950, 1386, 1208};

// A text with something for every kind of codepage and every kind of
// trouble: ASCII, Latin, Cyrillic, Greek, CJK, a character outside the BMP,
// lone surrogates at both ends and inside, control characters, U+0131.
const std::u16string kMixed =
    u"\xdc00 plain ASCII \\~ \r\n\u00e9\u00fc\u0131 \u0416\u03a9 \u65e5\u672c\u8a9e \ud55c \u4e2d"
    u" \U0001F600 \xd800x \u001c\u001a \u20ac\u00a5\u203e\u20a9 \xd801";

TEST(PmUconv, RequiredCodepagesAreSupported) {
    for (ULONG cp : kRequired) EXPECT_TRUE(pm::uconv::isSupported(cp)) << cp;
    for (ULONG cp : {0u, 1u, 65001u, 12345u}) EXPECT_FALSE(pm::uconv::isSupported(cp)) << cp;
}

TEST(PmUconv, FromUnicodeUsesTheCallersSubstituteForThatCallOnly) {
    EXPECT_EQ(pm::uconv::fromUnicode(850, u"a\u4e00\xd800" "b", '?'), "a??b");
    EXPECT_EQ(pm::uconv::fromUnicode(943, u"\u65e5\u0100", '#'), "\x93\xfa#");
    EXPECT_EQ(pm::uconv::fromUnicode(1208, u"\u00e9\xdc00", '?'), "\xc3\xa9?");
    // A real image of 0x1A stays 0x1A (U+001C on IBM's PC tables).
    EXPECT_EQ(pm::uconv::fromUnicode(850, u"\u001c", '?'), "\x1a");
    // Zero-width and other default-ignorable characters are no exception.
    EXPECT_EQ(pm::uconv::fromUnicode(850, u"a\u200bb\u2060c\ufe0f", '?'), "a?b?c?");
    EXPECT_EQ(pm::uconv::fromUnicode(932, u"a\u200bb", '?'), "a?b");

    // The conversion objects share the converters: theirs still substitute
    // the byte 0x1A afterwards.
    UniChar name[] = {'I', 'B', 'M', '-', '8', '5', '0', 0};
    UconvObject object = nullptr;
    ASSERT_EQ(UniCreateUconvObject(name, &object), ULS_SUCCESS);
    UniChar text[] = {'a', 0x4E00, 0};
    char out[4];
    EXPECT_EQ(UniStrFromUcs(object, out, text, sizeof out), ULS_SUCCESS);
    EXPECT_EQ(std::string(out), "a\x1a");
    UniFreeUconvObject(object);
}

TEST(PmUconv, PathNoTablesAreUsed) {
    EXPECT_EQ(pm::uconv::toUnicode(943, "\x5c\x7e"), u"\u00a5\u203e");
    EXPECT_EQ(pm::uconv::fromUnicode(943, u"\u00a5\\", '?'), "\x5c?");
    EXPECT_EQ(pm::uconv::toUnicode(949, "\x5c"), u"\u20a9");
}

TEST(PmUconv, ToUnicodeReplacesWhatDoesNotDecode) {
    EXPECT_EQ(pm::uconv::toUnicode(850, "\x80\xd5\x1a"), u"\u00c7\u0131\u001c");
    EXPECT_EQ(pm::uconv::toUnicode(852, "\xaa"), u"\ufffd");
    EXPECT_EQ(pm::uconv::toUnicode(943, "\x93\xfa\x93"), u"\u65e5\ufffd");
    EXPECT_EQ(pm::uconv::toUnicode(1208, "a\xff\xf0\x9f\x98\x80"), u"a\ufffd\U0001F600");
    EXPECT_EQ(pm::uconv::toUnicode(12345, "abc"), u"");
    EXPECT_EQ(pm::uconv::toUnicode(850, ""), u"");
}

TEST(PmUconv, TextSurvivesTheRoundTrip) {
    for (ULONG cp : pm::uconv::supportedCodepages()) {
        const std::string bytes = pm::uconv::fromUnicode(cp, kMixed, '?');
        const std::u16string back = pm::uconv::toUnicode(cp, bytes);
        EXPECT_EQ(pm::uconv::fromUnicode(cp, back, '?'), bytes) << cp;
    }
    // A text that needs the growth of the output buffer on the way out.
    std::u16string large;
    for (int i = 0; i < 100000; ++i) large += u"\u65e5a\U0001F600";
    EXPECT_EQ(pm::uconv::toUnicode(1208, pm::uconv::fromUnicode(1208, large, '?')), large);
}

TEST(PmUconv, CanEncodeTellsTypedCharactersApart) {
    struct Case {
        ULONG codepage;
        std::u16string_view text;
        bool encodable;
    };
    const Case cases[] = {
        {850, u"\u00c7a", true},
        {850, u"\u4e00", false},
        {850, u"\U0001F600", false},
        {850, u"\xd800", false},
        {850, u"", true},
        {943, u"\u65e5\u00a5", true},
        {943, u"\\", false},  // path=no: the table's 0x5C is the yen sign
        {949, u"\ud55c", true},
        {1208, u"\U0001F600\u0131", true},
        {1208, u"a\xdc00", false},
        {1208, u"\xd800", false},
        {12345, u"a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pm::uconv::canEncode(c.codepage, c.text), c.encodable) << c.codepage;
    // Asking leaves the converter substituting again.
    EXPECT_EQ(pm::uconv::fromUnicode(850, u"\u4e00", '?'), "?");
}

}  // namespace
