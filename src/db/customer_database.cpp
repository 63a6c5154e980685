#include "db/customer_database.h"

#include "base/failure_reason.h"
#include "db/pg_book.h"

#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <algorithm>
#include <charconv>
#include <cmath>

#include <sqlite3.h>

namespace qh {

namespace {

thread_local BusyWaitNotice* t_busyNotice = nullptr;

} // namespace

// ---------------------------------------------------------------- BusyWaitNotice

BusyWaitNotice::BusyWaitNotice(std::function<void(bool waiting)> notify)
    : m_notify(std::move(notify)), m_outer(t_busyNotice) {
    t_busyNotice = this;
}

BusyWaitNotice::~BusyWaitNotice() {
    t_busyNotice = m_outer;
}

// ---------------------------------------------------------------- ResultSet

ResultSet::ResultSet() = default;

ResultSet::ResultSet(CustomerDatabase* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {
    m_atEnd = (stmt == nullptr);
    if (stmt)
        step();
}

ResultSet::ResultSet(ResultSet&& o) noexcept
    : m_db(o.m_db), m_stmt(o.m_stmt), m_pg(std::move(o.m_pg)), m_atEnd(o.m_atEnd),
      m_error(std::move(o.m_error)), m_errorCode(o.m_errorCode), m_reason(std::move(o.m_reason)) {
    o.m_stmt = nullptr;
    o.m_atEnd = true;
}

ResultSet& ResultSet::operator=(ResultSet&& o) noexcept {
    if (this != &o) {
        close();
        m_db = o.m_db;
        m_stmt = o.m_stmt;
        m_pg = std::move(o.m_pg);
        m_atEnd = o.m_atEnd;
        m_error = std::move(o.m_error);
        m_errorCode = o.m_errorCode;
        m_reason = std::move(o.m_reason);
        o.m_stmt = nullptr;
        o.m_atEnd = true;
    }
    return *this;
}

ResultSet::~ResultSet() {
    close();
}

void ResultSet::step() {
    std::lock_guard lock(m_db->m_mutex);
    const int rc = sqlite3_step(m_stmt);
    CustomerDatabase::endBusyWait();
    if (rc == SQLITE_ROW)
        return;
    m_atEnd = true;
    if (rc != SQLITE_DONE) {
        sqlite3* db = sqlite3_db_handle(m_stmt);
        m_error = QString::fromUtf8(sqlite3_errmsg(db));
        m_errorCode = sqlite3_extended_errcode(db);
    }
}

QString ResultSet::reason() const {
    if (!m_reason.isEmpty())
        return m_reason;
    return describeDbError(m_errorCode, m_error);
}

DbStatus DbStatus::success(qint64 changes) {
    DbStatus st;
    st.ok = true;
    st.changes = changes;
    return st;
}

DbStatus DbStatus::failure(int code, const QString& detail) {
    DbStatus st;
    st.reason = describeDbError(code, detail);
    st.code = code;
    st.detail = detail;
    return st;
}

bool ResultSet::next() {
    if (m_pg) {
        if (m_atEnd)
            return false;
        DbStatus error;
        if (!m_pg->advance(&error)) {
            m_atEnd = true;
            if (!error.ok && !error.reason.isEmpty()) {
                m_error = error.detail.isEmpty() ? error.reason : error.detail;
                m_errorCode = error.code;
                m_reason = error.reason;
            }
        }
        return !m_atEnd;
    }
    if (m_atEnd || !m_stmt)
        return false;
    step();
    return !m_atEnd;
}

void ResultSet::close() {
    if (m_stmt) {
        std::lock_guard lock(m_db->m_mutex);
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
    if (m_pg) {
        // Rows read on the main connection (inside the caller's transaction) use it on closing.
        std::unique_lock lock(m_db->m_mutex, std::defer_lock);
        if (!m_pg->reader)
            lock.lock();
        m_pg.reset();
    }
    m_atEnd = true;
}

std::optional<qint64> ResultSet::dataVersion() const {
    if (m_pg) {
        if (!m_pg->version)
            return m_db->dataVersion();
        return *m_pg->version;
    }
    return m_db ? m_db->dataVersion() : std::nullopt;
}

int ResultSet::columnCount() const {
    if (m_pg)
        return m_pg->batch ? PQnfields(m_pg->batch) : 0;
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

int ResultSet::columnIndex(const char* name) const {
    const int n = columnCount();
    for (int i = 0; i < n; ++i) {
        const char* column = m_pg ? PQfname(m_pg->batch, i) : sqlite3_column_name(m_stmt, i);
        if (sqlite3_stricmp(column, name) == 0)
            return i;
    }
    return -1;
}

bool ResultSet::isNullAt(int index) const {
    if (m_pg)
        return m_atEnd || !m_pg->hasRow() || index < 0 || index >= columnCount() ||
               PQgetisnull(m_pg->batch, m_pg->row, index);
    return !m_stmt || m_atEnd || index < 0 || sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
}

ResultSet::Stored ResultSet::storedAt(int index) const {
    if (m_pg)
        return isNullAt(index) ? Stored::Null : Stored::Text;
    if (!m_stmt || m_atEnd || index < 0 || index >= columnCount())
        return Stored::Null;
    switch (sqlite3_column_type(m_stmt, index)) {
    case SQLITE_INTEGER:
        return Stored::Integer;
    case SQLITE_FLOAT:
        return Stored::Real;
    case SQLITE_TEXT:
        return Stored::Text;
    case SQLITE_BLOB:
        return Stored::Blob;
    default:
        return Stored::Null;
    }
}

QByteArrayView ResultSet::utf8At(int index) const {
    if (m_pg) {
        if (m_atEnd || !m_pg->hasRow() || index < 0 || index >= columnCount())
            return {};
        const int size = PQgetlength(m_pg->batch, m_pg->row, index);
        if (size == 0)
            return {};
        return QByteArrayView(PQgetvalue(m_pg->batch, m_pg->row, index), size);
    }
    if (!m_stmt || m_atEnd || index < 0 || index >= columnCount())
        return {};
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    if (!p)
        return {};
    return QByteArrayView(p, sqlite3_column_bytes(m_stmt, index));
}

QString ResultSet::textAt(int index) const {
    return QString::fromUtf8(utf8At(index));
}

// SQLite itself reads NULL as 0, so only the position is checked: one call per value counts when
// a million rows are read.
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

} // namespace

int ResultSet::integerAt(int index) const {
    if (m_pg)
        return int(numberOf<qint64>(utf8At(index)));
    if (!m_stmt || m_atEnd || index < 0 || index >= columnCount())
        return 0;
    return sqlite3_column_int(m_stmt, index);
}

qint64 ResultSet::integer64At(int index) const {
    if (m_pg)
        return numberOf<qint64>(utf8At(index));
    if (!m_stmt || m_atEnd || index < 0 || index >= columnCount())
        return 0;
    return sqlite3_column_int64(m_stmt, index);
}

double ResultSet::doubleAt(int index) const {
    if (m_pg)
        return doubleOf(utf8At(index));
    if (!m_stmt || m_atEnd || index < 0 || index >= columnCount())
        return 0.0;
    return sqlite3_column_double(m_stmt, index);
}

// ---------------------------------------------------------------- PreparedStatement

PreparedStatement::PreparedStatement() = default;

PreparedStatement::PreparedStatement(PreparedStatement&& o) noexcept
    : m_db(o.m_db), m_stmt(o.m_stmt), m_pg(std::move(o.m_pg)),
      m_prepareStatus(std::move(o.m_prepareStatus)) {
    o.m_stmt = nullptr;
}

PreparedStatement& PreparedStatement::operator=(PreparedStatement&& o) noexcept {
    if (this != &o) {
        close();
        m_db = o.m_db;
        m_stmt = o.m_stmt;
        m_pg = std::move(o.m_pg);
        m_prepareStatus = std::move(o.m_prepareStatus);
        o.m_stmt = nullptr;
    }
    return *this;
}

PreparedStatement::~PreparedStatement() {
    close();
}

void PreparedStatement::close() {
    if (m_stmt) {
        std::lock_guard lock(m_db->m_mutex);
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
    if (m_pg) {
        std::lock_guard lock(m_db->m_mutex);
        if (m_db->m_pg)
            m_db->m_pg->forget(*m_pg);
        m_pg.reset();
    }
}

DbStatus PreparedStatement::run(const SqlValues& values) {
    if (m_pg) {
        std::lock_guard lock(m_db->m_mutex);
        if (!m_db->m_pg)
            return DbStatus::failure(SQLITE_MISUSE, QStringLiteral("database is not open"));
        return m_db->m_pg->runPrepared(*m_pg, values);
    }
    if (!m_stmt)
        return m_prepareStatus.ok
                   ? DbStatus::failure(SQLITE_MISUSE, QStringLiteral("statement is closed"))
                   : m_prepareStatus;
    std::lock_guard lock(m_db->m_mutex);
    if (!m_db->m_db)
        return m_db->lastError();
    sqlite3_reset(m_stmt);
    // The texts are written one after another into a buffer the statement keeps between runs
    // and bound without a copy: a save runs this once per row.
    qsizetype need = 0;
    for (const SqlValue& v : values) {
        if (const auto* s = std::get_if<QString>(&v))
            need += 3 * s->size() + 1;
    }
    if (m_scratch.size() < need)
        m_scratch.resize(need);
    QStringEncoder utf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    char* out = m_scratch.data();
    int i = 1;
    int rc = SQLITE_OK;
    for (const SqlValue& v : values) {
        if (const auto* s = std::get_if<QString>(&v)) {
            char* end = utf8.appendToBuffer(out, *s);
            rc = sqlite3_bind_text64(m_stmt, i, out, sqlite3_uint64(end - out), SQLITE_STATIC,
                                     SQLITE_UTF8);
            out = end;
        } else if (const auto* n = std::get_if<qint64>(&v)) {
            rc = sqlite3_bind_int64(m_stmt, i, *n);
        } else if (const auto* d = std::get_if<double>(&v)) {
            rc = sqlite3_bind_double(m_stmt, i, *d);
        } else {
            rc = sqlite3_bind_null(m_stmt, i);
        }
        if (rc != SQLITE_OK) {
            const DbStatus st = m_db->lastError();
            sqlite3_clear_bindings(m_stmt);
            return st;
        }
        ++i;
    }
    const DbStatus st = m_db->stepToEnd(m_stmt);
    // Done with this run: the statement holds no read lock while it waits for the next one, and
    // no pointer into the buffer.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    return st;
}

// ---------------------------------------------------------------- CustomerDatabase

CustomerDatabase::CustomerDatabase() = default;

CustomerDatabase::~CustomerDatabase() {
    close();
}

bool CustomerDatabase::isOpen() const {
    std::lock_guard lock(m_mutex);
    return m_db != nullptr || m_pg != nullptr;
}

DbStatus CustomerDatabase::openServer(const QString& conninfo, const QString& password) {
    std::lock_guard lock(m_mutex);
    if (isOpen())
        return DbStatus::success();
    auto book = std::make_unique<PgBook>(conninfo, password);
    DbStatus st;
    PGconn* conn = book->mainConnection(&st);
    if (!conn)
        return st;
    // A database without the program's tables is no book: say so now rather than at the first
    // list, which would read as an empty book.
    PGresult* res = PQexec(conn, "SELECT to_regclass('khlist_tolu') IS NOT NULL AND "
                                 "to_regclass('khlist_tolu_version') IS NOT NULL");
    const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1;
    const bool hasBook = ok && QByteArrayView(PQgetvalue(res, 0, 0)) == "t";
    if (!ok)
        st = pgFailure(conn, res);
    PQclear(res);
    if (!ok)
        return st;
    if (!hasBook) {
        DbStatus missing;
        missing.code = SQLITE_ERROR;
        missing.reason = QStringLiteral("服务器上的这个数据库还不是共享账本（请先用 server-init "
                                        "建立）");
        missing.detail = QStringLiteral("no table khlist_tolu");
        return missing;
    }
    m_pg = std::move(book);
    m_path = conninfo;
    return DbStatus::success();
}

QString CustomerDatabase::serverConnInfo() const {
    std::lock_guard lock(m_mutex);
    return m_pg ? m_pg->conninfo() : QString();
}

QString CustomerDatabase::serverPassword() const {
    std::lock_guard lock(m_mutex);
    return m_pg ? m_pg->password() : QString();
}

int CustomerDatabase::serverProcessId() const {
    // Asked by the watcher on the window's thread, which must not wait for a save's lock.
    PgBook* book = m_pg.get();
    return book ? book->backendPid() : 0;
}

DbStatus CustomerDatabase::open(const QString& path, bool createIfMissing) {
    std::lock_guard lock(m_mutex);
    if (m_db)
        return DbStatus::success();
    if (!createIfMissing) {
        QFile probe(path);
        if (!QFileInfo(path).isFile() || !probe.open(QIODevice::ReadOnly))
            return DbStatus::failure(SQLITE_CANTOPEN, probe.errorString());
    }
    // SQLite takes file names as UTF-8 on every platform, whatever the local code page is.
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | (createIfMissing ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        QString err = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close(db);
        return DbStatus::failure(code, err);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_handler(db, &CustomerDatabase::onBusy, this);
    // A larger page cache and memory-mapped reads make the full-table loads markedly cheaper.
    // The mapping needs nothing from the file; the cache size is tried without waiting.
    sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
    m_db = db;
    m_path = path;
    m_cacheSizeApplied = false;
    if (m_onceThrough)
        readOnceThrough();
    else
        applyCacheSize();
    return DbStatus::success();
}

void CustomerDatabase::applyCacheSize() {
    // The pragma reads the schema, so with another program holding the file it would wait out
    // the whole busy timeout: the open runs on the window's thread before the window is shown.
    // It is tried without waiting, again before each statement until it has taken.
    if (m_cacheSizeApplied || !m_db)
        return;
    m_noWait = true;
    m_cacheSizeApplied =
        sqlite3_exec(m_db, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr) == SQLITE_OK;
    m_noWait = false;
}

void CustomerDatabase::readOnceThrough() {
    std::lock_guard lock(m_mutex);
    m_onceThrough = true;
    if (!m_db)
        return;
    // SQLite's own default cache (2 MB), which keeps the sorter's runs small as well: on a large
    // book the sort is then faster, not slower, than with a cache that holds much of it.
    sqlite3_exec(m_db, "PRAGMA mmap_size=0", nullptr, nullptr, nullptr);
    m_cacheSizeApplied = true;
    sqlite3_exec(m_db, "PRAGMA cache_size=-2000", nullptr, nullptr, nullptr);
    sqlite3_exec(m_db, "PRAGMA threads=4", nullptr, nullptr, nullptr);
}

void CustomerDatabase::setBusyTimeout(int milliseconds) {
    std::lock_guard lock(m_mutex);
    m_busyTimeoutMs = std::max(0, milliseconds);
}

int CustomerDatabase::onBusy(void* self, int tries) {
    // The steps of SQLite's own busy timeout: short sleeps first, then a tenth of a second each.
    static constexpr int delays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static constexpr int totals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
    constexpr int steps = int(std::size(delays));
    const auto* db = static_cast<const CustomerDatabase*>(self);
    const int limit = db->m_noWait ? 0 : db->m_busyTimeoutMs;
    int delay = 0, prior = 0;
    if (tries < steps) {
        delay = delays[tries];
        prior = totals[tries];
    } else {
        delay = delays[steps - 1];
        prior = totals[steps - 1] + delay * (tries - (steps - 1));
    }
    if (prior + delay > limit) {
        delay = limit - prior;
        if (delay <= 0)
            return 0;
    }
    if (BusyWaitNotice* notice = t_busyNotice; notice && !notice->m_waiting) {
        notice->m_waiting = true;
        if (notice->m_notify)
            notice->m_notify(true);
    }
    sqlite3_sleep(delay);
    return 1;
}

void CustomerDatabase::endBusyWait() {
    if (BusyWaitNotice* notice = t_busyNotice; notice && notice->m_waiting) {
        notice->m_waiting = false;
        if (notice->m_notify)
            notice->m_notify(false);
    }
}

void CustomerDatabase::close() {
    std::lock_guard lock(m_mutex);
    if (!m_db && !m_pg)
        return;
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_pg.reset();
    while (m_transactionLocks > 0)
        releaseTransaction();
}

QString CustomerDatabase::lastErrorText() const {
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("database is not open");
}

DbStatus CustomerDatabase::lastError() const {
    return DbStatus::failure(m_db ? sqlite3_extended_errcode(m_db) : SQLITE_MISUSE,
                             lastErrorText());
}

sqlite3_stmt* CustomerDatabase::prepare(const QString& sql, const SqlValues& values,
                                        DbStatus* error) {
    if (!m_db) {
        *error = lastError();
        return nullptr;
    }
    applyCacheSize();
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    const int prepared =
        sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &stmt, nullptr);
    endBusyWait();
    if (prepared != SQLITE_OK || !stmt) {
        *error = lastError();
        sqlite3_finalize(stmt);
        return nullptr;
    }
    if (!bindValues(stmt, values)) {
        *error = lastError();
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

bool CustomerDatabase::bindValues(sqlite3_stmt* stmt, const SqlValues& values) {
    int i = 1;
    for (const SqlValue& v : values) {
        int rc = SQLITE_OK;
        if (const auto* s = std::get_if<QString>(&v)) {
            const QByteArray b = s->toUtf8();
            rc = sqlite3_bind_text64(stmt, i, b.constData(), sqlite3_uint64(b.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (const auto* n = std::get_if<qint64>(&v)) {
            rc = sqlite3_bind_int64(stmt, i, *n);
        } else if (const auto* d = std::get_if<double>(&v)) {
            rc = sqlite3_bind_double(stmt, i, *d);
        } else {
            rc = sqlite3_bind_null(stmt, i);
        }
        if (rc != SQLITE_OK)
            return false;
        ++i;
    }
    return true;
}

DbStatus CustomerDatabase::stepToEnd(sqlite3_stmt* stmt) {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    endBusyWait();
    if (rc != SQLITE_DONE)
        return lastError();
    return DbStatus::success(sqlite3_changes64(m_db));
}

DbStatus CustomerDatabase::execute(const QString& sql, const SqlValues& values) {
    std::lock_guard lock(m_mutex);
    if (m_pg) {
        DbStatus st;
        PQclear(m_pg->run(sql, values, &st));
        return st;
    }
    DbStatus error;
    sqlite3_stmt* stmt = prepare(sql, values, &error);
    if (!stmt)
        return error;
    const DbStatus st = stepToEnd(stmt);
    sqlite3_finalize(stmt);
    return st;
}

namespace {

bool readsRows(const QString& sql) {
    const QString head = sql.trimmed().left(8).toUpper();
    return head.startsWith(QLatin1String("SELECT")) || head.startsWith(QLatin1String("WITH")) ||
           head.startsWith(QLatin1String("VALUES"));
}

} // namespace

ResultSet CustomerDatabase::query(const QString& sql, const SqlValues& values) {
    // A server's reads do not wait for another thread's transaction: they read beside it.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock() && engine() != StorageEngine::Postgres)
        lock.lock();
    if (m_pg) {
        ResultSet rs;
        rs.m_db = this;
        auto rows = std::make_unique<PgRows>();
        rows->book = m_pg.get();
        auto fail = [&](const DbStatus& st) {
            rs.m_error = st.detail.isEmpty() ? st.reason : st.detail;
            rs.m_errorCode = st.code;
            rs.m_reason = st.reason;
            rs.m_atEnd = true;
            return std::move(rs);
        };
        const bool ownTransaction = lock.owns_lock() && m_transactionLocks > 0 &&
                                    m_transactionThread == std::this_thread::get_id();
        if (!lock.owns_lock() && !readsRows(sql))
            lock.lock();
        if (ownTransaction || !readsRows(sql)) {
            // Inside the caller's transaction the rows must be read there, where its own
            // writes are seen: such reads are small (one record), read whole.
            DbStatus st;
            rows->batch = m_pg->run(sql, values, &st);
            if (!rows->batch)
                return fail(st);
        } else {
            // Read beside the main connection, from one snapshot, row by row: a list of the
            // whole book neither waits for a save nor holds one up.
            PgBook* book = m_pg.get();
            if (lock.owns_lock())
                lock.unlock();
            DbStatus st;
            PGresult* res = nullptr;
            // A kept connection may have died with a server restarted since: one fresh try.
            for (int attempt = 0; attempt < 2; ++attempt) {
                bool kept = false;
                PGconn* reader = book->takeReader(&st, &kept);
                if (!reader)
                    return fail(st);
                res = PQexec(reader, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; "
                                     "SELECT ids FROM khlist_tolu_version");
                if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1) {
                    rows->reader = reader;
                    break;
                }
                st = pgFailure(reader, res);
                PQclear(res);
                res = nullptr;
                if (st.code != kServerUnreachable || !kept) {
                    rows->reader = reader;
                    return fail(st);
                }
                PQfinish(reader);
                // The try again must be on a new connection, not on another kept one.
                book->dropIdleReaders();
            }
            if (!res)
                return fail(st);
            rows->version = std::atoll(PQgetvalue(res, 0, 0));
            PQclear(res);
            PgParams params;
            if (st = params.set(values); !st)
                return fail(st);
            const QByteArray text = pgPlaceholders(sql);
            if (!PQsendQueryParams(rows->reader, text.constData(), params.count(), nullptr,
                                   params.values(), nullptr, nullptr, 0))
                return fail(pgFailure(rows->reader, nullptr));
            PQsetSingleRowMode(rows->reader);
            rows->streaming = true;
            rows->streamed = true;
            rows->startFeed();
            rs.m_pg = std::move(rows);
            rs.m_atEnd = false;
            rs.next();
            return rs;
        }
        rows->row = 0;
        rs.m_atEnd = !rows->hasRow();
        rs.m_pg = std::move(rows);
        return rs;
    }
    DbStatus error;
    sqlite3_stmt* stmt = prepare(sql, values, &error);
    ResultSet rs(this, stmt);
    if (!stmt) {
        rs.m_error = error.detail;
        rs.m_errorCode = error.code;
    }
    return rs;
}

PreparedStatement CustomerDatabase::prepareStatement(const QString& sql) {
    std::lock_guard lock(m_mutex);
    PreparedStatement ps;
    ps.m_db = this;
    if (m_pg) {
        // Prepared on the server at its first run, where a failure is told with the row's.
        ps.m_pg = std::make_unique<PgStatement>();
        ps.m_pg->sql = pgPlaceholders(sql);
        ps.m_prepareStatus = DbStatus::success();
        return ps;
    }
    ps.m_stmt = prepare(sql, {}, &ps.m_prepareStatus);
    if (ps.m_stmt)
        ps.m_prepareStatus = DbStatus::success();
    return ps;
}

PreparedStatement CustomerDatabase::prepareAppend(const QString& insertSql) {
    if (engine() != StorageEngine::Postgres)
        return prepareStatement(insertSql);
    const qsizetype values = insertSql.indexOf(QLatin1String(" VALUES"), 0, Qt::CaseInsensitive);
    if (!insertSql.startsWith(QLatin1String("INSERT INTO "), Qt::CaseInsensitive) || values < 0)
        return prepareStatement(insertSql);
    PreparedStatement ps = prepareStatement(insertSql);
    ps.m_pg->copySql = ("COPY " + insertSql.mid(12, values - 12) + " FROM STDIN").toUtf8();
    return ps;
}

bool CustomerDatabase::inTransaction() const {
    std::lock_guard lock(m_mutex);
    if (m_pg)
        return m_pg->inTransaction();
    return m_db && !sqlite3_get_autocommit(m_db);
}

DbStatus CustomerDatabase::beginTransaction() {
    // Taken here and released by commit or rollback on the same thread: until then every other
    // thread's call waits, so no one else's statement can land inside this transaction.
    m_mutex.lock();
    if (m_pg) {
        DbStatus st = m_pg->beginWrite(nullptr);
        if (st) {
            ++m_transactionLocks;
            m_transactionThread = std::this_thread::get_id();
        } else {
            m_mutex.unlock();
        }
        return st;
    }
    // IMMEDIATE takes the file's write lock now: when another program holds it, the begin fails
    // once with that reason, instead of every statement of the transaction waiting out the busy
    // timeout and failing on its own.
    DbStatus st = execute(QStringLiteral("BEGIN IMMEDIATE TRANSACTION"));
    if (st.ok) {
        ++m_transactionLocks;
        m_transactionThread = std::this_thread::get_id();
    } else
        m_mutex.unlock();
    return st;
}

DbStatus CustomerDatabase::beginTransactionUnchangedSince(qint64 dataVersion) {
    std::optional<qint64> now;
    DbStatus st;
    if (engine() == StorageEngine::Postgres) {
        m_mutex.lock();
        qint64 ids = 0;
        st = m_pg ? m_pg->beginWrite(&ids)
                  : DbStatus::failure(SQLITE_MISUSE, QStringLiteral("database is not open"));
        if (!st) {
            m_mutex.unlock();
            return st;
        }
        ++m_transactionLocks;
        m_transactionThread = std::this_thread::get_id();
        // The writers' turn is held now: what is read with it stays true until the commit.
        now = ids;
    } else {
        st = beginTransaction();
        if (!st)
            return st;
        // The write lock is held now: what is read here stays true until the commit.
        now = this->dataVersion();
    }
    if (now && *now == dataVersion)
        return st;
    rollbackTransaction();
    DbStatus changed;
    changed.code = kDataChangedElsewhere;
    changed.reason = QStringLiteral("客户数据在列表载入之后被其他程序改变过，为免改错客户，这次没有"
                                    "改动任何记录；列表会重新载入，请在新的列表中重新选择");
    return changed;
}

std::optional<qint64> CustomerDatabase::dataVersion(bool wait) {
    std::unique_lock lock(m_mutex, std::defer_lock);
    if (wait)
        lock.lock();
    else if (!lock.try_lock())
        return std::nullopt;
    if (m_pg)
        return m_pg->dataVersion();
    if (!m_db)
        return std::nullopt;
    // Without waiting, the busy handler gives up at once (the handler stays the connection's own,
    // which tells a waiting thread's notice).
    m_noWait = !wait;
    std::optional<qint64> version;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db, "PRAGMA data_version", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        version = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    m_noWait = false;
    return version;
}

void CustomerDatabase::releaseTransaction() {
    if (--m_transactionLocks == 0)
        m_transactionThread = {};
    m_mutex.unlock();
}

DbStatus CustomerDatabase::commitTransaction() {
    std::lock_guard lock(m_mutex);
    if (m_pg) {
        const DbStatus st = m_pg->commitWrite();
        if (m_transactionLocks > 0)
            releaseTransaction();
        return st;
    }
    DbStatus st = execute(QStringLiteral("COMMIT TRANSACTION"));
    if (!st.ok && m_db && !sqlite3_get_autocommit(m_db)) {
        // The transaction is still open: undo it, so the caller knows nothing of it was written.
        sqlite3_exec(m_db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
    }
    if (m_transactionLocks > 0)
        releaseTransaction();
    return st;
}

DbStatus CustomerDatabase::rollbackTransaction() {
    std::lock_guard lock(m_mutex);
    DbStatus st = DbStatus::success();
    if (m_pg)
        st = m_pg->rollback();
    // After a full disk or an I/O error SQLite may already have rolled back by itself.
    if (m_db && !sqlite3_get_autocommit(m_db))
        st = execute(QStringLiteral("ROLLBACK TRANSACTION"));
    if (m_transactionLocks > 0)
        releaseTransaction();
    return st;
}

} // namespace qh
