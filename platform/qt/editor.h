// The multi-line editor control (WC_MLE) on QPlainTextEdit.
//
// The widget never moves text through the desktop clipboard on its own:
// keys become WM_CHAR for the program first, the context menu sends
// MLM_CUT/MLM_COPY/MLM_PASTE to the editor window, and drag and drop and
// the X11 primary selection are switched off.
#pragma once

#include "pmwin.h"

#include <QPlainTextEdit>

#include <string>
#include <string_view>

class QMenu;

namespace pm::qt {

class InputRouter;
struct KeptInput;

class EditorWidget : public QPlainTextEdit {
    Q_OBJECT

public:
    EditorWidget(HWND hwnd, ULONG style, InputRouter& input, QWidget* parent);
    ~EditorWidget() override;

    HWND hwnd() const { return m_hwnd; }

    // Places the editor in the classic coordinates of its parent (origin
    // at the bottom left).  Sizes below one pel leave it empty and unseen.
    void setClassicPos(LONG x, LONG y, LONG cx, LONG cy, ULONG flags);

    // UTF-16 text with '\n' at line breaks; points count a break as one.
    LONG anchorPoint() const;
    LONG cursorPoint() const;
    LONG textLength() const;
    std::u16string textRange(LONG start, LONG count) const;
    void setSelectionPoints(LONG anchor, LONG cursor);
    // One undo step, like a paste.
    void replaceSelectionText(std::u16string_view text);

    // The editor's own handling of a WM_CHAR that nobody took.  `kept` is
    // the host input the message was made from, or null for one without.
    void defaultKey(MPARAM mp1, MPARAM mp2, const KeptInput* kept);

    // The context menu as shown on a right click; the caller owns it.
    QMenu* createContextMenu();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void applyClassicGeometry();
    void replayKey(QKeyEvent& event);
    void insertCommitted(const QString& text);

    // Undo keeps at most this many steps and about this much text that
    // they removed or inserted (see makeRoomForUndo).
    static constexpr int kUndoSteps = 32;
    static constexpr qsizetype kUndoUnits = qsizetype{32} << 20;
    void makeRoomForUndo(qsizetype units);
    // Rebuilds the document's text buffer, which keeps all text ever
    // inserted, from the text it holds now.
    void compactText();

    HWND m_hwnd;
    InputRouter& m_input;
    qsizetype m_undoUnits = 0;
    // About how much text the document's buffer holds: what it had at the
    // last rebuild and every unit inserted or removed since.
    qsizetype m_bufferUnits = 0;
    LONG m_x = 0;
    LONG m_y = 0;
    LONG m_cx = 0;
    LONG m_cy = 0;
};

}  // namespace pm::qt
