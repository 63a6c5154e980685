#include "export/backup.h"

#include "db/app_paths.h"
#include "db/customer_database.h"
#include "export/file_replace.h"
#include "ui/dialog_seam.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace qh {

namespace {

QString sqliteError(sqlite3* db, int rc) {
    const QString text = QString::fromUtf8(sqlite3_errstr(rc));
    if (db && sqlite3_errcode(db) == rc) {
        const QString detail = QString::fromUtf8(sqlite3_errmsg(db));
        if (!detail.isEmpty() && detail != text)
            return detail;
    }
    return text;
}

void removeTemporary(const QString& temporary) {
    QFile::remove(temporary);
    QFile::remove(temporary + QStringLiteral("-journal"));
}

// The backup proper. withSource(fn) runs fn with the source connection held exclusively and
// returns its result; the connection is held only for one step at a time.
template <typename WithSource>
WriteResult copyDatabase(WithSource withSource, const QString& target, int pagesPerStep) {
    const QString temporary = siblingTemporaryName(target);
    sqlite3* dest = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(temporary).constData(), &dest,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const QString error = sqliteError(dest, rc);
        sqlite3_close(dest);
        removeTemporary(temporary);
        return {false, QStringLiteral("无法创建备份文件（%1）").arg(error)};
    }

    sqlite3_backup* backup = withSource([&](sqlite3* source) -> sqlite3_backup* {
        return source ? sqlite3_backup_init(dest, "main", source, "main") : nullptr;
    });
    if (!backup) {
        const QString error = QString::fromUtf8(sqlite3_errmsg(dest));
        sqlite3_close(dest);
        removeTemporary(temporary);
        return {false, QStringLiteral("无法开始复制数据库（%1）").arg(error)};
    }

    pagesPerStep = std::max(1, pagesPerStep);
    auto waited = std::chrono::milliseconds(0);
    for (;;) {
        rc = withSource([&](sqlite3*) { return sqlite3_backup_step(backup, pagesPerStep); });
        if (rc == SQLITE_DONE)
            break;
        if (rc == SQLITE_OK) {
            // Give a waiting save or delete of another thread its turn on the connection: the
            // lock is not fair, and a yield alone lets this loop take it straight back.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        // Another process holds the source file: wait a while, then give up.
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && waited < std::chrono::seconds(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            waited += std::chrono::milliseconds(20);
            continue;
        }
        break;
    }
    const QString stepError = rc == SQLITE_DONE ? QString() : sqliteError(dest, rc);
    withSource([&](sqlite3*) { return sqlite3_backup_finish(backup); });
    const int closed = sqlite3_close(dest);
    if (!stepError.isEmpty() || closed != SQLITE_OK) {
        removeTemporary(temporary);
        return {false, QStringLiteral("复制数据库失败（%1）")
                           .arg(stepError.isEmpty() ? QString::fromUtf8(sqlite3_errstr(closed))
                                                    : stepError)};
    }
    return moveIntoPlace(temporary, target);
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

WriteResult backupOpenDatabase(CustomerDatabase& db, const QString& target, int pagesPerStep) {
    if (!db.isOpen())
        return {false, QStringLiteral("数据库没有打开")};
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
        const QString error = sqliteError(db, rc);
        sqlite3_close(db);
        return {false, QStringLiteral("无法打开数据库（%1）").arg(error)};
    }
    sqlite3_busy_timeout(db, 5000);
    WriteResult result = copyDatabase([db](auto&& fn) { return fn(db); }, target, pagesPerStep);
    sqlite3_close(db);
    return result;
}

void backupDatabase(CustomerDatabase& db, const AppPaths& paths, DialogSeam& dialogs,
                    const QDateTime& now) {
    QDir().mkpath(paths.backupFolder);
    FileDialogRequest request;
    request.title = QStringLiteral("备份为");
    request.filter = QStringLiteral("客户数据库文件 (*.qhdb)");
    request.folder = paths.backupFolder;
    request.name = proposedBackupName(now);
    const std::optional<QString> chosen = dialogs.saveFileName(request);
    if (!chosen || chosen->isEmpty())
        return;

    const QString target = QDir(paths.backupFolder).absoluteFilePath(backupFileName(*chosen));
    const WriteResult result = backupOpenDatabase(db, target);
    if (result) {
        dialogs.messageBox({QStringLiteral("数据库备份成功！！！"), QStringLiteral("恭喜"),
                            MessageButtons::Ok, MessageIcon::None});
        return;
    }
    dialogs.messageBox({QStringLiteral("数据库备份失败，没有写成备份文件：%1\n原因：%2")
                            .arg(QDir::toNativeSeparators(target), result.error),
                        QStringLiteral("青禾提醒您："), MessageButtons::Ok, MessageIcon::Error});
}

} // namespace qh
