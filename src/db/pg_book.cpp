#include "db/pg_book.h"

#include "base/background.h"
#include "base/customer_fields.h"
#include "db/backup_files.h"
#include "db/book_watcher.h"
#include "db/network_wait.h"
#include "db/recycle_bin.h"
#include "db/schema.h"
#include "db/server_trust.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <unordered_set>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace qh {

namespace {

// Idle reading connections kept for the next query.
constexpr size_t kIdleReaders = 2;

QString firstLine(const char* text) {
    QString s = QString::fromUtf8(text ? text : "").trimmed();
    const qsizetype eol = s.indexOf(u'\n');
    return eol < 0 ? s : s.left(eol).trimmed();
}

DbStatus failureWith(DbErrorKind kind, const QString& detail) {
    return DbStatus::failure(kind, detail, BookPlace::Server);
}

DbStatus unreachable(const QString& detail) {
    return failureWith(DbErrorKind::LostConnection, detail);
}

// What a call is told when the server did not answer while the watcher finds it cut off.
DbStatus cutOff() {
    return unreachable(QStringLiteral("连接中断，正在重新连接"));
}

// While the watcher finds the server cut off, a new connection is given up on soon (libpq's
// shortest wait): the server may be back before the watcher knows, and if it is not, nothing
// waits long for it.
constexpr int kCutOffConnectSeconds = 2;

// Ends what waits on the connection's socket, on any thread: its reads and writes fail at once.
// The connection itself is finished by whoever uses it.
void cutSocket(int fd) {
    if (fd < 0)
        return;
#ifdef _WIN32
    ::shutdown(SOCKET(fd), SD_BOTH);
#else
    ::shutdown(fd, SHUT_RDWR);
#endif
}

bool isConnectionState(const char* sqlstate) {
    if (!sqlstate)
        return false;
    // Class 08 (connection exception), and the server shutting down or not yet up.
    return std::strncmp(sqlstate, "08", 2) == 0 || std::strcmp(sqlstate, "57P01") == 0 ||
           std::strcmp(sqlstate, "57P02") == 0 || std::strcmp(sqlstate, "57P03") == 0;
}

void execQuietly(PGconn* conn, const char* sql) {
    if (conn && PQstatus(conn) == CONNECTION_OK)
        PQclear(PQexec(conn, sql));
}

} // namespace

QByteArray pgPlaceholders(const QString& sql) {
    const QByteArray in = sql.toUtf8();
    QByteArray out;
    out.reserve(in.size() + 16);
    int n = 0;
    char quote = 0;
    for (const char c : in) {
        if (quote) {
            out += c;
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '?') {
            out += '$';
            out += QByteArray::number(++n);
        } else {
            out += c;
        }
    }
    return out;
}

DbStatus pgConnectFailure(PGconn* conn) {
    return unreachable(firstLine(conn ? PQerrorMessage(conn) : "out of memory"));
}

DbStatus pgFailure(PGconn* conn, const PGresult* res) {
    if (!conn || PQstatus(conn) != CONNECTION_OK)
        return unreachable(firstLine(conn ? PQerrorMessage(conn) : nullptr));
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    const QString detail = firstLine(res ? PQresultErrorMessage(res) : PQerrorMessage(conn));
    // An error without a state is libpq's own: the connection broke under it.
    if (!res || !state || isConnectionState(state))
        return unreachable(detail);
    const QByteArrayView code(state ? state : "");
    if (code == "42P01")
        return failureWith(DbErrorKind::NoTable, detail);
    if (code.startsWith("23"))
        return failureWith(DbErrorKind::Constraint, detail);
    if (code == "40001" || code == "40P01")
        return failureWith(DbErrorKind::Busy, detail);
    if (code == "55P03")
        return failureWith(DbErrorKind::Locked, detail);
    if (code == "42501")
        return failureWith(DbErrorKind::NoAccess, detail);
    if (code == "53100")
        return failureWith(DbErrorKind::Full, detail);
    if (code == "53200")
        return failureWith(DbErrorKind::OutOfMemory, detail);
    if (code == "57014")
        return failureWith(DbErrorKind::Interrupted, detail);
    if (code == "25P02")
        return failureWith(DbErrorKind::Aborted, detail);
    return failureWith(DbErrorKind::Other, detail);
}

// ---------------------------------------------------------------- PgParams

namespace {

// A value as the server reads it in text form; false for NULL (text is left alone then).
bool pgText(const SqlValue& v, QByteArray& text) {
    if (const auto* s = std::get_if<QString>(&v)) {
        text = s->toUtf8();
    } else if (const auto* n = std::get_if<qint64>(&v)) {
        text = QByteArray::number(*n);
    } else if (const auto* d = std::get_if<double>(&v)) {
        if (std::isnan(*d)) {
            text = "NaN";
        } else if (std::isinf(*d)) {
            text = *d > 0 ? "Infinity" : "-Infinity";
        } else {
            // 17 significant digits read back as the same double.
            char buffer[32];
            const int length = std::snprintf(buffer, sizeof buffer, "%.17g", *d);
            text = QByteArray(buffer, length);
        }
    } else {
        return false;
    }
    return true;
}

DbStatus unstorableText() {
    return failureWith(DbErrorKind::UnstorableText, QStringLiteral("text holds U+0000"));
}

} // namespace

DbStatus PgParams::set(const SqlValues& values) {
    m_texts.resize(values.size());
    m_pointers.assign(values.size(), nullptr);
    for (size_t i = 0; i < values.size(); ++i) {
        QByteArray& text = m_texts[i];
        if (!pgText(values[i], text))
            continue; // NULL
        if (std::holds_alternative<QString>(values[i]) && text.contains('\0'))
            return unstorableText();
        m_pointers[i] = text.constData();
    }
    return DbStatus::success();
}

// ---------------------------------------------------------------- PgRows

// Rows handed over at a time, and how far the receiving thread may run ahead (in such hand-overs):
// a hand-over per row would cost more than the row.
constexpr size_t kFeedRows = 256;
constexpr size_t kFeedAhead = 16;

struct PgRows::Feed {
    std::mutex mutex;
    std::condition_variable ready; // a hand-over or the end is there
    std::condition_variable room;  // the reader of the rows took one
    std::deque<std::vector<PGresult*>> handed;
    // Rows read, given back to be freed where they were made: freeing another thread's memory
    // costs the allocator a lock each time.
    std::vector<std::vector<PGresult*>> used;
    PGresult* end = nullptr; // the result that ended the rows: all of them, or their failure
    bool ended = false;
    std::atomic<bool> stop{false};
    int socket = -1; // the connection's, to cut it off when the rows are closed early
    std::vector<PGresult*> current;
    size_t next = 0;
    std::thread thread;

    void receive(PGconn* reader) {
        std::vector<PGresult*> pending;
        pending.reserve(kFeedRows);
        std::vector<std::vector<PGresult*>> freeing;
        auto hand = [&] {
            {
                std::unique_lock lock(mutex);
                room.wait(lock, [&] { return handed.size() < kFeedAhead || stop; });
                handed.push_back(std::move(pending));
                ready.notify_one();
                freeing.swap(used);
            }
            for (std::vector<PGresult*>& rows : freeing) {
                for (PGresult* r : rows)
                    PQclear(r);
                if (pending.capacity() == 0)
                    pending = std::move(rows);
            }
            freeing.clear();
            pending.clear();
            pending.reserve(kFeedRows);
        };
        for (;;) {
            PGresult* res = PQgetResult(reader);
            if (res && PQresultStatus(res) == PGRES_SINGLE_TUPLE) {
                if (stop) {
                    PQclear(res);
                    continue;
                }
                pending.push_back(res);
                if (pending.size() >= kFeedRows)
                    hand();
                continue;
            }
            // The end of the rows (an empty result), or the failure that ended them.
            if (res)
                while (PGresult* rest = PQgetResult(reader))
                    PQclear(rest);
            std::lock_guard lock(mutex);
            if (!pending.empty())
                handed.push_back(std::move(pending));
            end = res;
            ended = true;
            ready.notify_one();
            return;
        }
    }

