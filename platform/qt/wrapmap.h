// The editor view's rows: where the text of the store wraps at the view's
// width, kept so that the cost of an edit, a scroll or a paint follows what
// is on screen, not the size of the text.
//
// Every line (paragraph) of the store is cut into segments of a quarter
// to half a thousand characters; a segment is the unit that
// QTextLayout shapes and breaks, so no layout ever sees more than a
// segment and a short look ahead, and a run without any break opportunity
// still wraps in linear time.  Segment boundaries are kept on row starts
// of the greedy wrap: when a segment is measured, the row that its look
// ahead shows straddling its end moves the boundary back to that row's
// start, and the segment after it is measured again.  So the rows are the
// ones one layout of the whole line would give, and after an edit only the
// edited segment is broken again, plus the following ones until their old
// breaks line up.
//
// Lines not measured yet count an estimate of their rows; measure() makes
// them exact a slice at a time, and every segment that is shown is
// measured first.  Where a segment holds only letters, digits and single
// spaces in a fixed-pitch font, measure() takes its row starts from the
// advance table instead of a layout, once a sample has shown that the
// table breaks rows as QTextLayout does at the current geometry.
#pragma once

#include "textstore.h"

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QRawFont>
#include <QTextLayout>
#include <QTextOption>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pm::qt {

// A segment's layout, with the glyph runs of each of its rows kept once a
// row is drawn: a row drawn again (a repaint, a key press in the row above)
// takes them as they are, instead of QTextLayout::draw's walk over the
// row's items, a call into the paint engine for each.  They go with the
// layout, so they are never older than its text.
class SegmentLayout : public QTextLayout {
public:
    using QTextLayout::QTextLayout;
    const QList<QGlyphRun>& glyphRuns(int row) const;

private:
    mutable std::vector<std::optional<QList<QGlyphRun>>> m_runs;
};

class WrapMap {
public:
    explicit WrapMap(const TextStore& store);
    ~WrapMap();
    WrapMap(const WrapMap&) = delete;
    WrapMap& operator=(const WrapMap&) = delete;

    // Geometry.  A wrap width of 0 or less wraps nothing.
    void setFont(const QFont& font);
    void setWrapWidth(int width);
    // The base direction and alignment of every row (the codepage's).
    void setTextOption(const QTextOption& option);
    const QFont& font() const { return m_font; }
    const QTextOption& textOption() const { return m_option; }
    int wrapWidth() const { return m_width; }
    int rowHeight() const { return m_rowHeight; }

    // Follows a change of the store's text (its observer's report).
    void textChanged(const TextStore::Change& change);
    // Starts afresh from the store: every line estimated.
    void reset();

    // Rows of the whole text, estimates included, and whether none is left.
    qint64 rowCount() const;
    bool isExact() const { return m_measureFrom >= static_cast<TextPos>(m_lines.size()); }
    TextPos lineCount() const { return static_cast<TextPos>(m_lines.size()); }
    qint64 firstRowOfLine(TextPos line) const;
    qint64 rowsOfLine(TextPos line) const;
    // The line that global row `row` falls in, and the row within it (clamped).
    struct RowPos {
        TextPos line = 0;
        qint64 rowInLine = 0;
    };
    RowPos rowPosition(qint64 row) const;

    // One row as shown: its text and the laid out line that draws it, or,
    // in a segment of cells (see cellGlyphs), none: such a segment is laid
    // out only when something asks for its layout (layoutOf).
    struct Row {
        TextPos line = 0;
        int segment = 0;
        int index = 0;            // the row's QTextLine within the layout
        TextPos layoutStart = 0;  // position of the layout's first character
        TextPos start = 0;        // the row's first position
        TextPos end = 0;          // past its last character (a line break is not part of it)
        qint64 globalRow = 0;
        qint64 rowInLine = 0;
        bool lastInLine = false;
        const SegmentLayout* layout = nullptr;
        int layoutRows = 0;       // rows of the layout that belong to its segment
        bool cells = false;       // a row of cells: no layout, drawn from cellGlyphs
        const std::vector<int>* starts = nullptr;  // the segment's row starts
    };
    // The layout that draws `row`, made now for a row of cells; `row` must
    // be one just returned.
    const SegmentLayout* layoutOf(const Row& row);

