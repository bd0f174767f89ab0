// Window classes and windows: creation, destruction, the parent and owner
// tree, ids, subclassing, position, text, focus and presentation parameters.

#include "core.h"

#include <algorithm>
#include <cstring>

namespace pm::core {
namespace {

// The null test comes first because building a string_view from a null pointer is undefined. The
// match is byte for byte, so case matters.
bool sameClass(std::string_view a, PCSZ b) { return b && a == std::string_view(b); }

// Never answers Client: that kind depends on a window's role in a frame, not on its class, and
// WinCreateStdWindow passes it to addWindow itself. Every class that a program registers comes out
// as Plain.
WindowKind kindOfClass(std::string_view name) {
    if (sameClass(name, WC_FRAME)) return WindowKind::Frame;
    if (sameClass(name, WC_MLE)) return WindowKind::Editor;
    return WindowKind::Plain;
}

// A missing table and an empty one both give an empty vector, so the caller needs no error path.
// The entries are copied out, cAccel of them: with cAccel 3, entries 0 to 2.
std::vector<ACCEL> acceleratorsFromResource(ULONG id) {
    std::vector<ACCEL> out;
    const RESOURCEENTRY* entry = findResource(RT_ACCELTABLE, id);
    if (!entry || !entry->data) return out;
    const auto* table = static_cast<const ACCELTABLE*>(entry->data);
    if (!table->aaccel) return out;
    out.assign(table->aaccel, table->aaccel + table->cAccel);
    return out;
}

// Fills the record of a new window, files it under the next handle and
// among its parent's children, and returns it: the one place where a
// window comes into the session.
Window& addWindow(std::string_view className, WindowKind kind, const WindowClass& cls, HWND parent,
                  HWND owner, ULONG id, ULONG style, std::string text) {
    Session& s = session();
    // The record lives on the heap and the map takes over only its pointer, so `w` still refers to
    // it after the move below. The reference is good until the window is erased from the map.
    auto record = std::make_unique<Window>();
    Window& w = *record;
    w.hwnd = s.nextWindow++;
    w.className = std::string(className);
    w.kind = kind;
    w.proc = cls.proc;
    w.parent = parent;
    w.owner = owner;
    w.id = id;
    w.style = style;
    w.classStyle = cls.style;
    w.text = std::move(text);
    s.windows.emplace(w.hwnd, std::move(record));
    // A parent without a record is passed over. The new window is then tied to it by its `parent`
    // field alone, which is why windowFromId searches all windows for children of the desktop.
    if (Window* p = findWindow(parent)) p->children.push_back(w.hwnd);
    return w;
}

}  // namespace

// The pointer is borrowed from the session and dies with the window. Any send can run a window
// procedure that destroys windows, so keep the handle across a send and look the record up again
// afterwards.
Window* findWindow(HWND hwnd) {
    auto& windows = session().windows;
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second.get();
}

bool isWindow(HWND hwnd) { return findWindow(hwnd) != nullptr; }

WindowClass* findClass(std::string_view name) {
    auto& classes = session().classes;
    auto it = classes.find(name);
    return it == classes.end() ? nullptr : &it->second;
}

// Must run before the first frame is made, because WinCreateStdWindow dereferences
// findClass(WC_FRAME) without a test. The final `true` marks the class as built in, and
// WinRegisterClass refuses to replace such a class.
void registerBuiltInClasses() {
    auto& classes = session().classes;
    classes[WC_FRAME] = WindowClass{frameWindowProc, 0, 0, true};
    classes[WC_MLE] = WindowClass{editorWindowProc, 0, 0, true};
}

// Files the record, has the driver make the host side of a frame or an editor, and only then sends
// WM_CREATE, so the window procedure can already use the window. Gives 0 for an unknown class, for
// a window that refuses its creation, and for one that no longer exists when WM_CREATE returns.
// The position and size are applied to editors only.
HWND createWindow(HWND parent, std::string_view className, std::string_view text, ULONG style,
                  LONG x, LONG y, LONG cx, LONG cy, HWND owner, ULONG id, PVOID ctlData) {
    WindowClass* cls = findClass(className);
    if (!cls) return 0;
    const WindowKind kind = kindOfClass(className);
    // An editor's text lives in its TextStore, not in the record.
    Window& w = addWindow(className, kind, *cls, parent, owner, id, style,
                          kind == WindowKind::Editor ? std::string() : std::string(text));
    HWND hwnd = w.hwnd;

    switch (w.kind) {
        case WindowKind::Frame: {
            FrameSpec frameSpec;
            frameSpec.title = std::string(text);
            frameSpec.style = style;
            driver().createFrame(hwnd, frameSpec);
            break;
        }
        case WindowKind::Editor:
            // The store is made as part of this call and handed to the driver. It has to exist
            // before editorSetText below can fill it.
            driver().createEditor(hwnd, parent, style, createEditorStore(hwnd));
            // createEditor is given no coordinates, so the place and size follow in a call of
            // their own, with both flags set to make the driver apply both pairs.
            driver().setWindowPos(hwnd, x, y, cx, cy, SWP_MOVE | SWP_SIZE);
            if (!text.empty()) editorSetText(hwnd, text);
            break;
        case WindowKind::Client:
        case WindowKind::Plain:
            break;
    }

    // Any result other than zero refuses the creation. The procedure may have destroyed the window
    // itself before it answered, hence the test before destroying it here.
    if (send(hwnd, WM_CREATE, MPFROMP(ctlData), MPVOID) != MRESULT{}) {
        if (isWindow(hwnd)) destroyWindow(hwnd);
        return 0;
    }
    // A procedure can also destroy its window during WM_CREATE and still answer zero. The caller
    // must not get that dead handle.
    return isWindow(hwnd) ? hwnd : 0;
}

// Takes a window down from the top: its own WM_DESTROY, then its children, then the host side, and
// last every trace of it in the session. The record stays findable until the final erase, so the
// procedures called on the way can still query the window.
void destroyWindow(HWND hwnd) {
    Window* w = findWindow(hwnd);
    // The flag stops recursion: a procedure that destroys its own window while handling WM_DESTROY
    // comes back here and returns at once, and the outer call finishes the work.
    if (!w || w->destroying) return;
    w->destroying = true;
    // The window hears of its end first, while its children still exist,
    // then the children go, each with its own WM_DESTROY.
    send(hwnd, WM_DESTROY, MPVOID, MPVOID);
    // The send ran a window procedure, so the old pointer is not relied on. The same lookup is
    // repeated after the children have gone, since their procedures ran too.
    w = findWindow(hwnd);
    if (!w) return;
    // A copy, because each child removes itself from the parent's list as it goes. With children 5
    // and 6, destroying 5 shrinks the real list to 6 alone, which would upset a loop running over
    // it.
    std::vector<HWND> children = w->children;
    for (HWND child : children) destroyWindow(child);

    w = findWindow(hwnd);
    if (!w) return;
    if (w->kind == WindowKind::Editor) forgetEditor(hwnd);
    if (hasDriver()) driver().destroyWindow(hwnd);
    if (Window* p = findWindow(w->parent)) {
        auto& siblings = p->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
        // Without this the frame would keep a dead handle, and clientOf would hand it out.
        if (p->client == hwnd) p->client = 0;
    }
    Session& s = session();
    // Keeps WinQueryFocus from naming a window that no longer exists. No other window is given the
    // focus in its place.
    if (s.focus == hwnd) s.focus = 0;
    // Messages still queued for the window go before its record does, so that none is left for a
    // handle that names nothing.
    dropMessagesFor(hwnd);
    s.windows.erase(hwnd);
}

// Unlike destroyWindow, this neither calls the driver nor touches the message queue. The handle
// counter is left as it is, so clearing the windows does not by itself bring old handles back into
// use.
void resetWindows() {
    Session& s = session();
    // What the program left standing goes without messages: its window
    // procedures must not run while the window system is being taken down.
    for (auto& [hwnd, w] : s.windows) {
        if (w->kind == WindowKind::Editor) forgetEditor(hwnd);
    }
    s.windows.clear();
    s.focus = 0;
}

// Looks at direct children only, not at deeper descendants. Among the children of an ordinary
// window the list is in order of creation, so if two share an id the older one is found. Zero
// means no match or no such parent.
HWND windowFromId(HWND parent, ULONG id) {
    Session& s = session();
    if (parent == HWND_DESKTOP) {
        // The search runs over every window in the session, so its cost grows with all windows and
        // not just with those on the desktop.
        for (auto& [hwnd, w] : s.windows)
            if (w->parent == HWND_DESKTOP && w->id == id) return hwnd;
        return 0;
    }
    Window* p = findWindow(parent);
    if (!p) return 0;
    for (HWND child : p->children) {
        Window* c = findWindow(child);
        if (c && c->id == id) return child;
    }
    return 0;
}

// The frame's own procedure passes what its client must decide on (commands
// and the request to close) to the client, as the classic frame does.
MRESULT frameWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
        case WM_COMMAND:
        case WM_CLOSE: {
            Window* w = findWindow(hwnd);
            // The client's answer becomes the frame's answer. A frame without a client, which
            // includes one whose WM_CREATE is still running in WinCreateStdWindow, falls back to
            // the default handling.
            if (w && w->client && isWindow(w->client)) return send(w->client, msg, mp1, mp2);
            return defWindowProc(hwnd, msg, mp1, mp2);
        }
        default:
            return defWindowProc(hwnd, msg, mp1, mp2);
    }
}

}  // namespace pm::core

