// Sending, posting and dispatching; the loop's end; subclassing; window
// creation and destruction.

#include "core_fixture.h"

#include <string>
#include <vector>

namespace {

// One message as a window procedure received it. The name in by is needed because the procedures
// of a subclass chain get the same window and message.
struct Seen {
    HWND hwnd;
    ULONG msg;
    std::string by;
    bool operator==(const Seen&) const = default;
};

// Shared by the window procedures below, which are plain functions without access to the fixture.
// Tests that create more windows clear it afterwards to drop the WM_CREATE entries.
std::vector<Seen> seen;

// Returns 0x100 plus the command's number, so a test can tell that the answer came from here:
// command 5 gives 0x105. Other messages get the default handling, which turns WM_CLOSE into the
// end of the loop.
MRESULT RecordingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    seen.push_back({hwnd, msg, "class"});
    if (msg == WM_COMMAND) return MRFROMLONG(0x100 + SHORT1FROMMP(mp1));
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Each subclass needs a variable of its own for the procedure it replaced. With a shared one, the
// second subclassing would store FirstSubclass there, and FirstSubclass would then call itself
// without end.
PFNWP pfnFirstOld = nullptr;
PFNWP pfnSecondOld = nullptr;

MRESULT FirstSubclass(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    seen.push_back({hwnd, msg, "first"});
    return pfnFirstOld(hwnd, msg, mp1, mp2);
}

// Keeps command 7 for itself and answers 0x77, so the older procedures do not see it. Everything
// else is recorded and passed down the chain.
MRESULT SecondSubclass(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    seen.push_back({hwnd, msg, "second"});
    if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == 7) return MRFROMLONG(0x77);  // taken here
    return pfnSecondOld(hwnd, msg, mp1, mp2);
}

// Sends a message to itself while handling the posted one, to show that a
// send runs at once, inside the dispatch, before the next posted message.
MRESULT NestingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    seen.push_back({hwnd, msg, "nest"});
    // Only command 1 starts the nested calls; commands 2 and 3 come back through this same
    // procedure and would otherwise go on without end.
    if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == 1) {
        // Posted before the send below, yet handled after it, which is what shows the difference
        // between the two.
        WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(3), 0);
        WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(2), 0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class Messages : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Must come before the window is made: the first test expects the client's WM_CREATE to be
        // the only entry.
        seen.clear();
        // The style is there to be found again in the host's record of the client.
        ASSERT_TRUE(WinRegisterClass(hab, "Recording", RecordingProc, CS_SIZEREDRAW, 0));
        ASSERT_TRUE(WinRegisterClass(hab, "Nesting", NestingProc, 0, 0));
        ULONG flags = FCF_TITLEBAR | FCF_SYSMENU;
        frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "Recording", "Title", 0, 0, 1, &client);
        ASSERT_NE(frame, 0u);
        ASSERT_NE(client, 0u);
    }

    // Runs the loop as the program's main does; returns what it dispatched.
    int runLoop() {
        // WinGetMsg returns false for WM_QUIT but still fills in qmsg, so the message can be
        // checked after the loop. WM_QUIT is not part of the count.
        QMSG qmsg;
        int n = 0;
        while (WinGetMsg(hab, &qmsg, 0, 0, 0)) {
            WinDispatchMsg(hab, &qmsg);
            ++n;
        }
        EXPECT_EQ(qmsg.msg, static_cast<ULONG>(WM_QUIT));
        return n;
    }

    HWND frame = 0;
    HWND client = 0;
};

TEST_F(Messages, StdWindowBuildsFrameAndClientAndSendsCreate) {
    EXPECT_EQ(WinWindowFromID(frame, FID_CLIENT), client);
    EXPECT_EQ(WinQueryWindow(client, QW_PARENT), frame);
    EXPECT_EQ(WinQueryWindow(frame, QW_PARENT), static_cast<HWND>(HWND_DESKTOP));
    // Only the client runs RecordingProc, so the frame's own creation leaves no entry.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (Seen{client, WM_CREATE, "class"}));
    const auto* record = null->window(frame);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->frame.title, "Title");
    EXPECT_EQ(record->frame.createFlags, static_cast<ULONG>(FCF_TITLEBAR | FCF_SYSMENU));
    ASSERT_NE(null->window(client), nullptr);
    EXPECT_EQ(null->window(client)->style, static_cast<ULONG>(CS_SIZEREDRAW));
    RECTL rect;
    ASSERT_TRUE(WinQueryWindowRect(client, &rect));
    // The size the null driver gives a client when none was set. Coordinates start at the lower
    // left, so the height is found in yTop.
    EXPECT_EQ(rect.xRight, 640);
    EXPECT_EQ(rect.yTop, 480);
}

