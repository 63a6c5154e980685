// The shared book on a PostgreSQL server, against bare libpq on the same server:
//
//   qinghe-bench fill --server URL FILE     the book (made by server-init) gets FILE's records
//   qinghe-bench load --server URL          the list load of the whole book, against libpq
//                                           stepping the same statement (load_ratio ≤ 1.25)
//   qinghe-bench save --server URL [ROWS]   the entry grid's save of ROWS (100,000) new rows,
//                                           against a bare COPY FROM STDIN of the same rows
//                                           (save_ratio ≤ 2)
//   qinghe-bench import --server URL FILE [ROWS]  the command-line import of ROWS records of a
//                                           CSV exported from FILE, against the same bare COPY
//   qinghe-bench loadtest --server URL [SECONDS]  20 writers saving 10 rows a second each while 5
//                                           loads of the whole list run: lost_rows, save_p99_ms
//   qinghe-bench remark --server URL [ROWS]  the batch remark of ROWS (100,000) records, against a
//                                           bare UPDATE … WHERE id = ANY($1) of the same ids; the
//                                           round trips it costs, counted from libpq's own trace
//                                           (goal: the batch in ≤ 2)
//   qinghe-bench notice --server URL        how soon a window's watcher hears another
//                                           computer's save (notice_median_ms, notice_max_ms)
//   qinghe-bench cut --server URL [TURNS]   the window while the network is cut (cut_bench.cpp)
//
// Program and reference take turns (A B A B …); figures are medians. The rows a save or an import
// adds are deleted again between turns, outside the timing.

#include "base/app_paths.h"
#include "bench_util.h"
#include "bulk/bulk_records.h"
#include "cli/jobs.h"
#include "db/book_watcher.h"
#include "db/customer_database.h"
#include "db/customer_rows.h"
#include "db/pg_book.h"
#include "db/schema.h"
#include "entry/customer_save.h"
#include "import/customer_append.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"
#include "list/search_statement.h"
#include "protocol_trace.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qh::bench {

namespace {

// Turns of the list load alone; save, import and remark loop three times each.
constexpr int kTurns = 5;

// Hands the caller an open connection to end with PQfinish, or null once the reason is on stderr.
// PQconnectdb gives back an object even when the connection fails, so that path has to finish it
// too, and only after its message has been read.
PGconn* bareConnection(const QString& url) {
    PGconn* c = PQconnectdb(url.toUtf8().constData());
    if (PQstatus(c) != CONNECTION_OK) {
        QTextStream(stderr) << "cannot connect: " << PQerrorMessage(c);
        PQfinish(c);
        return nullptr;
    }
    // The bare side sends texts as UTF-8 bytes, whatever encoding the client's environment would
    // choose.
    PQclear(PQexec(c, "SET client_encoding TO 'UTF8'"));
    return c;
}

// A statement with or without result rows counts as done; any other status prints the SQL with the
// server's message. The result is cleared last because the message belongs to it.
bool bareExec(PGconn* c, const char* sql) {
    PGresult* r = PQexec(c, sql);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok)
        QTextStream(stderr) << sql << ": " << PQresultErrorMessage(r);
    PQclear(r);
    return ok;
}

// One integer from a one-row query. -1 stands for a failed query, a NULL, or any row count but
// one.
qint64 scalar(PGconn* c, const char* sql) {
    PGresult* r = PQexec(c, sql);
    const qint64 v =
        PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && !PQgetisnull(r, 0, 0)
            ? std::atoll(PQgetvalue(r, 0, 0))
            : -1;
    PQclear(r);
    return v;
}

// The server's URL after "--server", and the arguments after it.
bool serverArguments(int argc, char** argv, QString* url, std::vector<QString>* rest) {
    // False leaves url and rest untouched. "--server URL 500" gives the URL and rest = {"500"};
    // "--server" with nothing after it is refused.
    if (argc < 2 || std::strcmp(argv[0], "--server") != 0)
        return false;
    *url = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i)
        rest->push_back(QString::fromLocal8Bit(argv[i]));
    return true;
}

