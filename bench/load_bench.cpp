// qinghe-bench load FILE: how the program's list load compares with bare SQLite on the same
// statement, how much memory the list holds per row, and how long the window's thread is kept
// from its events while a background load runs; how a header click's sort of the loaded list
// compares with SQLite ordering the same rows, and a pinyin search with a plain one.

#include "bench_util.h"
#include "db/customer_database.h"
#include "db/sqlite_book.h"
#include "list/chinese_collation.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"
#include "list/pinyin.h"
#include "list/search_statement.h"
#include "wait.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTableView>
#include <QTextStream>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <malloc.h>
#include <string>
#include <thread>
#include <vector>

namespace qh::bench {

namespace {

// The machine's noise is large next to the differences measured: medians of several runs, the
// reference and the program taking turns.
constexpr int kLoadRepeats = 5;
constexpr int kSearchRepeats = 11;
constexpr int kSortRepeats = 5;
// The pinyin search and its plain twin take a fifth of a second each: more turns for a steadier
// median.
constexpr int kPinyinRepeats = 21;

struct Reference {
    double seconds = 0;
    long long rows = 0;
    long long bytes = 0;
};

// Only what SQLite itself has to do: prepare, bind, step and read every column as text. Runs on
// the program's own connection, so page cache and memory mapping are the same.
Reference referenceRun(CustomerDatabase& db, const SearchStatement& st) {
    return withSqliteConnection(db, [&](sqlite3* c) {
        Reference r;
        QElapsedTimer t;
        t.start();
        const QByteArray sql = st.sql.toUtf8();
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(c, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
            return r;
        int i = 1;
        for (const SqlValue& v : st.values) {
            if (const auto* s = std::get_if<QString>(&v)) {
                const QByteArray b = s->toUtf8();
                sqlite3_bind_text(stmt, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            } else if (const auto* d = std::get_if<double>(&v)) {
                sqlite3_bind_double(stmt, i, *d);
            }
            ++i;
        }
        const int columns = sqlite3_column_count(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ++r.rows;
            for (int col = 0; col < columns; ++col) {
                if (sqlite3_column_text(stmt, col))
                    r.bytes += sqlite3_column_bytes(stmt, col);
            }
        }
        sqlite3_finalize(stmt);
        r.seconds = t.nsecsElapsed() / 1e9;
        return r;
    });
}

struct ProgramRun {
    double seconds = 0;
    double maxStallMs = 0;
    int rows = 0;
    // From the start until the list held its first 50 rows.
    double firstRowsMs = 0;
};

// The program's background load into the list, with a 10 ms timer on this (the window's) thread
// whose lateness shows how long the thread was kept from its events.
ProgramRun programRun(ListLoader& loader, CustomerListModel& model) {
    ProgramRun r;
    QEventLoop loop;
    QObject::connect(&loader, &ListLoader::loadFinished, &loop, &QEventLoop::quit);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QElapsedTimer sinceTick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        r.maxStallMs = std::max(r.maxStallMs, sinceTick.nsecsElapsed() / 1e6 - 10.0);
        sinceTick.restart();
    });
    QElapsedTimer t;
    r.firstRowsMs = -1;
    const auto first = QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] {
        if (r.firstRowsMs < 0 && model.rowCount() >= 50)
            r.firstRowsMs = t.nsecsElapsed() / 1e6;
    });
    t.start();
    sinceTick.start();
    tick.start();
    loader.startListLoad();
    loop.exec();
    r.seconds = t.nsecsElapsed() / 1e9;
    QObject::disconnect(first);
    if (r.firstRowsMs < 0)
        r.firstRowsMs = r.seconds * 1e3;
    tick.stop();
    // The last stretch up to the end counts as well.
    r.maxStallMs = std::max(r.maxStallMs, sinceTick.nsecsElapsed() / 1e6 - 10.0);
    r.rows = model.rowCount();
    test::waitForIdle(loader);
    return r;
}

