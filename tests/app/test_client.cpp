// The client window: the menu's commands, the editor's layout, the product
// information box, and the frame's resources as the window system gets them.
#include "null_driver.h"
#include "program_fixture.h"

#include <algorithm>
#include <set>

namespace {

using program_test::ProgramTest;

// Gives a handle the spelling it has in the trace lines, lower-case hex after "0x", so that a
// pattern built with it matches character for character. The buffer holds the longest value: two
// characters of prefix, 16 digits for 64 bits and the terminator make 19.
std::string hex(unsigned long value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%lx", value);
    return buf;
}

class Client : public ProgramTest {
protected:
    // Sent rather than posted: the client's window procedure has finished when this returns, and
    // the result is its own answer. With tracing on, the send itself is the first line.
    MRESULT command(USHORT id) {
        return WinSendMsg(client, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    }
};

// ---- Commands ------------------------------------------------------------------

struct CommandCase {
    const char* name;
    USHORT id;
    // A pattern for program_test::matches. The placeholder is needed because the client's handle
    // exists only after start().
    const char* action;  // the call the command makes first; "client" is the client window
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class Commands : public Client, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Commands, BecomeTheirAction) {
    const CommandCase& c = GetParam();
    start("850");
    // Anchor 1 and cursor 2 select just the "b", so Cut and Copy have one character to act on.
    setEditor("abc", 1, 2);
    // Started only after the set-up, so that trace[0] is the WM_COMMAND send and trace[1] the
    // first call made while handling it.
    startTrace();
    MRESULT result = command(c.id);
    stopTrace();

    std::string action = c.action;
    // Only the first "client" is replaced, and every pattern must contain one: otherwise find
    // gives npos and replace throws std::out_of_range.
    action.replace(action.find("client"), 6, hex(client));
    ASSERT_GE(trace.size(), 2u);
    EXPECT_TRUE(program_test::matches("WinSendMsg(" + hex(client) + ", WM_COMMAND, *", trace[0])) << trace[0];
    EXPECT_TRUE(program_test::matches(action, trace[1])) << trace[1] << "\n  expected: " << action;
    // rfind with position 0 is a prefix test. Commands the client acts on must answer 0; for those
    // passed on, the default procedure's answer is not checked.
    if (std::string(c.action).rfind("WinDefWindowProc", 0) != 0) {
        EXPECT_EQ(LONGFROMMR(result), 0);
    }
}

// Numbers appear in the trace as hex, so the unassigned id 55 is matched as 0x37. IDM_FILE only
// heads a submenu, and as a command it goes to the default procedure like an unknown id. The
// lambda's names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Menu, Commands,
    ::testing::Values(
        // Cut, Copy and Paste become the editor's own messages; the subclass runs them.
        CommandCase{"Paste", IDM_PASTE, "WinSendDlgItemMsg(client, 0x2, MLM_PASTE, 0x0, 0x0) = 0x0"},
        CommandCase{"Cut", IDM_CUT, "WinSendDlgItemMsg(client, 0x2, MLM_CUT, 0x0, 0x0) = 0x1"},
        CommandCase{"Copy", IDM_COPY, "WinSendDlgItemMsg(client, 0x2, MLM_COPY, 0x0, 0x0) = 0x1"},
        CommandCase{"Exit", IDM_EXIT, "WinPostMsg(client, WM_CLOSE, 0x0, 0x0) = 1"},
        CommandCase{"ProductInfo", IDM_PRODUCTINFO, "WinMessageBox(0x1, client, *, \"Product Information\", 0x0, 0x4030) = 0x1"},
        CommandCase{"Unknown", 55, "WinDefWindowProc(client, WM_COMMAND, 0x37, *) = *"},
        CommandCase{"SubmenuId", IDM_FILE, "WinDefWindowProc(client, WM_COMMAND, 0xa, *) = *"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST_F(Client, ExitClosesThroughTheDefaultHandlingAndEndsTheLoop) {
    start("850");
    command(IDM_EXIT);
    // The command has already posted WM_CLOSE by now; the trace covers only what the message loop
    // does with it.
    startTrace();
    QMSG qmsg;
    int dispatched = 0;
    // WinGetMsg returns FALSE on WM_QUIT, which ends the loop normally. The limit of 10 keeps a
    // stream of other messages from running on, and the count check below then fails.
    while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0) && dispatched < 10) {
        WinDispatchMsg(hab, &qmsg);
        ++dispatched;
    }
    stopTrace();
    EXPECT_EQ(dispatched, 1);
    const auto& seen = pm::nullDriver()->dispatched;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].hwnd, client);
    EXPECT_EQ(seen[0].msg, ULONG{WM_CLOSE});
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [&](const std::string& line) {
        return program_test::matches("WinDefWindowProc(" + hex(client) + ", WM_CLOSE, *", line);
    }));
}

