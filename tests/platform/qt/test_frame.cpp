// The frame, its menu and close button, the client's painting and the
// one-pel layout of the editor, on the Qt driver offscreen.
#include "qtfixture.h"

#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace qttest;

namespace {

// Each test acts on the real Qt widgets or through the Win calls, then looks at the other side:
// the message that reaches the queue, the widget's geometry, or the pixels of a grabbed client.
// Input is only queued, so a test takes messages out with nextMessage, WinGetMsg or dispatchQueued
// before it judges them. Layout follows painting, so a test must grab the client or let events run
// before it reads the editor's geometry. The record behind seen() is where a test sets the
// client's fill colour and command handler. The icon test uses a driver of its own instead of the
// fixture's windows.
class FrameTest : public QtWindowTest {};

// The menu tree as lines "depth text #id", separators as "depth ---".
void flatten(const QList<QAction*>& actions, int depth, std::vector<std::string>& out) {
    // Walks depth first: a submenu's own line comes out before its items, which sit one space
    // deeper. Separators carry no id, so they skip the rest of the loop.
    for (QAction* action : actions) {
        const std::string indent(static_cast<std::size_t>(depth), ' ');
        if (action->isSeparator()) {
            out.push_back(indent + "---");
            continue;
        }
        out.push_back(indent + action->text().toStdString() + " #" + std::to_string(action->data().toInt()));
        if (action->menu()) flatten(action->menu()->actions(), depth + 1, out);
    }
}

// Finds only items that can be chosen. A submenu's own id is never matched, so 30 (More) gives
// null while 31 inside it is found by descending.
QAction* findAction(const QList<QAction*>& actions, int id) {
    for (QAction* action : actions) {
        if (!action->isSeparator() && !action->menu() && action->data().toInt() == id) return action;
        if (action->menu())
            if (QAction* found = findAction(action->menu()->actions(), id)) return found;
    }
    return nullptr;
}

TEST_F(FrameTest, MenuBarFollowsTheTemplateWithMnemonicsAndAcceleratorText) {
    std::vector<std::string> tree;
    flatten(frameWindow()->menuBar()->actions(), 0, tree);
    // A tab parts the label from its accelerator text, a doubled ampersand is a literal one, and
    // the accented letter is spelled as its two UTF-8 bytes because toStdString returns UTF-8.
    const std::vector<std::string> expected{
        "&File #10",
        " E&xit\tF3 #19",
        "&Edit #20",
        " Cu&t #22",
        " ---",
        " &More #30",
        "  Fish && &Chips #31",
        " &Copy #23",
        "&Help #90",
        " Product information #99",
        " Caf\xC3\xA9 #98",
    };
    EXPECT_EQ(tree, expected);
    EXPECT_EQ(frameWindow()->windowTitle(), QStringLiteral("Brantisel"));
}

TEST_F(FrameTest, ChosenMenuItemPostsItsCommandToTheClient) {
    for (int id : {kIdExit, kIdFish, kIdCafe}) {
        SCOPED_TRACE(id);
        QAction* action = findAction(frameWindow()->menuBar()->actions(), id);
        ASSERT_NE(action, nullptr);
        action->trigger();
        auto msg = nextMessage();
        ASSERT_TRUE(msg);
        EXPECT_EQ(msg->hwnd, client);
        EXPECT_EQ(msg->msg, static_cast<ULONG>(WM_COMMAND));
        EXPECT_EQ(SHORT1FROMMP(msg->mp1), id);
        EXPECT_EQ(msg->mp2, MPFROM2SHORT(CMDSRC_MENU, TRUE));
        // One trigger must post exactly one message.
        EXPECT_FALSE(nextMessage());
    }
}

TEST_F(FrameTest, AcceleratorKeyWorksWhereverTheFocusIs) {
    for (QWidget* target : {static_cast<QWidget*>(editorWidget()), static_cast<QWidget*>(frameWindow())}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F3, Qt::NoModifier);
        // sendEvent delivers the key straight to the target and returns when it is handled, so no
        // widget needs the real keyboard focus.
        QApplication::sendEvent(target, &press);
        auto msg = nextMessage();
        ASSERT_TRUE(msg);
        EXPECT_EQ(msg->hwnd, client);
        EXPECT_EQ(msg->msg, static_cast<ULONG>(WM_COMMAND));
        EXPECT_EQ(SHORT1FROMMP(msg->mp1), kIdExit);
        EXPECT_EQ(SHORT1FROMMP(msg->mp2), CMDSRC_ACCELERATOR);
        WinDispatchMsg(hab, &*msg);
    }
}

