/*
 * Runs the import, backup and restore commands in-process on a program folder inside a temporary
 * directory. Their exit code, output and error text are captured and compared with the exact
 * wording, and the database is read back as lines of text before and after. Tests that need
 * existing data write it through a connection of their own before running the command. A failed
 * command is expected to leave those lines unchanged, and a successful one to give exactly the
 * expected rows.
 */
#include "base/app_paths.h"
#include "bulk/bin_restore.h"
#include "cli/jobs.h"
#include "command_capture.h"
#include "db/customer_database.h"
#include "db/recycle_bin.h"
#include "entry/customer_save.h"
#include "import/customer_file.h"
#include "write_fault.h"

#include "db/schema.h"
#include "export_fixture.h"
#include "import_fixture.h"
#include "qt_printers.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

namespace qh {
namespace {

using test::XlsxBool;
using test::XlsxDate;
using test::XlsxRows;

using test::Captured;
using test::run;

// Gives the customer table as one line per record, cells joined by '|', in id order, so that whole
// tables can be compared at once. With withIds false the id is left out, for tests where the
// numbering does not matter.
QStringList tableOf(const QString& databaseFile, bool withIds = true) {
    CustomerDatabase db;
    // A marker line, not an empty list, so that a database that does not open is not taken for one
    // without customers.
    if (!db.open(databaseFile, false))
        return {QStringLiteral("<cannot open>")};
    QStringList rows;
    // The two typeof columns show whether the amounts were stored as numbers; as text they could
    // look the same in the other cells.
    ResultSet rs = db.query(QStringLiteral(
        "SELECT id, ttime, kf, bh, xm, dh, dz, cpname, x1, x2, kddh, zt, bs, typeof(x1), "
        "typeof(x2) FROM khlist_tolu ORDER BY id"));
    for (; !rs.atEnd(); rs.next()) {
        QStringList cells;
        // 15 is the number of columns selected above, the two types included; the two must be
        // changed together.
        for (int c = withIds ? 0 : 1; c < 15; ++c)
            cells << rs.textAt(c);
        rows << cells.join(u'|');
    }
    return rows;
}

// Gives each test its own temporary folder, with a program folder and an empty database already
// made in it.
class ImportCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        paths = AppPaths::fromProgramFolder(tmp.filePath(QStringLiteral("程序")));
        ensureDatabaseFile(paths);
    }
    // Names are UTF-8 literals, and the files lie beside the program folder, not in it.
    QString file(const char* name) const { return tmp.filePath(QString::fromUtf8(name)); }

    QTemporaryDir tmp;
    AppPaths paths;
};

// A workbook as spreadsheet programs write it: a title row, then the header in another order.
const XlsxRows kCustomers = {
    {QStringLiteral("三月客户")},
    {QStringLiteral("联系电话"), QStringLiteral("客户姓名"), QStringLiteral("金额"),
     QStringLiteral("交易日期"), QStringLiteral("备注"), QStringLiteral("扣减")},
    {13800000000.0, QStringLiteral("张三"), 12.5, XlsxDate{2024, 3, 7}, QStringLiteral("送货,上门"),
     QStringLiteral("不是数字")},
    {QStringLiteral("13900000000"), QString(), 8.0}, // no name: skipped
    {},                                              // blank: not a row
    {QStringLiteral("010-12345678"), QStringLiteral("O'Brien"), XlsxBool{true},
     QStringLiteral("2024年3月8日"), QStringLiteral("第一行\r\n第二行")},
    {{}, QStringLiteral("王五"), {}, QStringLiteral("不是日期")},
};

