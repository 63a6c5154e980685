#include "base/gbk.h"
#include "db/customer_database.h"
#include "gui/stats/stats_chart.h"
#include "gui/stats/stats_pages.h"
#include "gui/stats/stats_table_model.h"
#include "gui/stats/stats_window.h"
#include "import/sheet_source.h"

#include "main_window_fixture.h"
#include "stats_rows.h"
#include "wait.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QPrinter>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

namespace qh {
namespace {

using test::Customer;
using test::MainWindowTest;
using test::waitUntil;
using test::writeFixture;

// Three 张 and one 李 over three months; 张三 twice (no phone: one customer).
const std::vector<Customer> kBook = {
    {QStringLiteral("2024-01-05"), QStringLiteral("张三"), 1.5, 100.5},
    {QStringLiteral("2024-02-10"), QStringLiteral("张四"), 0, 200.25},
    {QStringLiteral("2024-02-11"), QStringLiteral("李五"), 2, 300},
    {QStringLiteral("2024-03-01"), QStringLiteral("张三"), 0, -20.125},
};

class StatsWindowTest : public MainWindowTest {
protected:
    StatsWindow* statsWindow() const { return window->findChild<StatsWindow*>(); }

    QAction* toolbarItem(const QString& text) const {
        for (QAction* a : window->toolbar()->actions()) {
            if (a->text() == text)
                return a;
        }
        ADD_FAILURE() << "no toolbar button " << text.toStdString();
        return new QAction(window.get());
    }

    // The window's table as it reads, row by row.
    static QList<QStringList> tableText(const StatsWindow& w) {
        QList<QStringList> rows;
        const QAbstractItemModel* m = w.tableView()->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c)
                cells << m->index(r, c).data().toString();
            rows << cells;
        }
        return rows;
    }

    static QStringList column(const QList<QStringList>& rows, int c) {
        QStringList out;
        for (const QStringList& r : rows)
            out << r.value(c);
        return out;
    }

    // The figure the status bar gives after "总金额：".
    QString statusAmount() const {
        const QString totals = window->statusText(1);
        const qsizetype at = totals.indexOf(QStringLiteral("总金额：")) + 4;
        return totals.mid(at, totals.indexOf(QStringLiteral(" 元"), at) - at);
    }

    StatsWindow* openFromToolbar() {
        toolbarItem(QStringLiteral("统计分析"))->trigger();
        StatsWindow* w = statsWindow();
        EXPECT_TRUE(w);
        return w;
    }
};

