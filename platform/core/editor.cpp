// The multi-line editor control's own window procedure (class WC_MLE).
//
// The core owns the control's text: one TextStore per editor window, made
// with the window and shared with the driver's view.  This procedure speaks
// the control's classic language on top of it: points that count a line
// break as one, and an export form in the queue's codepage with CR LF at
// every line break.  Lengths of the export form come from the store's byte
// sums, so they cost no conversion and can never be stale.

#include "core.h"

#include "bigbuffer.h"
#include "codepages.h"
#include "halves.h"
#include "textstore.h"

#include <algorithm>
#include <limits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pm::core {
namespace {

// Text is converted in slices of this many UTF-16 units, so that exporting
// a large selection holds neither a copy of it nor a line-break-expanded
// one: the bytes go straight into the caller's buffer.
constexpr std::size_t kSliceUnits = 1 << 16;

// The editor's messages count bytes in 32-bit signed numbers, and a caller
// allocates the formatted length plus one.  An export form beyond that
// (a selection of over 2 GiB) is reported and written cut to this size, so
// the length and the text always agree and the caller's buffer holds it.
constexpr std::size_t kMaxExportBytes = 0x7FFFFFFE;

std::map<HWND, std::shared_ptr<TextStore>>& editors() {
    static std::map<HWND, std::shared_ptr<TextStore>> stores;
    return stores;
}

// The store of an editor window.  A window without one (a stray call) reads
// as an empty editor that forgets whatever is done to it.
TextStore& store(HWND hwnd) {
    auto it = editors().find(hwnd);
    if (it != editors().end()) return *it->second;
    static TextStore none;
    none.replace(0, -1, u"");
    none.clearUndo();
    return none;
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

// Writes the export form of [start, start + count) into `out`, at most
// `room` bytes, converting a slice at a time: codepage bytes with CR LF at
// every line break, characters the codepage lacks as '?'.  A surrogate pair
// that the store's pieces split is converted whole.  Returns the bytes
// written.
std::size_t writeExportSlices(const TextStore& text, TextPos start, TextPos count, ULONG cp, char* out,
                              std::size_t room) {
    std::size_t written = 0;
    std::u16string slice;
    slice.reserve(2 * kSliceUnits + 2);
    auto flush = [&](bool last) {
        char16_t carried = 0;
        if (!last && !slice.empty() && isHighSurrogate(slice.back())) {
            carried = slice.back();
            slice.pop_back();
        }
        written += uconv::fromUnicodeInto(cp, slice, '?', out + written, room - written);
        slice.clear();
        if (carried) slice.push_back(carried);
    };
    text.chunks(start, count, [&](std::u16string_view piece) {
        while (!piece.empty()) {
            // A slice's worth of the piece, copied a line at a time with a
            // CR in front of each break.
            const std::u16string_view part = piece.substr(0, kSliceUnits);
            piece.remove_prefix(part.size());
            for (std::size_t from = 0;;) {
                const std::size_t lf = part.find(u'\n', from);
                if (lf == std::u16string_view::npos) {
                    slice.append(part.substr(from));
                    break;
                }
                slice.append(part.substr(from, lf - from));
                slice.append(u"\r\n");
                from = lf + 1;
            }
            if (slice.size() >= kSliceUnits) {
                flush(false);
                if (written >= room) return false;
            }
        }
        return true;
    });
    if (written < room) flush(true);
    return written;
}

// The unit at `at` of the text.
char16_t unitAt(const TextStore& text, TextPos at) {
    char16_t unit = 0;
    text.chunks(at, 1, [&](std::u16string_view piece) {
        if (!piece.empty()) unit = piece.front();
        return false;
    });
    return unit;
}

std::size_t writeExportForm(const TextStore& text, TextPos start, TextPos count, ULONG cp, char* out,
                            std::size_t room) {
    // A large selection goes into a buffer the caller has just allocated.
    uconv::preferHugePages(out, room);
    // A large one is written in two halves at once, the second where the
    // store's sums put the first's end; the halves are cut between two
    // code points.  Should the first half's bytes not be what the sums said
    // (the sums are of the queue's codepage), the whole is written again on
    // one thread.
    if (uconv::worthHalves(static_cast<std::size_t>(count))) {
        TextPos cut = start + count / 2;
        if (isHighSurrogate(unitAt(text, cut - 1))) ++cut;
        const std::uint64_t firstBytes = text.exportBytes(start, cut - start);
        if (firstBytes <= room) {
            const auto at = static_cast<std::size_t>(firstBytes);
            std::size_t first = 0, second = 0;
            uconv::runHalves(
                [&] { first = writeExportSlices(text, start, cut - start, cp, out, at); },
                [&] { second = writeExportSlices(text, cut, start + count - cut, cp, out + at, room - at); });
            if (first == at) return first + second;
        }
    }
    return writeExportSlices(text, start, count, cp, out, room);
}

struct Range {
    TextPos start = 0;
    TextPos count = 0;
};

// The bytes of a range's export form, as the control's messages report
// them: cut to what a 32-bit length can carry.
std::size_t exportLength(const TextStore& text, Range range) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(text.exportBytes(range.start, range.count), kMaxExportBytes));
}

