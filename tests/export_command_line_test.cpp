/*
 * Checks the command-line export and backup jobs, first by calling their functions inside the test
 * and later by starting the built program as a child process. The fixture gives a test its own
 * temporary program folder; a test usually fills the database there, runs a job and then looks at
 * the exit code, the two output streams and the files left behind. A failed job is expected to
 * explain itself on the error stream. Two tests lean on the system: one mounts small file systems
 * to provoke disk errors, the other measures a child's peak memory while it exports a million
 * records.
 */
#include "base/app_paths.h"
#include "base/gbk.h"
#include "cli/jobs.h"
#include "command_capture.h"
#include "db/customer_database.h"
#include "export/table_export.h"

#include "db/schema.h"
#include "export_fixture.h"
#include "qt_printers.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

// POSIX leaves this declaration to the program. runMeasured passes the variable on, so the child
// runs with the test's own environment.
extern char** environ;

namespace qh {
namespace {

using test::Captured;
using test::run;

// Counts line breaks, so a message without its closing break gives 0 and fails a check for one
// line.
int lines(const QString& text) {
    return int(text.count(u'\n'));
}

// Each test gets a fresh fixture object and so a fresh temporary folder, which goes away with it.
// SetUp must not create the database: tests that need one make it themselves, and the test for a
// missing database relies on there being none.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        paths = AppPaths::fromProgramFolder(tmp.filePath(QStringLiteral("程序")));
    }
    // The database with three customers whose dates put them out of id order.
    void makeDatabase() {
        ensureDatabaseFile(paths);
        CustomerDatabase db;
        ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
        // Ids 1 and 3 share a date and id 2 has the newest one, so "newest first, then the higher
        // id" gives 2, 3, 1, which is neither ascending nor descending id order.
        const char* dates[] = {"2024-01-05", "2024-03-07", "2024-01-05"};
        // The numbers differ per row (x1 is 0, 0.5, 1 and x2 is 10, 11, 12), so a value in the
        // wrong row shows. The remark holds a plain comma, which would split a CSV field if it
        // were written as it is.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (id, ttime, xm, x1, x2, "
                                                  "bs) VALUES (?, ?, ?, ?, ?, ?)"),
                                   {qint64(i + 1), QString::fromLatin1(dates[i]),
                                    QStringLiteral("客户%1").arg(i + 1), 0.5 * i, 10.0 + i,
                                    QStringLiteral("送货,上门")})
                            .ok);
    }
    QString file(const char* name) const { return tmp.filePath(QString::fromUtf8(name)); }

    QTemporaryDir tmp;
    AppPaths paths;
};

TEST_F(CommandLineTest, MissingDatabaseIsAnErrorAndIsNotCreated) {
    // Both jobs share one signature, so one loop puts them through the same checks. The second
    // pass also starts from the state the first job left.
    for (auto command : {runExportCommand, runBackupCommand}) {
        const Captured c = run(command, paths, file("out.csv"));
        EXPECT_EQ(c.code, kCommandNoDatabase);
        EXPECT_TRUE(c.out.isEmpty());
        EXPECT_EQ(lines(c.err), 1) << c.err.toStdString();
        EXPECT_TRUE(c.err.contains(QDir::toNativeSeparators(paths.databaseFile)));
        // Opening a missing SQLite file for writing would normally create it. A job must create
        // neither the file nor the folder that would hold it.
        EXPECT_FALSE(QFileInfo::exists(paths.databaseFile));
        EXPECT_FALSE(QFileInfo::exists(paths.dataFolder));
        EXPECT_FALSE(QFileInfo::exists(file("out.csv")));
    }
}

TEST_F(CommandLineTest, ForeignFileIsNotTakenForTheDatabase) {
    QDir().mkpath(paths.dataFolder);
    // Two 4096-byte blocks of the same letter: the file exists and is not empty, but it lacks the
    // header SQLite needs to accept it.
    ASSERT_TRUE(test::writeFile(paths.databaseFile, QByteArray(8192, 'z')));
    for (auto command : {runExportCommand, runBackupCommand}) {
        const Captured c = run(command, paths, file("out.csv"));
        EXPECT_EQ(c.code, kCommandNoDatabase);
        EXPECT_EQ(lines(c.err), 1) << c.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(file("out.csv")));
    }
}