    ~Feed() {
        for (PGresult* r : current)
            PQclear(r);
        for (std::vector<PGresult*>& rows : used)
            for (PGresult* r : rows)
                PQclear(r);
        for (std::vector<PGresult*>& rows : handed)
            for (PGresult* r : rows)
                PQclear(r);
        if (end)
            PQclear(end);
    }
};

PgRows::PgRows() = default;

void PgRows::startFeed() {
    feed = std::make_unique<Feed>();
    feed->socket = PQsocket(reader);
    feed->thread = std::thread([f = feed.get(), conn = reader] { f->receive(conn); });
}

PgRows::~PgRows() {
    // A streamed row's result is the feed's.
    if (batch && !feed)
        PQclear(batch);
    if (feed && feed->thread.joinable()) {
        // Closed before its end: the connection is cut off, which stops the server sending (it
        // ends the statement at its next row) and the thread receiving. A cancel request would
        // need a connection of its own, which a network that carries nothing leaves waiting.
        feed->stop = true;
        {
            std::lock_guard lock(feed->mutex);
            // Rows all received: the connection is whole and is kept.
            if (!feed->ended)
                cutSocket(feed->socket);
            feed->room.notify_all();
        }
        feed->thread.join();
    }
    feed.reset();
    if (reader) {
        // A read-only snapshot: nothing to keep, whether or not every row was read.
        execQuietly(reader, "ROLLBACK");
        book->giveBackReader(reader);
    }
}

bool PgRows::advance(DbStatus* error) {
    if (!streamed)
        return batch && ++row < PQntuples(batch);
    // The rows' results belong to the feed: freed with their hand-over.
    batch = nullptr;
    row = 0;
    if (!streaming)
        return false;
    Feed& f = *feed;
    if (f.next == f.current.size()) {
        // The next hand-over may still be on its way from the server.
        noteNetworkWait("reading a server's rows");
        f.next = 0;
        std::unique_lock lock(f.mutex);
        if (!f.current.empty())
            f.used.push_back(std::move(f.current));
        f.current = {};
        f.ready.wait(lock, [&] { return !f.handed.empty() || f.ended; });
        if (f.handed.empty()) {
            lock.unlock();
            // The connection is the rows' own again.
            f.thread.join();
            streaming = false;
            PGresult* res = f.end;
            f.end = nullptr;
            if (PQresultStatus(res) != PGRES_TUPLES_OK)
                *error = pgFailure(reader, res);
            PQclear(res);
            return false;
        }
        f.current = std::move(f.handed.front());
        f.handed.pop_front();
        f.room.notify_one();
    }
    batch = f.current[f.next++];
    return true;
}

// ---------------------------------------------------------------- PgBook

PgBook::PgBook(QString conninfo, QString password)
    : m_conninfo(std::move(conninfo)), m_password(std::move(password)) {}

PgBook::~PgBook() {
    if (m_main)
        PQfinish(m_main);
    for (PGconn* c : m_idle)
        PQfinish(c);
}

void PgBook::setReachable(bool reachable) {
    if (reachable) {
        m_unreachable = false;
        return;
    }
    m_unreachable = true;
    ++m_cuts;
    // Made before the cut, the main connection may carry nothing any more, or half a message.
    m_renewMain = true;
    std::vector<PGconn*> idle;
    {
        std::lock_guard lock(m_poolMutex);
        idle.swap(m_idle);
        // The reads under way end now, with a lost connection, instead of waiting on it.
        for (const auto& [conn, fd] : m_readersOut)
            cutSocket(fd);
    }
    for (PGconn* c : idle)
        cutSocket(PQsocket(c));
    // Finished beside the caller: a finish says goodbye to the server.
    if (!idle.empty())
        runInBackground([idle] {
            for (PGconn* c : idle)
                PQfinish(c);
        });
}