TEST_F(Messages, SendRunsAtOncePostWaitsForTheLoop) {
    HWND nest = WinCreateWindow(client, "Nesting", "", 0, 0, 0, 0, 0, client, HWND_TOP, 5, nullptr, nullptr);
    ASSERT_NE(nest, 0u);
    seen.clear();
    ASSERT_TRUE(WinPostMsg(nest, WM_COMMAND, MPFROMSHORT(1), 0));
    ASSERT_TRUE(WinPostMsg(client, WM_COMMAND, MPFROMSHORT(4), 0));
    EXPECT_TRUE(seen.empty()) << "a posted message must wait for the loop";
    // Three messages are dispatched but four are recorded, because the sent command 2 does not
    // pass through the queue.
    EXPECT_EQ(runLoop(), 3);
    std::vector<Seen> expected = {
        {nest, WM_COMMAND, "nest"},    // posted 1
        {nest, WM_COMMAND, "nest"},    // sent 2, inside 1
        {client, WM_COMMAND, "class"}, // posted 4, before 3 that 1 posted later
        {nest, WM_COMMAND, "nest"},    // posted 3
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(WinSendMsg(client, WM_COMMAND, MPFROMSHORT(9), 0), MRFROMLONG(0x109));
}

TEST_F(Messages, CloseThroughTheDefaultProcedureEndsTheLoop) {
    ASSERT_TRUE(WinPostMsg(client, WM_COMMAND, MPFROMSHORT(1), 0));
    ASSERT_TRUE(WinPostMsg(client, WM_CLOSE, 0, 0));
    ASSERT_TRUE(WinPostMsg(client, WM_COMMAND, MPFROMSHORT(2), 0));
    // Nothing that is waited for is left when WM_QUIT arrives: the null
    // driver would also post WM_QUIT when the queue runs dry, so the proof
    // is that the command behind WM_CLOSE still comes before the quit.
    QMSG qmsg;
    // The loop is written out here, not left to runLoop, because the order of the messages matters
    // and not just their number.
    std::vector<ULONG> got;
    while (WinGetMsg(hab, &qmsg, 0, 0, 0)) {
        got.push_back(qmsg.msg);
        WinDispatchMsg(hab, &qmsg);
    }
    EXPECT_EQ(got, (std::vector<ULONG>{WM_COMMAND, WM_CLOSE, WM_COMMAND}));
    EXPECT_EQ(qmsg.msg, static_cast<ULONG>(WM_QUIT));
    EXPECT_EQ(null->waits, 0) << "WM_QUIT came from WinDefWindowProc, not from an empty queue";
}

TEST_F(Messages, FrameForwardsCloseAndCommandsToItsClient) {
    seen.clear();
    // The client's answer, 0x100 plus 5, comes back through the frame to the sender.
    EXPECT_EQ(WinSendMsg(frame, WM_COMMAND, MPFROMSHORT(5), 0), MRFROMLONG(0x105));
    WinSendMsg(frame, WM_CLOSE, 0, 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{client, WM_COMMAND, "class"}, {client, WM_CLOSE, "class"}}));
    QMSG qmsg;
    // Handling the sent WM_CLOSE has already posted WM_QUIT, so the first WinGetMsg ends the loop
    // without waiting.
    EXPECT_FALSE(WinGetMsg(hab, &qmsg, 0, 0, 0));
    EXPECT_EQ(null->waits, 0);
}

TEST_F(Messages, IdleCallbackFeedsTheLoopUntilItStops) {
    int rounds = 0;
    // Called when the queue is empty. The first three calls post commands 1, 2 and 3; the fourth
    // posts nothing, and the loop ends. That makes three dispatches and four waits.
    null->setIdleCallback([&] {
        if (rounds < 3) pm::host::post(client, WM_COMMAND, MPFROMSHORT(++rounds), 0);
    });
    EXPECT_EQ(runLoop(), 3);
    EXPECT_EQ(null->waits, 4);
}

