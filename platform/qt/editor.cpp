#include "editor.h"

#include "codec.h"
#include "driver.h"
#include "keyboard.h"
#include "logging.h"

#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <memory>

namespace pm::qt {

namespace {

// QTextDocument separates blocks with U+2029 and keeps U+2028 for a line
// break inside a block; the editor's points count either as one break.
void toLineFeeds(QString& text) {
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
}

// Keys and key combinations that Qt's text widgets use for the desktop
// clipboard.  The program's own handling has seen them before the editor
// does; should one arrive here anyway, the widget must not act on it.
bool isClipboardKey(const QKeyEvent& event) {
    if (event.matches(QKeySequence::Copy) || event.matches(QKeySequence::Cut) ||
        event.matches(QKeySequence::Paste))
        return true;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (event.key() == Qt::Key_Insert && (modifiers & (Qt::ShiftModifier | Qt::ControlModifier)))
        return true;
    return event.key() == Qt::Key_Delete && (modifiers & Qt::ShiftModifier);
}

// True when the key's text is something the widget would insert.
bool typesText(const QString& text) {
    if (text.isEmpty()) return false;
    const char16_t first = text.at(0).unicode();
    return first == u'\t' || (first >= 0x20 && first != 0x7F);
}

bool hasOnly(Qt::KeyboardModifiers modifiers, Qt::KeyboardModifiers wanted) {
    return (modifiers & ~Qt::KeypadModifier) == wanted;
}

}  // namespace

EditorWidget::EditorWidget(HWND hwnd, ULONG style, InputRouter& input, QWidget* parent)
    : QPlainTextEdit(parent), m_hwnd(hwnd), m_input(input) {
    setObjectName(QStringLiteral("mle-%1").arg(hwnd, 0, 16));
    setLineWrapMode((style & MLS_WORDWRAP) ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy((style & MLS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy((style & MLS_HSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setFrameShape((style & MLS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
    setReadOnly((style & MLS_READONLY) != 0);
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    setUndoRedoEnabled(true);
    setGeometry(0, 0, 0, 0);
    if (parent) parent->installEventFilter(this);
}

EditorWidget::~EditorWidget() = default;

void EditorWidget::setClassicPos(LONG x, LONG y, LONG cx, LONG cy, ULONG flags) {
    if (flags & SWP_MOVE) {
        m_x = x;
        m_y = y;
    }
    if (flags & SWP_SIZE) {
        m_cx = cx;
        m_cy = cy;
    }
    if (flags & (SWP_MOVE | SWP_SIZE)) applyClassicGeometry();
    if (flags & SWP_SHOW) show();
    if (flags & SWP_HIDE) hide();
    if (flags & SWP_ZORDER) raise();
}

void EditorWidget::applyClassicGeometry() {
    // A layout that computes a negative size (a client smaller than its
    // margins) leaves the editor empty; it comes back with the next
    // layout that fits.
    const int width = std::max<LONG>(m_cx, 0);
    const int height = std::max<LONG>(m_cy, 0);
    const int parentHeight = parentWidget() ? parentWidget()->height() : 0;
    setGeometry(m_x, parentHeight - m_y - height, width, height);
}

bool EditorWidget::eventFilter(QObject* watched, QEvent* event) {
    // Classic positions count from the parent's bottom edge, so a parent
    // that changes height moves its children in Qt's coordinates.
    if (watched == parentWidget() && event->type() == QEvent::Resize) applyClassicGeometry();
    return QPlainTextEdit::eventFilter(watched, event);
}

LONG EditorWidget::anchorPoint() const { return textCursor().anchor(); }

LONG EditorWidget::cursorPoint() const { return textCursor().position(); }

LONG EditorWidget::textLength() const { return document()->characterCount() - 1; }

std::u16string EditorWidget::textRange(LONG start, LONG count) const {
    const LONG length = textLength();
    start = std::clamp<LONG>(start, 0, length);
    const LONG end = count < 0 ? start : start + std::min<LONG>(count, length - start);
    if (end <= start) return {};
    QTextCursor cursor(document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    toLineFeeds(text);
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

void EditorWidget::setSelectionPoints(LONG anchor, LONG cursorPoint) {
    const LONG length = textLength();
    QTextCursor cursor(document());
    cursor.setPosition(std::clamp<LONG>(anchor, 0, length));
    cursor.setPosition(std::clamp<LONG>(cursorPoint, 0, length), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void EditorWidget::makeRoomForUndo(qsizetype units) {
    // QTextDocument keeps every edit for undo and cannot drop its oldest
    // ones, so a session of many pastes would grow without end.  Once the
    // history would pass either bound it starts afresh, the edit about to be
    // made being its first step: the latest edits stay undoable, memory
    // stays bounded.
    QTextDocument* doc = document();
    if (doc->availableUndoSteps() >= kUndoSteps || m_undoUnits + units > kUndoUnits) {
        doc->setUndoRedoEnabled(false);
        doc->setUndoRedoEnabled(true);
        m_undoUnits = 0;
        // The document's text buffer only ever grows: every insert is
        // appended to it, and what an edit removes stays there for undo.
        // Clearing the history does not give that text back (the document
        // reclaims only text removed while undo is off), so once the buffer
        // holds more removed text than live text it is rebuilt.  The copy
        // costs no more than the text appended since the last rebuild.
        if (m_bufferUnits > 2 * qsizetype{textLength()}) compactText();
    }
    m_undoUnits += units;
    m_bufferUnits += units;
}

void EditorWidget::compactText() {
    // setPlainText starts the document from a fresh buffer with the same
    // text (the raw text keeps no-break spaces and line separators as
    // they are); the selection and the scroll position are put back, so the
    // rebuild is not seen.
    QTextDocument* doc = document();
    const QTextCursor old = textCursor();
    const int anchor = old.anchor();
    const int position = old.position();
    const int vertical = verticalScrollBar()->value();
    const int horizontal = horizontalScrollBar()->value();
    doc->setPlainText(doc->toRawText());
    QTextCursor cursor(doc);
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    verticalScrollBar()->setValue(vertical);
    horizontalScrollBar()->setValue(horizontal);
    m_bufferUnits = textLength();
}

void EditorWidget::replaceSelectionText(std::u16string_view text) {
    // QTextCursor::insertText turns '\n' into block breaks itself, in one
    // pass over the string, and an edit block makes the whole replacement
    // one undo step.  The cursor is taken after makeRoomForUndo, which may
    // rebuild the document.
    const QString qtext = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    const QTextCursor selection = textCursor();
    makeRoomForUndo(qtext.size() + (selection.selectionEnd() - selection.selectionStart()));
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    if (qtext.isEmpty())
        cursor.removeSelectedText();
    else
        cursor.insertText(qtext);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

bool EditorWidget::event(QEvent* event) {
    // Tab and Shift+Tab are keys of the editor (they type a tab), not a
    // move of the focus to the next widget.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void EditorWidget::keyPressEvent(QKeyEvent* event) {
    m_input.postKey(m_hwnd, *event);
    event->accept();
}

void EditorWidget::keyReleaseEvent(QKeyEvent* event) {
    // The classic keyboard reports one key-up when a held key is let go,
    // not one after every repeat.
    if (!event->isAutoRepeat()) m_input.postKey(m_hwnd, *event);
    event->accept();
}

void EditorWidget::inputMethodEvent(QInputMethodEvent* event) {
    // The composition in progress is the widget's business; what the input
    // method commits goes through the program like typed characters.
    const QString commit = event->commitString();
    if (commit.isEmpty()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent preedit(event->preeditString(), event->attributes());
    QPlainTextEdit::inputMethodEvent(&preedit);
    m_input.postCommit(m_hwnd, commit);
    event->accept();
}

void EditorWidget::defaultKey(MPARAM mp1, MPARAM mp2, const KeptInput* kept) {
    if (kept && kept->key) {
        replayKey(*kept->key);
    } else if (kept && !kept->commit.isEmpty()) {
        insertCommitted(kept->commit);
    } else {
        const std::unique_ptr<QKeyEvent> event = keyEventFor(CharMessage::fromParams(mp1, mp2), pm::host::codepage());
        replayKey(*event);
    }
}

void EditorWidget::replayKey(QKeyEvent& event) {
    if (event.type() == QEvent::KeyRelease) {
        QPlainTextEdit::keyReleaseEvent(&event);
        return;
    }
    if (isClipboardKey(event)) {
        qCDebug(lcQtDriver) << "editor" << Qt::hex << m_hwnd << "drops a clipboard key" << event.key();
        return;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (event.key() == Qt::Key_F4 && hasOnly(modifiers, Qt::AltModifier)) {
        // Without a window manager nobody else turns Alt+F4 into a close.
        const HWND frame = pm::host::frameOf(m_hwnd);
        const HWND client = frame ? pm::host::clientOf(frame) : 0;
        if (client) pm::host::post(client, WM_CLOSE, MPVOID, MPVOID);
        return;
    }
    // Undo and redo under every name a person may know them by, whatever
    // key scheme the platform theme reports.
    if (event.key() == Qt::Key_Z && hasOnly(modifiers, Qt::ControlModifier)) {
        undo();
        return;
    }
    if ((event.key() == Qt::Key_Y && hasOnly(modifiers, Qt::ControlModifier)) ||
        (event.key() == Qt::Key_Z && hasOnly(modifiers, Qt::ControlModifier | Qt::ShiftModifier))) {
        redo();
        return;
    }
    if (typesText(event.text()) && !canEncodeText(pm::host::codepage(), event.text())) {
        qCDebug(lcQtDriver) << "editor" << Qt::hex << m_hwnd << "drops a character outside the codepage";
        return;
    }
    if ((event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) && (modifiers & Qt::ShiftModifier)) {
        // Shift+Enter would put a line separator inside the paragraph; the
        // editor knows one kind of line break only.
        QKeyEvent plain(QEvent::KeyPress, event.key(), modifiers & ~Qt::ShiftModifier, event.text(),
                        event.isAutoRepeat(), event.count());
        makeRoomForUndo(1);
        QPlainTextEdit::keyPressEvent(&plain);
        return;
    }
    makeRoomForUndo(1);
    QPlainTextEdit::keyPressEvent(&event);
}

void EditorWidget::insertCommitted(const QString& text) {
    if (isReadOnly() || !canEncodeText(pm::host::codepage(), text)) return;
    makeRoomForUndo(text.size());
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QPlainTextEdit::inputMethodEvent(&commit);
}

QMenu* EditorWidget::createContextMenu() {
    auto* menu = new QMenu(this);
    const bool editable = !isReadOnly();
    const bool selected = textCursor().hasSelection();

    QAction* undoAction = menu->addAction(tr("&Undo"), this, &QPlainTextEdit::undo);
    undoAction->setObjectName(QStringLiteral("undo"));
    undoAction->setEnabled(editable && document()->isUndoAvailable());
    QAction* redoAction = menu->addAction(tr("&Redo"), this, &QPlainTextEdit::redo);
    redoAction->setObjectName(QStringLiteral("redo"));
    redoAction->setEnabled(editable && document()->isRedoAvailable());
    menu->addSeparator();

    // The clipboard commands go to the editor window as messages, so the
    // program's subclass handles them exactly as it handles the menu's.
    const HWND hwnd = m_hwnd;
    auto sendToEditor = [hwnd](ULONG msg) {
        return [hwnd, msg] {
            if (pm::host::isWindow(hwnd)) pm::host::send(hwnd, msg, MPVOID, MPVOID);
        };
    };
    QAction* cutAction = menu->addAction(tr("Cu&t"), this, sendToEditor(MLM_CUT));
    cutAction->setObjectName(QStringLiteral("cut"));
    cutAction->setEnabled(editable && selected);
    QAction* copyAction = menu->addAction(tr("&Copy"), this, sendToEditor(MLM_COPY));
    copyAction->setObjectName(QStringLiteral("copy"));
    copyAction->setEnabled(selected);
    QAction* pasteAction = menu->addAction(tr("&Paste"), this, sendToEditor(MLM_PASTE));
    pasteAction->setObjectName(QStringLiteral("paste"));
    pasteAction->setEnabled(editable);
    menu->addSeparator();

    QAction* selectAllAction = menu->addAction(tr("Select &All"), this, &QPlainTextEdit::selectAll);
    selectAllAction->setObjectName(QStringLiteral("selectAll"));
    selectAllAction->setEnabled(!document()->isEmpty());
    return menu;
}

void EditorWidget::contextMenuEvent(QContextMenuEvent* event) {
    const std::unique_ptr<QMenu> menu(createContextMenu());
    menu->exec(event->globalPos());
    event->accept();
}

void EditorWidget::mousePressEvent(QMouseEvent* event) {
    // The middle button pastes the X11 primary selection in Qt's text
    // widgets; that text would bypass the program.
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    // A press inside the selection would start a drag of it.  Placing the
    // cursor first turns that press into an ordinary click.
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier &&
        textCursor().hasSelection()) {
        const int point = cursorForPosition(event->position().toPoint()).position();
        const QTextCursor selection = textCursor();
        if (point >= selection.selectionStart() && point < selection.selectionEnd()) {
            QTextCursor cursor = selection;
            cursor.setPosition(point);
            setTextCursor(cursor);
        }
    }
    QPlainTextEdit::mousePressEvent(event);
}

void EditorWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QPlainTextEdit::mouseReleaseEvent(event);
}

bool EditorWidget::canInsertFromMimeData(const QMimeData*) const { return false; }

void EditorWidget::insertFromMimeData(const QMimeData*) {}

QMimeData* EditorWidget::createMimeDataFromSelection() const {
    // Neither a drag nor the primary selection may carry the editor's
    // text past the program's conversion.
    return new QMimeData;
}

}  // namespace pm::qt