TEST_F(StatsWindowTest, OpensOnASearchResultAndReadsItsTable) {
    writeFixture(home.path(), kBook);
    start();
    search(QStringLiteral("客户姓名"), QStringLiteral("张"));
    ASSERT_EQ(window->listModel().rowCount(), 3);
    EXPECT_EQ(window->toolbarActions().at(9), toolbarItem(QStringLiteral("统计分析")));

    StatsWindow* w = openFromToolbar();
    ASSERT_TRUE(w);
    // Shown at once, before the figures have come.
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->busyText(), QStringLiteral("正在统计……"));
    EXPECT_FALSE(w->exportButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !w->isCounting(); }));
    EXPECT_TRUE(w->busyText().isEmpty());
    EXPECT_TRUE(w->exportButton()->isEnabled());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("统计分析"));
    EXPECT_EQ(w->scopeText(), QStringLiteral("搜索结果：客户姓名 包含 张，共 3 个记录"));

    // 按时间 by month: the months in order, then the totals, which are the status bar's.
    QList<QStringList> rows = tableText(*w);
    EXPECT_EQ(w->tableModel()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("月份"));
    EXPECT_EQ(rows, (QList<QStringList>{
                        {"2024年1月", "1", "1.50", "100.50", "35.81%", "100.50"},
                        {"2024年2月", "1", "0.00", "200.25", "71.36%", "200.25"},
                        {"2024年3月", "1", "0.00", "-20.13", "-7.17%", "-20.13"},
                        {"合计", "3", "1.50", "280.63", "100.00%", "93.54"},
                    }));
    EXPECT_EQ(rows.last().at(3), statusAmount());
    EXPECT_EQ(w->chartView()->drawnGroups().size(), 3u);
    EXPECT_TRUE(w->chartView()->tooltipText(0).contains(QStringLiteral("金额合计：100.50 元")));
    EXPECT_TRUE(w->chartView()->tooltipText(2).contains(QStringLiteral("记录数：1")));

    // The period, as the user clicks it.
    QTest::mouseClick(w->periodButton(StatsPeriod::Year), Qt::LeftButton);
    EXPECT_EQ(w->period(), StatsPeriod::Year);
    EXPECT_EQ(column(tableText(*w), 0), (QStringList{"2024年", "合计"}));

    // 按客户: 张三 is one customer; the larger amount first.
    QTabBar* tabs = w->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(4).center());
    EXPECT_EQ(w->view(), StatsView::Customer);
    EXPECT_FALSE(w->periodButton(StatsPeriod::Day)->isVisible());
    rows = tableText(*w);
    EXPECT_EQ(column(rows, 0), (QStringList{"张四", "张三", "合计"}));
    EXPECT_EQ(column(rows, 3), (QStringList{"200.25", "80.38", "280.63"}));

    // A header click sorts; the totals stay last.
    QHeaderView* header = w->tableView()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(3) + 10, header->height() / 2));
    const QStringList sorted = column(tableText(*w), 0);
    EXPECT_EQ(sorted.last(), QStringLiteral("合计"));
    EXPECT_EQ(sorted.size(), 3);

    // Ctrl+C: the whole table, tab-separated, the header first.
    QApplication::clipboard()->clear();
    w->tableView()->setFocus();
    QTest::keyClick(w->tableView(), Qt::Key_C, Qt::ControlModifier);
    const QStringList lines = QApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("客户\t记录数\t扣减合计\t金额合计\t占比\t平均金额"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("合计\t3\t1.50\t280.63\t100.00%")));

    // The list changes; the window keeps what it counted until it is asked again.
    window->showAllButton()->click();
    test::waitForIdle(window->loader());
    ASSERT_EQ(window->listModel().rowCount(), 4);
    EXPECT_EQ(tableText(*w).last().at(1), QStringLiteral("3"));
    EXPECT_EQ(openFromToolbar(), w);
    ASSERT_TRUE(waitUntil([&] { return !w->isCounting(); }));
    EXPECT_EQ(w->scopeText(), QStringLiteral("所有记录，共 4 个记录"));
    EXPECT_EQ(tableText(*w).last().at(3), statusAmount());
}

