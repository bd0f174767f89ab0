// The message queue: sending, posting, the loop's WinGetMsg and
// WinDispatchMsg, accelerator translation and the default window procedure.

#include "core.h"

#include <algorithm>
#include <chrono>

namespace pm::core {
namespace {

ULONG now() {
    using namespace std::chrono;
    return static_cast<ULONG>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool matches(const QMSG& m, HWND hwndFilter, ULONG first, ULONG last) {
    // WM_QUIT ends the loop whatever the loop is waiting for.
    if (m.msg == WM_QUIT) return true;
    if (hwndFilter && m.hwnd != hwndFilter) return false;
    if (first == 0 && last == 0) return true;
    return m.msg >= first && m.msg <= last;
}

// The modifier flags of WM_CHAR and of an accelerator have the same values.
constexpr USHORT kModifiers = KC_SHIFT | KC_CTRL | KC_ALT;
static_assert(AF_SHIFT == KC_SHIFT && AF_CONTROL == KC_CTRL && AF_ALT == KC_ALT);

USHORT foldCase(USHORT c) { return (c >= 'a' && c <= 'z') ? static_cast<USHORT>(c - 'a' + 'A') : c; }

bool acceleratorMatches(const ACCEL& a, USHORT fs, USHORT ch, USHORT vk, UCHAR scan) {
    if ((fs & kModifiers) != (a.fs & kModifiers)) return false;
    if (a.fs & AF_VIRTUALKEY) return (fs & KC_VIRTUALKEY) && vk == a.key;
    if (a.fs & AF_SCANCODE) return (fs & KC_SCANCODE) && scan == a.key;
    if (a.fs & AF_CHAR) return (fs & KC_CHAR) && foldCase(ch) == foldCase(a.key);
    return false;
}

// Turns a key-down WM_CHAR that the frame's accelerator table names into
// the command for the frame's client, so the command works wherever the
// focus is.
void translateAccelerator(QMSG& m) {
    if (m.msg != WM_CHAR) return;
    USHORT fs = SHORT1FROMMP(m.mp1);
    if (fs & KC_KEYUP) return;
    HWND frame = host::frameOf(m.hwnd);
    Window* f = findWindow(frame);
    if (!f || f->accelerators.empty()) return;
    USHORT ch = SHORT1FROMMP(m.mp2);
    USHORT vk = SHORT2FROMMP(m.mp2);
    UCHAR scan = CHAR4FROMMP(m.mp1);
    for (const ACCEL& a : f->accelerators) {
        if (!acceleratorMatches(a, fs, ch, vk, scan)) continue;
        m.hwnd = f->client && isWindow(f->client) ? f->client : frame;
        m.msg = WM_COMMAND;
        m.mp1 = MPFROMSHORT(a.cmd);
        m.mp2 = MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE);
        return;
    }
}

}  // namespace

MRESULT send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    Window* w = findWindow(hwnd);
    if (!w || !w->proc) return MRESULT{};
    return w->proc(hwnd, msg, mp1, mp2);
}

bool post(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, ULONG token) {
    Session& s = session();
    if (!s.queueCreated) return false;
    QMSG m{};
    m.hwnd = hwnd;
    m.msg = msg;
    m.mp1 = mp1;
    m.mp2 = mp2;
    m.time = now();
    m.reserved = token;
    s.queue.push_back(m);
    return true;
}

void dropMessagesFor(HWND hwnd) {
    auto& q = session().queue;
    q.erase(std::remove_if(q.begin(), q.end(), [hwnd](const QMSG& m) { return m.hwnd == hwnd; }),
            q.end());
}

MRESULT defWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    (void)mp1;
    (void)mp2;
    switch (msg) {
        case WM_CLOSE:
            post(hwnd, WM_QUIT, MPVOID, MPVOID);
            return MRESULT{};
        default:
            // WM_PAINT included: the host has already drawn what the window
            // did not, so there is nothing left to validate.
            return MRESULT{};
    }
}

}  // namespace pm::core

namespace pm::host {

void post(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, ULONG token) {
    core::post(hwnd, msg, mp1, mp2, token);
}

MRESULT send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return core::send(hwnd, msg, mp1, mp2); }

bool queueEmpty() { return core::session().queue.empty(); }

}  // namespace pm::host

using namespace pm;
using namespace pm::core;

