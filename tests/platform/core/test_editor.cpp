// The editor control's own procedure: points, the export form in the
// queue's codepage, insertion, its own clipboard handling and keys.

#include "core_fixture.h"

#include "codepages.h"

#include <functional>
#include <string>
#include <vector>

namespace {

MRESULT ClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return WinDefWindowProc(hwnd, msg, mp1, mp2); }

// How one codepage writes the test's text: "A" + a letter beyond ASCII + a
// CJK character where the codepage has one.
struct CodepageCase {
    ULONG codepage;
    std::u16string word;  // the text as the editor holds it
    std::string bytes;    // the same text in the codepage
    std::string broken;   // bytes the codepage cannot decode
    USHORT typed;         // WM_CHAR's character for the letter beyond ASCII
    std::u16string typedText;
};

// The test's name in listings: the codepage, not the object's bytes.
void PrintTo(const CodepageCase& c, std::ostream* os) { *os << "cp" << c.codepage; }

const CodepageCase kCases[] = {
    {850, u"A\u00e9", "A\x82", "", 0x82, u"\u00e9"},
    {943, u"A\u65e5\u672c", "A\x93\xfa\x96\x7b", "\x81", 0xFA93, u"\u65e5"},
    {1208, u"A\u00e9\U0001F600", "A\xc3\xa9\xf0\x9f\x98\x80", "\xff", 0xA9C3, u"\u00e9"},
};

class Editor : public CoreTest, public ::testing::WithParamInterface<CodepageCase> {
protected:
    void SetUp() override {
        start(GetParam().codepage);
        ASSERT_TRUE(WinRegisterClass(hab, "Client", ClientProc, 0, 0));
        ULONG flags = FCF_TITLEBAR;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Client", "", 0, 0, 1, &client);
        editor = WinCreateWindow(client, WC_MLE, "", WS_VISIBLE | MLS_WORDWRAP, 0, 0, 0, 0, client, HWND_TOP, 2,
                                 nullptr, nullptr);
        ASSERT_NE(editor, 0u);
    }

    LONG send(ULONG msg, MPARAM mp1 = 0, MPARAM mp2 = 0) { return LONGFROMMR(WinSendMsg(editor, msg, mp1, mp2)); }

    void insert(const std::string& bytes) { send(MLM_INSERT, MPFROMP(bytes.c_str())); }

    void select(LONG anchor, LONG cursor) { send(MLM_SETSEL, MPFROMLONG(anchor), MPFROMLONG(cursor)); }

    // The selection as a copy takes it: its formatted length, then its text.
    std::string selectedText() {
        LONG min = send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL));
        LONG max = send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL));
        LONG length = send(MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(min), MPFROMLONG(max - min));
        std::string buffer(static_cast<std::size_t>(length) + 1, '\x7f');
        LONG written = send(MLM_QUERYSELTEXT, MPFROMP(buffer.data()));
        EXPECT_EQ(written, length) << "formatted length and selected text disagree";
        EXPECT_EQ(buffer[static_cast<std::size_t>(written)], '\0');
        buffer.resize(static_cast<std::size_t>(written));
        return buffer;
    }

    std::u16string content() { return null->editorContent(editor); }

    HWND frame = 0, client = 0, editor = 0;
};

TEST_P(Editor, InsertTakesCrLfLfAndLoneCrAsOneBreak) {
    const CodepageCase& c = GetParam();
    insert(c.bytes + "\r\n" + c.bytes + "\n" + c.bytes + "\r" + c.bytes);
    std::u16string w = c.word;
    EXPECT_EQ(content(), w + u"\n" + w + u"\n" + w + u"\n" + w);
    EXPECT_EQ(send(MLM_QUERYTEXTLENGTH), static_cast<LONG>(4 * w.size() + 3));
    // The text before the first CR is passed over in blocks: the breaks
    // come out the same wherever that CR falls, to the very last unit.
    for (std::size_t at = 0; at < 26; ++at) {
        send(MLM_SETSEL, 0, MPFROMLONG(send(MLM_QUERYTEXTLENGTH)));
        const std::string plain(at, 'a');
        insert(plain + "\r\n" + c.bytes + "\r" + plain + "\r\r\n\n\r" + plain + "\r");
        const std::u16string a(at, u'a');
        EXPECT_EQ(content(), a + u"\n" + w + u"\n" + a + u"\n\n\n\n" + a + u"\n") << at;
    }
}

