/*
 * Tests taking a backup, checking a backup file and restoring it, run against real SQLite files in
 * a temporary folder. The fixture makes three customers, backs them up and keeps their text, so a
 * test can change the open database, restore and compare the table with that text or with one
 * taken just before the attempt. Some tests drive the whole command through scripted dialogs,
 * others call the check, the safety copy or the restore directly. Damaged, foreign and altered
 * files are made on the spot with raw SQLite calls or byte edits. Besides the rows, the tests
 * compare schema, file settings, raw bytes and the files left in the folders.
 */
#include "base/app_paths.h"
#include "base/dialog_seam.h"
#include "bulk/bulk_records.h"
#include "db/customer_database.h"
#include "db/schema.h"
#include "export/backup.h"
#include "export/restore.h"
#include "import/customer_append.h"
#include "write_fault.h"

#include "database_fixture.h"
#include "export_fixture.h"
#include "qt_printers.h"
#include "scripted_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace qh {
namespace {

// The whole table as text, in id order: what "the records are back" compares.
QStringList tableOf(CustomerDatabase& db) {
    // Each row becomes one string of 13 cells joined by '|', so two tables can be compared with ==
    // and a difference shows up as readable text.
    QStringList rows;
    ResultSet rs = db.query(QStringLiteral(
        "SELECT id, ttime, kf, bh, xm, dh, dz, cpname, x1, x2, kddh, zt, bs FROM khlist_tolu "
        "ORDER BY id"));
    for (; !rs.atEnd(); rs.next()) {
        QStringList cells;
        for (int c = 0; c < 13; ++c)
            cells << rs.textAt(c);
        rows << cells.join(u'|');
    }
    // An error adds a row of its own, so a read that broke off halfway does not pass for a shorter
    // table.
    if (rs.failed())
        rows << QStringLiteral("<failed: %1>").arg(rs.errorText());
    return rows;
}

// Gives "ok" for a sound database. Otherwise it gives the first finding or the error text of the
// query, so a failed comparison prints the cause.
QString integrityOf(CustomerDatabase& db) {
    ResultSet rs = db.query(QStringLiteral("PRAGMA integrity_check"));
    return rs.failed() ? rs.errorText() : rs.textAt(0);
}

// The ids are left to the database: `from` only shapes the name, the remark and x2.
// addCustomers(db, 10, 2) on a table whose highest id is 3 therefore adds ids 4 and 5 with x2 = 10
// and 11. The apostrophe in the remark shows that quotes survive. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void addCustomers(CustomerDatabase& db, int from, int count, int addressLength = 20) {
    ASSERT_TRUE(db.beginTransaction().ok);
    for (int i = from; i < from + count; ++i)
        ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, kf, xm, dz, x1, x2, "
                                              "bs) VALUES ('2024-03-07', '小王', ?, ?, 1.5, ?, ?)"),
                               {QStringLiteral("客户%1").arg(i), QString(addressLength, u'址'),
                                double(i), QStringLiteral("备注'%1").arg(i)})
                        .ok);
    ASSERT_TRUE(db.commitTransaction().ok);
}

// Starts each test with a database of three customers, a backup of it and the text of its table at
// that moment. Tests change `db` freely, while `backup` and `atBackup` have to keep matching each
// other.
class RestoreTest : public test::DatabaseFixture {
protected:
    void SetUp() override {
        // The base comes first because `db`, `tmp` and `paths` are used right after it.
        DatabaseFixture::SetUp();
        addCustomers(db, 1, 3);
        backup = tmp.filePath(QStringLiteral("月底备份.tolu"));
        ASSERT_TRUE(backupOpenDatabase(db, backup));
        atBackup = tableOf(db);
    }

    // A SQLite file made by a statement script of its own.
    QString sqliteFile(const QString& name, const char* script) {
        // sqlite3_open creates the file if it is absent, and the connection is closed before the
        // path is returned, so callers get a finished file that nobody holds open. The schema is
        // just what the script declares.
        const QString path = tmp.filePath(name);
        sqlite3* d = nullptr;
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &d), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(d, script, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(d);
        return path;
    }

    QStringList safetyCopies() const {
        // A folder that does not exist gives an empty list, so this also serves tests in which no
        // copy was ever made. Names starting with a dot are hidden on Unix and are not listed
        // without QDir::Hidden.
        return QDir(paths.backupFolder).entryList({QStringLiteral("*.tolu")}, QDir::Files);
    }

