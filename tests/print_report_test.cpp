#include "list/customer_list_model.h"
#include "print/free_print_report.h"
#include "print/report_layout.h"
#include "print/report_table.h"
#include "print/staging_grid.h"

#include "export_fixture.h"
#include "print_fixture.h"
#include "qt_printers.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace qh {
namespace {

using test::choicesFor;
using test::RecordingDevice;

// Column indices of the grid (the list's columns less the hidden id).
constexpr int kNumber = 0, kName = 4, kPhone = 5, kAmount = 9, kRemark = 12;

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
    };
    const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Case cases[] = {
        // A4 landscape at 2870 / 3301: 2000 / scale = 2300.3 high, less the repeating
        // 25 + 25 + 153 + 25 + 100 leaves 1972.3: 19 rows of 100.
        {"13 columns, as many as fit", 300, all, 2, 1, "", "100", -1, 19, 16},
        {"13 columns, 20 rows a page", 300, all, 2, 1, "20", "100", -1, 20, 15},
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
        const auto pages = pagesOf(t, pageGeometryFor(t.pageSettings(), QPageSize(QPageSize::A4)));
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

} // namespace
} // namespace qh
