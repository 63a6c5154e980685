/*
 * Derives the program's file locations from one folder purely by joining text; nothing is created
 * on disk, and serverUrl stays empty.
 */
#include "base/app_paths.h"

#include <QDir>

namespace qh {

AppPaths AppPaths::fromProgramFolder(const QString& folder) {
    AppPaths p;
    QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QString sep = QString(QDir::separator());
    p.programFolder = QDir::toNativeSeparators(base);
    if (p.programFolder.size() > 1 && p.programFolder.endsWith(sep))
        p.programFolder.chop(1);
    p.dataFolder = p.programFolder + sep + QStringLiteral("data") + sep;
    p.databaseFile = p.dataFolder + QStringLiteral("khb.qhdb");
    p.printSettingsFile = p.dataFolder + QStringLiteral("print.ini");
    p.settingsFile = p.dataFolder + QStringLiteral("settings.ini");
    p.backupFolder = p.programFolder + sep + QStringLiteral("数据库备份");
    return p;
}

} // namespace qh
