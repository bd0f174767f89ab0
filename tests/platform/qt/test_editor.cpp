// The editor control: its export form, keys becoming
// WM_CHAR and the editor's own procedure doing the edit, the clipboard
// keys and menu reaching the program, and the widget paths that are shut.
#include "qtfixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QScrollBar>

#include <memory>
#include <optional>
#include <string>

using namespace qttest;

namespace {

// Drives the editor control from both ends, by Qt key events and widget calls on one side and by
// MLM_ and WM_CHAR messages on the other, and compares the text in its store with what should be
// left. A key event sent to the widget only queues a WM_CHAR; the edit happens when that message
// is dispatched. Tests therefore either pick the message up with nextMessage() or use typeKey()
// and typeText(), which run the queue empty. Clipboard tests read what the subclass recorded in
// seen(), which SetUp() resets for each test. Suites whose bytes depend on a codepage hand it to
// the base constructor, because it has to be known before the queue is created.
QString u16(const char16_t* text) { return QString::fromUtf16(text); }

class EditorTest : public QtWindowTest {
protected:
    // Inserts at the selection and replaces what is selected; it does not clear the editor first.
    // In a fresh editor the result is the whole text, otherwise call selectAll() before it. The
    // bytes are in the queue's codepage.
    void setText(const char* text) { WinSendMsg(editor, MLM_INSERT, MPFROMP(text), MPVOID); }
    void selectAll() {
        // The queried length goes on unconverted as the end point, since both count a line break
        // as one.
        WinSendMsg(editor, MLM_SETSEL, MPFROMLONG(0),
                   WinSendMsg(editor, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
    }
    QString plainText() const { return editorText(); }
};

// ---- Export form -------------------------------------------------------------

struct RoundTrip {
    // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    ULONG codepage;
    const char* inserted;  // codepage bytes as MLM_INSERT gets them
    const char* exported;  // what MLM_QUERYSELTEXT gives back
    const char16_t* shown;  // what the widget holds
};
// How CTest and a failure name the case.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class ExportFormTest : public QtWindowTest, public ::testing::WithParamInterface<RoundTrip> {
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam() is valid this
    // early.
    ExportFormTest() : QtWindowTest(GetParam().codepage) {}
};

TEST_P(ExportFormTest, InsertedTextComesBackInExportForm) {
    const RoundTrip& c = GetParam();
    WinSendMsg(editor, MLM_INSERT, MPFROMP(c.inserted), MPVOID);
    EXPECT_EQ(editorText(), u16(c.shown));
    // Points count a line break as one.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(editor, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID)), u16(c.shown).size());
    // Comes last because exportedText() selects the whole text. It also checks that the announced
    // byte count matches the bytes written and that a zero follows them.
    EXPECT_EQ(exportedText(), c.exported);
}

// A CR LF goes in as two bytes, is held as one '\n' and comes out as CR LF again; a lone LF also
// comes out as CR LF, so the 12 bytes of cp850_lf return as 15. In codepage 943 the byte 0x5C is
// held as the yen sign and must return as 0x5C. Its literal is split after "\x5c" because the 'd'
// of "dir" would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Codepages, ExportFormTest,
    ::testing::Values(
        RoundTrip{"cp850_crlf", 850, "caf\x82\r\nna\x8bve", "caf\x82\r\nna\x8bve", u"caf\u00e9\nna\u00efve"},
        RoundTrip{"cp850_lf", 850, "one\ntwo\n\nend", "one\r\ntwo\r\n\r\nend", u"one\ntwo\n\nend"},
        RoundTrip{"cp943_kanji", 943, "\x93\xfa\x96\x7b\x8c\xea\r\nabc", "\x93\xfa\x96\x7b\x8c\xea\r\nabc",
                  u"\u65e5\u672c\u8a9e\nabc"},
        RoundTrip{"cp943_yen", 943, "C:\x5c" "dir\n", "C:\x5c" "dir\r\n", u"C:\u00a5dir\n"}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST_F(EditorTest, PartialSelectionAcrossALineBreakExportsItsBytes) {
    setText("ab\r\ncd");
    // The store holds "ab\ncd", so points 1 to 4 cover 'b', the break and 'c': three points, but
    // four bytes once the break is exported as CR LF.
    WinSendMsg(editor, MLM_SETSEL, MPFROMLONG(1), MPFROMLONG(4));
    char buffer[16] = {};
    EXPECT_EQ(LONGFROMMR(WinSendMsg(editor, MLM_QUERYSELTEXT, MPFROMP(buffer), MPVOID)), 4);
    EXPECT_STREQ(buffer, "b\r\nc");
}

TEST_F(EditorTest, InsertIsOneUndoStep) {
    setText("first\r\nsecond\r\nthird");
    // One undo has to take back all three lines; a step for each line would leave the first two
    // standing.
    editorWidget()->undo();
    EXPECT_EQ(plainText(), QString());
    editorWidget()->redo();
    EXPECT_EQ(plainText(), QStringLiteral("first\nsecond\nthird"));
}

TEST_F(EditorTest, UndoHistoryStaysBoundedAndTheLatestEditStaysUndoable) {
    // A long session of pastes must not keep every text for undo.
    for (int i = 0; i < 200; ++i) {
        // Selecting everything first makes each insert replace the text of the round before
        // instead of adding to it.
        selectAll();
        setText(i % 2 ? "odd round\r\ntext" : "even round");
    }
    EXPECT_EQ(plainText(), QStringLiteral("odd round\ntext"));
    // The last round is i = 199, an odd one, so a single step back must show the even text of
    // round 198.
    editorWidget()->undo();
    EXPECT_EQ(plainText(), QStringLiteral("even round"));
    // Starts at one to count the undo already made above.
    int steps = 1;
    // The cap of 1000 ends the loop even if canUndo() never turns false, so that case fails the
    // check below instead of hanging.
    while (editorWidget()->store().canUndo() && steps < 1000) {
        editorWidget()->undo();
        ++steps;
    }
    // With 200 replacements made, a history that kept them all would go far past 32.
    EXPECT_LE(steps, 32);
}

TEST_F(EditorTest, PastesOverTheMiddleKeepTextSelectionAndView) {
    // Pastes over the middle of a longer text: every paste replaces its
    // selection, a no-break space (0xFF) stays one, the view stays where it
    // is, the latest paste undoes.  The pastes are digits, which have one
    // width in every font, so each wraps into the same rows.
    std::string text;
    for (int line = 0; line < 100; ++line) text += "line\xff" + std::to_string(line) + " of many\r\n";
    setText(text.c_str());
    pm::qt::EditorWidget* widget = editorWidget();
    const QString before = plainText();
    const LONG start = static_cast<LONG>(widget->store().lineStart(40));
    const LONG end = static_cast<LONG>(widget->store().lineStart(60));
    const auto pasted = [&](int round) {
        // Has exactly as many characters as the range it replaces: end - start - 1 digits and one
        // no-break space. That keeps start and end valid for every round and puts the cursor on
        // end after each paste. The digit is the round's last one, so neighbouring rounds differ
        // and an undo can be seen.
        return std::string(static_cast<std::size_t>(end - start - 1), static_cast<char>('0' + round % 10)) + "\xff";
    };
    std::optional<int> view;
    for (int round = 0; round < 80; ++round) {
        WinSendMsg(editor, MLM_SETSEL, MPFROMLONG(start), MPFROMLONG(end));
        setText(pasted(round).c_str());
        ASSERT_EQ(widget->store().cursor(), end) << "round " << round;
        ASSERT_FALSE(widget->hasSelection()) << "round " << round;
        // The reference position is taken after the first paste, which may itself scroll; from
        // then on the view must not move.
        if (!view) view = widget->verticalScrollBar()->value();
        ASSERT_EQ(widget->verticalScrollBar()->value(), *view) << "round " << round;
    }
    // Latin-1 reads the byte 0xFF as U+00FF, while the editor holds a no-break space for it, so
    // the expected text is converted by hand. Round 79 pasted nines.
    const QString last = QString::fromLatin1(pasted(79).c_str()).replace(QChar(0xFF), QChar::Nbsp);
    // One replacement in the original text is enough, however many rounds ran, because each paste
    // covered the one before. The copy keeps the original for the second comparison, as replace()
    // changes its string in place.
    EXPECT_EQ(plainText(), QString(before).replace(start, end - start, last));
    // Must uncover the eights of round 78, not the original lines.
    widget->undo();
    const QString previous = QString::fromLatin1(pasted(78).c_str()).replace(QChar(0xFF), QChar::Nbsp);
    EXPECT_EQ(plainText(), QString(before).replace(start, end - start, previous));
}

// ---- Keys ----------------------------------------------------------------------

struct KeyCase {
    const char* name;
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char16_t* text;
    bool autoRepeat;
    // Zero stands for no scan code, and KC_SCANCODE is then not expected. Otherwise only the low
    // byte travels in the message.
    quint32 scanCode;
    USHORT flags;
    // The character as a value in the queue's codepage, not in Unicode: é is expected as 0x82.
    // Zero when the key gives no character there.
    USHORT character;
    USHORT virtualKey;
};
// How CTest and a failure name the case.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class CharMessageTest : public QtWindowTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(CharMessageTest, KeyEventBecomesWmCharForTheEditor) {
    const KeyCase& c = GetParam();
    // The two zeros are Qt's native virtual key and native modifiers.
    QKeyEvent event(c.type, c.key, c.modifiers, c.scanCode, 0, 0, u16(c.text), c.autoRepeat);
    QApplication::sendEvent(editorWidget(), &event);
    // Takes the message off the queue without dispatching it, so the editor's text is not touched
    // here.
    auto msg = nextMessage();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->hwnd, editor);
    EXPECT_EQ(msg->msg, static_cast<ULONG>(WM_CHAR));
    EXPECT_EQ(SHORT1FROMMP(msg->mp1), c.flags);
    EXPECT_EQ(CHAR3FROMMP(msg->mp1), 1);
    // A scan code of 0x126 is expected as 0x26.
    EXPECT_EQ(CHAR4FROMMP(msg->mp1), c.scanCode & 0xFF);
    EXPECT_EQ(SHORT1FROMMP(msg->mp2), c.character);
    EXPECT_EQ(SHORT2FROMMP(msg->mp2), c.virtualKey);
    // One key event may queue one message only.
    EXPECT_FALSE(nextMessage());
}

constexpr auto kPress = QEvent::KeyPress;
constexpr auto kRelease = QEvent::KeyRelease;
constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;

// Qt gives Ctrl+C the text 0x03, yet the message must carry the letter 'c' with KC_CTRL. Return
// and the keypad's Enter share the character '\r' and differ only in the virtual key. A character
// outside the codepage still queues a message, with neither flags nor character set.
INSTANTIATE_TEST_SUITE_P(
    Keys, CharMessageTest,
    ::testing::Values(
        KeyCase{"letter", kPress, Qt::Key_A, kNone, u"a", false, 0, KC_CHAR, 'a', 0},
        KeyCase{"letter_scancode", kPress, Qt::Key_A, kNone, u"a", false, 0x126, KC_CHAR | KC_SCANCODE, 'a', 0},
        KeyCase{"letter_up", kRelease, Qt::Key_A, kNone, u"a", false, 0, KC_CHAR | KC_KEYUP, 'a', 0},
        KeyCase{"letter_repeat", kPress, Qt::Key_A, kNone, u"a", true, 0, KC_CHAR | KC_PREVDOWN, 'a', 0},
        KeyCase{"accented_850", kPress, Qt::Key_Eacute, kNone, u"\u00e9", false, 0, KC_CHAR, 0x82, 0},
        KeyCase{"not_in_850", kPress, Qt::Key_unknown, kNone, u"\u65e5", false, 0, 0, 0, 0},
        KeyCase{"shift_insert", kPress, Qt::Key_Insert, kShift, u"", false, 0, KC_VIRTUALKEY | KC_SHIFT, 0,
                VK_INSERT},
        KeyCase{"alt_ctrl_insert", kPress, Qt::Key_Insert, kCtrl | Qt::AltModifier, u"", false, 0,
                KC_VIRTUALKEY | KC_CTRL | KC_ALT, 0, VK_INSERT},
        KeyCase{"ctrl_c", kPress, Qt::Key_C, kCtrl, u"\x03", false, 0, KC_CHAR | KC_CTRL, 'c', 0},
        KeyCase{"f5", kPress, Qt::Key_F5, kNone, u"", false, 0, KC_VIRTUALKEY, 0, VK_F5},
        KeyCase{"return", kPress, Qt::Key_Return, kNone, u"\r", false, 0, KC_CHAR | KC_VIRTUALKEY, '\r',
                VK_NEWLINE},
        KeyCase{"keypad_enter", kPress, Qt::Key_Enter, Qt::KeypadModifier, u"\r", false, 0,
                KC_CHAR | KC_VIRTUALKEY, '\r', VK_ENTER},
        KeyCase{"space", kPress, Qt::Key_Space, kNone, u" ", false, 0, KC_CHAR | KC_VIRTUALKEY, ' ', VK_SPACE},
        KeyCase{"left", kPress, Qt::Key_Left, kShift, u"", false, 0, KC_VIRTUALKEY | KC_SHIFT, 0, VK_LEFT},
        KeyCase{"tab", kPress, Qt::Key_Tab, kNone, u"\t", false, 0, KC_CHAR | KC_VIRTUALKEY, '\t', VK_TAB}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

class Cp943Test : public QtWindowTest {
protected:
    Cp943Test() : QtWindowTest(943) {}
};

TEST_F(Cp943Test, KanjiTravelsAsTwoBytesInTheQueueCodepage) {
    QKeyEvent event(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, u16(u"\u65e5"));
    QApplication::sendEvent(editorWidget(), &event);
    auto msg = nextMessage();
    ASSERT_TRUE(msg);
    EXPECT_EQ(SHORT1FROMMP(msg->mp1), KC_CHAR);
    EXPECT_EQ(SHORT1FROMMP(msg->mp2), 0xFA93);  // 0x93 0xFA, first byte low
    // Dispatching turns the two packed bytes back into one character, so the text holds a single
    // kanji and not two odd letters.
    WinDispatchMsg(hab, &*msg);
    EXPECT_EQ(editorText(), u16(u"\u65e5"));
}

struct EditStep {
    int key;
    Qt::KeyboardModifiers modifiers;
    const char16_t* text;
    // The editor's whole text after the key. The steps share one editor, so a step that goes wrong
    // usually makes later ones fail too.
    const char16_t* expected;
};

TEST_F(EditorTest, EditingKeysWorkThroughTheProgramsLoop) {
    typeText(editorWidget(), QStringLiteral("hello"));
    ASSERT_EQ(plainText(), QStringLiteral("hello"));
    // Left puts the cursor before the 'o' of "hello", so Backspace takes the second 'l'. After the
    // two Returns and the Tab, Up goes to the line holding the tab and Shift+End selects that tab,
    // so 'x' replaces it. One undo brings the tab back; Ctrl+Y and Ctrl+Shift+Z both redo. Keys
    // that only move or select repeat the text of the step before.
    const EditStep steps[] = {
        {Qt::Key_Left, kNone, u"", u"hello"},
        {Qt::Key_Backspace, kNone, u"\b", u"helo"},
        {Qt::Key_Home, kNone, u"", u"helo"},
        {Qt::Key_Delete, kNone, u"\x7f", u"elo"},
        {Qt::Key_End, kNone, u"", u"elo"},
        {Qt::Key_Return, kNone, u"\r", u"elo\n"},
        {Qt::Key_Tab, kNone, u"\t", u"elo\n\t"},
        {Qt::Key_Return, kShift, u"\r", u"elo\n\t\n"},
        {Qt::Key_Up, kNone, u"", u"elo\n\t\n"},
        {Qt::Key_End, kShift, u"", u"elo\n\t\n"},
        {Qt::Key_X, kNone, u"x", u"elo\nx\n"},
        {Qt::Key_Z, kCtrl, u"\x1a", u"elo\n\t\n"},
        {Qt::Key_Y, kCtrl, u"\x19", u"elo\nx\n"},
        {Qt::Key_Z, kCtrl, u"\x1a", u"elo\n\t\n"},
        {Qt::Key_Z, kCtrl | kShift, u"\x1a", u"elo\nx\n"},
        {Qt::Key_A, kCtrl, u"\x01", u"elo\nx\n"},
        {Qt::Key_Delete, kNone, u"\x7f", u""},
    };
    for (const EditStep& step : steps) {
        typeKey(editorWidget(), step.key, step.modifiers, u16(step.text));
        EXPECT_EQ(plainText(), u16(step.expected)) << "after key " << Qt::hex << step.key;
    }
}

TEST_F(EditorTest, WmCharSentOrPostedByTheProgramEditsToo) {
    // Sent messages edit at once, posted ones only when the queue is dispatched. The two sends
    // give "zé" with the cursor at the end; the posted Left then steps before the é and the posted
    // space lands between them.
    WinSendMsg(editor, WM_CHAR, MPFROMSH2CH(KC_CHAR, 1, 0), MPFROM2SHORT('z', 0));
    WinSendMsg(editor, WM_CHAR, MPFROMSH2CH(KC_CHAR, 1, 0), MPFROM2SHORT(0x82, 0));  // é in 850
    WinPostMsg(editor, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_LEFT));
    WinPostMsg(editor, WM_CHAR, MPFROMSH2CH(KC_CHAR | KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(' ', VK_SPACE));
    dispatchQueued();
    EXPECT_EQ(plainText(), u16(u"z \u00e9"));
    // The cursor still stands behind the space, so this removes the space and not the é.
    WinSendMsg(editor, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY | KC_CHAR, 1, 0), MPFROM2SHORT('\b', VK_BACKSPACE));
    EXPECT_EQ(plainText(), u16(u"z\u00e9"));
}

struct UntypeableCase {
    ULONG codepage;
    const char16_t* typed;
    const char16_t* kept;
};
// How CTest and a failure name the case.
void PrintTo(const UntypeableCase& c, std::ostream* os) { *os << "codepage " << c.codepage; }

class UntypeableTest : public QtWindowTest, public ::testing::WithParamInterface<UntypeableCase> {
protected:
    UntypeableTest() : QtWindowTest(GetParam().codepage) {}
};

TEST_P(UntypeableTest, CharactersOutsideTheCodepageAreNotInserted) {
    // Each character arrives as a key of its own, so one that is dropped must not stop those after
    // it.
    typeText(editorWidget(), u16(GetParam().typed));
    EXPECT_EQ(editorText(), u16(GetParam().kept));
}

// The same typed text for both codepages: 850 has the é but not the kanji, 943 the kanji but not
// the é, and the euro sign is kept in neither.
INSTANTIATE_TEST_SUITE_P(Codepages, UntypeableTest,
                         ::testing::Values(UntypeableCase{850, u"a\u65e5\u00e9\u20ac!", u"a\u00e9!"},
                                           UntypeableCase{943, u"a\u65e5\u00e9\u20ac!", u"a\u65e5!"}));

// ---- The clipboard paths -----------------------------------------------------

struct ClipboardKey {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char16_t* text;
    ULONG message;
};
// How CTest and a failure name the case.
void PrintTo(const ClipboardKey& c, std::ostream* os) { *os << c.name; }

class ClipboardKeyTest : public EditorTest, public ::testing::WithParamInterface<ClipboardKey> {};

TEST_P(ClipboardKeyTest, ClipboardKeyReachesTheSubclassAsItsMessage) {
    setText("keep me");
    selectAll();
    // Text that would replace the selection if the widget pasted by itself.
    QGuiApplication::clipboard()->setText(QStringLiteral("foreign"));
    const ClipboardKey& c = GetParam();
    typeKey(editorWidget(), c.key, c.modifiers, u16(c.text));
    // Compares the whole list, so a message that came twice or in company of another would fail as
    // well.
    EXPECT_EQ(seen().editorClipboard, std::vector<ULONG>{c.message});
    // The subclass took the work: the widget neither cut nor pasted.
    EXPECT_EQ(plainText(), QStringLiteral("keep me"));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ClipboardKeyTest,
    ::testing::Values(ClipboardKey{"ctrl_c", Qt::Key_C, kCtrl, u"\x03", MLM_COPY},
                      ClipboardKey{"ctrl_x", Qt::Key_X, kCtrl, u"\x18", MLM_CUT},
                      ClipboardKey{"ctrl_v", Qt::Key_V, kCtrl, u"\x16", MLM_PASTE},
                      ClipboardKey{"ctrl_insert", Qt::Key_Insert, kCtrl, u"", MLM_COPY},
                      ClipboardKey{"shift_insert", Qt::Key_Insert, kShift, u"", MLM_PASTE},
                      ClipboardKey{"ctrl_shift_insert", Qt::Key_Insert, kCtrl | kShift, u"", MLM_PASTE},
                      ClipboardKey{"shift_delete", Qt::Key_Delete, kShift, u"\x7f", MLM_CUT}),
    [](const ::testing::TestParamInfo<ClipboardKey>& info) { return std::string(info.param.name); });

TEST_F(EditorTest, ClipboardKeysThatReachTheWidgetAnywayDoNothing) {
    setText("keep me");
    selectAll();
    QGuiApplication::clipboard()->setText(QStringLiteral("foreign"));
    // Straight to the driver's default key handling, past the core's own
    // recognition of the keys.
    pm::qt::QtDriver& d = *driver();
    // Two paste keys, then two cut keys. With everything selected, a paste that worked would leave
    // "foreign" and a cut would leave nothing.
    d.editorDefaultKey(editor, MPFROMSH2CH(KC_VIRTUALKEY | KC_SHIFT, 1, 0), MPFROM2SHORT(0, VK_INSERT), nullptr);
    d.editorDefaultKey(editor, MPFROMSH2CH(KC_CHAR | KC_CTRL, 1, 0), MPFROM2SHORT('v', 0), nullptr);
    d.editorDefaultKey(editor, MPFROMSH2CH(KC_CHAR | KC_CTRL, 1, 0), MPFROM2SHORT('x', 0), nullptr);
    d.editorDefaultKey(editor, MPFROMSH2CH(KC_VIRTUALKEY | KC_SHIFT, 1, 0), MPFROM2SHORT(0, VK_DELETE), nullptr);
    EXPECT_EQ(plainText(), QStringLiteral("keep me"));
}

struct MenuCommand {
    // The object name of the menu's action, used to find it and also to name the test.
    const char* action;
    ULONG message;
};
// How CTest and a failure name the case.
void PrintTo(const MenuCommand& c, std::ostream* os) { *os << c.action; }

class ContextMenuTest : public EditorTest, public ::testing::WithParamInterface<MenuCommand> {};

TEST_P(ContextMenuTest, ContextMenuClipboardCommandIsSentToTheEditor) {
    setText("some text");
    selectAll();
    // The caller owns the menu; its actions go with it, so the pointer found below is good only
    // while the menu lives.
    const std::unique_ptr<QMenu> menu(editorWidget()->createContextMenu());
    auto* action = menu->findChild<QAction*>(QString::fromLatin1(GetParam().action));
    ASSERT_NE(action, nullptr);
    // Triggering a disabled action does nothing in Qt, so this has to hold before the trigger can
    // prove anything.
    ASSERT_TRUE(action->isEnabled());
    action->trigger();
    // The command is sent and not posted, so it is recorded by the time trigger() returns, with no
    // dispatch between.
    EXPECT_EQ(seen().editorClipboard, std::vector<ULONG>{GetParam().message});
    EXPECT_EQ(plainText(), QStringLiteral("some text"));
}

INSTANTIATE_TEST_SUITE_P(Commands, ContextMenuTest,
                         ::testing::Values(MenuCommand{"cut", MLM_CUT}, MenuCommand{"copy", MLM_COPY},
                                           MenuCommand{"paste", MLM_PASTE}),
                         [](const ::testing::TestParamInfo<MenuCommand>& info) {
                             return std::string(info.param.action);
                         });

TEST_F(EditorTest, ContextMenuEditsAndOffersOnlyWhatApplies) {
    typeText(editorWidget(), QStringLiteral("ab"));
    {
        const std::unique_ptr<QMenu> menu(editorWidget()->createContextMenu());
        // Nothing is selected yet, so there is nothing to cut or copy, and nothing has been undone
        // that could be redone.
        EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("cut"))->isEnabled());
        EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("copy"))->isEnabled());
        EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("redo"))->isEnabled());
        menu->findChild<QAction*>(QStringLiteral("selectAll"))->trigger();
    }
    // The lower and upper ends of the selection are asked for separately: 0 and 2 span both typed
    // letters.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(editor, MLM_QUERYSEL, MPFROMLONG(MLFQS_MINSEL), MPVOID)), 0);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(editor, MLM_QUERYSEL, MPFROMLONG(MLFQS_MAXSEL), MPVOID)), 2);
    {
        const std::unique_ptr<QMenu> menu(editorWidget()->createContextMenu());
        // Selecting all is no edit and adds no step, so this undo reaches the typing.
        menu->findChild<QAction*>(QStringLiteral("undo"))->trigger();
    }
    // Typing "ab" was one step of the editing history; undoing it leaves
    // the editor empty.
    EXPECT_EQ(plainText(), QString());
}

}  // namespace