TEST_F(FrameTest, CloseButtonAsksTheProgramAndTheWindowStays) {
    // close returns false when the close event is refused, which is what keeps the widget on
    // screen.
    EXPECT_FALSE(frameWindow()->close());
    EXPECT_TRUE(frameWindow()->isVisible());
    auto msg = nextMessage();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->hwnd, client);
    EXPECT_EQ(msg->msg, static_cast<ULONG>(WM_CLOSE));
    // The default answer ends the loop.
    WinDispatchMsg(hab, &*msg);
    QMSG quit{};
    // WinGetMsg returns FALSE only for WM_QUIT, so this shows that the default handling of
    // WM_CLOSE queued one.
    EXPECT_FALSE(WinGetMsg(hab, &quit, NULLHANDLE, 0, 0));
    EXPECT_TRUE(frameWindow()->isVisible());
}

TEST_F(FrameTest, GetMsgWaitsForAHostEvent) {
    // Nothing is queued: WinGetMsg has to wait in the host's event loop
    // until the close button's WM_CLOSE arrives.
    QTimer::singleShot(20, frameWindow(), [this] { frameWindow()->close(); });
    QMSG msg{};
    ASSERT_TRUE(WinGetMsg(hab, &msg, NULLHANDLE, 0, 0));
    EXPECT_EQ(msg.msg, static_cast<ULONG>(WM_CLOSE));
}

TEST_F(FrameTest, DestroyingTheFrameTakesItsWidgetsWithIt) {
    // A QPointer turns null when its object is deleted. The checks run with no event loop in
    // between, so the widgets must be gone by the time WinDestroyWindow returns.
    QPointer<QWidget> frameWidget = frameWindow(), clientW = clientWidget(), editorW = editorWidget();
    ASSERT_TRUE(WinDestroyWindow(frame));
    frame = 0;
    EXPECT_TRUE(frameWidget.isNull());
    EXPECT_TRUE(clientW.isNull());
    EXPECT_TRUE(editorW.isNull());
}

struct ClientSize {
    int width;
    int height;
};
// How CTest and a failure name the case.
void PrintTo(const ClientSize& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class LayoutTest : public QtWindowTest, public ::testing::WithParamInterface<ClientSize> {};

TEST_P(LayoutTest, EditorCoversTheClientButAOnePelMargin) {
    const auto [width, height] = GetParam();
    // A fixed size, so that the frame's layout gives the client just that.
    clientWidget()->setFixedSize(width, height);
    clientWidget()->grab();  // runs the client's paint, which lays the editor out
    const int editorWidth = std::max(width - 2, 0), editorHeight = std::max(height - 2, 0);
    // The margin is kept at the bottom first: 400x300 gives 398x298 at (1, 1), but 1x1 gives an
    // empty editor at (1, 0), since 1 - 1 - 0 is 0.
    EXPECT_EQ(editorWidget()->geometry(), QRect(1, height - 1 - editorHeight, editorWidth, editorHeight));
    RECTL rect{};
    ASSERT_TRUE(WinQueryWindowRect(editor, &rect));
    EXPECT_EQ(rect.xRight, editorWidth);
    EXPECT_EQ(rect.yTop, editorHeight);
    // The editor still works after a layout that left it no room.
    WinSendMsg(editor, MLM_INSERT, MPFROMP("still here"), MPVOID);
    EXPECT_EQ(editorText(), QStringLiteral("still here"));
}

// 3x50 leaves one column, 2x2 leaves exactly nothing, 1x1 would go negative without the clamp, and
// the last two lose only one dimension.
INSTANTIATE_TEST_SUITE_P(ClientSizes, LayoutTest,
                         ::testing::Values(ClientSize{400, 300}, ClientSize{3, 50}, ClientSize{2, 2},
                                           ClientSize{1, 1}, ClientSize{1, 40}, ClientSize{300, 2}));

TEST_F(FrameTest, ResizingTheFrameRepaintsAndTheEditorFollows) {
    frameWindow()->resize(520, 410);
    // Nothing is grabbed here, so the repaint has to come from the events that qWaitFor processes.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        const QSize client = clientWidget()->size();
        return editorWidget()->geometry() == QRect(1, 1, client.width() - 2, client.height() - 2) &&
               client.width() > 400;
    }));
    frameWindow()->resize(300, 200);
    // The layout from the larger size already satisfies the geometry test, so the width bound is
    // what makes this wait for the new size.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        const QSize client = clientWidget()->size();
        return editorWidget()->geometry() == QRect(1, 1, client.width() - 2, client.height() - 2) &&
               client.width() < 400;
    }));
}

