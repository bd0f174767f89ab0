#include "editor.h"

#include "codec.h"
#include "driver.h"
#include "font.h"
#include "keyboard.h"
#include "logging.h"

#include <QApplication>
#include <QBackingStore>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace pm::qt {

namespace {

// Space between the frame and the text, as Qt's plain-text editor leaves.
constexpr int kMargin = 4;
// The background measurement's slice: short enough that the event loop
// never waits on it.
constexpr qint64 kSliceNs = 4'000'000;
// ... and it rests this long after every edit.
constexpr int kRestAfterEditMs = 30;
// Word and character moves look at this much text around the cursor.
constexpr TextPos kWindow = 256;
// inputMethodQuery hands an input method this much text on either side.
constexpr TextPos kSurrounding = 512;
// A view moves the pixels of rows along them after an edit by what the
// rows hold; it reads them up to this many characters.
constexpr TextPos kMaxShiftedText = 65536;

// Keys and key combinations that Qt's text widgets use for the desktop
// clipboard.  The program's own handling has seen them before the editor
// does; should one arrive here anyway, the editor must not act on it.
bool isClipboardKey(const QKeyEvent& event) {
    if (event.matches(QKeySequence::Copy) || event.matches(QKeySequence::Cut) ||
        event.matches(QKeySequence::Paste))
        return true;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (event.key() == Qt::Key_Insert && (modifiers & (Qt::ShiftModifier | Qt::ControlModifier)))
        return true;
    return event.key() == Qt::Key_Delete && (modifiers & Qt::ShiftModifier);
}

// True when the key's text is something the editor would insert.
bool typesText(const QString& text) {
    if (text.isEmpty()) return false;
    const char16_t first = text.at(0).unicode();
    return first == u'\t' || (first >= 0x20 && first != 0x7F);
}

bool hasOnly(Qt::KeyboardModifiers modifiers, Qt::KeyboardModifiers wanted) {
    return (modifiers & ~Qt::KeypadModifier) == wanted;
}

bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

bool isSpace(QChar c) { return c.isSpace(); }

// Where a position before an edit stands after it; one in the text taken
// out stands where the edit was.
TextPos afterEdit(const TextStore::Change& change, TextPos pos) {
    return pos >= change.start + change.removed ? pos + change.inserted - change.removed : std::min(pos, change.start);
}

}  // namespace