    // The advance of a cell, or 0 when the font's advances are not whole
    // pixels; and the printable ASCII characters that take one cell, their
    // ink within their row and within one cell of their own on either side
    // (a run of them laid out moves along a row by whole cells).
    //
    // A font whose letters, digits and space are all cell characters, and
    // which QTextLayout shapes one glyph to a character whatever its
    // neighbours (checked on every pair of them), draws a segment of only
    // those characters as cells: the glyph of each character one advance
    // further on.  Such segments are measured from the advance table even
    // when shown, and never laid out to be drawn.
    int cellAdvance() const { return cells().advance; }
    bool isCellChar(char16_t u) const { return u < 128 && cells().cellChar[u]; }
    // The glyphs of characters [from, to) of a row of cells that starts at
    // `start`, each where QTextLayout places it, the row's origin at its
    // left edge and its top: appended to `glyphs` and `positions`, to be
    // drawn in the font cellFont().  Their ink stays within the row and
    // within one cell of their own.
    void cellGlyphs(TextPos start, TextPos from, TextPos to, const QPointF& origin, std::vector<quint32>& glyphs,
                    std::vector<QPointF>& positions) const;
    const QRawFont& cellFont() const { return cells().font; }
    // Whether segments of cells are drawn from cellGlyphs, one glyph for
    // each character (cellGlyph), its baseline cellBaseline() below the
    // row's top.
    bool cellsShaped() const { return cells().shaped; }
    quint32 cellGlyph(char16_t u) const { return u < 128 ? cells().glyph[u] : 0; }
    qreal cellBaseline() const { return cells().baseline; }
    // The row that holds `pos`; a position where one row ends and the next
    // starts belongs to the next.  Measures the segment.
    Row rowOf(TextPos pos);
    // The row at (line, rowInLine), measuring what it touches; clamped.
    Row rowAt(TextPos line, qint64 rowInLine);
    Row rowAt(qint64 globalRow);
    // The row after `row` (itself at the end of the text); `row` must be
    // one just returned, its layout still held.
    Row nextRow(const Row& row);

    // Measures segments not measured yet, from the first line that has one,
    // for about `budgetNs`.  Returns true when every line is exact.
    bool measure(qint64 budgetNs);

    // Characters given to QTextLayout since the map was made (tests and
    // benchmarks: how much an edit or a pass cost).
    qint64 unitsLaidOut() const { return m_unitsLaidOut; }
    // Characters measured from the fixed-pitch advance table instead.
    qint64 unitsMeasuredFast() const { return m_unitsMeasuredFast; }
    // Starts of the segments of a line, relative to the line (tests).
    std::vector<TextPos> segmentStarts(TextPos line) const;
    // The first line whose length the map has wrong, or -1 (tests).
    TextPos firstMismatch() const;

private:
    struct Seg {
        std::int32_t length = 0;
        std::int32_t rows = 1;
        bool exact = false;
    };
    // A line of one segment keeps it inline; a long one keeps a list.
    // `rows` is the sum of its segments' rows, kept with every change (it
    // fills what would be padding after `one`: a line is 24 bytes).
    struct Line {
        Seg one;
        std::int32_t rows = 1;
        std::unique_ptr<std::vector<Seg>> many;
    };
    static_assert(sizeof(Line) <= 24, "a line of short text costs 24 bytes in the map");
    // The lines in blocks of a few hundred, each block with the sum of its
    // rows, and a Fenwick tree over the blocks: a line comes or goes in a
    // block's vector and the tree is rebuilt over the blocks only, so an
    // Enter costs the same in a million lines as in ten, and line <-> row
    // is O(log blocks) plus a walk within one block.
    class LineList {
    public:
        std::size_t size() const { return m_size; }
        Line& operator[](std::size_t i);
        const Line& operator[](std::size_t i) const;
        // Rows of every line, of lines [0, line), and the line that holds
        // global row `row` (the last line whose rows before it are <= row).
        qint64 total() const { return m_total; }
        qint64 prefix(std::size_t line) const;
        std::size_t find(qint64 row) const;
        // Follows a change of the rows of line `i`'s segments.
        void addRows(std::size_t i, qint64 delta);
        // Replaces lines [first, first + count) by `fresh`.
        void replace(std::size_t first, std::size_t count, std::vector<Line>&& fresh);
        // Building from scratch: clear, push every line, finish.
        void clear();
        void pushBack(Line&& line);
        void finish();
        // Visits every line to change its segments' rows; the sums are
        // made again afterwards.
        template <class F>
        void forEach(F&& visit) {
            for (Block& b : m_blocks)
                for (Line& line : b.lines) visit(line);
            finish();
        }

    private:
        struct Block {
            std::vector<Line> lines;
            qint64 rows = 0;
        };
        // The block holding line `i` (i < size()), and the line's index in it.
        std::pair<std::size_t, std::size_t> locate(std::size_t i) const;
        void rebuild();

        std::vector<Block> m_blocks;
        std::vector<std::size_t> m_firstLine;  // first line of each block, and size() at the end
        std::vector<qint64> m_tree;            // Fenwick tree of the blocks' rows
        std::size_t m_size = 0;
        qint64 m_total = 0;
        mutable std::size_t m_lastBlock = 0;   // lines are mostly visited in order
    };

