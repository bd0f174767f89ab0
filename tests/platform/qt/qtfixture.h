// A running window system on the Qt driver for the tests in this folder:
// anchor block, queue, a frame of a test class with menu and accelerator
// table, its client laid out the way the program lays it out (the editor
// one pel in from every edge, drawn over the dialog background), and an
// editor with the program's styles.
//
// Include it from one source file per test program: it defines the
// program's resource table.
#pragma once

#include "editor.h"
#include "qtdriver.h"
#include "window.h"

#include "pm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QKeyEvent>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qttest {

constexpr USHORT kIdFile = 10;
constexpr USHORT kIdExit = 19;
constexpr USHORT kIdEdit = 20;
constexpr USHORT kIdCut = 22;
constexpr USHORT kIdMore = 30;
constexpr USHORT kIdFish = 31;
constexpr USHORT kIdCopy = 23;
constexpr USHORT kIdHelp = 90;
constexpr USHORT kIdCafe = 98;
constexpr USHORT kIdProduct = 99;
constexpr ULONG kIdEditor = 2;

// Codepage 850 texts; 0x82 is "é".
inline const MENUTEMPLATEITEM kMenuItems[] = {
    {0, MIS_SUBMENU | MIS_TEXT, 0, kIdFile, "~File"},
    {1, MIS_TEXT, 0, kIdExit, "E~xit\tF3"},
    {0, MIS_SUBMENU | MIS_TEXT, 0, kIdEdit, "~Edit"},
    {1, MIS_TEXT, 0, kIdCut, "Cu~t"},
    {1, MIS_SEPARATOR, 0, 0, ""},
    {1, MIS_SUBMENU | MIS_TEXT, 0, kIdMore, "~More"},
    {2, MIS_TEXT, 0, kIdFish, "Fish & ~Chips"},
    {1, MIS_TEXT, 0, kIdCopy, "~Copy"},
    {0, MIS_SUBMENU | MIS_TEXT, 0, kIdHelp, "~Help"},
    {1, MIS_TEXT, 0, kIdProduct, "Product information"},
    {1, MIS_TEXT, 0, kIdCafe, "Caf\x82"},
};
inline const MENUTEMPLATE kMenu = {850, sizeof kMenuItems / sizeof kMenuItems[0], kMenuItems};
inline const ACCEL kAccels[] = {{AF_VIRTUALKEY, VK_F3, kIdExit}};
inline const ACCELTABLE kAccelTable = {850, 1, kAccels};

// What the client procedure and the editor subclass saw.
struct Seen {
    std::vector<QMSG> client;
    std::vector<ULONG> editorClipboard;  // MLM_CUT/MLM_COPY/MLM_PASTE the subclass took
    LONG fillColor = SYSCLR_DIALOGBACKGROUND;
    bool subclassTakesClipboard = true;
    PFNWP oldEditorProc = nullptr;
    std::function<void(ULONG id)> onCommand;  // runs inside the client's WM_COMMAND
};

inline Seen& seen() {
    static Seen s;
    return s;
}