struct FillCase {
    LONG color;
    QColor (*expected)(const QPalette&);
};
// How CTest and a failure name the case.
void PrintTo(const FillCase& c, std::ostream* os) { *os << "colour " << c.color; }

class FillTest : public QtWindowTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(FillTest, FillDrawsTheColourInTheMargin) {
    seen().fillColor = GetParam().color;
    clientWidget()->setFixedSize(120, 80);
    const QImage image = clientWidget()->grab().toImage();
    const QColor expected = GetParam().expected(clientWidget()->palette());
    // In a 120x80 client the editor covers x 1 to 118 and y 1 to 78, so all five points lie in the
    // margin.
    for (QPoint corner : {QPoint(0, 0), QPoint(119, 0), QPoint(0, 79), QPoint(119, 79), QPoint(60, 0)})
        EXPECT_EQ(image.pixelColor(corner).rgb(), expected.rgb()) << corner.x() << "," << corner.y();
}

INSTANTIATE_TEST_SUITE_P(
    Colors, FillTest,
    ::testing::Values(FillCase{SYSCLR_DIALOGBACKGROUND, [](const QPalette& p) { return p.color(QPalette::Window); }},
                      FillCase{SYSCLR_WINDOW, [](const QPalette& p) { return p.color(QPalette::Base); }},
                      FillCase{CLR_BLACK, [](const QPalette&) { return QColor(Qt::black); }},
                      FillCase{CLR_WHITE, [](const QPalette&) { return QColor(Qt::white); }}));

TEST(FrameIcon, FrameCarriesEveryImageOfTheIcon) {
    pm::qt::QtDriver driver;
    pm::FrameSpec frameSpec;
    frameSpec.title = "Icons";
    for (int size : {32, 16, 40, 20}) {
        pm::IconImage image;
        image.width = image.height = size;
        image.hotX = image.hotY = size / 2;
        // Pixels are 0xAARRGGBB, here opaque green.
        image.argb.assign(static_cast<std::size_t>(size * size), 0xFF00FF00u);
        image.argb[0] = 0x00000000u;  // a transparent corner
        frameSpec.icons.push_back(image);
    }
    constexpr HWND kFrame = 0x3FFF0;
    driver.createFrame(kFrame, frameSpec);
    const QIcon icon = driver.widget(kFrame)->windowIcon();
    QList<QSize> sizes = icon.availableSizes();
    for (int size : {16, 20, 32, 40}) EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    // 40x40 is one of the supplied sizes, so the picture needs no scaling and its corner is still
    // the single transparent pixel.
    const QImage picture = icon.pixmap(QSize(40, 40)).toImage();
    EXPECT_EQ(picture.pixelColor(20, 20), QColor(0, 255, 0));
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
    driver.destroyWindow(kFrame);
    EXPECT_EQ(driver.widget(kFrame), nullptr);
}

TEST_F(FrameTest, BusyPointerShowsDuringALongCommandAndGoesAfterIt) {
    // Stays empty if the handler never runs or finds no override cursor, and the comparison with
    // WaitCursor then fails.
    std::optional<Qt::CursorShape> during;
    seen().onCommand = [&](ULONG id) {
        if (id != kIdProduct) return;
        // 1 << 20 is 1,048,576 characters. The cursor is read inside the handler, because it must
        // be gone again once the command is done.
        const std::string text(1 << 20, 'x');
        WinSendMsg(editor, MLM_INSERT, MPFROMP(text.c_str()), MPVOID);
        if (const QCursor* cursor = QApplication::overrideCursor()) during = cursor->shape();
    };
    // Triggering only posts the command; the handler runs in dispatchQueued, while the locals it
    // captures by reference are still alive.
    findAction(frameWindow()->menuBar()->actions(), kIdProduct)->trigger();
    dispatchQueued();
    EXPECT_EQ(during, Qt::WaitCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
