#include "list/customer_list_model.h"
#include "print/cell_text.h"
#include "print/free_print_report.h"
#include "print/report_fit.h"
#include "print/report_layout.h"
#include "print/report_table.h"
#include "print/staging_grid.h"

#include "export_fixture.h"
#include "print_fixture.h"
#include "qt_printers.h"

#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <sys/resource.h>

namespace qh {
namespace {

using test::choicesFor;
using test::RecordingDevice;

// Column indices of the grid (the list's columns less the hidden id).
constexpr int kNumber = 0, kName = 4, kPhone = 5, kAddress = 6, kDeduction = 8, kAmount = 9,
              kRemark = 12;

const QString kLongAddress = QStringLiteral("湖北省武汉市武昌区朝阳大街549号");

QStringList rowTexts(const StagingGrid& g, int row) {
    QStringList t;
    for (int c = 0; c < g.columnCount(); ++c)
        t << g.cellText(row, c);
    return t;
}

TEST(StagingGrid, HoldsWhatTheListShowedWhateverTheListDoesAfterwards) {
    CustomerListModel list;
    StagingGrid grid;
    grid.copyFromList(list);
    // An empty list: the titles only, 13 columns without the hidden id.
    EXPECT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(grid.columnCount(), 13);
    EXPECT_EQ(grid.cellText(0, 0), QStringLiteral("序号"));
    EXPECT_EQ(grid.cellText(0, 12), QStringLiteral("备注"));

    test::fillList(
        list, {test::sampleRow(1, QStringLiteral("一")), test::sampleRow(2, QStringLiteral("二"))});
    std::array<QString, 13> titles;
    for (int c = 1; c <= 13; ++c)
        titles[size_t(c - 1)] = list.columnTitle(c);
    titles[9] = QStringLiteral("金额 ↓"); // the list sorted by amount
    list.setColumnTitles(titles);
    list.setCellText(1, 5,
                     QStringLiteral("改过的名字")); // a row rewritten in the list's own blocks
    grid.copyFromList(list);
    const QStringList header = rowTexts(grid, 0);
    const QStringList second = rowTexts(grid, 2);

    EXPECT_EQ(grid.rowCount(), 3);
    EXPECT_EQ(header.at(9), QStringLiteral("金额 ↓"));
    EXPECT_EQ(header.at(0), QStringLiteral("序号"));
    EXPECT_EQ(grid.cellText(1, 0), QStringLiteral("1"));
    EXPECT_EQ(grid.cellText(1, kRemark), QStringLiteral("一"));
    EXPECT_EQ(grid.cellText(2, kName), QStringLiteral("改过的名字"));

    // The list moves on: an edit, a new load into fresh buffers, old ones handed back.
    list.setCellText(0, 13, QStringLiteral("之后改的"));
    list.setColumnTitles(std::array<QString, 13>{});
    list.clearRows();
    test::fillList(list, {test::sampleRow(7, QStringLiteral("新的"))});
    EXPECT_EQ(rowTexts(grid, 0), header);
    EXPECT_EQ(rowTexts(grid, 2), second);
    EXPECT_EQ(grid.cellText(1, kRemark), QStringLiteral("一"));
    EXPECT_EQ(grid.rowCount(), 3);
}

class FreePrintReport : public ::testing::Test {
protected:
    void SetUp() override {
        test::fillPlainList(list, 2);
        grid.copyFromList(list);
    }
    ReportTable build(const FreePrintChoices& c) {
        return buildFreePrintTable(c, grid, QPageSize(QPageSize::A4));
    }
    CustomerListModel list;
    StagingGrid grid;
};

TEST_F(FreePrintReport, ThreeNarrowColumnsUnderAMergedTitleAtFullSize) {
    FreePrintChoices c = choicesFor(grid, {kNumber, kName, kAmount});
    const ReportTable t = build(c);

    ASSERT_EQ(t.rowCount(), 7); // five template rows and two data rows
    ASSERT_EQ(t.columnCount(), 4);
    EXPECT_EQ(
        (std::vector<int>{t.columnWidth(1), t.columnWidth(2), t.columnWidth(3), t.columnWidth(4)}),
        (std::vector<int>{1, 120, 265, 265}));
    EXPECT_EQ((std::vector<int>{t.rowHeight(1), t.rowHeight(2), t.rowHeight(3), t.rowHeight(4),
                                t.rowHeight(5), t.rowHeight(6), t.rowHeight(7)}),
              (std::vector<int>{25, 25, 153, 25, 100, 100, 100}));
    EXPECT_EQ(t.repeatingRows(), 5);

    // Title: one merged cell over the chosen columns, bold, centred, 黑体 22 → height 110.
    ASSERT_EQ(t.mergedRanges().size(), 1u);
    EXPECT_EQ(t.mergedRanges()[0], (CellRange{3, 2, 1, 3}));
    EXPECT_EQ(t.cellText(3, 2), QStringLiteral("客户清单"));
    EXPECT_EQ(t.cellFormat(3, 2), (CellFormat{QStringLiteral("黑体"), 110, FontBold, 5}));
    EXPECT_EQ(t.cellFormat(3, 1).fontHeight, 110); // the whole row carries the title font

    // Header and data: centred, the template's 宋体 40.
    EXPECT_EQ((QStringList{t.cellText(5, 1), t.cellText(5, 2), t.cellText(5, 3), t.cellText(5, 4)}),
              (QStringList{"", "序号", "客户姓名", "金额"}));
    EXPECT_EQ((QStringList{t.cellText(7, 2), t.cellText(7, 3), t.cellText(7, 4)}),
              (QStringList{"2", "张三", "100"}));
    EXPECT_EQ(t.cellFormat(7, 3), (CellFormat{QStringLiteral("宋体"), 40, 0, 5}));
    EXPECT_EQ(t.cellFormat(5, 2).alignment, 5);
    EXPECT_EQ(t.cellFormat(1, 2).alignment, 1);

    const PrintSettings s = t.pageSettings();
    EXPECT_EQ((std::vector<int>{s.paper, s.orientation, s.leftMargin, s.topMargin, s.rightMargin,
                                s.bottomMargin, s.pageNumberPosition, s.rowsPerPage, s.zoom}),
              (std::vector<int>{2, 1, 50, 0, 50, 100, 5, 0, 100}));
    EXPECT_DOUBLE_EQ(paginateReport(t, pageGeometryFor(s, QPageSize(QPageSize::A4))).scale, 1.0);
}

TEST_F(FreePrintReport, ThirteenColumnsAreScaledToTheWidthOfThePage) {
    const ReportTable t = build(choicesFor(grid, test::allColumns(grid)));
    ASSERT_EQ(t.columnCount(), 14);
    EXPECT_EQ(t.totalWidth(), 1 + 120 + 12 * 265);
    EXPECT_EQ(t.pageSettings().zoom, -1);
    const PageGeometry page = pageGeometryFor(t.pageSettings(), QPageSize(QPageSize::A4));
    EXPECT_DOUBLE_EQ(page.printableWidth(), 2970 - 100);
    EXPECT_DOUBLE_EQ(paginateReport(t, page).scale, 2870.0 / 3301.0);
}

TEST_F(FreePrintReport, FontHeightsComeFromTheTitleFontAndTheBodySize) {
    struct Case {
        QString titleFont;
        QString bodySize;
        QString titleName;
        int titleHeight;
        int bodyHeight;
    };
    const Case cases[] = {
        {"黑体,22", "", "黑体", 110, 40}, // the template's 40 stays
        {"黑体,22", "40", "黑体", 110, 40},
        {"宋体,9", "55", "宋体", 45, 55},
        {"楷体, 10.5", "36.6", "楷体", 53, 37}, // rounded
        {"", "", "黑体", 110, 40},              // an empty box means 黑体 22
        {"隶书", "abc", "隶书", 110, 0},        // no size part: 22; a non-number is 0
    };
    for (const Case& c : cases) {
        FreePrintChoices ch = choicesFor(grid, {kName});
        ch.titleFont = c.titleFont;
        ch.fontSize = c.bodySize;
        const ReportTable t = build(ch);
        EXPECT_EQ(t.cellFormat(3, 2).fontName, c.titleName) << c.titleFont.toStdString();
        EXPECT_EQ(t.cellFormat(3, 2).fontHeight, c.titleHeight) << c.titleFont.toStdString();
        EXPECT_EQ(t.cellFormat(5, 2).fontHeight, c.bodyHeight) << c.bodySize.toStdString();
        EXPECT_EQ(t.cellFormat(7, 2).fontHeight, c.bodyHeight) << c.bodySize.toStdString();
    }
}

TEST_F(FreePrintReport, LineStylesSetTheirBorderBits) {
    using Rules = std::vector<std::pair<CellRange, int>>;
    struct Case {
        int style;
        int rows;
        Rules rules;
    };
    // Three columns in table columns 2..4; the ranges of the line styles reach one column past the
    // table and are cut off at its edge.
    const Case cases[] = {
        {1, 2, {{{5, 2, 3, 3}, 63}}},
        {2, 2, {{{5, 2, 1, 3}, 15}, {{5, 2, 3, 3}, 15}}},
        {3, 2, {{{5, 2, 3, 3}, 31}}},
        {4, 2, {{{5, 2, 1, 3}, 63}, {{6, 2, 2, 3}, 47}}},
        {0, 2, {}},
        {4, 0, {{{5, 2, 1, 3}, 63}}}, // no data rows: only the ruled header
        {1, 0, {{{5, 2, 1, 3}, 63}}},
    };
    for (const Case& c : cases) {
        CustomerListModel l;
        test::fillPlainList(l, c.rows);
        StagingGrid g;
        g.copyFromList(l);
        FreePrintChoices ch = choicesFor(g, {kNumber, kName, kAmount});
        ch.lineStyle = c.style;
        const ReportTable t = buildFreePrintTable(ch, g, QPageSize(QPageSize::A4));
        Rules got;
        for (const ReportTable::BorderRule& r : t.borderRules())
            got.emplace_back(r.range, r.bits);
        EXPECT_EQ(got, c.rules) << "style " << c.style << ", rows " << c.rows;
    }
}

TEST(PrintPaper, CodesMapToTheWindowsPaperSizes) {
    struct Case {
        int code;
        double width, height; // mm, portrait
    };
    const Case cases[] = {
        {1, 297, 420},     {2, 210, 297},      {3, 148, 210}, {4, 257, 364}, // JIS B4
        {5, 182, 257},                                                       // JIS B5
        {6, 215.9, 275.1}, {7, 146, 215},      {8, 97, 151},  {0, 215.9, 279.4},
        {9, 215.9, 279.4}, {-1, 215.9, 279.4}, // the printer's: Letter here
    };
    for (const Case& c : cases) {
        PrintSettings s;
        s.paper = c.code;
        const PageGeometry portrait = pageGeometryFor(s, QPageSize(QPageSize::Letter));
        EXPECT_NEAR(portrait.width(), c.width * 10, 1.0) << c.code;
        EXPECT_NEAR(portrait.height(), c.height * 10, 1.0) << c.code;
        s.orientation = 1;
        const PageGeometry landscape = pageGeometryFor(s, QPageSize(QPageSize::Letter));
        EXPECT_NEAR(landscape.width(), c.height * 10, 1.0) << c.code;
        s.orientation = 2; // anything but 1 is portrait
        EXPECT_NEAR(pageGeometryFor(s, QPageSize(QPageSize::Letter)).width(), c.width * 10, 1.0);
    }
}

// Rows of each page of a report of `rows` customers, as (first body row, count) pairs.
std::vector<std::pair<int, int>> pagesOf(const ReportTable& t, const PageGeometry& page) {
    const ReportPagination p = paginateReport(t, page);
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < p.pageCount(); ++i)
        out.emplace_back(p.pageFirstRow(i), p.pageEndRow(i) - p.pageFirstRow(i));
    return out;
}

TEST(PrintPagination, PagesHoldWhatFitsOrTheRowsPerPage) {
    struct Case {
        const char* what;
        int rows;
        std::vector<int> columns;
        int paper, orientation;
        QString rowsPerPage, rowHeight;
        int zoom;
        int perPage; // rows on every page but the last
        int pages;
        int asked = 0; // the rows per page reported as not fitting, 0 when they fit
    };
    const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Case cases[] = {
        // A4 landscape at 2870 / 3301: 2000 / scale = 2300.3 high, less the repeating
        // 25 + 25 + 153 + 25 + 100 leaves 1972.3: 19 rows of 100.
        {"13 columns, as many as fit", 300, all, 2, 1, "", "100", -1, 19, 16},
        {"13 columns, 15 rows a page", 300, all, 2, 1, "15", "100", -1, 15, 20},
        // More rows asked for than fit: the pages hold the 19 that fit, and every row is on one.
        {"13 columns, 20 rows a page", 300, all, 2, 1, "20", "100", -1, 19, 16, 20},
        {"233 rows, 30 a page", 233, all, 2, 1, "30", "100", -1, 19, 13, 30},
        {"3 columns, portrait, 20 a page", 60, {0, 4, 9}, 2, 0, "20", "100", 100, 20, 3},
        // A4 portrait at full size: 2870 - 328 = 2542, 25 rows.
        {"3 columns, portrait", 60, {0, 4, 9}, 2, 0, "", "100", 100, 25, 3},
        {"row height 50", 60, {0, 4, 9}, 2, 0, "", "50", 100, 51, 2},
        {"0 rows a page is as many as fit", 60, {0, 4, 9}, 2, 0, "0", "100", 100, 25, 3},
        // Measured on the chosen page: eight columns fit A4 landscape and stay at full size...
        {"8 columns on A4 landscape", 40, {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, "", "100", 100, 16, 3},
        // ...and six are too wide for A5 portrait (1590 > 1480 - 100) and shrink to fit.
        {"6 columns on A5 portrait", 40, {1, 2, 3, 4, 5, 6}, 3, 0, "", "100", -1, 19, 3},
        // A row taller than the page still gets a page of its own: the report comes to an end.
        {"rows taller than the page", 3, {0, 4}, 2, 1, "", "3000", 100, 1, 3},
        {"no data rows: one page", 0, {0, 4}, 2, 1, "", "100", 100, 0, 1},
        // Rows of height 0 take no room: all on one page.
        {"row height 0", 500, {0, 4}, 2, 1, "", "0", 100, 500, 1},
    };
    for (const Case& c : cases) {
        CustomerListModel l;
        test::fillPlainList(l, c.rows);
        StagingGrid g;
        g.copyFromList(l);
        FreePrintChoices ch = choicesFor(g, c.columns);
        ch.paper = c.paper;
        ch.orientation = c.orientation;
        ch.rowsPerPage = c.rowsPerPage;
        ch.rowHeight = c.rowHeight;
        const ReportTable t = buildFreePrintTable(ch, g, QPageSize(QPageSize::A4));
        EXPECT_EQ(t.pageSettings().zoom, c.zoom) << c.what;
        const PageGeometry geometry = pageGeometryFor(t.pageSettings(), QPageSize(QPageSize::A4));
        const auto pages = pagesOf(t, geometry);
        const ReportPagination p = paginateReport(t, geometry);
        EXPECT_EQ(p.askedRowsPerPage, c.asked) << c.what;
        if (c.asked) {
            EXPECT_EQ(p.fewestFitting, c.perPage) << c.what;
            EXPECT_EQ(p.mostFitting, c.perPage) << c.what;
        }
        ASSERT_EQ(int(pages.size()), c.pages) << c.what;
        int next = 6, total = 0;
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(pages[i].first, next) << c.what << ", page " << i + 1;
            if (i + 1 < pages.size()) {
                EXPECT_EQ(pages[i].second, c.perPage) << c.what << ", page " << i + 1;
            }
            next += pages[i].second;
            total += pages[i].second;
        }
        EXPECT_EQ(total, c.rows) << c.what;
    }
}

class RenderedPage : public ::testing::Test {
protected:
    // The report of `rows` rows of the given columns, drawn page by page onto the recorder.
    void build(int rows, const std::vector<int>& columns, int style, const QString& perPage = {}) {
        CustomerListModel l;
        test::fillPlainList(l, rows);
        grid.copyFromList(l);
        FreePrintChoices ch = choicesFor(grid, columns);
        ch.lineStyle = style;
        ch.rowsPerPage = perPage;
        table = buildFreePrintTable(ch, grid, QPageSize(QPageSize::A4));
        page = pageGeometryFor(table.pageSettings(), QPageSize(QPageSize::A4));
        pages = paginateReport(table, page);
    }
    std::unique_ptr<RecordingDevice> paint(int pageIndex) {
        auto device = std::make_unique<RecordingDevice>(int(page.width()), int(page.height()));
        QPainter p(device.get());
        paintReportPage(p, table, page, pages, pageIndex);
        p.end();
        return device;
    }
    // Sorted distinct positions (rounded to 0.1 unit).
    static std::vector<double> distinct(std::vector<double> v) {
        for (double& x : v)
            x = std::round(x * 10) / 10;
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    }