TEST_F(StatsWindowTest, TheTableGoesToFilesAPictureAndPaper) {
    writeFixture(home.path(), kBook);
    start();
    // The list's right-click menu opens it too.
    menuItem(QStringLiteral("统计分析"))->trigger();
    StatsWindow* w = statsWindow();
    ASSERT_TRUE(w);
    ASSERT_TRUE(waitUntil([&] { return !w->isCounting(); }));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());

    // 导出表格…: a workbook with number cells, where the dialog proposed.
    const QString xlsx = out.filePath(QStringLiteral("统计.xlsx"));
    dialogs.fileAnswers.push_back(xlsx);
    w->exportButton()->click();
    ASSERT_EQ(dialogs.shownFileDialogs.size(), 1u);
    EXPECT_EQ(dialogs.shownFileDialogs[0].title, QStringLiteral("导出统计表格"));
    EXPECT_TRUE(
        dialogs.shownFileDialogs[0].name.startsWith(QStringLiteral("统计分析_按时间（月）_")));
    ASSERT_EQ(dialogs.shownMessages.size(), 1u);
    EXPECT_EQ(dialogs.shownMessages[0].text, QStringLiteral("导出表格成功！"));
    EXPECT_EQ(dialogs.shownMessages[0].title, QStringLiteral("青禾恭喜您："));
    QString error;
    std::unique_ptr<SheetSource> book = openSheetSource(xlsx, &error);
    ASSERT_TRUE(book) << error.toStdString();
    SheetRow row;
    std::vector<SheetRow> rows;
    while (book->nextRow(row))
        rows.push_back(row);
    ASSERT_EQ(rows.size(), 5u); // header, three months, totals
    EXPECT_EQ(rows[4][0].text, QStringLiteral("合计"));
    EXPECT_EQ(rows[4][1].kind, SheetCell::Kind::Number);
    EXPECT_EQ(rows[4][1].number, 4);
    EXPECT_EQ(rows[4][3].number, 580.63); // to the cent, as shown
    EXPECT_EQ(rows[2][3].number, 500.25);

    // A file that cannot be written says why.
    dialogs.fileAnswers.push_back(out.path());
    w->exportButton()->click();
    ASSERT_EQ(dialogs.shownMessages.size(), 2u);
    EXPECT_TRUE(dialogs.shownMessages[1].text.startsWith(QStringLiteral("导出表格失败")));
    EXPECT_EQ(dialogs.shownMessages[1].icon, MessageIcon::Error);

    // 保存图片…: the chart at twice its pixels, the same whatever the window's size.
    const QString png = out.filePath(QStringLiteral("图.png"));
    dialogs.fileAnswers.push_back(png);
    w->resize(700, 500);
    w->pictureButton()->click();
    EXPECT_EQ(dialogs.shownMessages.back().text, QStringLiteral("保存图片成功！"));
    QImage picture(png);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(2000, 1080));
    bool drawn = false;
    for (int y = 0; y < picture.height() && !drawn; y += 3)
        for (int x = 0; x < picture.width() && !drawn; x += 3)
            drawn = picture.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_TRUE(drawn);

    // 导出PDF… and 打印…: the same pages, to a file and to a printer.
    const QString pdf = out.filePath(QStringLiteral("统计.pdf"));
    dialogs.fileAnswers.push_back(pdf);
    w->pdfButton()->click();
    EXPECT_EQ(dialogs.shownMessages.back().text, QStringLiteral("导出PDF成功！"));
    QFile written(pdf);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().startsWith("%PDF-"));

    const QString printed = out.filePath(QStringLiteral("printed.pdf"));
    bool previewed = false;
    w->showPrintPreview = [&](QPrinter& printer) {
        previewed = true;
        EXPECT_EQ(printer.pageLayout().pageSize().id(), QPageSize::A4);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        EXPECT_TRUE(paintStatsPages(printer, w->printout()));
    };
    w->printButton()->click();
    EXPECT_TRUE(previewed);
    EXPECT_GT(QFileInfo(printed).size(), 1000);
}

TEST_F(StatsWindowTest, AnEmptyListHasItsTotalsRowAndNothingToDraw) {
    start();
    StatsWindow* w = openFromToolbar();
    ASSERT_TRUE(w);
    ASSERT_TRUE(waitUntil([&] { return !w->isCounting(); }));
    EXPECT_EQ(w->scopeText(), QStringLiteral("所有记录，共 0 个记录"));
    for (int v = 0; v < kStatsViewCount; ++v) {
        w->setView(StatsView(v));
        EXPECT_EQ(tableText(*w), (QList<QStringList>{{"合计", "0", "0.00", "0.00", "—", "—"}}));
        EXPECT_TRUE(w->chartView()->drawnGroups().empty());
    }
}