TEST_F(CommandLineTest, ExportOfADamagedTableFailsAndKeepsTheOlderFile) {
    ensureDatabaseFile(paths);
    {
        // The block ends this connection's life before the test writes into the file directly; an
        // open connection could still hold pages in its cache.
        CustomerDatabase db;
        ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
        ASSERT_TRUE(db.beginTransaction().ok);
        // Enough rows with long addresses that the table spreads over many pages, so the
        // overwritten third hits rows and not just the schema at the start.
        for (int i = 0; i < 3000; ++i)
            ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, xm, dz) "
                                                  "VALUES ('2024-01-05', ?, ?)"),
                                   {QStringLiteral("客户%1").arg(i),
                                    QStringLiteral("浙江省杭州市西湖区文三路%1号").arg(i)})
                            .ok);
        ASSERT_TRUE(db.commitTransaction().ok);
    }
    // The schema still reads; the rows in the middle third of the file do not.
    QFile f(paths.databaseFile);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Works in SQLite pages of 4096 bytes. With 90 pages, for example, it seeks past the first 30
    // and zeroes the next 30; the first page, with the file header and the schema's root, stays
    // whole.
    const qint64 pages = f.size() / 4096;
    ASSERT_TRUE(f.seek(4096 * (pages / 3)));
    f.write(QByteArray(4096 * (pages / 3), '\0'));
    f.close();
    ASSERT_TRUE(test::writeFile(file("old.csv"), "older export"));

    const Captured c = run(runExportCommand, paths, file("old.csv"));
    // The database opens, and the failure comes only when rows are read. It is still reported with
    // the database code and not as a failed write.
    EXPECT_EQ(c.code, kCommandNoDatabase);
    EXPECT_TRUE(c.out.isEmpty());
    EXPECT_EQ(lines(c.err), 1) << c.err.toStdString();
    QFile old(file("old.csv"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // The rows before the damage can be read, so an export writing straight into the target would
    // have replaced this text by the time it failed.
    EXPECT_EQ(old.readAll(), QByteArray("older export"));
}

TEST_F(CommandLineTest, ExportWritesAllRecordsInTheDefaultOrder) {
    makeDatabase();
    const Captured c = run(runExportCommand, paths, file("全部.csv"));
    ASSERT_EQ(c.code, kCommandOk) << c.err.toStdString();
    EXPECT_TRUE(c.err.isEmpty());
    EXPECT_EQ(lines(c.out), 1);
    EXPECT_TRUE(c.out.startsWith(QStringLiteral("已导出 3 条记录到 "))) << c.out.toStdString();

    // Newest date first, then the higher id; numbered in that order; texts as the list shows them.
    const QString expected = QStringLiteral(
        "序号,交易日期,客服,编号,客户姓名,联系电话,通讯地址,产品名称,扣减,金额,单号,状态,备注\r\n"
        "1,2024-03-07,,,客户2,,,,0.5,11,,,送货，上门\r\n"
        "2,2024-01-05,,,客户3,,,,1,12,,,送货，上门\r\n"
        "3,2024-01-05,,,客户1,,,,0,10,,,送货，上门\r\n");
    // The numbers come from makeDatabase: id 2 has 0.5 * 1 = 0.5 and 10 + 1 = 11, id 3 has 1 and
    // 12, id 1 has 0 and 10. The comma in the remark comes out full-width.
    EXPECT_EQ(fromGbk(test::readFile(file("全部.csv"))), expected);

    for (const char* name : {"全部.xls", "全部.xlsx"}) {
        SCOPED_TRACE(name);
        const Captured x = run(runExportCommand, paths, file(name));
        ASSERT_EQ(x.code, kCommandOk) << x.err.toStdString();
        const QByteArray bytes = test::readFile(file(name));
        if (tableFormatForName(file(name)) == TableFormat::Xls) {
            const test::ParsedSheet sheet = test::parseSheet(bytes);
            // One caption row and three records. Cell [1][4] is the first record's fifth column,
            // the customer name, so it also confirms the order.
            ASSERT_EQ(sheet.cells.size(), 4u);
            EXPECT_EQ(sheet.cells[1][4], toGbk(QStringLiteral("客户2")));
        } else {
            // The signature at the start of a ZIP entry; an XLSX workbook is a ZIP archive.
            EXPECT_TRUE(bytes.startsWith("PK\x03\x04"));
        }
    }
}

// Read from the book, a workbook's number cells carry the 15 digits a spreadsheet keeps of the
// stored double, where the list (and so the CSV) shows 13.
TEST_F(CommandLineTest, AWorkbookOfTheBookKeepsFifteenDigitsOfItsNumbers) {
    // The two text columns differ where 13 and 15 digits round differently: 999999999999.99 has 14
    // digits, so the workbook keeps it while the CSV rounds it up to 1000000000000.
    const struct {
        double stored;
        const char* inWorkbook;
        const char* inCsv;
    } cases[] = {
        {123456789012.345, "123456789012.345", "123456789012.3"},
        {0.1 + 0.2, "0.3", "0.3"},
        {999999999999.99, "999999999999.99", "1000000000000"},
        {12345678901234.5, "12345678901234.5", "1.234567890123e+13"},
        {-98.49, "-98.49", "-98.49"},
        {1e-7, "1E-07", "1e-07"},
        {0, "0", "0"},
    };
    const int n = int(std::size(cases));
    ensureDatabaseFile(paths);
    {
        CustomerDatabase db;
        ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
        // One date for all: the list puts the higher id first.
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(
                db.execute(QStringLiteral("INSERT INTO khlist_tolu (id, ttime, xm, x1, x2) "
                                          "VALUES (?, '2024-05-01', ?, 0, ?)"),
                           {qint64(i + 1), QStringLiteral("客户%1").arg(i + 1), cases[i].stored})
                    .ok);
    }
    ASSERT_EQ(run(runExportCommand, paths, file("数.csv")).code, kCommandOk);
    ASSERT_EQ(run(runExportCommand, paths, file("数.xlsx")).code, kCommandOk);
    const QStringList csvLines =
        fromGbk(test::readFile(file("数.csv"))).split(QStringLiteral("\r\n"));
    // Guards the indexing below, which reaches line n. The file ends with a line break, so the
    // split also yields an empty last element beyond the header and the n records.
    ASSERT_GE(csvLines.size(), n + 1);
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), file("数.xlsx"),
                                          QStringLiteral("xl/worksheets/sheet1.xml")});
    // A program that is not installed fails to start, and only then is the test skipped; a start
    // followed by a hang fails the assertion below.
    if (!unzip.waitForStarted(30000))
        GTEST_SKIP() << "unzip is not installed; the workbook was not read back";
    ASSERT_TRUE(unzip.waitForFinished(30000));
    const QByteArray sheet = unzip.readAllStandardOutput();
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].inWorkbook);
        const int line = n - i; // the header is line 0
        const QByteArray cell =
            "<c r=\"J" + QByteArray::number(line + 1) + "\"><v>" + cases[i].inWorkbook + "</v></c>";
        EXPECT_TRUE(sheet.contains(cell)) << cell.toStdString();
        // Index 9 is the same tenth column counted from 0. value() gives an empty text for a
        // missing field, so a short line fails the comparison and does not stop the program.
        EXPECT_EQ(csvLines[line].split(u',').value(9), QString::fromLatin1(cases[i].inCsv))
            << csvLines[line].toStdString();
    }
}

