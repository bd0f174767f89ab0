// Every supported codepage through the whole program on the Qt driver
// (offscreen): another application offers Unicode text, the program pastes
// it into the editor and copies it out again.  The Unicode block must give
// the text back, and the codepage block must hold exactly the bytes that
// ICU's own table gives for it, under the target named for the codepage.
// Then what the codepages lack, and the substitution, family by family.

#include "codepage_sample.h"
#include "codepages.h"
#include "program_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using brantisel_test::ProgramSession;

std::string ucs2(std::u16string_view text) { return brantisel_test::ucs2le(text); }

// The bytes ICU's table for the codepage gives for the text, with ICU's own
// substitution.
std::string icuBytes(ULONG codepage, std::u16string_view text) {
    const brantisel_test::Converter converter = brantisel_test::openTable(codepage);
    return converter ? brantisel_test::icuBytes(converter.get(), text) : std::string();
}

// Up to `count` characters that text carries as it is, spread evenly over
// the codepage's repertoire (codepage_sample.h).
std::u16string sampleOf(ULONG codepage, std::size_t count = 256) {
    const brantisel_test::Converter converter = brantisel_test::openTable(codepage);
    if (!converter) return {};
    return brantisel_test::spreadSample(brantisel_test::carriedCharacters(converter.get(), codepage), count);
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
