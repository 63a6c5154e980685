#pragma once

#include <QString>

namespace qh {

// Where the program's files live, derived once from the program folder. Paths use the platform's
// separators; dataFolder ends with one.
struct AppPaths {
    QString programFolder;
    QString dataFolder;
    QString databaseFile;
    QString printSettingsFile;
    QString settingsFile;
    QString backupFolder;
    // The shared book's server (its postgresql:// URL as the connection is opened with it, no
    // password): when set, the customer book is there instead of in databaseFile.
    QString serverUrl;

    static AppPaths fromProgramFolder(const QString& folder);
};

} // namespace qh