TEST_F(CommandLineTest, ExportThatCannotBeWrittenFailsWithItsReason) {
    makeDatabase();
    // The three names take the job through its three writers, which must agree on code and
    // wording.
    for (const char* name :
         {"没有这个文件夹/全部.csv", "没有这个文件夹/全部.xls", "没有这个文件夹/全部.xlsx"}) {
        SCOPED_TRACE(name);
        const Captured c = run(runExportCommand, paths, file(name));
        EXPECT_EQ(c.code, kCommandWriteFailed);
        EXPECT_TRUE(c.out.isEmpty());
        EXPECT_EQ(lines(c.err), 1) << c.err.toStdString();
        EXPECT_TRUE(c.err.endsWith(QStringLiteral("：文件夹不存在\n"))) << c.err.toStdString();
    }
}

TEST_F(CommandLineTest, BackupMakesAConsistentToluCopy) {
    makeDatabase();
    const Captured c = run(runBackupCommand, paths, file("夜间备份"));
    ASSERT_EQ(c.code, kCommandOk) << c.err.toStdString();
    EXPECT_EQ(lines(c.out), 1);
    // The name was given without an extension; the job is expected to add this one and to print
    // the name it really used.
    const QString written = file("夜间备份.tolu");
    EXPECT_TRUE(c.out.contains(QDir::toNativeSeparators(written))) << c.out.toStdString();
    CustomerDatabase copy;
    ASSERT_TRUE(copy.open(written, false).ok);
    // SQLite answers with the single row "ok" when it finds the copy's structure sound, which a
    // matching row count alone would not show.
    ResultSet check = copy.query(QStringLiteral("PRAGMA integrity_check"));
    EXPECT_EQ(check.textAt(0), QStringLiteral("ok"));
    ResultSet count = copy.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
    EXPECT_EQ(count.integerAt(0), 3);

    const Captured failed = run(runBackupCommand, paths, file("没有这个文件夹/备份"));
    EXPECT_EQ(failed.code, kCommandWriteFailed);
    EXPECT_EQ(lines(failed.err), 1) << failed.err.toStdString();
    EXPECT_TRUE(failed.err.endsWith(QStringLiteral("：文件夹不存在\n")))
        << failed.err.toStdString();
}