// A small book that shows what the window hands on: one customer spelt four ways, seventeen
// agents, forty months without a record, a product whose average falls on half a cent, and a
// status too small for a share of two decimals.
void writeHandOnBook(const QString& home) {
    const AppPaths paths = AppPaths::fromProgramFolder(home);
    ensureDatabaseFile(paths);
    CustomerDatabase db;
    ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
    ASSERT_TRUE(db.beginTransaction().ok);
    auto add = [&](const char* date, const QString& agent, const char* name, const char* phone,
                   const char* product, double amount, const char* status) {
        ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, kf, xm, dh, cpname, "
                                              "x1, x2, zt) VALUES (?, ?, ?, ?, ?, 0, ?, ?)"),
                               {QString::fromUtf8(date), agent, QString::fromUtf8(name),
                                QString::fromUtf8(phone), QString::fromUtf8(product), amount,
                                QString::fromUtf8(status)})
                        .ok);
    };
    // 14 records of 1,405.25: 100.375 each, which a floating sum in the list's order (newest
    // first) made 100.37499999999997.
    const char* phones[] = {"13800000004 ", "13800000004 ", "13800000004"};
    for (int i = 0; i < 14; ++i)
        add("2020-01-15", QStringLiteral("客服01"), i < 3 ? "韩梅梅" : "顾客",
            i < 3 ? phones[i] : "", "半分", i == 13 ? 100.44 : 100.37, "已签收");
    add("2020-01-16", QStringLiteral("客服01"), "韩梅梅", "１３８０００００００４", "小件", 1,
        "已签收");
    for (int a = 1; a <= 17; ++a)
        add("2020-02-10", QStringLiteral("客服%1").arg(a, 2, 10, QLatin1Char('0')),
            a % 2 ? "ＡＢＣ商贸" : "ABC商贸", "", "大件", 100000.0 * (18 - a), "已签收");
    add("2023-06-01", QStringLiteral("客服02"), "王小明 ", "", "小件", 0.01, "微");
    ASSERT_TRUE(db.commitTransaction().ok);
}

