#include "lastframe.h"

#include "logging.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace pm::qt {

namespace {

// Watches one window for the sign that its last frame has been answered and
// ends the wait's event loop then.  The update requests it asks for are kept
// from the widget: nothing more is painted, so no new frame begins.
//
// Qt hands a window the update request it asked for either at once, when
// no frame callback is outstanding (it looks under its lock), or when it
// handles the answer to one.  That handling is queued to this thread and
// may still be queued from an answer that came before the latest frame
// began, so the first delivery proves nothing; nor does the showing again of
// content that Qt hid while an answer was late.  The delivery of a request
// asked for after one of those does: no frame has begun since.
class FrameWatch : public QObject {
public:
    FrameWatch(QWindow* window, QEventLoop& loop) : m_window(window), m_loop(loop) {
        m_window->installEventFilter(this);
    }
    ~FrameWatch() override {
        if (m_window) m_window->removeEventFilter(this);
    }
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

    bool answered() const { return m_answered; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window || m_answered) return false;
        switch (event->type()) {
        case QEvent::UpdateRequest:
            if (m_handled) {
                m_answered = true;
                m_loop.quit();
            } else {
                m_handled = true;
                m_window->requestUpdate();
            }
            return true;
        case QEvent::Expose:
            // Qt hides a window's content while an answer is late and shows
            // it again when it handles the answer, leaving the request it
            // was asked for pending; the next answer delivers it.
            if (!m_window->isExposed())
                m_late = true;
            else if (m_late)
                m_handled = true;
            return false;
        default: return false;
        }
    }

private:
    QPointer<QWindow> m_window;
    QEventLoop& m_loop;
    bool m_late = false;      // the window's content is hidden for a late answer
    bool m_handled = false;   // an answer or an idle window has been handled since the wait began
    bool m_answered = false;  // and a request asked for after that has been delivered
};

}  // namespace

void awaitLastFrame(QWidget* widget, std::chrono::milliseconds wait) {
    if (!widget || !widget->isWindow() || !widget->isVisible()) return;
    if (QGuiApplication::platformName() != QLatin1String("wayland")) return;
    QWindow* window = widget->windowHandle();
    if (!window || !window->handle()) return;

    QElapsedTimer clock;
    clock.start();
    // Whatever would paint meanwhile (an expose, a posted update) paints
    // nothing, so no new frame begins.
    const QPointer<QWidget> guard(widget);
    const bool updates = widget->updatesEnabled();
    widget->setUpdatesEnabled(false);
    QEventLoop loop;
    FrameWatch watch(window, loop);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(wait);
    window->requestUpdate();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!guard) return;
    if (watch.answered() && widget->windowHandle()) {
        // Asking once more takes the lock under which the callback thread
        // handled the answer, so that thread has left the window.
        widget->windowHandle()->requestUpdate();
    }
    // The caller hides or deletes the window next, without the event loop
    // running in between: nothing paints before it goes.
    widget->setUpdatesEnabled(updates);
    qCDebug(lcQtDriver) << "last frame of" << widget->objectName()
                        << (watch.answered() ? "answered" : "not answered") << "after" << clock.elapsed() << "ms";
}

}  // namespace pm::qt
