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

// Runs the thread's events until the loader, the bulk commands or the entry window's work have
// nothing left running (isLoading or isBusy false), then once more for what they posted last;
// false when that did not happen within timeoutMs.
template <typename T> bool waitForIdle(T& work, int timeoutMs = 60000) {
    const bool idle = waitUntil(
        [&] {
            if constexpr (requires { work.isLoading(); })
                return !work.isLoading();
            else
                return !work.isBusy();
        },
        timeoutMs);
    QCoreApplication::processEvents();
    return idle;
}

} // namespace qh::test
