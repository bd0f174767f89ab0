// The clipboard store, its shared blocks, and its bridge to the desktop as
// the null driver stands in for it.

#include "core_fixture.h"

#include <cstring>
#include <string>

namespace {

// Drives the clipboard store through open, set, query, empty and close, and watches its desktop
// side through what the null driver records: publications for content sent out at close, imports
// for foreign content asked for. Blocks pass from DosAllocSharedMem to the clipboard when
// WinSetClipbrdData accepts them, and stay with the program when it refuses. Most calls count only
// between a successful open and its close, so the tests bracket their steps that way.
class Clipboard : public CoreTest {
protected:
    void SetUp() override {
        // The session has to be up first. Its atom table starts empty, so the name must be added
        // again for each test.
        CoreTest::SetUp();
        unicode = WinAddAtom(WinQuerySystemAtomTable(), "text/unicode");
        ASSERT_NE(unicode, 0u);
    }

    // A fresh shared block holding `text` and a zero.
    PVOID block(const std::string& text) {
        PVOID p = nullptr;
        // One byte more than the text, so that the copy below brings the closing zero with it.
        EXPECT_EQ(DosAllocSharedMem(&p, nullptr, static_cast<ULONG>(text.size() + 1),
                                    PAG_COMMIT | OBJ_GIVEABLE | PAG_WRITE),
                  0u);
        std::memcpy(p, text.c_str(), text.size() + 1);
        return p;
    }

    // Reads up to the first zero byte. Address 0, the answer for a format that is not there,
    // becomes "(none)", so a comparison fails with a message instead of reading through null.
    std::string textAt(ULONG_PTR address) { return address ? reinterpret_cast<const char*>(address) : "(none)"; }

    ERRORID lastError() { return WinGetLastError(hab); }

    ATOM unicode = 0;
};

TEST_F(Clipboard, OpenIsRefusedWhileOpen) {
    ASSERT_TRUE(WinOpenClipbrd(hab));
    EXPECT_FALSE(WinOpenClipbrd(hab));
    EXPECT_EQ(lastError(), static_cast<ERRORID>(PMERR_CLIPBOARD_IN_USE));
    ASSERT_TRUE(WinCloseClipbrd(hab));
    // Opening does not nest: one close is enough to make the clipboard available again, and a
    // second close in a row fails.
    EXPECT_TRUE(WinOpenClipbrd(hab));
    EXPECT_TRUE(WinCloseClipbrd(hab));
    EXPECT_FALSE(WinCloseClipbrd(hab));
    EXPECT_EQ(lastError(), static_cast<ERRORID>(PMERR_CLIPBOARD_NOT_OPEN));
}

TEST_F(Clipboard, SetAndQueryActOnlyWhileOpen) {
    PVOID p = block("abc");
    EXPECT_FALSE(WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(p), CF_TEXT, CFI_POINTER));
    EXPECT_EQ(lastError(), static_cast<ERRORID>(PMERR_CLIPBOARD_NOT_OPEN));
    EXPECT_FALSE(WinEmptyClipbrd(hab));
    EXPECT_EQ(lastError(), static_cast<ERRORID>(PMERR_CLIPBOARD_NOT_OPEN));

    ASSERT_TRUE(WinOpenClipbrd(hab));
    // The block refused above while the clipboard was closed is still the program's, so the same
    // pointer can be offered again.
    ASSERT_TRUE(WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(p), CF_TEXT, CFI_POINTER));
    ASSERT_TRUE(WinCloseClipbrd(hab));

    EXPECT_EQ(WinQueryClipbrdData(hab, CF_TEXT), 0u);
    EXPECT_EQ(lastError(), static_cast<ERRORID>(PMERR_CLIPBOARD_NOT_OPEN));
    ASSERT_TRUE(WinOpenClipbrd(hab));
    // The query returns the very address that was placed, not that of a copy.
    EXPECT_EQ(WinQueryClipbrdData(hab, CF_TEXT), reinterpret_cast<ULONG_PTR>(p));
    EXPECT_EQ(WinQueryClipbrdData(hab, unicode), 0u);
    ULONG info = 0;
    EXPECT_TRUE(WinQueryClipbrdFmtInfo(hab, CF_TEXT, &info));
    EXPECT_EQ(info, static_cast<ULONG>(CFI_POINTER));
    EXPECT_FALSE(WinQueryClipbrdFmtInfo(hab, unicode, &info));
    WinCloseClipbrd(hab);
}

