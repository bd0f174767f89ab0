// The whole program set up by its own start-up, on the Qt driver offscreen:
// anchor block, queue, the client class, frame, editor with the program's
// subclass and font, and the "text/unicode" atom.  Message boxes are answered by a
// hook and recorded.  Another application's clipboard content is played by
// handing Qt's clipboard a mime data object of our own making: offscreen,
// that clipboard lives in this process and never counts as ours, so the
// bridge imports from it exactly as it imports from a foreign owner.
//
// Shared by the clipboard fuzz target and the bad-input tests.
#pragma once

#include "brantisel.h"
#include "clipboard.h"  // platform/qt: the bridge's codepage target names
#include "resource.h"
#include "testhooks.h"
#include "transfer.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace brantisel_test {

class ProgramSession {
public:
    explicit ProgramSession(ULONG codepage = 850) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("PM_CODEPAGE", std::to_string(codepage).c_str(), 1);
        m_codepage = codepage;
        pm::test::setMessageBoxHook([this](const pm::test::MessageBoxCall& box) {
            boxes.push_back(box.text);
            return ULONG{MBID_OK};
        });
        m_started = StartUp(&m_startup);
        frame = m_startup.hwndFrame;
        client = m_startup.hwndClient;
        editor = m_startup.hwndEditor;
        atomTable = m_startup.hatomtblSystem;
    }

    ~ProgramSession() {
        if (m_started) {
            ShutDown(&m_startup);
        } else {
            WinDestroyMsgQueue(hmq);
            WinTerminate(hab);
        }
        pm::test::setMessageBoxHook({});
        hab = NULLHANDLE;
        hmq = NULLHANDLE;
        atomUnicodeText = 0;
        pfnOldEditorProc = nullptr;
    }

    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    bool ok() const { return m_started && hab && hmq && pfnOldEditorProc && atomUnicodeText; }

    // The queue's codepage becomes `codepage`, as a program started with
    // that setting would have it; the windows stay.
    void switchCodepage(ULONG codepage) {
        if (codepage == m_codepage) return;
        setenv("PM_CODEPAGE", std::to_string(codepage).c_str(), 1);
        WinDestroyMsgQueue(hmq);
        hmq = WinCreateMsgQueue(hab, 0);
        m_codepage = codepage;
    }
    ULONG codepage() const { return m_codepage; }

    // Another application owns the clipboard with these targets and bytes.
    static void offer(const std::map<std::string, std::string>& targets) {
        auto* mime = new QMimeData;
        for (const auto& [target, bytes] : targets)
            mime->setData(QString::fromStdString(target),
                          QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    }

    // What a reader of the desktop clipboard gets for a target, as it is
    // now (our own published content after a copy).
    static std::string desktopTarget(const char* target) {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (!mime) return {};
        const QByteArray data = mime->data(QString::fromLatin1(target));
        return std::string(data.constData(), static_cast<std::size_t>(data.size()));
    }

    void setText(const char* text) {
        WinSetWindowText(editor, text);
        LONG length = LONGFROMMR(WinSendMsg(editor, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
        WinSendMsg(editor, MLM_SETSEL, MPFROMLONG(length), MPFROMLONG(length));
    }

    void selectAll() {
        LONG length = LONGFROMMR(WinSendMsg(editor, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
        WinSendMsg(editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(length));
    }

    // The editor's whole text in its export form.
    std::string text() {
        LONG cb = WinQueryWindowTextLength(editor);
        std::string out(static_cast<std::size_t>(cb) + 1, '\0');
        LONG got = WinQueryWindowText(editor, cb + 1, out.data());
        out.resize(static_cast<std::size_t>(got < 0 ? 0 : got));
        return out;
    }

    // Posted events (repaints, deferred deletions) would pile up between
    // operations that never return to a loop.
    static void settle() { QCoreApplication::sendPostedEvents(); }

    HWND frame = NULLHANDLE;
    HWND client = NULLHANDLE;
    HWND editor = NULLHANDLE;
    HATOMTBL atomTable = NULLHANDLE;
    std::vector<std::string> boxes;

private:
    STARTUP m_startup{};
    bool m_started = false;
    ULONG m_codepage = 850;
};

}  // namespace brantisel_test
