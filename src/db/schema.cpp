/*
 * Builds the customer table's schema as SQL text and turns it into the database file of a first
 * run. databaseTemplate runs the statements on an in-memory SQLite database and returns its
 * serialized bytes, which ensureDatabaseFile writes when no file is there. That has to happen
 * before openCustomerDatabase, which expects an existing file.
 */
#include "db/schema.h"

#include "base/app_paths.h"
#include "base/customer_fields.h"
#include "base/safe_file.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

namespace qh {

const QString& createTableSql() {
    // Built once, on the first call, so the returned reference stays valid for the rest of the
    // program. Columns come in the order of customerFields().
    static const QString sql = [] {
        QString columns;
        for (const CustomerField& f : customerFields()) {
            if (!columns.isEmpty())
                columns += QStringLiteral(", ");
            columns +=
                QStringLiteral("%1 %2").arg(QLatin1String(f.column), QLatin1String(f.sqlType));
        }
        return QStringLiteral("CREATE TABLE khlist_tolu (%1)").arg(columns);
    }();
    return sql;
}

const QString& createIndexSql() {
    static const QString sql =
        QStringLiteral("CREATE INDEX yunfan ON khlist_tolu (%1)").arg(customerColumnList());
    return sql;
}

QByteArray databaseTemplate() {
    sqlite3* db = nullptr;
    QByteArray image;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
        SQLITE_OK) {
        if (sqlite3_exec(db, "PRAGMA page_size=4096", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA encoding='UTF-8'", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, createTableSql().toUtf8().constData(), nullptr, nullptr, nullptr) ==
                SQLITE_OK &&
            sqlite3_exec(db, createIndexSql().toUtf8().constData(), nullptr, nullptr, nullptr) ==
                SQLITE_OK) {
            sqlite3_int64 size = 0;
            // With flags 0 SQLite returns a copy in memory of its own, which is copied again into
            // the QByteArray and must be released with sqlite3_free.
            unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
            if (bytes) {
                image = QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size));
                sqlite3_free(bytes);
            }
        }
    }
    // Reached on failure as well: a failed open can still leave a handle to close, and closing
    // null does nothing.
    sqlite3_close(db);
    return image;
}

void ensureDatabaseFile(const AppPaths& paths) {
    if (QFileInfo::exists(paths.databaseFile))
        return;
    QDir().mkpath(paths.dataFolder);
    // Written whole through a temporary file, so an interrupted first start leaves no stub that a
    // later start would take for a database. A failure shows when the file is opened.
    const QByteArray image = databaseTemplate();
    writeWholeFile(paths.databaseFile, image);
}

DbStatus openCustomerDatabase(CustomerDatabase& db, const AppPaths& paths) {
    // An open database is kept as it is, without comparing its file with the paths given.
    if (db.isOpen())
        return DbStatus::success();
    return db.open(paths.databaseFile, false);
}

void closeCustomerDatabase(CustomerDatabase& db) {
    db.close();
}

} // namespace qh