// What libpq alone does for a list: the same statement stepped row by row (single-row mode),
// every value read.
double bareLoad(PGconn* c, const SearchStatement& st, long long* rows) {
    // The clock covers sending the statement, the server's work and the reading of every row;
    // connecting lies outside it.
    QElapsedTimer t;
    t.start();
    const QByteArray sql = pgPlaceholders(st.sql);
    // PQsendQuery carries no parameter values, so the statement must need none; load builds it
    // from empty criteria. Single-row mode has to be asked for right after the send, before the
    // first PQgetResult.
    if (!PQsendQuery(c, sql.constData()) || !PQsetSingleRowMode(c))
        return -1;
    long long n = 0, bytes = 0;
    // Runs until PQgetResult gives null, which libpq requires before the connection takes its next
    // command. Each row comes as a result of its own, and a last one without rows closes the set,
    // so only PGRES_SINGLE_TUPLE is counted.
    while (PGresult* r = PQgetResult(c)) {
        if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
            ++n;
            for (int f = 0; f < PQnfields(r); ++f)
                bytes += PQgetlength(r, 0, f) + (PQgetvalue(r, 0, f)[0] != 0);
        }
        PQclear(r);
    }
    *rows = n;
    // Letting the result depend on bytes keeps the compiler from dropping the reads above; 1e-12 s
    // is far below the three decimals printed.
    return t.nsecsElapsed() / 1e9 + (bytes == 0 ? 1e-12 : 0);
}

// Rows fixed by their index, so program and reference get the same data every turn. The id is left
// unset, for the server to give. Row 12 is dated 2025-04-12, has code B000012, phone 13810000012
// and amount 112.5, and as a multiple of 3 it carries a remark. Months run from 1 to 9 and days
// from 10 to 19, so every date exists.
std::vector<EntryRow> newRows(int n) {
    std::vector<EntryRow> rows(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        EntryRow& r = rows[size_t(i)];
        r[field::kTradeDate] = QStringLiteral("2025-0%1-1%2").arg(1 + i % 9).arg(i % 10);
        r[field::kAgent] = QStringLiteral("客服%1").arg(i % 7);
        r[field::kCode] = QStringLiteral("B%1").arg(i, 6, 10, QLatin1Char('0'));
        r[field::kName] = QStringLiteral("新客户%1").arg(i);
        r[field::kPhone] = QStringLiteral("138%1").arg(10000000 + i);
        r[field::kAddress] = QStringLiteral("浙江省杭州市西湖区文三路%1号").arg(i % 500);
        r[field::kProduct] = QStringLiteral("产品%1").arg(i % 40);
        r[field::kDeduction] = QString::number(i % 13);
        r[field::kAmount] = QString::number(100 + i % 977) + QStringLiteral(".5");
        r[field::kOrder] = QStringLiteral("SF%1").arg(900000000 + i);
        r[field::kStatus] = QStringLiteral("已签收");
        r[field::kRemark] = i % 3 ? QString() : QStringLiteral("回访");
    }
    return rows;
}

// The rows in COPY's text format, as a bare client would send them.
QByteArray copyText(const std::vector<EntryRow>& rows) {
    // Values come from customerValues, the same conversion the SQLite reference uses, in the
    // column order of insertCustomerSql. bareCopy takes its column list from that statement, so
    // the two must stay in step.
    QByteArray out;
    SqlValues values;
    for (const EntryRow& r : rows) {
        customerValues(r, values);
        for (size_t i = 0; i < values.size(); ++i) {
            if (i)
                out += '\t';
            // Texts go out as UTF-8; 17 significant digits are enough for a double to read back as
            // the same number.
            if (const auto* s = std::get_if<QString>(&values[i]))
                out += s->toUtf8();
            else if (const auto* d = std::get_if<double>(&values[i]))
                out += QByteArray::number(*d, 'g', 17);
        }
        out += '\n';
    }
    return out;
}