TEST_P(Editor, ExportFormHasCrLfAtEveryBreak) {
    const CodepageCase& c = GetParam();
    insert(c.bytes + "\n" + c.bytes + "\n");
    select(0, send(MLM_QUERYTEXTLENGTH));
    EXPECT_EQ(selectedText(), c.bytes + "\r\n" + c.bytes + "\r\n");
    std::vector<char> whole(64);
    LONG n = WinQueryWindowText(editor, 64, whole.data());
    EXPECT_EQ(std::string(whole.data(), static_cast<std::size_t>(n)), c.bytes + "\r\n" + c.bytes + "\r\n");
    EXPECT_EQ(WinQueryWindowTextLength(editor), n);
}

TEST_P(Editor, PointsCountABreakAsOne) {
    const CodepageCase& c = GetParam();
    LONG w = static_cast<LONG>(c.word.size());
    insert(c.bytes + "\r\n" + c.bytes);
    // From the second unit of the first word to the end of the first unit
    // of the second: the break sits in the middle and counts one point.
    select(1, w + 2);
    EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL)), 1);
    EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL)), w + 2);
    EXPECT_EQ(selectedText(), c.bytes.substr(1) + "\r\nA");
    // A selection made backwards keeps its anchor and cursor.
    select(w + 2, 1);
    EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_ANCHORSEL)), w + 2);
    EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_CURSORSEL)), 1);
    EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL)), 1);
}

TEST_P(Editor, InsertReplacesTheSelectionAndClearDeletesIt) {
    insert("one two three");
    select(4, 7);
    insert("2");
    EXPECT_EQ(content(), u"one 2 three");
    EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_CURSORSEL)), 5);
    select(3, 5);
    send(MLM_CLEAR);
    EXPECT_EQ(content(), u"one three");
}

TEST_P(Editor, UndecodableBytesBecomeReplacementCharacters) {
    const CodepageCase& c = GetParam();
    if (c.broken.empty()) GTEST_SKIP() << "every byte of this codepage decodes";
    insert("x" + c.broken);
    EXPECT_EQ(content(), u"x\uFFFD");
}

TEST_P(Editor, FormatLengthOfARangeIsThatRangesBytes) {
    const CodepageCase& c = GetParam();
    insert(c.bytes + "\n");
    LONG all = send(MLM_QUERYTEXTLENGTH);
    EXPECT_EQ(send(MLM_QUERYFORMATTEXTLENGTH, 0, MPFROMLONG(all)), static_cast<LONG>(c.bytes.size() + 2));
    EXPECT_EQ(send(MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(all - 1), MPFROMLONG(1)), 2);
    EXPECT_EQ(send(MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(all), MPFROMLONG(5)), 0);
}

// A large selection is written a slice at a time; whatever falls on the
// edges of the slices (a break that gets its CR, a pair, a character the
// codepage lacks) is written as the whole text converted at once writes it.
TEST_P(Editor, LargeSelectionIsExportedExactAcrossItsSlices) {
    const CodepageCase& c = GetParam();
    std::u16string held;
    // Large enough to be written in two halves at once, also where the
    // codepage has no pairs and each becomes one '?'.
    for (int line = 0; held.size() < (std::size_t{9} << 20); ++line) {
        // Mostly pairs, with an odd number of other units now and then, so
        // that a slice's edge, and the middle, fall inside a pair somewhere.
        held.append(static_cast<std::size_t>(line % 3), u'x');
        for (int pair = 0; pair < 12; ++pair) held += u"\U0001F600";
        held += c.word + u"\u4e00\u0416";
        if (line % 5) held += u'\n';
    }
    // The middle of the whole falls between the two halves of a pair.
    while ((held[held.size() / 2 - 1] & 0xFC00) != 0xD800) held.insert(held.begin(), u'x');
    // The export form of a part of the text, converted at once.
    const auto exported = [&](std::u16string_view part) {
        std::u16string withCrLf;
        for (char16_t u : part) {
            if (u == u'\n') withCrLf += u'\r';
            withCrLf += u;
        }
        return pm::uconv::fromUnicode(c.codepage, withCrLf, '?');
    };
    insert(pm::uconv::fromUnicode(c.codepage, held, '?'));
    ASSERT_EQ(content(), pm::uconv::toUnicode(c.codepage, pm::uconv::fromUnicode(c.codepage, held, '?')));
    const LONG length = send(MLM_QUERYTEXTLENGTH);
    select(0, length);
    EXPECT_TRUE(selectedText() == exported(content()));
    // From an odd point before a pair, so that the slices fall elsewhere.
    const LONG start = static_cast<LONG>(content().find(u'x')) + 1;
    select(start, length);
    EXPECT_TRUE(selectedText() == exported(content().substr(static_cast<std::size_t>(start))));
}

