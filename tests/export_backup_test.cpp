/*
 * Tests the database backup from the proposed file name to the finished copy. The tests on names
 * call the two name helpers directly; those on the user's path run backupDatabase against scripted
 * dialogs and then inspect the recorded dialogs and message boxes; the rest call the copying
 * functions with a target path and read the WriteResult. Tests built on BackupTest start from an
 * open database with a known number of customers, so a copy is judged by its integrity check and
 * row count, read over a separate connection. The last database tests add locks and concurrent
 * writers, where the allowed row count is a range worked out from counters read before and after
 * the copy.
 */
#include "base/app_paths.h"
#include "base/dialog_seam.h"
#include "db/customer_database.h"
#include "db/sqlite_book.h"
#include "export/backup.h"
#include "write_fault.h"

#include "database_fixture.h"
#include "export_fixture.h"
#include "qt_printers.h"
#include "scripted_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace qh {
namespace {

// What a copy holds, read with a connection of its own.
struct CopyCheck {
    QString integrity;
    // Stays -1 when the file cannot be opened or has no khlist_tolu table, so a broken copy is
    // never mistaken for an empty one.
    qint64 rows = -1;
};

// Runs both queries on a read-only connection, so the check cannot create or repair the file it
// judges. A failure at any point leaves that field at its default, and the caller's comparison
// then fails.
CopyCheck checkCopy(const QString& path) {
    CopyCheck check;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        // A sound database answers with the single row "ok"; otherwise the first row describes a
        // problem, so reading one row is enough. The text belongs to the statement and has to be
        // copied into the QString before the finalize.
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            check.integrity =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        // Harmless when the prepare failed: SQLite sets the statement to null then, and finalizing
        // null does nothing.
        sqlite3_finalize(st);
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM khlist_tolu", -1, &st, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            check.rows = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    // Outside the if on purpose: sqlite3_open_v2 can hand back a handle even when it fails, and
    // that handle has to be closed too.
    sqlite3_close(db);
    return check;
}

// The 200-character address makes each row at least 400 bytes of text, so a few hundred customers
// already spread over many pages and a copy has real work to do. The number n makes the name and
// the remark differ from row to row.
DbStatus insertCustomer(CustomerDatabase& db, int n) {
    return db.execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, kf, xm, dz, x1, x2, bs) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                      {QStringLiteral("2024-03-07"), QStringLiteral("小王"),
                       QStringLiteral("客户%1").arg(n), QString(200, u'址'), 1.5, 100.0,
                       QStringLiteral("备注%1").arg(n)});
}

// A program folder with its database open and holding some customers.
class BackupTest : public test::DatabaseFixture {
protected:
    void SetUp() override {
        DatabaseFixture::SetUp();
        // One transaction around the loop; otherwise each insert would be a commit of its own,
        // with its own journal and sync.
        ASSERT_TRUE(db.beginTransaction().ok);
        for (int i = 0; i < kRows; ++i)
            ASSERT_TRUE(insertCustomer(db, i).ok);
        ASSERT_TRUE(db.commitTransaction().ok);
    }

    // A multiple of 5, which the concurrent-writer test needs: it adds rows in fives and checks
    // that the copied count divides by 5.
    static constexpr int kRows = 500;
    // Fixed, so the proposed name is predictable. Month, day, hour, minute and second all have one
    // digit, which makes missing zero padding visible: the name must end in 20240307_090503.
    const QDateTime clock{QDate(2024, 3, 7), QTime(9, 5, 3)};
};

TEST(BackupName, ProposedFromTheClockWithItsPadding) {
    struct Case {
        QDateTime at;
        const char* name;
    };
    // The first case needs a leading zero in each field after the year, the second in none, and
    // the third is midnight, where the time must still be written as six zeros.
    const Case cases[] = {
        {QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3)), "青禾客户管理系统_20240307_090503"},
        {QDateTime(QDate(2023, 12, 25), QTime(23, 59, 59)), "青禾客户管理系统_20231225_235959"},
        {QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0)), "青禾客户管理系统_20250101_000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proposedBackupName(c.at), QString::fromUtf8(c.name));
}