    static std::span<Seg> segs(Line& line);
    static std::span<const Seg> segs(const Line& line);
    static void setSegs(Line& line, std::vector<Seg> list);
    static TextPos lengthOf(const Line& line);
    static qint64 rowsOf(const Line& line) { return line.rows; }
    static qint64 sumRows(const Line& line);

    int estimateRows(TextPos units) const;
    // Cuts [from, to) of the line that starts at `lineStart` into segments.
    void cut(TextPos lineStart, TextPos from, TextPos to, std::vector<Seg>& out) const;
    // Splits segments too long and joins segments too short.
    void normalize(TextPos lineStart, std::vector<Seg>& list) const;
    Line freshLine(TextPos lineStart, TextPos length) const;
    struct Walk;
    // `walk` is where the last walk stopped before the edit.
    void editLongLine(TextPos line, TextPos lineStart, TextPos offStart, TextPos offEnd, TextPos inserted,
                      const Walk& walk);
    void invalidateAll();

    // Measures segment `seg` of `line` (at `lineStart`), fixes its end on a
    // row start and records its rows.  With `keepLayout`, keeps and returns
    // what showing it takes (its row starts and, but for a segment of
    // cells, its layout); otherwise returns null.
    struct Shown;
    const Shown* measureSegment(TextPos line, TextPos lineStart, TextPos offset, int seg, bool keepLayout);
    std::unique_ptr<SegmentLayout> layoutText(const QString& text);
    bool fitsOneRow(const std::u16string& text) const;
    // The first position of every row of `text` when its characters all
    // have the fixed pitch's advance: words of letters and digits between
    // single spaces, broken as QTextLayout breaks them (at the spaces, a
    // word wider than a row anywhere).  False, with nothing computed, for
    // any other text or where the check against QTextLayout failed.
    bool fixedPitchRows(std::u16string_view text, std::vector<int>& starts);
    bool fixedPitchRowsUnchecked(std::u16string_view text, std::vector<int>& starts) const;
    // Whether the fast measure gives QTextLayout's rows at this geometry,
    // tried on a sample of words and digits once after each change.
    bool fixedPitchAgrees();
    void startAtWalk(const Line& line, int& seg, TextPos& offset, qint64& rowsBefore) const;
    const Shown* layoutFor(TextPos line, TextPos lineStart, TextPos offset, int seg);
    // The font's cells, checked when first asked for after a change of
    // font or text option.
    struct Cells;
    const Cells& cells() const;
    // rowAt(line, rowInLine) where the line's first position is known.
    Row rowAtStart(TextPos line, qint64 rowInLine, TextPos lineStart);

    const TextStore& m_store;
    QFont m_font;
    QTextOption m_option;
    int m_width = 0;
    int m_rowHeight = 1;
    qreal m_ascent = 0;  // where every row's baseline stands below its top
    qreal m_averageAdvance = 8;
    qreal m_asciiAdvance[128] = {};
    // The characters the fixed-pitch measure takes, their common advance in
    // 1/64 pixel, and whether it was checked against QTextLayout (0 not yet,
    // 1 agrees, -1 differs).
    bool m_fixedChar[128] = {};
    qint64 m_fixedOverhang64[128] = {};
    qint64 m_widestOverhang64 = 0;  // the largest of them
    qint64 m_fixedAdvance64 = 0;
    int m_fixedState = 0;
    LineList m_lines;
    TextPos m_measureFrom = 0;
    // A segment measured to be shown: where its rows start (relative to
    // the segment), and the layout that draws them, which a segment of
    // cells has only once asked for.
    struct Shown {
        std::unique_ptr<SegmentLayout> layout;
        std::vector<int> starts;
        TextPos measured = 0;  // the units measured: the segment and its look ahead
        bool cells = false;
    };
    // Segments shown, by (line, segment); a line that comes or goes moves
    // the keys of the lines after it.
    std::map<std::pair<TextPos, int>, Shown> m_layouts;
    struct Cells {
        int advance = 0;
        bool cellChar[128] = {};
        bool shaped = false;  // segments of fixedChar characters are drawn as cells
        QRawFont font;
        quint32 glyph[128] = {};
        qreal baseline = 0;
    };
    mutable Cells m_cells;
    mutable bool m_cellsChecked = false;
    // Where the last walk over a line's segments stopped: the next one
    // starts there when it goes further, so that the rows on screen are
    // found without a walk from the start of a long line.
    struct Walk {
        TextPos line = -1;
        int seg = 0;
        TextPos offset = 0;
        qint64 rowsBefore = 0;
    };
    Walk m_walk;
    qint64 m_unitsLaidOut = 0;
    qint64 m_unitsMeasuredFast = 0;
};

}  // namespace pm::qt
