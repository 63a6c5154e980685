// qinghe-bench export FILE: the program's exports and backup against the plainest way of writing
// the same data. The list is loaded first (not timed), as it is in the window when the user
// exports; every figure is the median of a few runs.

#include "bench_util.h"
#include "db/customer_database.h"
#include "export/backup.h"
#include "export/table_export.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"
#include "list/search_statement.h"

#include <QCoreApplication>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <unistd.h>

namespace qh::bench {

namespace {

constexpr int kRepeats = 3;
// CSV and XLSX runs taken in turns: the workbook's figure is the one the goal is set on, on a
// machine others build on at the same time.
constexpr int kTurns = 5;
constexpr int kXlsRows = 65535; // with the caption row, the most a sheet holds

// Median seconds of fn over the repeats; fn returns false when the run failed.
double timed(const std::function<bool()>& fn, bool* ok) {
    std::vector<double> runs;
    for (int i = 0; i < kRepeats; ++i) {
        QElapsedTimer t;
        t.start();
        if (!fn()) {
            *ok = false;
            return 0;
        }
        runs.push_back(double(t.nsecsElapsed()) / 1e9);
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

bool runProcess(const QString& program, const QStringList& args, const QString& stdoutFile = {}) {
    QProcess p;
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile, QIODevice::Truncate);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The reference for the sheet: the same bytes, record by record, through one stdio stream, then
// forced to disk as the program's writes are.
bool writeRecordsBuffered(const QByteArray& bytes, const QString& path, bool sync) {
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!f)
        return false;
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    bool ok = true;
    while (ok && p + 4 <= end) {
        const size_t len = 4 + (quint8(p[2]) | (size_t(quint8(p[3])) << 8));
        ok = std::fwrite(p, 1, len, f) == len;
        p += len;
    }
    ok = ok && std::fflush(f) == 0 && (!sync || ::fdatasync(fileno(f)) == 0);
    return std::fclose(f) == 0 && ok;
}

// A field of /proc/self/status in bytes ("VmRSS:", "VmHWM:"), or -1 where there is none.
qint64 residentBytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)))
                       .trimmed()
                       .split(' ')
                       .value(0)
                       .toLongLong() *
                   1024;
    }
    return -1;
}

// The peak of resident memory while fn runs: the mark is set back to what is resident now
// before it starts.
qint64 peakAfter(const std::function<void()>& fn) {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    fn();
    return reset ? residentBytes("VmHWM:") : -1;
}

QString megabytes(qint64 bytes) {
    return bytes < 0 ? QStringLiteral("-1") : QString::number(double(bytes) / 1e6, 'f', 1);
}

QString runsText(const std::vector<double>& runs) {
    QStringList parts;
    for (const double r : runs)
        parts << QString::number(r, 'f', 3);
    return parts.join(u',');
}

