// The multi-line editor control (WC_MLE): a view of our own on
// QAbstractScrollArea that shows the core's TextStore.
//
// The view shapes and draws only the rows on screen (WrapMap keeps where
// the text wraps), so an edit, a scroll or a paint costs what is visible,
// not what the text holds.  It never moves text through the desktop
// clipboard on its own: keys become WM_CHAR for the program first, the
// context menu sends MLM_CUT/MLM_COPY/MLM_PASTE to the editor window, and
// there is no drag and drop, no middle-click paste and no X11 primary
// selection.
#pragma once

#include "cellink.h"
#include "pixelmover.h"
#include "pmwin.h"
#include "textstore.h"
#include "wrapmap.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPointF>
#include <QRegion>
#include <QTimer>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QMenu;

namespace pm::qt {

class InputRouter;
struct KeptInput;
class EditorWidget;

// Screen readers reach the editor through QAccessible's text interface
// (editor_accessible.cpp).
void installEditorAccessibility();
void notifyAccessibility(EditorWidget* editor, const TextStore::Change& change);

class EditorWidget : public QAbstractScrollArea {
    Q_OBJECT

public:
    EditorWidget(HWND hwnd, ULONG style, std::shared_ptr<TextStore> store, InputRouter& input, QWidget* parent);
    ~EditorWidget() override;

    HWND hwnd() const { return m_hwnd; }
    TextStore& store() const { return *m_store; }
    WrapMap& wrapMap() { return m_wrap; }

    // Places the editor in the classic coordinates of its parent (origin
    // at the bottom left).  Sizes below one pel leave it empty and unseen.
    void setClassicPos(LONG x, LONG y, LONG cx, LONG cy, ULONG flags);

    // The store tells the view of every change through this (the driver
    // sets the store's observer).
    void storeChanged(const TextStore::Change& change);

    // The editor's own handling of a WM_CHAR that nobody took.  `kept` is
    // the host input the message was made from, or null for one without.
    void defaultKey(MPARAM mp1, MPARAM mp2, const KeptInput* kept);

    // The context menu as shown on a right click; the caller owns it.
    QMenu* createContextMenu();

    bool hasSelection() const { return m_store->anchor() != m_store->cursor(); }
    void undo();
    void redo();
    void selectAll();
    bool isReadOnly() const { return m_readOnly; }

    // Where `pos` is drawn, in viewport coordinates (the caret's rectangle).
    QRect cursorRect(TextPos pos);
    QRect cursorRect() { return cursorRect(m_store->cursor()); }
    // The position under a viewport point.
    TextPos positionAt(QPoint point);
    // Scrolls so that `pos` shows, leaving the selection alone.
    void scrollToPosition(TextPos pos);
    // The first visible row and how many rows fit.
    qint64 topRow();
    int visibleRows() const;
    // The longest slice the background measurement has taken (tests).
    qint64 longestMeasureSliceNs() const { return m_longestSliceNs; }
    bool caretShown() const { return m_caretOn; }
    // Whether pixels that stay on screen are moved in the backing store's
    // image here rather than by QWidget::scroll (pixelmover.h); on X11 by
    // default, either way elsewhere for tests.
    void setMovesInImage(bool inImage) { m_mover.setInImage(inImage); }
    // What the paints since the last call left out of the regions they
    // were asked for, as moves in the image left it (tests).
    QRegion takeKeptPixels() { return m_mover.takeKept(); }

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    enum class Move {
        NextChar, PreviousChar, NextWord, PreviousWord, NextRow, PreviousRow, NextPage, PreviousPage,
        RowStart, RowEnd, Start, End
    };

    void applyClassicGeometry();
    void replayKey(QKeyEvent& event);
    bool editingKey(const QKeyEvent& event);
    void insertCommitted(const QString& text);
    void insertTyped(std::u16string_view text);
    void deleteTo(TextPos other);

    TextPos moved(TextPos from, Move move);
    TextPos nextChar(TextPos pos) const;
    TextPos previousChar(TextPos pos) const;
    TextPos nextWord(TextPos pos) const;
    TextPos previousWord(TextPos pos) const;
    std::pair<TextPos, TextPos> wordAt(TextPos pos) const;
    TextPos rowEnd(const WrapMap::Row& row) const;
    TextPos positionInRow(const WrapMap::Row& row, qreal x) const;
    qreal xOf(const WrapMap::Row& row, TextPos pos) const;
    void moveCursor(TextPos to, bool select);
    // Extends a drag's selection to `pos`, by the unit the drag started with.
    void dragTo(TextPos pos);

