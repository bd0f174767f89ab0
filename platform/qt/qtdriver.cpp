#include "qtdriver.h"

#include "arguments.h"
#include "codec.h"
#include "editor.h"
#include "font.h"
#include "lastframe.h"
#include "logging.h"
#include "messagebox.h"
#include "window.h"

#include "clipboard.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QLayout>
#include <QtGui/qguiapplication_platform.h>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client-core.h>
#include <xcb/xcb.h>

#include <vector>

namespace pm::qt {

namespace {

// A dispatch that handles this much text, or has run this long, is one a
// person waits for.
constexpr std::size_t kBusyUnits = 256 * 1024;
constexpr qint64 kBusyMilliseconds = 150;

}  // namespace

QtDriver* QtDriver::s_live = nullptr;

namespace {

// The application that tearDown() leaves to the end of the process on
// Wayland (see there), kept reachable.
QApplication* g_applicationLeftToTheProcess = nullptr;

}  // namespace

// The one owner of the driver's teardown at the end of the process.  A
// program that returns without WinTerminate (a failed start) leaves the
// driver to the core, which never destroys it.  Objects of thread storage
// duration of the main thread are destroyed when main returns, before any
// object of static storage duration -- Qt's own statics among them -- so a
// driver still live then can delete its widgets, its clipboard bridge and
// its application while Qt is whole.
struct ExitOwner {
    ExitOwner() = default;
    ExitOwner(const ExitOwner&) = delete;
    ExitOwner& operator=(const ExitOwner&) = delete;
    ~ExitOwner() {
        if (QtDriver::s_live) QtDriver::s_live->tearDown();
    }
};

QtDriver::QtDriver() {
    // The owner comes to life with the first driver of the GUI thread.
    thread_local ExitOwner exitOwner;
    (void)exitOwner;
    // Qt's options from the program's command line (arguments.h).
    if (!QApplication::instance())
        m_application = std::make_unique<QApplication>(applicationArgc(), applicationArgv());
    QApplication::setQuitOnLastWindowClosed(false);
    // Screen readers find the editors through this factory, one for the
    // application object rather than one for each editor.
    installEditorAccessibility();
    ClipboardBridge::Hooks hooks;
    // While a paste waits for another application, the busy pointer shows
    // once the wait is a noticeable one.
    hooks.waiting = [this] { noteWork(0); };
    // Content over the clipboard's bound is told in a box of its own.
    hooks.tell = [this](const QString& text) {
        hideBusyPointer();
        showMessageBox(QApplication::activeWindow(), text, QStringLiteral("Clipboard"), MB_OK | MB_WARNING);
    };
    m_clipboard = std::make_unique<ClipboardBridge>(ClipboardBridge::kTransferLimit, std::move(hooks));
    s_live = this;
    qCDebug(lcQtDriver) << "Qt driver on" << QGuiApplication::platformName();
}

QtDriver::~QtDriver() { tearDown(); }

void QtDriver::tearDown() {
    if (s_live == this) s_live = nullptr;
    m_input.clear();
    hideBusyPointer();
    // Top-level windows first: deleting them deletes their children.  None
    // paints any more, and each goes once its last frame is answered
    // (lastframe.h).
    std::vector<QPointer<QWidget>> topLevels;
    for (auto& [hwnd, window] : m_windows)
        if (window.widget && !window.widget->parentWidget()) topLevels.push_back(window.widget);
    for (const QPointer<QWidget>& top : topLevels)
        if (top) top->setUpdatesEnabled(false);
    for (const QPointer<QWidget>& top : topLevels) {
        if (top) awaitLastFrame(top);
        delete top.data();
    }
    for (auto& [hwnd, window] : m_windows) delete window.widget.data();
    m_windows.clear();
    m_input.clear();
    m_clipboard.reset();
    // Qt's Wayland client (6.4) can hang for good in its display's
    // destructor: stopping its event threads may leave a read of the
    // connection prepared that no thread ever finishes, and the next
    // thread to read waits on it.  Everything the program showed is gone by
    // now, so on Wayland the application is left to the end of the process.
    if (m_application && QGuiApplication::platformName() == QLatin1String("wayland"))
        g_applicationLeftToTheProcess = m_application.release();
    m_application.reset();
}

QtDriver* QtDriver::current() { return pm::hasDriver() ? dynamic_cast<QtDriver*>(&pm::driver()) : nullptr; }

QWidget* QtDriver::widget(HWND hwnd) const {
    const auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : it->second.widget.data();
}

template <class W>
W* QtDriver::find(HWND hwnd, Kind kind) const {
    const auto it = m_windows.find(hwnd);
    if (it == m_windows.end() || it->second.kind != kind) return nullptr;
    return static_cast<W*>(it->second.widget.data());
}

void QtDriver::add(HWND hwnd, Kind kind, QWidget* widget) {
    if (const auto it = m_windows.find(hwnd); it != m_windows.end()) delete it->second.widget.data();
    m_windows[hwnd] = Window{kind, widget};
}

// ---- Windows ------------------------------------------------------------------

void QtDriver::createFrame(HWND frame, const FrameSpec& frameSpec) {
    add(frame, Kind::Frame, new FrameWindow(frame, frameSpec, m_input));
}

void QtDriver::createClient(HWND client, HWND frame, ULONG classStyle) {
    auto* frameWindow = find<FrameWindow>(frame, Kind::Frame);
    auto* widget = new ClientWidget(client, classStyle, m_input, frameWindow);
    if (frameWindow) frameWindow->setCentralWidget(widget);
    add(client, Kind::Client, widget);
}

void QtDriver::createEditor(HWND editor, HWND parent, ULONG style, std::shared_ptr<TextStore> store) {
    QWidget* parentWidget = widget(parent);
    auto* widget = new EditorWidget(editor, style, store, m_input, parentWidget);
    // The view hears of every change of the text and of the selection; a
    // change of much text is long work for the busy pointer.  The widget
    // clears the observer when it goes.
    store->setObserver([this, widget](const TextStore::Change& change) {
        noteWork(static_cast<std::size_t>(change.removed + change.inserted));
        widget->storeChanged(change);
    });
    add(editor, Kind::Editor, widget);
    if (style & WS_VISIBLE) widget->show();
}

void QtDriver::destroyWindow(HWND hwnd) {
    const auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    // A child may already have gone with its parent; the pointer knows.
    const QPointer<QWidget> widget = it->second.widget;
    m_windows.erase(it);
    // A top-level window goes once its last frame is answered (lastframe.h).
    if (widget && widget->isWindow()) awaitLastFrame(widget);
    delete widget.data();
}

void QtDriver::setWindowPos(HWND hwnd, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    const auto it = m_windows.find(hwnd);
    if (it == m_windows.end() || !it->second.widget) return;
    switch (it->second.kind) {
    case Kind::Frame: static_cast<FrameWindow*>(it->second.widget.data())->setClassicPos(x, y, cx, cy, fl); break;
    case Kind::Editor: static_cast<EditorWidget*>(it->second.widget.data())->setClassicPos(x, y, cx, cy, fl); break;
    case Kind::Client:
        // The frame lays its client out; only showing and hiding apply.
        if (fl & SWP_SHOW) it->second.widget->show();
        if (fl & SWP_HIDE) it->second.widget->hide();
        break;
    }
}

RECTL QtDriver::windowRect(HWND hwnd) {
    const auto it = m_windows.find(hwnd);
    if (it == m_windows.end() || !it->second.widget) return RECTL{0, 0, 0, 0};
    QWidget* w = it->second.widget.data();
    // A frame that has not been shown yet has not laid out its client;
    // a shown one has, and its layout must not run inside a paint.
    QWidget* top = w->window();
    if (it->second.kind == Kind::Client && !top->isVisible() && top->layout()) top->layout()->activate();
    return RECTL{0, 0, w->width(), w->height()};
}

void QtDriver::setFont(HWND hwnd, const std::string& sizeDotFace) {
    if (QWidget* w = widget(hwnd)) w->setFont(fontForPresParam(sizeDotFace, pm::host::codepage()));
}

void QtDriver::setFocus(HWND hwnd) {
    QWidget* w = widget(hwnd);
    if (!w) return;
    if (w->isWindow()) w->activateWindow();
    w->setFocus(Qt::OtherFocusReason);
}

// ---- Painting -----------------------------------------------------------------

void QtDriver::fillRect(HWND hwnd, const RECTL& rect, LONG color) {
    if (auto* client = find<ClientWidget>(hwnd, Kind::Client)) client->fillClassicRect(rect, color);
}

// ---- Message boxes ------------------------------------------------------------

ULONG QtDriver::messageBox(HWND owner, const std::string& text, const std::string& title, ULONG style) {
    // The busy pointer must not stand over a box that waits for the user.
    hideBusyPointer();
    QWidget* ownerWidget = owner == HWND_DESKTOP ? nullptr : widget(owner);
    QWidget* parent = ownerWidget ? ownerWidget->window() : nullptr;
    const ULONG codepage = pm::host::codepage();
    return showMessageBox(parent, decodeText(codepage, text), decodeText(codepage, title), style);
}

// ---- Waiting and the busy pointer ---------------------------------------------

namespace {

// Sends the requests Qt has queued on its connection to the display server.
// (The offscreen platform answers for X11 too, without a connection.)
void flushDisplay() {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (xcb_connection_t* connection = x11 ? x11->connection() : nullptr) xcb_flush(connection);
    } else if (platform == QLatin1String("wayland")) {
        QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        auto* display = native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
        if (display) wl_display_flush(display);
    }
}

}  // namespace