// The backup of a copy of the database, alone and while another program (a connection of its
// own, on a thread) commits a row every 10 ms, in turns: each such commit starts an incremental
// copy again from the first page. Medians of the seconds of each side; false when a run failed.
bool backupBesideAWriter(const QString& file, const QDir& dir, double* alone, double* beside) {
    const QString copy = dir.filePath(QStringLiteral("beside.qhdb"));
    QFile::remove(copy);
    if (!QFile::copy(file, copy))
        return false;
    CustomerDatabase db;
    if (!db.open(copy, false))
        return false;
    std::vector<double> aloneRuns, besideRuns;
    for (int turn = 0; turn < kTurns; ++turn) {
        QElapsedTimer t;
        t.start();
        if (!backupOpenDatabase(db, dir.filePath(QStringLiteral("alone.tolu"))))
            return false;
        aloneRuns.push_back(double(t.nsecsElapsed()) / 1e9);

        std::atomic<bool> stop{false}, failed{false};
        std::atomic<int> commits{0};
        std::thread writer([&] {
            CustomerDatabase other;
            if (!other.open(copy, false)) {
                failed = true;
                return;
            }
            for (int n = 0; !stop; ++n) {
                if (!other.beginTransaction() ||
                    !other.execute(QStringLiteral("INSERT INTO khlist_tolu (xm, bs) VALUES (?, ?)"),
                                   {QStringLiteral("另一个程序"), QString::number(n)}) ||
                    !other.commitTransaction()) {
                    failed = true;
                    return;
                }
                ++commits;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        while (commits < 2 && !failed)
            std::this_thread::yield();
        t.restart();
        const bool ok = bool(backupOpenDatabase(db, dir.filePath(QStringLiteral("beside.tolu"))));
        besideRuns.push_back(double(t.nsecsElapsed()) / 1e9);
        stop = true;
        writer.join();
        if (!ok || failed)
            return false;
    }
    *alone = median(aloneRuns);
    *beside = median(besideRuns);
    return true;
}

bool copyAndSync(const QString& from, const QString& to) {
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return false;
    QFile f(to);
    return f.open(QIODevice::ReadWrite) && ::fsync(f.handle()) == 0;
}

} // namespace

int exportFiles(int argc, char** argv) {
    QTextStream out(stdout), err(stderr);
    if (argc < 1) {
        err << "usage: qinghe-bench export FILE\n";
        return 2;
    }
    const QString file = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    if (!QFileInfo(file).isFile()) {
        err << "no database file: " << file << "\n";
        return 1;
    }
    const QString sqlite3 = QStringLiteral("sqlite3");
    QTemporaryDir dir(QFileInfo(file).absolutePath() + QStringLiteral("/export-bench-XXXXXX"));
    if (!dir.isValid()) {
        err << "cannot create a folder beside " << file << "\n";
        return 1;
    }

    bool ok = true;
    auto report = [&](const char* name, double value) {
        out << name << "=" << QString::number(value, 'f', 4) << "\n";
        out.flush();
    };
    auto fileSize = [&](const QString& name) { return QFileInfo(dir.filePath(name)).size(); };

    // The command-line export job, run as the program, against SQLite's own CSV of the same
    // statement, run as a process too, in turns; and the job's peak memory. Measured before
    // anything else, so that the file is in the page cache for both alike.
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/qinghe-crm");
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/data"));
    const bool haveJob = QFileInfo(program).isExecutable() &&
                         QFile::link(file, home + QStringLiteral("/data/khb.qhdb"));
    if (haveJob) {
        const QString statement = buildSearchStatement(SearchCriteria{}).sql;
        auto job = [&](const char* name) {
            return runMeasured(program, {QStringLiteral("--home"), home, QStringLiteral("export"),
                                         dir.filePath(QString::fromLatin1(name))});
        };
        std::vector<double> jobRuns, refRuns, xlsRuns;
        qint64 peak = 0, csvPeak = 0, xlsxPeak = 0, refPeak = 0;
        int xlsCode = -1;
        for (int i = 0; i < kTurns && ok; ++i) {
            const ProcessRun csv = job("job.csv");
            const ProcessRun ref = runMeasured(sqlite3, {QStringLiteral("-csv"), file, statement},
                                               dir.filePath(QStringLiteral("job-ref.csv")));
            const ProcessRun xls = job("job.xls");
            // A book of more rows than a sheet holds is refused (exit code 4); a smaller one is
            // written.
            ok = csv.ok && ref.ok && xls.exitCode >= 0;
            jobRuns.push_back(csv.seconds);
            refRuns.push_back(ref.seconds);
            xlsRuns.push_back(xls.seconds);
            xlsCode = xls.exitCode;
            csvPeak = std::max(csvPeak, csv.peakBytes);
            refPeak = std::max(refPeak, ref.peakBytes);
        }
        // The workbook's memory, once: its time has no reference here.
        const ProcessRun xlsx = job("job.xlsx");
        ok = ok && xlsx.ok;
        xlsxPeak = xlsx.peakBytes;
        peak = std::max(csvPeak, xlsxPeak);
        out << "job_csv_bytes=" << fileSize("job.csv")
            << "\njob_ref_bytes=" << fileSize("job-ref.csv") << "\n";
        report("export_job_csv_s", median(jobRuns));
        report("export_job_ref_s", median(refRuns));
        report("export_csv_ratio_sqlite", median(jobRuns) / median(refRuns));
        out << "export_job_csv_runs_s=" << spreadText(jobRuns)
            << "\nexport_job_ref_runs_s=" << spreadText(refRuns) << "\n";
        out << "export_job_csv_peak_mb=" << megabytes(csvPeak)
            << "\nexport_job_xlsx_peak_mb=" << megabytes(xlsxPeak)
            << "\nexport_job_ref_peak_mb=" << megabytes(refPeak) << "\n";
        out << "export_peak_mb=" << megabytes(peak) << "\n";
        out << "xls_refuse_code=" << xlsCode << "\n";
        report("xls_refuse_ms", median(xlsRuns) * 1e3);
        out << "xls_refuse_runs_s=" << spreadText(xlsRuns) << "\n";
        QFile::remove(dir.filePath(QStringLiteral("job.csv")));
        QFile::remove(dir.filePath(QStringLiteral("job.xlsx")));
        QFile::remove(dir.filePath(QStringLiteral("job-ref.csv")));
    } else {
        err << "no program at " << program << ": the export job is not measured\n";
    }

    CustomerDatabase db;
    if (const DbStatus st = db.open(file, false); !st) {
        err << "cannot open " << file << ": " << st.detail << "\n";
        return 1;
    }
    CustomerListModel list;
    BenchHost host;
    QElapsedTimer loadClock;
    loadClock.start();
    {
        ListLoader loader(db, list, host);
        loader.loadCustomerList();
    }
    const double loadSeconds = double(loadClock.nsecsElapsed()) / 1e9;
    const int rows = list.rowCount();
    // What the list holds once the load's passing buffers are handed back (on the pool's
    // threads, a few at a time, just after it).
    QThreadPool::globalInstance()->waitForDone();
    const qint64 listBytes = residentBytes("VmRSS:");

    out << "rows=" << rows << "\n";
    report("load_s", loadSeconds);

    // CSV and XLSX of all rows in turns, so that what else runs on the machine weighs on both
    // alike: the workbook's time is given as a multiple of the CSV's. Each run's peak memory is
    // read apart (the list is in memory throughout, as it is in the window).
    std::vector<double> csvRuns, xlsxRuns;
    qint64 csvPeak = 0, xlsxPeak = 0;
    for (int i = 0; i < kTurns && ok; ++i) {
        const qint64 csvBytes = peakAfter([&] {
            QElapsedTimer t;
            t.start();
            ok = ok && writeTableFile(list, dir.filePath("all.csv"));
            csvRuns.push_back(double(t.nsecsElapsed()) / 1e9);
        });
        const qint64 xlsxBytes = peakAfter([&] {
            QElapsedTimer t;
            t.start();
            ok = ok && writeTableFile(list, dir.filePath("all.xlsx"));
            xlsxRuns.push_back(double(t.nsecsElapsed()) / 1e9);
        });
        csvPeak = std::max(csvPeak, csvBytes);
        xlsxPeak = std::max(xlsxPeak, xlsxBytes);
    }
    const double csv = median(csvRuns);
    const double xlsx = median(xlsxRuns);

    // CSV against SQLite's own CSV of the same statement.
    const QString statement = buildSearchStatement(SearchCriteria{}).sql;
    const double csvRef = timed(
        [&] {
            return runProcess(sqlite3, {QStringLiteral("-csv"), file, statement},
                              dir.filePath("ref.csv"));
        },
        &ok);
    out << "csv_bytes=" << fileSize("all.csv") << "\ncsv_ref_bytes=" << fileSize("ref.csv") << "\n";
    report("csv_s", csv);
    report("csv_ref_s", csvRef);
    report("csv_ratio", csv / csvRef);

    // XLS of the first rows a sheet can hold, against the same bytes through one buffered stream.
    CustomerListModel head;
    {
        RowBatch batch;
        std::array<QByteArrayView, CustomerListModel::kColumns> cells;
        for (int r = 0; r < std::min(rows, kXlsRows); ++r) {
            for (int c = 0; c < CustomerListModel::kColumns; ++c)
                cells[size_t(c)] = list.cellUtf8(r, c);
            batch.appendRow(cells);
        }
        head.appendBatch(batch);
    }
    const double xls =
        timed([&] { return bool(writeXlsFromList(head, dir.filePath("first.xls"))); }, &ok);
    QByteArray xlsBytes;
    {
        QFile f(dir.filePath("first.xls"));
        if (f.open(QIODevice::ReadOnly))
            xlsBytes = f.readAll();
    }
    const double xlsRef =
        timed([&] { return writeRecordsBuffered(xlsBytes, dir.filePath("ref.xls"), true); }, &ok);
    const double xlsRefNoSync =
        timed([&] { return writeRecordsBuffered(xlsBytes, dir.filePath("ref.xls"), false); }, &ok);
    out << "xls_rows=" << head.rowCount() << "\nxls_bytes=" << xlsBytes.size() << "\n";
    report("xls_s", xls);
    report("xls_ref_s", xlsRef);
    report("xls_ratio", xls / xlsRef);
    report("xls_ref_nosync_s", xlsRefNoSync);
    report("xls_ratio_nosync", xls / xlsRefNoSync);

    out << "xlsx_bytes=" << fileSize("all.xlsx") << "\n";
    report("xlsx_s", xlsx);
    report("xlsx_ratio", xlsx / csv);
    out << "xlsx_runs=" << runsText(xlsxRuns) << "\ncsv_runs=" << runsText(csvRuns) << "\n";
    out << "xlsx_threads=" << xlsxWriterThreads() << "\ncores=" << QThread::idealThreadCount()
        << "\n";
    out << "list_mb=" << megabytes(listBytes) << "\ncsv_peak_mb=" << megabytes(csvPeak)
        << "\nxlsx_peak_mb=" << megabytes(xlsxPeak) << "\n";

    // The backup of the open database, against SQLite's shell and a plain copy.
    const double backup =
        timed([&] { return bool(backupOpenDatabase(db, dir.filePath("backup.tolu"))); }, &ok);
    const double backupRef = timed(
        [&] {
            QFile::remove(dir.filePath("ref.tolu"));
            return runProcess(sqlite3,
                              {file, QStringLiteral(".backup '%1'").arg(dir.filePath("ref.tolu"))});
        },
        &ok);
    const double copySync =
        timed([&] { return copyAndSync(file, dir.filePath("copy.tolu")); }, &ok);
    out << "db_bytes=" << QFileInfo(file).size() << "\n";
    report("backup_s", backup);
    report("backup_ref_s", backupRef);
    report("backup_ratio", backup / backupRef);
    report("copy_sync_s", copySync);
    double alone = 0, beside = 0;
    ok = backupBesideAWriter(file, QDir(dir.path()), &alone, &beside) && ok;
    report("backup_alone_s", alone);
    report("backup_beside_writer_s", beside);
    report("backup_beside_writer_ratio", alone > 0 ? beside / alone : 0);

    if (!ok) {
        err << "a run failed\n";
        return 1;
    }
    return 0;
}

} // namespace qh::bench