    void updateGeometryOfRows();
    // Where each row on screen starts and ends, from the top down.
    struct ShownRow {
        TextPos start = 0;
        TextPos end = 0;
        bool cells = false;  // drawn as a row of cells (isCellRow)
        // Where the stretch of text measured with the row (its segment)
        // starts: in another stretch the rows may break elsewhere after
        // the same start, and QTextLayout may draw a row otherwise (its
        // tab stops and shaping may follow the rows before).
        TextPos context = 0;
        // A laid out row with a tab: QTextLayout places what follows a tab
        // by the text before it in the whole layout, so an edit further up
        // in the same layout may move it.
        bool tab = false;
    };
    static ShownRow shownRow(const WrapMap::Row& row, bool cells);
    // The row at the top of the screen, measured with the segment in front
    // of it.
    WrapMap::Row topRowOnScreen();
    // Calls `visit` for each row on screen, from the top down; that
    // measures them.
    template <class Visit>
    void forRowsOnScreen(Visit visit);
    std::vector<ShownRow> rowsOnScreen();
    static bool sameRow(const ShownRow& a, const ShownRow& b);
    static bool sameRows(const std::vector<ShownRow>& a, const std::vector<ShownRow>& b);
    // Whether a row is drawn as a row of cells: one glyph for each of its
    // characters, each a cell further on, all cell characters.  Its pixels
    // may then be moved by whole cells instead of being drawn again.
    bool isCellRow(const WrapMap::Row& row) const;
    // Measures the ink of the cell characters as this view draws them now,
    // unless that is measured already.
    void prepareCellInk();
    // Moves the pixels of rows whose text only moved along them, after an
    // edit, and returns what is left to repaint of the rows in [first, end).
    QRegion shiftRows(const std::vector<ShownRow>& now, std::size_t first, std::size_t end,
                      const TextStore::Change& change, TextPos oldCursor, TextPos newCursor);
    // Moves the pixels of the rows on screen up or down by the rows the top
    // moved from `oldTop`, when that is less than a screen, and returns
    // whether it did (or the top stayed in its row).
    bool scrollRowsFrom(TextPos oldTop);
    // Moves the pixels of the rows on screen from row `first` down to the
    // bottom by `by` rows (negative: up), and the rows shown with them.
    bool moveShownRows(std::size_t first, std::ptrdiff_t by);
    // Where the top row on screen starts, as last painted (or as the
    // pending repaint will show it).
    TextPos shownTop() const;
    void setTopRow(qint64 row);
    void syncScrollBar();
    void ensureCursorVisible();
    void scheduleMeasure();
    void measureSlice();
    void restartBlink();
    void dragScroll();

    HWND m_hwnd;
    std::shared_ptr<TextStore> m_store;
    InputRouter& m_input;
    WrapMap m_wrap;
    bool m_wrapping = true;
    bool m_readOnly = false;
    // The view's top: a position in the top row, moved along with edits.
    TextPos m_topPos = 0;
    bool m_syncing = false;
    // The row count, the top and the widest row the scroll bars were last
    // set from.
    qint64 m_syncedRows = -1;
    TextPos m_syncedTop = -1;
    qreal m_syncedWidest = -1;
    // The selection as last painted.
    TextPos m_shownAnchor = 0;
    TextPos m_shownCursor = 0;
    // Every row on screen as last painted (or as the pending repaint will
    // show it), for repainting only rows that change.
    std::vector<ShownRow> m_shownRows;
    // The record before the paint under way (kept for its capacity).
    std::vector<ShownRow> m_recordBefore;
    // The glyphs of the rows of cells a paint draws, drawn in one run for
    // each rectangle of the paint's region.
    struct GlyphBatch {
        std::vector<quint32> glyphs;
        std::vector<QPointF> positions;
    };
    std::vector<GlyphBatch> m_batches;
    CellInk m_cellInk;
    qint64 m_horizontal = 0;
    qreal m_widestRow = 0;
    // The remembered column of Up/Down, in pixels; negative when unset.
    qreal m_column = -1;
    bool m_keepColumn = false;
    QTimer m_blink;
    bool m_caretOn = true;
    QTimer m_measureTimer;
    QTimer m_resumeMeasure;
    qint64 m_longestSliceNs = 0;
    QTimer m_dragTimer;
    QPoint m_dragPoint;
    bool m_dragging = false;
    // A double-click selects words and a third click the line; dragging
    // after them extends by words or by lines, from the unit first picked.
    enum class DragUnit { Chars, Words, Lines };
    DragUnit m_dragUnit = DragUnit::Chars;
    TextPos m_unitStart = 0;
    TextPos m_unitEnd = 0;
    bool m_doubleClicked = false;
    quint64 m_doubleClickTime = 0;
    QPoint m_doubleClickPoint;
    QString m_preedit;
    LONG m_x = 0;
    LONG m_y = 0;
    LONG m_cx = 0;
    LONG m_cy = 0;
    // The viewport's moves and paints go through it.
    PixelMover m_mover;
};

}  // namespace pm::qt
