#include "db/sqlite_book.h"

#include "base/safe_file.h"
#include "db/book_watcher.h"
#include "db/recycle_bin.h"

#include <QDateTime>

#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <algorithm>

namespace qh {

DbStatus sqliteStatus(int code, const QString& detail, int systemErrno) {
    DbErrorKind kind = DbErrorKind::Other;
    if (code == SQLITE_IOERR_NOMEM) {
        kind = DbErrorKind::OutOfMemory;
    } else if (code == SQLITE_CANTOPEN_ISDIR) {
        kind = DbErrorKind::IsFolder;
    } else {
        switch (code & 0xff) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            kind = DbErrorKind::None;
            break;
        case SQLITE_BUSY:
        case SQLITE_PROTOCOL:
            kind = DbErrorKind::Busy;
            break;
        case SQLITE_LOCKED:
            kind = DbErrorKind::Locked;
            break;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            kind = DbErrorKind::Corrupt;
            break;
        case SQLITE_FULL:
            kind = DbErrorKind::Full;
            break;
        case SQLITE_READONLY:
            kind = DbErrorKind::ReadOnly;
            break;
        case SQLITE_PERM:
        case SQLITE_AUTH:
            kind = DbErrorKind::NoAccess;
            break;
        case SQLITE_NOMEM:
            kind = DbErrorKind::OutOfMemory;
            break;
        case SQLITE_CANTOPEN:
            kind = DbErrorKind::CantOpen;
            break;
        case SQLITE_IOERR:
            kind = DbErrorKind::IoError;
            break;
        case SQLITE_TOOBIG:
            kind = DbErrorKind::TooBig;
            break;
        case SQLITE_CONSTRAINT:
            kind = DbErrorKind::Constraint;
            break;
        case SQLITE_INTERRUPT:
            kind = DbErrorKind::Interrupted;
            break;
        case SQLITE_ABORT:
            kind = DbErrorKind::Aborted;
            break;
        case SQLITE_SCHEMA:
            kind = DbErrorKind::SchemaChanged;
            break;
        case SQLITE_MISUSE:
            kind = DbErrorKind::NotOpen;
            break;
        case SQLITE_ERROR:
            // An empty or foreign SQLite file in the database's place opens and prepares nothing.
            if (detail.startsWith(QLatin1String("no such table")))
                kind = DbErrorKind::NoTable;
            break;
        default:
            break;
        }
    }
    return DbStatus::failure(kind, detail, BookPlace::File, systemErrno);
}