namespace pm::host {

bool isWindow(HWND hwnd) { return core::isWindow(hwnd); }

// Starts at the window itself, so a frame is its own answer, and a nested window gets the nearest
// frame above it. The walk ends with 0 at a parent that has no record, such as the desktop.
HWND frameOf(HWND hwnd) {
    for (core::Window* w = core::findWindow(hwnd); w; w = core::findWindow(w->parent)) {
        if (w->kind == core::WindowKind::Frame) return w->hwnd;
    }
    return 0;
}

// Zero can mean that the handle is no frame or that the frame has no client; a caller cannot tell
// these apart.
HWND clientOf(HWND frame) {
    core::Window* w = core::findWindow(frame);
    if (!w || w->kind != core::WindowKind::Frame) return 0;
    return w->client;
}

}  // namespace pm::host

using namespace pm;
using namespace pm::core;

namespace {

// The desktop and object handles are accepted by value because they are fixed handles, not ones
// that addWindow gave out.
bool validParent(HWND hwnd) { return hwnd == HWND_DESKTOP || hwnd == HWND_OBJECT || isWindow(hwnd); }

}  // namespace

/* WinRegisterClass: registers a window class of the program. */
BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData) {
    // The trace object comes before the checks in each service, so refused calls are traced with
    // their arguments too. Its line is held back until the outermost service returns, which keeps
    // the calls that a window procedure makes in order beneath it.
    diag::TraceCall call("WinRegisterClass",
                         {hex(hab), str(pszClassName), hexp(reinterpret_cast<const void*>(pfnWndProc)),
                          hex(flStyle), hex(cbWindowData)});
    if (!validHab(hab)) {
        setError(PMERR_INVALID_HAB);
        return traceBool(call, FALSE);
    }
    if (!pszClassName || !*pszClassName || !pfnWndProc) {
        setError(PMERR_INVALID_PARAMETER);
        return traceBool(call, FALSE);
    }
    // The fail point is asked only after the argument checks, and asking is what counts the call.
    // With PM_FAILPOINTS set to WinRegisterClass=CODE@2, the second call to get this far fails;
    // calls refused above are not counted.
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    WindowClass* existing = findClass(pszClassName);
    if (existing && existing->builtIn) {
        setError(PMERR_CLASS_EXISTS);
        return traceBool(call, FALSE);
    }
    // Registering a class of the program again replaces it; windows made
    // before keep the procedure they were made with.
    session().classes[pszClassName] = WindowClass{pfnWndProc, flStyle, cbWindowData, false};
    return traceBool(call, TRUE);
}

