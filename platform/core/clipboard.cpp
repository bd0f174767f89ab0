// The clipboard: a store of format number -> shared block, opened by one
// caller at a time, and bridged to the desktop clipboard by the driver.
//
// While another application owns the desktop clipboard, the store's own
// content is stale: the open drops it, and each format the program asks
// for is then fetched from the owner on first request and kept until the
// store changes.  When the program has changed the store during an open
// span, closing hands the whole content to the desktop.

#include "core.h"

#include <set>

namespace pm::core {
namespace {

struct Entry {
    BlockPtr block;
    ULONG fmtInfo = CFI_POINTER;
};

struct ClipboardState {
    std::map<ULONG, Entry> store;
    bool open = false;
    bool changed = false;            // the program emptied or set during this open span
    bool foreign = false;            // the content is another application's
    std::set<ULONG> importTried;     // formats already asked of that application
};

ClipboardState& clip() {
    static ClipboardState state;
    return state;
}

// The name a format goes by on the desktop: the atom's name for registered
// formats, "" for CF_TEXT (and for numbers that name no atom).
std::string formatName(ULONG format) { return format == CF_TEXT ? std::string() : atomName(format); }

void leaveForeign(ClipboardState& c) {
    c.foreign = false;
    c.importTried.clear();
}

}  // namespace

ERRORID clipboardOpen() {
    ClipboardState& c = clip();
    if (c.open) return PMERR_CLIPBOARD_IN_USE;
    if (hostCall([](Driver& d) { return d.clipboardForeign(); })) {
        c.store.clear();
        c.foreign = true;
        c.importTried.clear();
    }
    c.open = true;
    c.changed = false;
    return 0;
}

ERRORID clipboardEmpty() {
    ClipboardState& c = clip();
    if (!c.open) return PMERR_CLIPBOARD_NOT_OPEN;
    c.store.clear();
    leaveForeign(c);
    c.changed = true;
    return 0;
}

ERRORID clipboardSet(ULONG_PTR data, ULONG format, ULONG fmtInfo) {
    ClipboardState& c = clip();
    if (!c.open) return PMERR_CLIPBOARD_NOT_OPEN;
    if (format == 0) return PMERR_INVALID_PARAMETER;
    if (fmtInfo != CFI_POINTER) return PMERR_INVALID_CLIPBOARD_DATA;
    BlockPtr block = takeBlock(reinterpret_cast<const void*>(data));
    if (!block) return PMERR_INVALID_CLIPBOARD_DATA;
    // The old block of this format, if any, is released with its last
    // reference (a rendering in progress in the driver may still hold one).
    c.store[format] = Entry{std::move(block), fmtInfo};
    leaveForeign(c);
    c.changed = true;
    return 0;
}

BlockPtr clipboardQueryBlock(ULONG format, ERRORID& error) {
    ClipboardState& c = clip();
    error = 0;
    if (!c.open) {
        error = PMERR_CLIPBOARD_NOT_OPEN;
        return nullptr;
    }
    if (auto it = c.store.find(format); it != c.store.end()) return it->second.block;
    if (!c.foreign || c.importTried.count(format)) return nullptr;
    c.importTried.insert(format);
    std::string name = formatName(format);
    // Only CF_TEXT and registered formats have a desktop name to ask for.
    if (format != CF_TEXT && name.empty()) return nullptr;
    ULONG cp = host::codepage();
    BlockPtr block = hostCall([&](Driver& d) { return d.clipboardImport(format, name, cp); });
    if (!block) return nullptr;
    c.store[format] = Entry{block, CFI_POINTER};
    return block;
}

ERRORID clipboardQuery(ULONG format, ULONG_PTR& data) {
    ERRORID error = 0;
    BlockPtr block = clipboardQueryBlock(format, error);
    data = block ? reinterpret_cast<ULONG_PTR>(block->data()) : 0;
    return error;
}

ERRORID clipboardClose() {
    ClipboardState& c = clip();
    if (!c.open) return PMERR_CLIPBOARD_NOT_OPEN;
    c.open = false;
    if (c.changed) {
        c.changed = false;
        std::vector<ClipboardItem> items;
        items.reserve(c.store.size());
        for (const auto& [format, entry] : c.store)
            items.push_back(ClipboardItem{format, formatName(format), entry.block});
        ULONG cp = host::codepage();
        hostCall([&](Driver& d) { d.clipboardPublish(std::move(items), cp); });
    }
    return 0;
}

void resetClipboard() {
    ClipboardState& c = clip();
    c.store.clear();
    c.open = false;
    c.changed = false;
    leaveForeign(c);
}

namespace {

ULONG nextFormat(ULONG after) {
    ClipboardState& c = clip();
    auto it = c.store.upper_bound(after);
    return it == c.store.end() ? 0 : it->first;
}

}  // namespace
}  // namespace pm::core