PGconn* PgBook::connect(DbStatus* error, int timeoutSeconds) const {
    noteNetworkWait("connecting to the server");
    const bool cut = m_unreachable;
    const QByteArray timeout =
        QByteArray::number(cut ? kCutOffConnectSeconds : std::max(2, timeoutSeconds));
    // A server that does not answer (the network down) is given up on after seconds, not the
    // minutes of the system's own timeouts: a connection that carries nothing for 4 s, while it
    // waits for an answer (the probes after 2 s of silence are not answered) or while what it
    // sent is not taken, is cut. These come before the connection text, which may say
    // otherwise. The texts travel as UTF-8 whatever it says.
    std::vector<const char*> keys = {"connect_timeout",     "keepalives",       "keepalives_idle",
                                     "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                                     "client_encoding",     "application_name"};
    std::vector<const char*> values = {timeout.constData(), "1", "2", "1", "2", "4000", "UTF8",
                                       "qinghe-crm"};
    PGconn* conn = connectToServer(keys, values, m_conninfo, m_password, m_limits, error);
    if (!conn) {
        if (cut && error->kind == DbErrorKind::LostConnection)
            *error = cutOff();
        return nullptr;
    }
    // Server messages are read only as the detail beside the program's own Chinese reason.
    PQclear(PQexec(conn, "SET lc_messages TO 'C'"));
    return conn;
}

PGconn* PgBook::mainConnection(DbStatus* error) {
    noteNetworkWait("a statement on the server");
    if (m_main && PQstatus(m_main) == CONNECTION_OK) {
        // Inside a transaction the connection is the transaction's: it fails by itself if the
        // server is gone. Outside one, a connection made before a cut is not trusted.
        if (PQtransactionStatus(m_main) != PQTRANS_IDLE)
            return m_main;
        if (m_renewMain.exchange(false)) {
            PQfinish(m_main);
            m_main = nullptr;
            m_mainPid = 0;
        }
    }
    if (m_main && PQstatus(m_main) == CONNECTION_OK)
        return m_main;
    if (m_main) {
        // Whatever the lost connection had open is gone with it.
        PQfinish(m_main);
        m_main = nullptr;
    }
    m_main = connect(error);
    if (m_main) {
        ++m_generation;
        m_certificate = serverCertificateOf(m_main);
        if (m_trace)
            PQtrace(m_main, m_trace);
    }
    m_mainPid = m_main ? PQbackendPID(m_main) : 0;
    return m_main;
}

PGconn* PgBook::takeReader(DbStatus* error, bool* kept) {
    if (kept)
        *kept = false;
    // Finished outside the lock, which setReachable takes on the window's thread.
    std::vector<PGconn*> dead;
    PGconn* conn = nullptr;
    {
        std::lock_guard lock(m_poolMutex);
        while (!m_idle.empty() && !conn) {
            PGconn* c = m_idle.back();
            m_idle.pop_back();
            if (PQstatus(c) == CONNECTION_OK)
                conn = c;
            else
                dead.push_back(c);
        }
        if (conn) {
            if (kept)
                *kept = true;
            m_readersOut[conn] = PQsocket(conn);
        }
    }
    for (PGconn* c : dead)
        PQfinish(c);
    if (conn)
        return conn;
    const quint64 cutsBefore = m_cuts;
    conn = connect(error);
    if (conn) {
        std::lock_guard lock(m_poolMutex);
        m_readersOut[conn] = PQsocket(conn);
        // Made before a cut the watcher found meanwhile: it is not to be trusted either.
        if (m_cuts != cutsBefore)
            cutSocket(PQsocket(conn));
    }
    return conn;
}

void PgBook::giveBackReader(PGconn* conn) {
    if (!conn)
        return;
    {
        std::lock_guard lock(m_poolMutex);
        m_readersOut.erase(conn);
        if (PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_IDLE &&
            !m_unreachable && m_idle.size() < kIdleReaders) {
            m_idle.push_back(conn);
            return;
        }
    }
    PQfinish(conn);
}

void PgBook::dropIdleReaders() {
    std::vector<PGconn*> idle;
    {
        std::lock_guard lock(m_poolMutex);
        idle.swap(m_idle);
    }
    for (PGconn* c : idle)
        PQfinish(c);
}

bool PgBook::reconnectIfIdleAndLost(const DbStatus& failed, bool wasIdle) {
    // Outside a transaction nothing is lost with the old connection: the statement is tried
    // once more on a new one (the server may have restarted since the connection was made).
    if (failed.kind != DbErrorKind::LostConnection || !wasIdle)
        return false;
    if (m_main)
        PQfinish(m_main);
    m_main = nullptr;
    m_mainPid = 0;
    DbStatus ignored;
    return mainConnection(&ignored) != nullptr;
}

PGresult* PgBook::run(const QString& sql, const SqlValues& values, DbStatus* status) {
    endCopy();
    PgParams params;
    if (DbStatus st = params.set(values); !st) {
        *status = st;
        return nullptr;
    }
    const QByteArray text = pgPlaceholders(sql);
    for (int attempt = 0;; ++attempt) {
        PGconn* conn = mainConnection(status);
        if (!conn)
            return nullptr;
        const bool wasIdle = PQtransactionStatus(conn) == PQTRANS_IDLE;
        PGresult* res = PQexecParams(conn, text.constData(), params.count(), nullptr,
                                     params.values(), nullptr, nullptr, 0);
        const ExecStatusType rs = PQresultStatus(res);
        if (rs == PGRES_TUPLES_OK || rs == PGRES_COMMAND_OK) {
            const char* changed = PQcmdTuples(res);
            *status = DbStatus::success(changed && *changed ? std::atoll(changed) : 0);
            return res;
        }
        *status = pgFailure(conn, res);
        PQclear(res);
        if (attempt > 0 || !reconnectIfIdleAndLost(*status, wasIdle))
            return nullptr;
    }
}

DbStatus PgBook::runPrepared(PgStatement& statement, const SqlValues& values) {
    if (!statement.copySql.isEmpty())
        return appendRow(statement, values);
    endCopy();
    DbStatus st;
    PGconn* conn = mainConnection(&st);
    if (!conn)
        return st;
    if (statement.name.isEmpty() || statement.generation != m_generation) {
        // First run, or the connection was made anew and has no statements of the old one.
        statement.name = "qh_s" + QByteArray::number(++m_statementNumber);
        statement.generation = m_generation;
        PGresult* prepared =
            PQprepare(conn, statement.name.constData(), statement.sql.constData(), 0, nullptr);
        if (PQresultStatus(prepared) != PGRES_COMMAND_OK) {
            st = pgFailure(conn, prepared);
            PQclear(prepared);
            statement.name.clear();
            return st;
        }
        PQclear(prepared);
    }
    if (DbStatus bound = statement.params.set(values); !bound)
        return bound;
    PGresult* res = PQexecPrepared(conn, statement.name.constData(), statement.params.count(),
                                   statement.params.values(), nullptr, nullptr, 0);
    const ExecStatusType rs = PQresultStatus(res);
    if (rs != PGRES_TUPLES_OK && rs != PGRES_COMMAND_OK) {
        st = pgFailure(conn, res);
    } else {
        const char* changed = PQcmdTuples(res);
        st = DbStatus::success(changed && *changed ? std::atoll(changed) : 0);
    }
    PQclear(res);
    return st;
}

namespace {

// A value in COPY's text format: \N for NULL, backslash, tab and line breaks escaped.
void appendCopyText(QByteArray& out, QByteArrayView text) {
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
}

// Rows sent to the server when this much has gathered.
constexpr qsizetype kCopyChunk = 256 * 1024;

} // namespace

DbStatus PgBook::appendRow(PgStatement& statement, const SqlValues& values) {
    // The row is checked (and refused alone) before anything of it is sent.
    if (DbStatus bound = statement.params.set(values); !bound)
        return bound;
    if (m_copying != &statement) {
        endCopy();
        DbStatus st;
        PGconn* conn = mainConnection(&st);
        if (!conn)
            return st;
        PGresult* res = PQexec(conn, statement.copySql.constData());
        if (PQresultStatus(res) != PGRES_COPY_IN) {
            st = pgFailure(conn, res);
            PQclear(res);
            return st;
        }
        PQclear(res);
        m_copying = &statement;
        statement.pending.clear();
    }
    const char* const* texts = statement.params.values();
    for (int i = 0; i < statement.params.count(); ++i) {
        if (i > 0)
            statement.pending += '\t';
        if (!texts[i])
            statement.pending += "\\N";
        else
            appendCopyText(statement.pending, QByteArrayView(texts[i]));
    }
    statement.pending += '\n';
    if (statement.pending.size() >= kCopyChunk && !sendPending(statement)) {
        endCopy();
        DbStatus failed = m_copyFailure;
        return failed.ok ? pgFailure(m_main, nullptr) : failed;
    }
    return DbStatus::success(1);
}

bool PgBook::sendPending(PgStatement& statement) {
    if (statement.pending.isEmpty())
        return true;
    const bool sent =
        PQputCopyData(m_main, statement.pending.constData(), int(statement.pending.size())) == 1;
    statement.pending.clear();
    return sent;
}

void PgBook::endCopy() {
    if (!m_copying)
        return;
    PgStatement& statement = *m_copying;
    m_copying = nullptr;
    if (!m_main || PQstatus(m_main) != CONNECTION_OK) {
        m_copyFailure = pgFailure(m_main, nullptr);
        return;
    }
    const bool sent = sendPending(statement) && PQputCopyEnd(m_main, nullptr) == 1;
    PGresult* res = PQgetResult(m_main);
    DbStatus outcome = sent && PQresultStatus(res) == PGRES_COMMAND_OK ? DbStatus::success()
                                                                       : pgFailure(m_main, res);
    PQclear(res);
    // The end of the COPY's results.
    while ((res = PQgetResult(m_main)) != nullptr)
        PQclear(res);
    if (!outcome.ok)
        m_copyFailure = outcome;
}

void PgBook::forget(PgStatement& statement) {
    if (m_copying == &statement)
        endCopy();
    if (statement.name.isEmpty() || statement.generation != m_generation || !m_main)
        return;
    // Inside a failed transaction the server takes no statement before the rollback; the name
    // then stays unused until the connection ends.
    if (PQtransactionStatus(m_main) != PQTRANS_INERROR)
        execQuietly(m_main, ("DEALLOCATE " + statement.name).constData());
    statement.name.clear();
}

namespace {

// How long a save waits before the program asks whether it waits for another computer's lock.
constexpr int kLockQuestionAfterMs = 400;

DbStatus damagedVersionTable(int rows) {
    return failureWith(DbErrorKind::Corrupt, QStringLiteral("版本表 %1 应有 1 行，现在有 %2 行")
                                                 .arg(QLatin1String(kBookVersionTable))
                                                 .arg(rows));
}

} // namespace

bool PgBook::isWaitingForLock(int backendPid) {
    DbStatus ignored;
    PGconn* reader = takeReader(&ignored);
    if (!reader)
        return false;
    const QByteArray pid = QByteArray::number(backendPid);
    const char* values[] = {pid.constData()};
    PGresult* res = PQexecParams(reader, "SELECT cardinality(pg_blocking_pids($1::integer)) > 0", 1,
                                 nullptr, values, nullptr, nullptr, 0);
    const bool waiting = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1 &&
                         QByteArrayView(PQgetvalue(res, 0, 0)) == "t";
    PQclear(res);
    giveBackReader(reader);
    return waiting;
}

PGresult* PgBook::execWaiting(PGconn* conn, const char* sql) {
    if (!PQsendQuery(conn, sql))
        return nullptr;
    bool asked = false;
    QElapsedTimer waited;
    waited.start();
    while (PQisBusy(conn)) {
        const int timeout =
            asked ? -1 : int(std::max<qint64>(0, kLockQuestionAfterMs - waited.elapsed()));
        if (!waitForSocket(PQsocket(conn), false, timeout)) {
            // Held up: by another computer's save, or by the network. Only the first is told as
            // a wait for the other computer; the server's lock_timeout ends it.
            asked = true;
            if (isWaitingForLock(PQbackendPID(conn)))
                BusyWaitNotice::tell(true);
            continue;
        }
        if (!PQconsumeInput(conn))
            break;
    }
    // The last result, or the first failure: the statements after a failed one did not run.
    PGresult* kept = nullptr;
    bool failed = false;
    while (PGresult* res = PQgetResult(conn)) {
        if (failed) {
            PQclear(res);
            continue;
        }
        PQclear(kept);
        kept = res;
        const ExecStatusType rs = PQresultStatus(res);
        failed = rs != PGRES_COMMAND_OK && rs != PGRES_TUPLES_OK;
    }
    BusyWaitNotice::tell(false);
    return kept;
}

DbStatus PgBook::beginWrite(qint64* ids) {
    endCopy();
    m_copyFailure = DbStatus::success();
    // The row lock of the count is the writers' turn: taken first, before any record, so two
    // writers never wait for each other's records (no deadlock), and what is read here stays
    // true until the commit. Sent with the BEGIN: one round trip.
    static constexpr char kBegin[] = "BEGIN; UPDATE khlist_tolu_version SET version = version + 1 "
                                     "RETURNING ids, txid_current()";
    DbStatus st;
    for (int attempt = 0;; ++attempt) {
        PGconn* conn = mainConnection(&st);
        if (!conn)
            return st;
        const bool wasIdle = PQtransactionStatus(conn) == PQTRANS_IDLE;
        PGresult* res = execWaiting(conn, kBegin);
        if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1) {
            if (ids)
                *ids = std::atoll(PQgetvalue(res, 0, 0));
            m_writeTransaction = QByteArray(PQgetvalue(res, 0, 1));
            PQclear(res);
            return DbStatus::success();
        }
        st = PQresultStatus(res) == PGRES_TUPLES_OK ? damagedVersionTable(PQntuples(res))
                                                    : pgFailure(conn, res);
        PQclear(res);
        if (PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) != PQTRANS_IDLE)
            execQuietly(conn, "ROLLBACK");
        if (attempt > 0 || !reconnectIfIdleAndLost(st, wasIdle))
            return st;
    }
}

