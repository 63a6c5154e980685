/*
 * Keeps one backup file per day, with the file names as the only record of which days are done.
 * writeAutoBackup checks that its day is due, writes the file, and only then removes surplus ones,
 * picked by the date in their names.
 */
#include "export/auto_backup.h"

#include "base/app_paths.h"
#include "db/customer_database.h"
#include "export/backup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace qh {

namespace {

const QRegularExpression& autoBackupPattern() {
    // Anchored at both ends: only names of exactly this form are counted or removed, so other
    // files in the folder stay.
    static const QRegularExpression pattern(QStringLiteral("^自动备份-(\\d{8})\\.tolu$"));
    return pattern;
}

} // namespace

QString autoBackupName(const QDate& day) {
    return QStringLiteral("自动备份-%1.tolu").arg(day.toString(QStringLiteral("yyyyMMdd")));
}

QStringList autoBackupsNewestFirst(const QString& folder) {
    QStringList names;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        if (autoBackupPattern().match(name).hasMatch())
            names << name;
    }
    // yyyyMMdd sorts as the days do.
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

bool autoBackupDue(const AppPaths& paths, const QDate& day, int kept) {
    return kept > 0 && !QFileInfo::exists(QDir(paths.backupFolder).filePath(autoBackupName(day)));
}

AutoBackupResult writeAutoBackup(CustomerDatabase& db, const AppPaths& paths, const QDate& day,
                                 int kept) {
    AutoBackupResult out;
    if (!autoBackupDue(paths, day, kept))
        return out;
    out.made = true;
    QDir().mkpath(paths.backupFolder);
    const QDir folder(paths.backupFolder);
    out.file = folder.filePath(autoBackupName(day));
    out.written = backupOpenDatabase(db, out.file);
    // Leaving before the clean-up means a failed backup never costs an older one.
    if (!out.written)
        return out;
    const QStringList all = autoBackupsNewestFirst(paths.backupFolder);
    // kept is at least 1 here, as autoBackupDue refuses less. With kept 3 and five files, indexes
    // 3 and 4 go, the two oldest.
    for (qsizetype i = kept; i < all.size(); ++i) {
        if (QFile::remove(folder.filePath(all[i])))
            out.removed << all[i];
    }
    return out;
}

} // namespace qh
