/*
 * Counts and logs the calls of noteNetworkWait made on one chosen thread; with no thread set,
 * nothing is counted.
 */
#include "db/network_wait.h"

#include <QThread>
#include <QtGlobal>

#include <atomic>

namespace qh {

namespace {

// Atomic because waits are reported from other threads too, each comparing itself with this
// pointer.
std::atomic<QThread*> g_windowThread{nullptr};
std::atomic<int> g_waits{0};

} // namespace

void setWindowThread(QThread* thread) {
    g_windowThread = thread;
}

int networkWaitsOnWindowThread() {
    return g_waits.load();
}

void noteNetworkWait(const char* what) {
    const QThread* window = g_windowThread.load();
    if (!window || QThread::currentThread() != window)
        return;
    ++g_waits;
    qWarning("qinghe-crm: %s on the window's thread, which must never wait for the server", what);
}

} // namespace qh
