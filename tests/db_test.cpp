/*
 * Checks the customer database from its template bytes up to failure wording. Tests on the fixture
 * share one open connection, db, in a temporary program folder made anew for each of them; the
 * plain tests build their own folder or need none. Results are often checked by a second route,
 * such as raw SQLite calls or the bytes on disk, so a mistake made alike in writing and reading
 * still shows. Failures are provoked with damaged files, locks and refused writes, then followed
 * into the status, the Chinese reason and the state of the data afterwards.
 */
#include "base/app_paths.h"
#include "base/failure_reason.h"
#include "db/customer_database.h"
#include "db/sqlite_book.h"
#include "write_fault.h"

#include "base/date_text.h"
#include "database_fixture.h"
#include "db/schema.h"
#include "foreign_lock.h"
#include "qt_printers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace qh {
namespace {

using namespace std::chrono_literals;

// The two statements the program's database must hold, as written by hand here rather than taken
// from the program, so a changed constant is caught.
const char* const kTableSql =
    "CREATE TABLE khlist_tolu (id INTEGER PRIMARY KEY UNIQUE, ttime DATE, kf VARCHAR (30), "
    "bh VARCHAR (30), xm VARCHAR (30), dh VARCHAR (25), dz VARCHAR (250), cpname VARCHAR (250), "
    "x1 DOUBLE, x2 DOUBLE, kddh VARCHAR (30), zt VARCHAR (20), bs VARCHAR (252))";
// Compared character by character with the text SQLite keeps for the index, so spaces and column
// order count too.
const char* const kIndexSql = "CREATE INDEX yunfan ON khlist_tolu (id, ttime, kf, bh, xm, dh, dz, "
                              "cpname, x1, x2, kddh, zt, bs)";

// Gives empty bytes for a file that cannot be opened as well as for an empty one; comparing with
// content that is not empty therefore fails in both cases.
QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// WriteOnly truncates, so what was in the file before is gone, and empty bytes leave an empty
// file. The flush brings an error held back by Qt's buffer into the result.
bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

// SQLite's header stores its numbers high byte first. The bytes 0x10 0x00 give 16, then 16 * 256 +
// 0 = 4096. The cast to quint8 matters where char is signed: 0x80 would otherwise extend its sign
// over the bytes already gathered. The caller keeps at + size within the array and size at 4 or
// less.
quint32 bigEndian(const QByteArray& b, int at, int size) {
    quint32 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

// Helpers that work on the fixture's one connection, so they also see, and wait for, whatever
// transaction a test has open on it.
class DatabaseTest : public test::DatabaseFixture {
protected:
    // The condition is pasted into the SQL as it stands, so pass only literal text; the default 1
    // is true for each row. A query without a result row gives -1, which keeps a failure apart
    // from a count of 0.
    int count(const QString& where = QStringLiteral("1")) {
        ResultSet rs =
            db.query(QStringLiteral("SELECT count(*) AS n FROM khlist_tolu WHERE ") + where);
        return rs.atEnd() ? -1 : rs.readInteger("n");
    }

    // Only xm is set: SQLite assigns the id, and the remaining columns stay NULL, which the test
    // of empty columns relies on.
    DbStatus insertName(const QString& name) {
        return db.execute(QStringLiteral("INSERT INTO khlist_tolu (xm) VALUES (?)"), {name});
    }

    // Ids grow with each insert here, so ordering by id gives the order of insertion. A failed
    // query is at its end at once and yields an empty list.
    QStringList names() {
        QStringList out;
        for (ResultSet rs = db.query(QStringLiteral("SELECT xm FROM khlist_tolu ORDER BY id"));
             !rs.atEnd(); rs.next())
            out << rs.readText("xm");
        return out;
    }

    // A sound database gives the single row "ok"; otherwise the first row names a problem. With no
    // row at all the error text is returned instead, so the failed comparison prints the cause.
    QString integrity() {
        ResultSet rs = db.query(QStringLiteral("PRAGMA integrity_check"));
        return rs.atEnd() ? QStringLiteral("<no result: %1>").arg(rs.errorText()) : rs.textAt(0);
    }
};

// Reads the header fields straight from the bytes, then opens a copy with plain SQLite calls, so
// the program's own database class takes no part in the verdict.
TEST(DatabaseTemplate, IsAnEmptyFourPageUtf8DatabaseWithExactlyTheSchema) {
    const QByteArray image = databaseTemplate();
    // Four pages of 4096 bytes: one for the schema table and one root page each for the table and
    // its two indexes.
    ASSERT_EQ(image.size(), 16384);
    // The signature is 15 letters and a zero byte; the explicit length 16 keeps that zero in the
    // comparison.
    EXPECT_EQ(image.left(16), QByteArray("SQLite format 3", 16));
    EXPECT_EQ(bigEndian(image, 16, 2), 4096u); // page size
    EXPECT_EQ(bigEndian(image, 28, 4), 4u);    // pages in the file
    EXPECT_EQ(bigEndian(image, 44, 4), 4u);    // schema format
    EXPECT_EQ(bigEndian(image, 56, 4), 1u);    // text encoding: UTF-8

    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("t.qhdb"));
    ASSERT_TRUE(writeAll(file, image));
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    struct Entry {
        std::string type, name, table, sql;
        // EXPECT_EQ on the two vectors needs this to compare entry by entry.
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> entries;
    sqlite3_stmt* st = nullptr;
    // The automatic index has NULL for its SQL, and a std::string cannot be made from the null
    // pointer SQLite would return for it, hence ifnull. Ordering by rowid fixes the order that the
    // expected list is written in.
    ASSERT_EQ(sqlite3_prepare_v2(raw,
                                 "SELECT type, name, tbl_name, ifnull(sql, '<none>') FROM "
                                 "sqlite_master ORDER BY rowid",
                                 -1, &st, nullptr),
              SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) {
        Entry e;
        for (int i = 0; i < 4; ++i) {
            // Binds to the member for column i, in the order of the SELECT above.
            std::string& s = i == 0 ? e.type : i == 1 ? e.name : i == 2 ? e.table : e.sql;
            s = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        }
        entries.push_back(e);
    }
    // Must come before sqlite3_close, which refuses to close a connection that still has
    // statements.
    sqlite3_finalize(st);
    // The automatic index comes from UNIQUE on id: an INTEGER PRIMARY KEY alone is the rowid and
    // needs no index of its own.
    const std::vector<Entry> expected = {
        {"table", "khlist_tolu", "khlist_tolu", kTableSql},
        {"index", "sqlite_autoindex_khlist_tolu_1", "khlist_tolu", "<none>"},
        {"index", "yunfan", "khlist_tolu", kIndexSql},
    };
    EXPECT_EQ(entries, expected);

    // Returns the first column of the first row as text. A statement that fails leaves the string
    // empty, which matches none of the expected values; finalizing a null statement does nothing.
    auto pragma = [&](const char* sql) {
        std::string out;
        sqlite3_stmt* p = nullptr;
        if (sqlite3_prepare_v2(raw, sql, -1, &p, nullptr) == SQLITE_OK &&
            sqlite3_step(p) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(p, 0));
        sqlite3_finalize(p);
        return out;
    };
    EXPECT_EQ(pragma("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(pragma("PRAGMA encoding"), "UTF-8");
    EXPECT_EQ(pragma("PRAGMA page_size"), "4096");
    EXPECT_EQ(pragma("SELECT count(*) FROM khlist_tolu"), "0");
    sqlite3_close(raw);
}

TEST(AppPathsTest, DerivesEveryPathFromTheProgramFolder) {
    // With or without a slash at the end, the folder must give the same paths. Only dataFolder
    // keeps a closing slash.
    for (const QString& folder : {QStringLiteral("/opt/青禾"), QStringLiteral("/opt/青禾/")}) {
        const AppPaths p = AppPaths::fromProgramFolder(folder);
        EXPECT_EQ(p.programFolder, QStringLiteral("/opt/青禾"));
        EXPECT_EQ(p.dataFolder, QStringLiteral("/opt/青禾/data/"));
        EXPECT_EQ(p.databaseFile, QStringLiteral("/opt/青禾/data/khb.qhdb"));
        EXPECT_EQ(p.printSettingsFile, QStringLiteral("/opt/青禾/data/print.ini"));
        EXPECT_EQ(p.backupFolder, QStringLiteral("/opt/青禾/数据库备份"));
    }
}

TEST(FormatTradeDate, YearWithoutLeadingZerosAndTwoDigitMonthAndDay) {
    EXPECT_EQ(formatTradeDate(QDate(2024, 3, 7)), QStringLiteral("2024-03-07"));
    EXPECT_EQ(formatTradeDate(QDate(2018, 12, 31)), QStringLiteral("2018-12-31"));
    // A year below 1000 tells this format from ISO text, which would pad it to 0100-01-01.
    EXPECT_EQ(formatTradeDate(QDate(100, 1, 1)), QStringLiteral("100-01-01"));
}

TEST(EnsureDatabaseFile, FirstRunCreatesFolderAndTemplateSecondRunTouchesNothing) {
    QTemporaryDir tmp;
    // A program folder whose name is Chinese, as a user's install may be.
    const AppPaths paths = AppPaths::fromProgramFolder(tmp.filePath(QStringLiteral("青禾")));
    // The first call has to make the folder itself; had it existed already, the test would not
    // show that.
    ASSERT_FALSE(QFileInfo::exists(paths.dataFolder));

    ensureDatabaseFile(paths);
    ASSERT_TRUE(QFileInfo(paths.dataFolder).isDir());
    EXPECT_EQ(readAll(paths.databaseFile), databaseTemplate());
    // Nothing else lands in the data folder (no leftover temporary file).
    EXPECT_EQ(QDir(paths.dataFolder).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("khb.qhdb")});

    {
        CustomerDatabase db;
        ASSERT_TRUE(openCustomerDatabase(db, paths));
        ResultSet rs = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
        ASSERT_FALSE(rs.atEnd());
        EXPECT_EQ(rs.integerAt(0), 0);
        // Ends the read before the insert, so no statement is still active on the connection when
        // it writes.
        rs.close();
        ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (xm) VALUES (?)"),
                               {QStringLiteral("李四")}));
    }
    const QByteArray withRecord = readAll(paths.databaseFile);
    // The file must differ from the template by now, or the next comparison could not tell a file
    // left alone from one written anew.
    ASSERT_NE(withRecord, databaseTemplate());
    ensureDatabaseFile(paths);
    EXPECT_EQ(readAll(paths.databaseFile), withRecord);

    // Not even a file that is no database is replaced: the open failure must show instead.
    ASSERT_TRUE(writeAll(paths.databaseFile, "abc"));
    ensureDatabaseFile(paths);
    EXPECT_EQ(readAll(paths.databaseFile), QByteArray("abc"));
}

TEST_F(DatabaseTest, ChineseTextIsStoredAsUtf8AndReadsBackEqual) {
    const QString name = QStringLiteral("欧阳娜娜");
    const QString address = QStringLiteral("广东省深圳市南山区科技园“一号”路 12 号");
    // The last value is bound as an integer; the DOUBLE column x2 turns it into a floating value,
    // read back below as 100.0.
    ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, xm, dz, x1, x2) "
                                          "VALUES (?, ?, ?, ?, ?)"),
                           {QStringLiteral("2024-03-07"), name, address, 12.5, qint64(100)}));
    {
        ResultSet rs = db.query(QStringLiteral("SELECT * FROM khlist_tolu"));
        ASSERT_FALSE(rs.atEnd());
        EXPECT_EQ(rs.readText("xm"), name);
        EXPECT_EQ(rs.readText("dz"), address);
        EXPECT_EQ(rs.readText("ttime"), QStringLiteral("2024-03-07"));
        EXPECT_EQ(rs.readDouble("x1"), 12.5);
        EXPECT_EQ(rs.readDouble("x2"), 100.0);
        EXPECT_GT(rs.readInteger("id"), 0);
        // Exactly one row: the step past it ends the result without marking it failed, which is
        // how a normal end differs from an error.
        EXPECT_FALSE(rs.next());
        EXPECT_TRUE(rs.atEnd());
        EXPECT_FALSE(rs.failed());
    }
    db.close();
    const QByteArray file = readAll(paths.databaseFile);
    // Reading back equal would also hold if text were converted wrongly both ways. Finding the
    // UTF-8 bytes in the raw file settles how it is stored.
    EXPECT_NE(file.indexOf(name.toUtf8()), -1);
    EXPECT_NE(file.indexOf(address.toUtf8()), -1);
}

