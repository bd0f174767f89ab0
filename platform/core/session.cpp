// Anchor block, message queue, the queue's codepage and the last error.

#include "core.h"

#include "cmdline.h"
#include "codepages.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace pm {
namespace {

// The driver lives from WinInitialize to WinTerminate.  A program that
// returns without WinTerminate (as on a failed start-up) leaves it to the
// end of the process: the slot is never destroyed by static destruction,
// because by then the host toolkit's own globals may already be gone.
std::unique_ptr<Driver>& driverSlot() {
    static auto* slot = new std::unique_ptr<Driver>;
    return *slot;
}

// Reads the codepage setting: --codepage's value when the command line gave
// one, else PM_CODEPAGE; a decimal codepage number that the conversion
// services know.  Anything else is reported once and replaced by the
// default, so a mistyped setting never leaves the editor without a codepage.
ULONG codepageFromSettings() {
    const std::optional<std::string>& option = cmdline::codepageOption();
    const char* value = option ? option->c_str() : std::getenv("PM_CODEPAGE");
    if (!value || (!*value && !option)) return core::kDefaultCodepage;
    // Messages name the setting as the user gave it.
    const char* setting = option ? "--codepage " : "PM_CODEPAGE=";
    std::string_view text(value);
    ULONG cp = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), cp, 10);
    if (ec != std::errc() || end != text.data() + text.size() || cp == 0) {
        std::fprintf(stderr, "%s\"%s\" is not a codepage number; using codepage %u.\n", setting,
                     value, static_cast<unsigned>(core::kDefaultCodepage));
        return core::kDefaultCodepage;
    }
    if (!uconv::isSupported(cp)) {
        std::fprintf(stderr, "%s%u is a codepage this system cannot convert; using codepage %u.\n", setting,
                     static_cast<unsigned>(cp), static_cast<unsigned>(core::kDefaultCodepage));
        return core::kDefaultCodepage;
    }
    return cp;
}

}  // namespace

void setDriver(std::unique_ptr<Driver> d) { driverSlot() = std::move(d); }

Driver& driver() { return *driverSlot(); }

bool hasDriver() { return driverSlot() != nullptr; }

namespace core {

Session& session() {
    static Session s;
    return s;
}

void setError(ERRORID code) { session().lastError = code; }

bool validHab(HAB hab) { return hab == kHab && session().initialised && hasDriver(); }

}  // namespace core

namespace host {

ULONG codepage() { return core::session().codepage; }

}  // namespace host
}  // namespace pm

using namespace pm;
using namespace pm::core;

/* WinInitialize: starts the window system for this thread. */
HAB WinInitialize(ULONG flOptions) {
    diag::TraceCall call("WinInitialize", {hex(flOptions)});
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(HAB{0});
    }
    Session& s = session();
    if (!s.initialised) {
        if (!hasDriver()) setDriver(createDefaultDriver());
        if (!hasDriver()) return call.result(HAB{0});
        s.initialised = true;
        s.lastError = 0;
        s.codepage = kDefaultCodepage;
        registerBuiltInClasses();
    }
    return call.result(kHab);
}

/* WinTerminate: ends the window system; everything it still holds goes. */
BOOL WinTerminate(HAB hab) {
    diag::TraceCall call("WinTerminate", {hex(hab)});
    if (!validHab(hab)) return traceBool(call, FALSE);
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    resetWindows();
    resetPaint();
    Session& s = session();
    s.queue.clear();
    s.queueCreated = false;
    // The driver goes first: it may still hand the clipboard's content to
    // a clipboard manager, reading blocks it shares with the store.
    setDriver(nullptr);
    resetClipboard();
    resetAtoms();
    resetMemory();
    s.classes.clear();
    s.initialised = false;
    s.lastError = 0;
    s.codepage = kDefaultCodepage;
    s.nextWindow = kFirstWindow;
    s.focus = 0;
    return traceBool(call, TRUE);
}

/* WinCreateMsgQueue: creates the thread's message queue. */
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg) {
    diag::TraceCall call("WinCreateMsgQueue", {hex(hab), hex(static_cast<ULONG>(cmsg))});
    if (!validHab(hab)) {
        setError(PMERR_INVALID_HAB);
        return call.result(HMQ{0});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(HMQ{0});
    }
    Session& s = session();
    if (!s.queueCreated) {
        s.queueCreated = true;
        s.queue.clear();
        s.codepage = codepageFromSettings();
    }
    return call.result(kHmq);
}

/* WinDestroyMsgQueue: destroys the message queue and what is still in it. */
BOOL WinDestroyMsgQueue(HMQ hmq) {
    diag::TraceCall call("WinDestroyMsgQueue", {hex(hmq)});
    Session& s = session();
    if (hmq != kHmq || !s.queueCreated) {
        setError(PMERR_NO_QUEUE);
        return traceBool(call, FALSE);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    s.queue.clear();
    s.queueCreated = false;
    return traceBool(call, TRUE);
}

/* WinQueryCp: the queue's codepage. */
ULONG WinQueryCp(HMQ hmq) {
    diag::TraceCall call("WinQueryCp", {hex(hmq)});
    Session& s = session();
    if (hmq != kHmq || !s.queueCreated) {
        setError(PMERR_NO_QUEUE);
        return call.result(ULONG{0});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(ULONG{0});
    }
    return call.result(s.codepage);
}

/* WinGetLastError: the code of the last failed call, which it clears. */
ERRORID WinGetLastError(HAB hab) {
    diag::TraceCall call("WinGetLastError", {hex(hab)});
    Session& s = session();
    ERRORID code = s.lastError;
    s.lastError = 0;
    return call.result(code);
}