EditorWidget::EditorWidget(HWND hwnd, ULONG style, std::shared_ptr<TextStore> store, InputRouter& input,
                           QWidget* parent)
    : QAbstractScrollArea(parent), m_hwnd(hwnd), m_store(std::move(store)), m_input(input), m_wrap(*m_store),
      m_mover(viewport(), PixelMover::preferredHere()) {
    setObjectName(QStringLiteral("mle-%1").arg(hwnd, 0, 16));
    m_wrapping = (style & MLS_WORDWRAP) != 0;
    m_readOnly = (style & MLS_READONLY) != 0;
    setVerticalScrollBarPolicy((style & MLS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy((style & MLS_HSCROLL) && !m_wrapping ? Qt::ScrollBarAlwaysOn
                                                                       : Qt::ScrollBarAlwaysOff);
    setFrameShape((style & MLS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // The paint fills every pixel it is asked for, so Qt need not paint
    // what lies beneath the viewport first.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(1);
    m_wrap.setFont(onWholePixels(font()));
    m_wrap.setTextOption(textOption(pm::host::codepage()));

    const int flash = QApplication::cursorFlashTime();
    m_blink.setInterval(flash > 0 ? flash / 2 : 500);
    connect(&m_blink, &QTimer::timeout, this, [this] {
        m_caretOn = !m_caretOn;
        m_mover.update(cursorRect().adjusted(-2, -2, 2, 2));
    });
    m_measureTimer.setInterval(0);
    connect(&m_measureTimer, &QTimer::timeout, this, &EditorWidget::measureSlice);
    m_resumeMeasure.setSingleShot(true);
    m_resumeMeasure.setInterval(kRestAfterEditMs);
    connect(&m_resumeMeasure, &QTimer::timeout, this, &EditorWidget::scheduleMeasure);
    m_dragTimer.setInterval(50);
    connect(&m_dragTimer, &QTimer::timeout, this, &EditorWidget::dragScroll);

    setGeometry(0, 0, 0, 0);
    // Rows at the width the editor has until it is laid out and shown
    // (text may come before that): a width of nothing would be a line
    // that never wraps.
    updateGeometryOfRows();
    if (parent) parent->installEventFilter(this);
}

EditorWidget::~EditorWidget() { m_store->setObserver({}); }

// ---- Placement ----------------------------------------------------------------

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
    return QAbstractScrollArea::eventFilter(watched, event);
}

// ---- Text ---------------------------------------------------------------------

void EditorWidget::undo() {
    if (!m_readOnly) m_store->undo();
}

void EditorWidget::redo() {
    if (!m_readOnly) m_store->redo();
}

void EditorWidget::selectAll() { m_store->setSelection(0, m_store->length()); }

void EditorWidget::storeChanged(const TextStore::Change& change) {
    if (change.textChanged) {
        m_wrap.textChanged(change);
        // The top of the view stays on the text it showed.
        const TextPos removedEnd = change.start + change.removed;
        if (m_topPos >= removedEnd)
            m_topPos += change.inserted - change.removed;
        else if (m_topPos > change.start)
            m_topPos = change.start;
        // While a person types, the background measurement rests: a key
        // press and its repaint never wait behind a slice of it.
        m_measureTimer.stop();
        m_resumeMeasure.start();
        // The rows of the edit and those on screen are measured before the
        // view follows the cursor and before they are compared with the
        // rows shown.  The segment in front of an edit may take in some of
        // it, and until it is measured the rows after it stand where the
        // old breaks put them (a key press at the bottom would move the
        // view down, and the next paint back up; letters typed at the start
        // of the top row would seem to leave every row as it was).
        if (change.start > 0) m_wrap.rowOf(change.start - 1);
        m_wrap.rowOf(change.start);
        forRowsOnScreen([](const WrapMap::Row&) {});
    }
    if (!m_keepColumn) m_column = -1;
    const TextPos topBefore = m_topPos;
    // The top the screen shows (an edit's rows are compared with it below).
    const TextPos shownBefore = change.textChanged ? topBefore : shownTop();
    const qint64 horizontalBefore = m_horizontal;
    ensureCursorVisible();
    restartBlink();
    // Only what changed is painted again: from the row before an edit (its
    // last word may have moved up) down to the rows that show the same text
    // as before, or the rows a selection or the caret left and reached.  A
    // view moved by a few rows first moves the pixels of the rows that stay
    // on screen (typing at the end of the text makes a new row below the
    // view every row's width of characters); a larger move, or one
    // sideways, repaints everything.
    const bool kept = m_horizontal == horizontalBefore && (m_topPos == topBefore || scrollRowsFrom(shownBefore));
    QRect dirty = viewport()->rect();
    QRegion dirtyRegion;
    if (kept && m_preedit.isEmpty()) {
        const int h = m_wrap.rowHeight();
        const auto rowTop = [this](TextPos pos) { return cursorRect(pos).top(); };
        const TextPos anchor = m_store->anchor(), cursor = m_store->cursor();
        if (change.textChanged) {
            // The rows on screen are measured first: an edit may cut a
            // segment in two, and the rows of a segment not measured yet
            // stand where an estimate puts them.
            const std::vector<ShownRow> now = rowsOnScreen();
            // The selection shown before and the one now count too (undo
            // may take the cursor from above the edit, or put it back
            // there); text before the edit has kept its positions.
            const TextPos first = std::min({change.start, m_shownAnchor, m_shownCursor, anchor, cursor});
            int top = std::max(0, rowTop(first) - h);
            // Rows further up may break elsewhere too (a segment's breaks
            // and tab stops may follow text further on): the first row
            // that differs from what was shown starts what is painted.
            // (Rows that came into view as it moved are painted in any case.)
            for (std::size_t i = 0; i < now.size() && i < m_shownRows.size(); ++i) {
                const int rowY = kMargin + static_cast<int>(i) * h;
                if (rowY >= top) break;
                if (m_shownRows[i].start >= 0 && !sameRow(now[i], m_shownRows[i])) {
                    top = rowY;
                    break;
                }
            }
            dirty.setTop(top);
            // Below the edit, the rows that show the same text as the rows
            // shown there before, measured in the same stretch of text, and
            // every row after them, have not changed.  (A row does not
            // always follow from where the one before it ends: the edit may
            // move where a stretch of text measured at once starts, and the
            // rows after it may then break elsewhere.)  The rows of the
            // selection and the caret, before and after, are painted in any
            // case.
            const TextPos removedEnd = change.start + change.removed;
            const TextPos delta = change.inserted - change.removed;
            const auto moved = [&](TextPos pos) { return afterEdit(change, pos); };
            const auto follows = [&](const ShownRow& was, const ShownRow& is) {
                return was.start >= removedEnd && was.start + delta == is.start && was.end + delta == is.end &&
                       moved(was.context) == is.context && was.cells == is.cells;
            };
            const std::size_t from = static_cast<std::size_t>(std::max(0, top - kMargin) / h) + 1;
            // Below a line break put in or taken out (or text of several
            // rows), the rows show what the rows shown before showed, moved
            // down or up by the rows the edit added or took away: their
            // pixels move with them.
            if (now.size() == m_shownRows.size() && now.size() > from && !follows(m_shownRows.back(), now.back())) {
                const auto n = static_cast<std::ptrdiff_t>(now.size());
                const auto first = static_cast<std::ptrdiff_t>(from);
                std::ptrdiff_t by = 0;
                for (std::ptrdiff_t j = first; j < n - 1 && by == 0; ++j) {
                    if (follows(m_shownRows[static_cast<std::size_t>(j)], now.back())) by = n - 1 - j;
                    if (follows(m_shownRows.back(), now[static_cast<std::size_t>(j)])) by = j - (n - 1);
                }
                // The rows that follow, from the bottom up: [followStart, followEnd).
                const std::ptrdiff_t followEnd = by > 0 ? n : n + by;
                std::ptrdiff_t followStart = followEnd;
                while (by != 0 && followStart - 1 >= first + std::max<std::ptrdiff_t>(by, 0) &&
                       follows(m_shownRows[static_cast<std::size_t>(followStart - 1 - by)],
                               now[static_cast<std::size_t>(followStart - 1)]))
                    --followStart;
                if (by != 0 && followStart < followEnd)
                    moveShownRows(static_cast<std::size_t>(by > 0 ? followStart - by : followStart), by);
            }
            // (Rows uncovered by a move are painted in any case.)
            std::size_t same = now.size();
            if (now.size() == m_shownRows.size())
                for (std::size_t i = now.size(); i > from; --i) {
                    if (m_shownRows[i - 1].start >= 0 && !follows(m_shownRows[i - 1], now[i - 1])) break;
                    same = i - 1;
                }
            if (same < now.size()) {
                int bottom = kMargin + static_cast<int>(same) * h;
                // Rows with a tab laid out with the edit are painted too.
                for (std::size_t i = same; i < now.size(); ++i)
                    if (now[i].tab && now[i].context <= change.start)
                        bottom = kMargin + static_cast<int>(i + 1) * h;
                for (TextPos pos : {anchor, cursor, moved(m_shownAnchor), moved(m_shownCursor)})
                    bottom = std::max(bottom, rowTop(pos) + h);
                dirty.setBottom(bottom);
            }
            // Rows of cells whose characters only moved along the row (a
            // run of digits below an insertion, each row taking the last
            // character of the row above) keep their pixels, moved; only
            // what changed in them is drawn again.
            if (m_shownAnchor == m_shownCursor && anchor == cursor) {
                const std::size_t firstRow = static_cast<std::size_t>(std::max(0, dirty.top() - kMargin) / h);
                const std::size_t endRow = std::min<std::size_t>(
                    {static_cast<std::size_t>(std::max(0, dirty.bottom() + 1 - kMargin + h - 1) / h), now.size(),
                     m_shownRows.size()});
                if (firstRow < endRow) {
                    dirtyRegion = shiftRows(now, firstRow, endRow, change, m_shownCursor, cursor);
                    const int top = kMargin + static_cast<int>(firstRow) * h;
                    const int rest = kMargin + static_cast<int>(endRow) * h;
                    if (dirty.top() < top) dirtyRegion |= QRect(QPoint(0, dirty.top()), QPoint(dirty.right(), top - 1));
                    if (rest <= dirty.bottom()) dirtyRegion |= QRect(QPoint(0, rest), dirty.bottomRight());
                    dirtyRegion &= viewport()->rect();
                    if (dirtyRegion.isEmpty()) dirtyRegion = cursorRect(cursor);
                }
            }
            m_shownRows = now;
        } else if (m_shownAnchor == m_shownCursor && anchor == cursor) {
            dirty = QRect(0, rowTop(m_shownCursor), dirty.width(), h) | QRect(0, rowTop(cursor), dirty.width(), h);
        } else {
            const TextPos from = std::min({m_shownAnchor, m_shownCursor, anchor, cursor});
            const TextPos to = std::max({m_shownAnchor, m_shownCursor, anchor, cursor});
            dirty = QRect(QPoint(0, rowTop(from)), QPoint(dirty.width(), rowTop(to) + h));
        }
        dirty = dirty.intersected(viewport()->rect());
    }
    if (dirtyRegion.isEmpty()) dirtyRegion = dirty;
    m_shownAnchor = m_store->anchor();
    m_shownCursor = m_store->cursor();
    m_mover.update(dirtyRegion);
    updateMicroFocus();
    notifyAccessibility(this, change);
}

// ---- Geometry of rows ---------------------------------------------------------

int EditorWidget::visibleRows() const {
    return std::max(1, (viewport()->height() - 2 * kMargin) / m_wrap.rowHeight());
}

void EditorWidget::updateGeometryOfRows() {
    const int width = m_wrapping ? std::max(1, viewport()->width() - 2 * kMargin - 1) : 0;
    if (width == m_wrap.wrapWidth()) return;
    m_wrap.setWrapWidth(width);
    scheduleMeasure();
}

qint64 EditorWidget::topRow() {
    m_topPos = std::clamp<TextPos>(m_topPos, 0, m_store->length());
    return m_wrap.rowOf(m_topPos).globalRow;
}

WrapMap::Row EditorWidget::topRowOnScreen() {
    m_topPos = std::clamp<TextPos>(m_topPos, 0, m_store->length());
    WrapMap::Row row = m_wrap.rowOf(m_topPos);
    // Within a line the segment in front is measured too: an edit may cut
    // a line's segments anew, and until the text in front of a new cut is
    // laid out again the cut stands where no row of the whole line starts,
    // with the rows after it broken from there.
    if (row.rowInLine > 0) {
        m_wrap.rowOf(row.start - 1);
        row = m_wrap.rowOf(m_topPos);
    }
    return row;
}

template <class Visit>
void EditorWidget::forRowsOnScreen(Visit visit) {
    WrapMap::Row row = topRowOnScreen();
    for (int y = kMargin; y < viewport()->height(); y += m_wrap.rowHeight()) {
        visit(row);
        if (row.lastInLine && row.line + 1 >= m_wrap.lineCount()) break;
        row = m_wrap.nextRow(row);
    }
}

std::vector<EditorWidget::ShownRow> EditorWidget::rowsOnScreen() {
    std::vector<ShownRow> rows;
    forRowsOnScreen([&](const WrapMap::Row& row) { rows.push_back(shownRow(row, isCellRow(row))); });
    return rows;
}

EditorWidget::ShownRow EditorWidget::shownRow(const WrapMap::Row& row, bool cells) {
    ShownRow shown{row.start, row.end, cells, row.layoutStart, false};
    if (!cells && row.layout != nullptr) {
        const QString& text = row.layout->text();
        const qsizetype from = std::clamp<qsizetype>(row.start - row.layoutStart, 0, text.size());
        const qsizetype to = std::clamp<qsizetype>(row.end - row.layoutStart, from, text.size());
        shown.tab = QStringView(text).sliced(from, to - from).contains(u'\t');
    }
    return shown;
}

bool EditorWidget::sameRow(const ShownRow& a, const ShownRow& b) {
    return a.start == b.start && a.end == b.end && a.cells == b.cells && a.context == b.context;
}

bool EditorWidget::sameRows(const std::vector<ShownRow>& a, const std::vector<ShownRow>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameRow);
}

// ---- Rows of cells ----------------------------------------------------------------

bool EditorWidget::isCellRow(const WrapMap::Row& row) const {
    const int advance = m_wrap.cellAdvance();
    if (row.cells) return advance > 0;
    if (advance <= 0 || row.layout == nullptr) return false;
    const QString& text = row.layout->text();
    const qsizetype from = row.start - row.layoutStart, to = row.end - row.layoutStart;
    if (from < 0 || to > text.size()) return false;
    for (qsizetype i = from; i < to; ++i)
        if (!m_wrap.isCellChar(text.at(i).unicode())) return false;
    const QList<QGlyphRun>& runs = row.layout->glyphRuns(row.index);
    if (runs.size() > 1) return false;
    if (runs.isEmpty()) return true;
    // One glyph for each character; a row broken at a space may leave the
    // space out.
    const QList<QPointF> positions = runs.front().positions();
    const qsizetype count = positions.size();
    if (count != to - from && !(count == to - from - 1 && to > from && text.at(to - 1) == u' ')) return false;
    for (qsizetype k = 0; k < count; ++k)
        if (positions[k].x() != static_cast<qreal>(k * advance)) return false;
    return true;
}

void EditorWidget::prepareCellInk() {
    // The image the window paints into decides how glyphs are drawn
    // (subpixel antialiasing needs an opaque format of 32 bits).
    QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    if (QBackingStore* store = viewport()->backingStore())
        if (QPaintDevice* device = store->paintDevice(); device != nullptr && device->devType() == QInternal::Image)
            format = static_cast<const QImage*>(device)->format();
    m_cellInk.prepare(m_wrap, viewport()->devicePixelRatioF(), format);
}

QRegion EditorWidget::shiftRows(const std::vector<ShownRow>& now, std::size_t first, std::size_t end,
                                const TextStore::Change& change, TextPos oldCursor, TextPos newCursor) {
    const int h = m_wrap.rowHeight();
    const int width = viewport()->width();
    const auto rowRect = [&](std::size_t i) { return QRect(0, kMargin + static_cast<int>(i) * h, width, h); };
    const qreal ratio = viewport()->devicePixelRatioF();
    const int advance = m_wrap.cellAdvance();
    if (advance <= 0 || !m_wrapping || m_horizontal != 0 || ratio != std::round(ratio) ||
        m_wrap.textOption().textDirection() == Qt::RightToLeft)
        return QRect(rowRect(first).topLeft(), rowRect(end - 1).bottomRight());
    // What is left to paint, row after row and from left to right in each:
    // the bands a QRegion is made of.
    std::vector<QRect> left;
    const TextPos delta = change.inserted - change.removed;
    const TextPos insertedEnd = change.start + change.inserted;
    const auto moved = [&](TextPos pos) { return afterEdit(change, pos); };

    // The characters of the rows compared, as they are now and as they
    // were: after an edit that only put text in, every character shown
    // before is in the text still, moved by the insertion.  (The store no
    // longer holds what an edit took out.)
    prepareCellInk();
    const TextPos textFrom = std::max<TextPos>(0, std::min(now[first].start, moved(m_shownRows[first].start)));
    const TextPos textTo = std::min(m_store->length(), std::max(now[end - 1].end, moved(m_shownRows[end - 1].end)));
    std::u16string text;
    if (change.removed == 0 && textFrom < textTo && textTo - textFrom <= kMaxShiftedText) text = m_store->text(textFrom, textTo - textFrom);
    // A character of the new text (kNone beyond a row's ends; kUnknown where
    // the text was not read).
    constexpr int kNone = -1, kUnknown = -2;
    const auto charAt = [&](TextPos pos) -> int {
        const TextPos i = pos - textFrom;
        return i >= 0 && i < static_cast<TextPos>(text.size()) ? text[static_cast<std::size_t>(i)] : kUnknown;
    };
    // Whether what stands beside a cell leaves its pixels alone: the edge
    // of the row, or a glyph whose ink stays within its own cell.
    const auto quiet = [&](int c) { return c == kNone || (c >= 0 && m_cellInk.quiet(static_cast<char16_t>(c))); };
    // The pixel rows of each row that the glyphs of these characters
    // reach: the others are the background before and after, and a move
    // leaves them as they are.
    PixelMover::Lines lines;
    if (!text.empty()) {
        bool present[128] = {};
        for (char16_t c : text)
            if (c < 128) present[c] = true;
        int top = h, bottom = 0;
        bool known = true;
        for (char16_t c = 0; c < 128; ++c) {
            if (!present[c] || !m_wrap.isCellChar(c)) continue;  // not in a row of cells
            if (!m_cellInk.known(c)) {
                known = false;
                break;
            }
            const auto [from, to] = m_cellInk.rows(c);
            if (from < to) {
                top = std::min(top, from);
                bottom = std::max(bottom, to);
            }
        }
        if (known) lines = {kMargin, h, top, bottom};
    }

    // In a row of cells that was one before, the characters in front of
    // the edit stand where they stood, by the row's start, and those after
    // it where they stood moved by the edit: two runs of characters whose
    // pixels move along the row by whole cells (or not at all).  The old
    // and the new caret cut them, so that both are painted.  A run's end
    // cells are painted again where the cell beyond holds something else
    // now, as its ink may reach one cell into the next, unless neither
    // that nor what stood there before leaves ink outside its own cell.
    struct Move {
        QRect area;
        int dx;
    };
    std::vector<Move> moves;
    std::vector<PixelMover::Carry> carries;
    for (std::size_t i = first; i < end; ++i) {
        const QRect r = rowRect(i);
        const ShownRow& was = m_shownRows[i];
        const ShownRow& is = now[i];
        if (!was.cells || !is.cells) {
            left.push_back(r);
            continue;
        }
        // A row before the edit that shows what it showed, and had and has
        // no caret, stays as it is.
        const auto holds = [](const ShownRow& row, TextPos pos) { return pos >= row.start && pos <= row.end; };
        if (was.start == is.start && was.end == is.end && is.end < change.start && !holds(was, oldCursor) &&
            !holds(is, newCursor))
            continue;
        int kept[2][2];
        int keptCount = 0;
        // [from, to) in new positions, `shift` the distance in characters
        // from each one's old position.
        const auto keep = [&](TextPos from, TextPos to, TextPos shift) {
            // The caret's cells, and what follows, are painted; a caret at
            // the run's first cell stands in that cell's first pixels, and
            // one at the end of the row may stand in its last cell's (the
            // end of a row laid out with a space that hangs there).
            bool caretFirst = false, caretLast = false;
            for (TextPos cut : {oldCursor + shift, newCursor}) {
                if (cut > from && cut < to) to = std::min(to, cut);
                if (cut == from) caretFirst = true;
                if (cut == to && to == is.end) caretLast = true;
            }
            // What stands beside the run now and stood beside it before.
            const int leftNow = from > is.start ? charAt(from - 1) : kNone;
            const int leftBefore = from - shift > was.start ? charAt(moved(from - shift - 1)) : kNone;
            const int rightNow = to < is.end ? charAt(to) : kNone;
            const int rightBefore = to - shift < was.end ? charAt(moved(to - shift)) : kNone;
            const auto same = [&](int now, int before) {
                return (now == before && now != kUnknown) || (quiet(now) && quiet(before));
            };
            const bool sameLeft = !caretFirst && same(leftNow, leftBefore);
            const bool sameRight = !caretLast && same(rightNow, rightBefore);
            const TextPos a = sameLeft ? from : from + 1;
            const TextPos b = sameRight ? to : to - 1;
            if (b <= a) return;
            const int destLeft = kMargin + static_cast<int>((a - is.start) * advance);
            const int destRight = kMargin + static_cast<int>((b - is.start) * advance);
            const QRect dest(QPoint(destLeft, r.top()), QPoint(destRight - 1, r.bottom()));
            kept[keptCount][0] = destLeft;
            kept[keptCount][1] = destRight;
            ++keptCount;
            const int dx = static_cast<int>((was.start + shift - is.start) * advance);
            if (dx == 0) return;
            const QRect area = dest.united(dest.translated(-dx, 0)).intersected(r);
            if (!moves.empty() && moves.back().dx == dx && moves.back().area.left() == area.left() &&
                moves.back().area.right() == area.right() && moves.back().area.bottom() + 1 == area.top())
                moves.back().area.setBottom(area.bottom());
            else
                moves.push_back({area, dx});
        };
        // What stood in front of the edit, and what follows it.
        keep(std::max(is.start, was.start), std::min({is.end, was.end, change.start}), 0);
        keep(std::max({is.start, was.start + delta, insertedEnd}), std::min(is.end, was.end + delta), delta);
        const TextPos length = is.end - is.start, lengthBefore = was.end - was.start;
        const auto quietAt = [&](bool any, TextPos pos) { return !any || quiet(charAt(pos)); };
        // The left margin holds nothing but what the first cell's glyph
        // reaches into, before and now.
        const bool marginKept = quietAt(length > 0, is.start) && quietAt(lengthBefore > 0, moved(was.start));
        // The first cell, when its character ended the row above before (a
        // run of digits below an insertion), is carried from there in the
        // image, with the pixels of a glyph that keeps to its cell and of
        // neighbours that keep to theirs.
        bool carried = false;
        if (m_mover.inImage() && lines.pitch > 0 && i > 0 && length > 0 && is.start >= insertedEnd &&
            (keptCount == 0 || kept[0][0] > kMargin) && newCursor != is.start && quiet(charAt(is.start)) &&
            quietAt(length > 1, is.start + 1)) {
            const TextPos q = is.start - delta;  // where the character stood
            const ShownRow& above = m_shownRows[i - 1];
            if (above.cells && q >= above.start && q < above.end && oldCursor != q &&
                quietAt(q > above.start, moved(q - 1)) && quietAt(q + 1 < above.end, moved(q + 1))) {
                const int from = kMargin + static_cast<int>((q - above.start) * advance);
                carries.push_back({QRect(from, rowRect(i - 1).top(), advance, h), QPoint(kMargin, r.top())});
                carried = true;
            }
        }
        // Beyond the last cell: nothing but what the last glyph reaches
        // into and a caret at the row's end, before and now.
        const bool endKept = lengthBefore <= length && quietAt(length > 0, is.end - 1) &&
                             quietAt(lengthBefore > 0, moved(was.end - 1)) && oldCursor != was.end &&
                             newCursor != is.end;
        // The runs kept stand in order along the row; the gaps around them
        // are painted.
        int x = marginKept ? kMargin : 0;
        if (carried) {
            if (x < kMargin) left.emplace_back(x, r.top(), kMargin - x, h);
            x = kMargin + advance;
        }
        for (int k = 0; k < keptCount; ++k) {
            if (kept[k][0] > x) left.emplace_back(x, r.top(), kept[k][0] - x, h);
            x = std::max(x, kept[k][1]);
        }
        const int rowEnd = endKept ? std::max(x, kMargin + static_cast<int>(length * advance)) : width;
        if (x < rowEnd) left.emplace_back(x, r.top(), rowEnd - x, h);
    }
    if (!carries.empty()) m_mover.carryFrom(std::move(carries));
    for (const Move& m : moves) m_mover.scroll(m.dx, m.area, lines);
    m_mover.carryTo();
    QRegion region;
    region.setRects(left.data(), static_cast<int>(left.size()));
    // The caret shown spans its row, rows a move leaves as they are too:
    // where a run moves over it, it is painted over.
    if (lines.pitch > 0 && !moves.empty())
        for (std::size_t i = first; i < end; ++i)
            if (const ShownRow& was = m_shownRows[i]; was.cells && oldCursor >= was.start && oldCursor <= was.end) {
                const int x = kMargin + static_cast<int>((oldCursor - was.start) * advance);
                region |= QRect(x - 1, rowRect(i).top(), 3, h);
            }
    return region;
}

bool EditorWidget::scrollRowsFrom(TextPos oldTop) {
    if (!m_preedit.isEmpty() || m_shownRows.empty()) return false;
    // How many rows the top moved, counted along the rows themselves (the
    // row numbers of lines not measured yet are estimates).
    const auto rowsFrom = [this](TextPos from, TextPos to) -> std::optional<qint64> {
        WrapMap::Row row = m_wrap.rowOf(from);
        const TextPos target = m_wrap.rowOf(to).start;
        for (std::size_t k = 0; k < m_shownRows.size(); ++k) {
            if (row.start == target) return static_cast<qint64>(k);
            if (row.lastInLine && row.line + 1 >= m_wrap.lineCount()) break;
            row = m_wrap.nextRow(row);
        }
        return std::nullopt;
    };
    qint64 rows = 0;
    if (const auto down = rowsFrom(oldTop, m_topPos))
        rows = *down;
    else if (const auto up = rowsFrom(m_topPos, oldTop))
        rows = -*up;
    else
        return false;
    if (rows == 0) return true;
    return moveShownRows(0, static_cast<std::ptrdiff_t>(-rows));
}

bool EditorWidget::moveShownRows(std::size_t first, std::ptrdiff_t by) {
    const auto n = static_cast<std::ptrdiff_t>(m_shownRows.size());
    const auto from = static_cast<std::ptrdiff_t>(first);
    if (by == 0 || from >= n || std::abs(by) >= n - from) return false;
    const qreal ratio = viewport()->devicePixelRatioF();
    if (ratio != std::round(ratio)) return false;
    // The rows move by whole rows; Qt paints what they uncover.  The rows
    // shown move with their pixels, and the uncovered ones match no row,
    // so that nothing counts them as painted.
    const int h = m_wrap.rowHeight();
    const int top = kMargin + static_cast<int>(from) * h;
    m_mover.scroll(0, static_cast<int>(by) * h, QRect(0, top, viewport()->width(), viewport()->height() - top));
    const ShownRow none{-1, -1, false, -1, false};
    const auto at = [this](std::ptrdiff_t i) -> ShownRow& { return m_shownRows[static_cast<std::size_t>(i)]; };
    if (by > 0) {
        for (std::ptrdiff_t i = n - 1; i >= from + by; --i) at(i) = at(i - by);
        for (std::ptrdiff_t i = from; i < from + by; ++i) at(i) = none;
    } else {
        for (std::ptrdiff_t i = from; i < n + by; ++i) at(i) = at(i - by);
        for (std::ptrdiff_t i = n + by; i < n; ++i) at(i) = none;
    }
    return true;
}

TextPos EditorWidget::shownTop() const {
    return !m_shownRows.empty() && m_shownRows.front().start >= 0 ? m_shownRows.front().start : m_topPos;
}

void EditorWidget::setTopRow(qint64 row) {
    const qint64 last = std::max<qint64>(0, m_wrap.rowCount() - visibleRows());
    const TextPos oldTop = shownTop();
    m_topPos = m_wrap.rowAt(std::clamp<qint64>(row, 0, last)).start;
    syncScrollBar();
    if (!scrollRowsFrom(oldTop)) m_mover.update();
}

void EditorWidget::syncScrollBar() {
    // The bar counts rows; lines not measured yet count an estimate, which
    // the background measurement makes exact.
    m_syncing = true;
    QScrollBar* bar = verticalScrollBar();
    const int rows = visibleRows();
    const qint64 last = std::max<qint64>(0, m_wrap.rowCount() - rows);
    qint64 top = topRow();
    if (top > last) {
        m_topPos = m_wrap.rowAt(last).start;
        top = topRow();
    }
    bar->setRange(0, static_cast<int>(std::min<qint64>(last, INT_MAX)));
    bar->setPageStep(rows);
    bar->setValue(static_cast<int>(std::min<qint64>(top, INT_MAX)));
    if (!m_wrapping) {
        QScrollBar* h = horizontalScrollBar();
        h->setRange(0, std::max(0, static_cast<int>(m_widestRow) + 2 * kMargin - viewport()->width()));
        h->setPageStep(viewport()->width());
        h->setSingleStep(std::max(1, fontMetrics().averageCharWidth()));
    }
    m_syncing = false;
    m_syncedRows = m_wrap.rowCount();
    m_syncedTop = m_topPos;
    m_syncedWidest = m_widestRow;
}

void EditorWidget::scrollContentsBy(int, int) {
    if (m_syncing) return;
    const qint64 horizontal = horizontalScrollBar()->value();
    const TextPos oldTop = shownTop();
    const qint64 wanted = verticalScrollBar()->value();
    if (wanted != topRow()) m_topPos = m_wrap.rowAt(wanted).start;
    if (horizontal != m_horizontal || !scrollRowsFrom(oldTop)) m_mover.update();
    m_horizontal = horizontal;
}

void EditorWidget::scrollToPosition(TextPos pos) {
    const WrapMap::Row row = m_wrap.rowOf(pos);
    const qint64 top = topRow();
    if (row.globalRow < top || row.globalRow >= top + visibleRows()) setTopRow(row.globalRow);
}

void EditorWidget::ensureCursorVisible() {
    updateGeometryOfRows();
    const WrapMap::Row row = m_wrap.rowOf(m_store->cursor());
    const qreal x = xOf(row, m_store->cursor());
    const qint64 top = topRow();
    const int rows = visibleRows();
    if (row.globalRow < top)
        m_topPos = row.start;
    else if (row.globalRow >= top + rows)
        m_topPos = m_wrap.rowAt(row.globalRow - rows + 1).start;
    if (!m_wrapping) {
        const int width = viewport()->width() - 2 * kMargin;
        m_widestRow = std::max(m_widestRow, x + kMargin);
        if (x < m_horizontal) m_horizontal = static_cast<qint64>(x);
        else if (x > m_horizontal + width) m_horizontal = static_cast<qint64>(x) - width + 1;
    }
    syncScrollBar();
    if (!m_wrapping) {
        m_syncing = true;
        horizontalScrollBar()->setValue(static_cast<int>(m_horizontal));
        m_syncing = false;
    }
}

void EditorWidget::scheduleMeasure() {
    if (!m_wrap.isExact() && !m_measureTimer.isActive() && !m_resumeMeasure.isActive()) m_measureTimer.start();
}

void EditorWidget::measureSlice() {
    // A slice of a few milliseconds per turn of the event loop, from a
    // zero-timer: the scroll bar becomes exact while the editor stays live.
    QElapsedTimer clock;
    clock.start();
    const bool done = m_wrap.measure(kSliceNs);
    m_longestSliceNs = std::max(m_longestSliceNs, clock.nsecsElapsed());
    // Exact rows above the view may leave it past the last row; the view
    // then moves up, and shows so now rather than on the next key press.
    // Rows on screen measured before the segments above them may also
    // break elsewhere now, under a top that stayed where it was.
    const TextPos top = m_topPos;
    syncScrollBar();
    if (m_topPos != top || !sameRows(rowsOnScreen(), m_shownRows)) m_mover.update();
    if (done) m_measureTimer.stop();
}

void EditorWidget::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    m_mover.forget();
    updateGeometryOfRows();
    syncScrollBar();
}

void EditorWidget::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // A change of font, palette or style repaints the viewport: the moves
    // not made yet are left to that paint.
    m_mover.forget();
    if (event->type() == QEvent::FontChange) {
        m_wrap.setFont(onWholePixels(font()));
        m_widestRow = 0;
        scheduleMeasure();
        syncScrollBar();
        m_mover.update();
    }
}

