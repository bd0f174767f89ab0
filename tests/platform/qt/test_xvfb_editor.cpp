// The editor and the X11 primary selection, on a real X server: selecting
// text must not hand it to other applications past the program, and the
// middle button must not paste what they selected.
#include "qtfixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

using namespace qttest;

namespace {

class PrimarySelectionTest : public QtWindowTest {
protected:
    void SetUp() override {
        QtWindowTest::SetUp();
        if (HasFatalFailure()) return;
        if (!QGuiApplication::clipboard()->supportsSelection()) GTEST_SKIP() << "no primary selection here";
        frameWindow()->resize(400, 300);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frameWindow()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return editorWidget()->width() > 100; }));
        WinSendMsg(editor, MLM_INSERT, MPFROMP("secret words"), MPVOID);
        QGuiApplication::clipboard()->setText(QStringLiteral("foreign"), QClipboard::Selection);
    }

    QString primary() const { return QGuiApplication::clipboard()->text(QClipboard::Selection); }
};

TEST_F(PrimarySelectionTest, KeyboardSelectionIsNotOffered) {
    typeKey(editorWidget(), Qt::Key_Home);
    typeKey(editorWidget(), Qt::Key_End, Qt::ShiftModifier);
    ASSERT_EQ(editorWidget()->selectedText(), QStringLiteral("secret words"));
    QCoreApplication::processEvents();
    EXPECT_NE(primary(), QStringLiteral("secret words"));
}

TEST_F(PrimarySelectionTest, MouseSelectionIsNotOffered) {
    QWidget* viewport = editorWidget()->viewport();
    const QRect line = editorWidget()->cursorRect();
    const QPoint start(2, line.center().y());
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(viewport, QPoint(viewport->width() - 2, start.y()));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(viewport->width() - 2, start.y()));
    ASSERT_TRUE(editorWidget()->hasSelection());
    QCoreApplication::processEvents();
    EXPECT_NE(primary(), editorWidget()->selectedText());
}

TEST_F(PrimarySelectionTest, MiddleButtonDoesNotPaste) {
    QWidget* viewport = editorWidget()->viewport();
    QTest::mouseClick(viewport, Qt::MiddleButton, Qt::NoModifier, QPoint(5, 5));
    QCoreApplication::processEvents();
    dispatchQueued();
    EXPECT_EQ(editorWidget()->toPlainText(), QStringLiteral("secret words"));
}

}  // namespace