/* WinCreateStdWindow: creates a frame with its controls and its client. */
HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                        PHWND phwndClient) {
    diag::TraceCall call("WinCreateStdWindow",
                         {hex(hwndParent), hex(flStyle), hexp(pflCreateFlags), str(pszClientClass),
                          str(pszTitle), hex(styleClient), hex(hmod), hex(idResources),
                          hexp(phwndClient)});
    if (!session().initialised || !hasDriver()) {
        setError(PMERR_INVALID_HAB);
        return call.result(HWND{0});
    }
    if (!validParent(hwndParent) || !pflCreateFlags) {
        setError(!pflCreateFlags ? PMERR_INVALID_PARAMETER : PMERR_INVALID_HWND);
        return call.result(HWND{0});
    }
    // A null name and an empty one both ask for a frame alone, in which case the client handle
    // reported is 0.
    bool withClient = pszClientClass && *pszClientClass;
    // Checked before anything is created, so an unknown client class leaves no frame behind to be
    // cleaned up.
    if (withClient && !findClass(pszClientClass)) {
        setError(PMERR_CLASS_NOT_FOUND);
        return call.result(HWND{0});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(HWND{0});
    }
    ULONG flags = *pflCreateFlags;

    // The frame: its description for the driver comes from the resources
    // of id `idResources`.  A resource that is missing leaves that part out
    // rather than failing the frame.
    FrameSpec frameSpec;
    frameSpec.title = pszTitle ? pszTitle : "";
    frameSpec.createFlags = flags;
    frameSpec.style = flStyle;
    if (flags & FCF_MENU) {
        if (const RESOURCEENTRY* entry = findResource(RT_MENU, idResources); entry && entry->data) {
            const auto* menu = static_cast<const MENUTEMPLATE*>(entry->data);
            frameSpec.menu = menuFromResource(*menu);
            frameSpec.menuCodepage = menu->codepage;
        }
    }
    if (flags & FCF_ICON) {
        if (const RESOURCEENTRY* entry = findResource(RT_POINTER, idResources); entry && entry->data)
            frameSpec.icons = decodeIcons(entry->data, entry->cb);
    }

    // The resource id doubles as the frame's window id, so the frame can be found under it with
    // WinWindowFromID. The owner is 0: a standard frame has a parent but no owner.
    Window& frame = addWindow(WC_FRAME, WindowKind::Frame, *findClass(WC_FRAME), hwndParent, 0, idResources,
                              flStyle, frameSpec.title);
    // Set before the frame's WM_CREATE, so the table is in place when the first message arrives.
    if (flags & FCF_ACCELTABLE) frame.accelerators = acceleratorsFromResource(idResources);
    // Only the handle is used from here on; the reference `frame` is not trusted past the
    // WM_CREATE below.
    HWND hwndFrame = frame.hwnd;
    driver().createFrame(hwndFrame, frameSpec);
    send(hwndFrame, WM_CREATE, MPVOID, MPVOID);

    HWND hwndClient = 0;
    if (withClient) {
        const WindowClass& cls = *findClass(pszClientClass);
        // The frame is both parent and owner of the client. Being in the frame's list of children
        // is what makes the client go down with the frame, and FID_CLIENT is the id under which
        // WinWindowFromID finds it.
        hwndClient =
            addWindow(pszClientClass, WindowKind::Client, cls, hwndFrame, hwndFrame, FID_CLIENT, styleClient, "").hwnd;
        // Linked before the client's WM_CREATE, so that a client that sends its frame a command
        // during creation already receives it through frameWindowProc.
        if (Window* f = findWindow(hwndFrame)) f->client = hwndClient;
        driver().createClient(hwndClient, hwndFrame, cls.style);
        if (send(hwndClient, WM_CREATE, MPVOID, MPVOID) != MRESULT{}) {
            // Destroying the frame takes the client with it as a child, so both get WM_DESTROY.
            // The caller's client handle is left unwritten on this path.
            destroyWindow(hwndFrame);
            setError(PMERR_INVALID_PARAMETER);
            return call.result(HWND{0});
        }
    }
    if (phwndClient) *phwndClient = hwndClient;
    return call.result(hwndFrame);
}

