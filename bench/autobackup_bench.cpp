// qinghe-bench autobackup FILE: the day's automatic backup of FILE as the window starts it, on a
// thread beside the window's, against the window's thread left alone for as long: how late a
// 10 ms timer on the window's thread fires meanwhile (its worst lateness per turn, the median of
// the turns), turn and turn about. FILE is only read; the backups go into a temporary folder.

#include "base/app_paths.h"
#include "bench_util.h"
#include "db/customer_database.h"
#include "export/auto_backup.h"
#include "gui/app/auto_backup_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <functional>

namespace qh::bench {

namespace {

constexpr int kTurns = 5;

// Runs the window's events until done() holds, with a 10 ms timer whose lateness is measured;
// with no done, for the given seconds.
double worstLatenessMs(const std::function<bool()>& done, double seconds = 0) {
    double worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QElapsedTimer sinceTick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worst = std::max(worst, sinceTick.nsecsElapsed() / 1e6 - 10.0);
        sinceTick.restart();
    });
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    tick.start();
    while (done ? !done() : clock.nsecsElapsed() / 1e9 < seconds)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return std::max(worst, sinceTick.nsecsElapsed() / 1e6 - 10.0);
}

} // namespace

int autoBackup(int argc, char** argv) {
    QTextStream out(stdout), err(stderr);
    CustomerDatabase db;
    if (const int code = openBenchDatabase(argc, argv, "autobackup FILE", db, err))
        return code;
    QTemporaryDir home;
    if (!home.isValid()) {
        err << "no temporary folder\n";
        return 1;
    }
    const AppPaths paths = AppPaths::fromProgramFolder(home.path());
    AutoBackupRunner runner(db);
    runner.setPaths(paths);
    const QString today = QDir(paths.backupFolder).filePath(autoBackupName(QDate::currentDate()));
    bool written = true;
    QObject::connect(&runner, &AutoBackupRunner::backupFinished,
                     [&](const AutoBackupResult& r) { written = written && r.made && r.written; });

    std::vector<double> seconds, backupStall, idleStall;
    for (int turn = 0; turn < kTurns; ++turn) {
        QFile::remove(today);
        QElapsedTimer t;
        t.start();
        runner.startIfDue();
        backupStall.push_back(worstLatenessMs([&] { return !runner.isRunning(); }));
        seconds.push_back(t.nsecsElapsed() / 1e9);
        // The same time with nothing beside the window: what the machine's own noise gives.
        idleStall.push_back(worstLatenessMs({}, seconds.back()));
    }
    out << "file_bytes=" << QFileInfo(argv[0]).size() << "\n";
    out << "turns=" << kTurns << "\n";
    out << "autobackup_s=" << QString::number(median(seconds), 'f', 3) << "\n";
    out << "autobackup_max_stall_ms=" << QString::number(median(backupStall), 'f', 2) << "\n";
    out << "idle_max_stall_ms=" << QString::number(median(idleStall), 'f', 2) << "\n";
    out << "backups_kept=" << autoBackupsNewestFirst(paths.backupFolder).size() << "\n";
    if (!written || !QFileInfo::exists(today)) {
        err << "the automatic backup was not written\n";
        return 1;
    }
    return 0;
}

} // namespace qh::bench
