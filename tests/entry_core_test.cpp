/*
 * Checks the way from typed text to stored record without opening a window. Free functions turn a
 * cell's text into a date, a number or a row count; the grid model keeps those texts beside the
 * filled rows it compares them with; saveEntryRows writes rows to khlist_tolu in one transaction
 * and reports their indices as saved or gone. The save tests share the fixture's connection and
 * read the table back through it. Pick-list files and tab-separated text are checked on their own.
 * Where a failure is provoked, it is lifted before the table or file is looked at.
 */
#include "base/gbk.h"
#include "entry/customer_save.h"
#include "entry/entry_controller.h"
#include "entry/entry_grid_model.h"
#include "entry/entry_values.h"
#include "entry/pick_lists.h"
#include "write_fault.h"

#include "base/date_text.h"
#include "base/number_text.h"
#include "base/tab_separated.h"
#include "database_fixture.h"
#include "db/customer_rows.h"
#include "db/sqlite_book.h"
#include "qt_printers.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <csignal>
#include <sys/resource.h>

namespace qh {
namespace {

namespace col = field;

// A file that cannot be opened gives the same empty array as an empty file, so a comparison proves
// something only where the expected bytes are not empty, as in the callers here.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// WriteOnly truncates, which lets a loop write case after case to one path without bytes of the
// former case staying behind. A short write counts as a failure.
bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// ------------------------------------------------------------------ cell values

TEST(EntryValues, DatesAsSellersWriteThem) {
    // A refused text is stored as 100-01-01, so that value in the second column means "not read as
    // a date". Month and day may have one or two digits: 2024-3-5 is padded to 2024-03-05, while
    // 2024-003-07 is refused. What follows the day must be a time; 14:30 is cut off, but 下午 or a
    // stray x refuses the whole text.
    const struct {
        const char16_t* text;
        const char* stored;
    } cases[] = {
        {u"2024-03-07", "2024-03-07"},
        {u"2024-3-5", "2024-03-05"},
        {u"2024/3/7", "2024-03-07"},
        {u"2024.03.07", "2024-03-07"},
        {u"2024年3月7日", "2024-03-07"},
        {u"２０２４－０３－０７", "2024-03-07"}, // full-width, as an input method types it
        {u" 2024-03-07 ", "2024-03-07"},
        {u"2024-03-07 14:30:00", "2024-03-07"}, // a time of day is dropped
        {u"2024-03-07T14:30", "2024-03-07"},
        {u"2024年3月7日 9:05", "2024-03-07"},
        {u"2024 年 3 月 7 日", "2024-03-07"},
        {u"2024-03-07 下午", "100-01-01"},
        {u"2024-003-07", "100-01-01"},
        {u"20240-03-07", "100-01-01"},
        {u"20240307", "2024-03-07"},
        {u"100-01-01", "100-01-01"},
        {u"", "100-01-01"},           // empty: the earliest date
        {u"昨天", "100-01-01"},       // no date
        {u"2024-02-30", "100-01-01"}, // no such day
        {u"2024-13-01", "100-01-01"},
        {u"2024-03-07x", "100-01-01"},
        {u"12.5", "100-01-01"},
        // The year is written whole; a text that is only part of a date is none.
        {u"24-3-7", "100-01-01"},
        {u"24-03-07", "100-01-01"},
        {u"999-12-31", "100-01-01"},
        {u"3/7/2024", "100-01-01"},
        {u"2024", "100-01-01"},
        {u"20240230", "100-01-01"},
        {u"2024-3-17", "2024-03-17"},
        {u"2024-11-5", "2024-11-05"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(storedTradeDate(text), QString::fromLatin1(c.stored)) << text.toStdString();
    }
}

TEST(EntryValues, NumbersShownAsTheListShowsThemAndStoredAsTyped) {
    // A text that is no number is stored as 0 but shown as typed, so the user still sees what has
    // to be corrected. An empty cell is stored as 0 as well, yet stays empty on screen. Commas
    // count only as separators before groups of three digits: 1,234.5 is read, 1,23 is not.
    const struct {
        const char16_t* text;
        double stored;
        const char16_t* shown;
    } cases[] = {
        {u"12.5", 12.5, u"12.5"},
        {u"100", 100, u"100"},
        {u"268.000", 268, u"268"},
        {u"0.126", 0.126, u"0.126"},
        {u"0.1234567", 0.1234567, u"0.1234567"}, // as the list will show the stored value
        {u"-3", -3, u"-3"},
        {u"+7", 7, u"7"},
        {u"1,234.5", 1234.5, u"1234.5"},
        {u"1e3", 1000, u"1000"},
        {u" 8 ", 8, u"8"},
        {u"１２．５", 12.5, u"12.5"},
        {u".5", 0.5, u"0.5"},
        {u"", 0, u""},
        {u"abc", 0, u"abc"},
        {u"12,5", 0, u"12,5"}, // a decimal comma is no number here
        {u"1,23", 0, u"1,23"},
        {u"1e400", 0, u"1e400"},
        {u"-0", 0, u"0"},
        {u"12345678901234", 12345678901234, u"1.234567890123e+13"}, // the list's 13 digits
        // Amounts as shops and accounting formats write them.
        {u"¥12.30", 12.3, u"12.3"},
        {u"￥12.30", 12.3, u"12.3"},
        {u"12.5元", 12.5, u"12.5"},
        {u"12.5 元", 12.5, u"12.5"},
        {u"(12.50)", -12.5, u"-12.5"},
        {u"（¥1,234.50）", -1234.5, u"-1234.5"},
        {u"-¥5", -5, u"-5"},
        {u"¥-5", -5, u"-5"},
        {u"¥", 0, u"¥"},
        {u"(-5)", 0, u"(-5)"}, // the parentheses are its sign already
        {u"(12.50", 0, u"(12.50"},
        {u"元12", 0, u"元12"},
        {u"12元5", 0, u"12元5"},
        {u"$12", 0, u"$12"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        // The doubles are compared exactly, so 0.1234567 has to reach the database with its full
        // value and not as a rounded display text. Since -0.0 equals 0, it is the shown "0" in the
        // next check that tells whether the minus sign is gone.
        EXPECT_EQ(storedNumber(text), c.stored) << text.toStdString();
        EXPECT_EQ(displayedNumber(text), QString::fromUtf16(c.shown)) << text.toStdString();
    }
}

TEST(EntryValues, RowCountBox) {
    // The count is rounded and then held between 2 and 100000. The box is rewritten only where its
    // text was unreadable or out of range: 7.6 gives 8 rows and stays 7.6 in the box, while 1
    // becomes 2. A number too large for a double, 1e400, goes to the upper limit, unlike in a
    // number cell, where it is stored as 0.
    const struct {
        const char* box;
        int rows;
        const char* shown; // what the box shows afterwards; nullptr: unchanged
    } cases[] = {
        {"5", 5, nullptr},
        {"0", 2, "2"},
        {"1", 2, "2"},
        {"abc", 2, "2"},
        {"", 2, "2"},
        {"7.6", 8, nullptr},
        {"1.6", 2, nullptr},
        {"-40", 2, "2"},
        {"100000", 100000, nullptr},
        {"100001", 100000, "100000"},
        {"999999999", 100000, "100000"},
        {"1e400", 100000, "100000"},
        {"1,000", 1000, nullptr},
    };
    for (const auto& c : cases) {
        const RowCountChoice choice = parseEntryRowCount(QString::fromLatin1(c.box));
        EXPECT_EQ(choice.rows, c.rows) << c.box;
        // An empty boxText means that the user's text is left alone. The placeholder keeps a
        // missing text apart from an empty one in the failure message.
        if (c.shown)
            EXPECT_EQ(choice.boxText.value_or(QStringLiteral("<unchanged>")),
                      QString::fromLatin1(c.shown))
                << c.box;
        else
            EXPECT_FALSE(choice.boxText.has_value()) << c.box;
    }
}

TEST(EntryValues, TabSeparatedTextAsSpreadsheetsCopyIt) {
    using Rows = QList<QStringList>;
    // An empty clipboard gives no row at all, unlike a single line break, which gives one row with
    // one empty cell.
    EXPECT_EQ(parseTabSeparated(QString()), Rows{});
    EXPECT_EQ(parseTabSeparated(QStringLiteral("张三\t138\r\n李四\t139\r\n")),
              (Rows{{"张三", "138"}, {"李四", "139"}}));
    EXPECT_EQ(parseTabSeparated(QStringLiteral("a\tb\nc\td")), (Rows{{"a", "b"}, {"c", "d"}}));
    // One empty cell, empty cells at the ends of a line, a blank line inside.
    EXPECT_EQ(parseTabSeparated(QStringLiteral("\n")), (Rows{{""}}));
    // Traced: the first line has two TABs and so three cells, the second line is empty and gives
    // one empty cell, and the line break after b ends that row without starting a fourth.
    EXPECT_EQ(parseTabSeparated(QStringLiteral("\ta\t\n\nb\n")),
              (Rows{{"", "a", ""}, {""}, {"b"}}));
    // Quoted cells hold line breaks, TABs and doubled quotes; a quote inside a cell is text.
    EXPECT_EQ(
        parseTabSeparated(QStringLiteral("\"第一行\n第二行\"\tx\n\"a\tb\"\t\"say \"\"hi\"\"\"\n")),
        (Rows{{"第一行\n第二行", "x"}, {"a\tb", "say \"hi\""}}));
    // A quote opens a quoted cell only as the first character of the cell. In 5" 屏 it comes later
    // and is text; in the next cell it comes first but is not closed, so it is kept as text too.
    EXPECT_EQ(parseTabSeparated(QStringLiteral("5\" 屏\t\"半\n")), (Rows{{"5\" 屏", "\"半"}}));

    // These cells hold what would break a plain join: a TAB, a line break and a quote in front.
    // They survive the round trip only if the writer quotes them and doubles the inner quotes.
    const Rows round = {{"张三", "a\tb", "x\ny"}, {"\"引号\"", "", "12.5"}};
    EXPECT_EQ(parseTabSeparated(formatTabSeparated(round)), round);
    // The last line gets its line break as well, and the empty cell at the end keeps its TAB, so
    // the number of columns can be read back.
    EXPECT_EQ(formatTabSeparated({{"a", "b"}, {"c", ""}}), QStringLiteral("a\tb\nc\t\n"));
}

TEST(EntryValues, RowValuesInStatementOrder) {
    EntryRow row;
    row[col::kId] = QStringLiteral("7");
    row[col::kTradeDate] = QStringLiteral("2024/3/5");
    row[col::kAgent] = QStringLiteral("小美");
    row[col::kName] = QStringLiteral("O'Brien \"老王\"");
    row[col::kDeduction] = QStringLiteral("x");
    row[col::kAmount] = QStringLiteral("99.9");
    row[col::kRemark] = QStringLiteral(" 前后空格 ");
    const SqlValues v = customerValues(row);
    // The id is not among the twelve values, so field n of the grid stands at place n - 1: the
    // name is v[3], the deduction v[7], the amount v[8], the remark v[11]. A changed order here
    // would bind values to the wrong columns without an SQL error.
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(std::get<QString>(v[0]), QStringLiteral("2024-03-05"));
    EXPECT_EQ(std::get<QString>(v[1]), QStringLiteral("小美"));
    EXPECT_EQ(std::get<QString>(v[3]), QStringLiteral("O'Brien \"老王\""));
    // The unreadable "x" goes in as a double. std::get throws when the variant holds another type,
    // so this checks the type together with the value.
    EXPECT_EQ(std::get<double>(v[7]), 0.0);
    EXPECT_EQ(std::get<double>(v[8]), 99.9);
    EXPECT_EQ(std::get<QString>(v[11]), QStringLiteral(" 前后空格 ")); // texts are not trimmed
}

// ------------------------------------------------------------------ grid model

TEST(EntryGridModel, KeepsTypedTextAndShowsNumbersAsTheListDoes) {
    EntryGridModel m;
    // The tester listens to the model's signals and aborts on an inconsistent one, so the growing,
    // shrinking and editing below also check the row notifications that views depend on.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m.setDataRowCount(3);
    EXPECT_EQ(m.rowCount(), 3);
    EXPECT_TRUE(m.setData(m.index(0, col::kAmount), QStringLiteral("12.5")));
    EXPECT_EQ(m.data(m.index(0, col::kAmount)).toString(), QStringLiteral("12.5"));
    EXPECT_EQ(m.data(m.index(0, col::kAmount), Qt::EditRole).toString(), QStringLiteral("12.5"));
    EXPECT_FALSE(m.flags(m.index(0, col::kId)) & Qt::ItemIsEditable);
    // setData has to refuse the id as well as flags: the id decides which record an edit is
    // written to, and a caller of setData does not have to ask flags first.
    EXPECT_FALSE(m.setData(m.index(0, col::kId), QStringLiteral("9")));
    // A date in another form is kept in the grid's own form; no date stays as typed.
    m.setData(m.index(1, col::kTradeDate), QStringLiteral("2024年3月7日"));
    m.setData(m.index(2, col::kTradeDate), QStringLiteral("下周"));
    EXPECT_EQ(m.cellText(1, col::kTradeDate), QStringLiteral("2024-03-07"));
    EXPECT_EQ(m.cellText(2, col::kTradeDate), QStringLiteral("下周"));

    // Growing keeps the rows, shrinking drops the last ones with their cells.
    m.setDataRowCount(5);
    EXPECT_EQ(m.cellText(0, col::kAmount), QStringLiteral("12.5"));
    // Going down to two rows and back to three makes row 2 a new row. The 下周 it held must not come
    // back, or a customer dropped by the user would reappear.
    m.setDataRowCount(2);
    EXPECT_EQ(m.rowCount(), 2);
    m.setDataRowCount(3);
    EXPECT_EQ(m.cellText(2, col::kTradeDate), QString());
    // A count above the limit is cut to the limit and not refused as a whole.
    m.setDataRowCount(kMaxEntryRows + 5);
    EXPECT_EQ(m.rowCount(), kMaxEntryRows);
}

TEST(EntryGridModel, APastedLineOfTitlesIsAHeader) {
    // headerFields gives one entry for each cell of the line: the field the column goes to, or -1
    // for a column to leave out. No value means that the line is data. Blanks and a sort arrow
    // around a title are ignored, and 序号 or an empty cell is tolerated, but one cell that is no
    // title makes the line a customer.
    const struct {
        QStringList line;
        std::optional<std::vector<int>> fields;
    } cases[] = {
        {{"客户姓名", "联系电话"}, std::vector<int>{col::kName, col::kPhone}},
        {{"序号", "交易日期 ↓", "", " 金额 "},
         std::vector<int>{-1, col::kTradeDate, -1, col::kAmount}},
        {{"备注", "备注"}, std::vector<int>{col::kRemark, -1}}, // the first of a repeated title
        {{"张三", "联系电话"}, std::nullopt},                   // a customer named like no title
        {{"序号"}, std::nullopt},                               // no field named
        {{""}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EntryGridModel::headerFields(c.line), c.fields)
            << c.line.join(u'|').toStdString();
}

TEST(EntryGridModel, KnowsWhatIsNotSavedAndWhatASaveWouldStoreAsZero) {
    EntryGridModel m;
    m.setDataRowCount(4);
    // The argument limits the count to the first rows of the grid. Rows without any text have
    // nothing to lose and are not counted.
    EXPECT_EQ(m.unsavedRowCount(4), 0);
    m.setCellText(1, col::kPhone, QStringLiteral("138"));
    m.setCellText(2, col::kName, QStringLiteral("甲"));
    m.setCellText(2, col::kAmount, QStringLiteral("12块"));
    m.setCellText(2, col::kTradeDate, QStringLiteral("2024-02-30"));
    m.setCellText(1, col::kDeduction, QStringLiteral("abc")); // no name: not saved
    // Row 1 counts although it has no name and would not be saved, because closing the window
    // would lose its phone.
    EXPECT_EQ(m.unsavedRowCount(4), 2);
    // Unlike the count above, this looks only at rows that a save would write. The abc of the
    // unnamed row 1 is left out, which leaves 12块 and 2024-02-30 in row 2.
    EntryGridModel::UnreadableCells u = m.unreadableCellsToSave(4);
    EXPECT_EQ(u.numbers, 1);
    EXPECT_EQ(u.dates, 1);
    EXPECT_EQ(u.firstRow, 2);
    // Within the first row concerned the leftmost cell wins, so the date comes before the amount.
    // This is the cell a user is sent to.
    EXPECT_EQ(u.firstColumn, col::kTradeDate);
    EXPECT_EQ(m.unreadableCellsToSave(2).firstRow, -1); // only the rows the save reads

    // Filled from the database: only changes count, unreadable texts left alone do not.
    EntryRow stored;
    stored[col::kId] = QStringLiteral("7");
    stored[col::kName] = QStringLiteral("乙");
    stored[col::kTradeDate] = QStringLiteral("下周");
    // The fill is remembered beside the rows as the state to compare with. 下周 is no date, but as
    // nobody changed it an edit save does not write it, and so there is nothing to warn about.
    m.setFilledRows({stored, stored});
    EXPECT_EQ(m.unsavedRowCount(2), 0);
    EXPECT_EQ(m.unreadableCellsToSave(2).firstRow, -1);
    m.setCellText(1, col::kAmount, QStringLiteral("x"));
    // The mask has one bit for each field, at the position of its column, so a single change to
    // the amount gives 1 << kAmount and nothing else.
    EXPECT_EQ(m.changedFields(1), 1u << col::kAmount);
    EXPECT_EQ(m.unsavedRowCount(2), 1);
    EXPECT_EQ(m.unreadableCellsToSave(2).numbers, 1);
    EXPECT_EQ(m.unreadableCellsToSave(2).dates, 0);
    // Removing row 0 moves the edited row up, and its remembered fill must move with it. Both
    // filled rows hold the same texts, so the size checked below is what shows that the fill of
    // the removed row went too.
    m.removeDataRows({0});
    EXPECT_EQ(m.changedFields(0), 1u << col::kAmount);
    EXPECT_EQ(m.sharedFilledRows().size(), 1);
    // New rows (typed or imported) hold only unsaved text.
    m.setRows({stored});
    EXPECT_FALSE(m.remembersFill());
    EXPECT_EQ(m.unsavedRowCount(1), 1);
}

TEST(EntryGridModel, RemovesScatteredAndContiguousRows) {
    // The three sets are a run at the top, scattered rows, and the last row alone, which are the
    // places where index shifts go wrong while rows are being removed.
    for (const std::vector<int>& remove :
         {std::vector<int>{0, 1, 2}, std::vector<int>{1, 3, 5, 7}, std::vector<int>{9}}) {
        EntryGridModel m;
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
        m.setDataRowCount(10);
        // Each row carries its old index as its name, so the names that are left tell which rows
        // went and whether the order held.
        for (int r = 0; r < 10; ++r)
            m.setCellText(r, col::kName, QString::number(r));
        m.removeDataRows(remove);
        QStringList left;
        for (int r = 0; r < m.rowCount(); ++r)
            left << m.cellText(r, col::kName);
        QStringList expected;
        for (int r = 0; r < 10; ++r)
            if (std::find(remove.begin(), remove.end(), r) == remove.end())
                expected << QString::number(r);
        EXPECT_EQ(left, expected);
    }
    // Many scattered rows go in one reset; the rest keep their order.
    EntryGridModel big;
    big.setDataRowCount(1000);
    std::vector<int> odd;
    for (int r = 0; r < 1000; ++r) {
        big.setCellText(r, col::kName, QString::number(r));
        if (r % 2)
            odd.push_back(r);
    }
    // The even rows stay, so the row at index 499 is the one that was 2 * 499 = 998.
    big.removeDataRows(odd);
    ASSERT_EQ(big.rowCount(), 500);
    EXPECT_EQ(big.cellText(499, col::kName), QStringLiteral("998"));
}

// ------------------------------------------------------------------ pick-lists

TEST(PickLists, NamesOfAFile) {
    // A file's text ends at the first NUL byte, and a name ends at CR LF. Blank lines give no
    // name, while repeats are kept as the file has them; dropping repeats belongs to the editor's
    // clean-up below.
    const struct {
        QByteArray bytes;
        QStringList names;
    } cases[] = {
        {toGbk(u"红茶\r\n\r\n绿茶\r\n红茶"), {"红茶", "绿茶", "红茶"}},
        {toGbk(u"红茶\r\n绿茶\r\n"), {"红茶", "绿茶"}},
        {toGbk(u" 小美 \r\n阿强"), {" 小美 ", "阿强"}}, // names are not trimmed
        {toGbk(u"红茶\n绿茶"), {"红茶\n绿茶"}},         // LF alone does not end a name
        {toGbk(u"红茶\r\n") + QByteArray("\0", 1) + toGbk(u"绿茶"), {"红茶"}},
        {QByteArray(), {}},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("产品名称.yf"));
    for (const auto& c : cases) {
        // The same path is overwritten for every case, so a reader that held on to earlier content
        // would fail from the second case on.
        ASSERT_TRUE(writeBytes(path, c.bytes));
        EXPECT_EQ(pickListNames(readPickListText(path)), c.names);
    }
    // A missing file reads as empty text, not as an error: a data folder without lists simply
    // gives empty drop-downs.
    EXPECT_EQ(readPickListText(dir.filePath(QStringLiteral("无此文件.yf"))), QString());
}

TEST(PickLists, EditorCleanUp) {
    // The clean-up removes TABs and blank lines and trims the text as a whole, not line by line.
    // That is why the space before 乙 stays while the one before 甲 goes, and why "甲 " followed by 甲
    // remains two names.
    const struct {
        const char16_t* box; // as the editor hands it over: CR LF between lines
        const char16_t* file;
    } cases[] = {
        {u"红茶\r\n\r\n绿茶\r\n红茶", u"红茶\r\n绿茶"},
        {u"红茶包\r\n红茶", u"红茶包\r\n红茶"}, // an exact repeat only, not a part of a name
        {u"红茶\r\n红茶包", u"红茶\r\n红茶包"},
        {u"ABC\r\nabc", u"ABC\r\nabc"},
        {u" 甲\r\n 乙\t\r\n丙 ", u"甲\r\n 乙\r\n丙"}, // leading space kept but on the first line
        {u"\u3000全角\u3000", u"全角"},
        {u"\r\n\r\n\r\n", u""},
        {u"甲\r\n\r\n\r\n乙\r\n\r\n", u"甲\r\n乙"},
        {u"甲\t乙", u"甲乙"},
        {u"甲 \r\n甲", u"甲 \r\n甲"}, // not the same line
        {u"甲\r\n甲 ", u"甲"},        // the same once the end of the whole text is trimmed
    };
    for (const auto& c : cases) {
        const QString box = QString::fromUtf16(c.box);
        // The order matters: with "甲\r\n甲 " the two lines become equal only after tidyPickListText
        // has trimmed the end, so dropping repeats first would keep both.
        EXPECT_EQ(dropRepeatedLines(tidyPickListText(box)), QString::fromUtf16(c.file))
            << box.toStdString();
    }
    // The editor's box works in lines; the file in CR LF.
    EXPECT_EQ(editorTextToCrLf(QStringLiteral("甲\n乙")), QStringLiteral("甲\r\n乙"));
    EXPECT_EQ(crLfToEditorText(QStringLiteral("甲\r\n乙")), QStringLiteral("甲\n乙"));
}

TEST(PickLists, WrittenAsGbkAndFailuresKeepTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("客服名称.yf"));
    ASSERT_TRUE(writePickListText(path, QStringLiteral("小美\r\n㑇\r\n阿强")));
    const QByteArray bytes = readBytes(path);
    EXPECT_EQ(bytes, toGbk(u"小美\r\n㑇\r\n阿强"));
    // The expected bytes above come from toGbk itself. These four literal bytes check the encoding
    // on their own, and that the file starts without a byte order mark.
    EXPECT_TRUE(bytes.startsWith(QByteArray("\xD0\xA1\xC3\xC0", 4))); // 小美 in GBK, no BOM
    // Reading back shows that 㑇 was not replaced on the way; a substitute made by toGbk would go
    // unnoticed in the comparison of bytes.
    EXPECT_EQ(readPickListText(path), QStringLiteral("小美\r\n㑇\r\n阿强"));

    // A write that fails midway (the file size limit stands in for a full disk): nothing is
    // replaced, the old content is whole.
    {
        struct rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Passing the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write call fail with an error that writePickListText can report.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Only the soft limit is lowered. A process may raise that again up to the hard limit
        // without special rights, which the restore below needs. The new text takes 24 bytes in
        // GBK, well over 4.
        small.rlim_cur = 4;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool written = writePickListText(path, QStringLiteral("一个比四个字节长的新内容"));
        // The limit holds for the whole process, so it is lifted before the first check: a failure
        // message written to a file would run into it as well.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_FALSE(written);
    }
    EXPECT_EQ(readBytes(path), bytes);
    // A half-written temporary file beside the list would show up here as a second entry.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"客服名称.yf"}); // no leftovers
    // A missing data folder.
    EXPECT_FALSE(writePickListText(dir.filePath(QStringLiteral("nodir/状态名称.yf")),
                                   QStringLiteral("已签收")));
}

// ------------------------------------------------------------------ the save

EntryRow customer(const QString& name, const QString& date = {}, const QString& x1 = {},
                  const QString& x2 = {}) {
    // The id is left empty, which suits Add. Tests of Edit put it in themselves, as it decides
    // which record is written.
    EntryRow r;
    r[col::kName] = name;
    r[col::kTradeDate] = date;
    r[col::kDeduction] = x1;
    r[col::kAmount] = x2;
    return r;
}

// Adds two ways of reading the table to the database fixture, both over the connection the saves
// use. They see what that connection sees, so the tests that check for a rollback also ask
// inTransaction().
class EntrySaveTest : public test::DatabaseFixture {
protected:
    // The text is put into a SELECT, so it may be an expression such as typeof(x1) and not just a
    // column name.
    QStringList stored(const char* column) { return test::storedColumn(db, column); }
    int count() {
        ResultSet rs = db.query(QStringLiteral("SELECT count(*) AS n FROM khlist_tolu"));
        return rs.readInteger("n");
    }
};

TEST_F(EntrySaveTest, AddInsertsNamedRowsWithTheirStoredValues) {
    EntryRow full = customer(QStringLiteral("O'Neil \"阿强\""), QStringLiteral("2024-3-5"),
                             QStringLiteral("1.5"), QStringLiteral("250"));
    full[col::kAgent] = QStringLiteral("小美");
    full[col::kCode] = QStringLiteral("BH001");
    full[col::kPhone] = QStringLiteral("013800000000");
    full[col::kAddress] = QStringLiteral("广东省'广州市'");
    full[col::kProduct] = QStringLiteral("红茶");
    full[col::kOrder] = QStringLiteral("SF123");
    full[col::kStatus] = QStringLiteral("已签收");
    full[col::kRemark] = QStringLiteral("周末送");
    const std::vector<EntryRow> rows = {full, customer(QString(), QStringLiteral("2024-01-01")),
                                        customer(QStringLiteral("李四"), QStringLiteral("坏日期"),
                                                 QStringLiteral("abc"), QString())};
    const SaveOutcome out = saveEntryRows(db, EntryMode::Add, rows);
    EXPECT_FALSE(out.failure.has_value());
    // savedRows holds indices into the rows given, not record ids. The caller needs them to take
    // just these rows out of the grid.
    EXPECT_EQ(out.savedRows, (std::vector<int>{0, 2})); // the unnamed row is left
    EXPECT_EQ(stored("xm"), (QStringList{"O'Neil \"阿强\"", "李四"}));
    EXPECT_EQ(stored("ttime"), (QStringList{"2024-03-05", "100-01-01"}));
    // SQLite writes a real number as text with a decimal point, hence 250.0 for an amount typed as
    // 250. The typeof check below confirms that the column does not hold text.
    EXPECT_EQ(stored("x1"), (QStringList{"1.5", "0.0"}));
    EXPECT_EQ(stored("x2"), (QStringList{"250.0", "0.0"}));
    EXPECT_EQ(stored("typeof(x1)"), (QStringList{"real", "real"}));
    EXPECT_EQ(stored("dz"), (QStringList{"广东省'广州市'", ""}));
    EXPECT_EQ(stored("dh"), (QStringList{"013800000000", ""})); // a text, leading zero kept
    EXPECT_EQ(stored("kf || bh || cpname || kddh || zt || bs"),
              (QStringList{"小美BH001红茶SF123已签收周末送", ""}));
}

TEST_F(EntrySaveTest, EditUpdatesByIdAndCountsOnlyRecordsThatExist) {
    // The table is empty before this, so the four records get the ids 1 to 4 that the edits below
    // refer to.
    ASSERT_TRUE(saveEntryRows(db, EntryMode::Add,
                              {customer("甲"), customer("乙"), customer("丙"), customer("丁")})
                    .savedRows.size() == 4);
    // Record 4 is deleted by someone else while the grid is open.
    ASSERT_TRUE(db.execute(QStringLiteral("DELETE FROM khlist_tolu WHERE id = 4")));
    auto edited = [](const char* id, const QString& name) {
        EntryRow r = customer(name, QStringLiteral("2025-01-02"), QStringLiteral("2"),
                              QStringLiteral("12.5"));
        r[col::kId] = QString::fromLatin1(id);
        return r;
    };
    const SaveOutcome out =
        saveEntryRows(db, EntryMode::Edit,
                      {edited("1", "甲改"), edited("2", QString()), edited("3", "丙改"),
                       edited("4", "丁改"), edited("x", "无号")});
    EXPECT_FALSE(out.failure.has_value());
    // Of the five rows, 0 and 2 are written. Row 1 has no name and row 4 no numeric id, so neither
    // is tried; row 3 names the deleted record and is reported as gone.
    EXPECT_EQ(out.savedRows, (std::vector<int>{0, 2}));
    EXPECT_EQ(stored("xm"), (QStringList{"甲改", "乙", "丙改"}));
    EXPECT_EQ(stored("ttime"), (QStringList{"2025-01-02", "100-01-01", "2025-01-02"}));
    EXPECT_EQ(count(), 3);                        // the UPDATE of record 4 created nothing
    EXPECT_EQ(out.goneRows, std::vector<int>{3}); // told apart from a failure
    // Rows that are skipped and rows whose record is gone are not failures, so this count stays 0
    // although three of the five rows were not saved.
    EXPECT_EQ(out.failedRows, 0);
}

TEST_F(EntrySaveTest, EditGivenTheFilledTextsWritesOnlyWhatChanged) {
    ASSERT_TRUE(
        db
            .execute(QStringLiteral(
                "INSERT INTO khlist_tolu (id, ttime, kf, xm, dh, x1, x2, bs) VALUES (1, NULL, "
                "NULL, '甲', '131', 0.1 + 0.2, 12345678.123456789, NULL), (2, '2024-03-07', "
                "'小美', '乙', '132', 1, 2, '备注')"))
            .ok);
    // The grid's texts as the list shows the records.
    auto shown = [](const char* id, const char* date, const char* agent, const QString& name,
                    const char* phone, const char* x1, const char* x2) {
        EntryRow r;
        r[col::kId] = QString::fromLatin1(id);
        r[col::kTradeDate] = QString::fromLatin1(date);
        r[col::kAgent] = QString::fromUtf8(agent);
        r[col::kName] = name;
        r[col::kPhone] = QString::fromLatin1(phone);
        r[col::kDeduction] = QString::fromLatin1(x1);
        r[col::kAmount] = QString::fromLatin1(x2);
        return r;
    };
    // These are the texts a user would see: NULL as an empty cell and 0.1 + 0.2 as 0.3. Writing
    // them back would turn NULL into a date or an empty text and cut digits off the numbers.
    const std::vector<EntryRow> filled = {
        shown("1", "", "", QStringLiteral("甲"), "131", "0.3", "12345678.12346"),
        shown("2", "2024-03-07", "小美", QStringLiteral("乙"), "132", "1", "2")};
    std::vector<EntryRow> rows = filled;
    rows[0][col::kPhone] = QStringLiteral("151"); // only the phone of record 1
    // Record 2 is left as it was: saved without a write.
    ASSERT_TRUE(db.execute(QStringLiteral("CREATE TABLE writes (id INTEGER)")).ok);
    // The trigger runs for an UPDATE even if the new values equal the old ones, so the table of
    // ids also shows a write that changes nothing.
    ASSERT_TRUE(db.execute(QStringLiteral("CREATE TRIGGER counted AFTER UPDATE ON khlist_tolu "
                                          "BEGIN INSERT INTO writes VALUES (new.id); END"))
                    .ok);
    const SaveOutcome out = saveEntryRows(db, EntryMode::Edit, rows, filled);
    EXPECT_FALSE(out.failure.has_value());
    // Row 1 was not written but is reported as saved: its record already holds what the grid
    // shows, so the row is done.
    EXPECT_EQ(out.savedRows, (std::vector<int>{0, 1}));
    {
        QStringList written;
        for (ResultSet w = db.query(QStringLiteral("SELECT id FROM writes")); !w.atEnd(); w.next())
            written << w.textAt(0);
        EXPECT_EQ(written, QStringList{"1"});
    }
    EXPECT_EQ(stored("dh"), (QStringList{"151", "132"}));
    EXPECT_EQ(stored("typeof(ttime) || typeof(kf) || typeof(bs)"),
              (QStringList{"nullnullnull", "texttexttext"}));
    ResultSet rs = db.query(QStringLiteral("SELECT x1, x2 FROM khlist_tolu WHERE id = 1"));
    // Compared exactly, since a number rewritten from its shown text would be 0.3 here and
    // 12345678.12346 in the next line.
    EXPECT_EQ(rs.doubleAt(0), 0.1 + 0.2);
    EXPECT_EQ(rs.doubleAt(1), 12345678.123456789);
    // Ends this read before the same connection deletes a record and saves again.
    rs.close();

    // A changed number is written as typed; an unchanged row whose record is gone is told.
    rows = filled;
    rows[1][col::kAmount] = QStringLiteral("2.5");
    ASSERT_TRUE(db.execute(QStringLiteral("DELETE FROM khlist_tolu WHERE id = 1")).ok);
    const SaveOutcome again = saveEntryRows(db, EntryMode::Edit, rows, filled);
    EXPECT_EQ(again.savedRows, std::vector<int>{1});
    // Row 0 has no change to write, and still its record is found missing. A save that merely
    // skipped unchanged rows would report it as saved.
    EXPECT_EQ(again.goneRows, std::vector<int>{0});
    EXPECT_EQ(stored("x2"), QStringList{"2.5"});
}

TEST(EntrySaveStatus, SaysWhatWasNotSaved) {
    // A lost save overrides the counts, so three rows saved before a failed commit still read as
    // nothing saved. With no row saved but some failed or gone, the text opens with 没有保存 instead
    // of a success.
    const struct {
        int saved, failed, gone;
        bool lost;
        const char16_t* text;
    } cases[] = {
        {3, 0, 0, false, u"已保存成功：3 个客户"},
        {0, 0, 0, false, u"已保存成功：0 个客户"},
        {3, 0, 0, true, u"保存失败，没有保存任何客户"},
        {2, 1, 0, false, u"已保存成功：2 个客户，1 个客户保存失败"},
        {2, 0, 1, false, u"已保存成功：2 个客户，1 个客户已不在数据库里"},
        {0, 2, 1, false, u"没有保存任何客户：2 个客户保存失败，1 个客户已不在数据库里"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(saveStatusText(c.saved, c.failed, c.gone, c.lost), QString::fromUtf16(c.text));
}

TEST_F(EntrySaveTest, AFailedCommitSavesNothingAndSaysWhy) {
    std::vector<EntryRow> rows;
    for (int i = 0; i < 200; ++i)
        rows.push_back(customer(QStringLiteral("客户%1").arg(i), QStringLiteral("2024-01-01")));
    SaveOutcome out;
    {
        // The failure lasts only to the end of this block. The count and the second save further
        // down need a file that can be written again.
        ScopedWriteFailure fail;
        ASSERT_TRUE(fail.installed());
        out = saveEntryRows(db, EntryMode::Add, rows);
    }
    ASSERT_TRUE(out.failure.has_value());
    EXPECT_TRUE(out.savedRows.empty());
    EXPECT_EQ(out.failure->reason, QStringLiteral("磁盘空间不足"));
    EXPECT_EQ(count(), 0);
    // A transaction left open would make the next save's BEGIN fail, and would keep the lock on
    // the file.
    EXPECT_FALSE(db.inTransaction());
    // The connection is usable again and nothing half-written shows up later.
    EXPECT_EQ(saveEntryRows(db, EntryMode::Add, {customer("后来")}).savedRows.size(), 1u);
    EXPECT_EQ(stored("xm"), QStringList{"后来"});
}

TEST_F(EntrySaveTest, ATransactionSQLiteEndsMidwaySavesNothing) {
    // A small page cache makes the rows spill to the file during the loop, so the failing
    // write hits a statement, not the commit; SQLite may then end the whole transaction.
    ASSERT_TRUE(db.execute(QStringLiteral("PRAGMA cache_size=10")));
    std::vector<EntryRow> rows;
    // 3000 addresses of 200 characters are 600,000 characters, far more than ten cached pages
    // hold, so pages must be written out long before the commit.
    for (int i = 0; i < 3000; ++i) {
        EntryRow r = customer(QStringLiteral("客户%1").arg(i));
        r[col::kAddress] = QString(200, QChar(u'址'));
        rows.push_back(r);
    }
    SaveOutcome out;
    {
        ScopedWriteFailure fail(64 * 1024);
        out = saveEntryRows(db, EntryMode::Add, rows);
    }
    ASSERT_TRUE(out.failure.has_value());
    EXPECT_TRUE(out.savedRows.empty());
    EXPECT_EQ(count(), 0);
    // If SQLite has already ended the transaction, a further ROLLBACK is an error of its own. The
    // save must come out of both situations with no transaction open and the failure reported.
    EXPECT_FALSE(db.inTransaction());
    // integrity_check returns the single row "ok" if it finds nothing wrong; the pages spilled
    // before the failure must not have damaged the file.
    ResultSet rs = db.query(QStringLiteral("PRAGMA integrity_check"));
    EXPECT_EQ(rs.textAt(0), QStringLiteral("ok"));
}

TEST_F(EntrySaveTest, ABeginThatFailsSavesNothing) {
    CustomerDatabase other;
    ASSERT_TRUE(other.open(paths.databaseFile, false).ok);
    // An exclusive transaction of a second connection keeps the save from starting its own.
    ASSERT_TRUE(other.execute(QStringLiteral("BEGIN EXCLUSIVE")));
    // Shortens the wait for the lock to 50 ms, so the test does not sit out the connection's usual
    // timeout.
    withSqliteConnection(db, [](sqlite3* c) { return sqlite3_busy_timeout(c, 50); });
    const SaveOutcome out = saveEntryRows(db, EntryMode::Add, {customer("甲")});
    // The lock is released before the checks, because count() has to read the same file.
    ASSERT_TRUE(other.execute(QStringLiteral("ROLLBACK")));
    ASSERT_TRUE(out.failure.has_value());
    EXPECT_EQ(out.failure->reason, QStringLiteral("数据库正被其他程序使用"));
    EXPECT_TRUE(out.savedRows.empty());
    EXPECT_EQ(count(), 0);
}

} // namespace
} // namespace qh