void EditorWidget::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    m_mover.forget();
}

// ---- Positions in rows -----------------------------------------------------------

qreal EditorWidget::xOf(const WrapMap::Row& row, TextPos pos) const {
    if (row.cells) return static_cast<qreal>((std::clamp<TextPos>(pos, row.start, row.end) - row.start) * m_wrap.cellAdvance());
    const QTextLine line = row.layout->lineAt(row.index);
    if (!line.isValid()) return 0;
    int local = static_cast<int>(std::clamp<TextPos>(pos, row.start, row.end) - row.layoutStart);
    return line.cursorToX(&local);
}

TextPos EditorWidget::rowEnd(const WrapMap::Row& row) const {
    // A wrapped row ends before the space it broke at, as in Qt's own
    // editor, so that the cursor stays on the row it was sent to.
    if (row.lastInLine || row.end <= row.start) return row.end;
    return m_store->at(row.end - 1) == u' ' ? row.end - 1 : row.end;
}

TextPos EditorWidget::positionInRow(const WrapMap::Row& row, qreal x) const {
    if (row.cells) {
        // The nearest boundary between cells, as QTextLine::xToCursor, which
        // keeps a wrapped row's hit short of its end: that position belongs
        // to the next row.
        const auto cell = static_cast<TextPos>(std::floor(x / m_wrap.cellAdvance() + 0.5));
        const TextPos last = row.lastInLine ? row.end : std::max(row.start, std::min(rowEnd(row), row.end - 1));
        return std::clamp<TextPos>(row.start + cell, row.start, last);
    }
    const QTextLine line = row.layout->lineAt(row.index);
    if (!line.isValid()) return row.start;
    const TextPos pos = row.layoutStart + line.xToCursor(x);
    return std::clamp<TextPos>(pos, row.start, rowEnd(row));
}