/* WinCreateWindow: creates a window of a registered or built-in class. */
HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                     LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id,
                     PVOID pCtlData, PVOID pPresParams) {
    diag::TraceCall call("WinCreateWindow",
                         {hex(hwndParent), str(pszClass), str(pszName), hex(flStyle),
                          hex(static_cast<ULONG>(x)), hex(static_cast<ULONG>(y)),
                          hex(static_cast<ULONG>(cx)), hex(static_cast<ULONG>(cy)), hex(hwndOwner),
                          hex(hwndInsertBehind), hex(id), hexp(pCtlData), hexp(pPresParams)});
    if (!session().initialised || !hasDriver()) {
        setError(PMERR_INVALID_HAB);
        return call.result(HWND{0});
    }
    // An owner of 0 means none and is accepted, while a parent has to pass validParent.
    if (!validParent(hwndParent) || (hwndOwner && !validParent(hwndOwner))) {
        setError(PMERR_INVALID_HWND);
        return call.result(HWND{0});
    }
    if (!pszClass || !findClass(pszClass)) {
        setError(PMERR_CLASS_NOT_FOUND);
        return call.result(HWND{0});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(HWND{0});
    }
    HWND hwnd = createWindow(hwndParent, pszClass, pszName ? pszName : "", flStyle, x, y, cx, cy,
                             hwndOwner, id, pCtlData);
    // The class was found above, so a 0 here comes from the creation itself: WM_CREATE was refused
    // or the window destroyed itself. Both are reported with the same code.
    if (!hwnd) setError(PMERR_INVALID_PARAMETER);
    return call.result(hwnd);
}

