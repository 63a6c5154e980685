#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace qh::test {

// Runs the thread's events until done() holds or timeoutMs has passed; done()'s last value. For
// what another thread, a window or another process does meanwhile.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Not a busy loop while nothing is pending: the work waited for needs the processor.
        QThread::msleep(1);
    }
    return true;
}

} // namespace qh::test
