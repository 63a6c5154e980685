// qinghe-bench duplicates FILE [ROWS]: the import's look for customers the book has already, for
// a file of ROWS (100,000) rows against every record of FILE (a database made by generate, a
// million records for the figure that counts). The file's rows: a fifth are records of the book
// with their 单号, a fifth the same without it (found by date, name, phone and amount), half new
// ones and a tenth repeats of those. Both ways of the program take turns with their reference, a
// bare read of the same columns of the book (A B A B ...): the window's (the file's rows first,
// then one read of the book: duplicate_check_s) and the command line's (the book's keys first,
// then each row as it streams by: duplicate_filter_s). The figures are medians; the counts found
// are printed to be checked.

#include "bench_util.h"
#include "db/customer_database.h"
#include "import/duplicate_check.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

#include <vector>

namespace qh::bench {

namespace {

constexpr int kRepeats = 5;

} // namespace

int duplicates(int argc, char** argv) {
    QTextStream out(stdout), err(stderr);
    if (argc < 1) {
        err << "usage: qinghe-bench duplicates FILE [ROWS]\n";
        return 2;
    }
    const qint64 rows = argc >= 2 ? QByteArray(argv[1]).toLongLong() : 100000;
    CustomerDatabase db;
    if (DbStatus st = db.open(QString::fromLocal8Bit(argv[0]), false); !st || rows < 10) {
        err << "cannot open " << argv[0] << ": " << st.detail << "\n";
        return 1;
    }
    qint64 records = 0;
    {
        ResultSet rs = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
        records = rs.atEnd() ? 0 : rs.integer64At(0);
    }
    // The file: records of the book, spread over it, then new customers and their repeats.
    std::vector<EntryRow> file;
    file.reserve(size_t(rows));
    const qint64 known = rows * 2 / 5;
    const qint64 step = std::max<qint64>(1, records / std::max<qint64>(1, known));
    {
        ResultSet rs = db.query(
            QStringLiteral("SELECT ttime, xm, dh, x2, kddh FROM khlist_tolu WHERE id % ? = 0 "
                           "LIMIT ?"),
            {step, known});
        for (; !rs.atEnd(); rs.next()) {
            EntryRow r;
            r[field::kTradeDate] = rs.textAt(0);
            r[field::kName] = rs.textAt(1);
            r[field::kPhone] = rs.textAt(2);
            r[field::kAmount] = QString::number(rs.doubleAt(3), 'g', 17);
            if (file.size() % 2 == 0)
                r[field::kOrder] = rs.textAt(4);
            file.push_back(r);
        }
    }
    const size_t fromBook = file.size();
    const qint64 fresh = (rows - qint64(fromBook)) * 5 / 6;
    for (qint64 i = 0; i < fresh; ++i) {
        EntryRow r;
        r[field::kTradeDate] =
            QStringLiteral("2025-01-%1").arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        r[field::kName] = QStringLiteral("新客户%1").arg(i);
        r[field::kPhone] = QStringLiteral("199%1").arg(i, 8, 10, QLatin1Char('0'));
        r[field::kAmount] = QString::number(10 + i % 500);
        r[field::kOrder] = QStringLiteral("NEW%1").arg(i, 12, 10, QLatin1Char('0'));
        file.push_back(r);
    }
    const size_t made = file.size();
    for (size_t i = 0; file.size() < size_t(rows); ++i)
        file.push_back(file[fromBook + i % (made - fromBook)]);
    out << "book_records=" << records << "\nfile_rows=" << file.size() << "\n";
    out.flush();

    std::vector<double> checks, filters, scans;
    DuplicateCounts counts, filtered;
    for (int i = 0; i < kRepeats; ++i) {
        QElapsedTimer t;
        t.start();
        DuplicateFinder finder;
        for (const EntryRow& r : file)
            finder.add(r);
        if (DbStatus st = finder.findInBook(db); !st) {
            err << "the check failed: " << st.reason << "\n";
            return 1;
        }
        checks.push_back(t.nsecsElapsed() / 1e9);
        counts = finder.counts();

        t.restart();
        {
            DuplicateFilter filter;
            if (DbStatus st = filter.readBook(db); !st) {
                err << "the filter failed: " << st.reason << "\n";
                return 1;
            }
            for (const EntryRow& r : file)
                filter.check(r);
            filtered = filter.counts();
        }
        filters.push_back(t.nsecsElapsed() / 1e9);

        // The reference: the same columns of every record read, nothing more.
        t.restart();
        qint64 bytes = 0;
        ResultSet rs = db.query(QStringLiteral("SELECT kddh, ttime, xm, dh, x2 FROM khlist_tolu"));
        for (; !rs.atEnd(); rs.next())
            bytes += rs.utf8At(0).size() + rs.utf8At(1).size() + rs.utf8At(2).size() +
                     rs.utf8At(3).size() + qint64(rs.doubleAt(4) > 0);
        scans.push_back(t.nsecsElapsed() / 1e9);
        if (bytes == 0 && records > 0) {
            err << "the reference read nothing\n";
            return 1;
        }
    }
    if (filtered.sameOrder != counts.sameOrder || filtered.sameFields != counts.sameFields ||
        filtered.inFile != counts.inFile) {
        err << "the two ways found different duplicates\n";
        return 1;
    }
    const double check = median(checks), filter = median(filters), scan = median(scans);
    out << "duplicates_same_order=" << counts.sameOrder << "\n";
    out << "duplicates_same_fields=" << counts.sameFields << "\n";
    out << "duplicates_in_file=" << counts.inFile << "\n";
    out << "duplicate_check_s=" << QString::number(check, 'f', 4) << "\n";
    out << "book_read_s=" << QString::number(scan, 'f', 4) << "\n";
    out << "duplicate_check_ratio=" << QString::number(check / scan, 'f', 3) << "\n";
    out << "duplicate_filter_s=" << QString::number(filter, 'f', 4) << "\n";
    out << "duplicate_filter_ratio=" << QString::number(filter / scan, 'f', 3) << "\n";
    return 0;
}

} // namespace qh::bench
