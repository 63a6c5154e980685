#include "export/restore.h"

#include "base/app_paths.h"
#include "base/customer_fields.h"
#include "base/dialog_seam.h"
#include "base/failure_reason.h"
#include "base/input_file.h"
#include "base/safe_file.h"
#include "db/customer_database.h"
#include "db/schema.h"
#include "export/backup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace qh {

namespace {

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString reasonOf(sqlite3* db, int rc) {
    const int code = db && sqlite3_errcode(db) == (rc & 0xff) ? sqlite3_extended_errcode(db) : rc;
    return describeDbError(code, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString());
}

// A connection of its own to a file; closed with it. A backup is a file from outside: what its
// schema holds (triggers, views, expressions) is not run with any trust.
class SqliteFile {
public:
    SqliteFile(const QString& path, int flags) {
        m_rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, nullptr);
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

bool samePath(const QString& a, const QString& b) {
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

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

// The database as the program makes it, written into `path`, holding the customer rows of the
// backup and nothing else of it: its schema, settings, triggers and other tables stay behind.
// Empty when done; else why not.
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
        return describeDbError(closed);
    return {};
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

namespace {

// A server book's rows replaced by the backup's, in one transaction of the book: the other
// computers see the old rows or the new ones, never a mixture, and their lists are told (the
// ids' generation is raised, so a list read before names no record of the new rows).
WriteResult restoreIntoServerBook(CustomerDatabase& db, const QString& backupPath) {
    // The backup's customer rows, checked and in the program's own table, in a file of its own.
    QTemporaryDir folder;
    if (!folder.isValid())
        return {false, QStringLiteral("无法建立临时文件夹")};
    const QString built = folder.filePath(QStringLiteral("restore.qhdb"));
    if (const QString problem = buildFromBackup(built, backupPath); !problem.isEmpty())
        return {false, problem};
    SqliteFile source(built, SQLITE_OPEN_READONLY);
    if (!source.ok())
        return {false, source.reason()};
    const QByteArray select =
        QStringLiteral("SELECT %1 FROM khlist_tolu ORDER BY id").arg(customerColumnList()).toUtf8();
    sqlite3_stmt* reader = nullptr;
    if (const int rc =
            sqlite3_prepare_v2(source.handle(), select.constData(), -1, &reader, nullptr);
        rc != SQLITE_OK) {
        sqlite3_finalize(reader);
        return {false, reasonOf(source.handle(), rc)};
    }
    auto undo = [&](const QString& why) {
        sqlite3_finalize(reader);
        db.rollbackTransaction();
        return WriteResult{false, why};
    };
    if (DbStatus begun = db.beginTransaction(); !begun) {
        sqlite3_finalize(reader);
        return {false, begun.reason};
    }
    for (const char* sql :
         {"DELETE FROM khlist_tolu", "UPDATE khlist_tolu_version SET ids = ids + 1"}) {
        if (DbStatus st = db.execute(QString::fromLatin1(sql)); !st)
            return undo(st.reason);
    }
    PreparedStatement insert = db.prepareStatement(
        QStringLiteral("INSERT INTO khlist_tolu (%1) VALUES (?%2)")
            .arg(customerColumnList(), QStringLiteral(", ?").repeated(field::kCount - 1)));
    SqlValues values(field::kCount);
    int rc;
    while ((rc = sqlite3_step(reader)) == SQLITE_ROW) {
        for (int c = 0; c < field::kCount; ++c) {
            switch (sqlite3_column_type(reader, c)) {
            case SQLITE_NULL:
                values[size_t(c)] = nullptr;
                break;
            case SQLITE_INTEGER:
                values[size_t(c)] = qint64(sqlite3_column_int64(reader, c));
                break;
            case SQLITE_FLOAT:
                values[size_t(c)] = sqlite3_column_double(reader, c);
                break;
            default:
                values[size_t(c)] =
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(reader, c)),
                                      sqlite3_column_bytes(reader, c));
                break;
            }
        }
        if (DbStatus st = insert.run(values); !st) {
            insert.close();
            return undo(QStringLiteral("备份中 %1 号记录不能放进共享账本：%2")
                            .arg(sqlite3_column_int64(reader, 0))
                            .arg(st.reason));
        }
    }
    insert.close();
    if (rc != SQLITE_DONE)
        return undo(reasonOf(source.handle(), rc));
    sqlite3_finalize(reader);
    reader = nullptr;
    // New records are numbered after the restored ones.
    if (DbStatus st =
            db.execute(QStringLiteral("SELECT setval(pg_get_serial_sequence('khlist_tolu', 'id'), "
                                      "COALESCE(max(id), 0) + 1, false) FROM khlist_tolu"));
        !st)
        return undo(st.reason);
    if (DbStatus committed = db.commitTransaction(); !committed)
        return {false, committed.reason};
    return {true, {}};
}

} // namespace

WriteResult restoreIntoOpenDatabase(CustomerDatabase& db, const QString& backupPath) {
    if (!db.isOpen())
        return {false, QStringLiteral("数据库没有打开")};
    if (db.engine() == StorageEngine::Postgres)
        return restoreIntoServerBook(db, backupPath);
    // A restore killed half way leaves the file it was building beside the database.
    removeStaleTemporaries(db.path());
    TemporarySibling fresh(db.path());
    if (const QString problem = buildFromBackup(fresh.path(), backupPath); !problem.isEmpty())
        return {false, problem};
    SqliteFile source(fresh.path(), SQLITE_OPEN_READONLY);
    if (!source.ok())
        return {false, source.reason()};
    return db.withConnection([&](sqlite3* dest) -> WriteResult {
        if (!dest)
            return {false, QStringLiteral("数据库没有打开")};
        // The connection is held here, so no other thread's transaction is open; one of this
        // thread's own would be replaced under it.
        if (!sqlite3_get_autocommit(dest))
            return {false, QStringLiteral("数据库正在保存数据，请稍后再试")};
        // A database left in WAL mode (by an older restore) keeps part of its data in a file
        // beside it, and takes no page size but its own: it goes back to the rollback journal
        // the program's databases have.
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
        QString reason = describeDbError(failure, QString::fromUtf8(sqlite3_errstr(failure)));
        // A database damaged past what SQLite can write into can only be replaced as a file,
        // with the program closed: nothing may hold it open meanwhile.
        if ((failure & 0xff) == SQLITE_CORRUPT || (failure & 0xff) == SQLITE_NOTADB)
            reason += QStringLiteral("。当前的数据库文件损坏得无法在程序中恢复：请关闭程序，把备份"
                                     "文件复制为 %1 后再打开程序")
                          .arg(shown(db.path()));
        return {false, reason};
    });
}

QString safetyCopyName(const AppPaths& paths, const QDateTime& now) {
    const QDir folder(paths.backupFolder);
    const QString base = proposedBackupName(now);
    QString name = folder.absoluteFilePath(backupFileName(base));
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = folder.absoluteFilePath(backupFileName(base + QStringLiteral("_%1").arg(n)));
    return name;
}

WriteResult copyBeforeRestore(CustomerDatabase& db, const QString& target) {
    const WriteResult copied = backupOpenDatabase(db, target);
    if (copied)
        return copied;
    // The online backup reads page by page and gives up on a damaged page; the file itself can
    // still be kept. The connection is held meanwhile, so nothing writes to it during the copy.
    TemporarySibling temporary(target);
    const bool raw =
        db.withConnection([&](sqlite3*) { return QFile::copy(db.path(), temporary.path()); });
    if (!raw)
        return copied;
    return temporary.commit();
}

bool restoreBackup(CustomerDatabase& db, const AppPaths& paths, DialogSeam& dialogs,
                   const QDateTime& now, const RunAside& runAside,
                   const std::function<void()>& restored) {
    const RunAside aside = runAside ? runAside : [](const std::function<void()>& w) { w(); };
    auto refuse = [&](const QString& text) {
        dialogs.messageBox(
            {text, QStringLiteral("青禾提醒您："), MessageButtons::Ok, MessageIcon::Error});
        return false;
    };

    FileDialogRequest request;
    request.title = QStringLiteral("恢复备份");
    request.filter = QStringLiteral("备份文件 (*.tolu);;客户数据库文件 (*.qhdb);;所有文件 (*)");
    request.folder = paths.backupFolder;
    const std::optional<QString> chosen = dialogs.openFileName(request);
    if (!chosen || chosen->isEmpty())
        return false;
    const QString file = QFileInfo(*chosen).absoluteFilePath();
    if (samePath(file, db.path()))
        return refuse(
            QStringLiteral("“%1”就是正在使用的数据库文件，不能用它来恢复。").arg(shown(file)));

    BackupCheck check;
    aside([&] { check = checkBackupFile(file); });
    if (!check.ok)
        return refuse(QStringLiteral("不能用这个文件恢复：%1\n原因：%2\n当前的数据没有任何改变。")
                          .arg(shown(file), check.reason));

    qint64 current = -1;
    {
        ResultSet rs = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
        if (!rs.failed() && !rs.atEnd())
            current = rs.integer64At(0);
    }
    const QString currentRecords =
        current >= 0 ? QStringLiteral("（%1 条记录）").arg(current) : QString();
    const MessageAnswer answer = dialogs.messageBox(
        {QStringLiteral(
             "确定要恢复这个备份吗？\n\n备份文件：%1\n备份时间：%2\n备份中的客户记录：%3 "
             "条\n\n当前的全部数据%4将被备份中的数据替换。替换之前，当前的数据会先"
             "备份到“数据库备份”文件夹。")
             .arg(shown(file), check.written.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
             .arg(check.records)
             .arg(currentRecords),
         QStringLiteral("青禾提醒您："), MessageButtons::OkCancel, MessageIcon::Question});
    if (answer != MessageAnswer::Ok)
        return false;

    QDir().mkpath(paths.backupFolder);
    const QString safety = safetyCopyName(paths, now);
    WriteResult saved;
    aside([&] { saved = copyBeforeRestore(db, safety); });
    if (!saved)
        return refuse(
            QStringLiteral("恢复之前没能把当前的数据备份下来，所以没有恢复：%1\n原因：%2\n"
                           "当前的数据没有任何改变。")
                .arg(shown(safety), saved.reason));

    WriteResult result;
    aside([&] { result = restoreIntoOpenDatabase(db, file); });
    if (!result)
        return refuse(QStringLiteral("恢复备份失败，当前的数据没有改变。\n原因：%1\n"
                                     "（恢复前的数据另外备份在：%2）")
                          .arg(result.reason, shown(safety)));
    if (restored)
        restored();

    dialogs.messageBox(
        {QStringLiteral("数据恢复成功！现有 %1 条客户记录。\n恢复前的数据已备份为：%2")
             .arg(check.records)
             .arg(shown(safety)),
         QStringLiteral("恭喜"), MessageButtons::Ok, MessageIcon::None});
    return true;
}

} // namespace qh
