// Painting: presentation spaces handed out by WinBeginPaint, filled through
// the driver, and the host paint that sends WM_PAINT.

#include "core.h"

namespace pm::core {
namespace {

struct PaintState {
    std::map<HPS, HWND> spaces;  // open presentation spaces and their windows
    HPS next = kFirstPresentationSpace;
};

PaintState& paintState() {
    static PaintState state;
    return state;
}

}  // namespace

void resetPaint() {
    paintState().spaces.clear();
    paintState().next = kFirstPresentationSpace;
}

}  // namespace pm::core

namespace pm::host {

void paint(HWND hwnd) {
    if (!core::isWindow(hwnd)) return;
    core::PaintState& p = core::paintState();
    std::map<HPS, HWND> before = p.spaces;
    core::send(hwnd, WM_PAINT, MPVOID, MPVOID);
    // A procedure that forgot WinEndPaint must not leave a presentation
    // space pointing at a painter the host is about to end.
    for (auto it = p.spaces.begin(); it != p.spaces.end();) {
        if (it->second == hwnd && !before.count(it->first))
            it = p.spaces.erase(it);
        else
            ++it;
    }
}

}  // namespace pm::host

using namespace pm;
using namespace pm::core;

/* WinBeginPaint: a presentation space for painting a window. */
HPS WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint) {
    diag::TraceCall call("WinBeginPaint", {hex(hwnd), hex(hps), hexp(prclPaint)});
    if (!isWindow(hwnd)) {
        setError(PMERR_INVALID_HWND);
        return call.result(HPS{0});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(HPS{0});
    }
    PaintState& p = paintState();
    HPS handle = p.next++;
    p.spaces[handle] = hwnd;
    if (prclPaint) *prclPaint = driver().windowRect(hwnd);
    return call.result(handle);
}

/* WinFillRect: fills a rectangle of the painted window with a colour. */
BOOL WinFillRect(HPS hps, PRECTL prcl, LONG lColor) {
    diag::TraceCall call("WinFillRect", {hex(hps), hexp(prcl), hex(static_cast<ULONG>(lColor))});
    PaintState& p = paintState();
    auto it = p.spaces.find(hps);
    if (it == p.spaces.end()) {
        setError(PMERR_NOT_IN_PAINT);
        return traceBool(call, FALSE);
    }
    if (!prcl) {
        setError(PMERR_INVALID_PARAMETER);
        return traceBool(call, FALSE);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    driver().fillRect(it->second, *prcl, lColor);
    return traceBool(call, TRUE);
}

/* WinEndPaint: ends the painting that WinBeginPaint started. */
BOOL WinEndPaint(HPS hps) {
    diag::TraceCall call("WinEndPaint", {hex(hps)});
    PaintState& p = paintState();
    auto it = p.spaces.find(hps);
    if (it == p.spaces.end()) {
        setError(PMERR_NOT_IN_PAINT);
        return traceBool(call, FALSE);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    p.spaces.erase(it);
    return traceBool(call, TRUE);
}
