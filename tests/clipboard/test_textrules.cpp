// The text rules end to end: what copy and paste make of the editor's text
// and of the clipboard's, per codepage.
#include "../app/program_fixture.h"
#include "null_driver.h"

#include <algorithm>

namespace {

using program_test::ClipboardText;
using program_test::ProgramTest;

class TextRules : public ProgramTest {
protected:
    void selectAll() {
        LONG points = LONGFROMMR(WinSendMsg(editor, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
        WinSendMsg(editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(points));
    }
    LONG send(ULONG msg) { return LONGFROMMR(WinSendMsg(editor, msg, MPVOID, MPVOID)); }
    bool traced(const std::string& pattern) const {
        return std::any_of(trace.begin(), trace.end(),
                           [&](const std::string& line) { return program_test::matches(pattern, line); });
    }
};

// ---- Round trips: copy everything, empty the editor, paste it back. ----------

struct RoundTrip {
    const char* name;
    const char* codepage;
    std::string text;       // the editor's export form
    std::u16string unicode;  // what the Unicode block must hold
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class RoundTrips : public TextRules, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTrips, CopyPlacesBothFormatsAndPasteGivesTheTextBack) {
    const RoundTrip& c = GetParam();
    start(c.codepage);
    WinSetWindowText(editor, c.text.c_str());
    ASSERT_EQ(editorText(), c.text) << "the editor cannot hold this text";
    selectAll();

    EXPECT_EQ(send(MLM_COPY), static_cast<LONG>(c.text.size()));
    EXPECT_EQ(clipboard(), (ClipboardText{c.unicode, c.text}));

    WinSetWindowText(editor, "");
    EXPECT_EQ(send(MLM_PASTE), static_cast<LONG>(c.text.size()));
    EXPECT_EQ(editorText(), c.text);
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Codepages, RoundTrips,
    ::testing::Values(
        RoundTrip{"Latin850", "850", "caf\x82 \x9c", u"caf\u00e9 \u00a3"},
        // Line breaks travel as CR LF in both blocks.
        RoundTrip{"SeveralLines", "850", "one\r\ntwo\r\n\r\nthree", u"one\r\ntwo\r\n\r\nthree"},
        // Double-byte Shift-JIS; 0x5C keeps the codepage's own yen sign.
        RoundTrip{"Dbcs943", "943", "\x93\xfa\x96\x7b\x8c\xea\x5c", u"\u65e5\u672c\u8a9e\u00a5"},
        RoundTrip{"Utf8_1208", "1208", "caf\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5", u"caf\u00e9 \u20ac \u65e5"}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// ---- The codepage-850 rule -------------------------------------------------------

TEST_F(TextRules, CopyOn850PlacesDotlessIAsReplacementCharacter) {
    start("850");
    setEditor("a\xd5z", 0, 3);  // 0xD5 is U+0131 in codepage 850
    ASSERT_EQ(pm::nullDriver()->editorContent(editor), u"a\u0131z");

    EXPECT_EQ(send(MLM_COPY), 3);
    // The plain block keeps the selection's bytes unchanged.
    EXPECT_EQ(clipboard(), (ClipboardText{u"a\ufffdz", "a\xd5z"}));
}

TEST_F(TextRules, CopyOnAnotherCodepageKeepsDotlessI) {
    start("857");  // 0x8D is U+0131 in the Turkish codepage
    setEditor("a\x8dz", 0, 3);
    EXPECT_EQ(send(MLM_COPY), 3);
    EXPECT_EQ(clipboard(), (ClipboardText{u"a\u0131z", "a\x8dz"}));
}

TEST_F(TextRules, PasteOn850ConvertsDotlessIAsReplacementAndLeavesTheBlockAlone) {
    start("850");
    placeClipboard({u"a\u0131z", "plain"});
    setEditor("", 0, 0);

    // U+FFFD has no byte in codepage 850: it comes out as the substitution
    // byte, which the editor receives as "?".
    EXPECT_EQ(send(MLM_PASTE), 3);
    EXPECT_EQ(editorText(), "a?z");
    EXPECT_EQ(clipboard(), (ClipboardText{u"a\u0131z", "plain"}));
}

TEST_F(TextRules, PasteOnAnotherCodepageConvertsDotlessIItself) {
    start("857");
    placeClipboard({u"a\u0131z", std::nullopt});
    setEditor("", 0, 0);
    EXPECT_EQ(send(MLM_PASTE), 3);
    EXPECT_EQ(editorText(), "a\x8dz");
}

// ---- The substitution byte -------------------------------------------------------

TEST_F(TextRules, PasteTurnsEverySubstitutionByteIntoQuestionMark) {
    start("850");
    // A character the codepage lacks, and U+001C, whose image in IBM's
    // table for the codepage is the byte 0x1A.
    placeClipboard({u"x\u2603y\u001cz\u2603", std::nullopt});
    setEditor("", 0, 0);
    startTrace();
    LONG result = send(MLM_PASTE);
    stopTrace();
    EXPECT_EQ(result, 6);  // counted after the substitution
    EXPECT_EQ(editorText(), "x?y?z?");
    EXPECT_TRUE(traced("WinSendMsg(*, MLM_INSERT, *, 0x0) = *"));
}

// ---- Empty texts -----------------------------------------------------------------

TEST_F(TextRules, EmptySelectionPlacesEmptyTextInBothFormats) {
    start("850");
    placeClipboard({u"old", "old"});
    setEditor("Hello", 2, 2);
    startTrace();
    LONG result = send(MLM_COPY);
    stopTrace();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(clipboard(), (ClipboardText{u"", ""}));
    // One zero code unit in a 2-byte block, one zero byte in a 1-byte block.
    EXPECT_TRUE(traced("DosAllocSharedMem(*, 0x0, 0x2, 0x212) = 0x0"));
    EXPECT_TRUE(traced("DosAllocSharedMem(*, 0x0, 0x1, 0x212) = 0x0"));
}

TEST_F(TextRules, CutOfEmptySelectionClearsNothing) {
    start("850");
    setEditor("Hello", 2, 2);
    startTrace();
    LONG result = send(MLM_CUT);
    stopTrace();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(traced("WinSendMsg(*, MLM_CLEAR, 0x0, 0x0) = *"));
    EXPECT_EQ(editorText(), "Hello");
}

TEST_F(TextRules, PasteOfEmptyUnicodeTextInsertsAnEmptyString) {
    start("850");
    placeClipboard({u"", "plain"});
    setEditor("Hello", 5, 5);
    startTrace();
    LONG result = send(MLM_PASTE);
    stopTrace();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(editorText(), "Hello");
    EXPECT_TRUE(traced("WinSendMsg(*, MLM_INSERT, *, 0x0) = *"));
    EXPECT_FALSE(traced("WinQueryClipbrdData(0x1, 0x1) = *"));
}

// ---- Blocks that hold fewer code units than bytes ---------------------------------

TEST_F(TextRules, DoubleByteTextLeavesZerosBehindItInTheUnicodeBlock) {
    start("943");
    setEditor("\x93\xfa\x96\x7b", 0, 2);  // two characters in four bytes
    EXPECT_EQ(send(MLM_COPY), 4);

    // The block has room for units = 5 code units; the text takes two.
    ASSERT_TRUE(WinOpenClipbrd(hab));
    auto* block = reinterpret_cast<const char16_t*>(WinQueryClipbrdData(hab, atomUnicodeText));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::u16string(block, 5), (std::u16string{u'\u65e5', u'\u672c', 0, 0, 0}));
    WinCloseClipbrd(hab);
}

}  // namespace
