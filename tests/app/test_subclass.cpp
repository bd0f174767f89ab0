// The editor subclass: which keys run the program's paste, copy and cut,
// and which reach the editor unchanged.
#include "null_driver.h"
#include "program_fixture.h"

#include <algorithm>

namespace {

using program_test::ClipboardText;
using program_test::ProgramTest;

// Sends WM_CHAR messages to the editor window and judges them by the editor's text, the clipboard
// and the keys that the null driver records. A table of flags and virtual keys feeds one
// parameterized test, where the Outcome of a row picks the expectations. Two separate tests cover
// a held key and a missing previous window procedure.
enum class Outcome { Paste, Copy, Cut, Editor };

struct KeyCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    USHORT flags;
    USHORT vk;
    Outcome outcome;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const USHORT VK = KC_VIRTUALKEY | KC_SCANCODE;

const KeyCase kKeys[] = {
    {"ShiftInsert", VK | KC_SHIFT, VK_INSERT, Outcome::Paste},
    {"CtrlInsert", VK | KC_CTRL, VK_INSERT, Outcome::Copy},
    {"ShiftDelete", VK | KC_SHIFT, VK_DELETE, Outcome::Cut},
    // Shift is tested first; Alt is not looked at.
    {"CtrlShiftInsert", VK | KC_CTRL | KC_SHIFT, VK_INSERT, Outcome::Paste},
    {"AltShiftInsert", VK | KC_ALT | KC_SHIFT, VK_INSERT, Outcome::Paste},
    {"AltCtrlInsert", VK | KC_ALT | KC_CTRL, VK_INSERT, Outcome::Copy},
    {"RepeatedShiftInsert", VK | KC_SHIFT | KC_PREVDOWN, VK_INSERT, Outcome::Paste},
    {"ShiftInsertKeyUp", VK | KC_SHIFT | KC_KEYUP | KC_PREVDOWN, VK_INSERT, Outcome::Editor},
    {"ShiftInsertWithoutVirtualKey", KC_CHAR | KC_SCANCODE | KC_SHIFT, VK_INSERT, Outcome::Editor},
    {"Insert", VK, VK_INSERT, Outcome::Editor},
    {"Delete", VK, VK_DELETE, Outcome::Editor},
    {"CtrlDelete", VK | KC_CTRL, VK_DELETE, Outcome::Editor},
    {"ShiftF3", VK | KC_SHIFT, VK_F3, Outcome::Editor},
};

// ProgramTest is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second testing::Test base.
class Keys : public ProgramTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    // The key as the window system delivers it: flags in the low word of
    // mp1 with a repeat count and a scan code above, the virtual key in the
    // high word of mp2.
    MRESULT press(USHORT flags, USHORT vk) {
        // The scan code stays 0x52 for Delete and F3 too, so the rows differ only in flags and
        // virtual key.
        return WinSendMsg(editor, WM_CHAR, MPFROMSH2CH(flags, 1, 0x52), MPFROM2SHORT(0, vk));
    }
};

TEST_P(Keys, RunTheirOperationOrReachTheEditorUnchanged) {
    const KeyCase& c = GetParam();
    start("850");
    placeClipboard({u"Z", "Z"});
    // Selects "b", which differs from the "Z" on the clipboard, so paste gives "aZc", cut gives
    // "ac", and copy shows only in the clipboard.
    setEditor("abc", 1, 2);

    MRESULT result = press(c.flags, c.vk);
    auto& keys = pm::nullDriver()->keys;

    switch (c.outcome) {
        case Outcome::Paste:
            EXPECT_EQ(editorText(), "aZc");
            EXPECT_EQ(clipboard(), (ClipboardText{u"Z", "Z"}));
            break;
        case Outcome::Copy:
            EXPECT_EQ(editorText(), "abc");
            EXPECT_EQ(clipboard(), (ClipboardText{u"b", "b"}));
            break;
        case Outcome::Cut:
            EXPECT_EQ(editorText(), "ac");
            EXPECT_EQ(clipboard(), (ClipboardText{u"b", "b"}));
            break;
        case Outcome::Editor:
            EXPECT_EQ(clipboard(), (ClipboardText{u"Z", "Z"}));
            // Stops the test here on a mismatch, because keys[0] does not exist in an empty list.
            ASSERT_EQ(keys.size(), 1u);
            EXPECT_EQ(keys[0].mp1, MPFROMSH2CH(c.flags, 1, 0x52));
            EXPECT_EQ(keys[0].mp2, MPFROM2SHORT(0, c.vk));
            break;
    }
    if (c.outcome != Outcome::Editor) {
        EXPECT_EQ(LONGFROMMR(result), TRUE);
        EXPECT_TRUE(keys.empty()) << "the editor saw a key the program took";
    }
}

INSTANTIATE_TEST_SUITE_P(EditorKeys, Keys, ::testing::ValuesIn(kKeys),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

class Subclass : public ProgramTest {};

TEST_F(Subclass, HeldShiftInsertPastesOnEveryRepeatAndPassesTheKeyUpOn) {
    start("850");
    placeClipboard({u"Z", "Z"});
    // An empty selection between the letters: each paste adds one "Z" and removes nothing, so the
    // text counts the pastes.
    setEditor("ac", 1, 1);
    const USHORT down = KC_VIRTUALKEY | KC_SCANCODE | KC_SHIFT;
    WinSendMsg(editor, WM_CHAR, MPFROM2SHORT(down, 0), MPFROM2SHORT(0, VK_INSERT));
    WinSendMsg(editor, WM_CHAR, MPFROM2SHORT(down | KC_PREVDOWN, 0), MPFROM2SHORT(0, VK_INSERT));
    WinSendMsg(editor, WM_CHAR, MPFROM2SHORT(down | KC_PREVDOWN, 0), MPFROM2SHORT(0, VK_INSERT));
    // Shift is still set here, so KC_KEYUP alone tells this message from the repeats before it.
    WinSendMsg(editor, WM_CHAR, MPFROM2SHORT(down | KC_PREVDOWN | KC_KEYUP, 0), MPFROM2SHORT(0, VK_INSERT));

    EXPECT_EQ(editorText(), "aZZZc");
    // One recorded key for four messages: the three presses were taken by the program.
    ASSERT_EQ(pm::nullDriver()->keys.size(), 1u);
    EXPECT_TRUE(SHORT1FROMMP(pm::nullDriver()->keys[0].mp1) & KC_KEYUP);
}

// Should the subclassing ever have handed back no procedure, what the
// subclass passes on gets the default window handling.
TEST_F(Subclass, WithoutTheEditorsProcedurePassesOnToTheDefault) {
    start("850");
    PFNWP pfnEditor = pfnOldEditorProc;
    // The pointer is shared with the program, so it is saved first and put back once the message
    // is sent.
    pfnOldEditorProc = nullptr;
    startTrace();
    // Insert without Shift or Ctrl is no key of the program's, so the subclass has to pass it on.
    WinSendMsg(editor, WM_CHAR, MPFROM2SHORT(KC_VIRTUALKEY, 0), MPFROM2SHORT(0, VK_INSERT));
    stopTrace();
    pfnOldEditorProc = pfnEditor;

    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [](const std::string& line) {
        return program_test::matches("WinDefWindowProc(*, WM_CHAR, *)*", line);
    }));
    EXPECT_TRUE(pm::nullDriver()->keys.empty());
}

}  // namespace
