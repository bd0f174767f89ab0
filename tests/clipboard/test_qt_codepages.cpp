// Every supported codepage through the whole program on the Qt driver
// (offscreen): another application offers Unicode text, the program pastes
// it into the editor and copies it out again.  The Unicode block must give
// the text back, and the codepage block must hold exactly the bytes that
// ICU's own table gives for it, under the target named for the codepage.
// Then what the codepages lack, and the substitution, family by family.

#include "codepages.h"
#include "program_session.h"

#include <gtest/gtest.h>

#include <unicode/ucnv.h>
#include <unicode/uchar.h>

#include <string>
#include <vector>

namespace {

using brantisel_test::ProgramSession;

std::string ucs2(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

void append(std::u16string& text, char32_t c) {
    if (c < 0x10000) {
        text += static_cast<char16_t>(c);
    } else {
        text += static_cast<char16_t>(0xD7C0 + (c >> 10));
        text += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

// The bytes ICU's table gives for the text, with ICU's own substitution.
std::string icuBytes(ULONG codepage, std::u16string_view text) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(pm::uconv::describe(codepage)->icuName, &err);
    std::string bytes(text.size() * 4 + 4, '\0');
    const int32_t n = ucnv_fromUChars(converter, bytes.data(), static_cast<int32_t>(bytes.size()), text.data(),
                                      static_cast<int32_t>(text.size()), &err);
    ucnv_close(converter);
    bytes.resize(U_SUCCESS(err) ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

// Characters of the codepage's repertoire that text carries as it is:
// not the control and format characters (line breaks, tabs and invisible
// marks have rules of their own in the editor and the clipboard formats),
// not the character whose byte is 0x1A, which every paste turns into "?",
// and not the dotless i on 850, which the program never exchanges there.
bool carriedAsItIs(ULONG codepage, char32_t c) {
    const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_UNASSIGNED || type == U_SURROGATE ||
        type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR)
        return false;
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return false;
    if (codepage == 850 && c == 0x0131) return false;
    std::u16string one;
    append(one, c);
    const std::string bytes = icuBytes(codepage, one);
    return !bytes.empty() && bytes.find('\x1a') == std::string::npos;
}

// Up to `count` characters spread evenly over the repertoire, from its
// first character to its last: every one of a single-byte table, a sample
// of the others.
std::u16string sampleOf(ULONG codepage, std::size_t count = 256) {
    std::vector<char32_t> usable;
    for (char32_t c : pm::uconv::repertoire(codepage))
        if (carriedAsItIs(codepage, c)) usable.push_back(c);
    std::u16string sample;
    if (usable.empty()) return sample;
    const std::size_t n = std::min(count, usable.size());
    for (std::size_t i = 0; i < n; ++i) append(sample, usable[n == 1 ? 0 : i * (usable.size() - 1) / (n - 1)]);
    return sample;
}

class EveryCodepage : public ::testing::TestWithParam<ULONG> {};

TEST_P(EveryCodepage, PastedUnicodeComesBackInBothFormats) {
    const ULONG cp = GetParam();
    const std::u16string sample = sampleOf(cp);
    ASSERT_GE(sample.size(), 64u) << "too few characters to sample";
    const std::string bytes = icuBytes(cp, sample);
    ASSERT_FALSE(bytes.empty());

    ProgramSession s(cp);
    ASSERT_TRUE(s.ok());
    ProgramSession::offer({{"text/unicode", ucs2(sample)}});
    EXPECT_EQ(PasteClipboardText(s.editor), static_cast<LONG>(bytes.size()));
    EXPECT_TRUE(s.text() == bytes) << "the editor does not hold ICU's bytes";
    EXPECT_TRUE(s.boxes.empty());

    s.selectAll();
    EXPECT_EQ(CopySelection(s.editor, FALSE), static_cast<LONG>(bytes.size()));
    ProgramSession::settle();
    const std::string target = "text/plain;charset=IBM" + std::to_string(cp);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(mime, nullptr);
    EXPECT_TRUE(mime->formats().contains(QString::fromStdString(target))) << mime->formats().join(' ').toStdString();
    EXPECT_TRUE(ProgramSession::desktopTarget("text/unicode") == ucs2(sample)) << "Unicode block differs";
    EXPECT_TRUE(ProgramSession::desktopTarget(target.c_str()) == bytes) << "codepage block differs";
}

INSTANTIATE_TEST_SUITE_P(Supported, EveryCodepage, ::testing::ValuesIn(pm::uconv::supportedCodepages()),
                         [](const ::testing::TestParamInfo<ULONG>& info) { return "cp" + std::to_string(info.param); });

// ---- What a codepage lacks ---------------------------------------------------

struct Lacking {
    const char* name;
    ULONG codepage;
    std::u16string pasted;
    std::u16string kept;  // the characters of `pasted` the codepage has, in ICU's bytes
    std::string rest;     // what the editor holds behind them
};

void PrintTo(const Lacking& c, std::ostream* os) { *os << c.name; }

// On the PC tables U+001C is byte 0x1A and so arrives as "?", while SUB
// itself, U+001A, is byte 0x7F; elsewhere SUB is byte 0x1A and arrives as
// "?".  A character the codepage lacks is "?" everywhere.
const Lacking kLacking[] = {
    {"PC_single_byte_850", 850, u"a\u4e00\u001c\u001a\u0131", u"a", "??\x7f?"},
    {"PC_single_byte_857_keeps_the_dotless_i", 857, u"\u0131\u4e00\u001c", u"\u0131", "??"},
    {"PC_double_byte_943", 943, u"\u65e5\u0e01\u001c\u001a", u"\u65e5", "??\x7f"},
    {"Windows_single_byte_1252", 1252, u"\u20ac\u4e00\u001a\u001c", u"\u20ac", "??\x1c"},
    // IBM's Windows Korean table rotates the controls as the PC tables do.
    {"Windows_double_byte_1363", 1363, u"\ud55c\u0e01\u001a\u001c", u"\ud55c", "?\x7f?"},
    {"ISO_single_byte_912", 912, u"\u0104\u4e00\u001a", u"\u0104", "??"},
    {"EUC_double_byte_954", 954, u"\u65e5\u0e01\u001a", u"\u65e5", "??"},
    {"EUC_double_byte_970", 970, u"\ud55c\u0e01", u"\ud55c", "?"},
    {"KOI8_single_byte_878", 878, u"\u0416\u0e01\u001a", u"\u0416", "??"},
    {"Big5_double_byte_950", 950, u"\u4e2d\u0e01\u001c", u"\u4e2d", "??"},
    {"UTF-8_lone_surrogate", 1208, u"\u0e01\xd800" "b\u001a", u"\u0e01", "?b?"},
};

class LackingCharacters : public ::testing::TestWithParam<Lacking> {};

TEST_P(LackingCharacters, ArriveAsQuestionMarks) {
    const Lacking& c = GetParam();
    ProgramSession s(c.codepage);
    ASSERT_TRUE(s.ok());
    ProgramSession::offer({{"text/unicode", ucs2(c.pasted)}});
    const std::string expected = icuBytes(c.codepage, c.kept) + c.rest;
    EXPECT_EQ(PasteClipboardText(s.editor), static_cast<LONG>(expected.size()));
    EXPECT_EQ(s.text(), expected);
    EXPECT_TRUE(s.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Families, LackingCharacters, ::testing::ValuesIn(kLacking),
                         [](const ::testing::TestParamInfo<Lacking>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