/* WinSendMsg: calls the window's procedure at once and returns its result. */
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    diag::TraceCall call("WinSendMsg", {hex(hwnd), msgName(msg), hexp(mp1), hexp(mp2)});
    if (!isWindow(hwnd)) {
        setError(PMERR_INVALID_HWND);
        return call.result(MRESULT{});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(MRESULT{});
    }
    return call.result(send(hwnd, msg, mp1, mp2));
}

/* WinSendDlgItemMsg: sends a message to the child with the given id. */
MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2) {
    diag::TraceCall call("WinSendDlgItemMsg",
                         {hex(hwndDlg), hex(idItem), msgName(msg), hexp(mp1), hexp(mp2)});
    HWND item = isWindow(hwndDlg) ? windowFromId(hwndDlg, idItem) : 0;
    if (!item) {
        setError(PMERR_INVALID_HWND);
        return call.result(MRESULT{});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(MRESULT{});
    }
    return call.result(send(item, msg, mp1, mp2));
}

/* WinPostMsg: puts a message in the queue for the loop to dispatch. */
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    diag::TraceCall call("WinPostMsg", {hex(hwnd), msgName(msg), hexp(mp1), hexp(mp2)});
    if (hwnd && !isWindow(hwnd)) {
        setError(PMERR_INVALID_HWND);
        return traceBool(call, FALSE);
    }
    if (!session().queueCreated) {
        setError(PMERR_NO_QUEUE);
        return traceBool(call, FALSE);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    return traceBool(call, post(hwnd, msg, mp1, mp2) ? TRUE : FALSE);
}

/* WinGetMsg: waits for the next posted message; FALSE when it is WM_QUIT. */
BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast) {
    diag::TraceCall call("WinGetMsg", {hex(hab), hexp(pqmsg), hex(hwndFilter), hex(msgFilterFirst),
                                       hex(msgFilterLast)});
    Session& s = session();
    if (!validHab(hab)) {
        setError(PMERR_INVALID_HAB);
        return traceBool(call, FALSE);
    }
    if (!pqmsg) {
        setError(PMERR_INVALID_PARAMETER);
        return traceBool(call, FALSE);
    }
    if (!s.queueCreated) {
        setError(PMERR_NO_QUEUE);
        return traceBool(call, FALSE);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    for (;;) {
        auto it = std::find_if(s.queue.begin(), s.queue.end(), [&](const QMSG& m) {
            return matches(m, hwndFilter, msgFilterFirst, msgFilterLast);
        });
        if (it != s.queue.end()) {
            QMSG m = *it;
            s.queue.erase(it);
            translateAccelerator(m);
            *pqmsg = m;
            return traceBool(call, m.msg == WM_QUIT ? FALSE : TRUE);
        }
        if (!hasDriver()) return traceBool(call, FALSE);
        hostCall([](Driver& d) { d.waitForEvents(); });
    }
}

/* WinDispatchMsg: hands a message from WinGetMsg to its window's procedure. */
MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg) {
    diag::TraceCall call("WinDispatchMsg", {hex(hab), hexp(pqmsg)});
    if (!validHab(hab) || !pqmsg) {
        setError(!pqmsg ? PMERR_INVALID_PARAMETER : PMERR_INVALID_HAB);
        return call.result(MRESULT{});
    }
    if (pqmsg->hwnd == 0) return call.result(MRESULT{});
    if (!isWindow(pqmsg->hwnd)) {
        setError(PMERR_INVALID_HWND);
        return call.result(MRESULT{});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(MRESULT{});
    }
    Session& s = session();
    // A person's keys and commands may start long work (a large paste), so
    // the host shows that it is busy until the procedure returns.
    bool busy = pqmsg->msg == WM_CHAR || pqmsg->msg == WM_COMMAND;
    if (busy) driver().beginBusy();
    const QMSG* outer = s.dispatching;
    s.dispatching = pqmsg;
    MRESULT result = send(pqmsg->hwnd, pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
    s.dispatching = outer;
    if (hasDriver()) {
        if (busy) driver().endBusy();
        driver().messageDispatched(*pqmsg);
    }
    return call.result(result);
}

/* WinDefWindowProc: the default answer to every message. */
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    diag::TraceCall call("WinDefWindowProc", {hex(hwnd), msgName(msg), hexp(mp1), hexp(mp2)});
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(MRESULT{});
    }
    return call.result(defWindowProc(hwnd, msg, mp1, mp2));
}