// What the window shows and hands on holds every group, one customer per customer, every month,
// exact cents, and it follows the list.
TEST_F(StatsWindowTest, HandsOnEveryGroupOfTheListAsItIsNow) {
    writeHandOnBook(home.path());
    start();
    ASSERT_EQ(window->listModel().rowCount(), 33);
    StatsWindow* w = openFromToolbar();
    ASSERT_TRUE(w);
    ASSERT_TRUE(waitUntil([&] { return !w->isCounting(); }));

    // Every month from the first to the last, the empty ones as 0.
    QList<QStringList> rows = tableText(*w);
    ASSERT_EQ(rows.size(), 42 + 1);
    EXPECT_EQ(rows[2], (QStringList{"2020年3月", "0", "0.00", "0.00", "0.00%", "—"}));
    EXPECT_EQ(rows[41].at(0), QStringLiteral("2023年6月"));

    // Weeks say how they run, and the file has each week's days.
    w->setPeriod(StatsPeriod::Week);
    EXPECT_TRUE(w->tableModel()
                    ->headerData(0, Qt::Horizontal)
                    .toString()
                    .contains(QStringLiteral("周一至周日")));
    QTemporaryDir out;
    const QString weeks = out.filePath(QStringLiteral("周.csv"));
    dialogs.fileAnswers.push_back(weeks);
    w->exportButton()->click();
    QFile weekFile(weeks);
    ASSERT_TRUE(weekFile.open(QIODevice::ReadOnly));
    const QStringList weekLines = fromGbk(weekFile.readAll()).split(QStringLiteral("\r\n"));
    EXPECT_TRUE(weekLines[0].endsWith(QStringLiteral(",起止日期"))) << weekLines[0].toStdString();
    EXPECT_TRUE(weekLines[1].startsWith(QStringLiteral("2020年第3周,")));
    EXPECT_TRUE(weekLines[1].endsWith(QStringLiteral(",2020-01-13 至 2020-01-19")));

    // Every agent has its row, in the window and in the file: no "其他" in a table.
    w->setView(StatsView::Agent);
    rows = tableText(*w);
    EXPECT_EQ(rows.size(), 17 + 1);
    EXPECT_FALSE(column(rows, 0).contains(QStringLiteral("其他")));

    // The average of 1,405.25 over 14 records is 100.375: 100.38, as the status bar rounds.
    w->setView(StatsView::Product);
    rows = tableText(*w);
    ASSERT_EQ(rows.at(1).at(0), QStringLiteral("半分"));
    EXPECT_EQ(rows.at(1).at(1), QStringLiteral("14"));
    EXPECT_EQ(rows.at(1).at(5), QStringLiteral("100.38"));
    const QString xls = out.filePath(QStringLiteral("产品.xls"));
    dialogs.fileAnswers.push_back(xls);
    w->exportButton()->click();
    QString error;
    std::unique_ptr<SheetSource> book = openSheetSource(xls, &error);
    ASSERT_TRUE(book) << error.toStdString();
    std::vector<SheetRow> sheet;
    for (SheetRow row; book->nextRow(row);)
        sheet.push_back(row);
    ASSERT_EQ(sheet.size(), 5u);
    for (int c = 1; c <= 5; ++c)
        EXPECT_EQ(sheet[2][size_t(c)].kind, SheetCell::Kind::Number) << c;
    EXPECT_EQ(sheet[2][3].number, 1405.25);
    EXPECT_EQ(sheet[2][5].number, 100.38);

    w->setView(StatsView::Customer);
    rows = tableText(*w);
    QStringList customers = column(rows, 0);
    // 韩梅梅 with and without the space after the phone, and with full-width digits, is one
    // customer, named as most of the records spell them; ＡＢＣ商贸 is ABC商贸.
    EXPECT_EQ(customers.filter(QStringLiteral("韩梅梅")),
              QStringList{QStringLiteral("韩梅梅（13800000004 ）")});
    const qsizetype han = customers.indexOf(QStringLiteral("韩梅梅（13800000004 ）"));
    ASSERT_GE(han, 0);
    EXPECT_EQ(rows[han].at(1), QStringLiteral("4"));
    EXPECT_TRUE(w->tableModel()
                    ->index(int(han), 0)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral("合并了 3 种写法")));
    EXPECT_EQ(customers.filter(QStringLiteral("ABC商贸")).size() +
                  customers.filter(QStringLiteral("ＡＢＣ商贸")).size(),
              1);
    EXPECT_EQ(customers.filter(QStringLiteral("王小明")).size(), 1);

    // A share too small for two decimals is written one way everywhere.
    w->setView(StatsView::Status);
    rows = tableText(*w);
    ASSERT_EQ(rows.at(1).at(0), QStringLiteral("微"));
    EXPECT_EQ(rows.at(1).at(4), QStringLiteral("<0.01%"));
    const QString csv = out.filePath(QStringLiteral("状态.csv"));
    dialogs.fileAnswers.push_back(csv);
    w->exportButton()->click();
    QFile csvFile(csv);
    ASSERT_TRUE(csvFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(fromGbk(csvFile.readAll()).contains(QStringLiteral("\r\n微,1,0.00,0.01,<0.01%,")));

    // A search in the main window: the open window counts the list again by itself, keeping its
    // view, and says so while it does.
    search(QStringLiteral("客户姓名"), QStringLiteral("韩"));
    ASSERT_TRUE(waitUntil([&] { return !w->isCounting(); }));
    EXPECT_EQ(w->scopeText(), QStringLiteral("搜索结果：客户姓名 包含 韩，共 4 个记录"));
    EXPECT_EQ(w->view(), StatsView::Status);
    EXPECT_EQ(tableText(*w).last().at(1), QStringLiteral("4"));
    window->showAllButton()->click();
    test::waitForIdle(window->loader());
    EXPECT_TRUE(w->isCounting());
    EXPECT_FALSE(w->exportButton()->isEnabled());
    EXPECT_EQ(w->busyText(), QStringLiteral("列表已变化，正在重新统计……"));
    ASSERT_TRUE(waitUntil([&] { return !w->isCounting(); }));
    EXPECT_EQ(w->scopeText(), QStringLiteral("所有记录，共 33 个记录"));
    EXPECT_TRUE(w->exportButton()->isEnabled());
}

