// qinghe-bench import FILE [ROWS]: the command-line import of ROWS (100,000) records from an XLSX,
// an XLS and a CSV file made by the program's own command-line export of the same records, each
// against the time that export took. Export and import take turns (A B A B ...) so both see the
// same noise; every figure is the median. An XLS sheet holds 65,535 records at most, so the XLS
// pair runs with that many when ROWS is larger.
//
// Both jobs include their database side (reading the records, storing them), and storing is the
// dearer one; so the file sides are measured apart as well, in the same turns: writing the file
// from a loaded list against reading it back into rows (file_ratio_*).
//
// A workbook whose rows each hold one more cell far right, in column XFD, is read against the same
// rows without it (xfd_ratio): the cost of a row is to follow its cells, not its last column.

#include "base/app_paths.h"
#include "bench_util.h"
#include "cli/jobs.h"
#include "db/customer_database.h"
#include "db/schema.h"
#include "export/table_export.h"
#include "export/xls_writer.h"
#include "import/customer_file.h"
#include "import_fixture.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace qh::bench {

namespace {

constexpr int kRepeats = 5;

qint64 countOf(const QString& databaseFile) {
    CustomerDatabase db;
    if (!db.open(databaseFile, false))
        return -1;
    ResultSet rs = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
    return rs.atEnd() ? -1 : rs.integer64At(0);
}

// A program folder whose database holds the first rows of the source database.
bool makeHome(const QString& folder, const QString& source, qint64 rows) {
    const AppPaths paths = AppPaths::fromProgramFolder(folder);
    ensureDatabaseFile(paths);
    CustomerDatabase db;
    if (!db.open(paths.databaseFile, false))
        return false;
    return db.execute(QStringLiteral("ATTACH DATABASE ? AS src"), {source}) &&
           db.execute(QStringLiteral("INSERT INTO khlist_tolu SELECT * FROM src.khlist_tolu "
                                     "ORDER BY id LIMIT ?"),
                      {rows}) &&
           db.execute(QStringLiteral("DETACH DATABASE src"));
}

// The list as the export command loads it.
bool loadList(const AppPaths& paths, CustomerListModel& list) {
    CustomerDatabase db;
    if (!db.open(paths.databaseFile, false))
        return false;
    BenchHost host;
    ListLoader loader(db, list, host);
    loader.searchMode = SearchMode::All;
    loader.loadCustomerList();
    return loader.lastSummary().reason.isEmpty();
}

// A workbook of rows customers, each with a name and a phone in A and B, and when far is set a
// remark in XFD as well.
bool writeWideSheet(const QString& path, qint64 rows, bool far) {
    QByteArray data = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>客户姓名</t></is></c>)"
                      R"(<c r="B1" t="inlineStr"><is><t>联系电话</t></is></c>)";
    if (far)
        data += R"(<c r="XFD1" t="inlineStr"><is><t>备注</t></is></c>)";
    data += "</row>";
    for (qint64 r = 2; r <= rows + 1; ++r) {
        const QByteArray n = QByteArray::number(r);
        data += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>客户" + n +
                "</t></is></c><c r=\"B" + n + "\"><v>13800000000</v></c>";
        if (far)
            data += "<c r=\"XFD" + n + "\" t=\"inlineStr\"><is><t>远</t></is></c>";
        data += "</row>";
    }
    auto parts = test::workbookParts({{"S", "worksheets/sheet1.xml"}});
    parts["xl/worksheets/sheet1.xml"] = test::sheetXml(data);
    return test::writeZip(path, parts);
}

