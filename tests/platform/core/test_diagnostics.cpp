// The trace of service calls and the fail points, as the services use them.

#include "core_fixture.h"

#include <cstring>

namespace {

// Kept at file scope because ClientProc is a plain function and cannot reach the fixture's
// members; SetUp stores a fresh handle for each test.
HWND hwndEditor = 0;

// Answers WM_COMMAND by asking the editor for the start of its selection, so one send to the
// client causes a second send inside it. Both return 5 with the selection SetUp makes.
MRESULT ClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_COMMAND) return WinSendMsg(hwndEditor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), 0);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class Diagnostics : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ASSERT_TRUE(WinRegisterClass(hab, "Client", ClientProc, 0, 0));
        ULONG flags = FCF_TITLEBAR;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Client", "", 0, 0, 1, &client);
        // Made right after the frame and the client. Another window made before it would change
        // the handle 0x30002 that the nested-call test spells out.
        hwndEditor = WinCreateWindow(client, WC_MLE, "", 0, 0, 0, 0, 0, client, HWND_TOP, 2, nullptr, nullptr);
        ASSERT_NE(hwndEditor, 0u);
        null->setEditorText(hwndEditor, u"0123456789");
        // The two ends differ, so a result tells which was asked for: 5 is the minimum, 7 the
        // maximum. The selected text is "56", two bytes.
        null->editorStore(hwndEditor)->setSelection(5, 7);
    }

    PVOID allocate(ULONG cb) {
        PVOID p = nullptr;
        EXPECT_EQ(DosAllocSharedMem(&p, nullptr, cb, PAG_COMMIT | OBJ_GIVEABLE | PAG_WRITE), 0u);
        return p;
    }

    // Writes an address as the trace does: lower case, with no leading zeros. Window handles are
    // cast to a pointer first so that they can use it too.
    static std::string hex(const void* p) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
        return buf;
    }

    HWND frame = 0, client = 0;
};

TEST_F(Diagnostics, TraceLinesNameMessagesAndShowNumbersInHex) {
    auto& lines = traceLines();
    // The argument is evaluated first, so the atom table query gives the first line and WinAddAtom
    // the second.
    ATOM atom = WinAddAtom(WinQuerySystemAtomTable(), "text/unicode");
    WinSendMsg(hwndEditor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), 0);
    PVOID block = allocate(16);
    WinOpenClipbrd(hab);
    WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(block), atom, CFI_POINTER);
    WinCloseClipbrd(hab);
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Error copying plain text.\nDosAllocSharedMem: 0x8\n", "Error", 0,
                  MB_OK | MB_ERROR);
    // 0x4321 has no name in the trace and appears as a number. The second parameter must stay
    // eight digits long, not be sign-extended.
    WinPostMsg(client, 0x4321, 0, MPFROMLONG(0xFFFFFFFF));

    std::vector<std::string> expected = {
        "WinQuerySystemAtomTable() = 0x50001",
        "WinAddAtom(0x50001, \"text/unicode\") = 0xc001",
        "WinSendMsg(" + hex(reinterpret_cast<void*>(uintptr_t{hwndEditor})) + ", MLM_QUERYSEL, 0x2, 0x0) = 0x7",
        "",  // DosAllocSharedMem, filled in below
        "WinOpenClipbrd(0x1) = 1",
        "WinSetClipbrdData(0x1, " + hex(block) + ", 0xc001, 0x400) = 1",
        "WinCloseClipbrd(0x1) = 1",
        "WinMessageBox(0x1, 0x1, \"Error copying plain text.\\nDosAllocSharedMem: 0x8\\n\", \"Error\", 0x0, 0x40) = 0x1",
        "WinPostMsg(" + hex(reinterpret_cast<void*>(uintptr_t{client})) + ", 0x4321, 0x0, 0xffffffff) = 1",
    };
    // The address DosAllocSharedMem wrote to is the test's own; take it from the line.
    ASSERT_EQ(lines.size(), expected.size());
    // 0x10 is the 16 bytes asked for, and 0x212 is the three flags that allocate() combines.
    const std::string head = "DosAllocSharedMem(0x", tail = ", 0x0, 0x10, 0x212) = 0x0";
    // With a start position of 0, rfind can match only at the beginning of the line.
    ASSERT_EQ(lines[3].rfind(head, 0), 0u) << lines[3];
    // Asks for at least one address digit between head and tail, and keeps the subtraction below
    // from wrapping on a short line.
    ASSERT_GT(lines[3].size(), head.size() + tail.size()) << lines[3];
    ASSERT_EQ(lines[3].substr(lines[3].size() - tail.size()), tail) << lines[3];
    expected[3] = lines[3];
    EXPECT_EQ(lines, expected);
}