TEST_F(Clipboard, OnlyBlocksFromDosAllocSharedMemAreTaken) {
    PVOID p = block("abc");
    static char notShared[] = "stack text";
    ASSERT_TRUE(WinOpenClipbrd(hab));
    struct Case {
        ULONG_PTR data;
        ULONG fmtInfo;
    } refused[] = {
        {reinterpret_cast<ULONG_PTR>(notShared), CFI_POINTER},
        {reinterpret_cast<ULONG_PTR>(p) + 1, CFI_POINTER},  // inside a block, not its start
        {0, CFI_POINTER},
        {reinterpret_cast<ULONG_PTR>(p), 0},  // not handed over by pointer
    };
    // Each refusal must leave the store untouched, which the empty query after the loop confirms,
    // and must leave ownership of p with the program, which DosFreeMem confirms at the end.
    for (const Case& c : refused) {
        EXPECT_FALSE(WinSetClipbrdData(hab, c.data, CF_TEXT, c.fmtInfo));
        EXPECT_EQ(lastError(), static_cast<ERRORID>(PMERR_INVALID_CLIPBOARD_DATA));
    }
    EXPECT_EQ(WinQueryClipbrdData(hab, CF_TEXT), 0u);
    WinCloseClipbrd(hab);
    // A refused block is still the program's to free.
    EXPECT_EQ(DosFreeMem(p), 0u);
}

TEST_F(Clipboard, AcceptedBlockBelongsToTheClipboard) {
    PVOID p = block("mine");
    ASSERT_TRUE(WinOpenClipbrd(hab));
    ASSERT_TRUE(WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(p), CF_TEXT, CFI_POINTER));
    // The same block cannot be placed twice, nor freed by the program.
    EXPECT_FALSE(WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(p), unicode, CFI_POINTER));
    // Once accepted, the address is no longer one the program may free, so it gets the same error
    // as an address that was already freed.
    EXPECT_EQ(DosFreeMem(p), static_cast<APIRET>(ERROR_INVALID_ADDRESS));
    EXPECT_EQ(textAt(WinQueryClipbrdData(hab, CF_TEXT)), "mine");
    WinCloseClipbrd(hab);
}

TEST_F(Clipboard, ReplacingAFormatReleasesTheOldBlock) {
    ASSERT_TRUE(WinOpenClipbrd(hab));
    ASSERT_TRUE(WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(block("old")), CF_TEXT, CFI_POINTER));
    ASSERT_TRUE(WinCloseClipbrd(hab));
    // The desktop was handed the old block; it is the only holder left
    // once the store lets go of it.
    ASSERT_EQ(null->publications.size(), 1u);
    // A weak pointer watches the block without keeping it alive. Clearing the publications then
    // drops the desktop's share, which leaves the store as the one holder, so expiry shows exactly
    // when the store lets go.
    std::weak_ptr<const pm::SharedBlock> old = null->publications[0].items.at(0).block;
    null->publications.clear();
    EXPECT_FALSE(old.expired());

    ASSERT_TRUE(WinOpenClipbrd(hab));
    ASSERT_TRUE(WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(block("new")), CF_TEXT, CFI_POINTER));
    // The old block goes at the moment of replacement, not at the next close.
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(textAt(WinQueryClipbrdData(hab, CF_TEXT)), "new");
    WinCloseClipbrd(hab);
}

