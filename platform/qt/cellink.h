// Where the glyphs of a view's cell characters leave ink, as the view
// draws them.
//
// A row of cells is drawn one glyph to a cell (WrapMap::cellGlyphs).  A
// glyph's ink may reach one cell into its neighbours, so a view that draws
// part of a row draws the neighbours' glyphs too, and one that moves a run
// of cells along a row draws again the end cells whose neighbours changed.
// Most glyphs of a fixed-pitch face keep within their own cell, though, and
// few reach the top or the bottom of their row: digits and letters leave
// the rows above the ascenders and below the baseline blank.  Knowing that
// of each character lets a view leave out the neighbours that cannot reach
// a cell, and skip the blank pixel rows of a move.
//
// The ink is found by drawing each cell character once, as the view draws
// it (its font, its device pixel ratio, the format of the image it paints
// into, where subpixel antialiasing may widen a glyph), and looking where
// the pixels changed.
#pragma once

#include <QImage>
#include <QRawFont>

#include <array>
#include <utility>
#include <vector>

namespace pm::qt {

class WrapMap;

class CellInk {
public:
    // Measures the cell characters of `wrap` as drawn at `ratio` into an
    // image of `format`, unless that was measured last.  Nothing is known
    // of a font whose segments are not drawn as cells.
    void prepare(const WrapMap& wrap, qreal ratio, QImage::Format format);
    // Forgets what was measured.
    void reset() { *this = CellInk(); }

    // Whether `c` was measured: a cell character of the font measured last.
    bool known(char16_t c) const { return c < 128 && m_chars[c].known; }
    // Whether the ink of `c`, or of the glyph `glyph`, stays within its own
    // cell; false for whatever was not measured.
    bool quiet(char16_t c) const { return known(c) && m_chars[c].quiet; }
    bool quietGlyph(quint32 glyph) const { return glyph < m_quietGlyphs.size() && m_quietGlyphs[glyph]; }
    // The pixel rows of its row that the ink of `c` reaches, [top, bottom)
    // from the row's top, rounded outwards to whole pixels; empty for a
    // character without ink.  Only for a known character.
    std::pair<int, int> rows(char16_t c) const { return {m_chars[c].top, m_chars[c].bottom}; }

private:
    struct Char {
        bool known = false;
        bool quiet = false;
        int top = 0;
        int bottom = 0;
    };
    std::array<Char, 128> m_chars{};
    std::vector<bool> m_quietGlyphs;
    // What was measured.
    bool m_measured = false;
    QRawFont m_font;
    int m_advance = 0;
    int m_rowHeight = 0;
    qreal m_ratio = 0;
    QImage::Format m_format = QImage::Format_Invalid;
};

}  // namespace pm::qt