TEST_F(DatabaseTest, NullColumnsReadAsEmptyTextAndZero) {
    ASSERT_TRUE(insertName(QStringLiteral("王五")));
    ResultSet rs = db.query(QStringLiteral("SELECT * FROM khlist_tolu"));
    ASSERT_FALSE(rs.atEnd());
    for (const char* c : {"ttime", "kf", "bh", "dh", "dz", "cpname", "kddh", "zt", "bs"}) {
        EXPECT_TRUE(rs.readText(c).isEmpty()) << c;
        // Empty text alone could also be a stored empty string; this shows that the column really
        // is NULL.
        EXPECT_TRUE(rs.isNullAt(rs.columnIndex(c))) << c;
    }
    EXPECT_EQ(rs.readDouble("x1"), 0.0);
    EXPECT_EQ(rs.readDouble("x2"), 0.0);
    EXPECT_EQ(rs.readInteger("x1"), 0);
    // An unknown column reads as empty, not as a crash.
    EXPECT_TRUE(rs.readText("nosuch").isEmpty());
    EXPECT_EQ(rs.readDouble("nosuch"), 0.0);
}

TEST_F(DatabaseTest, FailuresReachTheCallerWithAnErrorText) {
    // The table does not exist, so this one fails while the statement is being prepared.
    DbStatus st = db.execute(QStringLiteral("INSERT INTO nosuch VALUES (1)"));
    EXPECT_FALSE(st.ok);
    EXPECT_FALSE(st.detail.isEmpty());
    // A constraint failure at step time, not at prepare time.
    ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (id, xm) VALUES (7, 'a')")));
    st = db.execute(QStringLiteral("INSERT INTO khlist_tolu (id, xm) VALUES (7, 'b')"));
    EXPECT_FALSE(st.ok);
    EXPECT_TRUE(st.detail.contains(QStringLiteral("UNIQUE"))) << st.detail.toStdString();

    ResultSet rs = db.query(QStringLiteral("SELECT nosuch FROM khlist_tolu"));
    // A failed query looks like an empty one to a loop that asks only atEnd(); failed() is what
    // tells them apart.
    EXPECT_TRUE(rs.atEnd());
    EXPECT_TRUE(rs.failed());
    EXPECT_FALSE(rs.next());
}