    StagingGrid grid;
    ReportTable table;
    PageGeometry page;
    ReportPagination pages;
};

TEST_F(RenderedPage, LinesTextsAndPageNumberSitWhereTheLayoutSays) {
    build(2, {kNumber, kName, kPhone}, 1);
    ASSERT_EQ(pages.pageCount(), 1);
    const auto d = paint(0);

    // Columns start at the left margin (50) behind the spacer column of width 1.
    std::vector<double> xs, ys;
    for (const QLineF& l : d->verticalLines()) {
        xs.push_back(l.x1());
        EXPECT_DOUBLE_EQ(std::min(l.y1(), l.y2()), 228); // 25 + 25 + 153 + 25
        EXPECT_DOUBLE_EQ(std::max(l.y1(), l.y2()), 528); // header and two rows of 100
    }
    for (const QLineF& l : d->horizontalLines()) {
        ys.push_back(l.y1());
        EXPECT_DOUBLE_EQ(std::min(l.x1(), l.x2()), 51);
        EXPECT_DOUBLE_EQ(std::max(l.x1(), l.x2()), 701);
    }
    EXPECT_EQ(distinct(xs), (std::vector<double>{51, 171, 436, 701}));
    EXPECT_EQ(distinct(ys), (std::vector<double>{228, 328, 428, 528}));

    // The title: bold, 11 mm, centred over the three columns, inside its row of 153.
    const auto title = d->textsOf(QStringLiteral("客户清单"));
    ASSERT_EQ(title.size(), 1u);
    EXPECT_EQ(title[0].font.pixelSize(), 110);
    EXPECT_TRUE(title[0].font.bold());
    EXPECT_NEAR(title[0].baseline.x() + title[0].width / 2, (51 + 701) / 2.0, 1.0);
    EXPECT_GT(title[0].baseline.y(), 50);
    EXPECT_LT(title[0].baseline.y(), 203);

    // A phone number at height 40 fits its column of 265 on one line, centred.
    const auto phones = d->textsOf(QStringLiteral("13800138000"));
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[0].font.pixelSize(), 40);
    EXPECT_LT(phones[0].width, 265 - 20);
    EXPECT_NEAR(phones[0].baseline.x() + phones[0].width / 2, (436 + 701) / 2.0, 1.0);
    EXPECT_GT(phones[0].baseline.y(), 328);
    EXPECT_LT(phones[0].baseline.y(), 428);