// The program itself, as a scheduler runs it: exit code, and every line on the terminal.
struct ProgramRun {
    // Stays -1 when the program did not start, ran too long or crashed. An exit code on Linux lies
    // between 0 and 255, so the two cannot be confused.
    int code = -1;
    QString out, err;
};

// Waits up to a minute and reads both streams as UTF-8. On a timeout it returns the untouched
// result, and QProcess's destructor kills the child.
ProgramRun runProgram(const QStringList& arguments, const QString& workingFolder) {
    QProcess p;
    p.setWorkingDirectory(workingFolder);
    p.start(QStringLiteral(QH_PROGRAM), arguments);
    ProgramRun r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TEST_F(CommandLineTest, AnEmptyFileNameIsAUsageError) {
    makeDatabase();
    // A working folder of its own, empty at the start, so that anything the program writes under a
    // relative name can be seen.
    const QString here = tmp.filePath(QStringLiteral("工作目录"));
    ASSERT_TRUE(QDir().mkpath(here));
    for (const char* command : {"backup", "export"}) {
        SCOPED_TRACE(command);
        // The empty string at the end still reaches the program as an argument, as a script with
        // an unset quoted variable would pass it.
        const ProgramRun r = runProgram({QStringLiteral("--home"), paths.programFolder,
                                         QString::fromLatin1(command), QString()},
                                        here);
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("用法："))) << r.err.toStdString();
        // The Hidden flag matters: on Unix a name that starts with a dot, such as ".tolu", is left
        // out of the listing without it.
        EXPECT_TRUE(QDir(here).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            << "nothing written, no \".tolu\" in the working folder";
    }
}