// Measures how late a 10 ms timer on this (the window's) thread gets while work runs.
class StallWatch {
public:
    StallWatch() {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(10);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            m_maxMs = std::max(m_maxMs, m_since.nsecsElapsed() / 1e6 - 10.0);
            m_since.restart();
        });
        m_since.start();
        m_tick.start();
    }
    double stop() {
        m_tick.stop();
        return std::max(m_maxMs, m_since.nsecsElapsed() / 1e6 - 10.0);
    }

private:
    QTimer m_tick;
    QElapsedTimer m_since;
    double m_maxMs = 0;
};

// A header click on the loaded list, as the window makes it: returns with the list sorted.
double headerClick(ListLoader& loader, int column, double* stallMs) {
    if (column == loader.sortColumn)
        loader.sortAscending = !loader.sortAscending;
    else
        loader.sortAscending = false;
    loader.sortColumn = column;
    StallWatch watch;
    // The rows are sorted beside the window, which hears when they are in their new order.
    QEventLoop sorted;
    QObject::connect(&loader, &ListLoader::sortFinished, &sorted, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    loader.sortCustomerList();
    sorted.exec();
    const double seconds = t.nsecsElapsed() / 1e9;
    *stallMs = std::max(*stallMs, watch.stop());
    return seconds;
}

// The same rows as the list's statement, in the order the table keeps them (by rowid): what
// SQLite needs at least to hand over every record.
SearchStatement rowidStatement(const SearchStatement& st) {
    SearchStatement byRowid = st;
    byRowid.sql = QStringLiteral("SELECT %1 FROM khlist_tolu WHERE id > 0 ORDER BY id")
                      .arg(customerColumnList());
    byRowid.values.clear();
    return byRowid;
}

// What a sort of the list's rows by a text column needs at least: ICU's sort key of every
// cell, on as many threads as the list sorts with, and std::sort of the keys on them (slices
// sorted side by side, then merged).
double icuSortReference(const CustomerListModel& model, int column, int threads) {
    const size_t n = size_t(model.rowCount());
    std::vector<std::pair<std::string, quint32>> keys(n);
    QElapsedTimer t;
    t.start();
    auto slices = [&](auto fn) {
        std::vector<std::thread> workers;
        const size_t step = (n + size_t(threads) - 1) / size_t(threads);
        for (int i = 0; i < threads; ++i) {
            const size_t b = std::min(n, step * size_t(i)), e = std::min(n, step * size_t(i + 1));
            workers.emplace_back([&fn, b, e] { fn(b, e); });
        }
        for (std::thread& w : workers)
            w.join();
        return step;
    };
    slices([&](size_t b, size_t e) {
        const ChineseCollator collator;
        for (size_t i = b; i < e; ++i) {
            collator.fullKey(model.cellUtf8(int(i), column), keys[i].first);
            keys[i].second = quint32(i);
        }
    });
    const size_t step =
        slices([&](size_t b, size_t e) { std::sort(keys.begin() + b, keys.begin() + e); });
    for (size_t width = step; width < n; width *= 2) {
        std::vector<std::thread> workers;
        for (size_t b = 0; b < n; b += 2 * width) {
            const size_t m = std::min(n, b + width), e = std::min(n, b + 2 * width);
            workers.emplace_back([&keys, b, m, e] {
                std::inplace_merge(keys.begin() + b, keys.begin() + m, keys.begin() + e);
            });
        }
        for (std::thread& w : workers)
            w.join();
    }
    return t.nsecsElapsed() / 1e9;
}

// Anonymous memory of this process (heap, SQLite's cache: not the mapped file), in bytes.
qint64 anonymousBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

} // namespace

