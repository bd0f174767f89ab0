// Moving a widget's pixels in its window's backing store (pixelmover.h).

#include "pixelmover.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace pm::qt {

PixelMover::PixelMover(QWidget* widget, bool inImage) : m_widget(widget), m_inImage(inImage) {}

bool PixelMover::preferredHere() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

void PixelMover::setInImage(bool inImage) {
    if (inImage == m_inImage) return;
    forget();
    m_inImage = inImage;
}

void PixelMover::scroll(int dx, int dy, const QRect& area) { move(dx, dy, area, Lines{}); }

void PixelMover::scroll(int dx, const QRect& area, const Lines& lines) { move(dx, 0, area, lines); }

void PixelMover::move(int dx, int dy, const QRect& area, const Lines& lines) {
    if (!m_inImage) {
        m_widget->scroll(dx, dy, area);
        return;
    }
    const QRect a = area & m_widget->rect();
    if (a.isEmpty() || (dx == 0 && dy == 0)) return;
    const QPoint by(dx, dy);
    const QRect dest = a.translated(by) & a;
    // What was asked to be painted in the area moves with the pixels, and
    // what the move uncovers is to be painted.
    const QRegion askedHere = m_asked & a;
    m_asked = (m_asked - a) | (askedHere.translated(by) & a) | (QRegion(a) - dest);
    // Rows left as they are keep what is asked for there: their pixels
    // are only known to be right where nothing was.
    if (lines.pitch > 0) m_asked |= askedHere;
    // Whatever stood in the area before, what the move brings there is what
    // stood where it came from: a pixel moved or left alone, or one asked
    // for, which m_asked now covers.
    m_moved = (m_moved - a) | dest;
    m_moves.push_back({a, dx, dy, lines, {}, false});
    // Qt sends the area to the screen after the paint.
    m_widget->update(a);
}

void PixelMover::carryFrom(std::vector<Carry> carries) {
    if (!m_inImage) return;
    // What of each source lies in the widget, and lands in it.
    const QRect bounds = m_widget->rect();
    for (Carry& c : carries) {
        const QPoint by = c.to - c.from.topLeft();
        c.from = c.from & bounds & bounds.translated(-by);
        c.to = c.from.topLeft() + by;
    }
    std::erase_if(carries, [](const Carry& c) { return c.from.isEmpty(); });
    if (carries.empty()) return;
    // What is asked for in a source is no pixel to carry: its destination
    // is asked for instead (carryTo).
    m_carriedAsked = QRegion();
    for (const Carry& c : carries)
        if (m_asked.intersects(c.from)) m_carriedAsked |= (m_asked & c.from).translated(c.to - c.from.topLeft());
    m_carrying = carries;
    m_moves.push_back({QRect(), 0, 0, Lines{}, std::move(carries), false});
}

void PixelMover::carryTo() {
    if (m_carrying.empty()) return;
    std::vector<QRect> dests;
    dests.reserve(m_carrying.size());
    for (const Carry& c : m_carrying) dests.push_back(QRect(c.to, c.from.size()) & m_widget->rect());
    // (The carries come row after row, each a cell: their places stand in
    // the order a region's rectangles do, and apart.)
    std::erase_if(dests, [](const QRect& d) { return d.isEmpty(); });
    QRegion brought;
    const bool ordered = std::is_sorted(dests.begin(), dests.end(), [](const QRect& a, const QRect& b) {
        return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
    }) && std::adjacent_find(dests.begin(), dests.end(), [](const QRect& a, const QRect& b) { return a.intersects(b); }) == dests.end();
    if (ordered)
        brought.setRects(dests.data(), static_cast<int>(dests.size()));
    else
        for (const QRect& d : dests) brought |= d;
    // The moves in between asked for what they uncovered there; the
    // carries bring it.
    m_asked = (m_asked - brought) | m_carriedAsked;
    m_moved |= brought;
    m_widget->update(brought);
    m_moves.push_back({QRect(), 0, 0, Lines{}, {}, true});
    m_carrying.clear();
    m_carriedAsked = QRegion();
}

void PixelMover::update(const QRegion& region) {
    if (m_inImage) m_asked |= region & m_widget->rect();
    m_widget->update(region);
}

void PixelMover::update() { update(QRegion(m_widget->rect())); }

void PixelMover::forget() {
    // The areas of the moves are in the pending update already.
    m_moves.clear();
    m_carrying.clear();
    m_carriedAsked = QRegion();
    m_moved = QRegion();
    m_asked = QRegion();
}

QRegion PixelMover::takeKept() { return std::exchange(m_kept, QRegion()); }

QRegion PixelMover::toPaint(const QRegion& asked, const QPainter& painter) {
    if (m_moves.empty()) {
        forget();
        return asked;
    }
    QBackingStore* store = m_widget->backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    const QPaintEngine* engine = painter.paintEngine();
    if (device == nullptr || engine == nullptr || engine->paintDevice() != device) return asked;
    QRegion paint = asked;
    // The pixels the moves bring are left out only where this paint is
    // asked for no more than the moves and the widget's own requests: a
    // request of Qt's (a change of style) may want them drawn again.
    if (device->devType() == QInternal::Image && apply(*static_cast<QImage*>(device)) &&
        (asked - (m_asked | m_moved)).isEmpty())
        paint = asked - (m_moved - m_asked);
    m_kept |= asked - paint;
    forget();
    return paint;
}