namespace {

// Asks a new connection how the transaction ended: success when the server committed it, lost
// when it did not, a lost commit of that transaction while it cannot be asked or cannot tell.
DbStatus lookUpCommit(const PgBook& book, const QByteArray& transaction, const DbStatus& lost) {
    DbStatus st;
    PGconn* conn = book.connect(&st);
    if (conn) {
        const char* values[] = {transaction.constData()};
        PGresult* res = PQexecParams(conn, "SELECT txid_status($1::bigint)", 1, nullptr, values,
                                     nullptr, nullptr, 0);
        const QByteArray status = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1
                                      ? QByteArray(PQgetvalue(res, 0, 0))
                                      : QByteArray();
        PQclear(res);
        PQfinish(conn);
        if (status == "committed")
            return DbStatus::success();
        if (status == "aborted")
            return lost.kind == DbErrorKind::LostCommit
                       ? failureWith(DbErrorKind::Aborted, QStringLiteral("transaction aborted"))
                       : lost;
    }
    // Neither is claimed: the failure is of its own kind. ("in progress": the server is still
    // at its commit.)
    DbStatus unknown =
        failureWith(DbErrorKind::LostCommit, lost.detail.isEmpty() ? lost.reason : lost.detail);
    unknown.transaction = transaction.toLongLong();
    return unknown;
}

} // namespace

DbStatus PgBook::outcomeOfLostCommit(const DbStatus& lost) const {
    // The server may have committed before the connection broke: saying "not saved" then would
    // have the seller save the same rows twice. The server remembers how each transaction ended.
    return lookUpCommit(*this, m_writeTransaction, lost);
}

std::function<DbStatus()> PgBook::outcomeLookup(const DbStatus& unknown) const {
    if (unknown.kind != DbErrorKind::LostCommit || unknown.transaction == 0)
        return {};
    // A book of its own: the lookup outlives this one if it must.
    auto asker = std::make_shared<PgBook>(m_conninfo, m_password);
    asker->m_limits = m_limits;
    const QByteArray transaction = QByteArray::number(unknown.transaction);
    return [asker, transaction, unknown] { return lookUpCommit(*asker, transaction, unknown); };
}

void PgBook::setBusyTimeout(int milliseconds) {
    // 0 is no limit at all to the server: the least it takes is a millisecond.
    m_limits.lockTimeoutMs = std::max(1, milliseconds);
    if (m_main && PQstatus(m_main) == CONNECTION_OK && PQtransactionStatus(m_main) == PQTRANS_IDLE)
        execQuietly(m_main,
                    QByteArray("SET lock_timeout = " + QByteArray::number(m_limits.lockTimeoutMs))
                        .constData());
    dropIdleReaders();
}

void PgBook::traceTo(FILE* file) {
    if (m_main && m_trace)
        PQuntrace(m_main);
    m_trace = file;
    if (m_main && m_trace)
        PQtrace(m_main, m_trace);
}

DbStatus PgBook::commitWrite() {
    noteNetworkWait("a commit on the server");
    endCopy();
    if (!m_copyFailure.ok && !m_copyFailure.reason.isEmpty()) {
        // A row of a stream was refused: the server has undone the transaction.
        const DbStatus failed = m_copyFailure;
        m_copyFailure = DbStatus::success();
        if (m_main && PQstatus(m_main) == CONNECTION_OK &&
            PQtransactionStatus(m_main) != PQTRANS_IDLE)
            execQuietly(m_main, "ROLLBACK");
        return failed;
    }
    DbStatus st;
    if (!m_main || PQstatus(m_main) != CONNECTION_OK) {
        return pgFailure(m_main, nullptr);
    }
    if (PQtransactionStatus(m_main) == PQTRANS_INERROR) {
        // A statement failed: the server has undone the transaction already.
        PGresult* res = PQexec(m_main, "ROLLBACK");
        PQclear(res);
        return failureWith(DbErrorKind::Aborted, QStringLiteral("transaction aborted"));
    }
    // Told to every window on the book once the commit is through, never before.
    PGresult* res = PQexec(m_main, "NOTIFY qinghe_book; COMMIT");
    const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    st = ok ? DbStatus::success() : pgFailure(m_main, res);
    PQclear(res);
    if (!ok && st.kind == DbErrorKind::LostConnection && !m_writeTransaction.isEmpty())
        st = outcomeOfLostCommit(st);
    if (!ok && PQstatus(m_main) == CONNECTION_OK && PQtransactionStatus(m_main) != PQTRANS_IDLE)
        execQuietly(m_main, "ROLLBACK");
    return st;
}

DbStatus PgBook::rollback() {
    noteNetworkWait("a rollback on the server");
    endCopy();
    m_copyFailure = DbStatus::success();
    if (!m_main || PQstatus(m_main) != CONNECTION_OK || PQtransactionStatus(m_main) == PQTRANS_IDLE)
        return DbStatus::success();
    PGresult* res = PQexec(m_main, "ROLLBACK");
    const DbStatus st =
        PQresultStatus(res) == PGRES_COMMAND_OK ? DbStatus::success() : pgFailure(m_main, res);
    PQclear(res);
    return st;
}

