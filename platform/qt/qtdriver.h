// The Qt driver: shows the core's windows with Qt Widgets and turns what a
// person does into the core's messages.
#pragma once

#include "driver.h"
#include "keyboard.h"

#include <QElapsedTimer>
#include <QPointer>

#include <memory>
#include <unordered_map>

class QApplication;
class QWidget;

namespace pm::qt {

class ClipboardBridge;
class ClientWidget;
class EditorWidget;
class FrameWindow;

class QtDriver final : public pm::Driver {
public:
    QtDriver();
    ~QtDriver() override;
    QtDriver(const QtDriver&) = delete;
    QtDriver& operator=(const QtDriver&) = delete;

    // The driver the core is using, when it is this one (tests reach the
    // widgets through it).
    static QtDriver* current();
    // The widget that shows `hwnd`, or null.
    QWidget* widget(HWND hwnd) const;

    void createFrame(HWND frame, const FrameSpec& frameSpec) override;
    void createClient(HWND client, HWND frame, ULONG classStyle) override;
    void createEditor(HWND editor, HWND parent, ULONG style, std::shared_ptr<TextStore> store) override;
    void destroyWindow(HWND hwnd) override;
    void setWindowPos(HWND hwnd, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) override;
    RECTL windowRect(HWND hwnd) override;
    void setFont(HWND hwnd, const std::string& sizeDotFace) override;
    void setFocus(HWND hwnd) override;

    void fillRect(HWND hwnd, const RECTL& rect, LONG color) override;

    ULONG messageBox(HWND owner, const std::string& text, const std::string& title, ULONG style) override;

    void waitForEvents() override;
    void beginBusy() override;
    void endBusy() override;
    void messageDispatched(const QMSG& msg) override;

    void longWork(std::size_t units) override;
    void editorDefaultKey(HWND editor, MPARAM mp1, MPARAM mp2, const QMSG* posted) override;

    bool clipboardForeign() override;
    BlockPtr clipboardImport(ULONG format, const std::string& name, ULONG codepage) override;
    void clipboardPublish(std::vector<ClipboardItem> items, ULONG codepage) override;

private:
    enum class Kind { Frame, Client, Editor };
    struct Window {
        Kind kind;
        QPointer<QWidget> widget;
    };

    // Deletes the widgets, the clipboard bridge and the application, in
    // that order; once only.
    void tearDown();
    friend struct ExitOwner;

    template <class W>
    W* find(HWND hwnd, Kind kind) const;
    void add(HWND hwnd, Kind kind, QWidget* widget);
    // Shows the busy pointer when the message being dispatched turns out
    // to be a long one (much text, or time already spent).
    void noteWork(std::size_t units);
    void hideBusyPointer();

    // The driver that has not been torn down yet, if any.
    static QtDriver* s_live;

    std::unique_ptr<QApplication> m_application;
    InputRouter m_input;
    std::unordered_map<HWND, Window> m_windows;
    std::unique_ptr<ClipboardBridge> m_clipboard;
    int m_busyDepth = 0;
    bool m_busyPointer = false;
    QElapsedTimer m_busyClock;
};

}  // namespace pm::qt