TEST_F(Messages, SubclassesChainNewestFirst) {
    // WinSubclassWindow returns the procedure that was in place. It has to be stored before a
    // message arrives, since the new procedure calls through it.
    pfnFirstOld = WinSubclassWindow(client, FirstSubclass);
    EXPECT_EQ(pfnFirstOld, RecordingProc);
    pfnSecondOld = WinSubclassWindow(client, SecondSubclass);
    EXPECT_EQ(pfnSecondOld, FirstSubclass);
    seen.clear();

    // Command 1 passes through all three procedures and returns the class's 0x101. Command 7 stops
    // at the newest one, which leaves a single entry and the answer 0x77.
    EXPECT_EQ(WinSendMsg(client, WM_COMMAND, MPFROMSHORT(1), 0), MRFROMLONG(0x101));
    EXPECT_EQ(WinSendMsg(client, WM_COMMAND, MPFROMSHORT(7), 0), MRFROMLONG(0x77));
    std::vector<Seen> expected = {
        {client, WM_COMMAND, "second"}, {client, WM_COMMAND, "first"}, {client, WM_COMMAND, "class"},
        {client, WM_COMMAND, "second"},
    };
    EXPECT_EQ(seen, expected);

    // A dispatched message takes the same chain.
    seen.clear();
    WinPostMsg(client, WM_COMMAND, MPFROMSHORT(2), 0);
    runLoop();
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(Messages, SendDlgItemMsgFindsTheChildById) {
    HWND child = WinCreateWindow(client, "Recording", "", 0, 0, 0, 0, 0, client, HWND_TOP, 42, nullptr, nullptr);
    ASSERT_NE(child, 0u);
    EXPECT_EQ(WinWindowFromID(client, 42), child);
    EXPECT_EQ(WinQueryWindow(child, QW_OWNER), client);
    seen.clear();
    // The message reaches the child directly; the parent that was named in the call records
    // nothing.
    EXPECT_EQ(WinSendDlgItemMsg(client, 42, WM_COMMAND, MPFROMSHORT(3), 0), MRFROMLONG(0x103));
    EXPECT_EQ(seen, (std::vector<Seen>{{child, WM_COMMAND, "class"}}));

    // No child has the number 43, so the result is zero and the reason is left in the last error.
    EXPECT_EQ(WinSendDlgItemMsg(client, 43, WM_COMMAND, 0, 0), MRESULT{});
    EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INVALID_HWND));
    EXPECT_EQ(WinGetLastError(hab), 0u) << "reading the last error clears it";
}

TEST_F(Messages, DispatchMarksPersonsMessagesBusyAndReportsEach) {
    WinPostMsg(client, WM_COMMAND, MPFROMSHORT(1), 0);
    WinPostMsg(client, WM_PAINT, 0, 0);
    WinPostMsg(client, WM_CHAR, MPFROMSHORT(KC_CHAR), MPFROMSHORT('a'));
    runLoop();
    // Three messages are dispatched but only two of them mark the host busy. The depth of zero
    // shows that every mark was taken back.
    EXPECT_EQ(null->busyCalls, 2);
    EXPECT_EQ(null->busyDepth, 0);
    ASSERT_EQ(null->dispatched.size(), 3u);
    EXPECT_EQ(null->dispatched[1].msg, static_cast<ULONG>(WM_PAINT));
}

TEST_F(Messages, DestroyingTheFrameDestroysChildrenAfterTheirParentHearsOfIt) {
    HWND child = WinCreateWindow(client, "Recording", "", 0, 0, 0, 0, 0, client, HWND_TOP, 2, nullptr, nullptr);
    HWND editor = WinCreateWindow(client, WC_MLE, "", WS_VISIBLE, 0, 0, 0, 0, client, HWND_TOP, 3, nullptr, nullptr);
    ASSERT_NE(child, 0u);
    ASSERT_NE(editor, 0u);
    // Left waiting on purpose, to show below that destroying the window also removes its messages
    // from the queue.
    WinPostMsg(child, WM_COMMAND, 0, 0);
    seen.clear();

    ASSERT_TRUE(WinDestroyWindow(frame));
    // WM_DESTROY goes from parent to child, the reverse of the order in which the host is told.
    // The frame and the editor have procedures of their own and so leave no entry.
    EXPECT_EQ(seen, (std::vector<Seen>{{client, WM_DESTROY, "class"}, {child, WM_DESTROY, "class"}}));
    for (HWND hwnd : {frame, client, child, editor}) EXPECT_FALSE(WinIsWindow(hab, hwnd)) << hwnd;
    // The host is told children first, so it never deletes a parent under them.
    EXPECT_EQ(null->destroyed, (std::vector<HWND>{child, editor, client, frame}));
    // What was posted to a destroyed window is gone with it.
    QMSG qmsg;
    EXPECT_FALSE(WinGetMsg(hab, &qmsg, 0, 0, 0));
    // The handle is no longer valid, so destroying the frame a second time is refused with an
    // error.
    EXPECT_FALSE(WinDestroyWindow(frame));
    EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INVALID_HWND));
}

TEST_F(Messages, UnknownClassesAndHandlesAreRefused) {
    ULONG flags = 0;
    HWND hwndClient = 0;
    EXPECT_EQ(WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "NoSuchClass", "", 0, 0, 1, &hwndClient), 0u);
    EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_CLASS_NOT_FOUND));
    // 0x3FFFF is a handle that belongs to no window. Each refused call is followed by its own look
    // at the last error, because reading it clears it.
    EXPECT_EQ(WinCreateWindow(0x3FFFF, "Recording", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr), 0u);
    EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INVALID_HWND));
    EXPECT_FALSE(WinPostMsg(0x3FFFF, WM_COMMAND, 0, 0));
    EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INVALID_HWND));
    // The editor's class is already there without the program registering it, so its name cannot
    // be taken.
    EXPECT_FALSE(WinRegisterClass(hab, WC_MLE, RecordingProc, 0, 0));
    EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_CLASS_EXISTS));
}