// Rows in the notices are counted as in the sheet, with the title and the blank row: 张三 is on row
// 3 and 王五 on row 7. Row 4 has no name and is the one skipped; blank row 5 is not counted as
// skipped. The empty amounts of 王五 become 0 without a notice, which is why just one bad number is
// reported.
TEST_F(ImportCommandTest, ImportAddsEveryNamedRowAsTheGridsSaveWouldStoreIt) {
    ASSERT_TRUE(test::writeXlsx(file("客户.xlsx"), kCustomers));
    const Captured c = run(runImportCommand, paths, file("客户.xlsx"));
    EXPECT_EQ(c.code, kCommandOk) << c.err.toStdString();
    // The cells stored as 0 and 100-01-01 are named by the file's rows.
    EXPECT_EQ(c.out,
              QStringLiteral("已导入 3 个客户，跳过 1 行（没有客户姓名）：%1\n注意：有 1 个扣减"
                             "或金额不是数字（文件第 3 行），保存为 0；有 1 个交易日期读不"
                             "出来（文件第 7 行），保存为 100-01-01\n")
                  .arg(QDir::toNativeSeparators(file("客户.xlsx"))));
    EXPECT_TRUE(c.err.isEmpty());

    // The same rows put in the grid and saved there give the same records.
    const AppPaths other = AppPaths::fromProgramFolder(tmp.filePath(QStringLiteral("对照")));
    ensureDatabaseFile(other);
    {
        ImportedRows rows = readCustomerFile(file("客户.xlsx"), 100);
        // Four rows, as the reader keeps the one without a name; it is the save below that leaves
        // it out and stores three.
        ASSERT_EQ(rows.rows.size(), 4u);
        CustomerDatabase db;
        ASSERT_TRUE(db.open(other.databaseFile, false).ok);
        // The grid's own save, with the rows as the grid keeps them.
        ASSERT_EQ(saveEntryRows(db, EntryMode::Add, rows.rows).savedRows.size(), 3u);
    }
    const QStringList stored = tableOf(paths.databaseFile);
    EXPECT_EQ(stored, tableOf(other.databaseFile));
    ASSERT_EQ(stored.size(), 3);
    // The phone was a number cell, 13800000000.0, and must be stored as its digits without ".0".
    // The deduction that was no number is 0.0.
    EXPECT_EQ(stored[0],
              QStringLiteral("1|2024-03-07|||张三|13800000000|||0.0|12.5|||送货,上门|real|real"));
    // The true cell counts as 1.0, the Chinese date is stored in ISO form, and the apostrophe and
    // the line break inside the note are kept.
    EXPECT_EQ(stored[1], QStringLiteral("2|2024-03-08|||O'Brien|010-12345678|||0.0|1.0|||第一行\r\n"
                                        "第二行|real|real"));
    EXPECT_EQ(stored[2], QStringLiteral("3|100-01-01|||王五||||0.0|0.0||||real|real"));

    // A second import of the same customers skips them and says so; told to keep them, it
    // appends them to what is there.
    const Captured again = run(runImportCommand, paths, file("客户.xlsx"));
    EXPECT_EQ(again.code, kCommandOk);
    EXPECT_TRUE(again.out.startsWith(QStringLiteral("已导入 0 个客户，跳过 1 行（没有客户姓名）")))
        << again.out.toStdString();
    EXPECT_TRUE(again.out.contains(
        QStringLiteral("注意：有 3 行与已有客户重复（没有单号，交易日期、客户姓名、联系电话和金额都"
                       "相同），这 3 行没有导入；要照样导入，请加 --keep-duplicates\n")))
        << again.out.toStdString();
    EXPECT_EQ(tableOf(paths.databaseFile).size(), 3);
    const Captured kept = run(runImportCommandKeeping, paths, file("客户.xlsx"), true);
    EXPECT_EQ(kept.code, kCommandOk);
    EXPECT_TRUE(kept.out.startsWith(QStringLiteral("已导入 3 个客户"))) << kept.out.toStdString();
    // The three from before and three more, since keeping duplicates appends and does not replace.
    EXPECT_EQ(tableOf(paths.databaseFile).size(), 6);
}

