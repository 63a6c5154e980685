#include "export/backup.h"

#include "base/app_paths.h"
#include "base/customer_fields.h"
#include "base/dialog_seam.h"
#include "base/failure_reason.h"
#include "base/safe_file.h"
#include "db/customer_database.h"
#include "db/schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace qh {

namespace {

// Why SQLite failed, in Chinese: the system's errno where a file could not be opened or written.
QString sqliteReason(sqlite3* db, int rc) {
    const int err = db ? sqlite3_system_errno(db) : 0;
    const QString detail = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
    return describeDbFileError(rc, err, detail);
}

// The backup proper. withSource(fn) runs fn with the source connection held exclusively and
// returns its result; the connection is held only for one step at a time.
template <typename WithSource>
WriteResult copyDatabase(WithSource withSource, const QString& target, int pagesPerStep) {
    removeStaleTemporaries(target);
    if (WriteResult refused = checkTarget(target); !refused)
        return refused;
    TemporarySibling temporary(target);
    // Created here first, so a folder that cannot take the file is told with the system's own
    // reason: SQLite retries a failed create read-only and reports that instead.
    if (WriteResult created = temporary.create(); !created)
        return created;
    sqlite3* dest = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(temporary.path()).constData(), &dest,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const QString error = sqliteReason(dest, rc);
        sqlite3_close(dest);
        return {false, error};
    }

    sqlite3_backup* backup = withSource([&](sqlite3* source) -> sqlite3_backup* {
        return source ? sqlite3_backup_init(dest, "main", source, "main") : nullptr;
    });
    if (!backup) {
        const QString error = sqliteReason(dest, sqlite3_errcode(dest));
        sqlite3_close(dest);
        return {false, error};
    }