// Seconds from BEGIN to the end of COMMIT, or -1 if the server does not enter the copy state. The
// commit belongs in the time, since the program's save is measured to its end as well.
double bareCopy(PGconn* c, const QByteArray& data) {
    // Built once, from the program's own INSERT, so both sides fill the same columns. "INSERT INTO
    // " is 12 characters long: "INSERT INTO t (a, b) VALUES (?, ?)" has " VALUES" at 20, and the 8
    // characters from 12 on give "COPY t (a, b) FROM STDIN".
    static const QByteArray sql = [] {
        const QString insert = insertCustomerSql();
        const qsizetype v = insert.indexOf(QLatin1String(" VALUES"));
        return ("COPY " + insert.mid(12, v - 12) + " FROM STDIN").toUtf8();
    }();
    QElapsedTimer t;
    t.start();
    bareExec(c, "BEGIN");
    PGresult* r = PQexec(c, sql.constData());
    const bool in = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!in)
        return -1;
    // Sent in pieces of 256 KiB, which need not end at a row's end: 600,000 bytes go as 262,144
    // twice and then 75,712.
    for (qsizetype at = 0; at < data.size(); at += 256 * 1024)
        PQputCopyData(c, data.constData() + at,
                      int(std::min<qsizetype>(256 * 1024, data.size() - at)));
    // A null message ends the copy normally. The results must then be read until null, or the
    // COMMIT could not be sent on this connection.
    PQputCopyEnd(c, nullptr);
    while ((r = PQgetResult(c)) != nullptr)
        PQclear(r);
    bareExec(c, "COMMIT");
    return t.nsecsElapsed() / 1e9;
}

// Puts the table back as it was before a turn, given the highest id from before it. Everything
// above that id goes, whoever inserted it, so nobody else should be adding records during a run.
// The id sequence is not set back, so the next turn's ids still lie above the same mark.
void removeAbove(PGconn* c, qint64 id) {
    bareExec(c,
             QStringLiteral("DELETE FROM khlist_tolu WHERE id > %1").arg(id).toUtf8().constData());
    // A statement of its own because VACUUM cannot run inside a transaction. It frees the space of
    // the deleted rows, so that later turns do not have to step over them.
    bareExec(c, "VACUUM khlist_tolu");
}

void print(QTextStream& out, const char* name, double value) {
    out << name << "=" << QString::number(value, 'f', 3) << "\n";
}

// Copies the file's records, ids included, into the server book in one transaction. Returns 2 for
// wrong arguments and 1 for a failure.
int fill(const QString& url, const std::vector<QString>& rest, QTextStream& out, QTextStream& err) {
    if (rest.size() != 1) {
        err << "usage: qinghe-bench fill --server URL FILE\n";
        return 2;
    }
    CustomerDatabase source, book;
    if (!source.open(rest[0], false) || !book.openServer(url)) {
        err << "cannot open the file or the server book\n";
        return 1;
    }
    QElapsedTimer t;
    t.start();
    const QString columns = customerColumnList();
    if (!book.beginTransaction())
        return 1;
    // One placeholder per column: the first is written out and the other kCount - 1 are repeated
    // after it, so three columns would give "?, ?, ?".
    PreparedStatement append =
        book.prepareAppend(QStringLiteral("INSERT INTO khlist_tolu (%1) VALUES (?%2)")
                               .arg(columns, QStringLiteral(", ?").repeated(field::kCount - 1)));
    SqlValues values(field::kCount);
    qint64 n = 0;
    ResultSet rs =
        source.query(QStringLiteral("SELECT %1 FROM khlist_tolu ORDER BY id").arg(columns));
    for (; !rs.atEnd(); rs.next(), ++n) {
        // Each value keeps its column's type on the way over. NULL is tested first, so that it
        // arrives as NULL and not as a zero or an empty text.
        for (int f = 0; f < field::kCount; ++f) {
            if (rs.isNullAt(f))
                values[size_t(f)] = nullptr;
            else if (fieldKind(f) == FieldKind::Id)
                values[size_t(f)] = rs.integer64At(f);
            else if (fieldKind(f) == FieldKind::Number)
                values[size_t(f)] = rs.doubleAt(f);
            else
                values[size_t(f)] = rs.textAt(f);
        }
        if (!append.run(values))
            return 1;
    }
    append.close();
    // Ids inserted explicitly do not move the sequence, and a later save would be given one
    // already taken. With false as its last argument, setval makes the next id exactly the value
    // set: 501 after a highest id of 500, and 1 for an empty table.
    book.execute(QStringLiteral("SELECT setval(pg_get_serial_sequence('khlist_tolu', 'id'), "
                                "COALESCE(max(id), 0) + 1, false) FROM khlist_tolu"));
    if (DbStatus st = book.commitTransaction(); !st) {
        err << st.reason << "\n";
        return 1;
    }
    // Only after the commit, on a second connection: the new rows have to be visible to it, and
    // ANALYZE gives the planner their statistics. If this connection fails the step is left out
    // and the fill still succeeds. Its time is part of fill_s.
    PGconn* c = bareConnection(url);
    if (c) {
        bareExec(c, "VACUUM ANALYZE khlist_tolu");
        PQfinish(c);
    }
    out << "filled_rows=" << n << "\n";
    print(out, "fill_s", t.nsecsElapsed() / 1e9);
    return 0;
}

