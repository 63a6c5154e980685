#include "gui/stats/stats_chart.h"
#include "gui/stats/stats_pages.h"
#include "gui/stats/stats_table_model.h"
#include "gui/stats/stats_window.h"
#include "import/sheet_source.h"

#include "main_window_fixture.h"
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

// Tables built by hand: the order the table keeps under a sort, and what its file holds.
TEST(StatsTableModel, SortsTheGroupsAndKeepsTheFoldAndTheTotalsLast) {
    StatsTable t;
    t.view = StatsView::Product;
    auto group = [](const char* label, qint64 records, double amounts,
                    StatsGroup::Kind kind = StatsGroup::Kind::Value) {
        StatsGroup g;
        g.label = QString::fromUtf8(label);
        g.kind = kind;
        g.figures = {records, 0, amounts};
        return g;
    };
    t.groups = {group("乙", 1, 300.004), group("甲", 5, 200), group("丙", 2, 100),
                group("其他", 9, 50, StatsGroup::Kind::Other)};
    t.total = {17, 0, 650.004};
    StatsTableModel model;
    model.setTable(t);
    auto labels = [&] {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r)
            out << model.index(r, 0).data().toString();
        return out;
    };
    EXPECT_EQ(labels(), (QStringList{"乙", "甲", "丙", "其他", "合计"}));
    model.sort(StatsTableModel::AmountsColumn, Qt::AscendingOrder);
    EXPECT_EQ(labels(), (QStringList{"丙", "甲", "乙", "其他", "合计"}));
    model.sort(StatsTableModel::RecordsColumn, Qt::DescendingOrder);
    EXPECT_EQ(labels(), (QStringList{"甲", "丙", "乙", "其他", "合计"}));
    // By name in the order of the names' pinyin: 丙 bǐng, 甲 jiǎ, 乙 yǐ.
    model.sort(StatsTableModel::GroupColumn, Qt::AscendingOrder);
    EXPECT_EQ(labels(), (QStringList{"丙", "甲", "乙", "其他", "合计"}));

    // The file: money to the cent as shown, shares as fractions, the totals last.
    const SummarySheet sheet = model.sheet();
    ASSERT_EQ(sheet.rows.size(), 5u);
    EXPECT_EQ(sheet.columns[0].caption, QStringLiteral("产品名称"));
    EXPECT_EQ(sheet.rows[2][StatsTableModel::AmountsColumn].number.value_or(0), 300.0);
    EXPECT_EQ(sheet.rows[2][StatsTableModel::AmountsColumn].text, QStringLiteral("300.00"));
    EXPECT_NEAR(sheet.rows[4][StatsTableModel::ShareColumn].number.value_or(0), 1.0, 1e-12);
    EXPECT_EQ(sheet.rows[4][0].text, QStringLiteral("合计"));
    EXPECT_TRUE(sheet.lastRowIsTotal);
}

// However long the table, every row reaches paper once, in order, under a repeated header; a
// chart taller than wide (fifty customers) has the first page to itself.
TEST(StatsPages, EveryRowOfALongTableHasItsPage) {
    StatsTable customers;
    customers.view = StatsView::Customer;
    customers.groups.resize(51);
    customers.groups.back().kind = StatsGroup::Kind::Other;
    StatsTable months;
    months.groups.resize(60);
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
