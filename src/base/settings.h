#pragma once

#include "base/app_paths.h"

#include <QString>

namespace qh {

// The program's own settings, data/settings.ini: every key it keeps and its default, here and
// nowhere else. (The print dialog's choices live in print.ini, a file of their own.)
//   [general] homePageUrl  the address "官方网站" opens
//   [window]  geometry     the main window's place, size and maximised state, as Qt saves a
//                          window's geometry (base64)
//   [list]    columnWidths the widths the user gave the list's visible columns, "60,150,…"
//             sortColumn   the table column the list was last sorted by ("x2"); none: the
//                          default order
//             sortAscending "true" when that sort goes up, else it goes down
//   [export]  lastFolder   the folder of the last export, where the export dialog opens
//             longNumbersAsText  "长数字按文本保存" of the export dialog (true by default)
//   [importColumns] KEY    the fields the seller chose for the columns of files whose header
//                          has that key (FileHeader::key): "kddh,,xm,dh" by sheet column
//   [import]  lastFolder   the folder of the last imported file, where the import dialog opens
//   [server]  url          the shared book's postgresql:// URL, never with a password; none: the
//                          book is the local file
//   [recycleBin] keepDays  how many days the 回收站 keeps what changes removed or replaced (30)
//   [backup]  autoBackups  how many daily automatic backups are kept in 数据库备份 (7); 0: none
//                          are made
//   [servers] host:port    the SHA-256 fingerprint of the certificate the seller confirmed for
//                          that server (AB:CD:…), one key per server
class Settings {
public:
    explicit Settings(const AppPaths& paths);
    explicit Settings(QString file) : m_file(std::move(file)) {}

    const QString& file() const { return m_file; }

    // The key's value, or https://qinghe-crm.example.com/ when the file or the key is missing.
    QString homePageUrl() const;
    static QString defaultHomePageUrl();

    // Empty when no widths were kept.
    QString columnWidths() const;
    void setColumnWidths(const QString& widths);

    // Empty when none was kept.
    QByteArray windowGeometry() const;
    void setWindowGeometry(const QByteArray& geometry);

    // The list's sort: a table column name (empty: the default order) and its direction.
    struct ListSort {
        QString column;
        bool ascending = false;
    };
    ListSort listSort() const;
    void setListSort(const ListSort& sort);

    // Empty when no export was made.
    QString lastExportFolder() const;
    void setLastExportFolder(const QString& folder);

    bool longNumbersAsText() const;
    void setLongNumbersAsText(bool on);

    // Empty when no choice was kept for the header.
    QString importColumns(const QString& headerKey) const;
    void setImportColumns(const QString& headerKey, const QString& fields);
    // Empty when no file was imported.
    QString lastImportFolder() const;
    void setLastImportFolder(const QString& folder);

    // Empty when the book is the local file. An empty url takes the key away.
    QString serverUrl() const;
    void setServerUrl(const QString& url);

    // A missing key or a text that is no such number gives the default.
    static constexpr int kDefaultBinKeepDays = 30;
    int binKeepDays() const;
    void setBinKeepDays(int days);
    static constexpr int kDefaultAutoBackups = 7;
    int autoBackupsKept() const;
    void setAutoBackupsKept(int backups);
    // The confirmed certificate of a server (ServerAddress::certificateKey); empty when none was.
    // An empty fingerprint takes the key away.
    QString serverCertificate(const QString& server) const;
    void setServerCertificate(const QString& server, const QString& fingerprint);

private:
    QString value(const char* key) const;
    void setValue(const char* key, const QString& value);

    QString m_file;
};

} // namespace qh
