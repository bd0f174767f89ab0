// The multi-line editor control's own window procedure (class WC_MLE).
//
// The driver keeps the text as UTF-16 with '\n' at line breaks; this
// procedure speaks the control's classic language on top of it: points
// that count a line break as one, and an export form in the queue's
// codepage with CR LF at every line break.

#include "core.h"

#include "codepages.h"

#include <algorithm>
#include <cstring>

namespace pm::core {
namespace {

// Text is converted in slices of this many UTF-16 units, so that exporting
// a large selection does not hold a second, line-break-expanded copy of it.
constexpr std::size_t kSliceUnits = 1 << 20;

// The editor's messages count bytes in 32-bit signed numbers, and a caller
// allocates the formatted length plus one.  An export form beyond that
// (a selection of over 2 GiB) is reported and written cut to this size, so
// the length and the text always agree and the caller's buffer holds it.
constexpr std::size_t kMaxExportBytes = 0x7FFFFFFE;

// The export form of the last range asked for, kept so that the
// MLM_QUERYFORMATTEXTLENGTH and MLM_QUERYSELTEXT that a copy sends in a row
// encode the text once.  It is good only while nothing has changed: no
// message that edits, no host event processed, same selection and length.
struct ExportCache {
    bool valid = false;
    LONG start = 0;
    LONG count = 0;
    LONG anchor = 0;
    LONG cursor = 0;
    LONG length = 0;
    std::uint64_t edits = 0;
    std::uint64_t hostGeneration = 0;
    std::string bytes;
};

struct EditorState {
    std::uint64_t edits = 0;
    ExportCache cache;
};

std::map<HWND, EditorState>& editors() {
    static std::map<HWND, EditorState> states;
    return states;
}

EditorState& state(HWND hwnd) { return editors()[hwnd]; }

void changed(HWND hwnd) {
    EditorState& s = state(hwnd);
    ++s.edits;
    s.cache = ExportCache{};
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

// Codepage bytes with CR LF at every line break; characters the codepage
// lacks become '?'.
std::string exportForm(std::u16string_view text, ULONG cp) {
    std::string out;
    std::u16string slice;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = std::min(text.size(), pos + kSliceUnits);
        if (end < text.size() && isHighSurrogate(text[end - 1])) ++end;
        slice.clear();
        for (std::size_t i = pos; i < end; ++i) {
            if (text[i] == u'\n') slice.push_back(u'\r');
            slice.push_back(text[i]);
        }
        out += uconv::fromUnicode(cp, slice, '?');
        pos = end;
    }
    return out;
}

// Codepage text as the editor holds it: CR LF, LF and a lone CR each become
// one '\n'; bytes the codepage cannot decode become U+FFFD.
std::u16string importForm(std::string_view bytes, ULONG cp) {
    std::u16string text = uconv::toUnicode(cp, bytes);
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        if (u == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            u = u'\n';
        }
        text[out++] = u;
    }
    text.resize(out);
    return text;
}

struct Range {
    LONG start = 0;
    LONG count = 0;
};

Range clampRange(LONG start, LONG count, LONG length) {
    start = std::clamp<LONG>(start, 0, length);
    LONG room = length - start;
    if (count < 0 || count > room) count = room;
    return {start, count};
}

// The export form of a range, from the cache when it still holds it.
const std::string& exportRange(HWND hwnd, Range range) {
    Driver& d = driver();
    EditorState& s = state(hwnd);
    ExportCache& c = s.cache;
    LONG anchor = d.editorAnchor(hwnd), cursor = d.editorCursor(hwnd), length = d.editorLength(hwnd);
    if (c.valid && c.start == range.start && c.count == range.count && c.anchor == anchor &&
        c.cursor == cursor && c.length == length && c.edits == s.edits &&
        c.hostGeneration == session().hostGeneration)
        return c.bytes;
    c = ExportCache{};
    c.bytes = exportForm(d.editorText(hwnd, range.start, range.count), host::codepage());
    c.valid = true;
    c.start = range.start;
    c.count = range.count;
    c.anchor = anchor;
    c.cursor = cursor;
    c.length = length;
    c.edits = s.edits;
    c.hostGeneration = session().hostGeneration;
    return c.bytes;
}

Range selection(HWND hwnd) {
    Driver& d = driver();
    LONG anchor = d.editorAnchor(hwnd), cursor = d.editorCursor(hwnd);
    return {std::min(anchor, cursor), std::abs(cursor - anchor)};
}

void insertText(HWND hwnd, std::string_view bytes) {
    std::u16string text = importForm(bytes, host::codepage());
    changed(hwnd);
    driver().editorReplaceSelection(hwnd, text);
}

// The editor's own copy: the selection as CF_TEXT, through the same store
// the program's clipboard services use.  Returns the bytes placed, or 0.
ULONG copyToClipboard(HWND hwnd, bool cut) {
    std::string bytes = exportRange(hwnd, selection(hwnd));
    state(hwnd).cache = ExportCache{};
    if (clipboardOpen() != 0) return 0;
    ULONG placed = 0;
    void* block = nullptr;
    if (clipboardEmpty() == 0 && allocateShared(&block, bytes.size() + 1) == NO_ERROR) {
        std::memcpy(block, bytes.data(), bytes.size());
        if (clipboardSet(reinterpret_cast<ULONG_PTR>(block), CF_TEXT, CFI_POINTER) == 0) {
            placed = static_cast<ULONG>(bytes.size());
            if (cut) {
                changed(hwnd);
                driver().editorReplaceSelection(hwnd, u"");
            }
        } else {
            freeShared(block);
        }
    }
    clipboardClose();
    return placed;
}

// The editor's own paste: CF_TEXT in place of the selection.  A block is
// never trusted to end in a zero; it is read up to its size at most.
ULONG pasteFromClipboard(HWND hwnd) {
    if (clipboardOpen() != 0) return 0;
    ERRORID error = 0;
    ULONG inserted = 0;
    if (BlockPtr block = clipboardQueryBlock(CF_TEXT, error)) {
        const char* text = reinterpret_cast<const char*>(block->data());
        std::size_t n = strnlen(text, block->size());
        insertText(hwnd, std::string_view(text, n));
        inserted = static_cast<ULONG>(n);
    }
    clipboardClose();
    return inserted;
}

bool isLetterKey(USHORT ch, char letter) {
    return ch == static_cast<USHORT>(letter) || ch == static_cast<USHORT>(letter - 'a' + 'A') ||
           ch == static_cast<USHORT>(letter - 'a' + 1);  // the control character Ctrl+letter gives
}

// The clipboard keys of the editor itself; 0 when the key is none of them.
ULONG clipboardKeyMessage(USHORT fs, USHORT ch, USHORT vk) {
    if (fs & KC_KEYUP) return 0;
    if (fs & KC_VIRTUALKEY) {
        if ((fs & KC_SHIFT) && vk == VK_INSERT) return MLM_PASTE;
        if ((fs & KC_CTRL) && vk == VK_INSERT) return MLM_COPY;
        if ((fs & KC_SHIFT) && vk == VK_DELETE) return MLM_CUT;
    }
    if ((fs & (KC_CTRL | KC_ALT | KC_SHIFT)) == KC_CTRL && ch) {
        if (isLetterKey(ch, 'c')) return MLM_COPY;
        if (isLetterKey(ch, 'x')) return MLM_CUT;
        if (isLetterKey(ch, 'v')) return MLM_PASTE;
    }
    return 0;
}

}  // namespace

