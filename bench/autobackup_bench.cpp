// qinghe-bench autobackup FILE: the day's automatic backup of FILE as the window starts it, on a
// thread beside the window's, against the window's thread left alone for as long: how late a
// 10 ms timer on the window's thread fires meanwhile (its worst lateness per turn, the median of
// the turns), turn and turn about. At each tick the window's thread also reads one record from
// the same connection, as the list does when the seller works on: the longest such read shows how
// long the backup keeps the window from the book. FILE is only read; the backups go into a
// temporary folder.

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

struct Stall {
    double lateMs = 0;
    double readMs = 0;
};

// Runs the window's events until done() holds, with a 10 ms timer whose lateness is measured and
// which reads a record of db each time; with no done, for the given seconds.
Stall worstStall(CustomerDatabase& db, const std::function<bool()>& done, double seconds = 0) {
    double worst = 0, worstRead = 0;
    qint64 id = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QElapsedTimer sinceTick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worst = std::max(worst, sinceTick.nsecsElapsed() / 1e6 - 10.0);
        QElapsedTimer read;
        read.start();
        ResultSet rs = db.query(QStringLiteral("SELECT xm FROM khlist_tolu WHERE id = ?"), {++id});
        worstRead = std::max(worstRead, read.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    tick.start();
    while (done ? !done() : clock.nsecsElapsed() / 1e9 < seconds)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return {std::max(worst, sinceTick.nsecsElapsed() / 1e6 - 10.0), worstRead};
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

    std::vector<double> seconds, backupStall, idleStall, backupRead, idleRead;
    for (int turn = 0; turn < kTurns; ++turn) {
        QFile::remove(today);
        QElapsedTimer t;
        t.start();
        runner.startIfDue();
        const Stall beside = worstStall(db, [&] { return !runner.isRunning(); });
        seconds.push_back(t.nsecsElapsed() / 1e9);
        backupStall.push_back(beside.lateMs);
        backupRead.push_back(beside.readMs);
        // The same time with nothing beside the window: what the machine's own noise gives.
        const Stall alone = worstStall(db, {}, seconds.back());
        idleStall.push_back(alone.lateMs);
        idleRead.push_back(alone.readMs);
    }
    out << "file_bytes=" << QFileInfo(argv[0]).size() << "\n";
    out << "turns=" << kTurns << "\n";
    out << "autobackup_s=" << QString::number(median(seconds), 'f', 3) << "\n";
    out << "autobackup_max_stall_ms=" << QString::number(median(backupStall), 'f', 2) << "\n";
    out << "idle_max_stall_ms=" << QString::number(median(idleStall), 'f', 2) << "\n";
    out << "autobackup_max_read_ms=" << QString::number(median(backupRead), 'f', 2) << "\n";
    out << "idle_max_read_ms=" << QString::number(median(idleRead), 'f', 2) << "\n";
    out << "backups_kept=" << autoBackupsNewestFirst(paths.backupFolder).size() << "\n";
    if (!written || !QFileInfo::exists(today)) {
        err << "the automatic backup was not written\n";
        return 1;
    }
    return 0;
}

} // namespace qh::bench
