#pragma once

class QThread;

namespace qh {

// The window's thread must never wait for a server: every connection and statement of a shared
// book runs beside it. The books note each call that may wait for the network; one made on the
// window's thread all the same is counted and told on the log, so that tests can hold the rule.

// The thread that must not wait (the window's), or none.
void setWindowThread(QThread* thread);
// The calls that may wait for the network made on that thread so far.
int networkWaitsOnWindowThread();
// For the books, at each call that may wait for the server; what names it on the log.
void noteNetworkWait(const char* what);

} // namespace qh
