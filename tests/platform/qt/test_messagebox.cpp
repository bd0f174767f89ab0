// Message boxes: what the box shows, the answer the program gets, and the
// queue left alone while the box waits.
#include "qtfixture.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace qttest;

namespace {

// What the box looked like when it came up.
struct Shown {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    QWidget* parent = nullptr;
    bool modal = false;
};

// WinMessageBox returns only once the box is answered, so the box can be inspected only from
// inside that call. The timer callback does this and leaves its findings in `shown`, which the
// tests read after showAndAnswer returns.
class MessageBoxTest : public QtWindowTest {
protected:
    // Calls WinMessageBox and, once the box is up, answers it with `answer`.
    ULONG showAndAnswer(HWND owner, const char* text, const char* title, ULONG style,
                        std::function<void(QMessageBox&)> answer) {
        // Local to this call, so the callback's references to `timer`, `answer` and the fixture
        // stay valid: the timer, and the connection with it, ends when WinMessageBox has returned.
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A tick may come before the box exists or is visible; the timer then stays running
            // and looks again 5 ms later.
            if (!box || !box->isVisible()) return;
            // Stopped before `answer` runs, so that no later tick can answer the box a second
            // time, even if the answer processes events.
            timer.stop();
            shown.title = box->windowTitle();
            shown.text = box->text();
            shown.icon = box->icon();
            shown.buttons = static_cast<int>(box->buttons().size());
            shown.parent = box->parentWidget();
            shown.modal = box->windowModality() == Qt::ApplicationModal;
            // Last, because the answer closes the box; everything in `shown` has been copied by
            // now.
            answer(*box);
        });
        timer.start();
        return WinMessageBox(HWND_DESKTOP, owner, text, title, 0, style);
    }

    Shown shown;
};

// QMessageBox::button() gives null for a button the box lacks, so `which` must be one that the
// tested style puts up.
void clickButton(QMessageBox& box, QMessageBox::StandardButton which) { box.button(which)->click(); }

TEST_F(MessageBoxTest, ErrorBoxShowsItsTextAndAnswersOk) {
    ULONG answer = showAndAnswer(HWND_DESKTOP, "Error copying plain text.\nDosAllocSharedMem: 0x8\n", "Error",
                                 MB_OK | MB_ERROR, [](QMessageBox& box) { clickButton(box, QMessageBox::Ok); });
    EXPECT_EQ(answer, static_cast<ULONG>(MBID_OK));
    EXPECT_EQ(shown.title, QStringLiteral("Error"));
    EXPECT_EQ(shown.text, QStringLiteral("Error copying plain text.\nDosAllocSharedMem: 0x8\n"));
    EXPECT_EQ(shown.icon, QMessageBox::Critical);
    EXPECT_EQ(shown.buttons, 1);
    EXPECT_EQ(shown.parent, nullptr);
    EXPECT_TRUE(shown.modal);
}

TEST_F(MessageBoxTest, BoxOwnedByAWindowStandsOverItsFrame) {
    // Return is sent to the box itself and not to a button, so this also covers the default
    // button. The owner passed is the client window, yet the parent expected below is its frame.
    ULONG answer = showAndAnswer(client, "Brantisel (v1.01)", "Product Information",
                                 MB_OK | MB_INFORMATION | MB_MOVEABLE,
                                 [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); });
    EXPECT_EQ(answer, static_cast<ULONG>(MBID_OK));
    EXPECT_EQ(shown.parent, frameWindow());
    EXPECT_EQ(shown.icon, QMessageBox::Information);
}

struct Answer {
    // Becomes the last part of the test's name: unique among the rows, and only letters, digits
    // and underscores.
    const char* name;
    ULONG style;
    std::function<void(QMessageBox&)> act;
    int buttons;
    ULONG expected;
};
// How CTest and a failure name the case.
void PrintTo(const Answer& c, std::ostream* os) { *os << c.name; }

class MessageBoxAnswerTest : public MessageBoxTest, public ::testing::WithParamInterface<Answer> {};

TEST_P(MessageBoxAnswerTest, ReturnsTheButtonChosen) {
    const Answer& a = GetParam();
    EXPECT_EQ(showAndAnswer(HWND_DESKTOP, "Question?", "Title", a.style, a.act), a.expected);
    // Must follow the call above, which fills `shown`.
    EXPECT_EQ(shown.buttons, a.buttons);
}

// Escape picks no button by name. With MB_OK the sole button answers, giving MBID_OK; with
// MB_OKCANCEL it is Cancel, giving MBID_CANCEL.
void pressEscape(QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }

INSTANTIATE_TEST_SUITE_P(
    Styles, MessageBoxAnswerTest,
    ::testing::Values(
        Answer{"ok_escape", MB_OK, pressEscape, 1, MBID_OK},
        Answer{"okcancel_escape", MB_OKCANCEL | MB_WARNING, pressEscape, 2, MBID_CANCEL},
        Answer{"okcancel_ok", MB_OKCANCEL, [](QMessageBox& b) { clickButton(b, QMessageBox::Ok); }, 2, MBID_OK},
        Answer{"yesno_yes", MB_YESNO | MB_QUERY, [](QMessageBox& b) { clickButton(b, QMessageBox::Yes); }, 2,
               MBID_YES},
        Answer{"yesnocancel_no", MB_YESNOCANCEL, [](QMessageBox& b) { clickButton(b, QMessageBox::No); }, 3,
               MBID_NO},
        Answer{"abortretryignore_ignore", MB_ABORTRETRYIGNORE,
               [](QMessageBox& b) { clickButton(b, QMessageBox::Ignore); }, 3, MBID_IGNORE},
        Answer{"enter", MB_ENTER, [](QMessageBox& b) { b.buttons().front()->click(); }, 1, MBID_ENTER}),
    [](const ::testing::TestParamInfo<Answer>& info) { return std::string(info.param.name); });

TEST_F(MessageBoxTest, MessagesPostedWhileTheBoxWaitsStayQueued) {
    // Drops what the client saw during set-up, so that the emptiness check below speaks only of
    // the time the box was up.
    seen().client.clear();
    ULONG answer = showAndAnswer(HWND_DESKTOP, "Wait", "Title", MB_OK, [this](QMessageBox& box) {
        // A menu command and a key arrive while the box is up.
        frameWindow()->close();
        // sendEvent delivers at once, so the key has reached the editor before the click ends the
        // box.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(editorWidget(), &key);
        clickButton(box, QMessageBox::Ok);
    });
    EXPECT_EQ(answer, static_cast<ULONG>(MBID_OK));
    EXPECT_TRUE(seen().client.empty());
    // The key has been delivered but not yet typed: the text changes only when its WM_CHAR is
    // dispatched below.
    EXPECT_EQ(editorText(), QString());
    // Messages come out in the order they arrived: the close first, then the key.
    auto first = nextMessage();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->msg, static_cast<ULONG>(WM_CLOSE));
    auto second = nextMessage();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->msg, static_cast<ULONG>(WM_CHAR));
    // The key event was kept for the WM_CHAR's dispatch, box or no box.
    WinDispatchMsg(hab, &*second);
    EXPECT_EQ(editorText(), QStringLiteral("a"));
}

}  // namespace
