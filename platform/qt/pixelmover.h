// Moving a widget's pixels in its window's backing store, in this process.
//
// QWidget::scroll moves pixels where the backing store keeps them.  On X11
// Qt keeps a copy of the window's pixels on the server and moves them
// there, with a CopyArea inside that pixmap, then waits for the server
// before it paints again.  A server that draws in software (Xvfb, Xvnc, an
// X server without acceleration) copies an area that overlaps itself along
// its rows one word at a time when the pixels move to the right, where
// every other direction is a memmove per row: a character typed above a
// screen of digits moves every row below it by one cell, and the server's
// copy then costs more than the rest of the key press.
//
// A PixelMover takes a widget's moves instead and makes them with memmove
// in the backing store's image, at the start of the next paint, where Qt
// has made that image safe to write; the moved pixels then reach the
// server with what is painted, in one transfer.  Until then the moves
// stand in the widget's pending update, and the paint draws only what the
// moves did not bring, as QWidget::scroll would have left it to draw.
#pragma once

#include <QRect>
#include <QRegion>

#include <vector>

class QPainter;
class QImage;
class QWidget;

namespace pm::qt {

class PixelMover {
public:
    // `inImage` false: the moves go to QWidget::scroll as they come.
    PixelMover(QWidget* widget, bool inImage);

    // Whether a widget is best moved here: on X11.
    static bool preferredHere();

    void setInImage(bool inImage);

    // As QWidget::scroll(dx, dy, area), and QWidget::update: a widget with a
    // mover asks for its paints through it, so that what it asked for and
    // what its moves bring are told apart.
    void scroll(int dx, int dy, const QRect& area);
    // The pixel rows of an area moved along its rows that can differ from
    // where they come from: in each band of `pitch` rows from `top`, the
    // rows [from, to); the others hold the same pixels before and after (a
    // background no ink reaches) and are left as they are.  A pitch of 0:
    // every row.
    struct Lines {
        int top = 0;
        int pitch = 0;
        int from = 0;
        int to = 0;
    };
    void scroll(int dx, const QRect& area, const Lines& lines);
    // Pixels carried over moves: each area `from` as it is before the moves
    // asked for between carryFrom and carryTo, put at `to` after them (a
    // cell whose character moved from the end of one row to the start of
    // the next).  Only in the image: `inImage()`.
    struct Carry {
        QRect from;
        QPoint to;
    };
    void carryFrom(std::vector<Carry> carries);
    void carryTo();
    bool inImage() const { return m_inImage; }
    void update(const QRegion& region);
    void update();

    // First thing in the widget's paint event, with `painter` open on the
    // widget: makes the moves asked for since the last paint and returns
    // the part of the event's region `asked` that is to be painted.  A
    // paint elsewhere (QWidget::grab) gets all of `asked`, and the moves
    // wait for the paint into the window.
    QRegion toPaint(const QRegion& asked, const QPainter& painter);

    // Forgets the moves not made yet: the next paint draws all it is asked
    // for, which covers them.  After whatever may change the pixels under
    // them without a move: a resize, a change of font or palette.
    void forget();

    // What the paints since the last call left out of their regions, as
    // the moves left it (tests).
    QRegion takeKept();

private:
    struct Move {
        QRect area;
        int dx;
        int dy;
        Lines lines;
        // Not a move: carries read here (carryFrom) and written at the
        // next entry with `put` set (carryTo).
        std::vector<Carry> carries;
        bool put = false;
    };
    void move(int dx, int dy, const QRect& area, const Lines& lines);
    bool apply(QImage& image) const;

    QWidget* m_widget;
    bool m_inImage;
    std::vector<Move> m_moves;
    // What the widget asked to paint since the last paint, moved along with
    // the moves that came after it, as QWidget::scroll moves it.
    QRegion m_asked;
    // Where the moves leave the pixels that go to the screen as they are.
    QRegion m_moved;
    QRegion m_kept;
    // The carries read since the last carryTo, and what of their sources
    // was asked to be painted then.
    std::vector<Carry> m_carrying;
    QRegion m_carriedAsked;
};

}  // namespace pm::qt