using namespace pm;
using namespace pm::core;

/* WinOpenClipbrd: opens the clipboard for this caller; refused while open. */
BOOL WinOpenClipbrd(HAB hab) {
    diag::TraceCall call("WinOpenClipbrd", {hex(hab)});
    if (!validHab(hab)) {
        setError(PMERR_INVALID_HAB);
        return traceBool(call, FALSE);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    if (ERRORID error = clipboardOpen()) {
        setError(error);
        return traceBool(call, FALSE);
    }
    return traceBool(call, TRUE);
}

/* WinEmptyClipbrd: removes every format from the open clipboard. */
BOOL WinEmptyClipbrd(HAB hab) {
    diag::TraceCall call("WinEmptyClipbrd", {hex(hab)});
    if (!validHab(hab)) {
        setError(PMERR_INVALID_HAB);
        return traceBool(call, FALSE);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    if (ERRORID error = clipboardEmpty()) {
        setError(error);
        return traceBool(call, FALSE);
    }
    return traceBool(call, TRUE);
}

/* WinSetClipbrdData: hands a shared block to the open clipboard under a format. */
BOOL WinSetClipbrdData(HAB hab, ULONG_PTR ulData, ULONG fmt, ULONG rgfFmtInfo) {
    diag::TraceCall call("WinSetClipbrdData", {hex(hab), hex(ulData), hex(fmt), hex(rgfFmtInfo)});
    if (!validHab(hab)) {
        setError(PMERR_INVALID_HAB);
        return traceBool(call, FALSE);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    if (ERRORID error = clipboardSet(ulData, fmt, rgfFmtInfo)) {
        setError(error);
        return traceBool(call, FALSE);
    }
    return traceBool(call, TRUE);
}

/* WinQueryClipbrdData: the address of a format's block, or 0 when absent. */
ULONG_PTR WinQueryClipbrdData(HAB hab, ULONG fmt) {
    diag::TraceCall call("WinQueryClipbrdData", {hex(hab), hex(fmt)});
    if (!validHab(hab)) {
        setError(PMERR_INVALID_HAB);
        return call.result(ULONG_PTR{0});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(ULONG_PTR{0});
    }
    ULONG_PTR data = 0;
    if (ERRORID error = clipboardQuery(fmt, data)) setError(error);
    return call.result(data);
}

/* WinQueryClipbrdFmtInfo: whether a format is present, and how it is held. */
BOOL WinQueryClipbrdFmtInfo(HAB hab, ULONG fmt, PULONG prgfFmtInfo) {
    diag::TraceCall call("WinQueryClipbrdFmtInfo", {hex(hab), hex(fmt), hexp(prgfFmtInfo)});
    if (!validHab(hab)) {
        setError(PMERR_INVALID_HAB);
        return traceBool(call, FALSE);
    }
    if (!prgfFmtInfo) {
        setError(PMERR_INVALID_PARAMETER);
        return traceBool(call, FALSE);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    ULONG_PTR data = 0;
    if (ERRORID error = clipboardQuery(fmt, data)) {
        setError(error);
        return traceBool(call, FALSE);
    }
    if (!data) {
        setError(PMERR_INVALID_PARAMETER);
        return traceBool(call, FALSE);
    }
    *prgfFmtInfo = clip().store[fmt].fmtInfo;
    return traceBool(call, TRUE);
}

/* WinEnumClipbrdFmts: the format after `fmt` in the store (0 starts, 0 ends).
 * Formats of a foreign owner show up once they have been fetched. */
ULONG WinEnumClipbrdFmts(HAB hab, ULONG fmt) {
    diag::TraceCall call("WinEnumClipbrdFmts", {hex(hab), hex(fmt)});
    if (!validHab(hab)) {
        setError(PMERR_INVALID_HAB);
        return call.result(ULONG{0});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(ULONG{0});
    }
    if (!clip().open) {
        setError(PMERR_CLIPBOARD_NOT_OPEN);
        return call.result(ULONG{0});
    }
    return call.result(nextFormat(fmt));
}

/* WinCloseClipbrd: ends the open span; a changed store goes to the desktop. */
BOOL WinCloseClipbrd(HAB hab) {
    diag::TraceCall call("WinCloseClipbrd", {hex(hab)});
    if (!validHab(hab)) {
        setError(PMERR_INVALID_HAB);
        return traceBool(call, FALSE);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    if (ERRORID error = clipboardClose()) {
        setError(error);
        return traceBool(call, FALSE);
    }
    return traceBool(call, TRUE);
}
