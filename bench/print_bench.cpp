// qinghe-bench print FILE: what printing the whole list costs next to loading it. From the list
// as a load leaves it, the print path copies it into the staging grid, builds the report of all
// 13 columns on A4 landscape and paginates it; loads and print builds take turns and the medians
// are printed. Then the memory the print path holds per row, and how long the first page takes to
// paint into an image. The same figures follow for a report whose rows grow to their texts
// ("自动行高"), prefixed auto_.

#include "bench_util.h"
#include "db/customer_database.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"
#include "print/free_print_report.h"
#include "print/report_layout.h"
#include "print/staging_grid.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTextStream>
#include <QThreadPool>

#include <algorithm>
#include <malloc.h>
#include <optional>
#include <vector>

namespace qh::bench {

namespace {

constexpr int kRounds = 5;
constexpr int kPaintRepeats = 5;
constexpr double kImageDpi = 150;

size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

struct PrintBuild {
    StagingGrid grid;
    ReportTable table;
    PageGeometry page;
    ReportPagination pages;
};

// What the print command and the preview button do with the list, less the windows.
void buildPrint(const CustomerListModel& list, PrintBuild& out, bool autoRowHeight = false) {
    out.grid.copyFromList(list);
    FreePrintChoices c;
    for (int col = 0; col < out.grid.columnCount(); ++col) {
        c.sourceColumns.push_back(col);
        c.titles << out.grid.cellText(0, col);
    }
    c.title = QStringLiteral("青禾客户管理系统");
    c.titleFont = QStringLiteral("黑体,22");
    c.paper = 2;       // A4
    c.orientation = 1; // landscape
    c.rowHeight = QStringLiteral("100");
    c.lineStyle = 1;
    c.autoRowHeight = autoRowHeight;
    out.table = buildFreePrintTable(c, out.grid, QPageSize(QPageSize::A4));
    out.page = pageGeometryFor(out.table.pageSettings(), QPageSize(QPageSize::A4));
    out.pages = paginateReport(out.table, out.page);
}

double paintPage(const PrintBuild& b, int page, QImage& image) {
    QElapsedTimer t;
    t.start();
    image.fill(Qt::white);
    QPainter p(&image);
    p.scale(kImageDpi / 254.0, kImageDpi / 254.0);
    paintReportPage(p, b.table, b.page, b.pages, page);
    p.end();
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int printReport(int argc, char** argv) {
    QTextStream out(stdout), err(stderr);
    CustomerDatabase db;
    if (const int code = openBenchDatabase(argc, argv, "print FILE", db, err))
        return code;
    const QString file = QString::fromLocal8Bit(argv[0]);
    CustomerListModel list;
    BenchHost host;
    ListLoader loader(db, list, host);
    loader.searchMode = SearchMode::All;

    // Warms the page cache and the memory map before anything is timed.
    loadListInBackground(loader);
    const int rows = list.rowCount();
    if (rows == 0) {
        err << "no records in " << file << "\n";
        return 1;
    }

    std::vector<double> loads, builds, autoBuilds;
    for (int i = 0; i < kRounds; ++i) {
        loads.push_back(loadListInBackground(loader));
        for (bool automatic : {false, true}) {
            PrintBuild b;
            QElapsedTimer t;
            t.start();
            buildPrint(list, b, automatic);
            (automatic ? autoBuilds : builds).push_back(t.nsecsElapsed() / 1e9);
        }
    }

    // Memory: what the list holds, and what the print path adds on top of it, by its own account
    // and by the heap's growth.
    const size_t listBytes = list.memoryBytes();
    QThreadPool::globalInstance()->waitForDone();
    malloc_trim(0);
    const size_t heapBefore = heapInUse();
    std::optional<PrintBuild> b(std::in_place);
    buildPrint(list, *b);
    const size_t heapAfter = heapInUse();
    const size_t printBytes = b->grid.memoryBytes() + b->table.memoryBytes() +
                              b->pages.firstRows.capacity() * sizeof(int);

    QImage image(qRound(b->page.width() * kImageDpi / 254.0),
                 qRound(b->page.height() * kImageDpi / 254.0), QImage::Format_RGB32);
    const double firstMs = paintPage(*b, 0, image);
    std::vector<double> warm, middle;
    for (int i = 0; i < kPaintRepeats; ++i) {
        warm.push_back(paintPage(*b, 0, image));
        middle.push_back(paintPage(*b, b->pages.pageCount() / 2, image));
    }

    const double loadS = median(loads), buildS = median(builds);
    out << "rows=" << rows << "\n";
    out << "rounds=" << kRounds << "\n";
    out << "load_s=" << QString::number(loadS, 'f', 3) << "\n";
    out << "print_build_s=" << QString::number(buildS, 'f', 3) << "\n";
    out << "print_ratio=" << QString::number(buildS / loadS, 'f', 3) << "\n";
    out << "list_bytes_per_row=" << QString::number(double(listBytes) / rows, 'f', 1) << "\n";
    out << "print_bytes_per_row=" << QString::number(double(printBytes) / rows, 'f', 1) << "\n";
    out << "print_heap_bytes_per_row="
        << QString::number(double(qint64(heapAfter) - qint64(heapBefore)) / rows, 'f', 1) << "\n";
    out << "print_pages=" << b->pages.pageCount() << "\n";
    out << "first_page_ms=" << QString::number(firstMs, 'f', 1) << "\n";
    out << "page_ms=" << QString::number(median(warm), 'f', 1) << "\n";
    out << "middle_page_ms=" << QString::number(median(middle), 'f', 1) << "\n";

    // The same with rows as tall as their texts.
    b.reset();
    PrintBuild a;
    buildPrint(list, a, true);
    const double autoFirstMs = paintPage(a, 0, image);
    std::vector<double> autoWarm, autoMiddle;
    for (int i = 0; i < kPaintRepeats; ++i) {
        autoWarm.push_back(paintPage(a, 0, image));
        autoMiddle.push_back(paintPage(a, a.pages.pageCount() / 2, image));
    }
    const double autoS = median(autoBuilds);
    out << "auto_print_build_s=" << QString::number(autoS, 'f', 3) << "\n";
    out << "auto_print_ratio=" << QString::number(autoS / loadS, 'f', 3) << "\n";
    out << "auto_print_pages=" << a.pages.pageCount() << "\n";
    out << "auto_first_page_ms=" << QString::number(autoFirstMs, 'f', 1) << "\n";
    out << "auto_page_ms=" << QString::number(median(autoWarm), 'f', 1) << "\n";
    out << "auto_middle_page_ms=" << QString::number(median(autoMiddle), 'f', 1) << "\n";
    return 0;
}

} // namespace qh::bench