void forgetEditor(HWND hwnd) { editors().erase(hwnd); }

std::string editorExportAll(HWND hwnd) {
    Driver& d = driver();
    return exportForm(d.editorText(hwnd, 0, d.editorLength(hwnd)), host::codepage());
}

void editorSetText(HWND hwnd, std::string_view text) {
    Driver& d = driver();
    changed(hwnd);
    d.editorSetSelection(hwnd, 0, d.editorLength(hwnd));
    d.editorReplaceSelection(hwnd, importForm(text, host::codepage()));
    d.editorSetSelection(hwnd, 0, 0);
}

MRESULT editorWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    Driver& d = driver();
    switch (msg) {
        case MLM_SETSEL: {
            LONG length = d.editorLength(hwnd);
            LONG anchor = std::clamp<LONG>(LONGFROMMP(mp1), 0, length);
            LONG cursor = std::clamp<LONG>(LONGFROMMP(mp2), 0, length);
            changed(hwnd);
            d.editorSetSelection(hwnd, anchor, cursor);
            return MRFROMLONG(TRUE);
        }
        case MLM_QUERYSEL: {
            LONG anchor = d.editorAnchor(hwnd), cursor = d.editorCursor(hwnd);
            switch (ULONGFROMMP(mp1)) {
                case MLFQS_MINSEL: return MRFROMLONG(std::min(anchor, cursor));
                case MLFQS_MAXSEL: return MRFROMLONG(std::max(anchor, cursor));
                case MLFQS_ANCHORSEL: return MRFROMLONG(anchor);
                case MLFQS_CURSORSEL: return MRFROMLONG(cursor);
                default: return MRFROMLONG(0);
            }
        }
        case MLM_QUERYFORMATTEXTLENGTH: {
            Range range = clampRange(LONGFROMMP(mp1), LONGFROMMP(mp2), d.editorLength(hwnd));
            return MRFROMLONG(std::min(exportRange(hwnd, range).size(), kMaxExportBytes));
        }
        case MLM_QUERYSELTEXT: {
            Range range = selection(hwnd);
            const std::string& bytes = exportRange(hwnd, range);
            const std::size_t size = std::min(bytes.size(), kMaxExportBytes);
            const ULONG n = static_cast<ULONG>(size);
            if (char* buffer = static_cast<char*>(PVOIDFROMMP(mp1))) {
                std::memcpy(buffer, bytes.data(), size);
                buffer[size] = '\0';
                // The copy that asked for it has it now; a large export
                // should not stay in memory twice.
                state(hwnd).cache = ExportCache{};
            }
            return MRFROMLONG(n);
        }
        case MLM_INSERT: {
            const char* text = static_cast<const char*>(PVOIDFROMMP(mp1));
            if (!text) return MRFROMLONG(0);
            std::size_t n = std::strlen(text);
            insertText(hwnd, std::string_view(text, n));
            return MRFROMLONG(n);
        }
        case MLM_CLEAR: {
            Range range = selection(hwnd);
            changed(hwnd);
            d.editorReplaceSelection(hwnd, u"");
            return MRFROMLONG(range.count);
        }
        case MLM_QUERYTEXTLENGTH:
            return MRFROMLONG(d.editorLength(hwnd));
        case MLM_SETTEXTLIMIT:
            // The editor has no limit; asking for one changes nothing.
            return MRFROMLONG(TRUE);
        case MLM_QUERYCHANGED:
            return MRFROMLONG(FALSE);
        case MLM_COPY:
            return MRFROMLONG(copyToClipboard(hwnd, false));
        case MLM_CUT:
            return MRFROMLONG(copyToClipboard(hwnd, true));
        case MLM_PASTE:
            return MRFROMLONG(pasteFromClipboard(hwnd));
        case WM_CHAR: {
            USHORT fs = SHORT1FROMMP(mp1);
            if (ULONG clipboardMsg = clipboardKeyMessage(fs, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2))) {
                // Through the window's current procedure, so that a subclass
                // takes the key's clipboard work as it takes the menu's.
                send(hwnd, clipboardMsg, MPVOID, MPVOID);
                return MRFROMLONG(TRUE);
            }
            const QMSG* dispatching = session().dispatching;
            const QMSG* posted = (dispatching && dispatching->hwnd == hwnd && dispatching->msg == WM_CHAR &&
                                  dispatching->mp1 == mp1 && dispatching->mp2 == mp2)
                                     ? dispatching
                                     : nullptr;
            changed(hwnd);
            d.editorDefaultKey(hwnd, mp1, mp2, posted);
            return MRFROMLONG(TRUE);
        }
        case WM_DESTROY:
            forgetEditor(hwnd);
            return MRESULT{};
        default:
            return defWindowProc(hwnd, msg, mp1, mp2);
    }
}

}  // namespace pm::core