    // "第 1 页": 宋体 40, centred under the printable area, 40 below it (A4 landscape: 2000).
    double left = 1e9, right = -1e9, baseline = 0;
    for (const RecordingDevice::Text& t : d->texts) {
        if (t.baseline.y() > 2000) {
            left = std::min(left, t.baseline.x());
            right = std::max(right, t.baseline.x() + t.width);
            baseline = t.baseline.y();
            EXPECT_EQ(t.font.pixelSize(), 40);
        }
    }
    QString number;
    for (const RecordingDevice::Text& t : d->texts)
        if (t.baseline.y() > 2000)
            number += t.text;
    EXPECT_EQ(number, QStringLiteral("第 1 页"));
    EXPECT_NEAR((left + right) / 2, 2970 / 2.0, 1.0);
    EXPECT_GT(baseline, 2040);
    EXPECT_LT(baseline, 2090);
}

TEST_F(RenderedPage, FramesCloseAtEveryPageBreakAndTheHeaderRepeats) {
    // Ten rows a page: page 1 holds rows 6..15, page 2 rows 16..25, page 3 rows 26..30.
    for (int style : {2, 4}) {
        build(25, {kNumber, kName, kPhone}, style, QStringLiteral("10"));
        ASSERT_EQ(pages.pageCount(), 3) << style;
        for (int p = 0; p < 3; ++p) {
            const auto d = paint(p);
            const int bodyRows = pages.pageEndRow(p) - pages.pageFirstRow(p);
            const double bottom = 328 + 100.0 * bodyRows;
            std::vector<double> ys;
            for (const QLineF& l : d->horizontalLines())
                ys.push_back(l.y1());
            ys = distinct(ys);
            // The frame's top, the header's lower edge and the frame's bottom on every page;
            // style 2 has nothing between them.
            EXPECT_EQ(ys.front(), 228) << "style " << style << ", page " << p + 1;
            EXPECT_TRUE(std::count(ys.begin(), ys.end(), 328.0)) << style << " " << p + 1;
            EXPECT_EQ(ys.back(), bottom) << "style " << style << ", page " << p + 1;
            if (style == 2) {
                EXPECT_EQ(ys.size(), 3u) << "page " << p + 1;
            }
            // The sides run down to the bottom of the page's last row.
            double lowest = 0;
            for (const QLineF& l : d->verticalLines())
                lowest = std::max({lowest, l.y1(), l.y2()});
            EXPECT_EQ(lowest, bottom) << "style " << style << ", page " << p + 1;
            // Title and header on every page.
            EXPECT_EQ(d->textsOf(QStringLiteral("客户清单")).size(), 1u);
            EXPECT_EQ(d->textsOf(QStringLiteral("客户姓名")).size(), 1u);
            EXPECT_EQ(d->textsOf(QString::number(pages.pageFirstRow(p) - 5)).size(), 1u);
        }
    }
}

