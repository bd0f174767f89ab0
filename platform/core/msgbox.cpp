// Message boxes.

#include "core.h"
#include "testhooks.h"

namespace pm::test {
namespace {

// The static inside the function is built on first use, so a hook set during another unit's static
// initialisation still lands in a constructed object. The returned reference lets the setter and
// WinMessageBox share that one object.
std::function<ULONG(const MessageBoxCall&)>& hookSlot() {
    static std::function<ULONG(const MessageBoxCall&)> hook;
    return hook;
}

}  // namespace

// Passing an empty function removes the hook, and boxes go to the driver again.
void setMessageBoxHook(std::function<ULONG(const MessageBoxCall&)> hook) { hookSlot() = std::move(hook); }

}  // namespace pm::test

using namespace pm;
using namespace pm::core;

/* WinMessageBox: shows a message box and returns the button that ended it. */
ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle) {
    diag::TraceCall call("WinMessageBox", {hex(hwndParent), hex(hwndOwner), str(pszText),
                                           str(pszCaption), hex(idWindow), hex(flStyle)});
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(ULONG{MBID_ERROR});
    }
    // A null text or caption becomes an empty string, so neither the hook nor the driver gets a
    // null pointer.
    test::MessageBoxCall box{hwndParent, hwndOwner, pszText ? pszText : "",
                             pszCaption ? pszCaption : "", idWindow, flStyle};
    // The hook is asked before the driver check, so a box can be answered with no driver at all.
    if (auto& hook = test::hookSlot(); hook) return call.result(hook(box));
    if (!hasDriver()) {
        setError(PMERR_INVALID_HAB);
        return call.result(ULONG{MBID_ERROR});
    }
    ULONG answer = hostCall([&](Driver& d) { return d.messageBox(hwndOwner, box.text, box.title, flStyle); });
    return call.result(answer);
}
