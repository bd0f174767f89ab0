// The window system's internal state and the functions the services share.
//
// The entry points in the area files validate, trace and set the last
// error; the functions declared here do the work and never trace, so that a
// service the layer uses for itself (the editor's own copy, the frame
// forwarding a command) does not show up as a call of the program.
#pragma once

#include "driver.h"
#include "pmdos.h"
#include "pmwin.h"
#include "trace.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pm::diag {

// Lets an entry point hand a ready-made trace argument as its result, such
// as a BOOL written as 1 or 0.
template <>
inline Arg TraceCall::result<Arg>(Arg value) {
    if (m_slot >= 0) setResult(value);
    return value;
}

}  // namespace pm::diag

namespace pm::core {

constexpr HAB kHab = 0x1;
constexpr HMQ kHmq = 0x20001;
constexpr HATOMTBL kSystemAtomTable = 0x50001;
constexpr HWND kFirstWindow = 0x30000;
constexpr HPS kFirstPresentationSpace = 0x70001;
constexpr ULONG kDefaultCodepage = 850;

// ---- Trace helpers ---------------------------------------------------------

inline diag::Arg hex(std::uint64_t v) { return diag::hex(v); }
inline diag::Arg hexp(const void* p) { return diag::hexp(p); }
inline diag::Arg str(const char* s) { return diag::Str{s}; }
// A message id by its name when the layer knows it, else in hexadecimal.
diag::Arg msgName(ULONG msg);
// The name alone, or "" for an id the table does not hold.
std::string_view messageName(ULONG msg);

// A BOOL result as the trace writes it: 1 or 0.
inline BOOL traceBool(diag::TraceCall& call, BOOL value) {
    call.result(diag::Arg(diag::Sym{value ? "1" : "0"}));
    return value;
}

// ---- Windows -------------------------------------------------------------

enum class WindowKind { Plain, Frame, Client, Editor };

struct Window {
    HWND hwnd = 0;
    std::string className;
    WindowKind kind = WindowKind::Plain;
    PFNWP proc = nullptr;
    HWND parent = 0;
    HWND owner = 0;
    ULONG id = 0;
    ULONG style = 0;
    ULONG classStyle = 0;
    std::string text;
    std::vector<HWND> children;
    std::vector<ACCEL> accelerators;  // frames only
    HWND client = 0;                  // frames only
    bool destroying = false;
};

struct WindowClass {
    PFNWP proc = nullptr;
    ULONG style = 0;
    ULONG cbWindowData = 0;
    bool builtIn = false;
};

// ---- The session ---------------------------------------------------------

struct Session {
    bool initialised = false;
    bool queueCreated = false;
    ULONG codepage = kDefaultCodepage;
    ERRORID lastError = 0;

    std::map<std::string, WindowClass, std::less<>> classes;
    std::map<HWND, std::unique_ptr<Window>> windows;
    HWND nextWindow = kFirstWindow;
    HWND focus = 0;

    std::deque<QMSG> queue;
    // The message WinDispatchMsg is handing to a window procedure, so the
    // editor can tell the posted WM_CHAR it is given from a sent one.
    const QMSG* dispatching = nullptr;

    // Counts every call into the driver that may run the host's event loop,
    // during which the host may change what the layer has cached.
    std::uint64_t hostGeneration = 0;
};

Session& session();

void setError(ERRORID code);
bool validHab(HAB hab);

// Resets every area to its state before WinInitialize (windows, queue,
// atoms, clipboard, shared memory).  Called by WinTerminate.
void resetWindows();
void resetAtoms();
void resetClipboard();
void resetMemory();
void resetPaint();
void forgetEditor(HWND hwnd);

Window* findWindow(HWND hwnd);
bool isWindow(HWND hwnd);
WindowClass* findClass(std::string_view name);
void registerBuiltInClasses();

// Creates a window record of a registered class and tells the driver for
// the kinds it shows.  Sends WM_CREATE; returns 0 when the window procedure
// refused creation.
HWND createWindow(HWND parent, std::string_view className, std::string_view text, ULONG style,
                  LONG x, LONG y, LONG cx, LONG cy, HWND owner, ULONG id, PVOID ctlData);
void destroyWindow(HWND hwnd);
HWND windowFromId(HWND parent, ULONG id);

MRESULT send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
bool post(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, ULONG token = 0);
MRESULT defWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void dropMessagesFor(HWND hwnd);

MRESULT editorWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT frameWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The store of a new editor window, kept until forgetEditor; the driver's
// view shares it.
std::shared_ptr<TextStore> createEditorStore(HWND hwnd);
// The editor's whole text in export form, and setting it from codepage text.
std::string editorExportAll(HWND hwnd);
void editorSetText(HWND hwnd, std::string_view text);

// ---- Atoms ---------------------------------------------------------------

// The atom's name, or "" when it names no atom of the system table.
std::string atomName(ATOM atom);

// ---- Shared memory -------------------------------------------------------

// Takes a block that DosAllocSharedMem handed out away from the program, or
// returns null when `address` is not such a block.
BlockPtr takeBlock(const void* address);
APIRET allocateShared(void** address, std::size_t size);
APIRET freeShared(void* address);

// ---- Clipboard -----------------------------------------------------------

// What the clipboard services do, without trace or hab check.  Each returns
// 0 on success or the PM error code.
ERRORID clipboardOpen();
ERRORID clipboardEmpty();
ERRORID clipboardSet(ULONG_PTR data, ULONG format, ULONG fmtInfo);
ERRORID clipboardQuery(ULONG format, ULONG_PTR& data);
// The block itself (null when the format is absent), for readers inside the
// layer that must know how far they may read.
BlockPtr clipboardQueryBlock(ULONG format, ERRORID& error);
ERRORID clipboardClose();

// ---- Resources -----------------------------------------------------------

const RESOURCEENTRY* findResource(ULONG type, ULONG id);
std::vector<MenuItem> menuFromResource(const MENUTEMPLATE& menu);

// ---- The driver, with the host generation kept -----------------------------

// Calls a driver operation that may run the host's event loop.
template <class F>
auto hostCall(F&& f) {
    ++session().hostGeneration;
    struct Bump {
        ~Bump() { ++session().hostGeneration; }
    } bump;
    return f(driver());
}

}  // namespace pm::core