double parseSeconds(const QString& path, qint64 expected, bool* ok) {
    QElapsedTimer t;
    t.start();
    CustomerFileReader reader;
    qint64 read = 0;
    EntryRow row;
    *ok = *ok && reader.open(path);
    while (*ok && reader.next(row))
        ++read;
    *ok = *ok && !reader.failed() && read == expected;
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int importFiles(int argc, char** argv) {
    QTextStream out(stdout), err(stderr);
    if (argc < 1) {
        err << "usage: qinghe-bench import FILE [ROWS]\n";
        return 2;
    }
    const QString source = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    const qint64 wanted = argc >= 2 ? QByteArray(argv[1]).toLongLong() : 100000;
    if (!QFileInfo(source).isFile() || wanted < 1) {
        err << "no database file: " << source << "\n";
        return 1;
    }
    QTemporaryDir dir(QFileInfo(source).absolutePath() + QStringLiteral("/import-bench-XXXXXX"));
    if (!dir.isValid()) {
        err << "cannot create a folder beside " << source << "\n";
        return 1;
    }
    const qint64 available = countOf(source);
    const qint64 rows = std::min(wanted, available);
    const qint64 xlsRows = std::min<qint64>(rows, XlsWriter::kMaxRows - 1);
    const QString full = dir.filePath(QStringLiteral("full"));
    const QString sheet = dir.filePath(QStringLiteral("sheet"));
    if (rows < 1 || !makeHome(full, source, rows) || !makeHome(sheet, source, xlsRows)) {
        err << "cannot copy the records of " << source << "\n";
        return 1;
    }
    out << "rows=" << rows << "\nxls_rows=" << xlsRows << "\n";
    out.flush();

    struct Format {
        const char* name;
        QString home;
        qint64 rows;
    };
    const Format formats[] = {{"xlsx", full, rows}, {"xls", sheet, xlsRows}, {"csv", full, rows}};
    bool ok = true;
    double worst = 0;
    int run = 0;
    for (const Format& f : formats) {
        const AppPaths from = AppPaths::fromProgramFolder(f.home);
        const QString file = dir.filePath(QStringLiteral("客户.%1").arg(QLatin1String(f.name)));
        std::vector<double> exports, imports, writes, parses;
        CustomerListModel list;
        ok = loadList(from, list);
        const QString copy = dir.filePath(QStringLiteral("副本.%1").arg(QLatin1String(f.name)));
        for (int i = 0; i < kRepeats && ok; ++i) {
            QString sink;
            QTextStream quiet(&sink);
            QElapsedTimer t;
            t.start();
            ok = runExportCommand(from, file, quiet, quiet) == kCommandOk;
            exports.push_back(double(t.nsecsElapsed()) / 1e9);
            // Into an empty database each time, as a new installation would import.
            const AppPaths into =
                AppPaths::fromProgramFolder(dir.filePath(QStringLiteral("into-%1").arg(++run)));
            ensureDatabaseFile(into);
            t.restart();
            ok = ok && runImportCommand(into, file, quiet, quiet) == kCommandOk;
            imports.push_back(double(t.nsecsElapsed()) / 1e9);
            if (ok && countOf(into.databaseFile) != f.rows) {
                err << "import of " << f.name << " stored " << countOf(into.databaseFile)
                    << " records, not " << f.rows << "\n";
                ok = false;
            }
            if (!ok)
                err << sink;
            QFile::remove(into.databaseFile);

            // The file sides alone.
            t.restart();
            ok = ok && writeTableFile(list, copy);
            writes.push_back(double(t.nsecsElapsed()) / 1e9);
            t.restart();
            CustomerFileReader reader;
            qint64 read = 0;
            EntryRow row;
            ok = ok && reader.open(file);
            while (ok && reader.next(row))
                ++read;
            parses.push_back(double(t.nsecsElapsed()) / 1e9);
            if (ok && (reader.failed() || read != f.rows)) {
                err << "reading " << f.name << " gave " << read << " rows: " << reader.error()
                    << "\n";
                ok = false;
            }
        }
        if (!ok)
            break;
        const double e = median(exports), im = median(imports);
        const QString name = QLatin1String(f.name);
        out << "file_bytes_" << name << "=" << QFileInfo(file).size() << "\n";
        out << "export_" << name << "_s=" << QString::number(e, 'f', 4) << "\n";
        out << "import_" << name << "_s=" << QString::number(im, 'f', 4) << "\n";
        out << "ratio_" << name << "=" << QString::number(im / e, 'f', 3) << "\n";
        const double w = median(writes), p = median(parses);
        out << "write_" << name << "_s=" << QString::number(w, 'f', 4) << "\n";
        out << "parse_" << name << "_s=" << QString::number(p, 'f', 4) << "\n";
        out << "file_ratio_" << name << "=" << QString::number(p / w, 'f', 3) << "\n";
        out.flush();
        worst = std::max(worst, im / e);
    }
    // The CSV import job, run as the program, against SQLite's own CSV import of the same file
    // into the same table (a database made as the program makes its own), run as a process too,
    // in turns.
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/qinghe-crm");
    if (ok && QFileInfo(program).isExecutable()) {
        const QString csv = dir.filePath(QStringLiteral("客户.csv"));
        std::vector<double> job, ref;
        for (int i = 0; i < kRepeats && ok; ++i) {
            const AppPaths into =
                AppPaths::fromProgramFolder(dir.filePath(QStringLiteral("job-%1").arg(i)));
            ensureDatabaseFile(into);
            const ProcessRun imported =
                runMeasured(program, {QStringLiteral("--home"), into.programFolder,
                                      QStringLiteral("import"), csv});
            const AppPaths plain =
                AppPaths::fromProgramFolder(dir.filePath(QStringLiteral("ref-%1").arg(i)));
            ensureDatabaseFile(plain);
            const ProcessRun shell =
                runMeasured(QStringLiteral("sqlite3"),
                            {plain.databaseFile,
                             QStringLiteral(".import --csv --skip 1 '%1' khlist_tolu").arg(csv)});
            ok = imported.ok && shell.ok && countOf(into.databaseFile) == rows &&
                 countOf(plain.databaseFile) == rows;
            if (!ok)
                err << "the CSV import job or sqlite3's import did not store " << rows
                    << " records\n";
            job.push_back(imported.seconds);
            ref.push_back(shell.seconds);
            QFile::remove(into.databaseFile);
            QFile::remove(plain.databaseFile);
        }
        if (ok) {
            out << "import_csv_job_s=" << QString::number(median(job), 'f', 4) << "\n";
            out << "import_csv_sqlite_s=" << QString::number(median(ref), 'f', 4) << "\n";
            out << "import_csv_ratio=" << QString::number(median(job) / median(ref), 'f', 3)
                << "\n";
            out << "import_csv_job_runs_s=" << spreadText(job)
                << "\nimport_csv_sqlite_runs_s=" << spreadText(ref) << "\n";
            out.flush();
        }
    }
    if (ok) {
        const QString narrow = dir.filePath(QStringLiteral("narrow.xlsx"));
        const QString wide = dir.filePath(QStringLiteral("xfd.xlsx"));
        ok = writeWideSheet(narrow, rows, false) && writeWideSheet(wide, rows, true);
        std::vector<double> without, with;
        for (int i = 0; i < kRepeats && ok; ++i) {
            without.push_back(parseSeconds(narrow, rows, &ok));
            with.push_back(parseSeconds(wide, rows, &ok));
        }
        if (ok) {
            out << "parse_xlsx_narrow_s=" << QString::number(median(without), 'f', 4) << "\n";
            out << "parse_xlsx_xfd_s=" << QString::number(median(with), 'f', 4) << "\n";
            out << "xfd_ratio=" << QString::number(median(with) / median(without), 'f', 3) << "\n";
        } else {
            err << "reading the workbook with cells in XFD failed\n";
        }
    }
    if (!ok) {
        err << "a run failed\n";
        return 1;
    }
    out << "import_ratio=" << QString::number(worst, 'f', 3) << "\n";
    return 0;
}

} // namespace qh::bench