// The whole export form of a range as a string (the window text).
std::string exportString(const TextStore& text, Range range, ULONG cp) {
    std::string out(exportLength(text, range), '\0');
    out.resize(writeExportForm(text, range.start, range.count, cp, out.data(), out.size()));
    return out;
}

// The first CR of units [from, end), or end: eight units at a time, since
// a paste of many megabytes often holds none, and lines are long.
const char16_t* findCarriageReturn(const char16_t* from, const char16_t* end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi16(u'\r');
    for (; end - from >= 8; from += 8) {
        const int hits = _mm_movemask_epi8(
            _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), cr));
        if (hits) return from + __builtin_ctz(static_cast<unsigned>(hits)) / 2;
    }
#endif
    while (from != end && *from != u'\r') ++from;
    return from;
}

// Codepage text as the editor holds it: CR LF, LF and a lone CR each become
// one '\n'; bytes the codepage cannot decode become U+FFFD.  The text is
// moved down in place a line at a time, over the LFs that followed CRs.
std::u16string importForm(std::string_view bytes, ULONG cp) {
    std::u16string text = uconv::toUnicode(cp, bytes);
    char16_t* const begin = text.data();
    const char16_t* const end = begin + text.size();
    // Units before the first CR stay where they are.
    const char16_t* from = findCarriageReturn(begin, end);
    char16_t* out = begin + (from - begin);
    while (from != end) {
        // `from` is at a CR.
        *out++ = u'\n';
        if (++from != end && *from == u'\n') ++from;
        const char16_t* const cr = findCarriageReturn(from, end);
        const std::size_t run = static_cast<std::size_t>(cr - from);
        if (out != from) std::memmove(out, from, run * sizeof(char16_t));
        out += run;
        from = cr;
    }
    text.resize(static_cast<std::size_t>(out - begin));
    return text;
}

Range clampRange(LONG start, LONG count, TextPos length) {
    TextPos s = std::clamp<TextPos>(start, 0, length);
    TextPos room = length - s;
    TextPos n = (count < 0 || count > room) ? room : count;
    return {s, n};
}

Range selection(const TextStore& text) {
    TextPos anchor = text.anchor(), cursor = text.cursor();
    return {std::min(anchor, cursor), std::abs(cursor - anchor)};
}

// The fewest UTF-16 units that `bytes` of codepage text can make: a
// character takes at most four bytes, and CR LF makes one '\n'.
TextPos fewestUnits(std::string_view bytes) { return static_cast<TextPos>(bytes.size() / 4); }

void insertText(HWND hwnd, std::string_view bytes) {
    // The converted text becomes the store's own buffer: a large paste is
    // held once.  The undo steps it will push out go first, so that the
    // text they hold frees its memory for the new one.
    TextStore& text = store(hwnd);
    const Range range = selection(text);
    text.makeRoomFor(range.count, fewestUnits(bytes));
    text.replaceOwned(range.start, range.count, importForm(bytes, host::codepage()));
}