TEST(DamagedDatabase, OpensButEveryStatementFails) {
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("khb.qhdb"));
    // As long as the real template but without SQLite's signature, so the size gives nothing away.
    ASSERT_TRUE(writeAll(file, QByteArray(16384, 'x')));
    CustomerDatabase db;
    // SQLite does not read the header on opening, so the damage shows only with the first
    // statement.
    ASSERT_TRUE(db.open(file, false).ok);
    const DbStatus st = db.execute(QStringLiteral("INSERT INTO khlist_tolu (xm) VALUES ('a')"));
    EXPECT_FALSE(st.ok);
    EXPECT_FALSE(st.detail.isEmpty());
    ResultSet rs = db.query(QStringLiteral("SELECT * FROM khlist_tolu"));
    EXPECT_TRUE(rs.atEnd());
    EXPECT_TRUE(rs.failed());
}

// The window tells the user (MainWindowTest.UnreadableDatabaseShowsTheOpenFailureOnceAndEnds).
TEST(OpenCustomerDatabase, FailureSaysWhyAndCreatesNothing) {
    struct Case {
        const char* what;
        bool makeDirectory; // the database path is a folder
    };
    for (const Case c : {Case{"missing file", false}, Case{"path is a folder", true}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const AppPaths paths = AppPaths::fromProgramFolder(tmp.path());
        // The data folder exists in both cases, which leaves the database path itself as the one
        // thing wrong.
        QDir().mkpath(paths.dataFolder);
        if (c.makeDirectory)
            QDir().mkpath(paths.databaseFile);
        CustomerDatabase db;
        const DbStatus st = openCustomerDatabase(db, paths);
        EXPECT_FALSE(st.ok);
        EXPECT_FALSE(st.reason.isEmpty());
        EXPECT_FALSE(db.isOpen());
        // Whatever stood at the path is still there: the folder remains a folder, and the missing
        // file has not become one.
        EXPECT_EQ(QFileInfo(paths.databaseFile).isDir(), c.makeDirectory);
        if (!c.makeDirectory) {
            EXPECT_FALSE(QFileInfo::exists(paths.databaseFile)); // not created by the open
        }
    }
}

TEST_F(DatabaseTest, OpeningWhenOpenChangesNothing) {
    ASSERT_TRUE(insertName(QStringLiteral("赵六")));
    const AppPaths elsewhere = AppPaths::fromProgramFolder(tmp.filePath(QStringLiteral("nowhere")));
    // Succeeds although nothing exists at that path, because db is already open; the checks below
    // show that it still serves the first file.
    EXPECT_TRUE(openCustomerDatabase(db, elsewhere));
    EXPECT_EQ(db.path(), paths.databaseFile);
    EXPECT_EQ(names(), QStringList{QStringLiteral("赵六")});
    EXPECT_FALSE(QFileInfo::exists(elsewhere.dataFolder));
    closeCustomerDatabase(db);
    EXPECT_FALSE(db.isOpen());
    closeCustomerDatabase(db); // harmless when closed
}

// Thread A holds a transaction open for a while; thread B writes meanwhile. B's write must wait
// for A's end and must never become part of A's transaction.
TEST_F(DatabaseTest, TransactionBelongsToTheThreadThatBeganIt) {
    for (const bool commitA : {true, false}) {
        SCOPED_TRACE(commitA ? "A commits" : "A rolls back");
        ASSERT_TRUE(db.execute(QStringLiteral("DELETE FROM khlist_tolu")));
        // The flags order the two threads. The statuses start at -1, so a step that was never
        // reached differs from one that failed with 0.
        std::atomic<bool> aInside{false}, aEnding{false}, bWaitedForA{false};
        std::atomic<int> aStatus{-1}, bStatus{-1}, bSawUncommitted{-1};

        std::thread a([&] {
            if (!db.beginTransaction())
                return;
            aStatus = insertName(QStringLiteral("A")) ? 1 : 0;
            // Set only after the insert, so B starts while an uncommitted row exists. The pause
            // that follows gives B time to run into the transaction.
            aInside = true;
            std::this_thread::sleep_for(300ms);
            // Raised before the transaction ends, not after: B may run the moment it is released
            // and must already find the flag set.
            aEnding = true;
            const DbStatus end = commitA ? db.commitTransaction() : db.rollbackTransaction();
            if (!end)
                aStatus = 0;
        });
        std::thread b([&] {
            while (!aInside)
                std::this_thread::yield();
            // A read must not see A's uncommitted row either: it waits like the write.
            bSawUncommitted = count(QStringLiteral("xm = 'A'"));
            bStatus = insertName(QStringLiteral("B")) ? 1 : 0;
            // Had B's calls slipped through without waiting, they would have finished during A's
            // pause and found the flag still false.
            bWaitedForA = aEnding.load();
        });
        a.join();
        b.join();
        EXPECT_EQ(aStatus, 1);
        EXPECT_EQ(bStatus, 1);
        EXPECT_TRUE(bWaitedForA);
        // B counts after A has ended: one row after a commit, none after a rollback.
        EXPECT_EQ(bSawUncommitted, commitA ? 1 : 0);
        // B's row outlives A's rollback, which it could not do as part of A's transaction.
        EXPECT_EQ(names(), commitA ? (QStringList{QStringLiteral("A"), QStringLiteral("B")})
                                   : QStringList{QStringLiteral("B")});
        // The connection is free again for everyone.
        EXPECT_TRUE(db.beginTransaction());
        EXPECT_TRUE(insertName(QStringLiteral("C")));
        EXPECT_TRUE(db.commitTransaction());
    }
}

TEST_F(DatabaseTest, ClosingReleasesAnOpenTransaction) {
    ASSERT_TRUE(db.beginTransaction());
    ASSERT_TRUE(insertName(QStringLiteral("A")));
    db.close();
    // Another thread can use the handle again (it would wait forever on a leaked lock).
    std::atomic<bool> reopened{false};
    std::thread other([&] { reopened = db.open(paths.databaseFile, false).ok; });
    other.join();
    ASSERT_TRUE(reopened);
    // The row was never committed, so closing has to discard it.
    EXPECT_EQ(count(), 0);
}

TEST_F(DatabaseTest, ScopedWriteFailureFailsACommitAndLosesNothing) {
    ASSERT_TRUE(insertName(QStringLiteral("kept")));
    // The commit writes the journal's header and then page after page; let a varying amount
    // through before the failure so it strikes at different points of the commit.
    for (const size_t allow : {size_t(0), size_t(12), size_t(4096), size_t(40000)}) {
        SCOPED_TRACE(allow);
        // From the second round on, this also shows that the failed commit left no transaction
        // open.
        ASSERT_TRUE(db.beginTransaction());
        // 200 characters of 3 bytes make 600 bytes a row, so 300 rows carry 180000 bytes in dz
        // alone. That is far above the largest allowance of 40000, so the commit cannot finish
        // before writes begin to fail.
        const QString big(200, QChar(u'长'));
        for (int i = 0; i < 300; ++i) {
            ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (xm, dz) VALUES (?, ?)"),
                                   {QStringLiteral("lost"), big}));
        }
        DbStatus st;
        {
            // Lives only around the commit: the inserts before it and the checks after it need
            // writes that work.
            ScopedWriteFailure fail(allow);
            ASSERT_TRUE(fail.installed());
            st = db.commitTransaction();
        }
        EXPECT_FALSE(st.ok);
        EXPECT_FALSE(st.detail.isEmpty());
        // The seam fails writes as a full disk does; the user is told so in Chinese.
        EXPECT_EQ(st.reason, QStringLiteral("磁盘空间不足")) << st.detail.toStdString();
        EXPECT_EQ(names(), QStringList{QStringLiteral("kept")});
        EXPECT_EQ(integrity(), QStringLiteral("ok"));
    }
    // Usable again, and what is on disk agrees after a fresh open.
    ASSERT_TRUE(db.beginTransaction());
    ASSERT_TRUE(insertName(QStringLiteral("later")));
    ASSERT_TRUE(db.commitTransaction());
    db.close();
    ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("kept"), QStringLiteral("later")}));
    EXPECT_EQ(integrity(), QStringLiteral("ok"));
}