/* WinDestroyWindow: destroys a window and every child with it. */
BOOL WinDestroyWindow(HWND hwnd) {
    diag::TraceCall call("WinDestroyWindow", {hex(hwnd)});
    if (!isWindow(hwnd)) {
        setError(PMERR_INVALID_HWND);
        return traceBool(call, FALSE);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    // A call made from within the window's own WM_DESTROY does nothing here and still reports
    // TRUE, since the destruction is already under way.
    destroyWindow(hwnd);
    return traceBool(call, TRUE);
}

/* WinSubclassWindow: puts a new window procedure in front of the old one. */
PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp) {
    diag::TraceCall call("WinSubclassWindow", {hex(hwnd), hexp(reinterpret_cast<const void*>(pfnwp))});
    Window* w = findWindow(hwnd);
    if (!w) {
        setError(PMERR_INVALID_HWND);
        return call.result(PFNWP{nullptr});
    }
    if (!pfnwp) {
        setError(PMERR_INVALID_PARAMETER);
        return call.result(PFNWP{nullptr});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(PFNWP{nullptr});
    }
    // Only this window changes; the class record and its other windows keep their procedure. The
    // old procedure is returned so that the new one can pass on what it does not handle, and each
    // further subclassing adds a link to that chain.
    PFNWP old = w->proc;
    w->proc = pfnwp;
    return call.result(old);
}

