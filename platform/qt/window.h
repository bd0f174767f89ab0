// The frame window with its menu bar, and the client window that the
// program paints.
#pragma once

#include "driver.h"

#include <QMainWindow>
#include <QWidget>

#include <string>
#include <vector>

class QPainter;

namespace pm::qt {

class InputRouter;

// A menu template's text as Qt shows it: "~" marks the mnemonic, a real
// "&" is doubled, and the part after a tab is the accelerator text that
// QMenu shows right-aligned.
QString menuItemText(const std::string& text, ULONG codepage);

// The colour of a classic colour index in the given palette.
QColor colorForIndex(LONG color, const QPalette& palette);

// Converts a rectangle in classic coordinates (origin bottom left, right
// and top edges exclusive) of a widget of height `height` into Qt's.
QRect qtRectFromClassic(const RECTL& rect, int height);

class FrameWindow : public QMainWindow {
    Q_OBJECT

public:
    FrameWindow(HWND hwnd, const FrameSpec& frameSpec, InputRouter& input);
    ~FrameWindow() override;

    HWND hwnd() const { return m_hwnd; }

    // Moves and sizes the frame in the desktop's classic coordinates.
    void setClassicPos(LONG x, LONG y, LONG cx, LONG cy, ULONG flags);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void buildMenu(const std::vector<MenuItem>& items, ULONG codepage);
    void postCommand(USHORT id);

    HWND m_hwnd;
    InputRouter& m_input;
};

class ClientWidget : public QWidget {
    Q_OBJECT

public:
    ClientWidget(HWND hwnd, ULONG classStyle, InputRouter& input, QWidget* parent);
    ~ClientWidget() override;

    HWND hwnd() const { return m_hwnd; }

    // Fills during the paint in progress; outside a paint it does nothing.
    void fillClassicRect(const RECTL& rect, LONG color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    HWND m_hwnd;
    ULONG m_classStyle;
    InputRouter& m_input;
    QPainter* m_painter = nullptr;
};

}  // namespace pm::qt