// Both connections are opened before the first turn, so neither side's time includes connecting.
int load(const QString& url, QTextStream& out, QTextStream& err) {
    CustomerDatabase db;
    if (DbStatus st = db.openServer(url); !st) {
        err << st.reason << "\n";
        return 1;
    }
    PGconn* bare = bareConnection(url);
    if (!bare)
        return 1;
    // The reference steps the very statement built here, in the server's dialect, so the ratio
    // shows what the program adds to libpq.
    const SearchStatement st =
        buildSearchStatement(SearchCriteria{}, SortPlace::Memory, db.dialect());
    std::vector<double> program, reference;
    long long rows = 0, refRows = 0;
    // Model and loader are new each turn and gone before the reference runs, so no turn finds a
    // filled list and the bare load does not share memory with one.
    for (int turn = 0; turn < kTurns; ++turn) {
        {
            CustomerListModel model;
            BenchHost host;
            ListLoader loader(db, model, host);
            program.push_back(loadListInBackground(loader));
            rows = model.rowCount();
        }
        reference.push_back(bareLoad(bare, st, &refRows));
    }
    PQfinish(bare);
    out << "rows=" << rows << " reference_rows=" << refRows << "\n";
    print(out, "load_server_s", median(program));
    print(out, "load_libpq_s", median(reference));
    // 0.50 s against 0.40 s gives 1.25, just at the goal.
    print(out, "load_ratio", median(program) / median(reference));
    out << "load_ratio_goal=1.25\n";
    // Only differing row counts fail the run; the goal is printed for the reader and does not
    // affect the exit code.
    return rows == refRows ? 0 : 1;
}

int save(const QString& url, const std::vector<QString>& rest, QTextStream& out, QTextStream& err) {
    const int n = rest.empty() ? 100000 : rest[0].toInt();
    CustomerDatabase db;
    if (DbStatus st = db.openServer(url); !st) {
        err << st.reason << "\n";
        return 1;
    }
    PGconn* bare = bareConnection(url);
    if (!bare)
        return 1;
    // Taken before anything is inserted: removeAbove uses this mark to tell the benchmark's rows
    // from the book's own.
    const qint64 top = scalar(bare, "SELECT COALESCE(max(id), 0) FROM khlist_tolu");
    const std::vector<EntryRow> rows = newRows(n);
    // The reference's text is ready before the clock starts, while the program converts its rows
    // inside its own time. The ratio therefore includes that conversion.
    const QByteArray data = copyText(rows);
    std::vector<double> program, reference;
    for (int turn = 0; turn < 3; ++turn) {
        QElapsedTimer t;
        t.start();
        const SaveOutcome saved = saveEntryRows(db, EntryMode::Add, rows);
        program.push_back(t.nsecsElapsed() / 1e9);
        // A save that wrote fewer rows would look fast, so anything short of all n ends the run
        // without figures.
        if (saved.failure || int(saved.savedRows.size()) != n) {
            err << "save failed: " << (saved.failure ? saved.failure->reason : QString()) << "\n";
            return 1;
        }
        // Cleared after each side, so that both insert into a table of the same size.
        removeAbove(bare, top);
        reference.push_back(bareCopy(bare, data));
        removeAbove(bare, top);
    }
    PQfinish(bare);
    out << "rows=" << n << "\n";
    print(out, "save_server_s", median(program));
    print(out, "copy_s", median(reference));
    print(out, "save_ratio", median(program) / median(reference));
    out << "save_ratio_goal=2\n";
    return 0;
}