/* WinWindowFromID: the child of a window that has the given id. */
HWND WinWindowFromID(HWND hwndParent, ULONG id) {
    diag::TraceCall call("WinWindowFromID", {hex(hwndParent), hex(id)});
    if (hwndParent != HWND_DESKTOP && !isWindow(hwndParent)) {
        setError(PMERR_INVALID_HWND);
        return call.result(HWND{0});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(HWND{0});
    }
    // A child that is not found gives 0 without setting an error; only a bad parent or a fail
    // point sets one.
    return call.result(windowFromId(hwndParent, id));
}

/* WinQueryWindow: a window's parent or owner. */
HWND WinQueryWindow(HWND hwnd, LONG cmd) {
    diag::TraceCall call("WinQueryWindow", {hex(hwnd), hex(static_cast<ULONG>(cmd))});
    Window* w = findWindow(hwnd);
    if (!w) {
        setError(PMERR_INVALID_HWND);
        return call.result(HWND{0});
    }
    if (cmd != QW_PARENT && cmd != QW_OWNER) {
        setError(PMERR_INVALID_PARAMETER);
        return call.result(HWND{0});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(HWND{0});
    }
    // The parent may be the desktop handle, which has no record of its own, and the owner is 0 for
    // a window made without one.
    return call.result(cmd == QW_PARENT ? w->parent : w->owner);
}

