#include "db/book_watcher.h"

#include "db/customer_database.h"
#include "db/pg_book.h"

namespace qh {

SqliteBookWatcher::SqliteBookWatcher(CustomerDatabase& db, int intervalMs, QObject* parent)
    : BookWatcher(parent), m_db(db) {
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &SqliteBookWatcher::poll);
}

void SqliteBookWatcher::start() {
    m_seen = m_db.dataVersion(false);
    m_timer.start();
}

void SqliteBookWatcher::stop() {
    m_timer.stop();
}

void SqliteBookWatcher::poll() {
    const std::optional<qint64> now = m_db.dataVersion(false);
    if (!now)
        return;
    const bool changed = m_seen && *m_seen != *now;
    m_seen = now;
    if (changed)
        Q_EMIT bookChanged();
}

// ---------------------------------------------------------------- ServerBookWatcher

ServerBookWatcher::ServerBookWatcher(CustomerDatabase& db, const QString& conninfo,
                                     const QString& password, QObject* parent)
    : BookWatcher(parent), m_db(db), m_book(std::make_unique<PgBook>(conninfo, password)) {
    m_reconnect.setInterval(kReconnectIntervalMs);
    connect(&m_reconnect, &QTimer::timeout, this, [this] {
        if (listen()) {
            m_reconnect.stop();
            Q_EMIT bookChanged();
        }
    });
}

ServerBookWatcher::~ServerBookWatcher() {
    drop();
}

void ServerBookWatcher::start() {
    m_running = true;
    if (!listen())
        m_reconnect.start();
}

void ServerBookWatcher::stop() {
    m_running = false;
    m_reconnect.stop();
    drop();
}

bool ServerBookWatcher::listen() {
    drop();
    DbStatus error;
    PGconn* conn = m_book->connect(&error);
    if (!conn)
        return false;
    PGresult* res = PQexec(conn, "LISTEN qinghe_book");
    const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    PQclear(res);
    if (!ok || PQsetnonblocking(conn, 1) != 0) {
        PQfinish(conn);
        return false;
    }
    m_conn = conn;
    m_notifier = std::make_unique<QSocketNotifier>(PQsocket(conn), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this,
            &ServerBookWatcher::readNotifications);
    return true;
}

void ServerBookWatcher::drop() {
    m_notifier.reset();
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
}

void ServerBookWatcher::readNotifications() {
    if (!m_conn)
        return;
    if (!PQconsumeInput(m_conn) || PQstatus(m_conn) != CONNECTION_OK) {
        // The server went away: listen again once it is back.
        drop();
        if (m_running)
            m_reconnect.start();
        return;
    }
    // Asked on the window's thread, which must not wait for a save's lock.
    const auto* book = dynamic_cast<const PgBook*>(m_db.book());
    const int own = book ? book->backendPid() : 0;
    bool changed = false;
    while (PGnotify* n = PQnotifies(m_conn)) {
        if (n->be_pid != own)
            changed = true;
        PQfreemem(n);
    }
    if (changed)
        Q_EMIT bookChanged();
}

} // namespace qh