// The editor's own copy: the selection as CF_TEXT, through the same store
// the program's clipboard services use.  Returns the bytes placed, or 0.
ULONG copyToClipboard(HWND hwnd, bool cut) {
    TextStore& text = store(hwnd);
    const Range range = selection(text);
    const std::size_t size = exportLength(text, range);
    driver().longWork(static_cast<std::size_t>(range.count));
    if (clipboardOpen() != 0) return 0;
    ULONG placed = 0;
    void* block = nullptr;
    if (clipboardEmpty() == 0 && allocateShared(&block, size + 1) == NO_ERROR) {
        const std::size_t n =
            writeExportForm(text, range.start, range.count, host::codepage(), static_cast<char*>(block), size);
        if (clipboardSet(reinterpret_cast<ULONG_PTR>(block), CF_TEXT, CFI_POINTER) == 0) {
            placed = static_cast<ULONG>(n);
            if (cut) text.replace(range.start, range.count, u"");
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

std::shared_ptr<TextStore> createEditorStore(HWND hwnd) {
    auto text = std::make_shared<TextStore>(exportMeasure(host::codepage()));
    editors()[hwnd] = text;
    return text;
}

void forgetEditor(HWND hwnd) { editors().erase(hwnd); }

std::string editorExportAll(HWND hwnd) {
    const TextStore& text = store(hwnd);
    driver().longWork(static_cast<std::size_t>(text.length()));
    return exportString(text, {0, text.length()}, host::codepage());
}

void editorSetText(HWND hwnd, std::string_view bytes) {
    TextStore& text = store(hwnd);
    text.makeRoomFor(text.length(), fewestUnits(bytes));
    text.replaceOwned(0, text.length(), importForm(bytes, host::codepage()));
    text.setSelection(0, 0);
}

// A point or length for the control's 32-bit messages.  The store counts
// in 64 bits; a text past 2^31 units (gigabytes of memory) reports the
// largest point the messages can carry.
static LONG toLong(TextPos value) {
    return static_cast<LONG>(std::clamp<TextPos>(value, 0, std::numeric_limits<LONG>::max()));
}

MRESULT editorWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    TextStore& text = store(hwnd);
    switch (msg) {
        case MLM_SETSEL:
            text.setSelection(LONGFROMMP(mp1), LONGFROMMP(mp2));
            return MRFROMLONG(TRUE);
        case MLM_QUERYSEL: {
            const LONG anchor = toLong(text.anchor()), cursor = toLong(text.cursor());
            switch (ULONGFROMMP(mp1)) {
                case MLFQS_MINSEL: return MRFROMLONG(std::min(anchor, cursor));
                case MLFQS_MAXSEL: return MRFROMLONG(std::max(anchor, cursor));
                case MLFQS_ANCHORSEL: return MRFROMLONG(anchor);
                case MLFQS_CURSORSEL: return MRFROMLONG(cursor);
                default: return MRFROMLONG(0);
            }
        }
        case MLM_QUERYFORMATTEXTLENGTH:
            return MRFROMLONG(exportLength(text, clampRange(LONGFROMMP(mp1), LONGFROMMP(mp2), text.length())));
        case MLM_QUERYSELTEXT: {
            const Range range = selection(text);
            const std::size_t size = exportLength(text, range);
            char* buffer = static_cast<char*>(PVOIDFROMMP(mp1));
            if (!buffer) return MRFROMLONG(static_cast<ULONG>(size));
            driver().longWork(static_cast<std::size_t>(range.count));
            // The caller's buffer holds the formatted length plus one: the
            // text never goes past it, and the zero always fits.
            const std::size_t n = writeExportForm(text, range.start, range.count, host::codepage(), buffer, size);
            buffer[n] = '\0';
            return MRFROMLONG(static_cast<ULONG>(n));
        }
        case MLM_INSERT: {
            const char* bytes = static_cast<const char*>(PVOIDFROMMP(mp1));
            if (!bytes) return MRFROMLONG(0);
            std::size_t n = std::strlen(bytes);
            insertText(hwnd, std::string_view(bytes, n));
            return MRFROMLONG(n);
        }
        case MLM_CLEAR: {
            const Range range = selection(text);
            text.replace(range.start, range.count, u"");
            return MRFROMLONG(toLong(range.count));
        }
        case MLM_QUERYTEXTLENGTH:
            return MRFROMLONG(toLong(text.length()));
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
            driver().editorDefaultKey(hwnd, mp1, mp2, posted);
            return MRFROMLONG(TRUE);
        }
        case WM_DESTROY:
            return MRESULT{};
        default:
            return defWindowProc(hwnd, msg, mp1, mp2);
    }
}

}  // namespace pm::core