TEST_P(Editor, SelectedTextFollowsAChangeAfterItsLengthWasAsked) {
    insert("abcdef");
    select(0, 3);
    LONG length = send(MLM_QUERYFORMATTEXTLENGTH, 0, MPFROMLONG(3));
    EXPECT_EQ(length, 3);
    // A typed key between the two questions edits the text in place.
    WinSendMsg(editor, WM_CHAR, MPFROMSHORT(KC_CHAR), MPFROMSHORT('X'));
    select(0, 3);
    char buffer[8] = {};
    EXPECT_EQ(send(MLM_QUERYSELTEXT, MPFROMP(buffer)), 3);
    EXPECT_STREQ(buffer, "Xde");
}

// Every kind of change between two length questions: the second answer is
// the export form's length of the text as it is now, and the text written
// agrees with it.
TEST_P(Editor, FormatLengthAfterAnEditIsNeverStale) {
    const CodepageCase& c = GetParam();
    const LONG w = static_cast<LONG>(c.word.size());
    struct Step {
        const char* name;
        std::function<void()> edit;
        std::string expected;  // the whole export form afterwards
    };
    const std::vector<Step> steps = {
        {"insert", [&] { insert(c.bytes + "\n" + c.bytes); }, c.bytes + "\r\n" + c.bytes},
        {"typed over the selection",
         [&] {
             select(0, w);
             WinSendMsg(editor, WM_CHAR, MPFROMSHORT(KC_CHAR), MPFROMSHORT('x'));
         },
         "x\r\n" + c.bytes},
        {"clear", [&] { select(0, 1); send(MLM_CLEAR); }, "\r\n" + c.bytes},
        {"backspace of the break",
         [&] {
             select(1, 1);
             WinSendMsg(editor, WM_CHAR, MPFROMSHORT(KC_VIRTUALKEY), MPFROM2SHORT(0, VK_BACKSPACE));
         },
         c.bytes},
        {"store undo", [&] { null->editorStore(editor)->undo(); }, "\r\n" + c.bytes},
        {"window text", [&] { WinSetWindowText(editor, "ab"); }, "ab"},
    };
    for (const Step& step : steps) {
        // The question a copy asks first, before the change ...
        const LONG all = send(MLM_QUERYTEXTLENGTH);
        (void)send(MLM_QUERYFORMATTEXTLENGTH, 0, MPFROMLONG(all));
        step.edit();
        // ... and after it.
        const LONG now = send(MLM_QUERYTEXTLENGTH);
        EXPECT_EQ(send(MLM_QUERYFORMATTEXTLENGTH, 0, MPFROMLONG(now)), static_cast<LONG>(step.expected.size()))
            << step.name;
        select(0, now);
        EXPECT_EQ(selectedText(), step.expected) << step.name;
    }
}

TEST_P(Editor, TypedCharacterIsDecodedFromTheCodepage) {
    const CodepageCase& c = GetParam();
    WinSendMsg(editor, WM_CHAR, MPFROMSHORT(KC_CHAR), MPFROMSHORT(c.typed));
    EXPECT_EQ(content(), c.typedText);
}

INSTANTIATE_TEST_SUITE_P(Codepages, Editor, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "cp" + std::to_string(info.param.codepage); });

// ---- On codepage 850 only --------------------------------------------------

class Editor850 : public Editor {};

TEST_P(Editor850, CharactersTheCodepageLacksExportAsQuestionMarks) {
    null->setEditorText(editor, u"a\u0100b\u65e5");
    select(0, 4);
    EXPECT_EQ(selectedText(), "a?b?");
}

TEST_P(Editor850, OwnCopyCutAndPasteMoveCfTextOnly) {
    insert("copy me\n");
    select(0, 8);
    EXPECT_EQ(send(MLM_COPY), 9);
    ASSERT_EQ(null->publications.size(), 1u);
    const auto& items = null->publications[0].items;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].format, static_cast<ULONG>(CF_TEXT));
    EXPECT_STREQ(reinterpret_cast<const char*>(items[0].block->data()), "copy me\r\n");

    select(0, 5);
    EXPECT_EQ(send(MLM_CUT), 5);
    EXPECT_EQ(content(), u"me\n");
    select(3, 3);
    send(MLM_PASTE);
    EXPECT_EQ(content(), u"me\ncopy ");

    null->setForeignClipboard({{"", "from\r\nthem"}});
    select(0, 0);
    send(MLM_PASTE);
    EXPECT_EQ(content(), u"from\nthemme\ncopy ");
    EXPECT_EQ(null->imports.size(), 1u);
}

