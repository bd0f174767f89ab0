/*
 * Answers the core's driver calls from a map of window records keyed by handle, and logs many of
 * them in public vectors and counters that a test reads afterwards. Editor records share their
 * TextStore with whoever created the window, so edits made here are seen there too. Calls that
 * look up a handle without a record change no window and return null, an empty rectangle or empty
 * text. Keys edit the store directly, while waiting runs the idle callback and then decides
 * whether the loop must end.
 */
#include "null_driver.h"

#include "codepages.h"

#include <algorithm>
#include <cstring>

namespace pm {

std::unique_ptr<Driver> createDefaultDriver() { return std::make_unique<NullDriver>(); }

// The cast is made on the address, so another kind of driver gives null; a cast of the reference
// would throw.
NullDriver* nullDriver() { return hasDriver() ? dynamic_cast<NullDriver*>(&driver()) : nullptr; }

void NullDriver::setDefaultSize(LONG cx, LONG cy) {
    m_defaultCx = cx;
    m_defaultCy = cy;
}

void NullDriver::setWindowSize(HWND hwnd, LONG cx, LONG cy) {
    if (WindowRecord* w = find(hwnd)) {
        w->cx = cx;
        w->cy = cy;
    }
}

void NullDriver::setIdleCallback(std::function<void()> callback) { m_idle = std::move(callback); }

void NullDriver::setMessageBoxAnswer(ULONG answer) { m_answer = answer; }

// Ownership is kept apart from the formats, so an empty map still means that another application
// owns the clipboard, with nothing to offer.
void NullDriver::setForeignClipboard(std::map<std::string, std::string> formats) {
    m_foreign = true;
    m_foreignFormats = std::move(formats);
}

void NullDriver::clearForeignClipboard() {
    m_foreign = false;
    m_foreignFormats.clear();
}

void NullDriver::setEditorText(HWND hwnd, std::u16string text) {
    TextStore& e = editor(hwnd);
    e.replace(0, e.length(), text);
    e.setSelection(0, 0);
}

TextStore* NullDriver::editorStore(HWND hwnd) {
    WindowRecord* w = find(hwnd);
    return w && w->kind == Kind::Editor ? w->text.get() : nullptr;
}

const NullDriver::WindowRecord* NullDriver::window(HWND hwnd) const {
    auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : &it->second;
}

std::u16string NullDriver::editorContent(HWND hwnd) const {
    const WindowRecord* w = window(hwnd);
    return w && w->text ? w->text->text(0, w->text->length()) : std::u16string();
}

NullDriver::WindowRecord* NullDriver::find(HWND hwnd) {
    auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : &it->second;
}

// Stray calls share this one store. It is emptied on each such call, so text written through the
// reference is gone by the next.
TextStore& NullDriver::editor(HWND hwnd) {
    if (TextStore* store = editorStore(hwnd)) return *store;
    // A stray call for a window that is no editor reads as an empty one.
    m_noEditor.replace(0, m_noEditor.length(), u"");
    return m_noEditor;
}

void NullDriver::createFrame(HWND frame, const FrameSpec& frameSpec) {
    WindowRecord w;
    w.kind = Kind::Frame;
    w.parent = HWND_DESKTOP;
    w.style = frameSpec.style;
    w.cx = m_defaultCx;
    w.cy = m_defaultCy;
    w.frame = frameSpec;
    m_windows[frame] = std::move(w);
}

void NullDriver::createClient(HWND client, HWND frame, ULONG classStyle) {
    WindowRecord w;
    w.kind = Kind::Client;
    w.parent = frame;
    w.style = classStyle;
    w.cx = m_defaultCx;
    w.cy = m_defaultCy;
    m_windows[client] = std::move(w);
}

// The size is left at 0 x 0 here, unlike frames and clients, until setWindowPos or setWindowSize
// gives one.
void NullDriver::createEditor(HWND hwnd, HWND parent, ULONG style, std::shared_ptr<TextStore> store) {
    WindowRecord w;
    w.kind = Kind::Editor;
    w.parent = parent;
    w.style = style;
    w.text = std::move(store);
    m_windows[hwnd] = std::move(w);
}

// The call is logged even when the handle has no record. Erasing the record drops only its share
// of an editor's store.
void NullDriver::destroyWindow(HWND hwnd) {
    destroyed.push_back(hwnd);
    m_windows.erase(hwnd);
    if (focus == hwnd) focus = 0;
}

void NullDriver::setWindowPos(HWND hwnd, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    WindowRecord* w = find(hwnd);
    if (!w) return;
    if (fl & SWP_MOVE) {
        w->x = x;
        w->y = y;
    }
    if (fl & SWP_SIZE) {
        w->cx = cx;
        w->cy = cy;
    }
}

// The rectangle starts at 0, 0 whatever the window's position; a size of -5 x 20 gives {0, 0, 0,
// 20}.
RECTL NullDriver::windowRect(HWND hwnd) {
    WindowRecord* w = find(hwnd);
    if (!w) return RECTL{0, 0, 0, 0};
    // A window given a negative size is shown with none.
    return RECTL{0, 0, std::max<LONG>(w->cx, 0), std::max<LONG>(w->cy, 0)};
}

void NullDriver::setFont(HWND hwnd, const std::string& sizeDotFace) {
    if (WindowRecord* w = find(hwnd)) w->font = sizeDotFace;
}

void NullDriver::setFocus(HWND hwnd) { focus = hwnd; }

void NullDriver::fillRect(HWND hwnd, const RECTL& rect, LONG color) { fills.push_back({hwnd, rect, color}); }

ULONG NullDriver::messageBox(HWND owner, const std::string& text, const std::string& title, ULONG style) {
    messageBoxes.push_back({owner, text, title, style});
    return m_answer;
}

void NullDriver::waitForEvents() {
    ++waits;
    // The core keeps the queue; the driver only knows whether it is empty,
    // so a callback that posts anything shows up as a non-empty queue.
    bool wasEmpty = host::queueEmpty();
    if (m_idle) m_idle();
    // If the queue already held messages that the loop's filter refused, WM_QUIT is posted
    // whatever the callback did. It passes every filter in WinGetMsg, so the loop cannot spin
    // here.
    if (wasEmpty && !host::queueEmpty()) return;
    // Nothing more will come: end the loop.
    host::post(0, WM_QUIT, nullptr, nullptr);
}

// busyDepth falls again with endBusy, while busyCalls only grows, so a test can see after a
// dispatch that the busy state was entered.
void NullDriver::beginBusy() {
    ++busyDepth;
    ++busyCalls;
}

void NullDriver::endBusy() { --busyDepth; }

void NullDriver::messageDispatched(const QMSG& msg) { dispatched.push_back(msg); }

void NullDriver::editorDefaultKey(HWND hwnd, MPARAM mp1, MPARAM mp2, const QMSG* posted) {
    // Recorded before the key-up test, so releases are logged too although they edit nothing.
    keys.push_back({hwnd, mp1, mp2, posted != nullptr, posted ? posted->reserved : 0});
    USHORT fs = SHORT1FROMMP(mp1);
    if (fs & KC_KEYUP) return;
    USHORT ch = SHORT1FROMMP(mp2);
    USHORT vk = SHORT2FROMMP(mp2);
    TextStore& e = editor(hwnd);
    const TextPos length = e.length();
    const TextPos anchor = e.anchor(), cursor = e.cursor();
    // The selection may run backwards: anchor 7 and cursor 3 give from 3 and to 7. Without a
    // selection both equal the cursor.
    const TextPos from = std::min(anchor, cursor), to = std::max(anchor, cursor);
    const bool hasSelection = anchor != cursor;

    // Handled keys return from the switch, so a message that also carries a character is not
    // inserted a second time. Other virtual keys go on to the character test below.
    if (fs & KC_VIRTUALKEY) {
        switch (vk) {
            case VK_BACKSPACE:
                // With the cursor at 5 and no selection, this removes the one unit at 4; at 0 it
                // does nothing.
                if (hasSelection || from > 0)
                    e.replace(hasSelection ? from : from - 1, hasSelection ? to - from : 1, u"", EditKind::Deleting);
                return;
            case VK_DELETE:
                if (hasSelection || to < length) e.replace(from, hasSelection ? to - from : 1, u"", EditKind::Deleting);
                return;
            case VK_LEFT:
            case VK_RIGHT: {
                const TextPos moved = std::clamp<TextPos>(cursor + (vk == VK_LEFT ? -1 : 1), 0, length);
                // Shift keeps the anchor: anchor 2 and cursor 5 become 2 and 6 after Right in a
                // longer text. Without Shift both ends move to 6 and the selection collapses.
                e.setSelection((fs & KC_SHIFT) ? anchor : moved, moved);
                return;
            }
            case VK_NEWLINE:
            case VK_ENTER:
                e.replace(from, to - from, u"\n", EditKind::Typing);
                return;
            default:
                break;
        }
    }
    if ((fs & KC_CHAR) && ch) {
        // The character is in the queue's codepage: one byte, or two for a
        // double-byte character (lead byte first, in the low byte).
        char bytes[2] = {static_cast<char>(ch & 0xFF), static_cast<char>(ch >> 8)};
        // 0x0041 gives the single byte 0x41, while 0x4183 gives 0x83 and then 0x41.
        std::string_view input(bytes, ch > 0xFF ? 2 : 1);
        std::u16string text = uconv::toUnicode(host::codepage(), input);
        // A character the codepage cannot represent is not inserted.
        if (text.empty() || text.find(u'\uFFFD') != std::u16string::npos) return;
        e.replace(from, to - from, text, EditKind::Typing);
    }
}

bool NullDriver::clipboardForeign() { return m_foreign; }

BlockPtr NullDriver::clipboardImport(ULONG format, const std::string& name, ULONG codepage) {
    (void)codepage;
    // Logged before the lookup, so requests that find nothing are recorded as well.
    imports.emplace_back(format, name);
    auto it = m_foreignFormats.find(name);
    if (!m_foreign || it == m_foreignFormats.end()) return nullptr;
    // Zero-terminated for either kind of text: two zero bytes behind.
    const std::string& bytes = it->second;
    // The block comes zero-filled, so copying the bytes alone leaves the terminator in place:
    // three bytes of text make a block of five.
    BlockPtr block = host::allocateBlock(bytes.size() + 2);
    if (!block) return nullptr;
    std::memcpy(block->data(), bytes.data(), bytes.size());
    return block;
}

void NullDriver::clipboardPublish(std::vector<ClipboardItem> items, ULONG codepage) {
    publications.push_back({std::move(items), codepage});
    // This program owns the desktop clipboard now.
    clearForeignClipboard();
}

}  // namespace pm