TEST_F(Client, ProductInformationBoxIsOwnedByTheClient) {
    start("850");
    command(IDM_PRODUCTINFO);
    ASSERT_EQ(boxes.size(), 1u);
    const auto& box = boxes[0];
    EXPECT_EQ(box.parent, HWND_DESKTOP);
    EXPECT_EQ(box.owner, client);
    EXPECT_EQ(box.title, "Product Information");
    EXPECT_EQ(box.style, 0x4030u);

    // The title and version, a blank line, then a credits line and a
    // distribution line, with no line end after the last.
    const std::string head = "Brantisel (v1.01)\n\n";
    // Must stop the test on failure, since the substr below relies on the text being at least as
    // long as the head.
    ASSERT_EQ(box.text.rfind(head, 0), 0u) << box.text;
    std::string rest = box.text.substr(head.size());
    auto nl = rest.find('\n');
    ASSERT_NE(nl, std::string::npos) << box.text;
    EXPECT_GT(nl, 0u);
    EXPECT_EQ(rest.find('\n', nl + 1), std::string::npos) << box.text;
    // Holds only if something follows the line end. For "A\nB" nl is 1 and the size 3, which is
    // greater than 2; "A\n" has size 2 and fails.
    EXPECT_GT(rest.size(), nl + 1);
}

// ---- Layout ----------------------------------------------------------------------

struct LayoutCase {
    LONG cx, cy;
};
// How CTest and a failure name the case.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.cx << "x" << c.cy; }

class Layout : public Client, public ::testing::WithParamInterface<LayoutCase> {};

// The editor covers the client but for one pel on every side; a client
// too small for that gives the editor the negative size as computed.
TEST_P(Layout, PaintPutsTheEditorOnePelInside) {
    const LayoutCase& c = GetParam();
    start("850");
    pm::NullDriver* d = pm::nullDriver();
    d->setWindowSize(client, c.cx, c.cy);
    // Drops fills recorded earlier, so the count of one below belongs to this paint alone.
    d->fills.clear();
    pm::host::paint(client);

    const auto* e = d->window(editor);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->x, 1);
    EXPECT_EQ(e->y, 1);
    // One pel off each side: 640 gives 638, 2 gives 0, and a width of 0 gives -2, with no
    // clamping.
    EXPECT_EQ(e->cx, c.cx - 2);
    EXPECT_EQ(e->cy, c.cy - 2);
    ASSERT_EQ(d->fills.size(), 1u);
    EXPECT_EQ(d->fills[0].hwnd, client);
    EXPECT_EQ(d->fills[0].color, SYSCLR_DIALOGBACKGROUND);
    EXPECT_EQ(d->fills[0].rect.xRight, c.cx);
    EXPECT_EQ(d->fills[0].rect.yTop, c.cy);
}

INSTANTIATE_TEST_SUITE_P(ClientSizes, Layout,
                         ::testing::Values(LayoutCase{640, 480}, LayoutCase{321, 97}, LayoutCase{2, 2},
                                           LayoutCase{1, 1}, LayoutCase{0, 0}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                             return std::to_string(info.param.cx) + "x" + std::to_string(info.param.cy);
                         });

// Start-up creates the editor and sets its font, but its size comes from the client's paint
// handling, which start() does not trigger.
TEST_F(Client, EditorHasNoSizeUntilTheClientIsPainted) {
    start("850");
    const auto* e = pm::nullDriver()->window(editor);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->cx, 0);
    EXPECT_EQ(e->cy, 0);
    EXPECT_EQ(e->font, "10.Monotype Sans Duospace WT J");
}

// ---- Resources ---------------------------------------------------------------------