bool PixelMover::apply(QImage& image) const {
    const qreal ratio = image.devicePixelRatio();
    if (ratio < 1 || ratio != std::round(ratio) || image.depth() % 8 != 0 || image.isNull()) return false;
    // A translucent window has its paint's region cleared before the
    // paint, the pixels to move with it (the image of an opaque one may
    // have an alpha channel all the same); and pixels of a widget over
    // this one would move along with this one's.
    const QWidget* top = m_widget->window();
    const QWindow* native = top->windowHandle();
    if (top->testAttribute(Qt::WA_TranslucentBackground) || (native != nullptr && native->format().hasAlpha()) ||
        m_widget->visibleRegion() != QRegion(m_widget->rect()))
        return false;
    const int r = static_cast<int>(ratio);
    const int bytes = image.depth() / 8;
    const QPoint origin = m_widget->mapTo(top, QPoint(0, 0));
    const QRect bounds = image.rect();
    struct Copy {
        QRect dest;  // device pixels
        int dx, dy;
        Lines lines;  // device pixels, in the image
        std::vector<std::pair<QRect, QPoint>> carries;  // device pixels: from, to
        bool put;
    };
    std::vector<Copy> copies;
    copies.reserve(m_moves.size());
    for (const Move& m : m_moves) {
        if (m.put || !m.carries.empty()) {
            Copy c{QRect(), 0, 0, Lines{}, {}, m.put};
            for (const Carry& k : m.carries) {
                const QRect from = k.from.translated(origin);
                const QRect f(from.topLeft() * r, from.size() * r);
                const QPoint t = (k.to + origin) * r;
                if (!bounds.contains(f) || !bounds.contains(QRect(t, f.size()))) return false;
                c.carries.emplace_back(f, t);
            }
            copies.push_back(std::move(c));
            continue;
        }
        const QRect dest = (m.area.translated(m.dx, m.dy) & m.area).translated(origin);
        const QRect d(dest.topLeft() * r, dest.size() * r);
        const QPoint by(m.dx * r, m.dy * r);
        // Every move must fit the image, or none is made.
        if (!bounds.contains(d) || !bounds.contains(d.translated(-by))) return false;
        const Lines& l = m.lines;
        copies.push_back({d, by.x(), by.y(), {(l.top + origin.y()) * r, l.pitch * r, l.from * r, l.to * r}, {}, false});
    }
    // The image's own bytes, written in place: bits() would copy an image
    // that something else shares, and the backing store's pixels would
    // stay where they were.
    uchar* bits = const_cast<uchar*>(image.constBits());
    const qsizetype stride = image.bytesPerLine();
    // The carried pixels, read before the moves they are carried over.
    std::vector<uchar> held;
    const Copy* holding = nullptr;
    for (const Copy& c : copies) {
        if (!c.carries.empty()) {
            held.clear();
            for (const auto& [f, t] : c.carries)
                for (int y = f.top(); y <= f.bottom(); ++y) {
                    const uchar* line = bits + y * stride + static_cast<qsizetype>(f.x()) * bytes;
                    held.insert(held.end(), line, line + static_cast<qsizetype>(f.width()) * bytes);
                }
            holding = &c;
            continue;
        }
        if (c.put) {
            std::size_t k = 0;
            if (holding != nullptr)
                for (const auto& [f, t] : holding->carries)
                    for (int y = 0; y < f.height(); ++y) {
                        const std::size_t width = static_cast<std::size_t>(f.width()) * bytes;
                        std::memcpy(bits + (t.y() + y) * stride + static_cast<qsizetype>(t.x()) * bytes, held.data() + k, width);
                        k += width;
                    }
            holding = nullptr;
            continue;
        }
        if (c.dest.isEmpty()) continue;
        const std::size_t width = static_cast<std::size_t>(c.dest.width()) * bytes;
        const Lines& lines = c.lines;
        const auto row = [&](int y) {
            if (lines.pitch > 0) {
                const int at = ((y - lines.top) % lines.pitch + lines.pitch) % lines.pitch;
                if (at < lines.from || at >= lines.to) return;
            }
            uchar* to = bits + y * stride + static_cast<qsizetype>(c.dest.x()) * bytes;
            const uchar* from = bits + (y - c.dy) * stride + static_cast<qsizetype>(c.dest.x() - c.dx) * bytes;
            std::memmove(to, from, width);
        };
        // Rows moving down are copied from the bottom up, so that each is
        // read before it is written over.
        if (c.dy > 0)
            for (int y = c.dest.bottom(); y >= c.dest.top(); --y) row(y);
        else
            for (int y = c.dest.top(); y <= c.dest.bottom(); ++y) row(y);
    }
    return true;
}

}  // namespace pm::qt