bool PgBook::inTransaction() const {
    if (m_copying)
        return true; // a stream runs inside the transaction
    // A failed statement ends the transaction for everything after it: the caller learns that
    // nothing of it will be written, as when SQLite ends one by itself.
    return m_main && PQstatus(m_main) == CONNECTION_OK &&
           PQtransactionStatus(m_main) == PQTRANS_INTRANS;
}

std::optional<qint64> PgBook::dataVersion() {
    endCopy();
    DbStatus st;
    PGconn* conn = mainConnection(&st);
    if (!conn)
        return std::nullopt;
    PGresult* res = PQexec(conn, "SELECT ids FROM khlist_tolu_version");
    std::optional<qint64> v;
    if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1)
        v = std::atoll(PQgetvalue(res, 0, 0));
    PQclear(res);
    return v;
}

// ---------------------------------------------------------------- PgRows as the book's rows

namespace {

// The server's text of a number, as SQLite reads a column: NULL and what is no number read as 0.
template <typename T> T numberOf(QByteArrayView text) {
    T v{};
    if (text.isEmpty() ||
        std::from_chars(text.data(), text.data() + text.size(), v).ec != std::errc())
        return T{};
    return v;
}

double doubleOf(QByteArrayView text) {
    if (text == "Infinity")
        return HUGE_VAL;
    if (text == "-Infinity")
        return -HUGE_VAL;
    if (text == "NaN")
        return std::nan("");
    return numberOf<double>(text);
}

// Type numbers of the server's built-in types (pg_type.oid), fixed across its versions.
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701;

} // namespace

QByteArrayView PgRows::columnName(int index) const {
    return batch ? QByteArrayView(PQfname(batch, index)) : QByteArrayView();
}

bool PgRows::isNull(int index) const {
    return !hasRow() || index < 0 || index >= PQnfields(batch) || PQgetisnull(batch, row, index);
}

QByteArrayView PgRows::utf8(int index) const {
    if (!hasRow() || index < 0 || index >= PQnfields(batch))
        return {};
    const int size = PQgetlength(batch, row, index);
    if (size == 0)
        return {};
    return QByteArrayView(PQgetvalue(batch, row, index), size);
}

qint64 PgRows::integer(int index) const {
    return numberOf<qint64>(utf8(index));
}

double PgRows::real(int index) const {
    return doubleOf(utf8(index));
}

SqlValue PgRows::value(int index) const {
    if (isNull(index))
        return nullptr;
    switch (PQftype(batch, index)) {
    case kInt2:
    case kInt4:
    case kInt8:
        return integer(index);
    case kFloat4:
    case kFloat8:
        return real(index);
    default:
        return QString::fromUtf8(utf8(index));
    }
}

// ---------------------------------------------------------------- PgBook as the book

namespace {

// A statement of the server book, prepared there at its first run.
class PgPrepared final : public BookStatement {
public:
    explicit PgPrepared(PgBook* book) : m_book(book) {}
    DbStatus run(const SqlValues& values) override {
        return m_book->runPrepared(statement, values);
    }
    void close() override { m_book->forget(statement); }

    PgStatement statement;

private:
    PgBook* m_book;
};

// In the server's array literal: every element quoted, NULL as it is.
void appendArrayElement(QByteArray& out, const SqlValue& v, QByteArray& scratch) {
    if (out.size() > 1)
        out += ',';
    if (!pgText(v, scratch)) {
        out += "NULL";
        return;
    }
    out += '"';
    for (const char c : scratch) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

} // namespace

namespace {

bool isNumberType(const QString& type) {
    return type == QLatin1String("double precision") || type == QLatin1String("real") ||
           type.startsWith(QLatin1String("numeric")) || type == QLatin1String("integer") ||
           type == QLatin1String("bigint") || type == QLatin1String("smallint");
}

bool isTextType(const QString& type) {
    return type == QLatin1String("text") || type.startsWith(QLatin1String("character"));
}

// What the program reads each kind of field as; the type's name for the one who mends it.
bool fitsField(FieldKind kind, const QString& type) {
    switch (kind) {
    case FieldKind::Id:
        return type == QLatin1String("bigint") || type == QLatin1String("integer");
    case FieldKind::Number:
        return isNumberType(type);
    case FieldKind::Date:
        return isTextType(type) || type == QLatin1String("date");
    case FieldKind::Text:
        return isTextType(type);
    }
    return false;
}

const char* expectedType(FieldKind kind) {
    switch (kind) {
    case FieldKind::Id:
        return "bigint";
    case FieldKind::Number:
        return "double precision";
    case FieldKind::Date:
    case FieldKind::Text:
        break;
    }
    return "text";
}

} // namespace

DbStatus checkServerBook(PGconn* conn, bool* keepsBatches) {
    auto single = [conn](const char* sql, PGresult** out) {
        PGresult* res = PQexec(conn, sql);
        if (PQresultStatus(res) != PGRES_TUPLES_OK || PQntuples(res) != 1) {
            const DbStatus st = pgFailure(conn, res);
            PQclear(res);
            return st;
        }
        *out = res;
        return DbStatus::success();
    };
    // A database without the program's tables is no book: say so now rather than at the first
    // list, which would read as an empty book.
    PGresult* res = nullptr;
    if (DbStatus st = single("SELECT to_regclass('khlist_tolu') IS NOT NULL, "
                             "to_regclass('khlist_tolu_version') IS NOT NULL, "
                             "to_regclass('khlist_tolu_batch') IS NOT NULL",
                             &res);
        !st)
        return st;
    const bool hasBook = QByteArrayView(PQgetvalue(res, 0, 0)) == "t" &&
                         QByteArrayView(PQgetvalue(res, 0, 1)) == "t";
    if (keepsBatches)
        *keepsBatches = QByteArrayView(PQgetvalue(res, 0, 2)) == "t";
    PQclear(res);
    if (!hasBook)
        return failureWith(DbErrorKind::NotABook, QStringLiteral("no table khlist_tolu"));
    // A damaged book is told as one, not as a connection that broke: the writers' count must be
    // one row, and each field of a type it is read as (a number kept as text reads as 0).
    if (DbStatus st = single("SELECT (SELECT count(*) FROM khlist_tolu_version), "
                             "(SELECT string_agg(attname || ':' || "
                             "format_type(atttypid, atttypmod), ',') FROM pg_attribute "
                             "WHERE attrelid = 'khlist_tolu'::regclass AND attnum > 0 AND "
                             "NOT attisdropped)",
                             &res);
        !st)
        return st;
    const int versions = std::atoi(PQgetvalue(res, 0, 0));
    std::map<QString, QString> types;
    for (const QString& column : QString::fromUtf8(PQgetvalue(res, 0, 1)).split(u',')) {
        const qsizetype colon = column.indexOf(u':');
        if (colon > 0)
            types[column.left(colon)] = column.mid(colon + 1);
    }
    PQclear(res);
    if (versions != 1)
        return damagedVersionTable(versions);
    for (const CustomerField& f : customerFields()) {
        const QString column = QLatin1String(f.column);
        const auto at = types.find(column);
        if (at == types.end())
            return failureWith(DbErrorKind::Corrupt,
                               QStringLiteral("客户数据表缺少列 %1").arg(column));
        if (!fitsField(f.kind, at->second))
            return failureWith(DbErrorKind::Corrupt,
                               QStringLiteral("客户数据表的列 %1 的类型是 %2，应是 %3")
                                   .arg(column, at->second, QLatin1String(expectedType(f.kind))));
    }
    return DbStatus::success();
}

std::unique_ptr<PgBook> PgBook::open(const QString& conninfo, const QString& password,
                                     DbStatus* error) {
    auto book = std::make_unique<PgBook>(conninfo, password);
    PGconn* conn = book->mainConnection(error);
    if (!conn)
        return nullptr;
    if (DbStatus st = checkServerBook(conn, &book->m_keepsBatches); !st) {
        *error = st;
        return nullptr;
    }
    return book;
}

BookTraits PgBook::traits() const {
    BookTraits t;
    t.shared = true;
    // Its version moves with a restore only (dataVersion): several computers writing all day do
    // not refuse each other's lists.
    t.versionMovesWithEveryWrite = false;
    return t;
}

const SqlDialect& PgBook::dialect() const {
    static const SqlDialect server = [] {
        SqlDialect d;
        // The server puts NULLs last in an ascending order.
        d.ascendingNulls = " NULLS FIRST";
        d.descendingNulls = " NULLS LAST";
        // SQLite's LIKE: letter case counts for no ASCII letter and only for them, and no
        // character escapes another (a backslash is a backslash).
        d.containsCondition = "%1 COLLATE \"C\" %2ILIKE ? ESCAPE ''";
        // The pinyin match is made as the rows are read.
        d.programFunctions = false;
        // The transaction holds the writers' turn (the version row), but a record read for a
        // change is locked as well.
        d.lockRows = " FOR UPDATE";
        return d;
    }();
    return server;
}

DbStatus PgBook::execute(const QString& sql, const SqlValues& values) {
    DbStatus st;
    PQclear(run(sql, values, &st));
    return st;
}

std::unique_ptr<BookRows> PgBook::query(const QString& sql, const SqlValues& values,
                                        DbStatus* error) {
    // Inside the caller's transaction the rows must be read there, where its own writes are
    // seen: such reads are small (one record), read whole.
    auto rows = std::make_unique<PgRows>();
    rows->book = this;
    rows->batch = run(sql, values, error);
    if (!rows->batch)
        return nullptr;
    return rows;
}

std::unique_ptr<BookRows> PgBook::queryBeside(const QString& sql, const SqlValues& values,
                                              DbStatus* error) {
    noteNetworkWait("a query on the server");
    // Read beside the main connection, from one snapshot, row by row: a list of the whole book
    // neither waits for a save nor holds one up.
    auto rows = std::make_unique<PgRows>();
    rows->book = this;
    DbStatus st;
    PGresult* res = nullptr;
    // A kept connection may have died with a server restarted since: one fresh try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool kept = false;
        PGconn* reader = takeReader(&st, &kept);
        if (!reader) {
            *error = st;
            return nullptr;
        }
        res = PQexec(reader, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; "
                             "SELECT ids FROM khlist_tolu_version");
        if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1) {
            rows->reader = reader;
            break;
        }
        st = PQresultStatus(res) == PGRES_TUPLES_OK ? damagedVersionTable(PQntuples(res))
                                                    : pgFailure(reader, res);
        PQclear(res);
        res = nullptr;
        if (st.kind != DbErrorKind::LostConnection || !kept) {
            rows->reader = reader;
            *error = st;
            return nullptr;
        }
        giveBackReader(reader);
        // The try again must be on a new connection, not on another kept one.
        dropIdleReaders();
    }
    if (!res) {
        *error = st;
        return nullptr;
    }
    rows->version = std::atoll(PQgetvalue(res, 0, 0));
    PQclear(res);
    PgParams params;
    if (st = params.set(values); !st) {
        *error = st;
        return nullptr;
    }
    const QByteArray text = pgPlaceholders(sql);
    if (!PQsendQueryParams(rows->reader, text.constData(), params.count(), nullptr, params.values(),
                           nullptr, nullptr, 0)) {
        *error = pgFailure(rows->reader, nullptr);
        return nullptr;
    }
    PQsetSingleRowMode(rows->reader);
    rows->streaming = true;
    rows->streamed = true;
    rows->startFeed();
    return rows;
}