TEST_P(Editor850, OwnCopyLeavesTheClipboardAloneWhenItIsOpen) {
    insert("text");
    select(0, 4);
    ASSERT_TRUE(WinOpenClipbrd(hab));
    EXPECT_EQ(send(MLM_COPY), 0);
    EXPECT_EQ(send(MLM_CUT), 0);
    EXPECT_EQ(content(), u"text") << "a cut that could not copy deletes nothing";
    WinCloseClipbrd(hab);
}

PFNWP pfnOldEditorProc = nullptr;
std::vector<ULONG> subclassSaw;

MRESULT EditorSubclass(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == MLM_COPY || msg == MLM_CUT || msg == MLM_PASTE) {
        subclassSaw.push_back(msg);
        return MRFROMLONG(TRUE);
    }
    return pfnOldEditorProc(hwnd, msg, mp1, mp2);
}

TEST_P(Editor850, ClipboardKeysBecomeMessagesTheSubclassSees) {
    pfnOldEditorProc = WinSubclassWindow(editor, EditorSubclass);
    subclassSaw.clear();
    struct Key {
        USHORT fs;
        USHORT ch;
        USHORT vk;
        ULONG expected;  // 0: reaches the default key handling
    } keys[] = {
        {KC_CHAR | KC_CTRL, 'c', 0, MLM_COPY},
        {KC_CHAR | KC_CTRL, 'x', 0, MLM_CUT},
        {KC_CHAR | KC_CTRL, 'v', 0, MLM_PASTE},
        {KC_VIRTUALKEY | KC_CTRL, 0, VK_INSERT, MLM_COPY},
        {KC_VIRTUALKEY | KC_SHIFT, 0, VK_DELETE, MLM_CUT},
        {KC_VIRTUALKEY | KC_SHIFT, 0, VK_INSERT, MLM_PASTE},
        {KC_VIRTUALKEY | KC_SHIFT | KC_CTRL, 0, VK_INSERT, MLM_PASTE},
        {KC_VIRTUALKEY | KC_CTRL | KC_KEYUP, 0, VK_INSERT, 0},
        {KC_VIRTUALKEY, 0, VK_INSERT, 0},
        {KC_VIRTUALKEY | KC_CTRL, 0, VK_DELETE, 0},
        {KC_CHAR, 'c', 0, 0},
        {KC_CHAR | KC_CTRL | KC_ALT, 'c', 0, 0},
    };
    for (const Key& k : keys) {
        subclassSaw.clear();
        std::size_t before = null->keys.size();
        WinSendMsg(editor, WM_CHAR, MPFROMSHORT(k.fs), MPFROM2SHORT(k.ch, k.vk));
        if (k.expected) {
            EXPECT_EQ(subclassSaw, std::vector<ULONG>{k.expected}) << std::hex << k.fs << " " << k.vk;
            EXPECT_EQ(null->keys.size(), before);
        } else {
            EXPECT_TRUE(subclassSaw.empty()) << std::hex << k.fs << " " << k.vk;
            EXPECT_EQ(null->keys.size(), before + 1);
        }
    }
}

TEST_P(Editor850, DefaultKeyKnowsWhetherItsWmCharWasPosted) {
    WinSendMsg(editor, WM_CHAR, MPFROMSHORT(KC_CHAR), MPFROMSHORT('s'));
    pm::host::post(editor, WM_CHAR, MPFROMSHORT(KC_CHAR), MPFROMSHORT('p'), 0x1234);
    QMSG qmsg;
    while (WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
    ASSERT_EQ(null->keys.size(), 2u);
    EXPECT_FALSE(null->keys[0].posted);
    EXPECT_TRUE(null->keys[1].posted);
    EXPECT_EQ(null->keys[1].token, 0x1234u);
    EXPECT_EQ(content(), u"sp");
}

TEST_P(Editor850, WindowTextSetsTheWholeContent) {
    insert("old");
    ASSERT_TRUE(WinSetWindowText(editor, "new\r\ntext\x82"));
    EXPECT_EQ(content(), u"new\ntext\u00e9");
}

INSTANTIATE_TEST_SUITE_P(Codepage850, Editor850, ::testing::Values(kCases[0]),
                         [](const auto&) { return std::string("cp850"); });

}  // namespace
