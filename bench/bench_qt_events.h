// What the Qt benchmarks share: waiting for something while Qt's events
// are processed, as a program does while another one reads its clipboard.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

// Processes events until `done` holds; false after a minute.
template <class F>
bool pumpUntil(F done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60000) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}