// Times the whole import command, reading the CSV included, against a COPY of the same records
// prepared beforehand. The CSV is made by way of a small book in a temporary folder, which is
// deleted on return.
int import(const QString& url, const std::vector<QString>& rest, QTextStream& out,
           QTextStream& err) {
    if (rest.empty()) {
        err << "usage: qinghe-bench import --server URL FILE [ROWS]\n";
        return 2;
    }
    const qint64 n = rest.size() > 1 ? rest[1].toLongLong() : 100000;
    QTemporaryDir tmp;
    // ROWS records of the file, exported by the program's own command as a CSV.
    AppPaths home = AppPaths::fromProgramFolder(tmp.filePath(QStringLiteral("home")));
    ensureDatabaseFile(home);
    {
        // SELECT * pairs columns by position, so FILE's table must have the same column order as
        // the new one. The block closes this connection before the export opens the book. A FILE
        // with fewer than n records shows up later: 80,000 of 100,000 ends at the count after the
        // first import.
        CustomerDatabase db;
        if (!db.open(home.databaseFile, false) ||
            !db.execute(QStringLiteral("ATTACH DATABASE ? AS src"), {rest[0]}) ||
            !db.execute(QStringLiteral("INSERT INTO khlist_tolu SELECT * FROM src.khlist_tolu "
                                       "ORDER BY id LIMIT ?"),
                        {n}))
            return 1;
    }
    const QString csv = tmp.filePath(QStringLiteral("客户.csv"));
    QString o, e;
    // The commands write into these strings, so the benchmark's own output holds only its figures
    // and e is shown only on failure.
    QTextStream os(&o), es(&e);
    if (runExportCommand(home, csv, os, es) != kCommandOk) {
        err << e;
        return 1;
    }
    // The same rows for the bare COPY, as the import stores them.
    std::vector<EntryRow> rows;
    {
        CustomerDatabase db;
        db.open(home.databaseFile, false);
        for (ResultSet rs = db.query(QStringLiteral("SELECT %1 FROM khlist_tolu ORDER BY id")
                                         .arg(customerColumnList()));
             !rs.atEnd(); rs.next()) {
            EntryRow r;
            // Column 0 is passed over, as the rows get new ids on the server. Numbers are read as
            // text too, and customerValues turns them back into doubles.
            for (int f = 1; f < field::kCount; ++f)
                r[size_t(f)] = rs.textAt(f);
            rows.push_back(r);
        }
    }
    const QByteArray data = copyText(rows);
    PGconn* bare = bareConnection(url);
    if (!bare)
        return 1;
    const qint64 top = scalar(bare, "SELECT COALESCE(max(id), 0) FROM khlist_tolu");
    // The same folders with a server URL set, which sends the import to the server's book instead
    // of the local file.
    AppPaths server = home;
    server.serverUrl = url;
    std::vector<double> program, reference;
    for (int turn = 0; turn < 3; ++turn) {
        QElapsedTimer t;
        t.start();
        // Emptied so that an error printed below belongs to this turn alone.
        o.clear();
        e.clear();
        if (runImportCommand(server, csv, os, es) != kCommandOk) {
            err << e;
            return 1;
        }
        program.push_back(t.nsecsElapsed() / 1e9);
        // Counted over the bare connection, outside the timing, so the check does not rest on the
        // command's own report.
        const qint64 added = scalar(bare, QStringLiteral("SELECT count(*) FROM khlist_tolu "
                                                         "WHERE id > %1")
                                              .arg(top)
                                              .toUtf8()
                                              .constData());
        if (added != n) {
            err << "imported " << added << " of " << n << "\n";
            return 1;
        }
        removeAbove(bare, top);
        reference.push_back(bareCopy(bare, data));
        removeAbove(bare, top);
    }
    PQfinish(bare);
    out << "rows=" << n << "\n";
    print(out, "import_server_s", median(program));
    print(out, "copy_s", median(reference));
    print(out, "import_ratio", median(program) / median(reference));
    return 0;
}