TEST_F(DatabaseTest, ScopedWriteFailureFailsAPlainStatement) {
    {
        ScopedWriteFailure fail;
        ASSERT_TRUE(fail.installed());
        // Outside a transaction each statement commits by itself, so the failure strikes within
        // the insert.
        const DbStatus st = insertName(QStringLiteral("lost"));
        EXPECT_FALSE(st.ok);
        EXPECT_FALSE(st.detail.isEmpty());
    }
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(insertName(QStringLiteral("kept")));
    EXPECT_EQ(names(), QStringList{QStringLiteral("kept")});

    // Nested: the inner one ending does not lift the outer one's failure.
    {
        ScopedWriteFailure outer;
        {
            ScopedWriteFailure inner;
            EXPECT_FALSE(insertName(QStringLiteral("lost")).ok);
        }
        EXPECT_FALSE(insertName(QStringLiteral("lost")).ok);
    }
    EXPECT_TRUE(insertName(QStringLiteral("kept too")));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("kept"), QStringLiteral("kept too")}));
}

TEST_F(DatabaseTest, FailuresCarryAChineseReason) {
    // A statement the table refuses, a query that cannot prepare, a locked file and a file that
    // is no database: each keeps SQLite's code so the reason can be told in Chinese.
    const DbStatus dup =
        db.execute(QStringLiteral("INSERT INTO khlist_tolu (id, xm) VALUES (1, 'a'), (1, 'b')"));
    // Both rows ask for id 1. SQLite undoes the whole statement when the second is refused, so the
    // first does not stay either.
    EXPECT_EQ(dup.reason, QStringLiteral("数据不符合数据库的约束"));
    ResultSet bad = db.query(QStringLiteral("SELECT nosuch FROM khlist_tolu"));
    EXPECT_TRUE(bad.failed());
    EXPECT_TRUE(bad.reason().startsWith(QStringLiteral("数据库出错（")))
        << bad.reason().toStdString();

    // A second connection to the same file. The uncommitted insert on db holds the write lock that
    // this one then meets.
    CustomerDatabase other;
    ASSERT_TRUE(other.open(paths.databaseFile, false).ok);
    ASSERT_TRUE(db.beginTransaction());
    ASSERT_TRUE(insertName(QStringLiteral("held")));
    sqlite3* raw = withSqliteConnection(other, [](sqlite3* c) { return c; });
    // No waiting: the lock is held by this same thread, which could not release it while the other
    // connection waits.
    sqlite3_busy_timeout(raw, 0);
    const DbStatus locked =
        other.execute(QStringLiteral("INSERT INTO khlist_tolu (xm) VALUES ('x')"));
    EXPECT_EQ(locked.reason, QStringLiteral("数据库正被其他程序使用"))
        << locked.detail.toStdString();
    ASSERT_TRUE(db.rollbackTransaction());
    other.close();

    const QString junk = tmp.filePath(QStringLiteral("junk.qhdb"));
    ASSERT_TRUE(writeAll(junk, QByteArray(8192, 'x')));
    CustomerDatabase broken;
    ASSERT_TRUE(broken.open(junk, false).ok); // SQLite reads the header only when asked
    ResultSet rs = broken.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
    EXPECT_EQ(rs.reason(), QStringLiteral("数据库文件已损坏")) << rs.errorText().toStdString();
}