// The command's import is kept in the 回收站 as the window's is: the window takes it back, and
// the book is as it was to the byte.
TEST_F(ImportCommandTest, AnImportIsKeptInTheRecycleBinAndTakenBackWhole) {
    {
        CustomerDatabase db;
        ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
        // One customer is there beforehand, so that taking the import back must leave this record
        // and not just an empty table.
        ASSERT_FALSE(saveEntryRows(db, EntryMode::Add,
                                   [] {
                                       EntryRow row;
                                       row[field::kName] = QStringLiteral("老客户");
                                       return std::vector<EntryRow>{row};
                                   }())
                         .failure);
    }
    const QStringList before = tableOf(paths.databaseFile);
    ASSERT_TRUE(test::writeFile(file("新.csv"), "客户姓名,金额\n新甲,1.5\n新乙,2\n"));
    const Captured c = run(runImportCommand, paths, file("新.csv"));
    ASSERT_EQ(c.code, kCommandOk) << c.err.toStdString();
    // The bin is not mentioned when all went well.
    EXPECT_FALSE(c.out.contains(QStringLiteral("回收站"))) << c.out.toStdString();
    EXPECT_EQ(tableOf(paths.databaseFile).size(), 3);

    CustomerDatabase db;
    ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
    // The bin is opened by its own call, before the listing and the restore that work on it
    // through db.
    ASSERT_TRUE(db.openBin().ok);
    const BinListing listed = listBin(db, {}, 10);
    ASSERT_EQ(listed.records.size(), 2u);
    std::vector<BinItem> items;
    for (const BinRecord& r : listed.records) {
        EXPECT_EQ(r.action, BinAction::Import);
        // A record with an after and no before is one that the change created; taking it back
        // means removing it.
        EXPECT_TRUE(r.after && !r.before);
        items.push_back({r.entry, r.id});
    }
    // Both items are handed over together, and the count of 2 shows that the two imported
    // customers were taken back.
    const RestoreOutcome out = restoreFromBin(db, items, RestoreMode::WholeChange, BinAction::Undo);
    ASSERT_FALSE(out.failure);
    EXPECT_EQ(out.restored, 2);
    db.close();
    // The ids are part of the comparison, so the old customer must also keep its number.
    EXPECT_EQ(tableOf(paths.databaseFile), before);
}

TEST_F(ImportCommandTest, DuplicatesAreSkippedAndToldTheSameWhicheverWayTheyAreLookedFor) {
    // A book with two customers; a file with both again (by 单号, and without it by date,
    // name, phone and amount), a repeat of its own, a row without a name and two new ones.
    const QByteArray csv = "单号,客户姓名,联系电话,交易日期,金额\n"
                           "SF1,张三,13800138000,2024-03-07,12.5\n"
                           ",李四,13900139000,2024-03-08,30\n"
                           "SF7,王五,,2024-03-09,8\n"
                           "SF7,王五,,2024-03-09,8\n"
                           "SF8,,,,\n"
                           ",赵六,13600136000,2024-03-10,¥9.90\n";
    ASSERT_TRUE(test::writeFile(file("订单.csv"), csv));
    // The file has six data rows. SF1 is in the book by number, 李四 by the four fields, and the
    // second SF7 repeats a row of the file: three duplicates. SF8 has no name, which leaves 王五 and
    // 赵六 as the two imported.
    const QString told =
        QStringLiteral("注意：有 1 行与已有客户重复（单号相同）；有 1 行与已有客户重复（没有单号，"
                       "交易日期、客户姓名、联系电话和金额都相同）；有 1 行与文件中前面的行重复，"
                       "这 3 行没有导入；要照样导入，请加 --keep-duplicates\n");
    struct Way {
        const char* what;
        ImportCommandOptions options;
    };
    // The labels name the way each setting is to bring about. bookKeysRecords at 0 rules out the
    // first, and keptRows at 2, below the file's six rows, rules out the second as well.
    Way ways[3] = {
        {"the book's keys held", {}}, {"the file's rows kept", {}}, {"the file read twice", {}}};
    ways[1].options.bookKeysRecords = 0;
    ways[2].options.bookKeysRecords = 0;
    ways[2].options.keptRows = 2;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        // Each way starts from a new database; the rows imported by the way before would otherwise
        // count as duplicates.
        ASSERT_TRUE(QFile::remove(paths.databaseFile));
        ensureDatabaseFile(paths);
        {
            CustomerDatabase db;
            ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
            // The 张三 here has another date, phone and amount than the file's, so the number SF1
            // alone must make the match. 李四 has no number and agrees in all four fields.
            ASSERT_TRUE(db.execute(QStringLiteral(
                                       "INSERT INTO khlist_tolu (ttime, xm, dh, x2, kddh) VALUES "
                                       "('2024-03-01', '张三', '', 1, 'SF1'), "
                                       "('2024-03-08', '李四', '13900139000', 30, '')"))
                            .ok);
        }
        Captured c;
        {
            // The streams end with this block, so they are flushed before their strings are read.
            QTextStream o(&c.out), e(&c.err);
            c.code = runImportCommandWith(paths, file("订单.csv"), way.options, o, e);
        }
        EXPECT_EQ(c.code, kCommandOk) << c.err.toStdString();
        EXPECT_EQ(c.out, QStringLiteral("已导入 2 个客户，跳过 1 行（没有客户姓名）：%1\n")
                                 .arg(QDir::toNativeSeparators(file("订单.csv"))) +
                             told);
        // The two customers put in above come first and are skipped. ¥9.90 must have been read as
        // the number 9.9.
        EXPECT_EQ(tableOf(paths.databaseFile, false).mid(2),
                  (QStringList{"2024-03-09|||王五||||0.0|8.0|SF7|||real|real",
                               "2024-03-10|||赵六|13600136000|||0.0|9.9||||real|real"}));
        // Told to, it stores them all.
        ImportCommandOptions keeping = way.options;
        keeping.keepDuplicates = true;
        Captured kept;
        {
            QTextStream o(&kept.out), e(&kept.err);
            kept.code = runImportCommandWith(paths, file("订单.csv"), keeping, o, e);
        }
        EXPECT_EQ(kept.code, kCommandOk);
        // Five, not six: keeping duplicates does not let in the row without a name. With the four
        // already there that makes nine.
        EXPECT_TRUE(kept.out.startsWith(QStringLiteral("已导入 5 个客户")))
            << kept.out.toStdString();
        EXPECT_EQ(tableOf(paths.databaseFile).size(), 9);
    }
}