TEST(ReportTableValue, CopiesAreIndependentAndColumnsShiftTheirCells) {
    ReportTable a(2, 2);
    a.setCellText(1, 1, QStringLiteral("一"));
    a.setCellText(2, 2, QStringLiteral("二"));
    a.setFontHeight({1, 1, 2, 2}, 70);
    a.merge({1, 1, 1, 2});
    ReportTable b = a;
    // Both go on writing: neither sees the other's cells.
    a.setCellText(1, 2, QStringLiteral("甲"));
    b.setCellText(1, 2, QStringLiteral("乙"));
    b.setCellText(2, 1, QStringLiteral("丙"));
    EXPECT_EQ(a.cellText(1, 2), QStringLiteral("甲"));
    EXPECT_EQ(b.cellText(1, 2), QStringLiteral("乙"));
    EXPECT_EQ(a.cellText(2, 1), QString());
    EXPECT_EQ(a.cellText(1, 1), QStringLiteral("一"));

    // Two columns before column 2: cells, widths, formats and merges right of it move along.
    a.setColumnWidth(2, 1, 333);
    a.insertColumns(2, 2);
    ASSERT_EQ(a.columnCount(), 4);
    EXPECT_EQ((QStringList{a.cellText(1, 1), a.cellText(1, 2), a.cellText(1, 3), a.cellText(1, 4)}),
              (QStringList{"一", "", "", "甲"}));
    EXPECT_EQ(a.cellText(2, 4), QStringLiteral("二"));
    EXPECT_EQ(a.columnWidth(4), 333);
    EXPECT_EQ(a.cellFormat(2, 4).fontHeight, 70);
    EXPECT_EQ(a.mergedRanges().at(0), (CellRange{1, 1, 1, 4}));
    EXPECT_EQ(b.columnCount(), 2);

    // Ranges past the table are cut off at its edge; ranges wholly outside do nothing.
    a.setBorders({2, 3, 5, 9}, 15);
    a.setBorders({9, 1, 1, 1}, 15);
    ASSERT_EQ(a.borderRules().size(), 1u);
    EXPECT_EQ(a.borderRules()[0].range, (CellRange{2, 3, 1, 2}));
}