std::unique_ptr<BookStatement> PgBook::prepare(const QString& sql, DbStatus*) {
    // Prepared on the server at its first run, where a failure is told with the row's.
    auto prepared = std::make_unique<PgPrepared>(this);
    prepared->statement.sql = pgPlaceholders(sql);
    return prepared;
}

std::unique_ptr<BookStatement> PgBook::prepareAppend(const QString& insertSql, DbStatus* error) {
    // The rows are streamed to the server (COPY) rather than sent one statement at a time.
    const qsizetype values = insertSql.indexOf(QLatin1String(" VALUES"), 0, Qt::CaseInsensitive);
    if (!insertSql.startsWith(QLatin1String("INSERT INTO "), Qt::CaseInsensitive) || values < 0)
        return prepare(insertSql, error);
    auto prepared = std::make_unique<PgPrepared>(this);
    prepared->statement.sql = pgPlaceholders(insertSql);
    prepared->statement.copySql =
        ("COPY " + insertSql.mid(12, values - 12) + " FROM STDIN").toUtf8();
    return prepared;
}

DbStatus PgBook::updateRecords(std::span<const RecordUpdate> updates,
                               std::vector<RecordWritten>* written) {
    // One statement for many records: each field's values as one array, unnested beside the
    // ids, their masks and their places in the change. A record whose mask names no field is
    // only looked for.
    static const QString sql = [] {
        QString set, arrays, names;
        for (int f = field::kId + 1; f < field::kCount; ++f) {
            const QLatin1String column(customerField(f).column);
            const char* type = fieldKind(f) == FieldKind::Number ? "double precision" : "text";
            if (!set.isEmpty())
                set += QStringLiteral(", ");
            set += QStringLiteral("%1 = CASE WHEN v.m & %2 <> 0 THEN v.%1 ELSE k.%1 END")
                       .arg(column)
                       .arg(1u << f);
            arrays += QStringLiteral(", ?::%1[]").arg(QLatin1String(type));
            names += QStringLiteral(", ") + column;
        }
        return QStringLiteral(
                   "WITH v AS (SELECT * FROM unnest(?::bigint[], ?::bigint[], ?::integer[]%1) "
                   "AS v(n, id, m%2)), "
                   "u AS (UPDATE khlist_tolu AS k SET %3 FROM v WHERE k.id = v.id AND v.m <> 0 "
                   "RETURNING v.n) "
                   "SELECT n FROM u UNION ALL "
                   "SELECT v.n FROM v JOIN khlist_tolu AS k ON k.id = v.id WHERE v.m = 0")
            .arg(arrays, names, set);
    }();
    written->assign(updates.size(), RecordWritten::Gone);
    QByteArray scratch;
    size_t from = 0;
    while (from < updates.size()) {
        // Several updates of one id go in statements one after the other, in their order.
        std::set<qint64> ids;
        size_t to = from;
        while (to < updates.size() && ids.insert(updates[to].id).second)
            ++to;
        std::array<QByteArray, field::kCount + 2> arrays;
        for (QByteArray& a : arrays)
            a = "{";
        bool any = false;
        for (size_t i = from; i < to; ++i) {
            const RecordUpdate& u = updates[i];
            // A text the server cannot keep fails its record alone, as its own statement would.
            if (std::any_of(u.values.begin(), u.values.end(), [](const SqlValue& v) {
                    const auto* s = std::get_if<QString>(&v);
                    return s && s->contains(QChar(0));
                })) {
                (*written)[i] = RecordWritten::Failed;
                continue;
            }
            any = true;
            appendArrayElement(arrays[0], qint64(i), scratch);
            appendArrayElement(arrays[1], u.id, scratch);
            appendArrayElement(arrays[2], qint64(u.fields), scratch);
            size_t next = 0;
            for (int f = field::kId + 1; f < field::kCount; ++f) {
                const bool given = (u.fields & (1u << f)) && next < u.values.size();
                appendArrayElement(arrays[size_t(f) + 2],
                                   given ? u.values[next++] : SqlValue(nullptr), scratch);
            }
        }
        if (!any) {
            from = to;
            continue;
        }
        SqlValues values;
        for (QByteArray& a : arrays)
            values.emplace_back(QString::fromUtf8(a + '}'));
        DbStatus st;
        PGresult* res = run(sql, values, &st);
        if (!res) {
            // The server has ended the transaction: nothing of the change counts.
            written->assign(updates.size(), RecordWritten::Failed);
            return st;
        }
        for (int r = 0; r < PQntuples(res); ++r) {
            const qint64 n = std::atoll(PQgetvalue(res, r, 0));
            if (n >= qint64(from) && n < qint64(to))
                (*written)[size_t(n)] = RecordWritten::Written;
        }
        PQclear(res);
        from = to;
    }
    return DbStatus::success();
}

