#pragma once

// What the benchmarks share: the median of their runs and a stand-in for the main window.

#include "db/customer_database.h"
#include "list/list_loader.h"
#include "wait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace qh::bench {

// This machine's noise is large next to the differences measured: figures are medians.
inline double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Answers a load with the search bar it is given; the window's other calls are ignored.
class BenchHost : public ListLoadHost {
public:
    SearchCriteria bar;
    SearchCriteria readSearchBar() override { return bar; }
    void setBusyControlsEnabled(bool) override {}
    void setStatusText(int, const QString&) override {}
};

// The background load the window starts, until the list is complete: its seconds.
inline double loadListInBackground(ListLoader& loader) {
    QEventLoop loop;
    QObject::connect(&loader, &ListLoader::loadFinished, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    loader.startListLoad();
    loop.exec();
    const double s = t.nsecsElapsed() / 1e9;
    test::waitForIdle(loader);
    return s;
}

// The one FILE argument of a benchmark, opened: 0 when db is open, else the exit code (2 for a
// wrong command line, 1 for a file that does not open) after saying why on err.
inline int openBenchDatabase(int argc, char** argv, const char* usage, CustomerDatabase& db,
                             QTextStream& err) {
    if (argc != 1) {
        err << "usage: qinghe-bench " << usage << "\n";
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[0]);
    if (DbStatus st = db.open(file, false); !st) {
        err << "cannot open " << file << ": " << st.detail << "\n";
        return 1;
    }
    return 0;
}

} // namespace qh::bench
