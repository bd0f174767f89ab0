// pm::uconv, the conversions the editor control and the clipboard bridge
// use.

#include "codepages.h"
#include "pmuni.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <memory>
#include <random>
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

// ICU itself, as the services set it up: the substitution byte for every
// character without a mapping, default-ignorable ones included.
struct IcuReference {
    explicit IcuReference(ULONG codepage, char substitute) {
        UErrorCode err = U_ZERO_ERROR;
        converter.reset(ucnv_open(pm::uconv::describe(codepage)->icuName, &err));
        ucnv_setSubstChars(converter.get(), &substitute, 1, &err);
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
        ucnv_setFromUCallBack(converter.get(), substituteAll, nullptr, nullptr, nullptr, &err);
        ok = U_SUCCESS(err);
    }
    static void substituteAll(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t, UChar32,
                              UConverterCallbackReason reason, UErrorCode* err) {
        if (reason > UCNV_IRREGULAR) return;
        *err = U_ZERO_ERROR;
        ucnv_cbFromUWriteSub(args, 0, err);
    }
    std::string fromUnicode(const std::u16string& text) {
        std::string out(text.size() * 4 + 16, '\0');
        char* target = out.data();
        const UChar* source = text.data();
        UErrorCode err = U_ZERO_ERROR;
        ucnv_fromUnicode(converter.get(), &target, out.data() + out.size(), &source, source + text.size(), nullptr,
                         true, &err);
        out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(target - out.data()) : 0);
        return out;
    }
    std::u16string toUnicode(const std::string& bytes) {
        std::u16string out(bytes.size() * 2 + 16, u'\0');
        UChar* target = out.data();
        const char* source = bytes.data();
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(converter.get(), &target, out.data() + out.size(), &source, source + bytes.size(), nullptr,
                       true, &err);
        out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(target - out.data()) : 0);
        return out;
    }
    struct Closer {
        void operator()(UConverter* c) const { ucnv_close(c); }
    };
    std::unique_ptr<UConverter, Closer> converter;
    bool ok = false;
};

// The conversions take shortcuts (tables made once per codepage) for what
// ICU would do unit by unit; whatever they do, the bytes must be ICU's.
// Every unit of the BMP goes through each codepage, with pairs, lone
// surrogates and unmapped characters between mapped ones, and with a
// substitute other than the services' own; and every byte, every pair of
// bytes, noise and the codepage's own text with noise in it the other way.
TEST(PmUconv, ConversionsGiveIcusBytesForEveryUnitInContext) {
    std::u16string text;
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c < 0xE000) continue;
        text += static_cast<char16_t>(c);
        if (c % 97 == 0) text += u"\U0001F600\U00020000";
        if (c % 89 == 0) text += u'\xd83d';        // a lead without its trail
        if (c % 101 == 0) text += u"\xde00\u4e00";  // a trail alone, then CJK
        if (c % 53 == 0) text += u"\u200b\r\n";
    }
    text += u'\xd800';  // a lead at the very end
    std::string bytes;
    for (unsigned i = 0; i < 65536; ++i) {
        bytes += static_cast<char>(i >> 8);
        bytes += static_cast<char>(i);
    }
    // Runs of plain ASCII, which are read many bytes at a time, each with
    // one other byte (a lead byte, a byte the table reads as another
    // character) at every offset of a block and beyond it.
    for (unsigned b = 0; b < 256; ++b)
        for (int at = 0; at < 40; at += 3) {
            std::string run = "The quick brown fox, jumps over\r\nthe lazy dog~\\0123456789";
            run[static_cast<std::size_t>(at)] = static_cast<char>(b);
            bytes += run;
        }
    // Bytes at random, then the codepage's own text with a few bytes of
    // noise in it: characters, broken ones and lead bytes at every offset.
    std::mt19937 random(11);
    std::string noise;
    for (int i = 0; i < 20000; ++i) noise += static_cast<char>(random() % 4 ? random() & 0xFF : random() & 0x3F);
    for (ULONG cp : pm::uconv::supportedCodepages()) {
        IcuReference icu(cp, '#');
        ASSERT_TRUE(icu.ok) << cp;
        const std::string encoded = pm::uconv::fromUnicode(cp, text, '#');
        EXPECT_TRUE(encoded == icu.fromUnicode(text)) << cp;
        std::string mixed = bytes + noise;
        for (std::size_t at = 0; at < encoded.size(); at += 1 + random() % 300) {
            mixed += encoded.substr(at, 1 + random() % 300);
            mixed += static_cast<char>(random() & 0xFF);
        }
        IcuReference icuSub(cp, '\x1a');
        EXPECT_TRUE(pm::uconv::toUnicode(cp, mixed) == icuSub.toUnicode(mixed)) << cp;
    }
}

// A text of many megabytes is converted in two pieces at once, cut near its
// middle where no character, pair or run that ICU converts is cut.  Around
// the middle of each text stand what a cut must not split: surrogate pairs,
// lone surrogates, characters the codepage lacks, double-byte characters
// and broken ones; with a long enough run of them no cut is found at all.
TEST(PmUconv, LargeTextsConvertAsIcuDoesWhereverTheMiddleFalls) {
    std::u16string sample;
    for (char32_t c = 0x20; c < 0x3000; c += 7) sample += static_cast<char16_t>(c);
    sample += u"\u65e5\u672c\u8a9e\r\n";
    const std::u16string hard = u"\U0001F600\xd83d\u0101\xde00\u4e00\u200b\U00020000";
    std::mt19937 random(5);
    for (ULONG cp : {850u, 943u, 949u, 1208u}) {
        if (!pm::uconv::isSupported(cp)) continue;
        IcuReference icu(cp, '#');
        ASSERT_TRUE(icu.ok) << cp;
        for (std::size_t hardRun : {std::size_t{1}, std::size_t{12000}}) {
            std::u16string text;
            while (text.size() < (std::size_t{17} << 20) / 8) text += sample;
            std::u16string middle;
            for (std::size_t i = 0; i < hardRun; ++i) middle += hard;
            text.insert(text.size() / 2 - middle.size() / 2 - random() % 8, middle);
            text += text;  // the middle of the whole lies between the two hard runs' copies
            text.insert(text.size() / 2 - random() % 4, middle);
            const std::string encoded = pm::uconv::fromUnicode(cp, text, '#');
            EXPECT_TRUE(encoded == icu.fromUnicode(text)) << cp << " run " << hardRun;

            // The other way: the codepage's bytes with broken characters and
            // bytes at random around the middle.
            std::string bytes = icu.fromUnicode(text);
            std::string noise;
            for (std::size_t i = 0; i < 64 * hardRun; ++i) noise += static_cast<char>(random() & 0xFF);
            bytes.insert(bytes.size() / 2 - random() % 16, noise);
            IcuReference icuSub(cp, '\x1a');
            const std::u16string decoded = pm::uconv::toUnicode(cp, bytes);
            EXPECT_TRUE(decoded == icuSub.toUnicode(bytes)) << cp << " run " << hardRun;
            // Held without the room of a unit per byte it was decoded into.
            EXPECT_LE(decoded.capacity(), decoded.size() + decoded.size() / 8) << cp;
        }
    }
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