/* WinQueryWindowRect: a window's rectangle in its own coordinates. */
BOOL WinQueryWindowRect(HWND hwnd, PRECTL prclDest) {
    diag::TraceCall call("WinQueryWindowRect", {hex(hwnd), hexp(prclDest)});
    if (!isWindow(hwnd)) {
        setError(PMERR_INVALID_HWND);
        return traceBool(call, FALSE);
    }
    if (!prclDest) {
        setError(PMERR_INVALID_PARAMETER);
        return traceBool(call, FALSE);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    *prclDest = driver().windowRect(hwnd);
    return traceBool(call, TRUE);
}

/* WinIsWindow: whether a handle names a window that exists. */
BOOL WinIsWindow(HAB hab, HWND hwnd) {
    diag::TraceCall call("WinIsWindow", {hex(hab), hex(hwnd)});
    (void)hab;
    // An unknown handle is an ordinary answer here, not a failure, so no error is set.
    return traceBool(call, isWindow(hwnd) ? TRUE : FALSE);
}

/* WinSetWindowPos: moves and sizes a window; the values go to the host as given. */
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    diag::TraceCall call("WinSetWindowPos",
                         {hex(hwnd), hex(hwndInsertBehind), hex(static_cast<ULONG>(x)),
                          hex(static_cast<ULONG>(y)), hex(static_cast<ULONG>(cx)),
                          hex(static_cast<ULONG>(cy)), hex(fl)});
    if (!isWindow(hwnd)) {
        setError(PMERR_INVALID_HWND);
        return traceBool(call, FALSE);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    driver().setWindowPos(hwnd, x, y, cx, cy, fl);
    return traceBool(call, TRUE);
}

/* WinSetPresParam: sets a presentation parameter; the font is the one we use. */
BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
    // The value is only `cbParam` bytes long; it need not end in a zero.
    std::string value;
    if (pbParam) {
        const char* bytes = static_cast<const char*>(pbParam);
        // Stops at the first zero or after cbParam bytes, whichever comes first: of "10.Abc" with
        // cbParam 4 it takes "10.A", and with cbParam 7 it takes all six characters. This is done
        // before the checks because the trace needs a terminated string.
        value.assign(bytes, strnlen(bytes, cbParam));
    }
    diag::TraceCall call("WinSetPresParam",
                         {hex(hwnd), hex(id), hex(cbParam), pbParam ? str(value.c_str()) : hexp(nullptr)});
    if (!isWindow(hwnd)) {
        setError(PMERR_INVALID_HWND);
        return traceBool(call, FALSE);
    }
    // A null value is accepted only with a length of 0, and the driver then receives an empty
    // string.
    if (id != PP_FONTNAMESIZE || (!pbParam && cbParam)) {
        setError(PMERR_INVALID_PARAMETER);
        return traceBool(call, FALSE);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    driver().setFont(hwnd, value);
    return traceBool(call, TRUE);
}

/* WinSetFocus: gives a window the keyboard focus. */
BOOL WinSetFocus(HWND hwndDesktop, HWND hwndNewFocus) {
    diag::TraceCall call("WinSetFocus", {hex(hwndDesktop), hex(hwndNewFocus)});
    // A handle of 0 passes and leaves no window with the focus.
    if (hwndNewFocus && !isWindow(hwndNewFocus)) {
        setError(PMERR_INVALID_HWND);
        return traceBool(call, FALSE);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    // Recorded before the driver is told, so a WinQueryFocus made while the driver acts already
    // names the new window.
    session().focus = hwndNewFocus;
    driver().setFocus(hwndNewFocus);
    return traceBool(call, TRUE);
}

/* WinQueryFocus: the window that was last given the focus. */
HWND WinQueryFocus(HWND hwndDesktop) {
    diag::TraceCall call("WinQueryFocus", {hex(hwndDesktop)});
    return call.result(session().focus);
}

/* WinSetWindowText: a window's text; for the editor, its whole content. */
BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
    diag::TraceCall call("WinSetWindowText", {hex(hwnd), str(pszText)});
    Window* w = findWindow(hwnd);
    if (!w) {
        setError(PMERR_INVALID_HWND);
        return traceBool(call, FALSE);
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return traceBool(call, FALSE);
    }
    // A null pointer counts as empty text, which clears the window's text or the editor's content.
    std::string_view text = pszText ? pszText : "";
    if (w->kind == WindowKind::Editor)
        editorSetText(hwnd, text);
    else
        w->text = std::string(text);
    return traceBool(call, TRUE);
}

namespace {

// An editor's record holds no text, so its content is exported afresh on each call. Both query
// services use this function, so the length that one reports is measured on the same form that the
// other copies.
std::string windowText(const Window& w) {
    return w.kind == WindowKind::Editor ? editorExportAll(w.hwnd) : w.text;
}

}  // namespace

/* WinQueryWindowText: copies a window's text; for the editor, in export form. */
LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PSZ pchBuffer) {
    diag::TraceCall call("WinQueryWindowText",
                         {hex(hwnd), hex(static_cast<ULONG>(cchBufferMax)), hexp(pchBuffer)});
    Window* w = findWindow(hwnd);
    if (!w) {
        setError(PMERR_INVALID_HWND);
        return call.result(LONG{0});
    }
    if (!pchBuffer || cchBufferMax <= 0) {
        setError(PMERR_INVALID_PARAMETER);
        return call.result(LONG{0});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(LONG{0});
    }
    std::string text = windowText(*w);
    // One byte is kept for the closing zero; the check above guarantees at least 1, so the
    // subtraction cannot wrap. Ten bytes of text and a buffer of 8 copy 7 bytes, put the zero at
    // index 7 and return 7. A buffer of 1 gets only the zero.
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(cchBufferMax) - 1);
    std::memcpy(pchBuffer, text.data(), n);
    pchBuffer[n] = '\0';
    return call.result(static_cast<LONG>(n));
}

/* WinQueryWindowTextLength: bytes of a window's text, without the zero. */
LONG WinQueryWindowTextLength(HWND hwnd) {
    diag::TraceCall call("WinQueryWindowTextLength", {hex(hwnd)});
    Window* w = findWindow(hwnd);
    if (!w) {
        setError(PMERR_INVALID_HWND);
        return call.result(LONG{0});
    }
    if (auto code = call.failPoint()) {
        setError(*code);
        return call.result(LONG{0});
    }
    // A buffer one byte larger than this result takes the whole text, as long as the text does not
    // change in between. For an editor this costs a full export.
    return call.result(static_cast<LONG>(windowText(*w).size()));
}
