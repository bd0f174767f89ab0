/*
 * Turns host requests into Qt widgets and Qt events back into messages for the program. Key events
 * go to the InputRouter under the handle of the widget that got them, while menu choices and the
 * close button are posted through pm::host to the client window, or to the frame when it has none.
 * Painting runs the other way round: Qt asks for a paint, the client widget calls pm::host::paint,
 * and fills made during that call use the painter held for its duration. Classic coordinates count
 * upwards from the bottom, so positions and rectangles are flipped on their way to Qt.
 */
#include "window.h"

#include "codec.h"
#include "keyboard.h"
#include "logging.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <array>
#include <cstring>

namespace pm::qt {

namespace {

// The frame's size when the shell chooses its position.
constexpr QSize kDefaultFrameSize(640, 480);

// The sixteen basic colours, by their classic indexes 0 to 15.  Index 0
// (the background) is taken from the palette instead.
constexpr std::array<QRgb, 16> kBasicColors{
    0xFFFFFF, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0x000000,
    0x808080, 0x000080, 0x800000, 0x800080, 0x008000, 0x008080, 0x808000, 0xCCCCCC,
};

QIcon iconFromImages(const std::vector<IconImage>& images) {
    QIcon icon;
    for (const IconImage& image : images) {
        // The copy below reads width * height pixels, so an image with fewer is skipped: 32 by 32
        // needs at least 1024 entries. If no image passes, the icon stays null.
        if (image.width <= 0 || image.height <= 0 ||
            image.argb.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
            continue;
        QImage picture(image.width, image.height, QImage::Format_ARGB32);
        for (int row = 0; row < image.height; ++row)
            std::memcpy(picture.scanLine(row), image.argb.data() + static_cast<std::size_t>(row) * image.width,
                        static_cast<std::size_t>(image.width) * sizeof(std::uint32_t));
        icon.addPixmap(QPixmap::fromImage(picture));
    }
    return icon;
}

// Qt::CustomizeWindowHint turns off Qt's default decorations, so a frame gets just the parts its
// FCF_ bits ask for. The close button has no bit of its own here and comes with FCF_SYSMENU.
Qt::WindowFlags windowFlagsFor(ULONG createFlags) {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    if (createFlags & FCF_TITLEBAR) flags |= Qt::WindowTitleHint;
    if (createFlags & FCF_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (createFlags & FCF_MINBUTTON) flags |= Qt::WindowMinimizeButtonHint;
    if (createFlags & FCF_MAXBUTTON) flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

}  // namespace

// One pass handles both characters, so an "&" made from "~" is not doubled in turn: "~Save R&D"
// becomes "&Save R&&D".
QString menuItemText(const std::string& text, ULONG codepage) {
    const QString decoded = decodeText(codepage, text);
    QString result;
    result.reserve(decoded.size() + 1);
    for (const QChar c : decoded) {
        if (c == u'&')
            result += QStringLiteral("&&");
        else if (c == u'~')
            result += u'&';
        else
            result += c;
    }
    return result;
}

QColor colorForIndex(LONG color, const QPalette& palette) {
    switch (color) {
    case SYSCLR_DIALOGBACKGROUND: return palette.color(QPalette::Window);
    case SYSCLR_WINDOW: return palette.color(QPalette::Base);
    case CLR_WHITE: return Qt::white;
    case CLR_BLACK: return Qt::black;
    case CLR_BACKGROUND: return palette.color(QPalette::Base);
    default: break;
    }
    // Index 0, negative values and those from 16 up fall through to the palette. QColor ignores
    // the alpha byte of a QRgb, so the table's entries come out opaque without one.
    if (color > 0 && color < static_cast<LONG>(kBasicColors.size())) return QColor(kBasicColors[color]);
    // Other system colours: the dialog background is the closest neutral.
    return palette.color(QPalette::Window);
}

// The classic top edge becomes Qt's y. At height 100, a rectangle with yBottom 10 and yTop 30 gets
// y = 70 and a height of 20. Swapped edges give a negative size, which QRect::isEmpty reports as
// empty.
QRect qtRectFromClassic(const RECTL& rect, int height) {
    return QRect(rect.xLeft, height - rect.yTop, rect.xRight - rect.xLeft, rect.yTop - rect.yBottom);
}

// ---- Frame ------------------------------------------------------------------

FrameWindow::FrameWindow(HWND hwnd, const FrameSpec& frameSpec, InputRouter& input)
    : QMainWindow(nullptr, windowFlagsFor(frameSpec.createFlags)), m_hwnd(hwnd), m_input(input) {
    setObjectName(QStringLiteral("frame-%1").arg(hwnd, 0, 16));
    // Keeps this frame out of Qt's rule that the application quits when its last window closes.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(decodeText(pm::host::codepage(), frameSpec.title));
    if (!frameSpec.icons.empty()) setWindowIcon(iconFromImages(frameSpec.icons));
    if (!frameSpec.menu.empty()) buildMenu(frameSpec.menu, frameSpec.menuCodepage);
    // With FCF_SHELLPOSITION the window manager picks the place; the size
    // is ours to give, and one that shows a useful amount of text.
    resize(kDefaultFrameSize);
    if (frameSpec.style & WS_VISIBLE) show();
}

FrameWindow::~FrameWindow() = default;

void FrameWindow::buildMenu(const std::vector<MenuItem>& items, ULONG codepage) {
    // The template lists items depth first: an item of level n belongs to
    // the submenu opened by the last MIS_SUBMENU item of level n - 1.
    std::vector<QWidget*> containers{menuBar()};
    for (const MenuItem& item : items) {
        // containers[n] is the parent for items of level n. After a level 0 submenu the list is
        // {bar, submenu}; a level 1 item goes into the submenu, and the next level 0 item cuts the
        // list back to {bar}. A level deeper than the open submenus is clamped to the innermost
        // one, so the resize never adds null entries.
        const std::size_t level = std::min<std::size_t>(item.level, containers.size() - 1);
        containers.resize(level + 1);
        QWidget* container = containers.back();
        if (item.style & MIS_SEPARATOR) {
            auto* separator = new QAction(container);
            separator->setSeparator(true);
            container->addAction(separator);
            continue;
        }
        const QString text = menuItemText(item.text, codepage);
        if (item.style & MIS_SUBMENU) {
            auto* submenu = new QMenu(text, container);
            submenu->menuAction()->setData(item.id);
            container->addAction(submenu->menuAction());
            containers.push_back(submenu);
            continue;
        }
        auto* action = new QAction(text, container);
        action->setData(item.id);
        const USHORT id = item.id;
        // The id is captured by value because the items are only borrowed for this call. With the
        // frame as context object, Qt drops the connection when the frame is destroyed.
        connect(action, &QAction::triggered, this, [this, id] { postCommand(id); });
        container->addAction(action);
    }
}

// The client is looked up for each command, not when the menu is built, since the menu is made in
// the frame's constructor.
void FrameWindow::postCommand(USHORT id) {
    const HWND client = pm::host::clientOf(m_hwnd);
    pm::host::post(client ? client : m_hwnd, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, TRUE));
}

// The order matters: the move subtracts the frame's height, so a new size must be set first. On a
// screen 1080 high, y = 100 with a frame 480 high gives a Qt y of 500. If both SWP_SHOW and
// SWP_HIDE are set, the frame ends up hidden.
void FrameWindow::setClassicPos(LONG x, LONG y, LONG cx, LONG cy, ULONG flags) {
    if (flags & SWP_SIZE) resize(std::max<LONG>(cx, 1), std::max<LONG>(cy, 1));
    if (flags & SWP_MOVE) {
        // The desktop's classic origin is the bottom left of the screen.
        const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        const int screenHeight = screen ? screen->geometry().height() : 0;
        move(x, screenHeight - y - frameGeometry().height());
    }
    if (flags & SWP_SHOW) show();
    if (flags & SWP_HIDE) hide();
    if (flags & SWP_ZORDER) raise();
}

void FrameWindow::closeEvent(QCloseEvent* event) {
    // The close button asks the program; the window goes when the program
    // destroys it.
    event->ignore();
    const HWND client = pm::host::clientOf(m_hwnd);
    pm::host::post(client ? client : m_hwnd, WM_CLOSE, MPVOID, MPVOID);
}

void FrameWindow::keyPressEvent(QKeyEvent* event) {
    m_input.postKey(m_hwnd, *event);
    event->accept();
}

void FrameWindow::keyReleaseEvent(QKeyEvent* event) {
    // Qt sends a release and a press for each repeat of a held key. Dropping the repeated releases
    // leaves a row of presses and one final release.
    if (!event->isAutoRepeat()) m_input.postKey(m_hwnd, *event);
    event->accept();
}

// ---- Client -----------------------------------------------------------------

ClientWidget::ClientWidget(HWND hwnd, ULONG classStyle, InputRouter& input, QWidget* parent)
    : QWidget(parent), m_hwnd(hwnd), m_classStyle(classStyle), m_input(input) {
    setObjectName(QStringLiteral("client-%1").arg(hwnd, 0, 16));
    // Without CS_SIZEREDRAW only the newly uncovered part is painted after
    // a resize, as the classic window system does.
    setAttribute(Qt::WA_StaticContents, !(classStyle & CS_SIZEREDRAW));
}

ClientWidget::~ClientWidget() = default;

// m_painter points to a local object, so it is valid only while pm::host::paint runs and must be
// cleared before this method returns. fillClassicRect relies on null to recognise a call outside a
// paint.
void ClientWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_painter = &painter;
    pm::host::paint(m_hwnd);
    m_painter = nullptr;
}

void ClientWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // update() queues a repaint of the whole widget, so several resizes before the next paint can
    // be served by one.
    if (m_classStyle & CS_SIZEREDRAW) update();
}

void ClientWidget::fillClassicRect(const RECTL& rect, LONG color) {
    if (!m_painter) {
        qCWarning(lcQtDriver) << "fill outside a paint of" << Qt::hex << m_hwnd;
        return;
    }
    const QRect area = qtRectFromClassic(rect, height());
    if (area.isEmpty()) return;
    m_painter->fillRect(area, colorForIndex(color, palette()));
}

void ClientWidget::keyPressEvent(QKeyEvent* event) {
    m_input.postKey(m_hwnd, *event);
    // An ignored key event would pass on to the parent widget, and a parent FrameWindow would post
    // the same key again under its own handle.
    event->accept();
}

void ClientWidget::keyReleaseEvent(QKeyEvent* event) {
    if (!event->isAutoRepeat()) m_input.postKey(m_hwnd, *event);
    event->accept();
}

}  // namespace pm::qt