// Runs one bad case after another on the same database, which holds one customer; since none may
// change it, the table read at the start serves for them all.
TEST_F(ImportCommandTest, AFailureAnywhereAddsNothingAndSaysWhyOnOneLine) {
    CustomerDatabase fixture;
    ASSERT_TRUE(fixture.open(paths.databaseFile, false).ok);
    ASSERT_TRUE(
        fixture.execute(QStringLiteral("INSERT INTO khlist_tolu (xm) VALUES ('老客户')")).ok);
    fixture.close();
    const QStringList before = tableOf(paths.databaseFile);

    // Rows first, then the damage: none of those rows is kept.
    QByteArray quoteBreaks = "客户姓名,备注\n";
    for (int i = 0; i < 500; ++i)
        quoteBreaks += "客户" + QByteArray::number(i) + ",正常\n";
    // The quote opened here is not closed before the file ends, after 500 good rows that an import
    // row by row could already have stored.
    quoteBreaks += "坏,\"没有结束\n";
    ASSERT_TRUE(test::writeFile(file("坏.csv"), quoteBreaks));
    auto parts = test::workbookParts({{"S", "worksheets/sheet1.xml"}});
    // The header and one customer are well formed; the last row leaves its cell element unclosed,
    // so the fault comes after readable data.
    parts["xl/worksheets/sheet1.xml"] = test::sheetXml(
        R"(<row><c t="inlineStr"><is><t>客户姓名</t></is></c></row><row><c t="inlineStr"><is><t>张三</t></is></c></row><row><c><v>1</c></row>)");
    ASSERT_TRUE(test::writeZip(file("坏.xlsx"), parts));
    // Neither column is called 客户姓名, so no line can serve as the header.
    ASSERT_TRUE(test::writeFile(file("无标题.csv"), "名字,电话\n张三,1\n"));
    struct Case {
        const char* what;
        QString path;
        int code;
        const char* reason;
        // Defaults to false, so that just the last case has to give it.
        bool fullDisk = false;
    };
    const Case cases[] = {
        {"a quote that never ends", file("坏.csv"), kCommandBadInput, "引号"},
        {"malformed XML", file("坏.xlsx"), kCommandBadInput, "XML"},
        {"no header row", file("无标题.csv"), kCommandBadInput, "没有找到标题行"},
        {"a missing file", file("没有.xlsx"), kCommandBadInput, "文件不存在"},
        {"a full disk", file("好.csv"), kCommandWriteFailed, "磁盘空间不足", true},
    };
    // Everything before the first 坏, which is the header and the 500 good rows: with a sound file,
    // the failed write is the one cause left. It must be written before the loop, as the case
    // above holds just its path.
    ASSERT_TRUE(test::writeFile(file("好.csv"), quoteBreaks.left(quoteBreaks.indexOf("坏"))));
    for (const Case& c : cases) {
        Captured got;
        if (c.fullDisk) {
            // The fault lasts until the end of this block, so it covers the command but not the
            // table read afterwards.
            ScopedWriteFailure fault(0);
            // The full disk is the last case, so skipping here comes after the others have been
            // checked.
            if (!fault.installed())
                GTEST_SKIP() << "SQLite's system calls cannot be replaced here";
            got = run(runImportCommand, paths, c.path);
        } else {
            got = run(runImportCommand, paths, c.path);
        }
        SCOPED_TRACE(c.what);
        EXPECT_EQ(got.code, c.code);
        EXPECT_TRUE(got.out.isEmpty()) << got.out.toStdString();
        // Exactly one line break: the prefix and the reason stand on a single line.
        EXPECT_EQ(got.err.count(u'\n'), 1) << got.err.toStdString();
        EXPECT_TRUE(got.err.startsWith(QStringLiteral("导入失败，没有导入任何客户：")))
            << got.err.toStdString();
        EXPECT_TRUE(got.err.contains(QString::fromUtf8(c.reason))) << got.err.toStdString();
        EXPECT_EQ(tableOf(paths.databaseFile), before);
    }
}

