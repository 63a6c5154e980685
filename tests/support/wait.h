#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <QTimer>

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

// Runs the thread's events until every timer of this thread that is due within ms from now has
// fired: a precise timer of its own, armed now for twice that, fires after them, however late the
// thread gets to it. For what must not happen once a timer armed before has had its turn.
inline bool waitPastTimers(int ms) {
    bool past = false;
    const QObject context; // the sentinel goes with it, should the wait give up
    QTimer::singleShot(2 * ms, Qt::PreciseTimer, &context, [&] { past = true; });
    return waitUntil([&] { return past; }, 20000 + 2 * ms);
}

} // namespace qh::test