// The lines a text falls into in the report's body font, 宋体 of height 40: Chinese characters
// 40 wide, digits and Latin letters 20.
QStringList linesOf(const QString& text, double width) {
    std::u32string chars;
    decodeUtf16(text, chars);
    std::vector<TextLine> lines;
    breakTextLines(chars, glyphAdvancesFor(reportFont(QStringLiteral("宋体"), 40, 0)), width,
                   lines);
    QStringList out;
    for (const TextLine& l : lines)
        out << QString::fromUcs4(chars.data() + l.start, l.length);
    return out;
}

TEST(CellText, LinesBreakWhereAReaderExpects) {
    struct Case {
        const char* what;
        QString text;
        double width;
        QStringList lines;
    };
    const Case cases[] = {
        {"six characters a line, the house number whole",
         kLongAddress,
         241,
         {"湖北省武汉市", "武昌区朝阳大", "街549号"}},
        {"a phone number is never split",
         QStringLiteral("电话13800138000"),
         241,
         {"电话", "13800138000"}},
        {"spaces stay at the end of the line they follow",
         QStringLiteral("张三 13800138000"),
         241,
         {"张三 ", "13800138000"}},
        {"a closing mark stays with what it closes",
         QStringLiteral("送货，请提前"),
         81,
         {"送", "货，", "请提", "前"}},
        {"an opening mark stays with what it opens",
         QStringLiteral("加急（当天）"),
         81,
         {"加急", "（当", "天）"}},
        {"a word longer than the line breaks where it must",
         QStringLiteral("SF1234567890123"),
         241,
         {"SF1234567890", "123"}},
        {"the text's own line breaks", QStringLiteral("一\r\n二\n三"), 241, {"一", "二", "三"}},
        {"an empty text is one empty line", QString(), 241, {""}},
        {"a line narrower than a character still takes one",
         QStringLiteral("客户"),
         10,
         {"客", "户"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linesOf(c.text, c.width), c.lines) << c.what;
}

// A report of a few rows with long texts: the address of every third row, a long remark in the
// second.
class LongTexts : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<test::ListRow> rows;
        for (int i = 1; i <= 30; ++i) {
            test::ListRow r = test::sampleRow(i);
            if (i % 3 == 1)
                r[size_t(kAddress)] = kLongAddress;
            if (i == 2)
                r[size_t(kRemark)] =
                    QStringLiteral("客户要求周末送货，请提前一天电话联系，不要放在门卫室。");
            rows.push_back(r);
        }
        test::fillList(list, rows);
        grid.copyFromList(list);
    }
    void build(FreePrintChoices c) {
        table = buildFreePrintTable(c, grid, QPageSize(QPageSize::A4));
        page = pageGeometryFor(table.pageSettings(), QPageSize(QPageSize::A4));
        pages = paginateReport(table, page);
    }
    std::unique_ptr<RecordingDevice> paint(int pageIndex) const {
        auto device = std::make_unique<RecordingDevice>(int(page.width()), int(page.height()));
        QPainter p(device.get());
        paintReportPage(p, table, page, pages, pageIndex);
        p.end();
        return device;
    }
    // The texts drawn inside column c (table column, from 1) of table row r on the page, top to
    // bottom, each line joined.
    QString cellTexts(const RecordingDevice& d, int pageIndex, int r, int c) const {
        const double left = page.leftMargin + xOf(c) * pages.scale;
        const double right = page.leftMargin + xOf(c + 1) * pages.scale;
        const double top = page.topMargin + yOf(pageIndex, r) * pages.scale;
        const double bottom = top + table.rowHeight(r) * pages.scale;
        QString joined;
        for (const RecordingDevice::Text& t : d.texts) {
            if (t.baseline.x() >= left && t.baseline.x() < right && t.baseline.y() > top &&
                t.baseline.y() < bottom)
                joined += t.text;
        }
        return joined;
    }
    double xOf(int c) const {
        double x = 0;
        for (int i = 1; i < c; ++i)
            x += table.columnWidth(i);
        return x;
    }
    double yOf(int pageIndex, int r) const {
        double y = 0;
        for (int i = 1; i <= table.repeatingRows(); ++i)
            y += table.rowHeight(i);
        for (int i = pages.pageFirstRow(pageIndex); i < r; ++i)
            y += table.rowHeight(i);
        return y;
    }

    CustomerListModel list;
    StagingGrid grid;
    ReportTable table;
    PageGeometry page;
    ReportPagination pages;
};