QRect EditorWidget::cursorRect(TextPos pos) {
    // The row's layout is read before anything else is laid out, which may
    // drop it from the cache.
    const WrapMap::Row row = m_wrap.rowOf(pos);
    const int x = kMargin + static_cast<int>(std::lround(xOf(row, pos))) - static_cast<int>(m_horizontal);
    const int y = kMargin + static_cast<int>(row.globalRow - topRow()) * m_wrap.rowHeight();
    return QRect(x, y, 1, m_wrap.rowHeight());
}

TextPos EditorWidget::positionAt(QPoint point) {
    const int h = m_wrap.rowHeight();
    const qint64 dy = point.y() - kMargin;
    const qint64 offset = dy < 0 ? -1 - (-dy - 1) / h : dy / h;
    const qint64 wanted = topRow() + offset;
    if (wanted < 0) return 0;
    if (wanted >= m_wrap.rowCount()) return m_store->length();
    const WrapMap::Row row = m_wrap.rowAt(wanted);
    return positionInRow(row, point.x() - kMargin + m_horizontal);
}

// ---- Moves --------------------------------------------------------------------------

TextPos EditorWidget::nextChar(TextPos pos) const {
    const TextPos length = m_store->length();
    if (pos >= length) return length;
    const TextPos lineEnd = m_store->lineEnd(m_store->lineOf(pos));
    if (pos >= lineEnd) return pos + 1;
    const QString window = toQString(m_store->text(pos, std::min(kWindow, lineEnd - pos)));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    finder.setPosition(0);
    const qsizetype next = finder.toNextBoundary();
    return pos + (next > 0 ? next : 1);
}