TEST_F(Client, FrameGetsTheMenuOfResourceOne) {
    start("850");
    const auto* f = pm::nullDriver()->window(frame);
    ASSERT_NE(f, nullptr);
    struct Item {
        ULONG level;
        USHORT style;
        USHORT id;
        const char* text;
    };
    const USHORT bar = MIS_SUBMENU | MIS_TEXT;
    // The menu flattened in display order: each level 0 entry is followed by its own level 1
    // items, so the order of rows matters.
    const Item expected[] = {
        {0, bar, IDM_FILE, "~File"},          {1, MIS_TEXT, IDM_EXIT, "E~xit\tF3"},
        {0, bar, IDM_EDIT, "~Edit"},          {1, MIS_TEXT, IDM_CUT, "Cu~t"},
        {1, MIS_TEXT, IDM_COPY, "~Copy"},     {1, MIS_TEXT, IDM_PASTE, "~Paste"},
        {0, bar, IDM_HELP, "~Help"},          {1, MIS_TEXT, IDM_PRODUCTINFO, "Product information"},
    };
    EXPECT_EQ(f->frame.menuCodepage, 850u);
    ASSERT_EQ(f->frame.menu.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(f->frame.menu[i].level, expected[i].level);
        EXPECT_EQ(f->frame.menu[i].style, expected[i].style);
        EXPECT_EQ(f->frame.menu[i].attribute, 0);
        EXPECT_EQ(f->frame.menu[i].id, expected[i].id);
        EXPECT_EQ(f->frame.menu[i].text, expected[i].text);
    }
}

TEST_F(Client, FrameGetsFourDrawnIcons) {
    start("850");
    const auto* f = pm::nullDriver()->window(frame);
    ASSERT_NE(f, nullptr);
    struct Expected {
        int size, hot, displayWidth, displayHeight;
    };
    // The hot spot is the centre, half the size. The order is that of the images in the resource.
    const Expected expected[] = {{32, 16, 0, 0}, {16, 8, 0, 0}, {40, 20, 1024, 768}, {20, 10, 1024, 768}};
    ASSERT_EQ(f->frame.icons.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& icon = f->frame.icons[i];
        SCOPED_TRACE("image " + std::to_string(i + 1));
        EXPECT_EQ(icon.width, expected[i].size);
        EXPECT_EQ(icon.height, expected[i].size);
        EXPECT_EQ(icon.hotX, expected[i].hot);
        EXPECT_EQ(icon.hotY, expected[i].hot);
        EXPECT_EQ(icon.displayWidth, expected[i].displayWidth);
        EXPECT_EQ(icon.displayHeight, expected[i].displayHeight);
        ASSERT_EQ(icon.argb.size(), static_cast<std::size_t>(icon.width * icon.height));
        // A picture, not a square: see-through corners around an opaque
        // middle drawn in several colours.
        std::set<std::uint32_t> colours;
        // The top byte of a pixel is its opacity; fully transparent pixels do not count as
        // colours.
        for (std::uint32_t p : icon.argb)
            if (p >> 24) colours.insert(p);
        EXPECT_EQ(icon.argb.front() >> 24, 0u);
        // Half the pixels plus half a row is the centre for these even sizes: at 32 by 32, 512 +
        // 16 = 528, which is row 16, column 16.
        EXPECT_NE(icon.argb[icon.argb.size() / 2 + icon.width / 2] >> 24, 0u);
        EXPECT_GE(colours.size(), 6u);
    }
}

// F3 is the frame's accelerator for File, Exit wherever the focus is.
TEST_F(Client, F3InTheEditorPostsExitToTheClient) {
    start("850");
    // The key goes to the editor's queue as a virtual key without a character, so nothing happens
    // until the loop below fetches it.
    pm::host::post(editor, WM_CHAR, MPFROM2SHORT(KC_VIRTUALKEY | KC_SCANCODE, 0), MPFROM2SHORT(0, VK_F3));
    startTrace();
    QMSG qmsg;
    for (int i = 0; i < 10 && WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0); ++i) WinDispatchMsg(hab, &qmsg);
    stopTrace();
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [&](const std::string& line) {
        // The same post that the menu's Exit command makes, which shows that the key reached the
        // client as that command.
        return program_test::matches("WinPostMsg(" + hex(client) + ", WM_CLOSE, 0x0, 0x0) = 1", line);
    }));
}

}  // namespace