TEST(BackupName, ToluIsAppendedUnlessTheNameEndsInItExactly) {
    struct Case {
        const char* chosen;
        const char* written;
    };
    // The suffix test is case-sensitive and includes the dot: ".TOLU" does not count and gets a
    // second suffix, and a bare "tolu" becomes "tolu.tolu". Another extension such as ".qhdb" is
    // kept, not swapped.
    const Case cases[] = {{"月底备份", "月底备份.tolu"},
                          {"月底备份.tolu", "月底备份.tolu"},
                          {"月底备份.TOLU", "月底备份.TOLU.tolu"},
                          {"月底备份.qhdb", "月底备份.qhdb.tolu"},
                          {"tolu", "tolu.tolu"}};
    for (const Case& c : cases)
        EXPECT_EQ(backupFileName(QString::fromUtf8(c.chosen)), QString::fromUtf8(c.written));
}

// The scripted answer has no extension, so this follows the name from the dialog through the added
// suffix to the file on disk and the path shown in the success box.
TEST_F(BackupTest, AsksInTheBackupFolderAndWritesAConsistentCopy) {
    ScriptedDialogs dialogs;
    dialogs.fileAnswers.push_back(QDir(paths.backupFolder).filePath(QStringLiteral("月底备份")));
    backupDatabase(db, paths, dialogs, clock);

    ASSERT_EQ(dialogs.shownFileDialogs.size(), 1u);
    const FileDialogRequest& asked = dialogs.shownFileDialogs[0];
    EXPECT_EQ(asked.title, QStringLiteral("备份为"));
    // The backups already in the folder are .tolu files; the user sees them.
    EXPECT_EQ(asked.filter, QStringLiteral("客户数据库文件 (*.qhdb *.tolu)"));
    EXPECT_EQ(asked.folder, paths.backupFolder);
    EXPECT_EQ(asked.name, QStringLiteral("青禾客户管理系统_20240307_090503"));
    EXPECT_TRUE(QFileInfo(paths.backupFolder).isDir());

    const QString written = QDir(paths.backupFolder).filePath(QStringLiteral("月底备份.tolu"));
    ASSERT_EQ(dialogs.shownMessages.size(), 1u);
    // The box says where the file went: the name with ".tolu" added, in full.
    EXPECT_EQ(dialogs.shownMessages[0].text, QStringLiteral("数据库备份成功！！！\n备份文件：") +
                                                 QDir::toNativeSeparators(written));
    EXPECT_EQ(dialogs.shownMessages[0].title, QStringLiteral("恭喜"));
    EXPECT_EQ(dialogs.shownMessages[0].buttons, MessageButtons::Ok);

    const CopyCheck copy = checkCopy(written);
    EXPECT_EQ(copy.integrity, QStringLiteral("ok"));
    EXPECT_EQ(copy.rows, kRows);
    // Hidden files are listed as well because the temporary names start with a dot; without that
    // flag a leftover would go unnoticed.
    EXPECT_EQ(QDir(paths.backupFolder).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("月底备份.tolu")})
        << "no temporary or journal file is left";
}

// No file answer is queued, which the scripted dialogs treat as a cancel. The folder has to exist
// all the same, since it is where the dialog opens.
TEST_F(BackupTest, CancelCopiesNothingButTheFolderExists) {
    ScriptedDialogs dialogs;
    backupDatabase(db, paths, dialogs, clock);
    EXPECT_TRUE(dialogs.shownMessages.empty());
    EXPECT_TRUE(QFileInfo(paths.backupFolder).isDir());
    EXPECT_TRUE(QDir(paths.backupFolder).isEmpty(QDir::Files | QDir::Hidden));
}

// Calls the copy directly, so no question is asked. The old file is 100000 bytes of 'x', not a
// database: only a real replacement can give a readable copy with kRows rows.
TEST_F(BackupTest, AnExistingBackupIsReplaced) {
    QDir().mkpath(paths.backupFolder);
    const QString target = QDir(paths.backupFolder).filePath(QStringLiteral("旧.tolu"));
    ASSERT_TRUE(test::writeFile(target, QByteArray(100000, 'x')));
    ASSERT_TRUE(backupOpenDatabase(db, target).ok);
    EXPECT_EQ(checkCopy(target).rows, kRows);
}