TEST_F(LongTexts, ACutTextEndsInAnEllipsisAndTextsKeepClearOfTheLines) {
    // Widths of 265 and rows of 100, as always: two lines of the address show, the second ends
    // in "…".
    build(choicesFor(grid, {kNumber, kName, kAddress, kRemark}));
    ASSERT_EQ(pages.pageCount(), 2);
    const auto d = paint(0);
    EXPECT_EQ(cellTexts(*d, 0, 6, 4), QStringLiteral("湖北省武汉市武昌区朝阳…"));
    EXPECT_EQ(cellTexts(*d, 0, 7, 5), QStringLiteral("客户要求周末送货，请提…"));
    EXPECT_EQ(cellTexts(*d, 0, 7, 4), QStringLiteral("北京市朝阳区")); // fits: no mark

    // Every text keeps 1.2 mm from its cell's lines, in the body font and in a larger one whose
    // five characters would just fill the cell.
    constexpr double kClear = 12;
    for (const QString& size : {QString(), QStringLiteral("49")}) {
        FreePrintChoices c = choicesFor(grid, {kNumber, kName, kAddress, kRemark});
        c.fontSize = size;
        build(c);
        const auto page0 = paint(0);
        std::vector<double> xs;
        for (const QLineF& l : page0->verticalLines())
            xs.push_back(l.x1());
        std::sort(xs.begin(), xs.end());
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        int checked = 0;
        for (const RecordingDevice::Text& t : page0->texts) {
            if (t.baseline.y() < 228 || t.baseline.y() > 2000)
                continue; // the title and the page number sit outside the table
            const auto right = std::upper_bound(xs.begin(), xs.end(), t.baseline.x());
            ASSERT_NE(right, xs.begin());
            ASSERT_NE(right, xs.end());
            EXPECT_GE(t.baseline.x() - *(right - 1), kClear - 0.01)
                << t.text.toStdString() << " size " << size.toStdString();
            EXPECT_LE(t.baseline.x() + t.width, *right - kClear + 0.01)
                << t.text.toStdString() << " size " << size.toStdString();
            ++checked;
        }
        EXPECT_GT(checked, 50);
    }
}