    QString backup;
    QStringList atBackup;
    // A fixed time makes the names of safety copies predictable: this one gives 20240307_090503.
    const QDateTime clock{QDate(2024, 3, 7), QTime(9, 5, 3)};
};

TEST_F(RestoreTest, ABackupIsCheckedBeforeAnythingChanges) {
    QByteArray damaged;
    {
        // Enough rows for several pages; then a page in the middle overwritten.
        CustomerDatabase big;
        const QString path = tmp.filePath(QStringLiteral("big.tolu"));
        ASSERT_TRUE(backupOpenDatabase(db, path));
        ASSERT_TRUE(big.open(path, false).ok);
        addCustomers(big, 100, 400, 200);
        // Closed before the bytes are read, so that `damaged` holds the finished file.
        big.close();
        damaged = test::readFile(path);
        // Makes sure the overwritten range, bytes 40960 to 41559, lies well inside the file and
        // not near its end.
        ASSERT_GT(damaged.size(), 20 * 4096);
        for (qsizetype i = 10 * 4096; i < 10 * 4096 + 600; ++i)
            damaged[i] = char(0xA5);
    }
    // `records` is compared only for usable files; the zeros beside the refused ones are never
    // read.
    struct Case {
        const char* what;
        QString path;
        const char* problem; // empty: the backup is usable
        qint64 records;
    };
    // The lambdas are called on the spot, so all the files exist before the first check runs.
    const Case cases[] = {
        {"the program's own backup", backup, "", 3},
        {"a database with extra columns and tables",
         sqliteFile(QStringLiteral("extra.qhdb"),
                    "CREATE TABLE khlist_tolu (id INTEGER PRIMARY KEY, ttime, kf, bh, xm, dh, dz, "
                    "cpname, x1, x2, kddh, zt, bs, extra); CREATE TABLE notes(x);"
                    "INSERT INTO khlist_tolu (xm) VALUES ('甲'), ('乙');"),
         "", 2},
        {"a damaged page",
         [&] {
             const QString p = tmp.filePath(QStringLiteral("damaged.tolu"));
             test::writeFile(p, damaged);
             return p;
         }(),
         "损坏", 0},
        {"an index that no longer matches its table",
         [&] {
             const QString p = tmp.filePath(QStringLiteral("index.tolu"));
             QFile::copy(backup, p);
             sqlite3* d = nullptr;
             sqlite3_open(p.toUtf8().constData(), &d);
             // Only the declaration of the index is rewritten; its stored entries keep the old
             // column order. The table itself can still be read row by row, so it takes a
             // comparison of index and table to notice the mismatch.
             sqlite3_exec(d,
                          "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'CREATE INDEX "
                          "yunfan ON khlist_tolu (bs, xm, id)' WHERE name = 'yunfan';",
                          nullptr, nullptr, nullptr);
             sqlite3_close(d);
             return p;
         }(),
         "完整性检查", 0},
        {"a text file",
         [&] {
             const QString p = tmp.filePath(QStringLiteral("notes.tolu"));
             test::writeFile(p, "客户名单\n张三\n");
             return p;
         }(),
         "这不是数据库备份文件", 0},
        {"an empty file",
         [&] {
             const QString p = tmp.filePath(QStringLiteral("empty.tolu"));
             test::writeFile(p, {});
             return p;
         }(),
         "这不是数据库备份文件", 0},
        {"another program's database",
         sqliteFile(QStringLiteral("other.db"), "CREATE TABLE orders (id, item);"),
         "没有客户数据表", 0},
        {"a customer table without all columns",
         sqliteFile(QStringLiteral("old.db"), "CREATE TABLE khlist_tolu (id, xm, dh);"),
         "缺少这些列：ttime、kf、bh、dz、cpname、x1、x2、kddh、zt、bs", 0},
        {"a missing file", tmp.filePath(QStringLiteral("none.tolu")), "文件不存在", 0},
        {"a folder", tmp.path(), "这不是一个文件", 0},
    };
    for (const Case& c : cases) {
        const BackupCheck check = checkBackupFile(c.path);
        SCOPED_TRACE(c.what);
        // An empty `problem` means the file has to pass, so this one line covers both directions:
        // a good file refused and a bad file accepted.
        EXPECT_EQ(check.ok, *c.problem == 0) << check.reason.toStdString();
        if (check.ok) {
            EXPECT_EQ(check.records, c.records);
            EXPECT_EQ(check.written, QFileInfo(c.path).lastModified());
        } else {
            EXPECT_TRUE(check.reason.contains(QString::fromUtf8(c.problem)))
                << check.reason.toStdString();
            // SQLite's own findings are English: the reason says in Chinese what they mean.
            static const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
            // Runs of three or more Latin letters count as words. The names ttime, cpname and kddh
            // are let through because the message about missing columns lists them; kf, bh and x1
            // are too short to match at all.
            for (auto m = word.globalMatch(check.reason); m.hasNext();) {
                const QString w = m.next().captured();
                EXPECT_TRUE(w == QLatin1String("ttime") || w == QLatin1String("cpname") ||
                            w == QLatin1String("kddh"))
                    << check.reason.toStdString();
            }
        }
    }
}

