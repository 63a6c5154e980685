#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace qh {

// The one way the program runs work beside the window's thread and hears back from it:
//
//     runInBackground(this,
//         [rows = m_model.snapshot(), path] { return writeRows(rows, path); }, // a pool thread
//         [this](WriteResult written) { showResult(written); });               // this's thread
//
// - The work gets copies of what it needs when it is started (a snapshot of the list, the texts
//   of the controls, the database handle): it never reads or changes a widget and never waits for
//   the window's thread, so the window can never wait on it in turn.
// - What it has to tell on the way (how far it has come, that it waits for another program's
//   lock) goes with postToObjectThread, without waiting.
// - done runs on context's thread, through its event loop, once the work has returned, with the
//   work's result; when context is gone by then, done never runs and the result is dropped. So
//   done may use context freely; the work must not (it may still run when context is gone, unless
//   context waits for its pool when it goes, as a pool of its own does).
// - Work runs on the program's shared pool, or on a pool of its own: one of a single thread runs
//   its work one at a time, in the order it was started (the deletes and remarks).
// - Several threads inside one job (a parallel deflate, a sort's workers, the rows a server
//   sends) are the job's own business.
//
// Call it on context's thread. The future tells when the work has ended; its result is done's.
template <typename Work, typename Done>
auto runInBackground(QObject* context, Work&& work, Done&& done, QThreadPool* pool = nullptr)
    -> QFuture<std::invoke_result_t<std::decay_t<Work>&>> {
    using Result = std::invoke_result_t<std::decay_t<Work>&>;
    Q_ASSERT(context && QThread::currentThread() == context->thread());
    // Both are shared with the pool's copyable task.
    auto promise = std::make_shared<QPromise<Result>>();
    auto job = std::make_shared<std::decay_t<Work>>(std::forward<Work>(work));
    QFuture<Result> future = promise->future();
    // A child of context: it goes with it, and done with it.
    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, done = std::forward<Done>(done)]() mutable {
                         watcher->deleteLater();
                         if constexpr (std::is_void_v<Result>) {
                             done();
                         } else {
                             QFuture<Result> f = watcher->future();
                             done(f.takeResult());
                         }
                     });
    watcher->setFuture(future);
    promise->start();
    (pool ? pool : QThreadPool::globalInstance())->start([promise, job] {
        if constexpr (std::is_void_v<Result>)
            (*job)();
        else
            promise->addResult((*job)());
        promise->finish();
    });
    return future;
}

// The same without anything to hear back.
template <typename Work> void runInBackground(Work&& work, QThreadPool* pool = nullptr) {
    auto job = std::make_shared<std::decay_t<Work>>(std::forward<Work>(work));
    (pool ? pool : QThreadPool::globalInstance())->start([job] { (*job)(); });
}

// How a command that asks, works and tells runs its long steps: work beside the caller, then
// `then` back on the caller's thread. The command is written once for the window, which runs
// the work in the background (runAsideOf), and for the command line and tests, where both run at
// once in turn (runInTurn).
using RunAside = std::function<void(std::function<void()> work, std::function<void()> then)>;

inline void runInTurn(std::function<void()> work, std::function<void()> then) {
    work();
    then();
}

// Work on the program's pool, then back on context's thread (nothing once context is gone).
inline RunAside runAsideOf(QObject* context) {
    return [context](std::function<void()> work, std::function<void()> then) {
        runInBackground(context, std::move(work), std::move(then));
    };
}

// Posts fn to the thread of target without waiting, from any thread; dropped when target is
// gone before its thread gets to it. The caller must know target is still there when it posts.
template <typename Fn> void postToObjectThread(QObject* target, Fn&& fn) {
    QMetaObject::invokeMethod(target, std::forward<Fn>(fn), Qt::QueuedConnection);
}

} // namespace qh