TEST_F(LongTexts, AutomaticRowHeightsShowEveryLineAndPagesFollowThem) {
    FreePrintChoices c = choicesFor(grid, {kNumber, kName, kAddress, kRemark});
    c.autoRowHeight = true;
    build(c);
    // The address takes three lines of 40 (and the padding), the remark five; the header and the
    // plain rows keep the row height as their least.
    EXPECT_EQ(table.rowHeight(5), 100);
    EXPECT_EQ(table.rowHeight(6), 3 * 40 + 2 * int(kCellPaddingY));
    EXPECT_EQ(table.rowHeight(7), 5 * 40 + 2 * int(kCellPaddingY));
    EXPECT_EQ(table.rowHeight(8), 100);
    EXPECT_DOUBLE_EQ(pages.scale, 1.0);
    int next = 6;
    for (int p = 0; p < pages.pageCount(); ++p) {
        EXPECT_EQ(pages.pageFirstRow(p), next);
        long long used = 0;
        for (int r = pages.pageFirstRow(p); r < pages.pageEndRow(p); ++r)
            used += table.rowHeight(r);
        EXPECT_LE(used + 328, page.printableHeight()) << "page " << p + 1;
        next = pages.pageEndRow(p);
        const auto d = paint(p);
        for (const RecordingDevice::Text& t : d->texts)
            EXPECT_FALSE(t.text.contains(u'…')) << t.text.toStdString();
    }
    EXPECT_EQ(next, table.rowCount() + 1);
    const auto d = paint(0);
    EXPECT_EQ(cellTexts(*d, 0, 6, 4), kLongAddress);

    // A row height below one line: rows are at least as tall as their text needs.
    c.rowHeight = QStringLiteral("30");
    build(c);
    EXPECT_EQ(table.rowHeight(8), 40 + 2 * int(kCellPaddingY));
    EXPECT_EQ(table.rowHeight(5), 40 + 2 * int(kCellPaddingY));
}