DbStatus sqliteStatusOf(sqlite3* db) {
    if (!db)
        return sqliteStatus(SQLITE_MISUSE, QStringLiteral("database is not open"));
    return sqliteStatus(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
}

namespace {

bool bindValues(sqlite3_stmt* stmt, const SqlValues& values) {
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

// After a call that may have waited: the thread's notice hears that the wait is over.
void endBusyWait() {
    BusyWaitNotice::tell(false);
}

// The rows of a statement of the file, stepped on the book's connection.
class SqliteRows final : public BookRows {
public:
    explicit SqliteRows(sqlite3_stmt* stmt) : m_stmt(stmt), m_columns(sqlite3_column_count(stmt)) {}
    ~SqliteRows() override { sqlite3_finalize(m_stmt); }

    bool onBookConnection() const override { return true; }
    bool next(DbStatus* error) override {
        if (!m_stmt || m_done)
            return false;
        const int rc = sqlite3_step(m_stmt);
        endBusyWait();
        if (rc == SQLITE_ROW)
            return true;
        m_done = true;
        if (rc != SQLITE_DONE)
            *error = sqliteStatusOf(sqlite3_db_handle(m_stmt));
        return false;
    }
    int columnCount() const override { return m_columns; }
    QByteArrayView columnName(int index) const override {
        return QByteArrayView(sqlite3_column_name(m_stmt, index));
    }
    bool isNull(int index) const override {
        return m_done || index < 0 || index >= m_columns ||
               sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
    }
    QByteArrayView utf8(int index) const override {
        if (m_done || index < 0 || index >= m_columns)
            return {};
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
        if (!p)
            return {};
        return QByteArrayView(p, sqlite3_column_bytes(m_stmt, index));
    }
    // SQLite itself reads NULL as 0, so only the position is checked: one call per value counts
    // when a million rows are read.
    qint64 integer(int index) const override {
        if (m_done || index < 0 || index >= m_columns)
            return 0;
        return sqlite3_column_int64(m_stmt, index);
    }
    double real(int index) const override {
        if (m_done || index < 0 || index >= m_columns)
            return 0.0;
        return sqlite3_column_double(m_stmt, index);
    }
    ResultSet::Stored stored(int index) const override {
        if (m_done || index < 0 || index >= m_columns)
            return ResultSet::Stored::Null;
        switch (sqlite3_column_type(m_stmt, index)) {
        case SQLITE_INTEGER:
            return ResultSet::Stored::Integer;
        case SQLITE_FLOAT:
            return ResultSet::Stored::Real;
        case SQLITE_TEXT:
            return ResultSet::Stored::Text;
        case SQLITE_BLOB:
            return ResultSet::Stored::Blob;
        default:
            return ResultSet::Stored::Null;
        }
    }
    SqlValue value(int index) const override {
        if (m_done || index < 0 || index >= m_columns)
            return nullptr;
        switch (sqlite3_column_type(m_stmt, index)) {
        case SQLITE_NULL:
            return nullptr;
        case SQLITE_INTEGER:
            return qint64(sqlite3_column_int64(m_stmt, index));
        case SQLITE_FLOAT:
            return sqlite3_column_double(m_stmt, index);
        default:
            return QString::fromUtf8(utf8(index));
        }
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_columns = 0;
    bool m_done = false;
};

// A statement of the file prepared once; each run binds and steps.
class SqliteStatement final : public BookStatement {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
    ~SqliteStatement() override { sqlite3_finalize(m_stmt); }

    DbStatus run(const SqlValues& values) override;
    void close() override {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
    QByteArray m_scratch; // the bound texts of the current run, as UTF-8
};

DbStatus SqliteStatement::run(const SqlValues& values) {
    if (!m_stmt)
        return sqliteStatus(SQLITE_MISUSE, QStringLiteral("statement is closed"));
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
            const DbStatus st = sqliteStatusOf(m_db);
            sqlite3_clear_bindings(m_stmt);
            return st;
        }
        ++i;
    }
    while ((rc = sqlite3_step(m_stmt)) == SQLITE_ROW) {
    }
    endBusyWait();
    const DbStatus st =
        rc == SQLITE_DONE ? DbStatus::success(sqlite3_changes64(m_db)) : sqliteStatusOf(m_db);
    // Done with this run: the statement holds no read lock while it waits for the next one, and
    // no pointer into the buffer.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    return st;
}

// The program's text function as SQLite calls it; the test of a statement's query is made at its
// first row and kept with the statement.
void textFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int size = sqlite3_value_bytes(argv[0]);
    auto* test = static_cast<TextTest*>(sqlite3_get_auxdata(ctx, 1));
    if (!test) {
        const auto make = reinterpret_cast<TextTestMaker>(sqlite3_user_data(ctx));
        const QString query =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(argv[1])),
                              sqlite3_value_bytes(argv[1]));
        std::unique_ptr<TextTest> made = make(query);
        if (!made) {
            sqlite3_result_int(ctx, 0);
            return;
        }
        TextTest* raw = made.release();
        sqlite3_set_auxdata(ctx, 1, raw, [](void* t) { delete static_cast<TextTest*>(t); });
        test = static_cast<TextTest*>(sqlite3_get_auxdata(ctx, 1));
        if (!test) {
            // SQLite could not keep it (out of memory, and it has freed it): this row with a
            // test of its own.
            const std::unique_ptr<TextTest> once = make(query);
            sqlite3_result_int(ctx, once && once->holds(QByteArrayView(text, size)) ? 1 : 0);
            return;
        }
    }
    sqlite3_result_int(ctx, test->holds(QByteArrayView(text, size)) ? 1 : 0);
}

} // namespace