inline MRESULT clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg != WM_PAINT) {
        QMSG m{};
        m.hwnd = hwnd;
        m.msg = msg;
        m.mp1 = mp1;
        m.mp2 = mp2;
        seen().client.push_back(m);
        if (msg == WM_COMMAND && seen().onCommand) seen().onCommand(SHORT1FROMMP(mp1));
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
    RECTL rect;
    WinQueryWindowRect(hwnd, &rect);
    WinFillRect(hps, &rect, seen().fillColor);
    LONG x = rect.xLeft + 1, y = rect.yBottom + 1;
    WinSetWindowPos(WinWindowFromID(hwnd, kIdEditor), HWND_TOP, x, y, rect.xRight - x - x, rect.yTop - y - y,
                    SWP_MOVE | SWP_SIZE);
    WinEndPaint(hps);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

inline MRESULT editorSubclass(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if ((msg == MLM_CUT || msg == MLM_COPY || msg == MLM_PASTE) && seen().subclassTakesClipboard) {
        seen().editorClipboard.push_back(msg);
        return MRFROMLONG(TRUE);
    }
    return seen().oldEditorProc(hwnd, msg, mp1, mp2);
}

// The window system with the test windows; PM_CODEPAGE picks the queue's
// codepage (850 when unset).
class QtWindowTest : public ::testing::Test {
protected:
    explicit QtWindowTest(ULONG codepage = 850) : m_codepage(codepage) {}

    void SetUp() override {
        seen() = Seen{};
        setenv("PM_CODEPAGE", std::to_string(m_codepage).c_str(), 1);
        hab = WinInitialize(0);
        ASSERT_NE(hab, 0u);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        ASSERT_TRUE(WinRegisterClass(hab, "QtTestClient", clientProc, CS_SIZEREDRAW, 0));
        ULONG flags = FCF_STANDARD;
        frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "QtTestClient", "Brantisel", 0, NULLHANDLE,
                                   1, &client);
        ASSERT_NE(frame, 0u);
        editor = WinCreateWindow(client, WC_MLE, "", WS_VISIBLE | MLS_WORDWRAP | MLS_BORDER | MLS_VSCROLL, 0, 0, 0,
                                 0, client, HWND_TOP, kIdEditor, nullptr, nullptr);
        ASSERT_NE(editor, 0u);
        seen().oldEditorProc = WinSubclassWindow(editor, editorSubclass);
        ASSERT_NE(seen().oldEditorProc, nullptr);
        ASSERT_NE(driver(), nullptr);
    }

    void TearDown() override {
        if (frame) WinDestroyWindow(frame);
        if (hmq) WinDestroyMsgQueue(hmq);
        if (hab) WinTerminate(hab);
        unsetenv("PM_CODEPAGE");
    }

    pm::qt::QtDriver* driver() const { return pm::qt::QtDriver::current(); }
    pm::qt::FrameWindow* frameWindow() const { return qobject_cast<pm::qt::FrameWindow*>(driver()->widget(frame)); }
    pm::qt::ClientWidget* clientWidget() const {
        return qobject_cast<pm::qt::ClientWidget*>(driver()->widget(client));
    }
    pm::qt::EditorWidget* editorWidget() const {
        return qobject_cast<pm::qt::EditorWidget*>(driver()->widget(editor));
    }
    // The editor's whole text ('\n' at line breaks) and its selected text,
    // read from its store.
    QString editorText() const {
        const pm::TextStore& store = editorWidget()->store();
        return QString::fromStdU16String(store.text(0, store.length()));
    }
    QString editorSelection() const {
        const pm::TextStore& store = editorWidget()->store();
        const pm::TextPos from = std::min(store.anchor(), store.cursor());
        return QString::fromStdU16String(store.text(from, std::max(store.anchor(), store.cursor()) - from));
    }

    // The next posted message, without waiting; nothing when the queue is
    // empty.  Accelerators are translated as the loop translates them.
    std::optional<QMSG> nextMessage() {
        if (pm::host::queueEmpty()) return std::nullopt;
        QMSG msg{};
        WinGetMsg(hab, &msg, NULLHANDLE, 0, 0);
        return msg;
    }

    // Dispatches what is queued, as the program's loop does.
    void dispatchQueued() {
        while (auto msg = nextMessage()) WinDispatchMsg(hab, &*msg);
    }

    // A key pressed and released on a widget, as Qt delivers it, then
    // handled by the program's loop.
    void typeKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                 const QString& text = QString()) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(target, &release);
        dispatchQueued();
    }

    void typeText(QWidget* target, const QString& text) {
        for (const QChar c : text) typeKey(target, Qt::Key_unknown, Qt::NoModifier, QString(c));
    }

    // The editor's text in export form, through the editor messages.
    std::string exportedText() {
        LONG length = LONGFROMMR(WinSendMsg(editor, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
        WinSendMsg(editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(length));
        LONG bytes = LONGFROMMR(WinSendMsg(editor, MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(0), MPFROMLONG(length)));
        std::string text(static_cast<std::size_t>(bytes) + 1, '\x7F');
        LONG written = LONGFROMMR(WinSendMsg(editor, MLM_QUERYSELTEXT, MPFROMP(text.data()), MPVOID));
        EXPECT_EQ(written, bytes);
        EXPECT_EQ(text[static_cast<std::size_t>(bytes)], '\0');
        text.resize(static_cast<std::size_t>(bytes));
        return text;
    }

    HAB hab = 0;
    HMQ hmq = 0;
    HWND frame = 0;
    HWND client = 0;
    HWND editor = 0;

private:
    ULONG m_codepage;
};

// What a widget shows now: its part of the window's backing store (edits
// may have moved pixels there instead of drawing them), in device pixels.
inline QImage shownPixels(QWidget* widget) {
    QWidget* top = widget->window();
    const auto* image = dynamic_cast<const QImage*>(top->backingStore()->paintDevice());
    if (image == nullptr) {
        ADD_FAILURE() << "the backing store is not an image";
        return QImage();
    }
    const qreal ratio = image->devicePixelRatio();
    const QPoint at = widget->mapTo(top, QPoint(0, 0));
    return image->copy(QRect(at * ratio, widget->size() * ratio)).convertToFormat(QImage::Format_RGB32);
}

// The widget drawn afresh, the whole of it.
inline QImage freshPixels(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

}  // namespace qttest

// The test program's resources: the menu and accelerator table of id 1.
extern "C" const RESOURCEENTRY* PmModuleResources(void) {
    static const RESOURCEENTRY entries[] = {
        {RT_MENU, 1, &qttest::kMenu, sizeof qttest::kMenu},
        {RT_ACCELTABLE, 1, &qttest::kAccelTable, sizeof qttest::kAccelTable},
        {0, 0, nullptr, 0},
    };
    return entries;
}