void QtDriver::waitForEvents() {
    // Blocks in Qt's event dispatcher until a host event has turned into
    // a posted message.  When nothing can arrive any more the program is
    // still the one to end the loop, so this simply keeps waiting.
    while (pm::host::queueEmpty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void QtDriver::beginBusy() {
    if (m_busyDepth++ == 0) m_busyClock.start();
}

void QtDriver::endBusy() {
    if (m_busyDepth > 0 && --m_busyDepth == 0) hideBusyPointer();
}

void QtDriver::noteWork(std::size_t units) {
    if (m_busyDepth == 0 || m_busyPointer) return;
    if (units < kBusyUnits && m_busyClock.elapsed() < kBusyMilliseconds) return;
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    m_busyPointer = true;
    // Qt writes what it has queued for the display server from its event
    // loop, which does not run while the program works; the busy pointer
    // must reach the display now, not once the work is over.
    flushDisplay();
}

void QtDriver::hideBusyPointer() {
    if (!m_busyPointer) return;
    QApplication::restoreOverrideCursor();
    m_busyPointer = false;
}

void QtDriver::messageDispatched(const QMSG& msg) {
    // Tokens travel only with messages the driver posted; a WM_CHAR that
    // became an accelerator's WM_COMMAND still carries its token.
    if (msg.reserved) m_input.forget(msg.reserved);
}

// ---- The editor -----------------------------------------------------------------

void QtDriver::longWork(std::size_t units) { noteWork(units); }

void QtDriver::editorDefaultKey(HWND editor, MPARAM mp1, MPARAM mp2, const QMSG* posted) {
    auto* e = find<EditorWidget>(editor, Kind::Editor);
    if (!e) return;
    const KeptInput* kept = posted && posted->msg == WM_CHAR ? m_input.find(posted->reserved) : nullptr;
    e->defaultKey(mp1, mp2, kept);
}

// ---- The desktop clipboard ------------------------------------------------------

bool QtDriver::clipboardForeign() { return m_clipboard->foreign(); }

BlockPtr QtDriver::clipboardImport(ULONG format, const std::string& name, ULONG codepage) {
    // Waiting for a foreign owner and reading a large text both count as
    // long work.
    noteWork(0);
    BlockPtr block = m_clipboard->import(format, name, codepage);
    if (block) noteWork(block->size());
    return block;
}

void QtDriver::clipboardPublish(std::vector<ClipboardItem> items, ULONG codepage) {
    m_clipboard->publish(std::move(items), codepage);
}

}  // namespace pm::qt

std::unique_ptr<pm::Driver> pm::createDefaultDriver() { return std::make_unique<pm::qt::QtDriver>(); }
