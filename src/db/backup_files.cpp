#include "db/backup_files.h"

#include "base/customer_fields.h"
#include "base/failure_reason.h"
#include "base/input_file.h"
#include "base/safe_file.h"
#include "db/customer_database.h"
#include "db/schema.h"
#include "db/sqlite_book.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <chrono>
#include <functional>
#include <thread>

namespace qh {

namespace {

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString reasonOf(sqlite3* db, int rc) {
    const int code = db && sqlite3_errcode(db) == (rc & 0xff) ? sqlite3_extended_errcode(db) : rc;
    return sqliteStatus(code, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString()).reason;
}

// Why SQLite failed, in Chinese: the system's errno where a file could not be opened or written.
QString fileReason(sqlite3* db, int rc) {
    const int err = db ? sqlite3_system_errno(db) : 0;
    const QString detail = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
    return sqliteStatus(rc, detail, err).reason;
}

// SQLite takes file names as UTF-8 on every platform, whatever the local code page is.
int openFile(const QString& path, sqlite3** db, int flags) {
    return sqlite3_open_v2(path.toUtf8().constData(), db, flags, nullptr);
}

// A connection of its own to a file; closed with it. A backup is a file from outside: what its
// schema holds (triggers, views, expressions) is not run with any trust.
class SqliteFile {
public:
    SqliteFile(const QString& path, int flags) {
        m_rc = openFile(path, &m_db, flags);
        if (m_db) {
            sqlite3_extended_result_codes(m_db, 1);
            sqlite3_busy_timeout(m_db, 5000);
            sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
            sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        }
    }
    ~SqliteFile() { close(); }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    bool ok() const { return m_rc == SQLITE_OK; }
    sqlite3* handle() const { return m_db; }
    QString reason() const { return reasonOf(m_db, m_rc); }
    int close() {
        const int rc = sqlite3_close(m_db);
        m_db = nullptr;
        return rc;
    }

    // One column of every row of a statement; false (reason in *why) when it fails.
    bool column(const char* sql, QStringList* values, QString* why, int column = 0) {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(st)) == SQLITE_ROW)
                values->append(QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(st, column))));
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) {
            *why = reasonOf(m_db, rc);
            return false;
        }
        return true;
    }
    bool exec(const char* sql, QString* why) {
        const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            *why = reasonOf(m_db, rc);
        return rc == SQLITE_OK;
    }

private:
    sqlite3* m_db = nullptr;
    int m_rc = SQLITE_OK;
};

QString unreadable(const QString& why) {
    return QStringLiteral("备份文件读不出来（%1）").arg(why);
}

// Empty when the file holds a sound customer table; else why not. Sets *records.
QString checkCustomerTable(SqliteFile& file, qint64* records) {
    QStringList rows;
    QString why;
    if (!file.column("PRAGMA integrity_check", &rows, &why))
        return unreadable(why);
    if (rows != QStringList{QStringLiteral("ok")})
        return QStringLiteral("备份文件已损坏（%1）").arg(describeIntegrityProblems(rows.size()));
    // A view, or a table of a module, under the table's name reads like the table but is not
    // one: it would bring its own rules.
    QStringList kinds;
    if (!file.column("SELECT type || ' ' || coalesce(sql, '') FROM sqlite_master WHERE "
                     "lower(name) = 'khlist_tolu'",
                     &kinds, &why))
        return unreadable(why);
    if (kinds.isEmpty())
        return QStringLiteral("备份文件中没有客户数据表，不是本软件的数据库备份");
    const QString kind = kinds.first().simplified().toLower();
    if (!kind.startsWith(QLatin1String("table ")) ||
        kind.startsWith(QLatin1String("table create virtual")))
        return QStringLiteral("备份文件中的客户数据表不是一个普通的数据表（%1），"
                              "不是本软件的数据库备份")
            .arg(kind.startsWith(QLatin1String("view ")) ? QStringLiteral("而是一个视图")
                                                         : QStringLiteral("而是一个虚拟表"));
    QStringList columns;
    if (!file.column("PRAGMA table_info(khlist_tolu)", &columns, &why, 1))
        return unreadable(why);
    QSet<QString> present;
    for (const QString& c : columns)
        present.insert(c.toLower());
    QStringList missing;
    for (const CustomerField& f : customerFields()) {
        if (!present.contains(QLatin1String(f.column)))
            missing << QLatin1String(f.column);
    }
    if (!missing.isEmpty())
        return QStringLiteral("备份文件中的客户数据表缺少这些列：%1，不是本软件的数据库备份")
            .arg(missing.join(QStringLiteral("、")));
    QStringList count;
    if (!file.column("SELECT count(*) FROM khlist_tolu", &count, &why) || count.isEmpty())
        return unreadable(why);
    *records = count.first().toLongLong();
    return {};
}