TextPos EditorWidget::previousChar(TextPos pos) const {
    if (pos <= 0) return 0;
    const TextPos lineStart = m_store->lineStart(m_store->lineOf(pos));
    if (pos <= lineStart) return pos - 1;
    const TextPos from = std::max(lineStart, pos - kWindow);
    const QString window = toQString(m_store->text(from, pos - from));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    finder.setPosition(window.size());
    const qsizetype previous = finder.toPreviousBoundary();
    return previous >= 0 ? from + previous : pos - 1;
}

TextPos EditorWidget::nextWord(TextPos pos) const {
    // To the start of the next word, past the spaces after this one, as
    // Qt's editor moves; from a line's end to the next line's start.
    const TextPos length = m_store->length();
    if (pos >= length) return length;
    const TextPos lineEnd = m_store->lineEnd(m_store->lineOf(pos));
    if (pos >= lineEnd) return pos + 1;
    const QString window = toQString(m_store->text(pos, std::min(kWindow, lineEnd - pos)));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, window);
    finder.setPosition(0);
    qsizetype at = finder.toNextBoundary();
    if (at < 0) return pos + window.size();
    while (at < window.size() && isSpace(window.at(at))) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return pos + window.size();
        at = next;
    }
    return pos + at;
}

TextPos EditorWidget::previousWord(TextPos pos) const {
    if (pos <= 0) return 0;
    const TextPos lineStart = m_store->lineStart(m_store->lineOf(pos));
    if (pos <= lineStart) return pos - 1;
    const TextPos from = std::max(lineStart, pos - kWindow);
    const QString window = toQString(m_store->text(from, pos - from));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, window);
    finder.setPosition(window.size());
    qsizetype at = finder.toPreviousBoundary();
    while (at > 0 && isSpace(window.at(at))) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0) break;
        at = previous;
    }
    return from + std::max<qsizetype>(at, 0);
}

std::pair<TextPos, TextPos> EditorWidget::wordAt(TextPos pos) const {
    const TextPos line = m_store->lineOf(pos);
    const TextPos lineStart = m_store->lineStart(line), lineEnd = m_store->lineEnd(line);
    const TextPos from = std::max(lineStart, pos - kWindow);
    const TextPos to = std::min(lineEnd, pos + kWindow);
    const QString window = toQString(m_store->text(from, to - from));
    if (window.isEmpty()) return {pos, pos};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, window);
    qsizetype local = std::min<qsizetype>(pos - from, window.size() - 1);
    finder.setPosition(local);
    qsizetype start = finder.isAtBoundary() ? local : finder.toPreviousBoundary();
    finder.setPosition(local);
    qsizetype end = finder.toNextBoundary();
    if (start < 0) start = 0;
    if (end < 0) end = window.size();
    return {from + start, from + end};
}

TextPos EditorWidget::moved(TextPos from, Move move) {
    switch (move) {
        case Move::NextChar: return nextChar(from);
        case Move::PreviousChar: return previousChar(from);
        case Move::NextWord: return nextWord(from);
        case Move::PreviousWord: return previousWord(from);
        case Move::Start: return 0;
        case Move::End: return m_store->length();
        case Move::RowStart: return m_wrap.rowOf(from).start;
        case Move::RowEnd: return rowEnd(m_wrap.rowOf(from));
        case Move::NextRow:
        case Move::PreviousRow:
        case Move::NextPage:
        case Move::PreviousPage: {
            const WrapMap::Row row = m_wrap.rowOf(from);
            if (m_column < 0) m_column = xOf(row, from);
            const qint64 step = (move == Move::NextRow || move == Move::PreviousRow) ? 1 : visibleRows();
            const bool down = move == Move::NextRow || move == Move::NextPage;
            const qint64 wanted = row.globalRow + (down ? step : -step);
            if (wanted < 0) return 0;
            if (wanted >= m_wrap.rowCount()) return m_store->length();
            if (step > 1) setTopRow(topRow() + (down ? step : -step));
            return positionInRow(m_wrap.rowAt(wanted), m_column);
        }
    }
    return from;
}

