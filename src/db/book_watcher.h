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
// list then. What keeps the book decides how it is watched; the window only hears bookChanged.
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
// channel with its commit, and this listens there on a connection of its own, woken by the
// socket (no polling). A notification from the program's own main connection is no change. A
// lost connection is made again every reconnectIntervalMs; the book may have changed meanwhile,
// so coming back counts as a change.
class ServerBookWatcher : public BookWatcher {
    Q_OBJECT
public:
    static constexpr int kReconnectIntervalMs = 1000;

    // conninfo, password: the server book's, for a connection of the watcher's own.
    ServerBookWatcher(CustomerDatabase& db, const QString& conninfo, const QString& password,
                      QObject* parent = nullptr);
    ~ServerBookWatcher() override;

    void start() override;
    void stop() override;
    bool isListening() const { return m_conn != nullptr; }

private:
    bool listen();
    void drop();
    void readNotifications();

    CustomerDatabase& m_db;
    std::unique_ptr<PgBook> m_book; // makes the watcher's connection
    ::pg_conn* m_conn = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_reconnect;
    bool m_running = false;
};

} // namespace qh
