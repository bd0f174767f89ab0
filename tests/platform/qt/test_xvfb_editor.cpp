// The editor and the X11 primary selection, on a real X server: selecting
// text must not hand it to other applications past the program, and the
// middle button must not paste what they selected.
#include "qtfixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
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
    ASSERT_EQ(editorSelection(), QStringLiteral("secret words"));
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
    EXPECT_NE(primary(), editorSelection());
}

TEST_F(PrimarySelectionTest, MiddleButtonDoesNotPaste) {
    QWidget* viewport = editorWidget()->viewport();
    QTest::mouseClick(viewport, Qt::MiddleButton, Qt::NoModifier, QPoint(5, 5));
    QCoreApplication::processEvents();
    dispatchQueued();
    EXPECT_EQ(editorText(), QStringLiteral("secret words"));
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
        if (!reader.waitForFinished(5000)) return "(no answer)";
        return reader.readAllStandardOutput();
    }

    QProcess m_owner;
};

TEST_F(ForeignPrimaryTest, SelectingLeavesAnotherProgramsSelectionUntouched) {
    typeKey(editorWidget(), Qt::Key_Home, Qt::ControlModifier);
    typeKey(editorWidget(), Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(editorSelection(), QStringLiteral("secret words\nand more"));
    QWidget* viewport = editorWidget()->viewport();
    const QPoint start = editorWidget()->cursorRect(0).center();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(viewport, editorWidget()->cursorRect(10).center());
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, editorWidget()->cursorRect(10).center());
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, start);
    ASSERT_TRUE(editorWidget()->hasSelection());
    QCoreApplication::processEvents();
    EXPECT_EQ(primaryText(), "their words");
    EXPECT_EQ(m_owner.state(), QProcess::Running) << "the other program lost the selection";
}

}  // namespace