// No database is made for this folder beforehand, unlike the fixture's, so the command has to
// create it and say so.
TEST_F(ImportCommandTest, ImportIntoANewInstallationMakesTheDatabase) {
    const AppPaths fresh = AppPaths::fromProgramFolder(tmp.filePath(QStringLiteral("新")));
    ASSERT_TRUE(test::writeFile(file("a.csv"), "客户姓名\n张三\n"));
    const Captured c = run(runImportCommand, fresh, file("a.csv"));
    EXPECT_EQ(c.code, kCommandOk) << c.err.toStdString();
    EXPECT_TRUE(c.out.contains(QStringLiteral("新建了数据库"))) << c.out.toStdString();
    EXPECT_EQ(tableOf(fresh.databaseFile, false).size(), 1);
}

TEST_F(ImportCommandTest, RestoreReplacesTheDataAfterSavingIt) {
    {
        CustomerDatabase db;
        ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
        for (const char* name : {"甲", "乙", "丙"})
            ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (xm) VALUES (?)"),
                                   {QString::fromUtf8(name)})
                            .ok);
    }
    const QStringList atBackup = tableOf(paths.databaseFile);
    // The name is given without a suffix; the backup is read below as 备份.tolu, so the command adds
    // it.
    ASSERT_EQ(run(runBackupCommand, paths, file("备份")).code, kCommandOk);
    {
        CustomerDatabase db;
        ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
        // One of the three is removed after the backup, so that the data now and the data in the
        // backup can be told apart: two records against three.
        ASSERT_TRUE(db.execute(QStringLiteral("DELETE FROM khlist_tolu WHERE xm = '乙'")).ok);
    }
    const QStringList changed = tableOf(paths.databaseFile);

    // A file that is no backup changes nothing.
    ASSERT_TRUE(test::writeFile(file("假.tolu"), "SQLite format 3 but not really"));
    Captured c = run(runRestoreCommand, paths, file("假.tolu"));
    EXPECT_EQ(c.code, kCommandBadInput);
    EXPECT_TRUE(c.err.startsWith(QStringLiteral("恢复失败，当前的数据没有改变：")))
        << c.err.toStdString();
    EXPECT_EQ(c.err.count(u'\n'), 1);
    EXPECT_EQ(tableOf(paths.databaseFile), changed);
    // The refusal has to come before the present data is copied, so not even the backup folder is
    // made.
    EXPECT_FALSE(QFileInfo::exists(paths.backupFolder));

    c = run(runRestoreCommand, paths, file("备份.tolu"));
    EXPECT_EQ(c.code, kCommandOk) << c.err.toStdString();
    EXPECT_EQ(tableOf(paths.databaseFile), atBackup);
    const QStringList copies =
        QDir(paths.backupFolder).entryList({QStringLiteral("*.tolu")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    // The one copy holds the two records from just before the restore, not the three brought back.
    EXPECT_EQ(tableOf(QDir(paths.backupFolder).filePath(copies[0])), changed);
    // Just the start is compared, up to where the path of the new copy follows.
    EXPECT_TRUE(c.out.startsWith(QStringLiteral("已从 %1 恢复 3 条记录；恢复前的数据已备份到 ")
                                     .arg(QDir::toNativeSeparators(file("备份.tolu")))))
        << c.out.toStdString();

    // Onto a new installation: the database is made for it, with nothing to save before.
    const AppPaths fresh = AppPaths::fromProgramFolder(tmp.filePath(QStringLiteral("新机器")));
    c = run(runRestoreCommand, fresh, file("备份.tolu"));
    EXPECT_EQ(c.code, kCommandOk) << c.err.toStdString();
    EXPECT_EQ(tableOf(fresh.databaseFile), atBackup);
    // There was no data to save, so no backup folder may appear.
    EXPECT_FALSE(QFileInfo::exists(fresh.backupFolder));
}

} // namespace
} // namespace qh