TEST_F(Clipboard, EmptyRemovesEveryFormat) {
    ASSERT_TRUE(WinOpenClipbrd(hab));
    WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(block("a")), CF_TEXT, CFI_POINTER);
    WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(block("b")), unicode, CFI_POINTER);
    // Enumeration starts with 0, and each answer is passed in to get the next; 0 comes back after
    // the last format.
    EXPECT_EQ(WinEnumClipbrdFmts(hab, 0), static_cast<ULONG>(CF_TEXT));
    EXPECT_EQ(WinEnumClipbrdFmts(hab, CF_TEXT), unicode);
    EXPECT_EQ(WinEnumClipbrdFmts(hab, unicode), 0u);
    ASSERT_TRUE(WinEmptyClipbrd(hab));
    EXPECT_EQ(WinQueryClipbrdData(hab, CF_TEXT), 0u);
    EXPECT_EQ(WinQueryClipbrdData(hab, unicode), 0u);
    EXPECT_EQ(WinEnumClipbrdFmts(hab, 0), 0u);
    WinCloseClipbrd(hab);
}

TEST_F(Clipboard, CloseHandsTheDesktopEveryFormatOnlyAfterAChange) {
    ASSERT_TRUE(WinOpenClipbrd(hab));
    // The query finds nothing and places nothing, so the close that follows has no change to
    // publish.
    WinQueryClipbrdData(hab, CF_TEXT);
    ASSERT_TRUE(WinCloseClipbrd(hab));
    EXPECT_TRUE(null->publications.empty()) << "reading is no change";

    ASSERT_TRUE(WinOpenClipbrd(hab));
    WinEmptyClipbrd(hab);
    // The text/unicode block is placed first, yet CF_TEXT comes first in the published items
    // below: their order does not follow the order of placing.
    WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(block("u")), unicode, CFI_POINTER);
    WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(block("plain")), CF_TEXT, CFI_POINTER);
    EXPECT_TRUE(null->publications.empty()) << "nothing goes out while the clipboard is open";
    ASSERT_TRUE(WinCloseClipbrd(hab));
    ASSERT_EQ(null->publications.size(), 1u);
    const auto& items = null->publications[0].items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].format, static_cast<ULONG>(CF_TEXT));
    EXPECT_EQ(items[0].name, "");
    EXPECT_STREQ(reinterpret_cast<const char*>(items[0].block->data()), "plain");
    EXPECT_EQ(items[1].format, unicode);
    EXPECT_EQ(items[1].name, "text/unicode");
    EXPECT_EQ(null->publications[0].codepage, 850u);

    // Emptying alone is a change too: the desktop is told it is empty.
    ASSERT_TRUE(WinOpenClipbrd(hab));
    WinEmptyClipbrd(hab);
    WinCloseClipbrd(hab);
    // The count goes from one to two although nothing was placed, because the empty list is itself
    // a publication.
    ASSERT_EQ(null->publications.size(), 2u);
    EXPECT_TRUE(null->publications[1].items.empty());
}

