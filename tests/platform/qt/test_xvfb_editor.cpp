// The editor and the X11 primary selection, on a real X server: selecting
// text must not hand it to other applications past the program, and the
// middle button must not paste what they selected.
#include "qtfixture.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace qttest;

namespace {

// The editor holds "secret words" while the primary selection holds "foreign", both set from this
// process, so a test can tell from the two strings alone whether text crossed from one to the
// other.
class PrimarySelectionTest : public QtWindowTest {
protected:
    void SetUp() override {
        QtWindowTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so this check is
        // what keeps the lines below from using a window that was not made.
        if (HasFatalFailure()) return;
        if (!QGuiApplication::clipboard()->supportsSelection()) GTEST_SKIP() << "no primary selection here";
        frameWindow()->resize(400, 300);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frameWindow()));
        // The mouse tests take their points from the viewport's width, so the editor must have
        // been laid out before they run.
        ASSERT_TRUE(QTest::qWaitFor([this] { return editorWidget()->width() > 100; }));
        WinSendMsg(editor, MLM_INSERT, MPFROMP("secret words"), MPVOID);
        // Set after the insertion, so the tests start from "foreign" whatever the insertion did to
        // the selection.
        QGuiApplication::clipboard()->setText(QStringLiteral("foreign"), QClipboard::Selection);
    }

    QString primary() const { return QGuiApplication::clipboard()->text(QClipboard::Selection); }
};

TEST_F(PrimarySelectionTest, KeyboardSelectionIsNotOffered) {
    typeKey(editorWidget(), Qt::Key_Home);
    typeKey(editorWidget(), Qt::Key_End, Qt::ShiftModifier);
    // Without this check the test could pass simply because nothing had been selected.
    ASSERT_EQ(editorSelection(), QStringLiteral("secret words"));
    QCoreApplication::processEvents();
    EXPECT_NE(primary(), QStringLiteral("secret words"));
}

TEST_F(PrimarySelectionTest, MouseSelectionIsNotOffered) {
    QWidget* viewport = editorWidget()->viewport();
    const QRect line = editorWidget()->cursorRect();
    // The height comes from the caret's rectangle, so the drag from x = 2 to the far edge stays on
    // the line of text.
    const QPoint start(2, line.center().y());
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(viewport, QPoint(viewport->width() - 2, start.y()));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(viewport->width() - 2, start.y()));
    ASSERT_TRUE(editorWidget()->hasSelection());
    QCoreApplication::processEvents();
    EXPECT_NE(primary(), editorSelection());
}

TEST_F(PrimarySelectionTest, MiddleButtonDoesNotPaste) {
    QWidget* viewport = editorWidget()->viewport();
    QTest::mouseClick(viewport, Qt::MiddleButton, Qt::NoModifier, QPoint(5, 5));
    QCoreApplication::processEvents();
    // A paste may be handled later than the click, so pending work runs before the text is
    // compared.
    dispatchQueued();
    EXPECT_EQ(editorText(), QStringLiteral("secret words"));
}

// On X11 the rows that a letter typed above a screen of digits moves along
// keep their pixels, moved in the window's image, and the screen shows
// what a fresh paint draws.
TEST_F(QtWindowTest, ALetterAboveAScreenOfDigitsMovesTheRowsBelowIt) {
    frameWindow()->resize(640, 480);
    frameWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frameWindow()));
    pm::qt::EditorWidget* view = editorWidget();
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->viewport()->width() > 300; }));
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    std::u16string digits;
    for (int i = 0; i < 40000; ++i) digits += u"0123456789abcdef"[(i * 7 + i / 13) % 16];
    view->store().replace(0, 0, digits);
    view->store().setSelection(20000, 20000);
    view->scrollToPosition(20000);
    QApplication::setCursorFlashTime(0);
    view->setFocus();
    const auto settled = [view] {
        if (!QTest::qWaitFor([view] { return view->wrapMap().isExact(); })) return false;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return true;
    };
    ASSERT_TRUE(settled());
    view->takeKeptPixels();
    typeText(view, QStringLiteral("x"));
    ASSERT_TRUE(settled());
    const QRegion kept = view->takeKeptPixels();
    qint64 area = 0;
    for (const QRect& r : kept) area += qint64{r.width()} * r.height();
    EXPECT_GT(area, qint64{view->viewport()->width()} * view->viewport()->height() / 3)
        << "the rows below the letter were painted again instead of moved";
    EXPECT_TRUE(shownPixels(view->viewport()) == freshPixels(view->viewport()))
        << "the screen does not show what a fresh paint draws";
}

// Another program owns the primary selection (xclip, as a person's
// terminal or browser would): selecting in the editor, by keyboard or by
// mouse, must leave that selection with it.
class ForeignPrimaryTest : public QtWindowTest {
protected:
    void SetUp() override {
        QtWindowTest::SetUp();
        if (HasFatalFailure()) return;
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) GTEST_SKIP() << "no xclip";
        frameWindow()->resize(400, 300);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frameWindow()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return editorWidget()->width() > 100; }));
        WinSendMsg(editor, MLM_INSERT, MPFROMP("secret words\nand more"), MPVOID);
        m_owner.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                QStringLiteral("primary"), QStringLiteral("-i")});
        ASSERT_TRUE(m_owner.waitForStarted());
        m_owner.write("their words");
        m_owner.closeWriteChannel();
        ASSERT_TRUE(QTest::qWaitFor([] { return primaryText() == "their words"; }, 10000));
    }

    // This also runs when SetUp skipped or failed, and then there may be no process to kill.
    void TearDown() override {
        m_owner.kill();
        m_owner.waitForFinished();
        QtWindowTest::TearDown();
    }

    // What another program reads from the primary selection.
    static QByteArray primaryText() {
        QProcess reader;
        reader.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("primary"),
                                               QStringLiteral("-o")});
        // The marker differs from every expected text. It also results if this process has become
        // the owner, since it cannot answer the reader while it blocks here.
        if (!reader.waitForFinished(5000)) return "(no answer)";
        return reader.readAllStandardOutput();
    }

    QProcess m_owner;
};

TEST_F(ForeignPrimaryTest, SelectingLeavesAnotherProgramsSelectionUntouched) {
    // The text has two lines, so Control is needed to reach its start and its end.
    typeKey(editorWidget(), Qt::Key_Home, Qt::ControlModifier);
    typeKey(editorWidget(), Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(editorSelection(), QStringLiteral("secret words\nand more"));
    QWidget* viewport = editorWidget()->viewport();
    const QPoint start = editorWidget()->cursorRect(0).center();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(viewport, editorWidget()->cursorRect(10).center());
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, editorWidget()->cursorRect(10).center());
    // A double click selects without a drag, which makes it a third way of selecting after the
    // keys and the drag.
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, start);
    ASSERT_TRUE(editorWidget()->hasSelection());
    QCoreApplication::processEvents();
    EXPECT_EQ(primaryText(), "their words");
    // xclip ends when another client takes the selection, so this notices a loss even if the text
    // read above were the same.
    EXPECT_EQ(m_owner.state(), QProcess::Running) << "the other program lost the selection";
}

}  // namespace