DbStatus PgBook::changeRecords(const QString& statement, const SqlValues& values,
                               std::span<const qint64> ids, std::vector<RecordWritten>* written,
                               DbStatus*) {
    // The ids as one array: one statement and one round trip for a batch of any size, where one
    // per record would cost the network's delay once for each (240,000 rows at 0.8 ms: minutes).
    // The records found are told back by id.
    constexpr size_t kIdsPerStatement = 100000;
    const QString sql = statement + QStringLiteral(" WHERE id = ANY(?::bigint[]) RETURNING id");
    written->assign(ids.size(), RecordWritten::Gone);
    SqlValues bound = values;
    bound.emplace_back(QString());
    for (size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
        const size_t to = std::min(ids.size(), from + kIdsPerStatement);
        QByteArray array = "{";
        for (size_t i = from; i < to; ++i) {
            if (i > from)
                array += ',';
            array += QByteArray::number(ids[i]);
        }
        array += '}';
        bound.back() = QString::fromLatin1(array);
        DbStatus st;
        PGresult* res = run(sql, bound, &st);
        if (!res) {
            // The server has ended the transaction: nothing of the change counts.
            written->assign(ids.size(), RecordWritten::Failed);
            return st;
        }
        std::unordered_set<qint64> found;
        found.reserve(size_t(PQntuples(res)));
        for (int r = 0; r < PQntuples(res); ++r)
            found.insert(std::atoll(PQgetvalue(res, r, 0)));
        PQclear(res);
        for (size_t i = from; i < to; ++i) {
            if (found.count(ids[i]))
                (*written)[i] = RecordWritten::Written;
        }
    }
    return DbStatus::success();
}

std::optional<ImportBatch> PgBook::importedBatch(const QString& key, DbStatus* error) {
    *error = DbStatus::success();
    if (!m_keepsBatches)
        return std::nullopt;
    PGresult* res = run(QStringLiteral("SELECT source, rows, extract(epoch FROM saved_at)::bigint "
                                       "FROM khlist_tolu_batch WHERE batch = ?"),
                        {key}, error);
    if (!res)
        return std::nullopt;
    std::optional<ImportBatch> batch;
    if (PQntuples(res) == 1) {
        batch.emplace();
        batch->key = key;
        batch->source = QString::fromUtf8(PQgetvalue(res, 0, 0));
        batch->rows = std::atoll(PQgetvalue(res, 0, 1));
        batch->savedAt = QDateTime::fromSecsSinceEpoch(std::atoll(PQgetvalue(res, 0, 2)));
    }
    PQclear(res);
    return batch;
}

DbStatus PgBook::keepImportBatch(const ImportBatch& batch) {
    if (!m_keepsBatches)
        return DbStatus::success();
    DbStatus st;
    PGresult* res =
        run(QStringLiteral("INSERT INTO khlist_tolu_batch (batch, source, rows) VALUES (?, ?, ?)"),
            {batch.key, batch.source, batch.rows}, &st);
    PQclear(res);
    // The key is the table's own: a second commit of the same import cannot be.
    if (!st && st.kind == DbErrorKind::Constraint)
        return failureWith(DbErrorKind::DuplicateBatch, QStringLiteral("此前已导入"));
    return st;
}

DbStatus PgBook::begin(std::optional<qint64>* version) {
    qint64 ids = 0;
    const DbStatus st = beginWrite(version ? &ids : nullptr);
    if (st && version)
        // The writers' turn is held now: what is read with it stays true until the commit.
        *version = ids;
    return st;
}

const BinTables* PgBook::openBin(bool, DbStatus* error) {
    static const BinTables tables{"khlist_tolu_bin_entry", "khlist_tolu_bin"};
    endCopy();
    PGconn* conn = mainConnection(error);
    if (!conn)
        return nullptr;
    auto single = [&](const char* sql, QByteArray* value) {
        PGresult* res = PQexec(conn, sql);
        const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1;
        if (ok)
            *value = QByteArray(PQgetvalue(res, 0, 0));
        else
            *error = pgFailure(conn, res);
        PQclear(res);
        return ok;
    };
    QByteArray present;
    if (!single("SELECT to_regclass('khlist_tolu_bin') IS NOT NULL AND "
                "to_regclass('khlist_tolu_bin_entry') IS NOT NULL",
                &present))
        return nullptr;
    if (present != "t") {
        // A book made before the bin: its tables are made now, where this account may, with the
        // sellers' rights on them as server-init gives them.
        execQuietly(conn, "BEGIN");
        QStringList made = serverBinSql();
        for (const QString& grant : serverGrantSql()) {
            if (grant.contains(QLatin1String("khlist_tolu_bin")))
                made << QStringLiteral("DO $$BEGIN IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname "
                                       "= 'qinghe_sellers') THEN %1; END IF; END$$")
                            .arg(grant);
        }
        for (const QString& sql : made) {
            PGresult* res = PQexec(conn, sql.toUtf8().constData());
            const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
            if (!ok)
                *error = pgFailure(conn, res);
            PQclear(res);
            if (!ok) {
                execQuietly(conn, "ROLLBACK");
                error->reason = QStringLiteral("共享账本上还没有回收站，这个账号也不能建立它：%1")
                                    .arg(error->reason);
                return nullptr;
            }
        }
        PGresult* res = PQexec(conn, "COMMIT");
        const bool committed = PQresultStatus(res) == PGRES_COMMAND_OK;
        if (!committed)
            *error = pgFailure(conn, res);
        PQclear(res);
        if (!committed)
            return nullptr;
    }
    // A change whose bin cannot be written fails whole on the server: an account that may not
    // write the bin keeps none, and its changes go on as before.
    QByteArray allowed;
    if (!single("SELECT has_table_privilege('khlist_tolu_bin', 'SELECT') AND "
                "has_table_privilege('khlist_tolu_bin', 'INSERT') AND "
                "has_table_privilege('khlist_tolu_bin', 'DELETE') AND "
                "has_table_privilege('khlist_tolu_bin_entry', 'SELECT') AND "
                "has_table_privilege('khlist_tolu_bin_entry', 'INSERT') AND "
                "has_table_privilege('khlist_tolu_bin_entry', 'DELETE') AND "
                "has_sequence_privilege(pg_get_serial_sequence('khlist_tolu_bin_entry', "
                "'entry'), 'USAGE')",
                &allowed))
        return nullptr;
    if (allowed != "t") {
        *error = failureWith(DbErrorKind::NoAccess, QStringLiteral("no rights on the bin"));
        error->reason = QStringLiteral("这个账号没有使用共享账本回收站的权限");
        return nullptr;
    }
    return &tables;
}

