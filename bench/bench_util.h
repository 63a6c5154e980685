#pragma once

// What the benchmarks share: the median of their runs and a stand-in for the main window.

#include "db/customer_database.h"
#include "list/list_loader.h"
#include "wait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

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

// A process run to its end: its seconds and its peak resident memory, as the system counts
// them for it alone.
struct ProcessRun {
    bool ok = false;
    int exitCode = -1;
    double seconds = 0;
    qint64 peakBytes = -1;
};

inline ProcessRun runMeasured(const QString& program, const QStringList& args,
                              const QString& stdoutFile = QStringLiteral("/dev/null")) {
    ProcessRun r;
    std::vector<QByteArray> owned;
    owned.push_back(QFile::encodeName(program));
    for (const QString& a : args)
        owned.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, QFile::encodeName(stdoutFile).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return r;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.seconds = t.nsecsElapsed() / 1e9;
    r.peakBytes = qint64(usage.ru_maxrss) * 1024;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.ok = r.exitCode == 0;
    return r;
}

inline QString spreadText(const std::vector<double>& v) {
    if (v.empty())
        return {};
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return QStringLiteral("%1-%2").arg(*lo, 0, 'f', 3).arg(*hi, 0, 'f', 3);
}

} // namespace qh::bench