TEST_F(BackupTest, FailedCopyIsShownAndKeepsTheOlderBackup) {
    QDir().mkpath(paths.backupFolder);
    const QString target = QDir(paths.backupFolder).filePath(QStringLiteral("旧.tolu"));
    ASSERT_TRUE(test::writeFile(target, "older backup"));
    ScriptedDialogs dialogs;
    // The answer already ends in ".tolu", so no replace question comes up and the error box is the
    // only message expected below.
    dialogs.fileAnswers.push_back(target);
    {
        // The copy's writes fail part-way, as on a full disk.
        ScopedWriteFailure full(16384);
        // Without the fault in place the copy would succeed and the checks below would fail for
        // the wrong reason, so the test is skipped instead.
        if (!full.installed())
            GTEST_SKIP() << "SQLite's system calls cannot be replaced here";
        backupDatabase(db, paths, dialogs, clock);
    }
    ASSERT_EQ(dialogs.shownMessages.size(), 1u);
    const MessageBoxRequest& m = dialogs.shownMessages[0];
    EXPECT_EQ(m.title, QStringLiteral("青禾提醒您："));
    EXPECT_EQ(m.icon, MessageIcon::Error);
    EXPECT_TRUE(m.text.contains(QStringLiteral("备份失败"))) << m.text.toStdString();
    EXPECT_TRUE(m.text.endsWith(QStringLiteral("原因：磁盘空间不足"))) << m.text.toStdString();
    EXPECT_EQ(test::readFile(target), "older backup");
    // The one file is the older backup; a half-written temporary file would make it two.
    EXPECT_EQ(QDir(paths.backupFolder).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(BackupTest, UnwritableTargetIsShownWithItsReason) {
    const QString folderTarget = tmp.filePath(QStringLiteral("是文件夹.tolu"));
    ASSERT_TRUE(QDir().mkpath(folderTarget));
    struct Case {
        QString chosen;
        const char* reason;
    };
    // The first path lies in a folder that does not exist. The second names an existing folder and
    // already ends in ".tolu", so it reaches the copy unchanged; it also brings no replace
    // question, as the single message below must be the error.
    const Case cases[] = {
        {tmp.filePath(QStringLiteral("没有这个文件夹/备份")), "文件夹不存在"},
        {folderTarget, "目标是一个文件夹"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back(c.chosen);
        backupDatabase(db, paths, dialogs, clock);
        ASSERT_EQ(dialogs.shownMessages.size(), 1u);
        const MessageBoxRequest& m = dialogs.shownMessages[0];
        EXPECT_EQ(m.icon, MessageIcon::Error);
        // The message has to show the path that would have been written, so for the first case it
        // is the name with ".tolu" added, not the one typed.
        EXPECT_TRUE(m.text.contains(QDir::toNativeSeparators(backupFileName(c.chosen))))
            << m.text.toStdString();
        EXPECT_TRUE(m.text.endsWith(QStringLiteral("原因：") + QString::fromUtf8(c.reason)))
            << m.text.toStdString();
    }
    // Looks for entries of any kind, so a temporary file put inside the folder would be found too.
    EXPECT_TRUE(QDir(folderTarget).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// The dialog only asks about the name as typed; the ".tolu" name it did not see is asked here.
TEST_F(BackupTest, AsksBeforeReplacingABackupTheDialogDidNotAskAbout) {
    QDir().mkpath(paths.backupFolder);
    const QDir folder(paths.backupFolder);
    const QString existing = folder.filePath(QStringLiteral("月底备份.tolu"));
    struct Case {
        const char* what;
        QString typed;
        std::vector<MessageAnswer> answers;
        int dialogs;   // file dialogs shown
        int questions; // replace questions asked
        bool replaced;
    };
    // Only a typed name that gains the suffix and then meets an existing file leads to a question.
    // In the "no" case one file answer is queued but two dialogs are expected: the second finds no
    // answer and counts as a cancel, which ends the loop.
    const Case cases[] = {
        {"no: back to the dialog, then cancel",
         folder.filePath(QStringLiteral("月底备份")),
         {MessageAnswer::No},
         2,
         1,
         false},
        {"yes: replaced",
         folder.filePath(QStringLiteral("月底备份")),
         {MessageAnswer::Yes},
         1,
         1,
         true},
        {"typed with .tolu: the dialog asked already", existing, {}, 1, 0, true},
        {"a new name: nothing to ask", folder.filePath(QStringLiteral("新备份")), {}, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, because a case that replaces the file leaves a database in
        // its place.
        ASSERT_TRUE(test::writeFile(existing, "older backup"));
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back(c.typed);
        for (MessageAnswer a : c.answers)
            dialogs.messageAnswers.push_back(a);
        backupDatabase(db, paths, dialogs, clock);
        EXPECT_EQ(int(dialogs.shownFileDialogs.size()), c.dialogs);
        int questions = 0;
        for (const MessageBoxRequest& m : dialogs.shownMessages) {
            // Passes over the success box, which has only an OK button, so that replace questions
            // alone are counted.
            if (m.buttons != MessageButtons::YesNo)
                continue;
            ++questions;
            EXPECT_EQ(m.text, QStringLiteral("月底备份.tolu 已存在。您想要替换它吗？"));
            EXPECT_EQ(m.title, QStringLiteral("青禾提醒您："));
        }
        EXPECT_EQ(questions, c.questions);
        if (c.dialogs == 2) {
            // Shown again with the name as typed, in its folder.
            EXPECT_EQ(dialogs.shownFileDialogs[1].name, QStringLiteral("月底备份"));
            EXPECT_EQ(QDir(dialogs.shownFileDialogs[1].folder), folder);
        }
        // Content equal to the old text means untouched, so the comparison must come out opposite
        // to c.replaced.
        EXPECT_EQ(test::readFile(existing) == "older backup", !c.replaced);
        if (c.replaced) {
            EXPECT_EQ(checkCopy(existing).rows, kRows);
        }
        // Clears the file the last case makes. In the other cases there is nothing to remove and
        // the false result is ignored.
        QFile::remove(folder.filePath(QStringLiteral("新备份.tolu")));
    }
}

TEST_F(BackupTest, ClearsWhatKilledBackupsLeftInTheFolder) {
    QDir().mkpath(paths.backupFolder);
    const QDir folder(paths.backupFolder);
    // Temporary names follow the target: a dot, the target's file name, a process id, a hex part
    // and ".part". Both leftovers carry the name of the backup made below, so they differ from
    // each other in process id and age.
    const QString old = folder.filePath(QStringLiteral(".周备份.tolu.777-89abcdef.part"));
    const QString oldJournal = old + QStringLiteral("-journal");
    // Young, of a program that runs (this one): its job may still be writing it.
    const QString young = folder.filePath(
        QStringLiteral(".周备份.tolu.%1-89abcdef.part").arg(QCoreApplication::applicationPid()));
    // 4000 seconds is a little over the one-hour limit and 60 is far below it. The journal beside
    // the old file must go along with it.
    ASSERT_TRUE(test::agedFile(old, 4000));
    ASSERT_TRUE(test::agedFile(oldJournal, 4000));
    ASSERT_TRUE(test::agedFile(young, 60));
    ASSERT_TRUE(backupOpenDatabase(db, folder.filePath(QStringLiteral("周备份.tolu"))).ok);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_FALSE(QFileInfo::exists(oldJournal));
    EXPECT_TRUE(QFileInfo::exists(young)) << "younger than an hour: it may still be written";
}

// Another program holds the file locked for writing: the copy waits as long as the connection's
// busy handler says, then says so, instead of holding the window for good.
TEST_F(BackupTest, AFileLockedByAnotherProgramIsWaitedForThenNamed) {
    // Asked four times, then it gives up; asked after that, the copy would be trying on its own.
    struct Asked {
        std::atomic<int> times{0};
        std::atomic<int> afterGivingUp{0};
    } asked;
    // Captures nothing, so it converts to the plain function pointer SQLite wants; the state comes
    // in through the first argument. Calls one to three raise times to 1, 2 and 3 and return 1,
    // meaning try again; the fourth raises it to 4 and returns 0, meaning give up. Any further
    // call lands in afterGivingUp.
    auto onBusy = [](void* self, int) -> int {
        auto* a = static_cast<Asked*>(self);
        if (a->times.load() >= 4) {
            ++a->afterGivingUp;
            return 0;
        }
        ++a->times;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return a->times.load() < 4 ? 1 : 0;
    };
    // A connection has one busy handler, so this takes the place of any set before. The counts
    // below therefore show whether the copy obeys the connection's own handler.
    withSqliteConnection(db, [&](sqlite3* c) { return sqlite3_busy_handler(c, onBusy, &asked); });
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(paths.databaseFile).constData(), &other,
                              SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    // Takes the lock at once, not at the first write, so it is surely held when the copy starts.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const QString target = tmp.filePath(QStringLiteral("锁住时.tolu"));
    ASSERT_TRUE(test::writeFile(target, "older backup"));
    const WriteResult r = backupOpenDatabase(db, target);
    // The lock has to be gone before the last backup of this test: the handler has used up its
    // four tries and would refuse on the first call.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, QStringLiteral("数据库正被其他程序使用"));
    EXPECT_EQ(asked.times.load(), 4);
    EXPECT_EQ(asked.afterGivingUp.load(), 0);
    EXPECT_EQ(test::readFile(target), "older backup");
    // The trailing star also matches a journal left beside a temporary file.
    EXPECT_EQ(QDir(tmp.path()).entryList({QStringLiteral("*.part*")}, QDir::Files | QDir::Hidden),
              QStringList());
    // Once the other program lets go, the backup works again.
    EXPECT_TRUE(backupOpenDatabase(db, target).ok);
}

// Saves go on in another thread while the backup steps through the file a few pages at a time.
TEST_F(BackupTest, CopyTakenWhileAnotherThreadWritesIsConsistent) {
    // Large enough that the copy takes a good many steps.
    constexpr int kMore = 4500;
    ASSERT_TRUE(db.beginTransaction().ok);
    for (int i = 0; i < kMore; ++i)
        ASSERT_TRUE(insertCustomer(db, kRows + i).ok);
    ASSERT_TRUE(db.commitTransaction().ok);
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::atomic<bool> failed{false};
    std::thread writer([&] {
        int n = kRows + kMore;
        while (!stop.load()) {
            if (!db.beginTransaction().ok) {
                failed = true;
                return;
            }
            bool ok = true;
            for (int i = 0; i < 5 && ok; ++i)
                ok = insertCustomer(db, n++).ok;
            // Whole transactions only: a copy must never show part of one.
            if (!ok || !db.commitTransaction().ok) {
                failed = true;
                return;
            }
            written += 5;
            // Saves come from a person at a keyboard: bursts with pauses between them.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Waits for four committed transactions, so the writer is known to be running before the copy
    // starts.
    while (written.load() < 20)
        std::this_thread::yield();
    // Counted rows are already committed, so the copy must hold at least these.
    const int before = written.load();
    const QString target = tmp.filePath(QStringLiteral("并发.tolu"));
    const WriteResult r = backupOpenDatabase(db, target, 8);
    const int after = written.load();
    stop = true;
    // Joined before any ASSERT: a failing one returns from the test, and destroying a thread that
    // is still joinable ends the whole program.
    writer.join();

    ASSERT_TRUE(r.ok) << r.reason.toStdString();
    ASSERT_FALSE(failed.load());
    EXPECT_GT(after, before) << "the writer was not held up for the whole copy";
    const CopyCheck copy = checkCopy(target);
    EXPECT_EQ(copy.integrity, QStringLiteral("ok"));
    EXPECT_GE(copy.rows, kRows + kMore + before);
    // The counter is raised after the commit, so the copy may hold one transaction not yet
    // counted. With before at 20 and after at 60, the copy may have 5020 to 5065 rows.
    EXPECT_LE(copy.rows, kRows + kMore + after + 5);
    EXPECT_EQ(copy.rows % 5, 0) << "a transaction was copied in part";
}

// Another program writes while the backup runs: its own connection, in a thread, committing every
// 10 ms. Each of its commits would start an incremental copy again from the first page, and a copy
// that starts again without end finishes only once the writer stops: here the writer goes on
// until the copy is back (or for a minute, which no copy of these few thousand pages needs). How
// long a copy takes beside such a writer is a figure of the export benchmark.
TEST_F(BackupTest, FinishesWhileAnotherProgramCommitsEveryTenMilliseconds) {
    ASSERT_TRUE(db.beginTransaction().ok);
    for (int i = 0; i < 25000; ++i)
        ASSERT_TRUE(insertCustomer(db, kRows + i).ok);
    ASSERT_TRUE(db.commitTransaction().ok);
    ResultSet pages = db.query(QStringLiteral("PRAGMA page_count"));
    ASSERT_GE(pages.integerAt(0), 3000) << "a few thousand pages";
    pages.close();

    // Small steps, so that the writer's commits fall between them; runs until a copy had a
    // commit of the other program in the middle of it.
    bool committedDuringACopy = false;
    // Whether a commit falls inside a copy is a matter of timing, so up to 20 copies are made and
    // the loop ends after the first that had one. Each run must pass all the checks, whether or
    // not it was the one looked for.
    for (int run = 0; run < 20 && !committedDuringACopy; ++run) {
        SCOPED_TRACE(run);
        std::atomic<bool> stop{false};
        std::atomic<bool> gaveUp{false};
        std::atomic<int> commits{0};
        std::atomic<bool> failed{false};
        std::thread writer([&] {
            sqlite3* other = nullptr;
            if (sqlite3_open_v2(QFile::encodeName(paths.databaseFile).constData(), &other,
                                SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
                failed = true;
                sqlite3_close(other);
                return;
            }
            // Lets the writer wait up to five seconds for a lock held by the other connection,
            // instead of failing at once and being reported as an error.
            sqlite3_busy_timeout(other, 5000);
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            int n = 0;
            while (!stop.load()) {
                if (std::chrono::steady_clock::now() > giveUp) {
                    gaveUp = true;
                    break;
                }
                // IMMEDIATE takes the write lock at the start, so any waiting happens there and
                // not halfway through the transaction. The fixed name in xm marks these rows for
                // the DELETE at the end of the run.
                const QByteArray sql =
                    QStringLiteral("BEGIN IMMEDIATE; INSERT INTO khlist_tolu (xm, bs) VALUES "
                                   "('另一个程序', '%1'); COMMIT;")
                        .arg(n++)
                        .toUtf8();
                if (sqlite3_exec(other, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                    failed = true;
                    break;
                }
                ++commits;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            sqlite3_close(other);
        });
        // Also ends when the writer fails, since the count would then never reach three.
        while (commits.load() < 3 && !failed.load())
            std::this_thread::yield();
        const QString target = tmp.filePath(QStringLiteral("写入中%1.tolu").arg(run));
        const int before = commits.load();
        const WriteResult r = backupOpenDatabase(db, target, 16);
        const int after = commits.load();
        // Read before stop is set: it tells whether the writer was still within its minute when
        // the copy came back.
        const bool writerWasGoing = !gaveUp.load();
        stop = true;
        writer.join();

        ASSERT_TRUE(r.ok) << r.reason.toStdString();
        ASSERT_FALSE(failed.load()) << "the other program's commits must go on";
        ASSERT_TRUE(writerWasGoing) << "the copy ended only once the other program stopped";
        const CopyCheck copy = checkCopy(target);
        EXPECT_EQ(copy.integrity, QStringLiteral("ok"));
        // One consistent state of the file: between the commits seen before and after.
        EXPECT_GE(copy.rows, kRows + 25000 + before - 1);
        // A commit may be in the file before it is counted, hence the extra one. With before at 3
        // and after at 7, the bounds are 25502 and 25508 rows.
        EXPECT_LE(copy.rows, kRows + 25000 + after + 1);
        ResultSet rows = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
        // The writer has been joined, so its count is final and can be compared exactly: no commit
        // it was told had succeeded may be lost to the backup.
        ASSERT_EQ(rows.integerAt(0), kRows + 25000 + commits.load());
        rows.close();
        // Brings the table back to 25500 rows, the base the next run's bounds start from. The
        // fixture's own customers have other names and stay.
        ASSERT_TRUE(
            db.execute(QStringLiteral("DELETE FROM khlist_tolu WHERE xm = '另一个程序'")).ok);
        committedDuringACopy = after > before;
    }
    EXPECT_TRUE(committedDuringACopy) << "no copy had a commit of the other program in it";
}

// Uses the function that takes a source path, so no open database is needed. SQLite can create a
// file that is missing when opened, which would turn a wrong path into an empty backup; hence the
// check that the source still does not exist.
TEST(BackupFile, MissingOrForeignSourceIsAnError) {
    QTemporaryDir tmp;
    const QString missing = tmp.filePath(QStringLiteral("khb.qhdb"));
    const WriteResult none = backupDatabaseFile(missing, tmp.filePath(QStringLiteral("a.tolu")));
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(QFileInfo::exists(missing)) << "the source is never created";

    const QString foreign = tmp.filePath(QStringLiteral("foreign.qhdb"));
    // Big enough to hold a database header, but filled with 'z', so it has to be turned down for
    // its content and not for being empty.
    ASSERT_TRUE(test::writeFile(foreign, QByteArray(8192, 'z')));
    const WriteResult notDb = backupDatabaseFile(foreign, tmp.filePath(QStringLiteral("b.tolu")));
    EXPECT_FALSE(notDb.ok);
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("b.tolu"))));
}

} // namespace
} // namespace qh