DbStatus PgBook::keepInBin(const BinTables& bin, qint64 entry, BinSide side,
                           std::span<const qint64> ids, quint32 fields) {
    // One statement for the whole batch: the ids as one array.
    QByteArray array = "{";
    QByteArray scratch;
    for (const qint64 id : ids)
        appendArrayElement(array, id, scratch);
    array += '}';
    return execute(
        QStringLiteral(
            "INSERT INTO %1 (entry, side, fields, id, %2) SELECT ?::bigint, ?::smallint, "
            "?::integer, id, %2 FROM khlist_tolu WHERE id = ANY(?::bigint[])")
            .arg(QLatin1String(bin.records), binFieldColumns(fields)),
        {entry, qint64(side), qint64(fields), QString::fromLatin1(array)});
}

BookWatcher* PgBook::newWatcher(CustomerDatabase& db, QObject* parent) {
    return new ServerBookWatcher(db, m_conninfo, m_password, parent);
}

WriteResult PgBook::writeBackup(CustomerDatabase& db, const QString& target, int) {
    // The rows of one snapshot of the book (a REPEATABLE READ read, beside the writers), each
    // value of the type the file's own table gives it.
    return writeRowsAsBackup(
        [&db] {
            return db.query(
                QStringLiteral("SELECT %1 FROM khlist_tolu ORDER BY id").arg(customerColumnList()));
        },
        target, QStringLiteral("读取共享账本时出错"));
}

WriteResult PgBook::copyAsIs(CustomerDatabase&, const QString&) {
    return {false, QStringLiteral("共享账本不是这台电脑上的一个文件")};
}

WriteResult PgBook::restoreFrom(CustomerDatabase& db, const QString& backupPath) {
    // The book's rows replaced by the backup's, in one transaction of the book: the other
    // computers see the old rows or the new ones, never a mixture, and their lists are told (the
    // ids' generation is raised, so a list read before names no record of the new rows). The
    // backup's customer rows are first checked and put in the program's own table, in a file of
    // their own.
    QTemporaryDir folder;
    if (!folder.isValid())
        return {false, QStringLiteral("无法建立临时文件夹")};
    const QString built = folder.filePath(QStringLiteral("restore.qhdb"));
    if (const QString problem = buildFromBackup(built, backupPath); !problem.isEmpty())
        return {false, problem};
    CustomerDatabase source;
    if (const DbStatus opened = source.open(built, false); !opened)
        return {false, opened.reason};
    ResultSet reader = source.query(
        QStringLiteral("SELECT %1 FROM khlist_tolu ORDER BY id").arg(customerColumnList()));
    if (reader.failed())
        return {false, reader.reason()};
    auto undo = [&](const QString& why) {
        reader.close();
        db.rollbackTransaction();
        return WriteResult{false, why};
    };
    if (const DbStatus begun = db.beginTransaction(); !begun)
        return {false, begun.reason};
    for (const char* sql :
         {"DELETE FROM khlist_tolu", "UPDATE khlist_tolu_version SET ids = ids + 1"}) {
        if (const DbStatus st = db.execute(QString::fromLatin1(sql)); !st)
            return undo(st.reason);
    }
    PreparedStatement insert = db.prepareStatement(
        QStringLiteral("INSERT INTO khlist_tolu (%1) VALUES (?%2)")
            .arg(customerColumnList(), QStringLiteral(", ?").repeated(field::kCount - 1)));
    SqlValues values(field::kCount);
    for (; !reader.atEnd(); reader.next()) {
        for (int c = 0; c < field::kCount; ++c)
            values[size_t(c)] = reader.valueAt(c);
        if (const DbStatus st = insert.run(values); !st) {
            insert.close();
            return undo(QStringLiteral("备份中 %1 号记录不能放进共享账本：%2")
                            .arg(reader.integer64At(0))
                            .arg(st.reason));
        }
    }
    insert.close();
    if (reader.failed())
        return undo(reader.reason());
    reader.close();
    // New records are numbered after the restored ones.
    if (const DbStatus st =
            db.execute(QStringLiteral("SELECT setval(pg_get_serial_sequence('khlist_tolu', 'id'), "
                                      "COALESCE(max(id), 0) + 1, false) FROM khlist_tolu"));
        !st)
        return undo(st.reason);
    if (const DbStatus committed = db.commitTransaction(); !committed)
        return {false, committed.reason};
    return {true, {}};
}

// ---------------------------------------------------------------- the book's tables

DbStatus createServerBook(const QString& conninfo, const QString& password,
                          QByteArray* certificate) {
    PgBook book(conninfo, password);
    DbStatus st;
    PGconn* conn = book.mainConnection(&st);
    if (certificate)
        *certificate = book.serverCertificate();
    if (!conn)
        return st;
    auto run = [&](const QByteArray& sql) {
        PGresult* res = PQexec(conn, sql.constData());
        const ExecStatusType rs = PQresultStatus(res);
        const DbStatus done = rs == PGRES_COMMAND_OK || rs == PGRES_TUPLES_OK
                                  ? DbStatus::success(PQntuples(res))
                                  : pgFailure(conn, res);
        PQclear(res);
        return done;
    };
    auto undo = [&](const DbStatus& why) {
        run("ROLLBACK");
        return why;
    };
    if (st = run("BEGIN"); !st)
        return st;
    // Another program's table of the same name is never taken for the book or changed.
    PGresult* res =
        PQexec(conn, "SELECT to_regclass('khlist_tolu') IS NOT NULL, "
                     "to_regclass('khlist_tolu_version') IS NOT NULL, "
                     "to_regclass('yunfan') IS NOT NULL, "
                     "to_regclass('khlist_tolu_batch') IS NOT NULL, "
                     "to_regclass('khlist_tolu_bin') IS NOT NULL, "
                     "to_regclass('khlist_tolu_bin_entry') IS NOT NULL, "
                     "EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'qinghe_sellers'), "
                     "(SELECT rolsuper OR rolcreaterole FROM pg_roles "
                     "WHERE rolname = current_user), current_user");
    if (PQresultStatus(res) != PGRES_TUPLES_OK || PQntuples(res) != 1) {
        st = pgFailure(conn, res);
        PQclear(res);
        return undo(st);
    }
    QStringList taken;
    for (const auto& [column, name] :
         {std::pair{0, "khlist_tolu"}, std::pair{1, "khlist_tolu_version"}, std::pair{2, "yunfan"},
          std::pair{3, "khlist_tolu_batch"}, std::pair{4, "khlist_tolu_bin"},
          std::pair{5, "khlist_tolu_bin_entry"}}) {
        if (QByteArrayView(PQgetvalue(res, 0, column)) == "t")
            taken << QLatin1String(name);
    }
    const bool hasSellers = QByteArrayView(PQgetvalue(res, 0, 6)) == "t";
    const bool makesRoles = QByteArrayView(PQgetvalue(res, 0, 7)) == "t";
    const QString me = QString::fromUtf8(PQgetvalue(res, 0, 8));
    PQclear(res);
    if (!taken.isEmpty())
        return undo(failureWith(DbErrorKind::NameTaken, taken.join(QStringLiteral("、"))));
    // The sellers get their rights through one group role: made here by a role that may make
    // roles, otherwise it must be there already (an administrator makes it).
    if (!hasSellers && !makesRoles) {
        DbStatus refused = failureWith(DbErrorKind::NoAccess, QStringLiteral("no role"));
        refused.reason =
            QStringLiteral("服务器上还没有售货员的角色 %1，而 %2 不能建立角色：请先在服务器上运行 "
                           "sudo -u postgres createuser --no-login %1，再运行 server-init；"
                           "什么都没有改动")
                .arg(QLatin1String(kSellersRole), me);
        return undo(refused);
    }
    if (!hasSellers) {
        if (st = run("CREATE ROLE qinghe_sellers NOLOGIN"); !st)
            return undo(st);
    }
    for (const QString& sql : serverBookSql() + serverGrantSql()) {
        if (st = run(sql.toUtf8()); !st)
            return undo(st);
    }
    return run("COMMIT");
}

} // namespace qh