void EditorWidget::moveCursor(TextPos to, bool select) {
    m_store->setSelection(select ? m_store->anchor() : to, to);
}

void EditorWidget::insertTyped(std::u16string_view text) {
    if (m_readOnly) return;
    const TextPos anchor = m_store->anchor(), cursor = m_store->cursor();
    m_store->replace(std::min(anchor, cursor), std::abs(cursor - anchor), text, EditKind::Typing);
}

void EditorWidget::deleteTo(TextPos other) {
    if (m_readOnly) return;
    const TextPos anchor = m_store->anchor(), cursor = m_store->cursor();
    if (anchor != cursor) {
        m_store->replace(std::min(anchor, cursor), std::abs(cursor - anchor), u"", EditKind::Deleting);
        return;
    }
    if (other == cursor) return;
    m_store->replace(std::min(other, cursor), std::abs(cursor - other), u"", EditKind::Deleting);
}

// ---- Keys ---------------------------------------------------------------------------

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
    if (event->type() == QEvent::ShortcutOverride) {
        // Every key the editor types or edits with is its own, before any
        // shortcut; Alt with a letter stays the menu's mnemonic.
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        if ((modifiers == Qt::NoModifier && typesText(key->text())) || key->matches(QKeySequence::SelectAll) ||
            key->matches(QKeySequence::Undo)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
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
    if (event.type() == QEvent::KeyRelease) return;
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
    if (editingKey(event)) return;
    if (!typesText(event.text()) || (modifiers & (Qt::ControlModifier | Qt::MetaModifier))) return;
    if (!canEncodeText(pm::host::codepage(), event.text())) {
        qCDebug(lcQtDriver) << "editor" << Qt::hex << m_hwnd << "drops a character outside the codepage";
        return;
    }
    const QString text = event.text();
    insertTyped(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
}

bool EditorWidget::editingKey(const QKeyEvent& event) {
    struct Binding {
        QKeySequence::StandardKey key;
        Move move;
        bool select;
    };
    static const Binding kMoves[] = {
        {QKeySequence::MoveToNextChar, Move::NextChar, false},
        {QKeySequence::MoveToPreviousChar, Move::PreviousChar, false},
        {QKeySequence::MoveToNextWord, Move::NextWord, false},
        {QKeySequence::MoveToPreviousWord, Move::PreviousWord, false},
        {QKeySequence::MoveToNextLine, Move::NextRow, false},
        {QKeySequence::MoveToPreviousLine, Move::PreviousRow, false},
        {QKeySequence::MoveToNextPage, Move::NextPage, false},
        {QKeySequence::MoveToPreviousPage, Move::PreviousPage, false},
        {QKeySequence::MoveToStartOfLine, Move::RowStart, false},
        {QKeySequence::MoveToEndOfLine, Move::RowEnd, false},
        {QKeySequence::MoveToStartOfDocument, Move::Start, false},
        {QKeySequence::MoveToEndOfDocument, Move::End, false},
        {QKeySequence::SelectNextChar, Move::NextChar, true},
        {QKeySequence::SelectPreviousChar, Move::PreviousChar, true},
        {QKeySequence::SelectNextWord, Move::NextWord, true},
        {QKeySequence::SelectPreviousWord, Move::PreviousWord, true},
        {QKeySequence::SelectNextLine, Move::NextRow, true},
        {QKeySequence::SelectPreviousLine, Move::PreviousRow, true},
        {QKeySequence::SelectNextPage, Move::NextPage, true},
        {QKeySequence::SelectPreviousPage, Move::PreviousPage, true},
        {QKeySequence::SelectStartOfLine, Move::RowStart, true},
        {QKeySequence::SelectEndOfLine, Move::RowEnd, true},
        {QKeySequence::SelectStartOfDocument, Move::Start, true},
        {QKeySequence::SelectEndOfDocument, Move::End, true},
    };
    for (const Binding& b : kMoves) {
        if (!event.matches(b.key)) continue;
        const bool vertical = b.move == Move::NextRow || b.move == Move::PreviousRow || b.move == Move::NextPage ||
                              b.move == Move::PreviousPage;
        const TextPos anchor = m_store->anchor(), cursor = m_store->cursor();
        TextPos to;
        if (!b.select && anchor != cursor && (b.move == Move::NextChar || b.move == Move::PreviousChar)) {
            // An arrow collapses a selection to the side it points to.
            to = b.move == Move::NextChar ? std::max(anchor, cursor) : std::min(anchor, cursor);
        } else {
            if (!vertical) m_column = -1;
            to = moved(cursor, b.move);
        }
        m_keepColumn = vertical;
        moveCursor(to, b.select);
        m_keepColumn = false;
        return true;
    }
    if (event.matches(QKeySequence::SelectAll)) {
        selectAll();
        return true;
    }
    const TextPos cursor = m_store->cursor();
    if (event.matches(QKeySequence::DeleteStartOfWord)) {
        deleteTo(previousWord(cursor));
        return true;
    }
    if (event.matches(QKeySequence::DeleteEndOfWord)) {
        deleteTo(nextWord(cursor));
        return true;
    }
    if (event.key() == Qt::Key_Backspace && !(event.modifiers() & Qt::ControlModifier)) {
        // Backspace takes one character back (a surrogate pair whole), so a
        // combining mark goes on its own; at a line's start it joins lines.
        TextPos to = cursor > 0 ? cursor - 1 : 0;
        if (to > 0 && isLowSurrogate(m_store->at(to)) && isHighSurrogate(m_store->at(to - 1))) --to;
        deleteTo(to);
        return true;
    }
    if (event.matches(QKeySequence::Delete) || (event.key() == Qt::Key_Delete && event.modifiers() == Qt::NoModifier)) {
        deleteTo(nextChar(cursor));
        return true;
    }
    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
        // Shift+Enter is Enter too: the editor knows one kind of line
        // break only.
        if (!(event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) insertTyped(u"\n");
        return true;
    }
    return false;
}

void EditorWidget::insertCommitted(const QString& text) {
    if (m_readOnly || !canEncodeText(pm::host::codepage(), text)) return;
    insertTyped(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
}

void EditorWidget::inputMethodEvent(QInputMethodEvent* event) {
    // The composition in progress is shown at the caret; what the input
    // method commits goes through the program like typed characters.
    m_preedit = event->preeditString();
    const QString commit = event->commitString();
    if (!commit.isEmpty()) m_input.postCommit(m_hwnd, commit);
    m_mover.update();
    event->accept();
}

QVariant EditorWidget::inputMethodQuery(Qt::InputMethodQuery query) const {
    // An input method sees a window of text around the cursor within its
    // line; positions are relative to that window.
    auto* self = const_cast<EditorWidget*>(this);
    const TextPos cursor = m_store->cursor(), anchor = m_store->anchor();
    const TextPos line = m_store->lineOf(cursor);
    const TextPos from = std::max(m_store->lineStart(line), cursor - kSurrounding);
    const TextPos to = std::min(m_store->lineEnd(line), cursor + kSurrounding);
    switch (query) {
        case Qt::ImEnabled: return !m_readOnly;
        case Qt::ImHints: return static_cast<int>(Qt::ImhMultiLine);
        case Qt::ImFont: return font();
        case Qt::ImCursorRectangle: {
            const QRect r = self->cursorRect();
            return QRect(r.topLeft() + viewport()->pos(), r.size());
        }
        case Qt::ImCursorPosition: return static_cast<int>(cursor - from);
        case Qt::ImAnchorPosition: return static_cast<int>(std::clamp(anchor, from, to) - from);
        case Qt::ImAbsolutePosition: return static_cast<qlonglong>(cursor);
        case Qt::ImSurroundingText: return toQString(m_store->text(from, to - from));
        case Qt::ImTextBeforeCursor: return toQString(m_store->text(from, cursor - from));
        case Qt::ImTextAfterCursor: return toQString(m_store->text(cursor, to - cursor));
        case Qt::ImCurrentSelection: {
            const TextPos a = std::clamp(anchor, from, to);
            return toQString(m_store->text(std::min(a, cursor), std::abs(cursor - a)));
        }
        case Qt::ImMaximumTextLength: return QVariant();
        default: return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ---- The context menu ----------------------------------------------------------

QMenu* EditorWidget::createContextMenu() {
    auto* menu = new QMenu(this);
    const bool editable = !m_readOnly;
    const bool selected = hasSelection();

    QAction* undoAction = menu->addAction(tr("&Undo"), this, &EditorWidget::undo);
    undoAction->setObjectName(QStringLiteral("undo"));
    undoAction->setEnabled(editable && m_store->canUndo());
    QAction* redoAction = menu->addAction(tr("&Redo"), this, &EditorWidget::redo);
    redoAction->setObjectName(QStringLiteral("redo"));
    redoAction->setEnabled(editable && m_store->canRedo());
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

    QAction* selectAllAction = menu->addAction(tr("Select &All"), this, &EditorWidget::selectAll);
    selectAllAction->setObjectName(QStringLiteral("selectAll"));
    selectAllAction->setEnabled(m_store->length() > 0);
    return menu;
}

void EditorWidget::contextMenuEvent(QContextMenuEvent* event) {
    const std::unique_ptr<QMenu> menu(createContextMenu());
    menu->exec(event->globalPos());
    event->accept();
}

// ---- The mouse -------------------------------------------------------------------

void EditorWidget::mousePressEvent(QMouseEvent* event) {
    // The middle button pastes the X11 primary selection in Qt's text
    // widgets; here it does nothing, since text enters only through the
    // program.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPoint point = event->position().toPoint();
    const TextPos pos = positionAt(point);
    m_dragging = true;
    m_dragPoint = point;
    // A third click soon after a double-click, where it was, selects the
    // whole line (all the rows it wraps into), as in Qt's own editors;
    // dragging on extends by lines.
    const bool third = m_doubleClicked && event->timestamp() - m_doubleClickTime <
                                              static_cast<quint64>(QApplication::doubleClickInterval()) &&
                       (point - m_doubleClickPoint).manhattanLength() <= QApplication::startDragDistance();
    m_doubleClicked = false;
    if (third) {
        const TextPos line = m_store->lineOf(pos);
        m_dragUnit = DragUnit::Lines;
        m_unitStart = m_store->lineStart(line);
        m_unitEnd = m_store->lineEnd(line);
        m_store->setSelection(m_unitStart, m_unitEnd);
    } else {
        m_dragUnit = DragUnit::Chars;
        moveCursor(pos, (event->modifiers() & Qt::ShiftModifier) != 0);
    }
    event->accept();
}

void EditorWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const QPoint point = event->position().toPoint();
    const auto [start, end] = wordAt(positionAt(point));
    m_dragUnit = DragUnit::Words;
    m_dragging = true;
    m_unitStart = start;
    m_unitEnd = end;
    m_doubleClicked = true;
    m_doubleClickTime = event->timestamp();
    m_doubleClickPoint = point;
    m_store->setSelection(start, end);
    event->accept();
}

void EditorWidget::dragTo(TextPos pos) {
    // By words or lines, the selection keeps the whole unit first picked
    // and takes in whole units on the side the pointer went.
    std::pair<TextPos, TextPos> unit{pos, pos};
    if (m_dragUnit == DragUnit::Words) unit = wordAt(pos);
    if (m_dragUnit == DragUnit::Lines) {
        const TextPos line = m_store->lineOf(pos);
        unit = {m_store->lineStart(line), m_store->lineEnd(line)};
    }
    if (m_dragUnit == DragUnit::Chars)
        moveCursor(pos, true);
    else if (pos < m_unitStart)
        m_store->setSelection(m_unitEnd, unit.first);
    else
        m_store->setSelection(m_unitStart, std::max(unit.second, m_unitEnd));
}

void EditorWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) return;
    m_dragPoint = event->position().toPoint();
    const bool outside = m_dragPoint.y() < 0 || m_dragPoint.y() >= viewport()->height();
    if (outside && !m_dragTimer.isActive()) m_dragTimer.start();
    if (!outside) m_dragTimer.stop();
    dragTo(positionAt(m_dragPoint));
    event->accept();
}

void EditorWidget::dragScroll() {
    // Dragging past the top or bottom edge scrolls, faster the further out.
    if (!m_dragging) {
        m_dragTimer.stop();
        return;
    }
    const int h = m_wrap.rowHeight();
    const int beyond = m_dragPoint.y() < 0 ? m_dragPoint.y() : m_dragPoint.y() - viewport()->height() + 1;
    const qint64 rows = beyond < 0 ? std::min(-1, beyond / h) : std::max(1, beyond / h);
    setTopRow(topRow() + rows);
    dragTo(positionAt(m_dragPoint));
}

void EditorWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
        m_dragTimer.stop();
    }
    event->accept();
}

