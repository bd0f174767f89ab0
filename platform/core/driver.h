// The boundary between the window system's core and the host that shows it.
//
// The core keeps windows, classes, the queue, atoms, the clipboard store
// and shared memory; it knows nothing of the host toolkit.  Everything a
// person sees or touches goes through one Driver: the Qt driver on a
// desktop, the null driver in unit tests.  The driver talks back to the
// core only through the functions in pm::host below.
#pragma once

#include "pmwin.h"
#include "textstore.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pm {

// A zero-filled shared memory object from DosAllocSharedMem.  Whoever holds
// the last reference releases it; the clipboard store and the desktop
// bridge share blocks this way, so a rendering in progress keeps its block
// alive even when the program empties the clipboard meanwhile.
class SharedBlock {
public:
    SharedBlock(std::byte* address, std::size_t size) : m_address(address), m_size(size) {}
    ~SharedBlock();
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    std::byte* data() const { return m_address; }
    std::size_t size() const { return m_size; }

private:
    std::byte* m_address;
    std::size_t m_size;
};

using BlockPtr = std::shared_ptr<SharedBlock>;

struct MenuItem {
    ULONG level = 0;  // 0: menu bar
    USHORT style = 0;
    USHORT attribute = 0;
    USHORT id = 0;
    std::string text;  // in the template's codepage; "~" marks the mnemonic
};

// One image of an icon, decoded: ARGB pixels top row first.
struct IconImage {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    int displayWidth = 0;
    int displayHeight = 0;
    std::vector<std::uint32_t> argb;
};

namespace core {
// Decodes every image of a bitmap-array icon file.  Public, so that the
// icon theme's PNGs (pm_iconexport) come from the same decoder as the
// frame's icon.
std::vector<IconImage> decodeIcons(const void* data, std::size_t size);
}  // namespace core

struct FrameSpec {
    std::string title;
    ULONG createFlags = 0;  // FCF_*
    ULONG style = 0;        // WS_*
    std::vector<MenuItem> menu;  // empty when FCF_MENU is not set or there is none
    ULONG menuCodepage = 850;
    std::vector<IconImage> icons;
};

// One format of the clipboard as the bridge publishes it.
struct ClipboardItem {
    ULONG format = 0;
    std::string name;  // the atom's name for registered formats; "" for CF_TEXT
    std::shared_ptr<const SharedBlock> block;
};

class Driver {
public:
    virtual ~Driver() = default;

    // ---- Windows.  Coordinates are the classic ones: relative to the
    // parent, origin at the bottom left.
    virtual void createFrame(HWND frame, const FrameSpec& frameSpec) = 0;
    virtual void createClient(HWND client, HWND frame, ULONG classStyle) = 0;
    // The editor's text lives in `store`, which the core owns and shares
    // with the view; the view hears of every change through the store's
    // observer, which is the driver's to set.
    virtual void createEditor(HWND editor, HWND parent, ULONG style, std::shared_ptr<TextStore> store) = 0;
    virtual void destroyWindow(HWND hwnd) = 0;
    virtual void setWindowPos(HWND hwnd, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) = 0;
    // The window's size as {0, 0, cx, cy}.
    virtual RECTL windowRect(HWND hwnd) = 0;
    virtual void setFont(HWND hwnd, const std::string& sizeDotFace) = 0;
    virtual void setFocus(HWND hwnd) = 0;

    // ---- Painting: valid while a WM_PAINT from pm::host::paint runs.
    virtual void fillRect(HWND hwnd, const RECTL& rect, LONG color) = 0;

    // ---- Message boxes: returns when the user has dismissed the box.
    virtual ULONG messageBox(HWND owner, const std::string& text, const std::string& title,
                             ULONG style) = 0;

    // ---- Waiting: processes host events until at least one message has
    // been posted (or returns when the host has nothing more to give, as the
    // null driver does).
    virtual void waitForEvents() = 0;
    // Called around the dispatch of a message that a person caused (keys,
    // commands), so a long operation can show the busy pointer.
    virtual void beginBusy() {}
    virtual void endBusy() {}
    // Called after WinDispatchMsg has finished with a posted message.
    virtual void messageDispatched(const QMSG& msg) { (void)msg; }

    // ---- The editor control.
    // The core is about to do work in proportion to `units` of the editor's
    // text without changing it (an export for a copy), so a long operation
    // can show the busy pointer.
    virtual void longWork(std::size_t units) { (void)units; }
    // The editor's own handling of a key that nobody took: normal editing.
    // `posted` is the message being dispatched when it is this WM_CHAR, so the
    // host can find the key event it came from; null for a sent WM_CHAR.
    virtual void editorDefaultKey(HWND editor, MPARAM mp1, MPARAM mp2, const QMSG* posted) = 0;

    // ---- The desktop clipboard bridge.
    // True when another application owns the desktop clipboard, so that
    // what the store holds is stale and must be imported on request.
    virtual bool clipboardForeign() = 0;
    // Fetches one format from the foreign owner into a block (zero-terminated),
    // or nothing when the owner does not offer it.
    virtual BlockPtr clipboardImport(ULONG format, const std::string& name, ULONG codepage) = 0;
    // Offers the store's formats to the desktop; an empty list empties it.
    virtual void clipboardPublish(std::vector<ClipboardItem> items, ULONG codepage) = 0;
};

// Made by whichever driver library the executable links (Qt or null).
std::unique_ptr<Driver> createDefaultDriver();

// Replaces the driver (tests); the core owns it.  WinInitialize makes the
// default one when none is set.
void setDriver(std::unique_ptr<Driver> driver);
Driver& driver();
bool hasDriver();

}  // namespace pm

// What a driver may ask of the core.  None of these is traced: they are the
// window system's own doings, not calls of the program.
namespace pm::host {

// Posts a message to the queue.  `token` travels in QMSG.reserved so that the
// driver can find the host event again (see Driver::editorDefaultKey).
void post(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, ULONG token = 0);
MRESULT send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Runs the window procedure's WM_PAINT for a host paint of `hwnd`.
void paint(HWND hwnd);
bool queueEmpty();
bool isWindow(HWND hwnd);
// The queue's codepage (WinQueryCp without the trace).
ULONG codepage();
// A fresh zero-filled block of `size` bytes, or null when memory is short.
BlockPtr allocateBlock(std::size_t size);
// A block that `fill` writes and sizes: it gets at most `most` zero-filled
// bytes, returns how many of them it wrote, and the block is cut to that.
// For content whose size shows only once it is written.  Null when memory
// is short.
BlockPtr allocateBlockFilled(std::size_t most, const std::function<std::size_t(std::byte*)>& fill);
// The frame that `hwnd` belongs to (itself when it is one), or 0.
HWND frameOf(HWND hwnd);
HWND clientOf(HWND frame);

}  // namespace pm::host