TEST_F(Messages, WindowPositionAndFontGoToTheHostAsGiven) {
    HWND editor = WinCreateWindow(client, WC_MLE, "", WS_VISIBLE | MLS_BORDER, 0, 0, 0, 0, client, HWND_TOP, 2,
                                  nullptr, nullptr);
    ASSERT_NE(editor, 0u);
    EXPECT_EQ(null->window(editor)->cx, 0) << "an editor made with no size has none";
    ASSERT_TRUE(WinSetWindowPos(editor, HWND_TOP, 1, 1, -1, -3, SWP_MOVE | SWP_SIZE));
    // Negative sizes reach the host unchanged; they are neither clamped to zero nor refused.
    EXPECT_EQ(null->window(editor)->cx, -1);
    EXPECT_EQ(null->window(editor)->cy, -3);
    char font[] = "10.Monotype Sans Duospace WT J and more";
    // The length decides how much is taken, not the terminating zero: the first 30 characters end
    // at "WT J", and " and more" is dropped.
    ASSERT_TRUE(WinSetPresParam(editor, PP_FONTNAMESIZE, 30, font));
    EXPECT_EQ(null->window(editor)->font, "10.Monotype Sans Duospace WT J");
    ASSERT_TRUE(WinSetFocus(HWND_DESKTOP, editor));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), editor);
    EXPECT_EQ(null->focus, editor);
}

TEST_F(Messages, PaintHandsOutAPresentationSpaceAndFillsGoToTheHost) {
    // Static because a member function of a local class cannot use the ordinary local variables of
    // the function around it.
    static HWND painted = 0;
    struct Painter {
        static MRESULT Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
            if (msg != WM_PAINT) return WinDefWindowProc(hwnd, msg, mp1, mp2);
            painted = hwnd;
            // The fill needs the presentation space handed out here; the end of the test shows
            // that a fill with any old number is refused.
            HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
            RECTL rect;
            WinQueryWindowRect(hwnd, &rect);
            WinFillRect(hps, &rect, SYSCLR_DIALOGBACKGROUND);
            WinEndPaint(hps);
            return 0;
        }
    };
    WinSubclassWindow(client, Painter::Proc);
    // Set after the window was created, so the 200 by 100 fill shows that the procedure gets the
    // current size when it paints.
    null->setWindowSize(client, 200, 100);
    pm::host::paint(client);
    EXPECT_EQ(painted, client);
    ASSERT_EQ(null->fills.size(), 1u);
    EXPECT_EQ(null->fills[0].hwnd, client);
    EXPECT_EQ(null->fills[0].rect.xRight, 200);
    EXPECT_EQ(null->fills[0].rect.yTop, 100);
    EXPECT_EQ(null->fills[0].color, SYSCLR_DIALOGBACKGROUND);

    RECTL rect{0, 0, 1, 1};
    EXPECT_FALSE(WinFillRect(0x12345, &rect, CLR_BLACK));
    EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_NOT_IN_PAINT));
}

TEST_F(Messages, MessageBoxGoesToTheHookOrElseTheHost) {
    // No hook is set yet, so the box goes to the host, which records it and answers OK.
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, client, "Text", "Title", 0, MB_OK | MB_ERROR),
              static_cast<ULONG>(MBID_OK));
    ASSERT_EQ(null->messageBoxes.size(), 1u);
    EXPECT_EQ(null->messageBoxes[0].owner, client);
    EXPECT_EQ(null->messageBoxes[0].text, "Text");
    EXPECT_EQ(null->messageBoxes[0].style, static_cast<ULONG>(MB_OK | MB_ERROR));

    std::vector<pm::test::MessageBoxCall> calls;
    // Answers Cancel where the host answered OK, so the result shows which of the two replied.
    pm::test::setMessageBoxHook([&](const pm::test::MessageBoxCall& c) {
        calls.push_back(c);
        return ULONG{MBID_CANCEL};
    });
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Error copying", "Error", 7, 0x40),
              static_cast<ULONG>(MBID_CANCEL));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].parent, static_cast<HWND>(HWND_DESKTOP));
    EXPECT_EQ(calls[0].owner, static_cast<HWND>(HWND_DESKTOP));
    EXPECT_EQ(calls[0].text, "Error copying");
    EXPECT_EQ(calls[0].title, "Error");
    EXPECT_EQ(calls[0].id, 7u);
    EXPECT_EQ(calls[0].style, 0x40u);
    // Still the one box from before the hook was set: a box the hook answers does not reach the
    // host as well.
    EXPECT_EQ(null->messageBoxes.size(), 1u);
}

}  // namespace
