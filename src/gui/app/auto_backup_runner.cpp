/*
 * Runs at most one automatic backup at a time on a single-thread pool, with m_running held from
 * the start until the result arrives and m_failed timing the pause after a failure.
 */
#include "gui/app/auto_backup_runner.h"

#include "base/background.h"
#include "base/settings.h"

namespace qh {

AutoBackupRunner::AutoBackupRunner(CustomerDatabase& db, QObject* parent)
    : QObject(parent), m_db(db) {
    m_pool.setMaxThreadCount(1);
}

AutoBackupRunner::~AutoBackupRunner() {
    m_pool.waitForDone();
}

void AutoBackupRunner::startIfDue() {
    if (m_running || m_paths.backupFolder.isEmpty())
        return;
    const QDate day = today();
    const int kept = Settings(m_paths).autoBackupsKept();
    // The timer is valid only after a failed backup, so the pause never delays a first attempt.
    if ((m_failed.isValid() && m_failed.elapsed() < kRetryMs) || !autoBackupDue(m_paths, day, kept))
        return;
    m_running = true;
    // Day, count and paths are copied, so a later setPaths does not touch a running backup.
    runInBackground(
        this,
        [&db = m_db, day, kept, paths = m_paths] { return writeAutoBackup(db, paths, day, kept); },
        [this](const AutoBackupResult& result) {
            m_running = false;
            if (result.made && !result.written)
                m_failed.start();
            else
                m_failed.invalidate();
            Q_EMIT backupFinished(result);
        },
        &m_pool);
}

} // namespace qh
