// Copy, cut and paste on the null driver: the order of the service calls,
// and what every failing service leaves behind.
#include "../app/program_fixture.h"

#include <cstdio>

namespace {

using program_test::ClipboardText;
using program_test::ProgramTest;

std::string hex(unsigned long value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%lx", value);
    return buf;
}

enum class Op { Copy, Cut, Paste };

ULONG messageOf(Op op) {
    switch (op) {
        case Op::Copy: return MLM_COPY;
        case Op::Cut: return MLM_CUT;
        case Op::Paste: return MLM_PASTE;
    }
    return 0;
}

// ---- Call order ---------------------------------------------------------------

// The editor holds "Hello world" with "world" selected; the clipboard holds
// the given formats.  `atom` in a pattern stands for the Unicode format.
struct OrderCase {
    const char* name;
    Op op;
    ClipboardText before;
    std::vector<std::string> patterns;
};

// The conversion object for the queue's codepage, opened as every
// operation opens it.
const std::vector<std::string> kOpenConverter = {
    "WinQueryCp(*) = 0x352",
    "UniMapCpToUcsCp(0x352, *, 0xc) = 0x0",
    "UniStrcat(*, *) = *",
    "UniCreateUconvObject(u\"IBM-850@map=cdra,path=no\", *) = 0x0",
};

std::vector<std::string> copyOrder(const char* message, bool cut) {
    std::vector<std::string> p = {
        std::string("WinSendMsg(*, ") + message + ", 0x0, 0x0) = 0x5",
        // The selection is taken before the clipboard is opened.
        "WinSendMsg(*, MLM_QUERYSEL, 0x1, 0x0) = 0x6",
        "WinSendMsg(*, MLM_QUERYSEL, 0x2, 0x0) = 0xb",
        "WinSendMsg(*, MLM_QUERYFORMATTEXTLENGTH, 0x6, 0x5) = 0x5",
        "WinSendMsg(*, MLM_QUERYSELTEXT, *, 0x0) = 0x5",
        "WinOpenClipbrd(0x1) = 1",
        // Emptied before anything is converted.
        "WinEmptyClipbrd(0x1) = 1",
    };
    p.insert(p.end(), kOpenConverter.begin(), kOpenConverter.end());
    std::vector<std::string> rest = {
        "UniStrToUcs(*, *, \"world\", 0x6) = 0x0",
        "UniStrchr(*, 0x131) = 0x0",
        // The Unicode block first: 2 x units bytes, units - 1 code units.
        "DosAllocSharedMem(*, 0x0, 0xc, 0x212) = 0x0",
        "UniStrncpy(*, *, 0x5) = *",
        "WinSetClipbrdData(0x1, *, atom, 0x400) = 1",
        "UniFreeUconvObject(*) = 0x0",
        // Then the plain block: units bytes.
        "DosAllocSharedMem(*, 0x0, 0x6, 0x212) = 0x0",
        "WinSetClipbrdData(0x1, *, 0x1, 0x400) = 1",
    };
    p.insert(p.end(), rest.begin(), rest.end());
    if (cut) p.push_back("WinSendMsg(*, MLM_CLEAR, 0x0, 0x0) = *");
    p.push_back("WinCloseClipbrd(0x1) = 1");
    return p;
}

std::vector<std::string> pasteUnicodeOrder() {
    std::vector<std::string> p = {
        "WinSendMsg(*, MLM_PASTE, 0x0, 0x0) = 0x3",
        "WinOpenClipbrd(0x1) = 1",
        "WinQueryClipbrdData(0x1, atom) = 0x*",
    };
    p.insert(p.end(), kOpenConverter.begin(), kOpenConverter.end());
    std::vector<std::string> rest = {
        "UniStrlen(*) = 0x3",  // the private copy's size
        "UniStrchr(*, 0x131) = 0x0",
        "UniStrlen(*) = 0x3",
        "UniStrFromUcs(*, *, u\"Uni\", 0xd) = 0x0",
        "WinSendMsg(*, MLM_INSERT, *, 0x0) = *",
        "UniFreeUconvObject(*) = 0x0",
        // The plain text is not consulted on this path.
        "WinCloseClipbrd(0x1) = 1",
    };
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class CallOrder : public ProgramTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(CallOrder, ServicesAreCalledInTheOperationsOrder) {
    const OrderCase& c = GetParam();
    start("850");
    placeClipboard(c.before);
    setEditor("Hello world", 6, 11);

    startTrace();
    WinSendMsg(editor, messageOf(c.op), MPVOID, MPVOID);
    stopTrace();

    std::vector<std::string> patterns = c.patterns;
    for (auto& p : patterns) {
        auto at = p.find("atom");
        if (at != std::string::npos) p.replace(at, 4, hex(atomUnicodeText));
    }
    program_test::expectTrace(trace, patterns);
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, CallOrder,
    ::testing::Values(OrderCase{"Copy", Op::Copy, {u"old", "old"}, copyOrder("MLM_COPY", false)},
                      OrderCase{"Cut", Op::Cut, {u"old", "old"}, copyOrder("MLM_CUT", true)},
                      OrderCase{"PasteUnicode", Op::Paste, {u"Uni", "plain"}, pasteUnicodeOrder()},
                      OrderCase{"PastePlain",
                                Op::Paste,
                                {std::nullopt, "plain"},
                                {
                                    "WinSendMsg(*, MLM_PASTE, 0x0, 0x0) = 0x5",
                                    "WinOpenClipbrd(0x1) = 1",
                                    "WinQueryClipbrdData(0x1, atom) = 0x0",
                                    "WinQueryClipbrdData(0x1, 0x1) = 0x*",
                                    "WinSendMsg(*, MLM_INSERT, *, 0x0) = *",
                                    "WinCloseClipbrd(0x1) = 1",
                                }}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// ---- Fault matrix ---------------------------------------------------------------

// Every case starts from the editor holding "Hello world" with "world"
// selected and the clipboard holding u"Uni" and "plain".
struct FaultCase {
    const char* name;
    const char* failPoints;
    Op op;
    std::vector<std::string> boxes;
    ClipboardText after;
    std::string editor;
    LONG result;
};

const ClipboardText kBefore{u"Uni", "plain"};
const ClipboardText kBoth{u"world", "world"};
const ClipboardText kPlainOnly{std::nullopt, "world"};
const ClipboardText kUnicodeOnly{u"world", std::nullopt};

const char kUnchanged[] = "Hello world";
const char kCutDone[] = "Hello ";
const char kPasted[] = "Hello Uni";

const std::string kCopyCreate = "Error copying Unicode text:\nUniCreateUconvObject() = 00020002";
const std::string kCopyToUcs = "Error copying Unicode text:\nUniStrToUcs() = 00020005";
const std::string kCopyAllocUnicode = "Error copying Unicode text.\nDosAllocSharedMem: 0x8\n";
const std::string kCopyAllocPlain = "Error copying plain text.\nDosAllocSharedMem: 0x8\n";
const std::string kCopySetUnicode = "Error copying Unicode text: WinSetClipbrdData() failed.\nError code: 0x1012\n";
const std::string kCopySetPlain = "Error copying plain text: WinSetClipbrdData() failed.\nError code: 0x1012\n";
const std::string kPasteCreate = "Error pasting Unicode text:\nUniCreateUconvObject() = 00020002";
const std::string kPasteFromUcs = "Error pasting Unicode text:\nUniStrFromUcs() = 00020003";

// The services that fail, each with the code it fails with.
const char kCreate[] = "UniCreateUconvObject=0x20002";
const char kToUcs[] = "UniStrToUcs=0x20005";
const char kFromUcs[] = "UniStrFromUcs=0x20003";
const char kAlloc1[] = "DosAllocSharedMem=0x8@1";
const char kAlloc2[] = "DosAllocSharedMem=0x8@2";
const char kSet1[] = "WinSetClipbrdData=0x1012@1";
const char kSet2[] = "WinSetClipbrdData=0x1012@2";
const char kOpen[] = "WinOpenClipbrd=0x1011";

const FaultCase kFaults[] = {
    // Copy: the plain text is placed whatever became of the Unicode text;
    // the result is 0 only when the plain text failed.
    {"CopyNoFault", "", Op::Copy, {}, kBoth, kUnchanged, 5},
    {"CopyUniCreateUconvObject", kCreate, Op::Copy, {kCopyCreate}, kPlainOnly, kUnchanged, 5},
    {"CopyUniStrToUcs", kToUcs, Op::Copy, {kCopyToUcs}, kPlainOnly, kUnchanged, 5},
    {"CopyUniStrFromUcs", kFromUcs, Op::Copy, {}, kBoth, kUnchanged, 5},
    {"CopyDosAllocSharedMemFirst", kAlloc1, Op::Copy, {kCopyAllocUnicode}, kPlainOnly, kUnchanged, 5},
    {"CopyDosAllocSharedMemSecond", kAlloc2, Op::Copy, {kCopyAllocPlain}, kUnicodeOnly, kUnchanged, 0},
    {"CopyWinSetClipbrdDataFirst", kSet1, Op::Copy, {kCopySetUnicode}, kPlainOnly, kUnchanged, 5},
    {"CopyWinSetClipbrdDataSecond", kSet2, Op::Copy, {kCopySetPlain}, kUnicodeOnly, kUnchanged, 0},
    {"CopyWinOpenClipbrd", kOpen, Op::Copy, {}, kBefore, kUnchanged, 5},
    // Cut: the same, and the selection goes only when both formats were placed.
    {"CutNoFault", "", Op::Cut, {}, kBoth, kCutDone, 5},
    {"CutUniCreateUconvObject", kCreate, Op::Cut, {kCopyCreate}, kPlainOnly, kUnchanged, 5},
    {"CutUniStrToUcs", kToUcs, Op::Cut, {kCopyToUcs}, kPlainOnly, kUnchanged, 5},
    {"CutUniStrFromUcs", kFromUcs, Op::Cut, {}, kBoth, kCutDone, 5},
    {"CutDosAllocSharedMemFirst", kAlloc1, Op::Cut, {kCopyAllocUnicode}, kPlainOnly, kUnchanged, 5},
    {"CutDosAllocSharedMemSecond", kAlloc2, Op::Cut, {kCopyAllocPlain}, kUnicodeOnly, kUnchanged, 0},
    {"CutWinSetClipbrdDataFirst", kSet1, Op::Cut, {kCopySetUnicode}, kPlainOnly, kUnchanged, 5},
    {"CutWinSetClipbrdDataSecond", kSet2, Op::Cut, {kCopySetPlain}, kUnicodeOnly, kUnchanged, 0},
    {"CutWinOpenClipbrd", kOpen, Op::Cut, {}, kBefore, kUnchanged, 5},
    // Paste: a Unicode failure inserts nothing, not even the plain text;
    // the services that only copying uses do not matter.
    {"PasteNoFault", "", Op::Paste, {}, kBefore, kPasted, 3},
    {"PasteUniCreateUconvObject", kCreate, Op::Paste, {kPasteCreate}, kBefore, kUnchanged, 0},
    {"PasteUniStrToUcs", kToUcs, Op::Paste, {}, kBefore, kPasted, 3},
    {"PasteUniStrFromUcs", kFromUcs, Op::Paste, {kPasteFromUcs}, kBefore, kUnchanged, 0},
    {"PasteDosAllocSharedMemFirst", kAlloc1, Op::Paste, {}, kBefore, kPasted, 3},
    {"PasteDosAllocSharedMemSecond", kAlloc2, Op::Paste, {}, kBefore, kPasted, 3},
    {"PasteWinSetClipbrdDataFirst", kSet1, Op::Paste, {}, kBefore, kPasted, 3},
    {"PasteWinSetClipbrdDataSecond", kSet2, Op::Paste, {}, kBefore, kPasted, 3},
    {"PasteWinOpenClipbrd", kOpen, Op::Paste, {}, kBefore, kUnchanged, 0},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultMatrix : public ProgramTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultMatrix, FailureShowsItsBoxAndLeavesTheRightState) {
    const FaultCase& c = GetParam();
    start("850");
    placeClipboard(kBefore);
    setEditor("Hello world", 6, 11);

    ASSERT_TRUE(pm::diag::setFailPoints(c.failPoints));
    LONG result = LONGFROMMR(WinSendMsg(editor, messageOf(c.op), MPVOID, MPVOID));
    pm::diag::setFailPoints("");

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(boxTexts(), c.boxes);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.parent, HWND_DESKTOP);
        EXPECT_EQ(box.owner, HWND_DESKTOP);
        EXPECT_EQ(box.title, "Error");
        EXPECT_EQ(box.style, ULONG{MB_OK | MB_ERROR});
    }
    ClipboardText after = clipboard();  // also shows that the operation closed it
    EXPECT_EQ(after, c.after) << program_test::describe(after);
    EXPECT_EQ(editorText(), c.editor);
}

INSTANTIATE_TEST_SUITE_P(EveryFailingService, FaultMatrix, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