TEST_F(Diagnostics, NestedCallsAreWrittenInCallOrder) {
    auto& lines = traceLines();
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(21), 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "WinSendMsg(" + hex(reinterpret_cast<void*>(uintptr_t{client})) + ", WM_COMMAND, 0x15, 0x0) = 0x5");
    // The editor is the third window the program makes, as in a real run.
    EXPECT_EQ(lines[1], "WinSendMsg(0x30002, MLM_QUERYSEL, 0x1, 0x0) = 0x5");
}

TEST_F(Diagnostics, TheEditorsOwnClipboardWorkIsNotTracedAsTheProgramsCalls) {
    auto& lines = traceLines();
    // The editor fills the clipboard itself while handling this message, yet one line is expected:
    // the send, with the two bytes copied as its result.
    WinSendMsg(hwndEditor, MLM_COPY, 0, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "WinSendMsg(" + hex(reinterpret_cast<void*>(uintptr_t{hwndEditor})) + ", MLM_COPY, 0x0, 0x0) = 0x2");
}

TEST_F(Diagnostics, FailPointMakesTheNthCallFailWithItsCode) {
    // "@2" limits the failure to the second call. Without a number, as for WinSetClipbrdData, both
    // calls made below fail.
    ASSERT_TRUE(pm::diag::setFailPoints("DosAllocSharedMem=0x8@2,WinSetClipbrdData=0x1001"));
    PVOID p = nullptr;
    EXPECT_EQ(DosAllocSharedMem(&p, nullptr, 8, 0x212), 0u);
    PVOID q = nullptr;
    // A Dos call returns the code itself and leaves q null; the Win calls below return FALSE and
    // give theirs through WinGetLastError.
    EXPECT_EQ(DosAllocSharedMem(&q, nullptr, 8, 0x212), 8u);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(DosAllocSharedMem(&q, nullptr, 8, 0x212), 0u);

    ASSERT_TRUE(WinOpenClipbrd(hab));
    for (PVOID block : {p, q}) {
        EXPECT_FALSE(WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(block), CF_TEXT, CFI_POINTER));
        EXPECT_EQ(WinGetLastError(hab), 0x1001u);
    }
    EXPECT_EQ(WinQueryClipbrdData(hab, CF_TEXT), 0u) << "a failed placement takes nothing";
    WinCloseClipbrd(hab);
    // Both blocks can still be freed, so the refused placements left them with the program.
    EXPECT_EQ(DosFreeMem(p), 0u);
    EXPECT_EQ(DosFreeMem(q), 0u);
}

TEST_F(Diagnostics, FailPointsReachEveryKindOfService) {
    struct Case {
        const char* setting;
        std::function<bool()> failed;  // the call, true when it reported failure
        ERRORID lastError;
    };
    ULONG flags = 0;
    HWND hwndClient = 0;
    // Each lambda turns its service's own failure value into true. The WinSendMsg case asks for
    // the selection's maximum, 7 on success, so a zero there means failure.
    Case cases[] = {
        {"WinOpenClipbrd=0x1011", [&] { return !WinOpenClipbrd(hab); }, 0x1011},
        {"WinRegisterClass=0x1006", [&] { return !WinRegisterClass(hab, "Other", ClientProc, 0, 0); }, 0x1006},
        {"WinCreateStdWindow=0x1005@1",
         [&] { return !WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Client", "", 0, 0, 1, &hwndClient); }, 0x1005},
        {"WinCreateWindow=0x1003",
         [&] { return !WinCreateWindow(client, WC_MLE, "", 0, 0, 0, 0, 0, client, HWND_TOP, 3, nullptr, nullptr); },
         0x1003},
        {"WinAddAtom=0x1020", [&] { return !WinAddAtom(WinQuerySystemAtomTable(), "x"); }, 0x1020},
        {"WinSendMsg=0x1001", [&] { return !WinSendMsg(hwndEditor, MLM_QUERYSEL, MPFROMSHORT(2), 0); }, 0x1001},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(pm::diag::setFailPoints(c.setting)) << c.setting;
        EXPECT_TRUE(c.failed()) << c.setting;
        EXPECT_EQ(WinGetLastError(hab), c.lastError) << c.setting;
    }
    pm::diag::setFailPoints("");
    // This is the call the first case made fail, so its success shows that the fail points are
    // gone.
    EXPECT_TRUE(WinOpenClipbrd(hab));
    WinCloseClipbrd(hab);
}

}  // namespace
