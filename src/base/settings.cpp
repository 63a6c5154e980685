#include "base/settings.h"

#include <QSettings>

namespace qh {

QString defaultHomePageUrl() {
    return QStringLiteral("https://qinghe-crm.example.com/");
}

QString settingsFile(const AppPaths& paths) {
    return paths.dataFolder + QStringLiteral("settings.ini");
}

QString homePageUrl(const AppPaths& paths) {
    QSettings s(settingsFile(paths), QSettings::IniFormat);
    const QString url = s.value(QStringLiteral("general/homePageUrl")).toString().trimmed();
    return url.isEmpty() ? defaultHomePageUrl() : url;
}

} // namespace qh
