#include "db/book_watcher.h"

#include "db/customer_database.h"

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

} // namespace qh