    int step = std::max(1, pagesPerStep);
    int copied = -1;
    for (;;) {
        int done = 0;
        rc = withSource([&](sqlite3*) {
            const int result = sqlite3_backup_step(backup, step);
            done = sqlite3_backup_pagecount(backup) - sqlite3_backup_remaining(backup);
            return result;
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
    const QString stepError = rc == SQLITE_DONE ? QString() : sqliteReason(dest, rc);
    withSource([&](sqlite3*) { return sqlite3_backup_finish(backup); });
    const int closed = sqlite3_close(dest);
    if (!stepError.isEmpty() || closed != SQLITE_OK)
        return {false, stepError.isEmpty() ? describeDbError(closed) : stepError};
    // SQLite forced every step's pages to disk as it committed them.
    return temporary.commit(TemporarySibling::Synced::Yes);
}

} // namespace

QString proposedBackupName(const QDateTime& now) {
    const QDate d = now.date();
    const QTime t = now.time();
    return QStringLiteral("青禾客户管理系统_%1%2%3_%4%5%6")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

QString backupFileName(const QString& chosen) {
    const QString extension = QStringLiteral(".tolu");
    return chosen.endsWith(extension, Qt::CaseSensitive) ? chosen : chosen + extension;
}

namespace {

// A server book into a .tolu file: the program's empty database, filled with the rows of one
// snapshot of the book (a REPEATABLE READ read, beside the writers), each value of the type
// the file's own table gives it. Written beside the target and renamed over it once whole.
WriteResult backupServerBook(CustomerDatabase& db, const QString& target) {
    removeStaleTemporaries(target);
    if (WriteResult refused = checkTarget(target); !refused)
        return refused;
    TemporarySibling temporary(target);
    if (WriteResult written = writeWholeFile(temporary.path(), databaseTemplate()); !written)
        return written;
    sqlite3* dest = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(temporary.path()).constData(), &dest,
                             SQLITE_OPEN_READWRITE, nullptr);
    auto failed = [&](const QString& why) {
        sqlite3_close(dest);
        return WriteResult{false, why};
    };
    if (rc != SQLITE_OK)
        return failed(sqliteReason(dest, rc));
    // A file of its own that is thrown away unless whole: no journal is needed while it fills.
    sqlite3_exec(dest, "PRAGMA journal_mode=OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(dest, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    if ((rc = sqlite3_exec(dest, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr)) != SQLITE_OK)
        return failed(sqliteReason(dest, rc));
    const QByteArray insert =
        QStringLiteral("INSERT INTO khlist_tolu (%1) VALUES (?%2)")
            .arg(customerColumnList(), QStringLiteral(", ?").repeated(field::kCount - 1))
            .toUtf8();
    sqlite3_stmt* writer = nullptr;
    if ((rc = sqlite3_prepare_v2(dest, insert.constData(), -1, &writer, nullptr)) != SQLITE_OK)
        return failed(sqliteReason(dest, rc));
    ResultSet rs = db.query(
        QStringLiteral("SELECT %1 FROM khlist_tolu ORDER BY id").arg(customerColumnList()));
    QString failure;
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
            failure = sqliteReason(dest, sqlite3_extended_errcode(dest));
        sqlite3_reset(writer);
    }
    if (failure.isEmpty() && rs.failed())
        failure = QStringLiteral("读取共享账本时出错：%1").arg(rs.reason());
    rs.close();
    sqlite3_finalize(writer);
    if (!failure.isEmpty())
        return failed(failure);
    if ((rc = sqlite3_exec(dest, "COMMIT", nullptr, nullptr, nullptr)) != SQLITE_OK)
        return failed(sqliteReason(dest, rc));
    if ((rc = sqlite3_close(dest)) != SQLITE_OK)
        return {false, describeDbError(rc)};
    return temporary.commit();
}

} // namespace

WriteResult backupOpenDatabase(CustomerDatabase& db, const QString& target, int pagesPerStep) {
    if (!db.isOpen())
        return {false, QStringLiteral("数据库没有打开")};
    if (db.engine() == StorageEngine::Postgres)
        return backupServerBook(db, target);
    return copyDatabase([&db](auto&& fn) { return db.withConnection(fn); }, target, pagesPerStep);
}

WriteResult backupDatabaseFile(const QString& source, const QString& target, int pagesPerStep) {
    if (!QFileInfo(source).isFile())
        return {false,
                QStringLiteral("数据库文件不存在：%1").arg(QDir::toNativeSeparators(source))};
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(QFile::encodeName(source).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        const QString error = sqliteReason(db, rc);
        sqlite3_close(db);
        return {false, QStringLiteral("无法打开数据库：%1").arg(error)};
    }
    sqlite3_busy_timeout(db, 5000);
    WriteResult result = copyDatabase([db](auto&& fn) { return fn(db); }, target, pagesPerStep);
    sqlite3_close(db);
    return result;
}

void backupDatabase(CustomerDatabase& db, const AppPaths& paths, DialogSeam& dialogs,
                    const QDateTime& now) {
    QDir().mkpath(paths.backupFolder);
    const QDir folder(paths.backupFolder);
    FileDialogRequest request;
    request.title = QStringLiteral("备份为");
    // The backups already there are .tolu files: show them, so the user sees what is there.
    request.filter = QStringLiteral("客户数据库文件 (*.qhdb *.tolu)");
    request.folder = paths.backupFolder;
    request.name = proposedBackupName(now);
    QString target;
    for (;;) {
        const std::optional<QString> chosen = dialogs.saveFileName(request);
        if (!chosen || chosen->isEmpty())
            return;
        target = folder.absoluteFilePath(backupFileName(*chosen));
        // The dialog asked about the name as typed; the one with ".tolu" added is asked here.
        if (backupFileName(*chosen) == *chosen || !QFileInfo::exists(target))
            break;
        const MessageAnswer answer = dialogs.messageBox(
            {QStringLiteral("%1 已存在。您想要替换它吗？").arg(QFileInfo(target).fileName()),
             QStringLiteral("青禾提醒您："), MessageButtons::YesNo, MessageIcon::Question});
        if (answer == MessageAnswer::Yes)
            break;
        // Back to the dialog with the name as typed, to choose another.
        const QFileInfo typed(folder.absoluteFilePath(*chosen));
        request.folder = typed.absolutePath();
        request.name = typed.fileName();
    }

    const WriteResult result = backupOpenDatabase(db, target);
    if (result) {
        // Where it went, so the seller can find it to copy it to another disk.
        dialogs.messageBox({QStringLiteral("数据库备份成功！！！\n备份文件：%1")
                                .arg(QDir::toNativeSeparators(target)),
                            QStringLiteral("恭喜"), MessageButtons::Ok, MessageIcon::None});
        return;
    }
    dialogs.messageBox({QStringLiteral("数据库备份失败，没有写成备份文件：%1\n原因：%2")
                            .arg(QDir::toNativeSeparators(target), result.reason),
                        QStringLiteral("青禾提醒您："), MessageButtons::Ok, MessageIcon::Error});
}

} // namespace qh