TEST_F(DatabaseTest, OpeningALockedFileNeverWaitsAndStatementsWaitAndTellWhy) {
    ASSERT_TRUE(insertName(QStringLiteral("甲")));
    db.close();
    // Taken only after db is closed, so that the test's own connection is not in the way of the
    // lock.
    test::ForeignLock lock(paths.databaseFile);
    ASSERT_TRUE(lock.held());
    // A wait for the lock would last a minute.
    db.setBusyTimeout(60000);

    // The window opens the database before it is shown: no part of the open may wait.
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
    // Half of the 60 second timeout: an open that waited would go well past it, while a slow
    // machine still has ample room.
    EXPECT_LT(t.elapsed(), 30000);

    // A statement waits out the timeout, then fails as a busy database and says so.
    db.setBusyTimeout(1500);
    t.restart();
    ResultSet rs = db.query(QStringLiteral("SELECT xm FROM khlist_tolu"));
    // Slightly below the 1500 ms set above, to allow for timer rounding; a statement that gave up
    // at once would fall far short.
    EXPECT_GE(t.elapsed(), 1400);
    ASSERT_TRUE(rs.failed());
    EXPECT_TRUE(rs.status().isBusy()) << rs.errorText().toStdString();
    EXPECT_EQ(rs.reason(), QStringLiteral("数据库正被其他程序使用"));
    rs.close();

    // Once the lock is gone the same connection reads, with the larger page cache in place.
    lock.release();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("甲")}));
    ResultSet cache = db.query(QStringLiteral("PRAGMA cache_size"));
    // SQLite takes a negative cache size as KiB, not pages: 65536 KiB are 64 MiB.
    EXPECT_EQ(cache.integerAt(0), -65536);
}