// ---------------------------------------------------------------- SqliteBook

SqliteBook::SqliteBook(sqlite3* db, QString path, int busyTimeoutMs)
    : m_db(db), m_path(std::move(path)), m_busyTimeoutMs(busyTimeoutMs) {}

SqliteBook::~SqliteBook() {
    // Statements still open keep the connection until they are finalized.
    sqlite3_close_v2(m_db);
}

std::unique_ptr<SqliteBook> SqliteBook::open(const QString& path, bool createIfMissing,
                                             int busyTimeoutMs, DbStatus* error) {
    if (!createIfMissing) {
        QFile probe(path);
        if (!QFileInfo(path).isFile() || !probe.open(QIODevice::ReadOnly)) {
            *error = sqliteStatus(SQLITE_CANTOPEN, probe.errorString());
            return nullptr;
        }
    }
    // SQLite takes file names as UTF-8 on every platform, whatever the local code page is.
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (createIfMissing ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString err =
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close(db);
        *error = sqliteStatus(code, err);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    std::unique_ptr<SqliteBook> book(new SqliteBook(db, path, busyTimeoutMs));
    sqlite3_busy_handler(db, &SqliteBook::onBusy, book.get());
    // A larger page cache and memory-mapped reads make the full-table loads markedly cheaper.
    // The mapping needs nothing from the file; the cache size is tried without waiting.
    sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
    book->applyCacheSize();
    return book;
}

BookTraits SqliteBook::traits() const {
    BookTraits t;
    t.file = m_path;
    return t;
}

const SqlDialect& SqliteBook::dialect() const {
    static const SqlDialect file;
    return file;
}

void SqliteBook::readOnceThrough() {
    // The file read rather than mapped: mapped pages count as the reader's memory. SQLite's own
    // default cache (2 MB), which keeps the sorter's runs small as well: on a large book the sort
    // is then faster, not slower, than with a cache that holds much of it; and the sorter on a few
    // threads.
    sqlite3_exec(m_db, "PRAGMA mmap_size=0", nullptr, nullptr, nullptr);
    m_cacheSizeApplied = true;
    sqlite3_exec(m_db, "PRAGMA cache_size=-2000", nullptr, nullptr, nullptr);
    sqlite3_exec(m_db, "PRAGMA threads=4", nullptr, nullptr, nullptr);
}

void SqliteBook::applyCacheSize() {
    // The pragma reads the schema, so with another program holding the file it would wait out
    // the whole busy timeout: the open runs on the window's thread before the window is shown.
    // It is tried without waiting, again before each statement until it has taken.
    if (m_cacheSizeApplied)
        return;
    const bool noWait = m_noWait;
    m_noWait = true;
    m_cacheSizeApplied =
        sqlite3_exec(m_db, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr) == SQLITE_OK;
    m_noWait = noWait;
}

int SqliteBook::onBusy(void* self, int tries) {
    // The steps of SQLite's own busy timeout: short sleeps first, then a tenth of a second each.
    static constexpr int delays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static constexpr int totals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
    constexpr int steps = int(std::size(delays));
    const auto* book = static_cast<const SqliteBook*>(self);
    const int limit = book->m_noWait ? 0 : std::max(0, book->m_busyTimeoutMs);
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
    BusyWaitNotice::tell(true);
    sqlite3_sleep(delay);
    return 1;
}

sqlite3_stmt* SqliteBook::prepareStatement(const QString& sql, const SqlValues& values,
                                           DbStatus* error) {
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

DbStatus SqliteBook::stepToEnd(sqlite3_stmt* stmt) {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    endBusyWait();
    if (rc != SQLITE_DONE)
        return lastError();
    return DbStatus::success(sqlite3_changes64(m_db));
}

DbStatus SqliteBook::execute(const QString& sql, const SqlValues& values) {
    DbStatus error;
    sqlite3_stmt* stmt = prepareStatement(sql, values, &error);
    if (!stmt)
        return error;
    const DbStatus st = stepToEnd(stmt);
    sqlite3_finalize(stmt);
    return st;
}

std::unique_ptr<BookRows> SqliteBook::query(const QString& sql, const SqlValues& values,
                                            DbStatus* error) {
    sqlite3_stmt* stmt = prepareStatement(sql, values, error);
    if (!stmt)
        return nullptr;
    return std::make_unique<SqliteRows>(stmt);
}

std::unique_ptr<BookStatement> SqliteBook::prepare(const QString& sql, DbStatus* error) {
    sqlite3_stmt* stmt = prepareStatement(sql, {}, error);
    if (!stmt)
        return nullptr;
    return std::make_unique<SqliteStatement>(m_db, stmt);
}

bool SqliteBook::inTransaction() const {
    return !sqlite3_get_autocommit(m_db);
}

DbStatus SqliteBook::begin(std::optional<qint64>* version) {
    // IMMEDIATE takes the file's write lock now: when another program holds it, the begin fails
    // once with that reason, instead of every statement of the transaction waiting out the busy
    // timeout and failing on its own.
    DbStatus st = execute(QStringLiteral("BEGIN IMMEDIATE TRANSACTION"), {});
    if (st && version)
        // The write lock is held now: what is read here stays true until the commit.
        *version = dataVersion(true);
    return st;
}

DbStatus SqliteBook::commit() {
    DbStatus st = execute(QStringLiteral("COMMIT TRANSACTION"), {});
    if (!st.ok && !sqlite3_get_autocommit(m_db)) {
        // The transaction is still open: undo it, so the caller knows nothing of it was written.
        sqlite3_exec(m_db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
    }
    return st;
}

DbStatus SqliteBook::rollback() {
    // After a full disk or an I/O error SQLite may already have rolled back by itself.
    if (sqlite3_get_autocommit(m_db))
        return DbStatus::success();
    return execute(QStringLiteral("ROLLBACK TRANSACTION"), {});
}

std::optional<qint64> SqliteBook::dataVersion(bool wait) {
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

bool SqliteBook::defineTextFunction(const char* name, TextTestMaker make) {
    // A statement naming a function the connection lacks does not prepare.
    sqlite3_stmt* probe = nullptr;
    const QByteArray sql = QByteArray("SELECT ") + name + "(NULL, NULL)";
    const int rc = sqlite3_prepare_v2(m_db, sql.constData(), -1, &probe, nullptr);
    sqlite3_finalize(probe);
    if (rc == SQLITE_OK)
        return true;
    return sqlite3_create_function_v2(m_db, name, 2,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      reinterpret_cast<void*>(make), &textFunction, nullptr,
                                      nullptr, nullptr) == SQLITE_OK;
}

namespace {

// The text of a pragma of the connection that gives one.
QString pragmaText(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    QString value;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return value.toLower();
}

} // namespace

bool SqliteBook::attachBin(const QString& file, DbStatus* error) {
    // The connection opens files without creating them, and so does ATTACH: a new bin starts as
    // an empty file, which SQLite takes for an empty database.
    if (!QFileInfo::exists(file)) {
        SystemFile made;
        if (!made.create(file)) {
            *error = sqliteStatus(SQLITE_CANTOPEN, made.reason(), made.systemError());
            return false;
        }
        made.close();
    }
    if (DbStatus st = execute(QStringLiteral("ATTACH DATABASE ? AS bin"), {file}); !st) {
        *error = st;
        return false;
    }
    // Its own file: a rollback journal, so that a commit over the book and the bin is one
    // commit (SQLite's super-journal), whatever mode an older file was left in.
    QStringList made = binFileSql();
    made.prepend(QStringLiteral("PRAGMA bin.journal_mode=DELETE"));
    // A file of the same name that holds other tables is no bin of ours.
    made << QStringLiteral("SELECT entry, at, action FROM bin.bin_entry LIMIT 0")
         << QStringLiteral("SELECT entry, side, fields, %1 FROM bin.bin_record LIMIT 0")
                .arg(customerColumnList());
    for (const QString& sql : made) {
        if (DbStatus st = execute(sql, {}); !st) {
            execute(QStringLiteral("DETACH DATABASE bin"), {});
            *error = st;
            return false;
        }
    }
    return true;
}

const BinTables* SqliteBook::openBin(bool wait, DbStatus* error) {
    static const BinTables tables{"bin.bin_entry", "bin.bin_record"};
    if (m_binAttached)
        return &tables;
    struct NoWait {
        bool& flag;
        bool before;
        ~NoWait() { flag = before; }
    } noWait{m_noWait, m_noWait};
    if (!wait)
        m_noWait = true;
    // In WAL mode SQLite commits the files of one transaction each on its own: a crash could
    // leave a change without its bin entry. Such a file (another program set it so, and keeps
    // it so) is left as it is, and nothing is kept.
    if (pragmaText(m_db, "PRAGMA main.journal_mode") == QLatin1String("wal")) {
        *error = DbStatus::failure(DbErrorKind::Other, QStringLiteral("journal_mode=wal"));
        error->reason = QStringLiteral("数据库文件使用预写日志（WAL），回收站不能和它一起保存");
        return nullptr;
    }
    const QString file = binFileOf(m_path);
    DbStatus st;
    if (!attachBin(file, &st)) {
        if (st.kind != DbErrorKind::Corrupt && st.kind != DbErrorKind::Other &&
            st.kind != DbErrorKind::NoTable) {
            *error = st;
            return nullptr;
        }
        // Damaged, or not the program's bin: kept aside as it is, and a new bin made.
        const QString aside = file + QDateTime::currentDateTime().toString(
                                         QStringLiteral(".'damaged'-yyyyMMddHHmmss"));
        if (!QFile::rename(file, aside) || !attachBin(file, &st)) {
            *error = st;
            return nullptr;
        }
    }
    m_binAttached = true;
    return &tables;
}

DbStatus SqliteBook::keepInBin(const BinTables& bin, qint64 entry, BinSide side,
                               std::span<const qint64> ids, quint32 fields) {
    // One statement for the batch, the ids bound as one JSON array: half the time of a statement
    // per record. A SQLite built without its JSON functions prepares nothing of it.
    QByteArray array;
    array.reserve(qsizetype(ids.size()) * 8 + 2);
    array += '[';
    for (const qint64 id : ids) {
        if (array.size() > 1)
            array += ',';
        array += QByteArray::number(id);
    }
    array += ']';
    DbStatus st;
    sqlite3_stmt* stmt = prepareStatement(
        QStringLiteral("INSERT INTO %1 (entry, side, fields, id, %2) SELECT ?, ?, ?, id, %2 FROM "
                       "main.khlist_tolu WHERE id IN (SELECT value FROM json_each(?))")
            .arg(QLatin1String(bin.records), binFieldColumns(fields)),
        {entry, qint64(side), qint64(fields), QString::fromLatin1(array)}, &st);
    if (!stmt)
        return Book::keepInBin(bin, entry, side, ids, fields);
    st = stepToEnd(stmt);
    sqlite3_finalize(stmt);
    return st;
}

BookWatcher* SqliteBook::newWatcher(CustomerDatabase& db, QObject* parent) {
    return new SqliteBookWatcher(db, SqliteBookWatcher::kDefaultIntervalMs, parent);
}

} // namespace qh