// One record dated a spreadsheet's day 0 in a 2024 book, and one whose date was unreadable
// (stored as 100-01-01): the month table is the book's three months with 1899年12月 before them,
// not 1,490 empty months; the chart draws the three and says what it leaves out.
TEST_F(StatsWindowTest, AFarOffDateIsListedButNotDrawnNorFilledTowards) {
    std::vector<Customer> book = kBook;
    book.push_back({QStringLiteral("1899-12-30"), QStringLiteral("王六"), 0, 7});
    book.push_back({QStringLiteral("100-01-01"), QStringLiteral("赵七"), 0, 9});
    writeFixture(home.path(), book);
    start();
    StatsWindow* w = openFromToolbar();
    ASSERT_TRUE(w);
    ASSERT_TRUE(waitUntil([&] { return !w->isCounting(); }));

    const QList<QStringList> months = tableText(*w);
    EXPECT_EQ(column(months, 0), (QStringList{"1899年12月", "2024年1月", "2024年2月", "2024年3月",
                                              "日期不明", "合计"}));
    EXPECT_EQ(months[0].at(1), QStringLiteral("1"));
    EXPECT_TRUE(w->tableModel()
                    ->index(0, 0)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral("远离其余记录")));
    EXPECT_TRUE(w->tableModel()->index(0, 0).data(Qt::FontRole).value<QFont>().italic());
    EXPECT_EQ(w->chartView()->drawnGroups(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(
        w->chartView()->foldNote(),
        QStringLiteral("另有日期远离其余记录的 1 个记录（1899年12月，金额 7.00 元）、日期不明的 "
                       "1 个记录（金额 9.00 元）不在图中，见下表"));

    // Days: the 57 of 2024-01-05 to 2024-03-01, not the 45,000 since 1899.
    w->setPeriod(StatsPeriod::Day);
    const QList<QStringList> days = tableText(*w);
    ASSERT_EQ(days.size(), 1 + 57 + 1 + 1);
    EXPECT_EQ(days[0].at(0), QStringLiteral("1899-12-30"));
    EXPECT_EQ(days[1].at(0), QStringLiteral("2024-01-05"));
    EXPECT_EQ(days[57].at(0), QStringLiteral("2024-03-01"));
    EXPECT_EQ(w->chartView()->drawnGroups().size(), 57u);

    // The file holds it as a row of its own.
    QTemporaryDir out;
    const QString csv = out.filePath(QStringLiteral("日.csv"));
    dialogs.fileAnswers.push_back(csv);
    w->exportButton()->click();
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = fromGbk(file.readAll()).split(QStringLiteral("\r\n"));
    EXPECT_TRUE(lines.value(1).startsWith(QStringLiteral("1899-12-30,1,0.00,7.00,")));
    EXPECT_TRUE(lines.value(2).startsWith(QStringLiteral("2024-01-05,")));
}

// The group charts fold the tail so that the named bars keep their scale, open it on request,
// and print their names large enough to read.
TEST(StatsChart, FoldsTheTailWhereItKeepsTheScaleAndOpensIt) {
    CustomerListModel list;
    std::vector<test::StatsRow> rows;
    std::vector<QByteArray> texts;
    texts.reserve(200);
    for (int i = 0; i < 60; ++i) {
        texts.push_back(QByteArray("客服") + QByteArray::number(100 + i));
        texts.push_back(QByteArray("产品") + QByteArray::number(100 + i));
        texts.push_back(QByteArray("客户") + QByteArray::number(100 + i));
        // Agents: a tail of 2 small ones. Products: a tail of 45 that outweighs the largest.
        rows.push_back({.agent = texts[size_t(i < 17 ? 3 * i : 0)].constData(),
                        .name = texts[size_t(3 * i + 2)].constData(),
                        .product = texts[size_t(3 * i + 1)].constData(),
                        .amount = i < 15 ? "1000" : "100",
                        .status = i == 0 ? "微" : "已签收"});
    }
    rows.back().amount = "-0.33";
    rows.back().status = "退货";
    test::fillList(list, rows);
    const std::optional<SalesStats> stats = SalesStats::compute(list.snapshot());
    ASSERT_TRUE(stats);

    StatsChartView chart;
    chart.resize(900, 600);
    const StatsTable agents = stats->table(StatsView::Agent);
    ASSERT_EQ(agents.groups.size(), 17u);
    chart.showTable(agents);
    EXPECT_EQ(chart.drawnGroups().size(), 16u);
    EXPECT_EQ(chart.drawnGroups().front(), -1); // "其他", at the bottom
    EXPECT_EQ(chart.foldedGroups(), 2);
    EXPECT_TRUE(chart.tooltipText(0).startsWith(QStringLiteral("其他\n其余 2 个客服")));
    chart.showTable(agents, {.otherOpen = true});
    EXPECT_EQ(chart.drawnGroups().size(), 17u);
    EXPECT_EQ(std::count(chart.drawnGroups().begin(), chart.drawnGroups().end(), -1), 0);

    const StatsTable products = stats->table(StatsView::Product);
    chart.showTable(products);
    EXPECT_EQ(chart.drawnGroups().size(), 15u);
    EXPECT_EQ(std::count(chart.drawnGroups().begin(), chart.drawnGroups().end(), -1), 0);
    EXPECT_TRUE(chart.foldNote().startsWith(QStringLiteral("另有 45 种产品未画出")));
    // The scale is the named bars': 1,000 and a margin.
    EXPECT_LE(chart.amountAxisRange().second, 1500);

    // A status of -0.33 beside thousands starts the axis just below 0.
    chart.showTable(stats->table(StatsView::Status));
    EXPECT_LT(chart.amountAxisRange().first, -0.33);
    EXPECT_GE(chart.amountAxisRange().first, -1);

    // On A4 the customer chart's 9-point names print at 8 points at least.
    StatsPrintout paper;
    paper.chart = stats->table(StatsView::Customer);
    paper.rows << QStringList{"客户"};
    const double tenthsPerPixel = statsChartScale(paper, 1800, 2670);
    const double screenTenthsPerPixel = 254.0 / chart.logicalDpiY();
    EXPECT_GE(9 * tenthsPerPixel / screenTenthsPerPixel, 8.0);
}

// The order the table keeps under a sort, and what its file holds.
TEST(StatsTableModel, SortsTheGroupsAndKeepsTheTotalsLast) {
    CustomerListModel list;
    test::fillList(list, {
                             {.product = "乙", .amount = "300.004"},
                             {.product = "甲", .amount = "40"},
                             {.product = "甲", .amount = "40"},
                             {.product = "甲", .amount = "40"},
                             {.product = "甲", .amount = "40"},
                             {.product = "甲", .amount = "40"},
                             {.product = "丙", .amount = "50"},
                             {.product = "丙", .amount = "50"},
                         });
    const std::optional<SalesStats> stats = SalesStats::compute(list.snapshot());
    ASSERT_TRUE(stats);
    StatsTableModel model;
    model.setTable(stats->table(StatsView::Product));
    auto labels = [&] {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r)
            out << model.index(r, 0).data().toString();
        return out;
    };
    EXPECT_EQ(labels(), (QStringList{"乙", "甲", "丙", "合计"}));
    model.sort(StatsTableModel::AmountsColumn, Qt::AscendingOrder);
    EXPECT_EQ(labels(), (QStringList{"丙", "甲", "乙", "合计"}));
    model.sort(StatsTableModel::RecordsColumn, Qt::DescendingOrder);
    EXPECT_EQ(labels(), (QStringList{"甲", "丙", "乙", "合计"}));
    // By name in the order of the names' pinyin: 丙 bǐng, 甲 jiǎ, 乙 yǐ.
    model.sort(StatsTableModel::GroupColumn, Qt::AscendingOrder);
    EXPECT_EQ(labels(), (QStringList{"丙", "甲", "乙", "合计"}));
    EXPECT_EQ(model.sortColumn(), int(StatsTableModel::GroupColumn));

    // Numbers in names as numbers, Latin letters before Han, letter case not counted (the equal
    // keep the chart's order, the larger amount first).
    CustomerListModel agentList;
    test::fillList(agentList, {
                                  {.agent = "客服10", .amount = "1"},
                                  {.agent = "客服2", .amount = "2"},
                                  {.agent = "bob", .amount = "3"},
                                  {.agent = "Bob", .amount = "4"},
                                  {.agent = "客服1", .amount = "5"},
                              });
    StatsTableModel agents;
    agents.setTable(SalesStats::compute(agentList.snapshot())->table(StatsView::Agent));
    agents.sort(StatsTableModel::GroupColumn, Qt::AscendingOrder);
    QStringList agentLabels;
    for (int r = 0; r < agents.rowCount(); ++r)
        agentLabels << agents.index(r, 0).data().toString();
    EXPECT_EQ(agentLabels, (QStringList{"Bob", "bob", "客服1", "客服2", "客服10", "合计"}));

    // The file: money to the cent as shown, shares as fractions, the totals last.
    const SummarySheet sheet = model.sheet();
    ASSERT_EQ(sheet.rows.size(), 4u);
    EXPECT_EQ(sheet.columns[0].caption, QStringLiteral("产品名称"));
    EXPECT_EQ(sheet.rows[2][StatsTableModel::AmountsColumn].number.value_or(0), 300.0);
    EXPECT_EQ(sheet.rows[2][StatsTableModel::AmountsColumn].text, QStringLiteral("300.00"));
    EXPECT_NEAR(sheet.rows[3][StatsTableModel::ShareColumn].number.value_or(0), 1.0, 1e-12);
    EXPECT_EQ(sheet.rows[3][0].text, QStringLiteral("合计"));
    EXPECT_TRUE(sheet.lastRowIsTotal);
}

