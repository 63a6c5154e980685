#pragma once

#include "db/book.h"

#include <QString>

#include <sqlite3.h>

namespace qh {

// The status of a failed SQLite call: code is SQLite's (extended) result code, detail
// sqlite3_errmsg's text, systemErrno sqlite3_system_errno's where a file could not be opened or
// written.
DbStatus sqliteStatus(int code, const QString& detail = {}, int systemErrno = 0);
// The status of the last call on the connection.
DbStatus sqliteStatusOf(sqlite3* db);

// The customer book in a SQLite file: one connection, shared by the threads of the program under
// the handle's lock.
class SqliteBook final : public Book {
public:
    // Opens the file; null with *error set when it cannot be.
    static std::unique_ptr<SqliteBook> open(const QString& path, bool createIfMissing,
                                            int busyTimeoutMs, DbStatus* error);
    ~SqliteBook() override;

    BookTraits traits() const override;
    const SqlDialect& dialect() const override;
    QString path() const override { return m_path; }

    DbStatus execute(const QString& sql, const SqlValues& values) override;
    std::unique_ptr<BookRows> query(const QString& sql, const SqlValues& values,
                                    DbStatus* error) override;
    std::unique_ptr<BookStatement> prepare(const QString& sql, DbStatus* error) override;

    DbStatus begin(std::optional<qint64>* version) override;
    DbStatus commit() override;
    DbStatus rollback() override;
    bool inTransaction() const override;
    std::optional<qint64> dataVersion(bool wait) override;
    void setBusyTimeout(int milliseconds) override { m_busyTimeoutMs = milliseconds; }
    void readOnceThrough() override;
    bool defineTextFunction(const char* name, TextTestMaker make) override;

    const BinTables* openBin(bool wait, DbStatus* error) override;
    DbStatus keepInBin(const BinTables& bin, qint64 entry, BinSide side,
                       std::span<const qint64> ids, quint32 fields) override;

    BookWatcher* newWatcher(CustomerDatabase& db, QObject* parent) override;
    WriteResult writeBackup(CustomerDatabase& db, const QString& target, int pagesPerStep) override;
    WriteResult copyAsIs(CustomerDatabase& db, const QString& target) override;
    WriteResult restoreFrom(CustomerDatabase& db, const QString& backupPath) override;

    sqlite3* handle() const { return m_db; }

private:
    SqliteBook(sqlite3* db, QString path, int busyTimeoutMs);
    // SQLite's busy handler: waits as its busy timeout does, and tells the thread's notice.
    static int onBusy(void* self, int tries);
    sqlite3_stmt* prepareStatement(const QString& sql, const SqlValues& values, DbStatus* error);
    DbStatus stepToEnd(sqlite3_stmt* stmt);
    DbStatus lastError() const { return sqliteStatusOf(m_db); }
    void applyCacheSize();
    // Attaches the bin file and makes its tables; false with *error set.
    bool attachBin(const QString& file, DbStatus* error);

    sqlite3* m_db = nullptr;
    QString m_path;
    int m_busyTimeoutMs = 5000;
    // Set while a call is to fail at once rather than wait (the cache size at open).
    bool m_noWait = false;
    // The larger page cache needs the schema, which another program's lock can keep from us.
    bool m_cacheSizeApplied = false;
    bool m_binAttached = false;
};

// Runs fn with the SQLite connection of the handle's book held exclusively (for SQLite calls the
// books do not wrap, in tests and benchmarks); fn gets null when no file's book is open.
template <typename Fn> auto withSqliteConnection(CustomerDatabase& db, Fn&& fn) {
    std::lock_guard lock(db.connectionMutex());
    auto* book = dynamic_cast<SqliteBook*>(db.book());
    return fn(book ? book->handle() : static_cast<sqlite3*>(nullptr));
}

} // namespace qh
