/*
 * Watches the customer book for changes made by others and turns them into bookChanged. For a
 * file, a timer compares the connection's data version with the last one seen. For a server, work
 * runs in a cycle: connectAside makes a connection on the pool, listenOn takes it over and starts
 * the heartbeat, readNotifications and beat keep it going, and lose ends it and arms the next
 * attempt. m_running says whether that cycle may go on, m_connecting keeps it to one attempt at a
 * time, and m_lost remembers an outage so that its start and end are each told once.
 */
#include "db/book_watcher.h"

#include "base/background.h"
#include "db/customer_database.h"
#include "db/pg_book.h"

namespace qh {

SqliteBookWatcher::SqliteBookWatcher(CustomerDatabase& db, int intervalMs, QObject* parent)
    : BookWatcher(parent), m_db(db) {
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &SqliteBookWatcher::poll);
}

void SqliteBookWatcher::start() {
    // The question may be put off here too; m_seen is then empty, and the first tick that gets an
    // answer only sets the starting point.
    m_seen = m_db.dataVersion(false);
    m_timer.start();
}

void SqliteBookWatcher::stop() {
    m_timer.stop();
}

void SqliteBookWatcher::poll() {
    const std::optional<qint64> now = m_db.dataVersion(false);
    // m_seen is kept when no answer came, so nothing is missed: seen 5, a tick put off, then 7
    // gives one bookChanged.
    if (!now)
        return;
    const bool changed = m_seen && *m_seen != *now;
    m_seen = now;
    if (changed)
        Q_EMIT bookChanged();
}

// ---------------------------------------------------------------- ServerBookWatcher

namespace {

// The watcher's connection, finished beside the window's thread when the last holder lets go
// (a finish says goodbye to the server).
std::shared_ptr<pg_conn> owned(PGconn* conn) {
    return std::shared_ptr<pg_conn>(conn, [](PGconn* c) { runInBackground([c] { PQfinish(c); }); });
}

} // namespace

ServerBookWatcher::ServerBookWatcher(CustomerDatabase& db, const QString& conninfo,
                                     const QString& password, QObject* parent)
    : BookWatcher(parent), m_db(db), m_book(std::make_shared<PgBook>(conninfo, password)) {
    m_reconnect.setInterval(kReconnectIntervalMs);
    // Single shot, since an attempt may last longer than the interval; lose() arms it again after
    // a failure.
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, [this] { connectAside(); });
    m_heartbeat.setInterval(kHeartbeatMs);
    connect(&m_heartbeat, &QTimer::timeout, this, [this] { beat(); });
    m_silence.setInterval(kSilenceMs);
    m_silence.setSingleShot(true);
    // The server has not answered the heartbeat: the network carries nothing.
    connect(&m_silence, &QTimer::timeout, this, [this] { lose(); });
}

ServerBookWatcher::~ServerBookWatcher() {
    drop();
}

void ServerBookWatcher::start() {
    m_running = true;
    connectAside();
}

void ServerBookWatcher::stop() {
    m_running = false;
    m_reconnect.stop();
    drop();
}

void ServerBookWatcher::connectAside() {
    if (m_connecting || !m_running)
        return;
    m_connecting = true;
    runInBackground(
        this,
        [book = m_book]() -> std::shared_ptr<pg_conn> {
            DbStatus error;
            PGconn* made = book->connect(&error, kConnectTimeoutSeconds);
            if (!made)
                return nullptr;
            // Owned from here, so the early return below finishes the connection too.
            std::shared_ptr<pg_conn> conn = owned(made);
            PGresult* res = PQexec(made, "LISTEN qinghe_book");
            const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
            PQclear(res);
            // From now on it is read and written as its socket allows, never waited on.
            if (!ok || PQsetnonblocking(made, 1) != 0)
                return nullptr;
            return conn;
        },
        [this](std::shared_ptr<pg_conn> conn) {
            m_connecting = false;
            // Stopped meanwhile: the connection goes with its last holder. After a stop and a
            // quick start the attempt still under way is used, as connectAside() begins no second
            // one.
            if (!m_running)
                return;
            if (!conn) {
                lose();
                return;
            }
            listenOn(std::move(conn));
        });
}

void ServerBookWatcher::listenOn(std::shared_ptr<pg_conn> conn) {
    m_connection = std::move(conn);
    m_conn = m_connection.get();
    m_notifier = std::make_unique<QSocketNotifier>(PQsocket(m_conn), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this,
            &ServerBookWatcher::readNotifications);
    m_awaitingBeat = false;
    m_heartbeat.start();
    // Notifications sent while nobody listened are not delivered later, hence the bookChanged. The
    // book is marked reachable before the signals, so that slots already find it so.
    if (m_lost) {
        m_lost = false;
        setMainBookReachable(true);
        Q_EMIT reachableChanged(true);
        Q_EMIT bookChanged();
    }
}

void ServerBookWatcher::drop() {
    m_heartbeat.stop();
    m_silence.stop();
    m_awaitingBeat = false;
    // The notifier watches the connection's socket, so it goes before the connection does.
    m_notifier.reset();
    m_conn = nullptr;
    m_connection.reset();
}

void ServerBookWatcher::lose() {
    drop();
    // Failed retries come here again during an outage; they only arm the timer.
    if (!m_lost) {
        m_lost = true;
        setMainBookReachable(false);
        Q_EMIT reachableChanged(false);
    }
    if (m_running)
        m_reconnect.start();
}

void ServerBookWatcher::setMainBookReachable(bool reachable) {
    if (auto* book = dynamic_cast<PgBook*>(m_db.book()))
        book->setReachable(reachable);
}

void ServerBookWatcher::beat() {
    // With an answer outstanding no second beat is sent and m_silence is not restarted: after a
    // beat at 0 ms the ticks at 1000 and 2000 pass, and lose() runs at 2500.
    if (!m_conn || m_awaitingBeat)
        return;
    // An empty statement: the server answers it at once, whatever else it does.
    if (!PQsendQuery(m_conn, "") || PQflush(m_conn) < 0) {
        lose();
        return;
    }
    m_awaitingBeat = true;
    m_silence.start();
}

void ServerBookWatcher::readNotifications() {
    if (!m_conn)
        return;
    if (!PQconsumeInput(m_conn) || PQstatus(m_conn) != CONNECTION_OK) {
        // The server went away: listen again once it is back.
        lose();
        return;
    }
    // The heartbeat's answer, once all of it is in.
    while (m_awaitingBeat && !PQisBusy(m_conn)) {
        PGresult* res = PQgetResult(m_conn);
        // Null ends the answer; until it has been read, libpq accepts no further PQsendQuery.
        if (!res) {
            m_awaitingBeat = false;
            m_silence.stop();
            break;
        }
        PQclear(res);
    }
    // Asked on the window's thread, which must not wait for a save's lock.
    const auto* book = dynamic_cast<const PgBook*>(m_db.book());
    // No server process has the id 0, so without a server book every notification counts.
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