TEST_F(RestoreTest, RestoreBringsTheRecordsBackAndKeepsWhatItReplaced) {
    // Changed after the backup: one record deleted, two added.
    ASSERT_TRUE(db.execute(QStringLiteral("DELETE FROM khlist_tolu WHERE id = 2")).ok);
    // Three records less one plus two makes four, the number the confirmation has to name further
    // down.
    addCustomers(db, 10, 2);
    const QStringList changed = tableOf(db);
    ASSERT_NE(changed, atBackup);

    ScriptedDialogs dialogs;
    dialogs.openFileAnswers.push_back(backup);
    dialogs.messageAnswers.push_back(MessageAnswer::Ok);
    std::vector<int> asides;
    // This runner does the work and its continuation at once, one after the other, and only counts
    // the calls. The later calls of restoreBackup leave the argument out.
    ASSERT_TRUE(restoreBackup(db, paths, dialogs, clock,
                              [&](std::function<void()> work, std::function<void()> then) {
                                  asides.push_back(1);
                                  work();
                                  then();
                              }));
    EXPECT_EQ(tableOf(db), atBackup);
    EXPECT_EQ(integrityOf(db), QStringLiteral("ok"));
    // The check, the copy and the restore ran beside the window's events.
    EXPECT_EQ(asides.size(), 3u);

    ASSERT_EQ(dialogs.shownOpenFileDialogs.size(), 1u);
    EXPECT_EQ(dialogs.shownOpenFileDialogs[0].title, QStringLiteral("恢复备份"));
    EXPECT_EQ(dialogs.shownOpenFileDialogs[0].folder, paths.backupFolder);
    ASSERT_EQ(dialogs.shownMessages.size(), 2u);
    // Refers to an element of `shownMessages`, so it is read here, before the second restore below
    // can add messages to that list.
    const MessageBoxRequest& ask = dialogs.shownMessages[0];
    EXPECT_EQ(ask.buttons, MessageButtons::OkCancel);
    EXPECT_EQ(ask.icon, MessageIcon::Question);
    EXPECT_TRUE(ask.text.contains(QStringLiteral("备份中的客户记录：3 条")))
        << ask.text.toStdString();
    EXPECT_TRUE(ask.text.contains(
        QFileInfo(backup).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    EXPECT_TRUE(ask.text.contains(QStringLiteral("（4 条记录）将被备份中的数据替换")));
    EXPECT_EQ(dialogs.shownMessages[1].title, QStringLiteral("恭喜"));

    // What was replaced is in the backup folder under the backup command's name: restoring that
    // undoes the restore.
    const QString safety =
        QDir(paths.backupFolder).filePath(QStringLiteral("青禾客户管理系统_20240307_090503.tolu"));
    ASSERT_EQ(safetyCopies(), QStringList{QFileInfo(safety).fileName()});
    EXPECT_TRUE(dialogs.shownMessages[1].text.contains(QDir::toNativeSeparators(safety)));
    // Called directly, the restore shows no dialog and makes no safety copy. That is why the
    // listing at the end of the test has two names although three restores ran.
    ASSERT_TRUE(restoreIntoOpenDatabase(db, safety));
    EXPECT_EQ(tableOf(db), changed);

    // A second restore within the same second keeps the first one's copy.
    dialogs.openFileAnswers.push_back(backup);
    // `clock` has not moved, so the name from the first restore is taken and the new copy gets the
    // suffix _2.
    ASSERT_TRUE(restoreBackup(db, paths, dialogs, clock));
    EXPECT_EQ(safetyCopies(), (QStringList{"青禾客户管理系统_20240307_090503.tolu",
                                           "青禾客户管理系统_20240307_090503_2.tolu"}));
}

TEST_F(RestoreTest, RefusalsAndACancelChangeNothing) {
    addCustomers(db, 20, 1);
    const QStringList current = tableOf(db);
    const QString foreign =
        sqliteFile(QStringLiteral("foreign.tolu"), "CREATE TABLE orders (id, item);");
    struct Case {
        const char* what;
        // No value stands for a file dialog that was cancelled.
        std::optional<QString> file;
        MessageAnswer answer;
        const char* message; // a part of the last message; empty: none shown
    };
    // The last two cases answer Ok, so the refusal has to come from the file and not from the
    // user. The database in use is a proper customer database; it is refused only for being the
    // one that is open.
    const Case cases[] = {
        {"a cancelled file dialog", std::nullopt, MessageAnswer::Ok, ""},
        {"a cancelled confirmation", backup, MessageAnswer::Cancel, "确定要恢复这个备份吗"},
        {"a foreign database", foreign, MessageAnswer::Ok, "没有客户数据表"},
        {"the database in use itself", paths.databaseFile, MessageAnswer::Ok,
         "就是正在使用的数据库文件"},
    };
    for (const Case& c : cases) {
        // New dialogs for each case, so that unused answers and earlier messages do not carry
        // over.
        ScriptedDialogs dialogs;
        dialogs.openFileAnswers.push_back(c.file);
        dialogs.messageAnswers.push_back(c.answer);
        EXPECT_FALSE(restoreBackup(db, paths, dialogs, clock)) << c.what;
        EXPECT_EQ(tableOf(db), current) << c.what;
        // No safety copy either: a restore that is refused or cancelled must stop before it writes
        // to the backup folder.
        EXPECT_TRUE(safetyCopies().isEmpty()) << c.what;
        if (*c.message == 0) {
            EXPECT_TRUE(dialogs.shownMessages.empty()) << c.what;
        } else {
            ASSERT_FALSE(dialogs.shownMessages.empty()) << c.what;
            EXPECT_TRUE(dialogs.shownMessages.back().text.contains(QString::fromUtf8(c.message)))
                << c.what << ": " << dialogs.shownMessages.back().text.toStdString();
        }
    }
}

TEST_F(RestoreTest, AWriteFaultAnywhereInTheRestoreLeavesTheDatabaseAsItWas) {
    // Large enough that the restore writes a journal and many pages, both larger than the
    // allowances below reach.
    addCustomers(db, 100, 3000, 200);
    const QString large = tmp.filePath(QStringLiteral("large.tolu"));
    ASSERT_TRUE(backupOpenDatabase(db, large));
    // Every third of the 3003 records goes and 500 new ones come, which leaves 2502. The row count
    // alone then tells the current data from the backup, which has 3003.
    ASSERT_TRUE(db.execute(QStringLiteral("DELETE FROM khlist_tolu WHERE id % 3 = 0")).ok);
    addCustomers(db, 5000, 500, 150);
    const QStringList current = tableOf(db);
    const QString currentCopy = tmp.filePath(QStringLiteral("current.tolu"));
    ASSERT_TRUE(backupOpenDatabase(db, currentCopy));
    const qint64 bytes = QFileInfo(paths.databaseFile).size();
    ASSERT_GT(bytes, 1 << 20);

    int failed = 0, failedLate = 0;
    // The allowances rise from nothing to twice the size of the database, so that the fault
    // strikes at different stages of the restore: at its very first write, within the journal, or
    // in the database file.
    for (qint64 allow : {qint64(0), qint64(512), qint64(4096), qint64(65536), bytes / 4, bytes / 2,
                         bytes, bytes + bytes / 4, bytes + bytes / 2, 2 * bytes}) {
        WriteResult result;
        {
            // The fault lasts only for this block. The checks after it, and the restore that puts
            // the current data back, need working writes.
            ScopedWriteFailure fault{size_t(allow)};
            if (!fault.installed())
                GTEST_SKIP() << "SQLite's system calls cannot be replaced here";
            result = restoreIntoOpenDatabase(db, large);
        }
        SCOPED_TRACE(allow);
        if (result) {
            // Enough was allowed: the restore is whole. The current data goes back for the next.
            EXPECT_EQ(tableOf(db).size(), 3003);
            // Each round has to start from the same data, since a later failure is compared with
            // `current`.
            ASSERT_TRUE(restoreIntoOpenDatabase(db, currentCopy));
            continue;
        }
        ++failed;
        if (allow >= bytes)
            ++failedLate; // the journal was whole: the database file itself was being written
        EXPECT_FALSE(result.reason.isEmpty());
        // The same open connection is used after the failure, so this also shows that it is still
        // usable and sees the old records.
        EXPECT_EQ(tableOf(db), current);
        EXPECT_EQ(integrityOf(db), QStringLiteral("ok"));
    }
    // Six of the ten allowances are smaller than the database file, and `failed` has to reach that
    // number. `failedLate` counts failures among the other four and wants at least one, so that
    // the stage after the journal is really exercised.
    EXPECT_GE(failed, 6);
    EXPECT_GE(failedLate, 1);
}

TEST_F(RestoreTest, ACopyBeforeRestoreFailsTheRestoreAndADamagedDatabaseIsKeptAsItIs) {
    // The backup folder cannot be written: no copy, so no restore.
    addCustomers(db, 30, 1);
    const QStringList current = tableOf(db);
    // A plain file under the folder's name keeps the folder from being created, whatever rights
    // the test runs with.
    ASSERT_TRUE(test::writeFile(paths.backupFolder, "a file where the folder should be"));
    ScriptedDialogs dialogs;
    dialogs.openFileAnswers.push_back(backup);
    EXPECT_FALSE(restoreBackup(db, paths, dialogs, clock));
    EXPECT_EQ(tableOf(db), current);
    // The question comes first and the failed copy is reported second: the copy is tried only
    // after the user has agreed.
    ASSERT_EQ(dialogs.shownMessages.size(), 2u);
    EXPECT_TRUE(dialogs.shownMessages[1].text.contains(QStringLiteral("没能把当前的数据备份下来")))
        << dialogs.shownMessages[1].text.toStdString();
    // Clears the way for the real folder, which is created under the same path below.
    ASSERT_TRUE(QFile::remove(paths.backupFolder));

    // A database cut short cannot be copied page by page: the file is kept as it is.
    addCustomers(db, 40, 2000, 200);
    // The file is cut and its bytes are read while no connection has it open. Opening it again
    // still succeeds, so the damage shows only when the pages are used.
    db.close();
    {
        QFile f(paths.databaseFile);
        ASSERT_TRUE(f.resize(f.size() / 2));
    }
    const QByteArray cut = test::readFile(paths.databaseFile);
    ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
    const QString safety = safetyCopyName(paths, clock);
    // copyBeforeRestore is called directly here, and the path held a plain file until now, so the
    // test creates the folder itself.
    QDir().mkpath(paths.backupFolder);
    ASSERT_TRUE(copyBeforeRestore(db, safety));
    // Byte for byte the same: whatever can still be saved from the damaged file is in the copy
    // too.
    EXPECT_EQ(test::readFile(safety), cut);
    // Nor can a backup be written into it page by page; the reason says what to do instead.
    const WriteResult restored = restoreIntoOpenDatabase(db, backup);
    EXPECT_FALSE(restored);
    EXPECT_TRUE(restored.reason.contains(QStringLiteral("关闭程序")))
        << restored.reason.toStdString();
    db.close();
    // The refused restore must not have touched the file, not even partly; it is closed first so
    // that the comparison sees its final state.
    EXPECT_EQ(test::readFile(paths.databaseFile), cut);
}

// What a database holds besides its rows: every object of its schema and the settings of its file.
QStringList schemaOf(CustomerDatabase& db) {
    QStringList out;
    // SQLite stores no sql text for the indexes it makes itself, and NULL would turn the whole
    // joined string into NULL, hence the coalesce. Sorting by type and name makes the order of
    // creation irrelevant.
    for (ResultSet rs = db.query(QStringLiteral(
             "SELECT type || '|' || name || '|' || tbl_name || '|' || coalesce(sql, '') "
             "FROM sqlite_master ORDER BY type, name"));
         !rs.atEnd(); rs.next())
        out << rs.textAt(0);
    for (const char* pragma : {"page_size", "journal_mode", "encoding", "user_version",
                               "application_id", "auto_vacuum"}) {
        ResultSet rs = db.query(QStringLiteral("PRAGMA %1").arg(QLatin1String(pragma)));
        out << QStringLiteral("%1=%2").arg(QLatin1String(pragma), rs.textAt(0));
    }
    return out;
}

TEST_F(RestoreTest, ARestoredFileBringsOnlyItsCustomersNeverItsOwnRules) {
    // The measure for all that follows: after any restore the schema and settings must equal those
    // of a new database, whatever the restored file declares.
    QStringList templateSchema;
    {
        const QString path = tmp.filePath(QStringLiteral("template.qhdb"));
        ASSERT_TRUE(test::writeFile(path, databaseTemplate()));
        CustomerDatabase fresh;
        ASSERT_TRUE(fresh.open(path, false).ok);
        templateSchema = schemaOf(fresh);
    }
    // The program's own backup, then changed by a script of statements.
    auto hostile = [&](const QString& name, const char* script) {
        const QString path = tmp.filePath(name);
        // QFile::copy does not overwrite, so an older file of that name has to go first.
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(backup, path));
        sqlite3* d = nullptr;
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &d), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(d, script, nullptr, nullptr, &error), SQLITE_OK)
            << name.toStdString() << ": " << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(d);
        return path;
    };
    // A customer table declared by another program, holding the three customers.
    const char* const rows = "INSERT INTO khlist_tolu SELECT * FROM old;";
    auto declared = [&](const QString& name, const QByteArray& table) {
        // The index moves with the renamed table and keeps its name, so it is dropped before the
        // new table is made. The rows are copied by position, so `table` must list its columns in
        // the original order. The joined bytes are a temporary that lives until the call returns,
        // long enough for the script to run.
        return hostile(name, ("ALTER TABLE khlist_tolu RENAME TO old; DROP INDEX yunfan;" + table +
                              ";" + rows + "DROP TABLE old;")
                                 .constData());
    };
    const QByteArray columns = "id INTEGER PRIMARY KEY, ttime DATE, kf VARCHAR (30), bh, xm, dh, "
                               "dz, cpname, x1 DOUBLE, x2 DOUBLE, kddh, zt, bs";
    struct Case {
        const char* what;
        QString file;
    };
    // Each rule leaves the three stored customers alone and would show only on a later write.
    // CHECK (id < 4), for instance, holds for ids 1 to 3 but would refuse the import below, which
    // gets ids 4 and 5; without a rowid, no id would be assigned at all.
    const Case accepted[] = {
        {"a trigger that empties the table on every insert",
         hostile("empties.tolu", "CREATE TRIGGER t AFTER INSERT ON khlist_tolu BEGIN DELETE FROM "
                                 "khlist_tolu; END;")},
        {"a trigger that zeroes every amount",
         hostile("zeroes.tolu", "CREATE TRIGGER t AFTER INSERT ON khlist_tolu BEGIN UPDATE "
                                "khlist_tolu SET x2 = 0 WHERE id = new.id; END;")},
        {"a trigger that ignores every insert",
         hostile("ignores.tolu", "CREATE TRIGGER t BEFORE INSERT ON khlist_tolu BEGIN SELECT "
                                 "RAISE(IGNORE); END;")},
        {"a hidden table that collects names and phones",
         hostile("collects.tolu",
                 "CREATE TABLE hidden (xm, dh); CREATE TRIGGER t AFTER INSERT ON khlist_tolu "
                 "BEGIN INSERT INTO hidden VALUES (new.xm, new.dh); END;")},
        {"a trigger that deletes the others on an update",
         hostile("update.tolu", "CREATE TRIGGER t AFTER UPDATE ON khlist_tolu BEGIN DELETE FROM "
                                "khlist_tolu WHERE id <> new.id; END;")},
        {"a CHECK that refuses new customers",
         declared("check.tolu", "CREATE TABLE khlist_tolu (" + columns + ", CHECK (id < 4))")},
        {"a table without rowid",
         declared("norowid.tolu", "CREATE TABLE khlist_tolu (" + columns + ") WITHOUT ROWID")},
        {"a WAL-mode file", hostile("wal.tolu", "PRAGMA journal_mode=WAL;")},
        {"pages of 512 bytes", hostile("small.tolu", "PRAGMA page_size=512; VACUUM;")},
        {"pages of 65536 bytes", hostile("large.tolu", "PRAGMA page_size=65536; VACUUM;")},
        {"settings of its own",
         hostile("settings.tolu", "PRAGMA user_version=7; PRAGMA application_id=99;")},
    };
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.what);
        const BackupCheck check = checkBackupFile(c.file);
        ASSERT_TRUE(check.ok) << check.reason.toStdString();
        EXPECT_EQ(check.records, 3);
        const WriteResult restored = restoreIntoOpenDatabase(db, c.file);
        ASSERT_TRUE(restored) << restored.reason.toStdString();
        EXPECT_EQ(schemaOf(db), templateSchema);
        EXPECT_EQ(tableOf(db), atBackup);
        EXPECT_EQ(integrityOf(db), QStringLiteral("ok"));
        // The database is still open here, so a file that came in WAL mode must not have switched
        // it to that mode.
        EXPECT_FALSE(QFileInfo::exists(paths.databaseFile + QStringLiteral("-wal")));

        // What the program does next works as on its own database: an import, a remark.
        {
            CustomerAppender appender(db);
            EntryRow row;
            row[field::kName] = QStringLiteral("新客户");
            row[field::kPhone] = QStringLiteral("13800000000");
            row[field::kAmount] = QStringLiteral("12.5");
            // Stops at the first step that fails and commits only if both rows were appended, so
            // `imported` carries the reason of the failing step.
            const DbStatus imported = [&] {
                DbStatus st = appender.begin();
                for (int i = 0; i < 2 && st; ++i)
                    st = appender.append(row);
                return st ? appender.commit() : st;
            }();
            EXPECT_TRUE(imported) << imported.reason.toStdString();
        }
        // The amounts 1, 2 and 3 come from the fixture and the two 12.5 from the import. A trigger
        // brought along by the file would show here as zeroed, missing or ignored rows.
        EXPECT_EQ(test::storedColumn(db, "x2"), (QStringList{"1.0", "2.0", "3.0", "12.5", "12.5"}));
        // Ids 1 to 3 are restored and 4 and 5 imported. Had the update trigger survived, the first
        // remark would have deleted the other four records.
        const RecordWrites remarked = writeEachRecord(db, QString::fromLatin1(kUpdateRemarkSql),
                                                      {QStringLiteral("已回访")}, {1, 2, 3, 4, 5});
        EXPECT_EQ(remarked.writtenCount, 5);
        EXPECT_EQ(test::storedColumn(db, "bs"), QStringList(5, QStringLiteral("已回访")));
        // The next backup carries the customers and nothing else.
        const QString next = tmp.filePath(QStringLiteral("next.tolu"));
        QFile::remove(next);
        ASSERT_TRUE(backupOpenDatabase(db, next));
        CustomerDatabase copy;
        ASSERT_TRUE(copy.open(next, false).ok);
        EXPECT_EQ(schemaOf(copy), templateSchema);
        copy.close();
        // Back to the three customers, so that neither the next case nor the part after the loop
        // starts from the imported and remarked records.
        ASSERT_TRUE(restoreIntoOpenDatabase(db, backup));
    }

    // A database an older restore left in WAL mode with pages of its own gets the template's
    // settings back.
    db.close();
    {
        sqlite3* d = nullptr;
        ASSERT_EQ(sqlite3_open(paths.databaseFile.toUtf8().constData(), &d), SQLITE_OK);
        // The order matters: VACUUM applies the new page size, and SQLite does not change the page
        // size of a database already in WAL mode.
        ASSERT_EQ(sqlite3_exec(d, "PRAGMA page_size=512; VACUUM; PRAGMA journal_mode=WAL;", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(d);
    }
    ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
    // Proves that the settings did change; without it the comparison after the restore could pass
    // for no reason.
    ASSERT_NE(schemaOf(db), templateSchema);
    ASSERT_TRUE(restoreIntoOpenDatabase(db, backup));
    EXPECT_EQ(schemaOf(db), templateSchema);
    EXPECT_EQ(tableOf(db), atBackup);

    // Taken once for all refused cases: none of them may alter a single byte, so the same bytes
    // serve for each.
    const QByteArray before = test::readFile(paths.databaseFile);
    const Case refused[] = {
        {"a view", hostile("view.tolu", "ALTER TABLE khlist_tolu RENAME TO data; DROP INDEX "
                                        "yunfan; CREATE VIEW khlist_tolu AS SELECT * FROM data;")},
        {"a view that takes inserts",
         hostile("insteadof.tolu",
                 "ALTER TABLE khlist_tolu RENAME TO data; DROP INDEX yunfan; CREATE VIEW "
                 "khlist_tolu AS SELECT * FROM data; CREATE TRIGGER t INSTEAD OF INSERT ON "
                 "khlist_tolu BEGIN SELECT 1; END;")},
        {"the same id twice",
         sqliteFile(
             QStringLiteral("twice.tolu"),
             "CREATE TABLE khlist_tolu (id, ttime, kf, bh, xm, dh, dz, cpname, x1, x2, "
             "kddh, zt, bs); INSERT INTO khlist_tolu (id, xm) VALUES (1, '甲'), (1, '乙');")},
        {"an id that is no number",
         sqliteFile(QStringLiteral("textid.tolu"),
                    "CREATE TABLE khlist_tolu (id, ttime, kf, bh, xm, dh, dz, cpname, x1, x2, "
                    "kddh, zt, bs); INSERT INTO khlist_tolu (id, xm) VALUES ('a1', '甲');")},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const BackupCheck check = checkBackupFile(c.file);
        // Runs even when the check has already refused the file, so the restore is tried without
        // relying on the check.
        const WriteResult restored = restoreIntoOpenDatabase(db, c.file);
        // Either of the two may be the one to refuse. A duplicate id, for example, is legal in a
        // table whose id is no key, and may be found only when the rows are copied. The reason is
        // then taken from whichever refused.
        EXPECT_FALSE(check.ok && restored);
        const QString reason = check.ok ? restored.reason : check.reason;
        EXPECT_TRUE(reason.contains(QStringLiteral("不是本软件的数据库备份")))
            << reason.toStdString();
        EXPECT_EQ(test::readFile(paths.databaseFile), before);
    }
    // Nothing the restores built is left beside the database.
    EXPECT_EQ(QDir(paths.dataFolder).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("khb.qhdb")});
}

