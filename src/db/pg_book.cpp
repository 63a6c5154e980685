#include "db/pg_book.h"

#include "db/schema.h"

#include <QStringList>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>

#include <sqlite3.h>

namespace qh {

namespace {

// Idle reading connections kept for the next query.
constexpr size_t kIdleReaders = 2;

QString firstLine(const char* text) {
    QString s = QString::fromUtf8(text ? text : "").trimmed();
    const qsizetype eol = s.indexOf(u'\n');
    return eol < 0 ? s : s.left(eol).trimmed();
}

DbStatus failureWith(int code, const QString& reason, const QString& detail) {
    DbStatus st;
    st.code = code;
    st.reason = reason;
    st.detail = detail;
    return st;
}

DbStatus unreachable(const QString& detail) {
    return failureWith(kServerUnreachable,
                       QStringLiteral("无法连接共享账本服务器：%1")
                           .arg(detail.isEmpty() ? QStringLiteral("连接已断开") : detail),
                       detail);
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
        return failureWith(SQLITE_ERROR, QStringLiteral("共享账本里没有客户数据表"), detail);
    if (code.startsWith("23"))
        return failureWith(SQLITE_CONSTRAINT, QStringLiteral("数据不符合数据库的约束"), detail);
    if (code == "40001" || code == "40P01" || code == "55P03")
        return failureWith(SQLITE_BUSY, QStringLiteral("共享账本正被其他人修改，请稍后再试"),
                           detail);
    if (code == "42501")
        return failureWith(SQLITE_PERM, QStringLiteral("没有访问共享账本的权限"), detail);
    if (code == "53100")
        return failureWith(SQLITE_FULL, QStringLiteral("服务器的磁盘空间不足"), detail);
    if (code == "53200")
        return failureWith(SQLITE_NOMEM, QStringLiteral("服务器内存不足"), detail);
    if (code == "57014")
        return failureWith(SQLITE_INTERRUPT, QStringLiteral("操作被中断"), detail);
    if (code == "25P02")
        return failureWith(SQLITE_ABORT, QStringLiteral("这次修改在服务器上已被中止"), detail);
    return failureWith(SQLITE_ERROR,
                       detail.isEmpty() ? QStringLiteral("共享账本服务器出错")
                                        : QStringLiteral("共享账本服务器出错（%1）").arg(detail),
                       detail);
}

// ---------------------------------------------------------------- PgParams

DbStatus PgParams::set(const SqlValues& values) {
    m_texts.resize(values.size());
    m_pointers.assign(values.size(), nullptr);
    for (size_t i = 0; i < values.size(); ++i) {
        const SqlValue& v = values[i];
        QByteArray& text = m_texts[i];
        if (const auto* s = std::get_if<QString>(&v)) {
            text = s->toUtf8();
            if (text.contains('\0'))
                return failureWith(SQLITE_MISMATCH,
                                   QStringLiteral("文字中有空字符（U+0000），共享账本不能保存"),
                                   QStringLiteral("text holds U+0000"));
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
            continue; // NULL
        }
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
    PGcancel* cancel = nullptr; // made before the thread owns the connection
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
        if (cancel)
            PQfreeCancel(cancel);
    }
};

PgRows::PgRows() = default;

void PgRows::startFeed() {
    feed = std::make_unique<Feed>();
    feed->cancel = PQgetCancel(reader);
    feed->thread = std::thread([f = feed.get(), conn = reader] { f->receive(conn); });
}

PgRows::~PgRows() {
    // A streamed row's result is the feed's.
    if (batch && !feed)
        PQclear(batch);
    if (feed && feed->thread.joinable()) {
        // Closed before its end: the server is asked to stop sending, the rest is let go.
        feed->stop = true;
        if (feed->cancel) {
            char why[256];
            PQcancel(feed->cancel, why, sizeof why);
        }
        {
            std::lock_guard lock(feed->mutex);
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

PGconn* PgBook::connect(DbStatus* error) const {
    const QByteArray info = m_conninfo.toUtf8();
    const QByteArray password = m_password.toUtf8();
    // A server that does not answer (the network down) is given up on after seconds, not the
    // minutes of the system's own timeouts; these come before the connection text, which may
    // say otherwise. The texts travel as UTF-8 whatever it says.
    std::vector<const char*> keys = {"connect_timeout",  "keepalives_idle", "keepalives_interval",
                                     "keepalives_count", "dbname",          "client_encoding",
                                     "application_name"};
    std::vector<const char*> values = {"10",   "10",        "5", "3", info.constData(),
                                       "UTF8", "qinghe-crm"};
    if (!password.isEmpty()) {
        keys.push_back("password");
        values.push_back(password.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        *error = pgConnectFailure(conn);
        if (conn)
            PQfinish(conn);
        return nullptr;
    }
    // Server messages are read only as the detail beside the program's own Chinese reason.
    PQclear(PQexec(conn, "SET lc_messages TO 'C'"));
    return conn;
}

PGconn* PgBook::mainConnection(DbStatus* error) {
    if (m_main && PQstatus(m_main) == CONNECTION_OK)
        return m_main;
    if (m_main) {
        // Whatever the lost connection had open is gone with it.
        PQfinish(m_main);
        m_main = nullptr;
    }
    m_main = connect(error);
    if (m_main)
        ++m_generation;
    m_mainPid = m_main ? PQbackendPID(m_main) : 0;
    return m_main;
}

PGconn* PgBook::takeReader(DbStatus* error, bool* kept) {
    if (kept)
        *kept = false;
    {
        std::lock_guard lock(m_poolMutex);
        while (!m_idle.empty()) {
            PGconn* c = m_idle.back();
            m_idle.pop_back();
            if (PQstatus(c) == CONNECTION_OK) {
                if (kept)
                    *kept = true;
                return c;
            }
            PQfinish(c);
        }
    }
    return connect(error);
}

void PgBook::giveBackReader(PGconn* conn) {
    if (!conn)
        return;
    if (PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_IDLE) {
        std::lock_guard lock(m_poolMutex);
        if (m_idle.size() < kIdleReaders) {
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
    if (failed.code != kServerUnreachable || !wasIdle)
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

DbStatus PgBook::beginWrite(qint64* ids) {
    endCopy();
    m_copyFailure = DbStatus::success();
    DbStatus st;
    PGconn* conn = nullptr;
    PGresult* res = nullptr;
    for (int attempt = 0;; ++attempt) {
        conn = mainConnection(&st);
        if (!conn)
            return st;
        const bool wasIdle = PQtransactionStatus(conn) == PQTRANS_IDLE;
        res = PQexec(conn, "BEGIN");
        if (PQresultStatus(res) == PGRES_COMMAND_OK)
            break;
        st = pgFailure(conn, res);
        PQclear(res);
        if (attempt > 0 || !reconnectIfIdleAndLost(st, wasIdle))
            return st;
    }
    PQclear(res);
    // The row lock of the count is the writers' turn: taken first, before any record, so two
    // writers never wait for each other's records (no deadlock), and what is read here stays
    // true until the commit.
    res = PQexec(conn, "UPDATE khlist_tolu_version SET version = version + 1 "
                       "RETURNING ids, txid_current()");
    if (PQresultStatus(res) != PGRES_TUPLES_OK || PQntuples(res) != 1) {
        st = PQresultStatus(res) == PGRES_TUPLES_OK
                 ? failureWith(SQLITE_CORRUPT, QStringLiteral("共享账本的版本表已损坏"),
                               QStringLiteral("version table holds no row"))
                 : pgFailure(conn, res);
        PQclear(res);
        execQuietly(conn, "ROLLBACK");
        return st;
    }
    if (ids)
        *ids = std::atoll(PQgetvalue(res, 0, 0));
    m_writeTransaction = QByteArray(PQgetvalue(res, 0, 1));
    PQclear(res);
    return DbStatus::success();
}

DbStatus PgBook::outcomeOfLostCommit(const DbStatus& lost) const {
    // The server may have committed before the connection broke: saying "not saved" then would
    // have the seller save the same rows twice. The server remembers how each transaction ended.
    DbStatus st;
    PGconn* conn = connect(&st);
    if (conn) {
        const char* values[] = {m_writeTransaction.constData()};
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
            return lost;
    }
    return failureWith(
        kServerUnreachable,
        QStringLiteral("无法连接共享账本服务器：连接在保存的最后一步断开，无法确认这次修改"
                       "是否已保存；请在列表中查看后再决定是否重新保存（%1）")
            .arg(lost.detail.isEmpty() ? lost.reason : lost.detail),
        lost.detail);
}

DbStatus PgBook::commitWrite() {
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
        return failureWith(SQLITE_ABORT, QStringLiteral("这次修改在服务器上已被中止"),
                           QStringLiteral("transaction aborted"));
    }
    // Told to every window on the book once the commit is through, never before.
    PGresult* res = PQexec(m_main, "NOTIFY qinghe_book; COMMIT");
    const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    st = ok ? DbStatus::success() : pgFailure(m_main, res);
    PQclear(res);
    if (!ok && st.code == kServerUnreachable && !m_writeTransaction.isEmpty())
        st = outcomeOfLostCommit(st);
    if (!ok && PQstatus(m_main) == CONNECTION_OK && PQtransactionStatus(m_main) != PQTRANS_IDLE)
        execQuietly(m_main, "ROLLBACK");
    return st;
}

DbStatus PgBook::rollback() {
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

// ---------------------------------------------------------------- the book's tables

DbStatus createServerBook(const QString& conninfo, const QString& password) {
    PgBook book(conninfo, password);
    DbStatus st;
    PGconn* conn = book.mainConnection(&st);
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
    if (st = run("BEGIN"); !st)
        return st;
    // Another program's table of the same name is never taken for the book or changed.
    PGresult* res = PQexec(conn, "SELECT to_regclass('khlist_tolu') IS NOT NULL, "
                                 "to_regclass('khlist_tolu_version') IS NOT NULL, "
                                 "to_regclass('yunfan') IS NOT NULL");
    if (PQresultStatus(res) != PGRES_TUPLES_OK || PQntuples(res) != 1) {
        st = pgFailure(conn, res);
        PQclear(res);
        return st;
    }
    QStringList taken;
    if (QByteArrayView(PQgetvalue(res, 0, 0)) == "t")
        taken << QStringLiteral("khlist_tolu");
    if (QByteArrayView(PQgetvalue(res, 0, 1)) == "t")
        taken << QStringLiteral("khlist_tolu_version");
    if (QByteArrayView(PQgetvalue(res, 0, 2)) == "t")
        taken << QStringLiteral("yunfan");
    PQclear(res);
    if (!taken.isEmpty()) {
        run("ROLLBACK");
        return failureWith(SQLITE_CONSTRAINT,
                           QStringLiteral("这个数据库里已经有名为 %1 的表或索引，没有改动它；"
                                          "请换一个空的数据库")
                               .arg(taken.join(QStringLiteral("、"))),
                           QStringLiteral("relation exists"));
    }
    for (const QString& sql : serverBookSql()) {
        if (st = run(sql.toUtf8()); !st) {
            run("ROLLBACK");
            return st;
        }
    }
    return run("COMMIT");
}

} // namespace qh