TEST(FailureReason, SystemErrorsInChinese) {
    const struct {
        int err;
        const char16_t* reason;
    } cases[] = {
        {ENOSPC, u"磁盘空间不足"},     {EACCES, u"没有写入权限"}, {EROFS, u"磁盘是只读的"},
        {EISDIR, u"目标是一个文件夹"}, {ENOENT, u"文件夹不存在"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeSystemError(c.err), QString::fromUtf16(c.reason)) << c.err;
    // No wording: the system's own text is kept, marked as such.
    EXPECT_EQ(describeSystemError(EXDEV, QStringLiteral("Invalid cross-device link")),
              QStringLiteral("系统错误（Invalid cross-device link）"));
    // A full disk reads the same whether the system or SQLite reports it.
    EXPECT_EQ(sqliteStatus(SQLITE_FULL, QStringLiteral("database or disk is full")).reason,
              QStringLiteral("磁盘空间不足"));
    // An extended code, 1032: its low byte, 8, is SQLITE_READONLY, whose wording is expected here.
    EXPECT_EQ(sqliteStatus(SQLITE_READONLY_DBMOVED).reason,
              QStringLiteral("数据库是只读的，没有写入权限"));
}

TEST(FailureReason, ForeignOrEmptyFileAndBusyCodes) {
    // An empty file in the database's place is an empty database to SQLite: no table in it.
    QTemporaryDir tmp;
    const QString empty = tmp.filePath(QStringLiteral("khb.qhdb"));
    ASSERT_TRUE(writeAll(empty, {}));
    CustomerDatabase db;
    ASSERT_TRUE(db.open(empty, false).ok);
    ResultSet rs = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
    EXPECT_EQ(rs.reason(), QStringLiteral("数据库里没有客户数据表"))
        << rs.errorText().toStdString();
    // A missing table is a lasting fault, unlike a lock, which another try may find gone.
    EXPECT_FALSE(rs.status().isBusy());

    // Covers extended codes too: SQLITE_BUSY_SNAPSHOT is 517, with 5, SQLITE_BUSY, in its low
    // byte. Damage, read errors and success must not count as busy.
    const struct {
        int code;
        bool busy;
    } codes[] = {{SQLITE_BUSY, true},        {SQLITE_BUSY_SNAPSHOT, true},
                 {SQLITE_LOCKED, true},      {SQLITE_PROTOCOL, true},
                 {SQLITE_CORRUPT, false},    {SQLITE_NOTADB, false},
                 {SQLITE_IOERR_READ, false}, {SQLITE_OK, false}};
    for (const auto& c : codes)
        EXPECT_EQ(sqliteStatus(c.code).isBusy(), c.busy) << c.code;
}

} // namespace
} // namespace qh
