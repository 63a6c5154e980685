#pragma once

#include "base/app_paths.h"
#include "export/auto_backup.h"

#include <QDate>
#include <QElapsedTimer>
#include <QObject>
#include <QThreadPool>

#include <functional>

namespace qh {

class CustomerDatabase;

// Starts the day's automatic backup when it is due, beside the window (runInBackground on a pool
// of its own): the window's thread never waits for it. Asked at the start and after each change;
// one backup at a time, and one that failed (the seller was told) is tried again with a change at
// least kRetryMs later.
class AutoBackupRunner : public QObject {
    Q_OBJECT
public:
    AutoBackupRunner(CustomerDatabase& db, QObject* parent = nullptr);
    // Waits for a backup still being written: the book must outlive it.
    ~AutoBackupRunner() override;

    // The folder and the number of backups kept (0: none made), read anew on each ask.
    void setPaths(const AppPaths& paths) { m_paths = paths; }
    // The day it is (the system's date unless a test sets it).
    std::function<QDate()> today = [] { return QDate::currentDate(); };
    static constexpr qint64 kRetryMs = 10 * 60 * 1000;

    // Starts the backup when one is due and none runs.
    void startIfDue();
    bool isRunning() const { return m_running; }

Q_SIGNALS:
    void backupFinished(const qh::AutoBackupResult& result);

private:
    CustomerDatabase& m_db;
    AppPaths m_paths;
    QThreadPool m_pool;
    bool m_running = false;
    QElapsedTimer m_failed;
};

} // namespace qh