// However long the table, every row reaches paper once, in order, under a repeated header; a
// chart taller than wide (fifty customers) has the first page to itself.
TEST(StatsPages, EveryRowOfALongTableHasItsPage) {
    StatsTable customers;
    customers.view = StatsView::Customer;
    std::vector<StatsGroup> people(51);
    people.back().kind = StatsGroup::Kind::Other;
    customers.groups = StatsGroups(std::move(people));
    StatsTable months;
    months.groups = StatsGroups(std::vector<StatsGroup>(60));
    for (const int rows : {0, 1, 20, 60, 1827}) {
        for (const std::optional<StatsTable>& chart :
             {std::optional<StatsTable>(), std::optional<StatsTable>(months),
              std::optional<StatsTable>(customers)}) {
            StatsPrintout p;
            p.chart = chart;
            p.rows << QStringList{"日期", "记录数", "扣减合计", "金额合计", "占比", "平均金额"};
            for (int r = 0; r < rows; ++r)
                p.rows << QStringList{QString::number(r), "1", "0.00", "1.00", "0.05%", "1.00"};
            p.rows << QStringList{"合计", QString::number(rows), "0.00", "1.00", "100.00%", "1.00"};
            const double width = 1800, height = 2670;
            const bool chartPage = chart && chart->view == StatsView::Customer;
            const QList<int> pages = statsPageRows(p, width, height);
            SCOPED_TRACE(std::to_string(rows) + (chart ? " with a chart" : ""));
            int total = 0;
            for (int page = 0; page < pages.size(); ++page) {
                const int n = pages[page];
                EXPECT_EQ(n == 0, page == 0 && chartPage);
                total += n;
                // The header and the page's rows stay above the page number; a page before the
                // last is full.
                const double top = statsTableTop(p, width, height, page);
                if (n > 0) {
                    EXPECT_LE(top + (n + 1) * kStatsRowHeight, statsTableBottom(height));
                }
                if (page + 1 < pages.size()) {
                    EXPECT_GT(top + (n + 2) * kStatsRowHeight, statsTableBottom(height));
                }
            }
            EXPECT_EQ(total, rows + 1);
            // An A4 page holds some forty rows below its header.
            if (rows == 1827) {
                EXPECT_GT(pages.size(), 40);
                EXPECT_LT(pages.size(), 60);
            }
        }
    }
}

} // namespace
} // namespace qh