TEST_F(RestoreTest, WhatAKilledRestoreLeftBehindIsClearedByTheNext) {
    // A process id that no program has any more: a restore killed while it was copying.
    QProcess killed;
    killed.start(QStringLiteral("sleep"), {QStringLiteral("10")});
    ASSERT_TRUE(killed.waitForStarted());
    const qint64 pid = killed.processId();
    killed.kill();
    // Waiting also collects the ended process. Until that is done, the system still lists its id
    // and it would look alive.
    ASSERT_TRUE(killed.waitForFinished());
    QDir().mkpath(paths.backupFolder);
    const QString name = QStringLiteral(".青禾客户管理系统_20240307_090000.tolu.%1-0badc0de.part");
    // A half-written copy, its journal, and a half-built database beside the real one: leftovers
    // in both folders have to go. The id in the name tells whose they are, and the time in it,
    // 09:00:00, differs from the time of the coming restore.
    const QStringList left = {
        QDir(paths.backupFolder).filePath(name.arg(pid)),
        QDir(paths.backupFolder).filePath(name.arg(pid) + QStringLiteral("-journal")),
        QDir(paths.dataFolder).filePath(QStringLiteral(".khb.qhdb.%1-0badc0de.part").arg(pid))};
    for (const QString& file : left)
        ASSERT_TRUE(test::writeFile(file, QByteArray(4096, 'x')));
    // One of a program still running (this one) may still be written: it stays.
    const QString running =
        QDir(paths.backupFolder).filePath(name.arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(test::writeFile(running, "x"));

    ScriptedDialogs dialogs;
    dialogs.openFileAnswers.push_back(backup);
    ASSERT_TRUE(restoreBackup(db, paths, dialogs, clock));
    for (const QString& file : left)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_TRUE(QFileInfo::exists(running));
}

// Works on folders alone and needs no database, hence no fixture. safetyCopyName only picks a name
// and does not create the file, so the test writes each file itself to make the name taken. The
// numbers then go from none to _2 and _3.
TEST(RestoreNames, TheCopyBeforeARestoreTakesAFreeName) {
    QTemporaryDir tmp;
    const AppPaths paths = AppPaths::fromProgramFolder(tmp.path());
    QDir().mkpath(paths.backupFolder);
    const QDateTime at(QDate(2024, 3, 7), QTime(9, 5, 3));
    const QString first = safetyCopyName(paths, at);
    EXPECT_EQ(QFileInfo(first).fileName(), QStringLiteral("青禾客户管理系统_20240307_090503.tolu"));
    ASSERT_TRUE(test::writeFile(first, "x"));
    const QString second = safetyCopyName(paths, at);
    EXPECT_EQ(QFileInfo(second).fileName(),
              QStringLiteral("青禾客户管理系统_20240307_090503_2.tolu"));
    ASSERT_TRUE(test::writeFile(second, "x"));
    EXPECT_EQ(QFileInfo(safetyCopyName(paths, at)).fileName(),
              QStringLiteral("青禾客户管理系统_20240307_090503_3.tolu"));
}

} // namespace
} // namespace qh