// ---- Focus and the caret ----------------------------------------------------------

void EditorWidget::restartBlink() {
    m_caretOn = true;
    if (hasFocus() && QApplication::cursorFlashTime() > 0)
        m_blink.start();
    else
        m_blink.stop();
}

void EditorWidget::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    restartBlink();
    m_mover.update();
}

void EditorWidget::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    m_blink.stop();
    m_caretOn = false;
    m_mover.update();
}

// ---- Painting -------------------------------------------------------------------------

void EditorWidget::paintEvent(QPaintEvent* event) {
    updateGeometryOfRows();
    prepareCellInk();
    QPainter painter(viewport());
    // What the event asks for, less the pixels that moves brought (made
    // now, in the backing store); the clip keeps every drawing below to it.
    const QRegion region = m_mover.toPaint(event->region(), painter);
    if (region != event->region()) painter.setClipRegion(region);
    const QPalette& pal = palette();
    painter.fillRect(region.boundingRect(), pal.base());
    painter.setPen(pal.text().color());

    const int h = m_wrap.rowHeight();
    const TextPos selFrom = std::min(m_store->anchor(), m_store->cursor());
    const TextPos selTo = std::max(m_store->anchor(), m_store->cursor());
    const TextPos cursor = m_store->cursor();
    const bool caret = m_caretOn && hasFocus() && !m_readOnly;
    const qreal left = kMargin - static_cast<qreal>(m_horizontal);

    WrapMap::Row row = topRowOnScreen();
    int y = kMargin;
    const int bottom = viewport()->height();
    // The record of what the screen shows is made anew from the rows
    // painted.  A row left out of the paint keeps its pixels, which show
    // what its record said; where the row there now is another (the rows
    // were broken elsewhere after the paint was asked for), it is painted
    // too, on the next turn.
    m_recordBefore.swap(m_shownRows);
    m_shownRows.clear();
    QRegion stale;
    // One batch of glyphs for each rectangle of the region, drawn clipped
    // to it: a rectangle clips a glyph's pixels the quick way, where the
    // whole region would clip each glyph along its bands.
    const int rects = region.rectCount();
    if (m_batches.size() < static_cast<std::size_t>(rects)) m_batches.resize(static_cast<std::size_t>(rects));
    for (GlyphBatch& batch : m_batches) {
        batch.glyphs.clear();
        batch.positions.clear();
    }
    std::optional<QPointF> caretAt;
    std::vector<QRect> parts;
    std::vector<int> partRects;  // the rectangle of the region each part is of
    while (y < bottom) {
        const bool cellRow = isCellRow(row);
        m_shownRows.push_back(shownRow(row, cellRow));
        // A row of cells has no layout unless something needs one (a
        // selection in it); it is drawn from the font's cells.
        const SegmentLayout* layout = row.layout;
        const auto line = [&]() -> QTextLine {
            if (layout == nullptr) layout = m_wrap.layoutOf(row);
            return layout ? layout->lineAt(row.index) : QTextLine();
        };
        const QRect rowArea(0, y, viewport()->width(), h);
        // The parts of the row to paint.
        parts.clear();
        partRects.clear();
        int k = 0;
        for (const QRect& r : region) {
            if (const QRect q = r & rowArea; !q.isEmpty()) {
                parts.push_back(q);
                partRects.push_back(k);
            }
            ++k;
        }
        if (const std::size_t i = m_shownRows.size() - 1;
            !(parts.size() == 1 && parts.front() == (rowArea & viewport()->rect())) &&
            (i >= m_recordBefore.size() || !sameRow(m_recordBefore[i], m_shownRows.back())))
            stale |= rowArea;
        if (!parts.empty()) {
            const bool selectedHere = selFrom < selTo && selFrom < row.end && selTo > row.start;
            // Only this row of the layout is drawn, from its glyph runs,
            // kept with the layout; the painter's clip keeps the drawing to
            // the row.  QTextLayout::draw would also draw every line whose
            // box reaches into the row: where a fallback font's line is
            // taller than the row, the line above, over its own pixels
            // (antialiased text drawn twice turns bold).  So the row shows
            // its own glyphs only, and the ink of the line above stays in
            // the row above.
            const QPointF origin(left, y - row.index * h);
            const QRectF rowRect(0, y, viewport()->width(), h);
            const bool whole = parts.size() == 1 && parts.front() == rowArea;
            // The glyphs whose ink may reach a part of the row: those of
            // the cells under it and one on either side, [first, end), and
            // whether the one on either side is one (see CellInk).
            const int advance = m_wrap.cellAdvance();
            struct Under {
                qsizetype first, end;
                bool before, after;
            };
            const auto cellsUnder = [&](const QRect& r, qsizetype count) {
                const auto cell = [&](int x) { return static_cast<qsizetype>(std::floor((x - left) / advance)); };
                const qsizetype a = cell(r.left()), b = cell(r.right()) + 1;
                const qsizetype first = std::max<qsizetype>(0, a - 1), end = std::min<qsizetype>(count, b + 1);
                return Under{first, end, first < a, end > b};
            };
            if (!selectedHere && row.cells) {
                // A row of cells joins the glyphs drawn at the end in the
                // runs of the region's rectangles; their ink stays within
                // their row.  A rectangle holds one part of a row, and a
                // glyph under two parts is drawn once in each, clipped to
                // pixels of its own there: each pixel is drawn once.
                const TextPos length = row.end - row.start;
                const QPointF at(left, y);
                for (std::size_t j = 0; j < parts.size(); ++j) {
                    const Under u = whole ? Under{0, length, false, false} : cellsUnder(parts[j], length);
                    if (u.first >= u.end) continue;
                    GlyphBatch& batch = m_batches[static_cast<std::size_t>(partRects[j])];
                    const std::size_t mark = batch.glyphs.size();
                    m_wrap.cellGlyphs(row.start, u.first, u.end, at, batch.glyphs, batch.positions);
                    // A neighbour whose ink stays in its own cell is left out.
                    if (u.after && batch.glyphs.size() > mark && m_cellInk.quietGlyph(batch.glyphs.back())) {
                        batch.glyphs.pop_back();
                        batch.positions.pop_back();
                    }
                    if (u.before && batch.glyphs.size() > mark && m_cellInk.quietGlyph(batch.glyphs[mark])) {
                        batch.glyphs.erase(batch.glyphs.begin() + static_cast<std::ptrdiff_t>(mark));
                        batch.positions.erase(batch.positions.begin() + static_cast<std::ptrdiff_t>(mark));
                    }
                }
            } else {
                painter.save();
                painter.setClipRect(rowRect, Qt::IntersectClip);
                if (!selectedHere && !whole && cellRow) {
                    // Part of a row of cells laid out (the ends of a row whose
                    // pixels moved): the glyphs whose ink may reach each part.
                    const QList<QGlyphRun>& runs = row.layout->glyphRuns(row.index);
                    if (!runs.isEmpty()) {
                        const QGlyphRun& run = runs.front();
                        const QList<quint32> glyphs = run.glyphIndexes();
                        const QList<QPointF> positions = run.positions();
                        const qsizetype count = glyphs.size();
                        const bool measured = run.rawFont() == m_wrap.cellFont();
                        const auto quiet = [&](qsizetype k) { return measured && m_cellInk.quietGlyph(glyphs[k]); };
                        for (const QRect& r : parts) {
                            const Under u = cellsUnder(r, count);
                            qsizetype a = u.first, b = u.end;
                            if (u.after && b > a && quiet(b - 1)) --b;
                            if (u.before && b > a && quiet(a)) ++a;
                            if (a >= b) continue;
                            QGlyphRun piece = run;
                            piece.setRawData(glyphs.constData() + a, positions.constData() + a, static_cast<int>(b - a));
                            painter.setClipRect(r);
                            painter.drawGlyphRun(origin, piece);
                        }
                    }
                } else if (!selectedHere) {
                    for (const QGlyphRun& run : row.layout->glyphRuns(row.index)) painter.drawGlyphRun(origin, run);
                } else if (const QTextLine text = line(); layout != nullptr && text.isValid()) {
                    // The row as without a selection; then the boxes of the
                    // selected characters, wherever the text's direction
                    // puts them, filled and drawn again in the selected
                    // colours.
                    const QList<QGlyphRun>& runs = layout->glyphRuns(row.index);
                    for (const QGlyphRun& run : runs) painter.drawGlyphRun(origin, run);
                    QRegion boxes;
                    const int from = static_cast<int>(std::max(selFrom, row.start) - row.layoutStart);
                    const int to = static_cast<int>(std::min(selTo, row.end) - row.layoutStart);
                    for (int p = from; p < to; ++p) {
                        int at = p;
                        const qreal a = text.cursorToX(&at, QTextLine::Leading);
                        at = p;
                        const qreal b = text.cursorToX(&at, QTextLine::Trailing);
                        const int x0 = static_cast<int>(std::floor(left + std::min(a, b)));
                        const int x1 = static_cast<int>(std::ceil(left + std::max(a, b)));
                        if (x1 > x0) boxes |= QRect(x0, y, x1 - x0, h);
                    }
                    painter.setClipRegion(boxes, Qt::IntersectClip);
                    painter.fillRect(rowRect, pal.highlight());
                    painter.setPen(pal.highlightedText().color());
                    for (const QGlyphRun& run : runs) painter.drawGlyphRun(origin, run);
                }
                painter.restore();
            }
            if (!m_wrapping && row.layout != nullptr && line().isValid())
                m_widestRow = std::max(m_widestRow, line().naturalTextWidth());
            // A selected line break shows as a space's width of selection.
            if (row.lastInLine && selFrom <= row.end && selTo > row.end) {
                const QTextLine last = line();
                const qreal x = left + (last.isValid() ? last.naturalTextWidth() : 0);
                painter.fillRect(QRectF(x, y, fontMetrics().horizontalAdvance(QLatin1Char(' ')), h), pal.highlight());
            }
            const bool here = cursor >= row.start && (cursor < row.end || (cursor == row.end && row.lastInLine));
            if (here) caretAt = QPointF(left + std::lround(xOf(row, cursor)), y);
        }
        y += h;
        if (row.lastInLine && row.line + 1 >= m_wrap.lineCount()) break;
        row = m_wrap.nextRow(row);
    }
    {
        int k = 0;
        bool clipped = false;
        for (const QRect& r : region) {
            const GlyphBatch& batch = m_batches[static_cast<std::size_t>(k++)];
            if (batch.glyphs.empty()) continue;
            if (rects > 1) {
                painter.setClipRect(r);
                clipped = true;
            }
            QGlyphRun run;
            run.setRawFont(m_wrap.cellFont());
            run.setRawData(batch.glyphs.data(), batch.positions.data(), static_cast<int>(batch.glyphs.size()));
            painter.drawGlyphRun(QPointF(0, 0), run);
        }
        if (clipped) {
            if (region != event->region())
                painter.setClipRegion(region);
            else
                painter.setClipping(false);
        }
    }
    // The caret, or the composition in progress in its place, over the text.
    if (caretAt) {
        const auto [x, top] = std::pair{caretAt->x(), caretAt->y()};
        if (!m_preedit.isEmpty()) {
            // Set as the face sets it: the cells' spacing would open gaps
            // in a composition of letters that join.
            QFont underlined = m_wrap.font();
            underlined.setLetterSpacing(QFont::AbsoluteSpacing, 0);
            const QRectF box(x, top, QFontMetricsF(underlined).horizontalAdvance(m_preedit) + 1, h);
            painter.fillRect(box, pal.base());
            underlined.setUnderline(true);
            painter.setFont(underlined);
            painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, m_preedit);
            painter.setFont(m_wrap.font());
        } else if (caret) {
            painter.fillRect(QRectF(x, top, 1, h), pal.text());
        }
    }
    // Showing rows measures them; the bar follows, when they changed its
    // range or the top.  A top that moves then (exact rows may leave it
    // past the last row) moves the view.
    const TextPos painted = m_topPos;
    if (m_wrap.rowCount() != m_syncedRows || m_topPos != m_syncedTop || m_widestRow != m_syncedWidest) syncScrollBar();
    if (m_topPos != painted) stale = viewport()->rect();
    if (!stale.isEmpty()) {
        qCDebug(lcQtDriver) << "editor" << Qt::hex << m_hwnd << "paints again rows that are not what it showed" << stale.boundingRect();
        m_mover.update(stale);
    }
    scheduleMeasure();
}

}  // namespace pm::qt
