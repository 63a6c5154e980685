#pragma once

#include <QObject>
#include <QTimer>

#include <optional>

namespace qh {

class CustomerDatabase;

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

} // namespace qh