// On a small tmpfs, full or read-only (skipped where mounting is not allowed): one Chinese line
// on the terminal, nothing of the workbook library's own.
TEST_F(CommandLineTest, FailuresOnTheTerminalAreOneChineseLine) {
    makeDatabase();
    QTemporaryDir full, readOnly;
    // Mounting needs a privilege that ordinary users lack, so a refusal skips the test. 16k is
    // four pages of 4 KiB, quickly filled.
    if (::mount("tmpfs", QFile::encodeName(full.path()).constData(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    ::mount("tmpfs", QFile::encodeName(readOnly.path()).constData(), "tmpfs", MS_RDONLY,
            "size=16k");
    {
        // Unbuffered, so that write() reports what the file system really took and the loop stops
        // at the first block that does not fit. The file stays after the block ends and keeps the
        // space occupied.
        QFile filler(QDir(full.path()).filePath(QStringLiteral("filler")));
        filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        while (filler.write(QByteArray(4096, 'f')) == 4096) {
        }
    }
    struct Case {
        const char* command;
        QString target;
        const char* reason;
    };
    // Pairs a target with the cause that must be named. The last two need no mount: an existing
    // folder given as the file name, and a folder that does not exist.
    const Case cases[] = {
        {"export", QDir(full.path()).filePath(QStringLiteral("全部.xlsx")), "磁盘空间不足"},
        {"export", QDir(full.path()).filePath(QStringLiteral("全部.xls")), "磁盘空间不足"},
        {"export", QDir(full.path()).filePath(QStringLiteral("全部.csv")), "磁盘空间不足"},
        {"backup", QDir(full.path()).filePath(QStringLiteral("夜间")), "磁盘空间不足"},
        {"export", QDir(readOnly.path()).filePath(QStringLiteral("全部.xlsx")), "磁盘是只读的"},
        {"backup", QDir(readOnly.path()).filePath(QStringLiteral("夜间")), "磁盘是只读的"},
        {"export", tmp.path(), "目标是一个文件夹"},
        {"backup", QDir(tmp.path()).filePath(QStringLiteral("没有这个文件夹/夜间")),
         "文件夹不存在"},
    };
    // The checks inside are EXPECTs, so a failing case does not leave the function before the two
    // file systems are unmounted.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.target.toStdString());
        const ProgramRun r = runProgram({QStringLiteral("--home"), paths.programFolder,
                                         QString::fromLatin1(c.command), c.target},
                                        tmp.path());
        EXPECT_EQ(r.code, kCommandWriteFailed);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(lines(r.err), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith(QStringLiteral("：") + QString::fromUtf8(c.reason) + u'\n'))
            << r.err.toStdString();
    }
    ::umount2(QFile::encodeName(full.path()).constData(), MNT_DETACH);
    ::umount2(QFile::encodeName(readOnly.path()).constData(), MNT_DETACH);
}

// The program run as a child of its own: its exit code, the first line it printed and its peak
// resident memory as the system counts it for that child alone.
struct MeasuredRun {
    int code = -1;
    // Stays -1 if nothing was measured. Such a value would pass an upper bound, which is why the
    // caller also checks that it is above 0.
    qint64 peakBytes = -1;
    QString out;
};

// (Not called under a sanitizer, whose own memory is not the job's.)
[[maybe_unused]] MeasuredRun runMeasured(const QStringList& arguments, const QString& outFile) {
    MeasuredRun r;
    // Owns the argument bytes for as long as argv points into them. The pointers are taken in a
    // second loop, once this vector has stopped growing.
    std::vector<QByteArray> owned = {QByteArray(QH_PROGRAM)};
    for (const QString& a : arguments)
        owned.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : owned)
        argv.push_back(a.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output to a file, so no pipe has to be drained while the parent
    // waits. Its error stream stays the test's own.
    posix_spawn_file_actions_addopen(&actions, 1, QFile::encodeName(outFile).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so 0 is success. It does not search PATH, so
    // the first argument must be a usable path.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return r;
    int status = 0;
    struct rusage usage {};
    // wait4 collects the child together with its own resource usage. A child ended by a signal has
    // no exit code, and the result then keeps its -1 values.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return r;
    r.code = WEXITSTATUS(status);
    // Linux gives ru_maxrss in KiB: 204,800 there becomes 209,715,200 bytes, or 200 MiB.
    r.peakBytes = qint64(usage.ru_maxrss) * 1024;
    r.out = QString::fromUtf8(test::readFile(outFile)).trimmed();
    return r;
}

// An export of a million records reads them from the book as it writes the file: the job's
// memory stays far below the book's size. (Loading them all first, as a list does, took some
// 700 MB at this size: the rows, and the book's file mapped to read them.)
TEST_F(CommandLineTest, AMillionRecordsExportInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's own memory is not the job's";
#else
    ensureDatabaseFile(paths);
    {
        CustomerDatabase db;
        ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
        // One transaction around the single large insert. For i = 1 the statement makes the date
        // 2022-06-02 and the amount 79.19; for i = 2 the date is 2019-11-03. The remark is NULL
        // unless i is divisible by 3.
        ASSERT_TRUE(db.beginTransaction().ok);
        // Rows of about the size of a seller's, dates in no order of their ids.
        const DbStatus filled = db.execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
            "INSERT INTO khlist_tolu (ttime, kf, bh, xm, dh, dz, cpname, x1, x2, kddh, zt, bs) "
            "SELECT printf('%d-%02d-%02d', 2015 + i * 7 % 10, 1 + i * 5 % 12, 1 + i % 28), "
            "'客服' || (i % 7), 'KH' || i, '客户' || i, '138' || (10000000 + i), "
            "'浙江省杭州市西湖区文三路' || i || '号阳光花园' || (i % 30) || '幢', "
            "'产品' || (i % 50), (i % 100) / 10.0, (i * 7919 % 100000) / 100.0, "
            "'SF' || (1000000000 + i), '已签收', CASE WHEN i % 3 = 0 THEN '备注' || i END FROM n"));
        ASSERT_TRUE(filled.ok) << filled.reason.toStdString();
        ASSERT_TRUE(db.commitTransaction().ok);
    }
    // 200 * 2^20, or 209,715,200 bytes, for the whole process and not just for the rows.
    constexpr qint64 kBound = qint64(200) << 20;
    for (const char* name : {"百万.csv", "百万.xlsx"}) {
        SCOPED_TRACE(name);
        const MeasuredRun r = runMeasured(
            {QStringLiteral("--home"), paths.programFolder, QStringLiteral("export"), file(name)},
            file("out.txt"));
        ASSERT_EQ(r.code, kCommandOk);
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("已导出 1000000 条记录")))
            << r.out.toStdString();
        // More than 50 MiB on disk shows that the memory figure belongs to a job that really wrote
        // a large table.
        EXPECT_GT(QFileInfo(file(name)).size(), qint64(50) << 20);
        EXPECT_GT(r.peakBytes, 0);
        EXPECT_LT(r.peakBytes, kBound) << "peak resident memory " << (r.peakBytes >> 20) << " MB";
        // Frees the disk space before the next format is written.
        QFile::remove(file(name));
    }
#endif
}

} // namespace
} // namespace qh