TEST_F(LongTexts, WidthsByContentFillThePageNarrowToWide) {
    FreePrintChoices c = choicesFor(grid, test::allColumns(grid));
    c.contentWidths = true;
    build(c);
    auto width = [&](int gridColumn) { return table.columnWidth(gridColumn + 2); };
    // The printable width of A4 landscape, less the spacer column: no scaling.
    long long sum = 0;
    for (int col = 0; col < 13; ++col)
        sum += width(col);
    EXPECT_EQ(sum, 2870 - 1);
    EXPECT_EQ(table.pageSettings().zoom, 100);
    EXPECT_DOUBLE_EQ(pages.scale, 1.0);
    EXPECT_LT(width(kNumber), width(kName));
    EXPECT_LT(width(kDeduction), width(kName));
    for (int col = 0; col < 13; ++col) {
        if (col != kAddress) {
            EXPECT_GT(width(kAddress), width(col)) << col;
        }
    }
    // A phone number still fits one line.
    EXPECT_GE(width(kPhone), 220 + 2 * kCellPaddingX);

    // On a sheet too narrow for every column's least width the report is scaled to it; on a
    // wider one the widths follow the wider sheet.
    c.paper = 3; // A5
    c.orientation = 0;
    build(c);
    EXPECT_EQ(table.pageSettings().zoom, -1);
    EXPECT_LT(pages.scale, 1.0);
    c.paper = 1; // A3
    c.orientation = 1;
    build(c);
    sum = 0;
    for (int col = 0; col < 13; ++col)
        sum += width(col);
    EXPECT_EQ(sum, 4200 - 100 - 1);
    PageGeometry a4 = page;
    a4.paper = QPageSize(QPageSize::A4);
    fitReportToPage(table, a4);
    sum = 0;
    for (int col = 0; col < 13; ++col)
        sum += width(col);
    EXPECT_EQ(sum, 2870 - 1);

    // Both choices together: nothing is cut.
    c.paper = 2;
    c.autoRowHeight = true;
    build(c);
    for (int p = 0; p < pages.pageCount(); ++p) {
        const auto d = paint(p);
        for (const RecordingDevice::Text& t : d->texts)
            EXPECT_FALSE(t.text.contains(u'…')) << t.text.toStdString();
    }
}

TEST(ReportPdf, AFailedWriteIsReportedWithItsCauseAndLeavesNoFile) {
    CustomerListModel list;
    test::fillPlainList(list, 200);
    StagingGrid grid;
    grid.copyFromList(list);
    const ReportTable t = buildFreePrintTable(choicesFor(grid, test::allColumns(grid)), grid,
                                              QPageSize(QPageSize::A4));
    const PageGeometry page = pageGeometryFor(t.pageSettings(), QPageSize(QPageSize::A4));
    const ReportPagination pages = paginateReport(t, page);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // A folder that exists but takes no new files.
    WriteResult r = saveReportPdf(QStringLiteral("/proc/x.pdf"), t, page, pages, "清单");
    EXPECT_FALSE(r);
    EXPECT_EQ(r.reason, QStringLiteral("这个文件夹里不能新建文件"));

    // The disk gives out half way (a file size limit stands in for a full disk): the PDF writer
    // carries on regardless, the save does not, and the older file stays.
    const QString file = dir.filePath(QStringLiteral("清单.pdf"));
    ASSERT_TRUE(test::writeFile(file, "older"));
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 20000;
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    r = saveReportPdf(file, t, page, pages, "清单");
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.reason, QStringLiteral("文件太大"));
    EXPECT_EQ(test::readFile(file), QByteArray("older"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

} // namespace
} // namespace qh
