#include "gui/app/auto_backup_runner.h"

#include "base/settings.h"
#include "base/thread_post.h"

#include <QCoreApplication>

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
    if ((m_failed.isValid() && m_failed.elapsed() < kRetryMs) || !autoBackupDue(m_paths, day, kept))
        return;
    m_running = true;
    m_pool.start([this, day, kept, paths = m_paths] {
        const AutoBackupResult result = writeAutoBackup(m_db, paths, day, kept);
        postToObjectThread(this, [this, result] {
            m_running = false;
            if (result.made && !result.written)
                m_failed.start();
            else
                m_failed.invalidate();
            Q_EMIT backupFinished(result);
        });
    });
}

void AutoBackupRunner::waitForIdle() {
    while (m_running)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace qh
