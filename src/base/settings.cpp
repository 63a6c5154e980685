/*
 * Keeps the program's settings as text entries of one INI file. The object holds only the file's
 * path: getters and setters open a short-lived QSettings on it, which writes its changes back when
 * it is destroyed. Fixed keys are read and written through value() and setValue(); keys built at
 * run time, and removals, go to QSettings directly. Numbers, switches and bytes become text on
 * writing, while trimming, range checks and defaults are applied on reading.
 */
#include "base/settings.h"

#include <QSettings>

namespace qh {

namespace {

constexpr const char* kHomePageUrl = "general/homePageUrl";
constexpr const char* kColumnWidths = "list/columnWidths";
constexpr const char* kLastExportFolder = "export/lastFolder";
constexpr const char* kLastImportFolder = "import/lastFolder";
constexpr const char* kWindowGeometry = "window/geometry";
constexpr const char* kSortColumn = "list/sortColumn";
constexpr const char* kSortAscending = "list/sortAscending";
constexpr const char* kServerUrl = "server/url";
constexpr const char* kBinKeepDays = "recycleBin/keepDays";
constexpr const char* kAutoBackups = "backup/autoBackups";
// A prefix rather than a whole key: the server's name is appended after the slash.
constexpr const char* kServerCertificates = "servers/";
constexpr const char* kLongNumbersAsText = "export/longNumbersAsText";

// A whole number of at least `least`, or the default when the key is missing or no such number.
int countOf(const QString& text, int least, int fallback) {
    // toInt returns 0 for text it cannot read, so ok must be tested too: with a least of 0, "abc"
    // would otherwise count as a valid 0 instead of giving the default.
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok && n >= least ? n : fallback;
}

QString importColumnsKey(const QString& headerKey) {
    return QStringLiteral("importColumns/") + headerKey;
}

} // namespace

Settings::Settings(const AppPaths& paths) : m_file(paths.settingsFile) {}

// An absent key gives an empty string, so callers cannot tell it from one stored empty.
QString Settings::value(const char* key) const {
    return QSettings(m_file, QSettings::IniFormat).value(QLatin1String(key)).toString();
}

void Settings::setValue(const char* key, const QString& value) {
    QSettings(m_file, QSettings::IniFormat).setValue(QLatin1String(key), value);
}

QString Settings::defaultHomePageUrl() {
    return QStringLiteral("https://qinghe-crm.example.com/");
}

QString Settings::homePageUrl() const {
    // Trimmed before the test, so an entry of spaces alone also gives the default.
    const QString url = value(kHomePageUrl).trimmed();
    return url.isEmpty() ? defaultHomePageUrl() : url;
}

QString Settings::columnWidths() const {
    return value(kColumnWidths);
}

void Settings::setColumnWidths(const QString& widths) {
    setValue(kColumnWidths, widths);
}

QString Settings::lastExportFolder() const {
    return value(kLastExportFolder);
}

void Settings::setLastExportFolder(const QString& folder) {
    setValue(kLastExportFolder, folder);
}

bool Settings::longNumbersAsText() const {
    // Only the exact text "false" turns this off; a missing key reads as empty and so leaves it
    // on.
    return value(kLongNumbersAsText) != QLatin1String("false");
}

void Settings::setLongNumbersAsText(bool on) {
    setValue(kLongNumbersAsText, on ? QStringLiteral("true") : QStringLiteral("false"));
}

QString Settings::importColumns(const QString& headerKey) const {
    return QSettings(m_file, QSettings::IniFormat).value(importColumnsKey(headerKey)).toString();
}

void Settings::setImportColumns(const QString& headerKey, const QString& fields) {
    QSettings(m_file, QSettings::IniFormat).setValue(importColumnsKey(headerKey), fields);
}

QByteArray Settings::windowGeometry() const {
    return QByteArray::fromBase64(value(kWindowGeometry).toLatin1());
}

void Settings::setWindowGeometry(const QByteArray& geometry) {
    // The geometry is binary; base64 turns it into plain ASCII, so the Latin-1 conversions here
    // and in windowGeometry() lose nothing.
    setValue(kWindowGeometry, QString::fromLatin1(geometry.toBase64()));
}

Settings::ListSort Settings::listSort() const {
    // Any text but "true", a missing key included, means descending.
    return {value(kSortColumn).trimmed(), value(kSortAscending).trimmed() == u"true"};
}

void Settings::setListSort(const ListSort& sort) {
    // One object serves both keys, so the column and its direction are written back together.
    QSettings file(m_file, QSettings::IniFormat);
    // Without a column the direction means nothing, so both keys go and listSort() reads the
    // default order again.
    if (sort.column.isEmpty()) {
        file.remove(QLatin1String(kSortColumn));
        file.remove(QLatin1String(kSortAscending));
        return;
    }
    file.setValue(QLatin1String(kSortColumn), sort.column);
    file.setValue(QLatin1String(kSortAscending),
                  sort.ascending ? QStringLiteral("true") : QStringLiteral("false"));
}

QString Settings::lastImportFolder() const {
    return value(kLastImportFolder);
}

void Settings::setLastImportFolder(const QString& folder) {
    setValue(kLastImportFolder, folder);
}

QString Settings::serverUrl() const {
    return value(kServerUrl).trimmed();
}

void Settings::setServerUrl(const QString& url) {
    if (url.isEmpty())
        QSettings(m_file, QSettings::IniFormat).remove(QLatin1String(kServerUrl));
    else
        setValue(kServerUrl, url);
}

int Settings::binKeepDays() const {
    // A stored 0 is below the least of 1 and gives 30. setBinKeepDays() stores its number
    // unchecked, so the range is kept here.
    return countOf(value(kBinKeepDays), 1, kDefaultBinKeepDays);
}

void Settings::setBinKeepDays(int days) {
    setValue(kBinKeepDays, QString::number(days));
}

int Settings::autoBackupsKept() const {
    // Here 0 is a valid answer and is returned as it is; -1 gives 7.
    return countOf(value(kAutoBackups), 0, kDefaultAutoBackups);
}

void Settings::setAutoBackupsKept(int backups) {
    setValue(kAutoBackups, QString::number(backups));
}

} // namespace qh

namespace qh {

QString Settings::serverCertificate(const QString& server) const {
    return QSettings(m_file, QSettings::IniFormat)
        .value(QLatin1String(kServerCertificates) + server)
        .toString()
        .trimmed();
}

void Settings::setServerCertificate(const QString& server, const QString& fingerprint) {
    QSettings file(m_file, QSettings::IniFormat);
    if (fingerprint.isEmpty())
        file.remove(QLatin1String(kServerCertificates) + server);
    else
        file.setValue(QLatin1String(kServerCertificates) + server, fingerprint);
}

} // namespace qh