// Checks that every save reported as done is really in the book while writers and loaders compete
// for it. Each thread opens its own connection, because one libpq connection must not be used by
// two threads at once.
int loadTest(const QString& url, const std::vector<QString>& rest, QTextStream& out,
             QTextStream& err) {
    const int seconds = rest.empty() ? 60 : rest[0].toInt();
    // The rate is per writer: 20 writers at 10 rows a second ask for 200 rows a second in all.
    constexpr int kWriters = 20, kLoaders = 5, kRowsPerSecond = 10;
    PGconn* bare = bareConnection(url);
    if (!bare)
        return 1;
    const qint64 top = scalar(bare, "SELECT COALESCE(max(id), 0) FROM khlist_tolu");
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<double> latencies;
    std::atomic<long long> savedRows{0}, failedSaves{0}, loads{0}, loadFailures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // The writer's number is captured by value because the loop goes on changing w. Everything
        // else is shared by reference and outlives the threads, which are joined before this
        // function returns.
        threads.emplace_back([&, w] {
            CustomerDatabase db;
            if (!db.openServer(url)) {
                ++failedSaves;
                return;
            }
            QElapsedTimer clock;
            clock.start();
            // Save k is due at k * 100 ms. If save 7 starts at 700 ms and takes 250, saves 8 and 9
            // are overdue and follow at once, so a slow server does not lower the load asked of
            // it.
            for (int k = 0; !stop; ++k) {
                // One row every tenth of a second, on the clock, not after the last save.
                const qint64 due = qint64(k) * 1000 / kRowsPerSecond;
                while (!stop && clock.elapsed() < due)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (stop)
                    break;
                std::vector<EntryRow> row = newRows(1);
                // The prefix is what the final count looks for; writer and turn make each name
                // unique within the run.
                row[0][field::kName] = QStringLiteral("压测%1-%2").arg(w).arg(k);
                // Started after the wait, so the latency is the save's own time and leaves out how
                // late it began.
                QElapsedTimer t;
                t.start();
                const SaveOutcome saved = saveEntryRows(db, EntryMode::Add, row);
                const double ms = t.nsecsElapsed() / 1e6;
                if (saved.failure || saved.savedRows.size() != 1) {
                    ++failedSaves;
                    continue;
                }
                // The counter is atomic, but the vector is shared by all writers and needs the
                // lock.
                ++savedRows;
                std::lock_guard g(lock);
                latencies.push_back(ms);
            }
        });
    }
    for (int l = 0; l < kLoaders; ++l) {
        threads.emplace_back([&] {
            CustomerDatabase db;
            if (!db.openServer(url)) {
                ++loadFailures;
                return;
            }
            // A window's load: the list's statement stepped through the program's storage.
            const SearchStatement st =
                buildSearchStatement(SearchCriteria{}, SortPlace::Memory, db.dialect());
            // A load cut short by stop counts as neither done nor failed, since it says nothing
            // about a whole list. Reading the name makes each row's data pass through the
            // program's storage.
            while (!stop) {
                ResultSet rs = db.query(st.sql, st.values);
                long long n = 0;
                for (; !rs.atEnd() && !stop; rs.next())
                    n += rs.utf8At(field::kName).size() > 0;
                if (rs.failed())
                    ++loadFailures;
                else if (!stop)
                    ++loads;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Set before the joins, or they would wait forever. Once all threads are joined no save is
    // under way, and the counters and latencies can be read without the lock.
    stop = true;
    for (std::thread& t : threads)
        t.join();
    // Counts this run's rows by mark and name prefix. QString::arg leaves "%%" as it is, and in
    // LIKE two wildcards match what one does.
    const qint64 stored =
        scalar(bare, QStringLiteral("SELECT count(*) FROM khlist_tolu WHERE id > %1 AND xm LIKE "
                                    "'压测%%'")
                         .arg(top)
                         .toUtf8()
                         .constData());
    removeAbove(bare, top);
    PQfinish(bare);
    std::sort(latencies.begin(), latencies.end());
    // Position in the sorted list, rounded down: with 1,000 saves, 999 * 0.99 = 989.01 picks index
    // 989. No saves at all gives 0.
    const double p99 =
        latencies.empty() ? 0 : latencies[size_t(double(latencies.size() - 1) * 0.99)];
    out << "seconds=" << seconds << " writers=" << kWriters << " loaders=" << kLoaders << "\n";
    out << "saved_rows=" << savedRows.load() << " stored_rows=" << stored
        << " failed_saves=" << failedSaves.load() << " full_loads=" << loads.load()
        << " load_failures=" << loadFailures.load() << "\n";
    // 12,000 reported and 11,998 stored makes 2 lost. A negative number means the book holds rows
    // whose save was reported as failed; that fails the run too.
    out << "lost_rows=" << (savedRows.load() - stored) << "\n";
    print(out, "save_median_ms", latencies.empty() ? 0 : latencies[latencies.size() / 2]);
    print(out, "save_p99_ms", p99);
    if (savedRows.load() != stored)
        err << "saves reported as done are missing from the book\n";
    return savedRows.load() == stored ? 0 : 1;
}

// Writes one remark to the same ids through the program and through a single bare UPDATE, then
// counts the program's round trips. Records that were in the book before the run keep the new
// remark afterwards.
int remark(const QString& url, const std::vector<QString>& rest, QTextStream& out,
           QTextStream& err) {
    const int n = rest.empty() ? 100000 : rest[0].toInt();
    CustomerDatabase db;
    if (DbStatus st = db.openServer(url); !st) {
        err << st.reason << "\n";
        return 1;
    }
    PGconn* bare = bareConnection(url);
    if (!bare)
        return 1;
    // Enough records to remark; those added for it go again at the end.
    const qint64 top = scalar(bare, "SELECT COALESCE(max(id), 0) FROM khlist_tolu");
    const qint64 have = scalar(bare, "SELECT count(*) FROM khlist_tolu");
    // Adds only what is short: 60,000 records for a run of 100,000 means 40,000 new ones.
    if (have < n) {
        const SaveOutcome added = saveEntryRows(db, EntryMode::Add, newRows(int(n - have)));
        if (added.failure) {
            err << "could not add rows: " << added.failure->reason << "\n";
            return 1;
        }
    }
    std::vector<qint64> ids;
    // PostgreSQL's text form of an array, such as {3,2,1}. A size above 1 means an id already
    // follows the brace, so a comma is due.
    QByteArray array = "{";
    for (ResultSet rs = db.query(QStringLiteral("SELECT id FROM khlist_tolu ORDER BY id DESC "
                                                "LIMIT ?"),
                                 {qint64(n)});
         !rs.atEnd(); rs.next()) {
        ids.push_back(rs.integer64At(0));
        array += (array.size() > 1 ? "," : "") + QByteArray::number(ids.back());
    }
    array += '}';
    const SqlValues values = remarkValues(RemarkMode::Replace, QStringLiteral("测速备注"));
    std::vector<double> program, reference;
    for (int turn = 0; turn < 3; ++turn) {
        QElapsedTimer t;
        t.start();
        const RecordWrites w = writeEachRecord(db, remarkSql(RemarkMode::Replace), values, ids);
        program.push_back(t.nsecsElapsed() / 1e9);
        // Figures are comparable only if every id was written and the transaction committed.
        if (!w.committed || w.writtenCount != int(ids.size())) {
            err << "remark failed: " << w.failure.reason << "\n";
            return 1;
        }
        t.restart();
        // Both parameters go as text, which is what null lengths and formats mean to PQexecParams;
        // the cast in the statement turns the second into an array of ids.
        const char* params[] = {"测速备注", array.constData()};
        bareExec(bare, "BEGIN");
        PGresult* r =
            PQexecParams(bare, "UPDATE khlist_tolu SET bs = $1 WHERE id = ANY($2::bigint[])", 2,
                         nullptr, params, nullptr, nullptr, 0);
        PQclear(r);
        bareExec(bare, "COMMIT");
        reference.push_back(t.nsecsElapsed() / 1e9);
    }
    // Counted once more, untimed: libpq's trace of every message costs time of its own.
    RecordWrites traced;
    const int whole = test::roundTripsOf(
        db, [&] { traced = writeEachRecord(db, remarkSql(RemarkMode::Replace), values, ids); });
    int batch = -1;
    // Begin and rollback lie outside the traced call, so only the batch's own messages are
    // counted, and the rollback drops its changes. Without a transaction batch stays -1, which the
    // return below treats as a failure.
    if (db.beginTransaction()) {
        std::vector<RecordWritten> written;
        batch = test::roundTripsOf(
            db, [&] { db.changeRecords(remarkSql(RemarkMode::Replace), values, ids, &written); });
        db.rollbackTransaction();
    }
    // Needed only if rows were added above; otherwise no record lies above the mark.
    if (have < n)
        removeAbove(bare, top);
    PQfinish(bare);
    out << "rows=" << ids.size() << "\n";
    print(out, "remark_server_s", median(program));
    print(out, "remark_libpq_s", median(reference));
    print(out, "remark_ratio", median(program) / median(reference));
    out << "remark_round_trips=" << whole
        << " (the begin with the writers' turn, the batch, the "
           "commit)\n";
    out << "remark_batch_round_trips=" << batch << "\n";
    out << "remark_batch_round_trips_goal=2\n";
    // Unlike load and save, the goal decides the exit code here: more than 2 round trips for the
    // batch returns 1.
    return traced.committed && batch >= 0 && batch <= 2 ? 0 : 1;
}

// One connection's watcher, as a window has it, and saves of one row each by another
// connection: the milliseconds from the start of each save to the watcher's telling of it (the
// save's own time beside it).
int notice(const QString& url, QTextStream& out, QTextStream& err) {
    constexpr int kSaves = 20;
    // Separate connections for watching and writing, so the news of a save has to travel through
    // the server.
    CustomerDatabase watched, writer;
    if (!watched.openServer(url) || !writer.openServer(url)) {
        err << "cannot open the book\n";
        return 1;
    }
    PGconn* bare = bareConnection(url);
    if (!bare)
        return 1;
    const qint64 top = scalar(bare, "SELECT COALESCE(max(id), 0) FROM khlist_tolu");
    // The watcher a window of this book gets.
    const std::unique_ptr<BookWatcher> watcher(watched.newWatcher(nullptr));
    watcher->start();
    std::vector<double> heard, saved;
    bool failed = false;
    for (int i = 0; i < kSaves && !failed; ++i) {
        // A new loop per save. As the context of both the connection and the timer it takes them
        // along when it goes, so a late timeout cannot end the next save's wait.
        QEventLoop loop;
        bool told = false;
        const QMetaObject::Connection c =
            QObject::connect(watcher.get(), &BookWatcher::bookChanged, &loop, [&] {
                told = true;
                loop.quit();
            });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        std::vector<EntryRow> row = newRows(1);
        row[0][field::kName] = QStringLiteral("通知%1").arg(i);
        QElapsedTimer t;
        t.start();
        failed = bool(saveEntryRows(writer, EntryMode::Add, row).failure);
        saved.push_back(t.nsecsElapsed() / 1e6);
        // The news may come while the save is still running. A quit before exec has no effect, so
        // entering the loop then would wait out the full 10 s.
        if (!failed && !told)
            loop.exec();
        QObject::disconnect(c);
        failed = failed || !told;
        // Runs from the start of the save, so it includes the save's own time: 4 ms saved and 6 ms
        // heard means the news came 2 ms after the save returned.
        heard.push_back(t.nsecsElapsed() / 1e6);
    }
    // Stopped before the rows are removed, so the clean-up is not watched.
    watcher->stop();
    removeAbove(bare, top);
    PQfinish(bare);
    if (failed) {
        err << "a save was not heard within 10 s\n";
        return 1;
    }
    // Sorted so that the last entry is the slowest. Getting here means all the saves were heard,
    // so the list is not empty.
    std::sort(heard.begin(), heard.end());
    out << "saves=" << kSaves << "\n";
    print(out, "save_median_ms", median(saved));
    print(out, "notice_median_ms", median(heard));
    print(out, "notice_max_ms", heard.back());
    return 0;
}

} // namespace

// argv: what follows the command's name; false when it names no server (the file benchmarks).
int cut(const QString& url, const std::vector<QString>& rest, QTextStream& out, QTextStream& err);

// True means a command ran and *code holds its exit status. False leaves *code alone, both without
// "--server" and for a name not listed here, so the caller must not read it then.
bool runServerBench(const char* command, int argc, char** argv, int* code) {
    QString url;
    std::vector<QString> rest;
    if (!serverArguments(argc, argv, &url, &rest))
        return false;
    QTextStream out(stdout), err(stderr);
    if (std::strcmp(command, "fill") == 0)
        *code = fill(url, rest, out, err);
    else if (std::strcmp(command, "load") == 0)
        *code = load(url, out, err);
    else if (std::strcmp(command, "save") == 0)
        *code = save(url, rest, out, err);
    else if (std::strcmp(command, "import") == 0)
        *code = import(url, rest, out, err);
    else if (std::strcmp(command, "loadtest") == 0)
        *code = loadTest(url, rest, out, err);
    else if (std::strcmp(command, "notice") == 0)
        *code = notice(url, out, err);
    else if (std::strcmp(command, "remark") == 0)
        *code = remark(url, rest, out, err);
    else if (std::strcmp(command, "cut") == 0)
        *code = cut(url, rest, out, err);
    else
        return false;
    return true;
}

} // namespace qh::bench