// Why a customer row of the backup cannot go into the program's table.
QString refusedRow(sqlite3* db, int rc) {
    if (rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE)
        return QStringLiteral("备份中有几条记录的序号（id）相同，不是本软件的数据库备份");
    if ((rc & 0xff) == SQLITE_MISMATCH)
        return QStringLiteral("备份中有记录的序号（id）不是整数，不是本软件的数据库备份");
    return reasonOf(db, rc);
}

// Runs its function with the source connection held exclusively; the connection is held only
// for one step at a time.
using WithSource = std::function<void(const std::function<void(sqlite3*)>&)>;

// The online backup of a connection into a temporary file beside the target, renamed over the
// target only once the copy is complete: the result is a consistent file even while other
// threads write, and a failed copy leaves an older backup as it was.
WriteResult copyDatabase(const WithSource& withSource, const QString& target, int pagesPerStep) {
    removeStaleTemporaries(target);
    if (WriteResult refused = checkTarget(target); !refused)
        return refused;
    TemporarySibling temporary(target);
    // Created here first, so a folder that cannot take the file is told with the system's own
    // reason: SQLite retries a failed create read-only and reports that instead.
    if (WriteResult created = temporary.create(); !created)
        return created;
    sqlite3* dest = nullptr;
    int rc = openFile(temporary.path(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (rc != SQLITE_OK) {
        const QString error = fileReason(dest, rc);
        sqlite3_close(dest);
        return {false, error};
    }

    // The last step would otherwise force the whole copy to disk while it holds the source's
    // connection, keeping the window's reads waiting that long (a tenth of a second for a million
    // records): the file is forced to disk after the copy instead, before it takes the target's
    // name, so a crash meanwhile still leaves no half backup under that name.
    sqlite3_exec(dest, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);

    sqlite3_backup* backup = nullptr;
    withSource([&](sqlite3* source) {
        backup = source ? sqlite3_backup_init(dest, "main", source, "main") : nullptr;
    });
    if (!backup) {
        const QString error = fileReason(dest, sqlite3_errcode(dest));
        sqlite3_close(dest);
        return {false, error};
    }

    int step = std::max(1, pagesPerStep);
    int copied = -1;
    for (;;) {
        int done = 0;
        withSource([&](sqlite3*) {
            rc = sqlite3_backup_step(backup, step);
            done = sqlite3_backup_pagecount(backup) - sqlite3_backup_remaining(backup);
        });
        if (rc == SQLITE_DONE)
            break;
        if (rc == SQLITE_OK) {
            // A commit by another connection (another program) starts the copy again from the
            // first page, and a writer that commits often would restart it without end. Then
            // the rest is copied in one step: it holds a read lock on the file until the copy is
            // whole, so the other program waits that long, and the copy is one consistent state.
            // The program's own writes go through this connection and never restart it.
            if (done <= copied)
                step = -1;
            copied = done;
            // Give a waiting save or delete of another thread its turn on the connection: the
            // lock is not fair, and a yield alone lets this loop take it straight back.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        // Anything else ends the copy; SQLITE_BUSY comes only after the source connection's
        // own busy timeout, so another program that holds the file locked is waited for that long
        // and then named as the reason.
        break;
    }
    const QString stepError = rc == SQLITE_DONE ? QString() : fileReason(dest, rc);
    withSource([&](sqlite3*) { sqlite3_backup_finish(backup); });
    const int closed = sqlite3_close(dest);
    if (!stepError.isEmpty() || closed != SQLITE_OK)
        return {false, stepError.isEmpty() ? sqliteStatus(closed).reason : stepError};
    return temporary.commit(TemporarySibling::Synced::No);
}

} // namespace

BackupCheck checkBackupFile(const QString& path) {
    BackupCheck out;
    const QFileInfo info(path);
    if (info.isDir()) {
        out.reason = QStringLiteral("这不是一个文件");
        return out;
    }
    {
        QFile f;
        QString why;
        if (!openRegularFile(f, path, &why)) {
            out.reason = why;
            return out;
        }
        if (f.read(16) != QByteArray("SQLite format 3\0", 16)) {
            out.reason = QStringLiteral("这不是数据库备份文件");
            return out;
        }
    }
    SqliteFile file(path, SQLITE_OPEN_READONLY);
    if (!file.ok()) {
        out.reason = QStringLiteral("无法打开备份文件（%1）").arg(file.reason());
        return out;
    }
    out.reason = checkCustomerTable(file, &out.records);
    if (!out.reason.isEmpty())
        return out;
    out.written = info.lastModified();
    out.ok = true;
    return out;
}

QString buildFromBackup(const QString& path, const QString& backupPath) {
    if (WriteResult written = writeWholeFile(path, databaseTemplate()); !written)
        return written.reason;
    SqliteFile source(backupPath, SQLITE_OPEN_READONLY);
    if (!source.ok())
        return QStringLiteral("无法打开备份文件（%1）").arg(source.reason());
    qint64 records = 0;
    if (const QString problem = checkCustomerTable(source, &records); !problem.isEmpty())
        return problem;

    SqliteFile fresh(path, SQLITE_OPEN_READWRITE);
    QString why;
    if (!fresh.ok())
        return fresh.reason();
    // A file of its own that is thrown away unless it is whole: no journal is needed for it.
    if (!fresh.exec("PRAGMA journal_mode=OFF", &why) ||
        !fresh.exec("PRAGMA synchronous=OFF", &why) ||
        !fresh.exec("PRAGMA cache_size=-65536", &why) ||
        !fresh.exec("BEGIN IMMEDIATE TRANSACTION", &why))
        return why;
    const QString columns = customerColumnList();
    const QByteArray select =
        QStringLiteral("SELECT %1 FROM khlist_tolu ORDER BY id").arg(columns).toUtf8();
    const QByteArray insert = QStringLiteral("INSERT INTO khlist_tolu (%1) VALUES (?%2)")
                                  .arg(columns, QStringLiteral(", ?").repeated(field::kCount - 1))
                                  .toUtf8();
    sqlite3_stmt* reader = nullptr;
    sqlite3_stmt* writer = nullptr;
    int rc = sqlite3_prepare_v2(source.handle(), select.constData(), -1, &reader, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(reader);
        return unreadable(reasonOf(source.handle(), rc));
    }
    rc = sqlite3_prepare_v2(fresh.handle(), insert.constData(), -1, &writer, nullptr);
    qint64 copied = 0;
    QString failure;
    if (rc != SQLITE_OK)
        failure = reasonOf(fresh.handle(), rc);
    while (failure.isEmpty() && (rc = sqlite3_step(reader)) == SQLITE_ROW) {
        // Each value as the backup holds it; the table's own column types apply as it goes in.
        for (int c = 0; c < field::kCount; ++c)
            sqlite3_bind_value(writer, c + 1, sqlite3_column_value(reader, c));
        const int put = sqlite3_step(writer);
        sqlite3_reset(writer);
        if (put != SQLITE_DONE)
            failure = refusedRow(fresh.handle(), sqlite3_extended_errcode(fresh.handle()));
        else
            ++copied;
    }
    if (failure.isEmpty() && rc != SQLITE_DONE)
        failure = unreadable(reasonOf(source.handle(), rc));
    sqlite3_finalize(reader);
    sqlite3_finalize(writer);
    if (!failure.isEmpty())
        return failure;
    if (!fresh.exec("COMMIT TRANSACTION", &why))
        return why;

    // What goes in is checked as a whole before it replaces anything.
    QStringList rows;
    if (!fresh.column("PRAGMA integrity_check", &rows, &why))
        return why;
    if (rows != QStringList{QStringLiteral("ok")})
        return describeIntegrityProblems(rows.size());
    QStringList count;
    if (!fresh.column("SELECT count(*) FROM khlist_tolu", &count, &why) || count.isEmpty())
        return why;
    if (copied != records || count.first().toLongLong() != records)
        return QStringLiteral("备份中的记录没有全部读出来（%1 条中读到 %2 条）")
            .arg(records)
            .arg(copied);
    if (const int closed = fresh.close(); closed != SQLITE_OK)
        return sqliteStatus(closed).reason;
    return {};
}

WriteResult backupBookFile(const QString& source, const QString& target, int pagesPerStep) {
    if (!QFileInfo(source).isFile())
        return {false, QStringLiteral("数据库文件不存在：%1").arg(shown(source))};
    sqlite3* db = nullptr;
    const int rc = openFile(source, &db, SQLITE_OPEN_READONLY);
    if (rc != SQLITE_OK) {
        const QString error = fileReason(db, rc);
        sqlite3_close(db);
        return {false, QStringLiteral("无法打开数据库：%1").arg(error)};
    }
    sqlite3_busy_timeout(db, 5000);
    WriteResult result = copyDatabase([db](const std::function<void(sqlite3*)>& fn) { fn(db); },
                                      target, pagesPerStep);
    sqlite3_close(db);
    return result;
}

WriteResult writeRowsAsBackup(const std::function<ResultSet()>& query, const QString& target,
                              const QString& whatIsRead) {
    removeStaleTemporaries(target);
    if (WriteResult refused = checkTarget(target); !refused)
        return refused;
    TemporarySibling temporary(target);
    if (WriteResult written = writeWholeFile(temporary.path(), databaseTemplate()); !written)
        return written;
    sqlite3* dest = nullptr;
    int rc = openFile(temporary.path(), &dest, SQLITE_OPEN_READWRITE);
    auto failed = [&](const QString& why) {
        sqlite3_close(dest);
        return WriteResult{false, why};
    };
    if (rc != SQLITE_OK)
        return failed(fileReason(dest, rc));
    // A file of its own that is thrown away unless whole: no journal is needed while it fills.
    sqlite3_exec(dest, "PRAGMA journal_mode=OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(dest, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    if ((rc = sqlite3_exec(dest, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr)) != SQLITE_OK)
        return failed(fileReason(dest, rc));
    const QByteArray insert =
        QStringLiteral("INSERT INTO khlist_tolu (%1) VALUES (?%2)")
            .arg(customerColumnList(), QStringLiteral(", ?").repeated(field::kCount - 1))
            .toUtf8();
    sqlite3_stmt* writer = nullptr;
    if ((rc = sqlite3_prepare_v2(dest, insert.constData(), -1, &writer, nullptr)) != SQLITE_OK)
        return failed(fileReason(dest, rc));
    QString failure;
    ResultSet rs = query();
    for (; failure.isEmpty() && !rs.atEnd(); rs.next()) {
        for (int f = 0; f < field::kCount; ++f) {
            if (rs.isNullAt(f)) {
                sqlite3_bind_null(writer, f + 1);
                continue;
            }
            switch (fieldKind(f)) {
            case FieldKind::Id:
                sqlite3_bind_int64(writer, f + 1, rs.integer64At(f));
                break;
            case FieldKind::Number:
                sqlite3_bind_double(writer, f + 1, rs.doubleAt(f));
                break;
            case FieldKind::Date:
            case FieldKind::Text: {
                const QByteArrayView text = rs.utf8At(f);
                // A view of no bytes may have no pointer: bound as the empty text it is.
                sqlite3_bind_text64(writer, f + 1, text.isEmpty() ? "" : text.data(),
                                    sqlite3_uint64(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            }
        }
        if (sqlite3_step(writer) != SQLITE_DONE)
            failure = fileReason(dest, sqlite3_extended_errcode(dest));
        sqlite3_reset(writer);
    }
    if (failure.isEmpty() && rs.failed())
        failure = QStringLiteral("%1：%2").arg(whatIsRead, rs.reason());
    rs.close();
    sqlite3_finalize(writer);
    if (!failure.isEmpty())
        return failed(failure);
    if ((rc = sqlite3_exec(dest, "COMMIT", nullptr, nullptr, nullptr)) != SQLITE_OK)
        return failed(fileReason(dest, rc));
    if ((rc = sqlite3_close(dest)) != SQLITE_OK)
        return {false, sqliteStatus(rc).reason};
    return temporary.commit();
}

// ---------------------------------------------------------------- a file's book

WriteResult SqliteBook::writeBackup(CustomerDatabase& db, const QString& target, int pagesPerStep) {
    return copyDatabase(
        [&db](const std::function<void(sqlite3*)>& fn) {
            std::lock_guard lock(db.connectionMutex());
            auto* book = dynamic_cast<SqliteBook*>(db.book());
            fn(book ? book->m_db : nullptr);
        },
        target, pagesPerStep);
}

WriteResult SqliteBook::copyAsIs(CustomerDatabase& db, const QString& target) {
    // The online backup reads page by page and gives up on a damaged page; the file itself can
    // still be kept. The connection is held meanwhile, so nothing writes to it during the copy.
    TemporarySibling temporary(target);
    bool copied = false;
    {
        std::lock_guard lock(db.connectionMutex());
        copied = QFile::copy(m_path, temporary.path());
    }
    if (!copied)
        return {false, QStringLiteral("无法复制数据库文件")};
    return temporary.commit();
}

WriteResult SqliteBook::restoreFrom(CustomerDatabase& db, const QString& backupPath) {
    // A restore killed half way leaves the file it was building beside the database.
    removeStaleTemporaries(m_path);
    TemporarySibling fresh(m_path);
    if (const QString problem = buildFromBackup(fresh.path(), backupPath); !problem.isEmpty())
        return {false, problem};
    SqliteFile source(fresh.path(), SQLITE_OPEN_READONLY);
    if (!source.ok())
        return {false, source.reason()};
    std::lock_guard lock(db.connectionMutex());
    sqlite3* dest = m_db;
    // The connection is held here, so no other thread's transaction is open; one of this
    // thread's own would be replaced under it.
    if (!sqlite3_get_autocommit(dest))
        return {false, QStringLiteral("数据库正在保存数据，请稍后再试")};
    // A database left in WAL mode (by an older restore) keeps part of its data in a file beside
    // it, and takes no page size but its own: it goes back to the rollback journal the
    // program's databases have.
    {
        sqlite3_stmt* st = nullptr;
        QString mode;
        if (sqlite3_prepare_v2(dest, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            mode = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0) {
            const int rc =
                sqlite3_exec(dest, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK)
                return {false, reasonOf(dest, rc)};
        }
    }
    sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source.handle(), "main");
    if (!backup)
        return {false, reasonOf(dest, sqlite3_errcode(dest))};
    int rc = SQLITE_OK;
    auto waited = std::chrono::milliseconds(0);
    // All pages in one step: one write transaction, committed only when every page is in.
    for (;;) {
        rc = sqlite3_backup_step(backup, -1);
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && waited < std::chrono::seconds(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            waited += std::chrono::milliseconds(20);
            continue;
        }
        break;
    }
    const int finished = sqlite3_backup_finish(backup);
    const int failure = rc != SQLITE_DONE ? rc : finished;
    if (failure == SQLITE_OK)
        return {true, {}};
    QString reason = sqliteStatus(failure, QString::fromUtf8(sqlite3_errstr(failure))).reason;
    // A database damaged past what SQLite can write into can only be replaced as a file, with
    // the program closed: nothing may hold it open meanwhile.
    if ((failure & 0xff) == SQLITE_CORRUPT || (failure & 0xff) == SQLITE_NOTADB)
        reason += QStringLiteral("。当前的数据库文件损坏得无法在程序中恢复：请关闭程序，把备份"
                                 "文件复制为 %1 后再打开程序")
                      .arg(shown(m_path));
    return {false, reason};
}

} // namespace qh
