// Where the glyphs of a view's cell characters leave ink (cellink.h).

#include "cellink.h"

#include "wrapmap.h"

#include <QGlyphRun>
#include <QPainter>

#include <cmath>
#include <cstring>

namespace pm::qt {

void CellInk::prepare(const WrapMap& wrap, qreal ratio, QImage::Format format) {
    const int advance = wrap.cellAdvance();
    const int height = wrap.rowHeight();
    if (m_measured && m_advance == advance && m_rowHeight == height && m_ratio == ratio && m_format == format &&
        m_font == wrap.cellFont())
        return;
    reset();
    m_measured = true;
    m_font = wrap.cellFont();
    m_advance = advance;
    m_rowHeight = height;
    m_ratio = ratio;
    m_format = format;
    // At a ratio that is not a whole number a cell's edges fall inside
    // device pixels, which its neighbours' pixels share.
    if (!wrap.cellsShaped() || advance <= 0 || height <= 0 || ratio < 1 || ratio != std::round(ratio) ||
        format == QImage::Format_Invalid)
        return;
    // The characters a segment of cells is drawn with: those the font's
    // cells give a glyph of their own (others are drawn from a layout).
    std::vector<char16_t> chars;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        if (wrap.isCellChar(c) && wrap.cellGlyph(c) != 0) chars.push_back(c);
    if (chars.empty()) return;

    // Each character in the middle cell of a slot of three: its ink stays
    // within one cell on either side (WrapMap's cell characters), so
    // within its slot.
    const int r = static_cast<int>(ratio);
    const int slot = 3 * advance * r;
    QImage image(slot * static_cast<int>(chars.size()), height * r, format);
    if (image.isNull() || image.depth() % 8 != 0) return;
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    const QImage blank = image.copy();
    std::vector<quint32> glyphs;
    std::vector<QPointF> positions;
    for (std::size_t k = 0; k < chars.size(); ++k) {
        glyphs.push_back(wrap.cellGlyph(chars[k]));
        positions.emplace_back(static_cast<qreal>((3 * static_cast<int>(k) + 1) * advance), wrap.cellBaseline());
    }
    {
        QPainter painter(&image);
        painter.setPen(Qt::black);
        QGlyphRun run;
        run.setRawFont(m_font);
        run.setRawData(glyphs.data(), positions.data(), static_cast<int>(glyphs.size()));
        painter.drawGlyphRun(QPointF(0, 0), run);
    }

    const int bytes = image.depth() / 8;
    quint32 widest = 0;
    for (std::size_t k = 0; k < chars.size(); ++k) {
        const int left = static_cast<int>(k) * slot;
        int top = image.height(), bottom = -1, first = slot, last = -1;
        for (int y = 0; y < image.height(); ++y) {
            const uchar* drawn = image.constScanLine(y) + left * bytes;
            const uchar* before = blank.constScanLine(y) + left * bytes;
            for (int x = 0; x < slot; ++x)
                if (std::memcmp(drawn + x * bytes, before + x * bytes, static_cast<std::size_t>(bytes)) != 0) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        }
        Char& c = m_chars[chars[k]];
        c.known = true;
        c.quiet = last < 0 || (first >= advance * r && last < 2 * advance * r);
        if (last >= 0) {
            c.top = top / r;
            c.bottom = (bottom + r) / r;
        }
        widest = std::max(widest, glyphs[k] + 1);
    }
    // (Two characters of one glyph draw the same pixels.)
    m_quietGlyphs.assign(widest, false);
    for (std::size_t k = 0; k < chars.size(); ++k) m_quietGlyphs[glyphs[k]] = m_chars[chars[k]].quiet;
}

}  // namespace pm::qt
