#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <memory>
#include <optional>
#include <type_traits>

namespace qh {

// Runs fn on the thread of target: directly when already there, otherwise posted there while the
// caller waits. Nothing runs on an object that is gone; the result is then empty.
template <typename Fn>
auto runOnObjectThread(QObject* target, Fn&& fn)
    -> std::conditional_t<std::is_void_v<std::invoke_result_t<Fn>>, bool,
                          std::optional<std::invoke_result_t<Fn>>> {
    using R = std::invoke_result_t<Fn>;
    QPointer<QObject> guard(target);
    if (!guard)
        return {};
    if (QThread::currentThread() == guard->thread()) {
        if constexpr (std::is_void_v<R>) {
            fn();
            return true;
        } else {
            return std::optional<R>(fn());
        }
    }
    if constexpr (std::is_void_v<R>) {
        bool ran = false;
        // A blocking call whose event is dropped (receiver destroyed) still releases the caller.
        QMetaObject::invokeMethod(
            guard.data(),
            [&] {
                fn();
                ran = true;
            },
            Qt::BlockingQueuedConnection);
        return ran;
    } else {
        std::optional<R> result;
        QMetaObject::invokeMethod(
            guard.data(), [&] { result.emplace(fn()); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

// Posts fn to the thread of target without waiting; dropped if target is gone by then.
template <typename Fn> void postToObjectThread(QObject* target, Fn&& fn) {
    QMetaObject::invokeMethod(target, std::forward<Fn>(fn), Qt::QueuedConnection);
}

// Lets the pending events of the current thread run once.
inline void processPendingEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace qh
