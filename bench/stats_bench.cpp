// qinghe-bench stats FILE: the sales statistics of the whole list next to loading it. Loads and
// the five groupings (by period, agent, product, status and customer, from the list's own rows)
// take turns and the medians are printed; then the window itself: how long switching the period
// of 按时间 takes, and how long the window's thread is kept from its events from the moment the
// window is opened until its figures are shown; then 按客户 with its table's first and last rows.

#include "bench_util.h"
#include "db/customer_database.h"
#include "gui/stats/stats_window.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"
#include "scripted_dialogs.h"
#include "stats/sales_stats.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace qh::bench {

namespace {

constexpr int kRounds = 5;

// All five groupings of the list as the window asks for them; then, in *orderS, putting the
// groups past the top ones in order, which the window does after showing the figures.
double groupAll(const CustomerListModel& model, qint64* checksum, double* orderS) {
    QElapsedTimer t;
    t.start();
    const std::optional<SalesStats> stats = SalesStats::compute(model.snapshot());
    qint64 sum = 0;
    for (int v = 0; v < kStatsViewCount; ++v)
        sum += qint64(stats->table(StatsView(v)).groups.size());
    const double s = t.nsecsElapsed() / 1e9;
    t.restart();
    stats->completeOrder();
    *orderS = t.nsecsElapsed() / 1e9;
    *checksum = sum + stats->total().records;
    return s;
}

// Runs this thread's events until done() holds; a 10 ms timer's lateness meanwhile is how long
// the thread was kept from them.
double runWatched(const std::function<void()>& start, const std::function<bool()>& done) {
    double worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QElapsedTimer sinceTick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worst = std::max(worst, sinceTick.nsecsElapsed() / 1e6 - 10.0);
        sinceTick.restart();
    });
    sinceTick.start();
    tick.start();
    start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    // The figures' own turn on the thread, and the paint after it.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 60)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tick.stop();
    worst = std::max(worst, sinceTick.nsecsElapsed() / 1e6 - 10.0);
    return std::max(worst, 0.0);
}

QString ms(double v) {
    return QString::number(v, 'f', 1);
}

} // namespace

int stats(int argc, char** argv) {
    QTextStream out(stdout), err(stderr);
    CustomerDatabase db;
    if (const int code = openBenchDatabase(argc, argv, "stats FILE", db, err))
        return code;

    CustomerListModel model;
    BenchHost host;
    ListLoader loader(db, model, host);
    loader.searchMode = SearchMode::All;
    // Warm the file into the page cache before anything is timed.
    loadListInBackground(loader);
    if (model.rowCount() == 0) {
        err << "no records in " << QString::fromLocal8Bit(argv[0]) << "\n";
        return 1;
    }

    std::vector<double> loads, groupings, orders;
    qint64 checksum = 0;
    for (int i = 0; i < kRounds; ++i) {
        loads.push_back(loadListInBackground(loader));
        double order = 0;
        groupings.push_back(groupAll(model, &checksum, &order));
        orders.push_back(order);
    }
    const double loadS = median(loads);
    const double statsS = median(groupings);

    // The window, as the toolbar opens it over the list.
    QTemporaryDir scratch;
    ScriptedDialogs dialogs;
    const QString settings = scratch.filePath(QStringLiteral("settings.ini"));
    std::vector<double> stalls, opens;
    std::vector<double> switches[kStatsPeriodCount];
    std::vector<double> worstSwitch, customerViews, customerEnds;
    const SearchCriteria all;
    for (int i = 0; i < kRounds; ++i) {
        auto* window = new StatsWindow(dialogs, settings);
        QElapsedTimer opened;
        double openMs = 0;
        stalls.push_back(runWatched(
            [&] {
                opened.start();
                window->show();
                window->countList(model, all);
            },
            [&] {
                if (window->isCounting())
                    return false;
                if (openMs == 0)
                    openMs = opened.nsecsElapsed() / 1e6;
                return true;
            }));
        opens.push_back(openMs);

        // Each period from another one, the shown table and chart rebuilt and painted.
        double worst = 0;
        for (const StatsPeriod p : {StatsPeriod::Day, StatsPeriod::Week, StatsPeriod::Quarter,
                                    StatsPeriod::Year, StatsPeriod::Month}) {
            QElapsedTimer t;
            t.start();
            window->setPeriod(p);
            window->repaint();
            QCoreApplication::processEvents();
            const double m = t.nsecsElapsed() / 1e6;
            switches[int(p)].push_back(m);
            worst = std::max(worst, m);
        }
        worstSwitch.push_back(worst);

        // 按客户, every customer in the table: its first screen, then its last.
        QElapsedTimer t;
        t.start();
        window->setView(StatsView::Customer);
        window->repaint();
        QCoreApplication::processEvents();
        customerViews.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        window->tableView()->scrollToBottom();
        window->repaint();
        QCoreApplication::processEvents();
        customerEnds.push_back(t.nsecsElapsed() / 1e6);
        window->setView(StatsView::Time);
        window->close(); // deletes itself
        QCoreApplication::processEvents();
    }

    out << "records=" << model.rowCount() << "\n";
    out << "rounds=" << kRounds << "\n";
    out << "load_s=" << QString::number(loadS, 'f', 3) << "\n";
    out << "stats_s=" << QString::number(statsS, 'f', 3) << "\n";
    out << "stats_ratio=" << QString::number(statsS / loadS, 'f', 3) << "\n";
    out << "stats_order_s=" << QString::number(median(orders), 'f', 3) << "\n";
    for (int p = 0; p < kStatsPeriodCount; ++p) {
        static const char* const names[] = {"day", "week", "month", "quarter", "year"};
        out << "period_" << names[p] << "_ms=" << ms(median(switches[p])) << "\n";
    }
    out << "period_ms=" << ms(median(worstSwitch)) << "\n";
    out << "open_ms=" << ms(median(opens)) << "\n";
    out << "view_customer_ms=" << ms(median(customerViews)) << "\n";
    out << "customer_end_ms=" << ms(median(customerEnds)) << "\n";
    out << "stats_max_stall_ms=" << ms(*std::max_element(stalls.begin(), stalls.end())) << "\n";
    out << "stats_median_stall_ms=" << ms(median(stalls)) << "\n";
    if (checksum <= 0)
        return 1;
    return 0;
}

} // namespace qh::bench