int load(int argc, char** argv) {
    QTextStream out(stdout), err(stderr);
    CustomerDatabase db;
    if (const int code = openBenchDatabase(argc, argv, "load FILE", db, err))
        return code;
    const QString file = QString::fromLocal8Bit(argv[0]);

    SearchCriteria all;
    SearchCriteria zhang;
    zhang.searchMode = SearchMode::Search;
    zhang.fieldChoice = QStringLiteral("客户姓名");
    zhang.matchMode = QStringLiteral("包含");
    zhang.searchText = QStringLiteral("张");
    zhang.dateJoin = QStringLiteral("忽略");
    const SearchStatement allStatement = buildSearchStatement(all);
    const SearchStatement zhangStatement = buildSearchStatement(zhang);

    CustomerListModel model;
    BenchHost host;
    ListLoader loader(db, model, host);

    // What the window holds for the list: its anonymous memory (heap, SQLite's cache) grows by
    // this much with the first load of the book.
    const qint64 anonBefore = anonymousBytes();
    programRun(loader, model);
    QThreadPool::globalInstance()->waitForDone();
    const qint64 anonAfter = anonymousBytes();
    const int firstRows = model.rowCount();

    // Warm the file into the page cache and the memory map before anything is timed.
    const Reference warm = referenceRun(db, allStatement);
    if (warm.rows == 0) {
        err << "no records in " << file << "\n";
        return 1;
    }

    // The program's load and its references in turns; the second reference is the list's own
    // statement stepped bare (with its ORDER BY when it has one).
    struct Measured {
        double refSeconds = 0, rowidSeconds = 0, programSeconds = 0, stallMs = 0, firstRowsMs = 0;
        int rows = 0;
        std::vector<double> program, rowid;
    };
    auto measure = [&](const SearchCriteria& criteria, const SearchStatement& statement,
                       int repeats) {
        Measured m;
        std::vector<double> ref, first;
        const SearchStatement byRowid = rowidStatement(statement);
        const bool everything = criteria.searchMode == SearchMode::All;
        for (int i = 0; i < repeats; ++i) {
            ref.push_back(referenceRun(db, statement).seconds);
            if (everything)
                m.rowid.push_back(referenceRun(db, byRowid).seconds);
            loader.searchMode = criteria.searchMode;
            host.bar = criteria;
            const ProgramRun run = programRun(loader, model);
            m.program.push_back(run.seconds);
            first.push_back(run.firstRowsMs);
            m.stallMs = std::max(m.stallMs, run.maxStallMs);
            m.rows = run.rows;
        }
        m.refSeconds = median(ref);
        m.rowidSeconds = median(m.rowid);
        m.programSeconds = median(m.program);
        m.firstRowsMs = median(first);
        return m;
    };
    auto spread = [](const std::vector<double>& v) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return v.empty() ? QString()
                         : QStringLiteral("%1-%2").arg(*lo, 0, 'f', 3).arg(*hi, 0, 'f', 3);
    };

    const Measured loaded = measure(all, allStatement, kLoadRepeats);
    const double referenceS = loaded.refSeconds, loadS = loaded.programSeconds;
    const double stallMs = loaded.stallMs;
    const int rows = loaded.rows;

    // Memory of the list just loaded: what the model accounts for, and what the heap grew by
    // when the same list is loaded again from empty (a cross-check of the former).
    const size_t modelBytes = model.memoryBytes();
    long long textBytes = 0;
    for (int r = 0; r < model.rowCount(); ++r) {
        for (int c = 0; c < CustomerListModel::kColumns; ++c)
            textBytes += model.cellUtf8(r, c).size();
    }
    model.clearRows();
    QThreadPool::globalInstance()->waitForDone(); // the list's memory is handed back there
    malloc_trim(0);
    const size_t heapBefore = heapInUse();
    loader.loadCustomerList();
    // At its peak the load also holds the buffers the rows were read into, in the order the book
    // reads fastest; they are let go of beside the window once the rows are laid out in order.
    const size_t heapLoaded = heapInUse();
    QThreadPool::globalInstance()->waitForDone();
    const size_t heapAfter = heapInUse();

    // The window's thread loading by itself, as after a header click.
    QElapsedTimer direct;
    direct.start();
    loader.loadCustomerList();
    const double directS = direct.nsecsElapsed() / 1e9;

    const Measured searched = measure(zhang, zhangStatement, kSearchRepeats);
    const double searchRefS = searched.refSeconds, searchS = searched.programSeconds;
    const double searchStallMs = searched.stallMs;
    const int searchRows = searched.rows;

    // Header sorts of every record, each against SQLite stepping the same ORDER BY on the same
    // connection, taking turns. Each click is on another column than the one before, so its
    // keys are worked out anew; the reverse click reuses them.
    host.bar = all;
    loader.searchMode = SearchMode::All;
    loader.sortColumn = 0;
    loader.loadCustomerList();
    const int sortRows = model.rowCount();
    // The clicks are made on the list as the window shows it: the view's own work for the new
    // order runs on the window's thread as well.
    std::unique_ptr<QTableView> view;
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        view = std::make_unique<QTableView>();
        view->setModel(&model);
        view->resize(960, 600);
        view->show();
        QCoreApplication::processEvents();
    }
    std::vector<double> nameRef, nameIcu, nameProg, dateRef, dateProg, reverseProg;
    double sortStallMs = 0, reverseStallMs = 0;
    double sortBytes = 0;
    const int sortThreads =
        int(std::clamp<qint64>(sortRows / 65536, 1, std::min(4, QThread::idealThreadCount())));
    for (int i = 0; i < kSortRepeats; ++i) {
        SearchCriteria byName = all, byDate = all;
        byName.sortColumn = listColumnOf(field::kName);
        byDate.sortColumn = listColumnOf(field::kTradeDate);
        nameRef.push_back(referenceRun(db, buildSearchStatement(byName)).seconds);
        nameIcu.push_back(icuSortReference(model, byName.sortColumn, sortThreads));
        nameProg.push_back(headerClick(loader, byName.sortColumn, &sortStallMs));
        // What the sort keeps beside the rows: its keys and the running numbers. (The heap's
        // own figure misses them: they are allocated on the sorting threads' arenas.)
        sortBytes = double(model.sortMemoryBytes()) / sortRows;
        reverseProg.push_back(headerClick(loader, byName.sortColumn, &reverseStallMs));
        dateRef.push_back(referenceRun(db, buildSearchStatement(byDate)).seconds);
        dateProg.push_back(headerClick(loader, byDate.sortColumn, &sortStallMs));
    }
    view.reset();
    const double sortNameRatio = median(nameProg) / median(nameRef);
    const double sortDateRatio = median(dateProg) / median(dateRef);

    // "zs" on 客户姓名 by pinyin, against the same text matched plainly, taking turns.
    SearchCriteria pinyin = zhang;
    pinyin.searchText = QStringLiteral("zs");
    SearchCriteria plain = pinyin;
    plain.matchPinyin = false;
    loader.sortColumn = 0;
    const double tableMs = PinyinTable::instance().buildMs();
    double pinyinS = 0, plainS = 0, pinyinStallMs = 0, plainStallMs = 0;
    int pinyinRows = 0, plainRows = 0;
    {
        std::vector<double> py, pl;
        for (int i = 0; i < kPinyinRepeats; ++i) {
            for (const bool usePinyin : {false, true}) {
                loader.searchMode = SearchMode::Search;
                host.bar = usePinyin ? pinyin : plain;
                const ProgramRun run = programRun(loader, model);
                (usePinyin ? py : pl).push_back(run.seconds);
                (usePinyin ? pinyinStallMs : plainStallMs) =
                    std::max(usePinyin ? pinyinStallMs : plainStallMs, run.maxStallMs);
                (usePinyin ? pinyinRows : plainRows) = run.rows;
            }
        }
        pinyinS = median(py);
        plainS = median(pl);
    }

    out << "records=" << warm.rows << "\n";
    out << "window_bytes_per_row="
        << QString::number(double(anonAfter - anonBefore) / std::max(1, firstRows), 'f', 1) << "\n";
    out << "rowid_ref_s=" << QString::number(loaded.rowidSeconds, 'f', 3) << "\n";
    out << "load_ratio_rowid=" << QString::number(loadS / loaded.rowidSeconds, 'f', 3) << "\n";
    out << "load_runs_s=" << spread(loaded.program) << "\nrowid_runs_s=" << spread(loaded.rowid)
        << "\n";
    out << "first_rows_ms=" << QString::number(loaded.firstRowsMs, 'f', 1) << "\n";
    out << "rows=" << rows << "\n";
    out << "repeats=" << kLoadRepeats << "\n";
    out << "search_repeats=" << kSearchRepeats << "\n";
    out << "reference_s=" << QString::number(referenceS, 'f', 3) << "\n";
    out << "load_s=" << QString::number(loadS, 'f', 3) << "\n";
    out << "ratio=" << QString::number(loadS / referenceS, 'f', 3) << "\n";
    out << "load_window_thread_s=" << QString::number(directS, 'f', 3) << "\n";
    out << "bytes_per_row=" << QString::number(double(modelBytes) / rows, 'f', 1) << "\n";
    out << "text_bytes_per_row=" << QString::number(double(textBytes) / rows, 'f', 1) << "\n";
    out << "heap_bytes_per_row="
        << QString::number(double(qint64(heapAfter) - qint64(heapBefore)) / rows, 'f', 1) << "\n";
    out << "heap_loaded_bytes_per_row="
        << QString::number(double(qint64(heapLoaded) - qint64(heapBefore)) / rows, 'f', 1) << "\n";
    out << "max_stall_ms=" << QString::number(std::max(stallMs, searchStallMs), 'f', 1) << "\n";
    out << "search_rows=" << searchRows << "\n";
    out << "search_ref_s=" << QString::number(searchRefS, 'f', 3) << "\n";
    out << "search_s=" << QString::number(searchS, 'f', 3) << "\n";
    out << "search_ratio=" << QString::number(searchS / searchRefS, 'f', 3) << "\n";
    out << "sort_repeats=" << kSortRepeats << "\n";
    out << "sort_rows=" << sortRows << "\n";
    out << "sort_name_ref_s=" << QString::number(median(nameRef), 'f', 3) << "\n";
    out << "sort_name_s=" << QString::number(median(nameProg), 'f', 3) << "\n";
    out << "sort_name_ratio=" << QString::number(sortNameRatio, 'f', 3) << "\n";
    out << "sort_name_reverse_s=" << QString::number(median(reverseProg), 'f', 3) << "\n";
    out << "sort_reverse_ms=" << QString::number(median(reverseProg) * 1e3, 'f', 1) << "\n";
    out << "sort_reverse_max_stall_ms=" << QString::number(reverseStallMs, 'f', 1) << "\n";
    out << "sort_threads=" << sortThreads << "\n";
    out << "sort_name_icu_ref_s=" << QString::number(median(nameIcu), 'f', 3) << "\n";
    out << "sort_icu_ratio=" << QString::number(median(nameProg) / median(nameIcu), 'f', 3) << "\n";
    out << "sort_name_runs_s=" << spread(nameProg) << "\nsort_icu_runs_s=" << spread(nameIcu)
        << "\n";
    out << "sort_date_ref_s=" << QString::number(median(dateRef), 'f', 3) << "\n";
    out << "sort_date_s=" << QString::number(median(dateProg), 'f', 3) << "\n";
    out << "sort_date_ratio=" << QString::number(sortDateRatio, 'f', 3) << "\n";
    out << "sort_ratio=" << QString::number(std::max(sortNameRatio, sortDateRatio), 'f', 3) << "\n";
    out << "sort_bytes_per_row=" << QString::number(sortBytes, 'f', 1) << "\n";
    out << "sort_max_stall_ms=" << QString::number(std::max(sortStallMs, reverseStallMs), 'f', 1)
        << "\n";
    out << "pinyin_repeats=" << kPinyinRepeats << "\n";
    out << "pinyin_table_ms=" << QString::number(tableMs, 'f', 1) << "\n";
    out << "pinyin_rows=" << pinyinRows << "\n";
    out << "plain_rows=" << plainRows << "\n";
    out << "pinyin_search_s=" << QString::number(pinyinS, 'f', 3) << "\n";
    out << "plain_search_s=" << QString::number(plainS, 'f', 3) << "\n";
    out << "pinyin_search_ratio=" << QString::number(pinyinS / plainS, 'f', 3) << "\n";
    out << "pinyin_max_stall_ms=" << QString::number(std::max(pinyinStallMs, plainStallMs), 'f', 1)
        << "\n";
    if (rows != warm.rows) {
        err << "the load gave " << rows << " rows, the table has " << warm.rows << "\n";
        return 1;
    }
    return 0;
}

} // namespace qh::bench