TEST_F(Clipboard, ForeignContentIsFetchedOnRequestAndKept) {
    ASSERT_TRUE(WinOpenClipbrd(hab));
    WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(block("ours")), CF_TEXT, CFI_POINTER);
    WinCloseClipbrd(hab);

    // The length 4 is given because the zeros inside would otherwise cut the string short. The
    // bytes are two little-endian code units, t and h, with no terminator of their own; reading
    // them back as a zero-terminated string below relies on a zero unit behind them in the
    // imported block.
    null->setForeignClipboard({{"", "theirs"}, {"text/unicode", std::string("t\0h\0", 4)}});
    ASSERT_TRUE(WinOpenClipbrd(hab));
    EXPECT_TRUE(null->imports.empty()) << "nothing is fetched before it is asked for";
    ULONG_PTR text = WinQueryClipbrdData(hab, CF_TEXT);
    EXPECT_EQ(textAt(text), "theirs");
    // The second query returns the same address: the first import is kept, so a pointer already
    // handed out stays good.
    EXPECT_EQ(WinQueryClipbrdData(hab, CF_TEXT), text);
    const auto* ucs = reinterpret_cast<const char16_t*>(WinQueryClipbrdData(hab, unicode));
    ASSERT_NE(ucs, nullptr);
    EXPECT_EQ(std::u16string(ucs), u"th");
    ATOM other = WinAddAtom(WinQuerySystemAtomTable(), "text/html");
    EXPECT_EQ(WinQueryClipbrdData(hab, other), 0u);
    // A failed request is remembered as well; asking again does not go back to the desktop.
    EXPECT_EQ(WinQueryClipbrdData(hab, other), 0u);
    EXPECT_EQ(WinQueryClipbrdData(hab, 0x77), 0u) << "a number with no name is not asked for";
    using Import = std::pair<ULONG, std::string>;
    // Six queries lead to three imports: CF_TEXT and text/html were each asked for twice but
    // fetched once, and 0x77 never reached the driver.
    EXPECT_EQ(null->imports, (std::vector<Import>{{CF_TEXT, ""}, {unicode, "text/unicode"}, {other, "text/html"}}));
    ASSERT_TRUE(WinCloseClipbrd(hab));
    // The one publication is the "ours" placed at the start.
    EXPECT_EQ(null->publications.size(), 1u) << "reading foreign content publishes nothing";

    // The program's own change ends the foreign content: nothing more is
    // fetched, and the desktop gets what the program placed.
    ASSERT_TRUE(WinOpenClipbrd(hab));
    WinEmptyClipbrd(hab);
    EXPECT_EQ(WinQueryClipbrdData(hab, CF_TEXT), 0u);
    WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(block("again")), CF_TEXT, CFI_POINTER);
    WinCloseClipbrd(hab);
    // Still the three imports from before, so the query after WinEmptyClipbrd was answered by the
    // store alone.
    EXPECT_EQ(null->imports.size(), 3u);
    ASSERT_EQ(null->publications.size(), 2u);
    EXPECT_FALSE(null->clipboardForeign());
    ASSERT_TRUE(WinOpenClipbrd(hab));
    EXPECT_EQ(textAt(WinQueryClipbrdData(hab, CF_TEXT)), "again");
    WinCloseClipbrd(hab);
}

TEST_F(Clipboard, SharedMemoryIsZeroFilledAndSized) {
    PVOID p = nullptr;
    ASSERT_EQ(DosAllocSharedMem(&p, nullptr, 4096, PAG_COMMIT | OBJ_GIVEABLE | PAG_WRITE), 0u);
    ASSERT_NE(p, nullptr);
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0) << i;
    ASSERT_TRUE(WinOpenClipbrd(hab));
    ASSERT_TRUE(WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(p), CF_TEXT, CFI_POINTER));
    WinCloseClipbrd(hab);
    // The desktop gets the size that was allocated, not the length of the text: this block is all
    // zeros and still counts 4096 bytes.
    EXPECT_EQ(null->publications.at(0).items.at(0).block->size(), 4096u);

    // A large block is handed out without being written first.
    PVOID big = nullptr;
    ASSERT_EQ(DosAllocSharedMem(&big, nullptr, 512u << 20, PAG_COMMIT | PAG_WRITE), 0u);
    // Looks only at the last byte of the 512 MiB, offset 536870911. Checking every byte, as done
    // above for 4096, would bring the whole block into memory.
    EXPECT_EQ(static_cast<const unsigned char*>(big)[(512u << 20) - 1], 0);
    EXPECT_EQ(DosFreeMem(big), 0u);
    // The first free ended the block, so its address is now unknown.
    EXPECT_EQ(DosFreeMem(big), static_cast<APIRET>(ERROR_INVALID_ADDRESS));
}

TEST_F(Clipboard, SharedMemoryRefusesWhatItDoesNotSupport) {
    PVOID p = nullptr;
    struct Case {
        PPVOID ppb;
        PCSZ name;
        ULONG cb;
        ULONG flags;
    } cases[] = {
        {&p, "\\SHAREMEM\\NAMED", 16, PAG_COMMIT | PAG_WRITE},
        {&p, nullptr, 0, PAG_COMMIT | PAG_WRITE},
        {&p, nullptr, 16, PAG_WRITE | OBJ_GIVEABLE},  // not committed
        {nullptr, nullptr, 16, PAG_COMMIT | PAG_WRITE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DosAllocSharedMem(c.ppb, c.name, c.cb, c.flags), static_cast<APIRET>(ERROR_INVALID_PARAMETER));
        // A refused call must not write to the caller's pointer, so p stays null through all the
        // cases.
        EXPECT_EQ(p, nullptr);
    }
}

}  // namespace
