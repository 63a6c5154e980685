#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <optional>

struct pg_conn;

namespace qh {

class CustomerDatabase;
class PgBook;

// Tells when the customer book was changed by anyone but the program's own connection: another
// program, or a command-line job (an import, a restore) beside the window. The window reloads its
// list then. What keeps the book decides how it is watched; the window only hears bookChanged,
// and, for a book on a server, whether the server can be reached.
class BookWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~BookWatcher() override = default;

    virtual void start() = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    // On the watcher's thread, once for each change it has noticed (changes close together may be
    // told as one).
    void bookChanged();
    // On the watcher's thread: the book's server cannot be reached any more (false), or can again
    // (true; bookChanged follows, as the book may have changed meanwhile). A file is always
    // there.
    void reachableChanged(bool reachable);
};

// The watcher of a SQLite file: SQLite's data version of the program's own connection changes
// whenever another connection commits. It is asked every interval on the watcher's thread, and
// only when that costs no wait: while another thread uses the connection, or another program
// writes the file, the question is put off to the next tick. Writes of the program's own
// connection are no change to it.
class SqliteBookWatcher : public BookWatcher {
    Q_OBJECT
public:
    static constexpr int kDefaultIntervalMs = 500;

    explicit SqliteBookWatcher(CustomerDatabase& db, int intervalMs = kDefaultIntervalMs,
                               QObject* parent = nullptr);

    void start() override;
    void stop() override;
    // One look, as a tick takes it.
    void poll();

private:
    CustomerDatabase& m_db;
    QTimer m_timer;
    std::optional<qint64> m_seen;
};

// The watcher of a book on a PostgreSQL server: every write of the program notifies the book's
// channel with its commit, and this listens there on a connection of its own, woken by its socket
// (no polling). A notification from the program's own main connection is no change.
//
// It also finds out when the server cannot be reached: a closed connection tells at once, and
// a network that carries nothing (a cable pulled, a router gone) is found by an empty statement
// sent every heartbeatMs, which is not answered within silenceMs. The book is told
// (PgBook::setReachable), so that nothing of the program waits for it meanwhile, and the window
// hears reachableChanged. A lost connection is made again every reconnectIntervalMs; coming
// back counts as a change, as the book may have changed meanwhile.
//
// It lives on the window's thread and never waits there: the connection is made (and LISTEN
// said) in the background; on this thread the connection is only read and written without
// blocking, as its socket allows.
class ServerBookWatcher : public BookWatcher {
    Q_OBJECT
public:
    static constexpr int kReconnectIntervalMs = 1000;
    static constexpr int kHeartbeatMs = 1000;
    static constexpr int kSilenceMs = 2500;
    // A connection that the network keeps waiting is given up on sooner than a statement's.
    static constexpr int kConnectTimeoutSeconds = 3;

    // conninfo, password: the server book's, for a connection of the watcher's own.
    ServerBookWatcher(CustomerDatabase& db, const QString& conninfo, const QString& password,
                      QObject* parent = nullptr);
    ~ServerBookWatcher() override;

    void start() override;
    void stop() override;
    bool isListening() const { return m_conn != nullptr; }
    // The server answers (as far as the watcher knows).
    bool isReachable() const { return !m_lost; }

private:
    void connectAside();
    void listenOn(std::shared_ptr<pg_conn> conn);
    void lose();
    void drop();
    void readNotifications();
    void beat();
    void setMainBookReachable(bool reachable);

    CustomerDatabase& m_db;
    // Makes the watcher's connection; shared with the attempt under way.
    std::shared_ptr<PgBook> m_book;
    std::shared_ptr<pg_conn> m_connection;
    ::pg_conn* m_conn = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_reconnect;
    QTimer m_heartbeat;
    QTimer m_silence; // from a heartbeat sent until its answer
    bool m_awaitingBeat = false;
    bool m_running = false;
    bool m_connecting = false;
    bool m_lost = false;
};

} // namespace qh
