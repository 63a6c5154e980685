#pragma once

#include "base/result.h"

#include <QByteArrayView>
#include <QDate>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qh {

class PgBook;
struct PgRows;
struct PgStatement;

// What keeps the customer book: the SQLite file beside the program, or a PostgreSQL server that
// several computers share. The features write their statements once; what the two read
// differently (placeholders, LIKE, the pinyin match, NULLs in an order) is told by this.
enum class StorageEngine { Sqlite, Postgres };

// A value bound to a statement parameter. Values from users or records never become SQL text.
using SqlValue = std::variant<std::nullptr_t, QString, qint64, double>;
using SqlValues = std::vector<SqlValue>;

// The outcome of one database call, with SQLite's own text beside the reason a user reads.
struct DbStatus : Result {
    QString detail;     // sqlite3_errmsg's text when the call failed
    qint64 changes = 0; // rows the statement inserted, changed or deleted

    static DbStatus success(qint64 changes = 0);
    // code: SQLite's (extended) result code; the reason is its Chinese wording.
    static DbStatus failure(int code, const QString& detail);
};

class CustomerDatabase;

// Tells the thread that makes database calls when one of its calls begins to wait for another
// program's lock on the file (notify(true)) and when that wait is over (notify(false)), so that
// the window can say why nothing happens meanwhile. Lives on that thread for as long as it is to
// be told; one at a time per thread, an outer one is back when an inner one goes. notify runs on
// that thread with the connection held: it must not wait for anything (post to the window).
class BusyWaitNotice {
public:
    explicit BusyWaitNotice(std::function<void(bool waiting)> notify);
    ~BusyWaitNotice();
    BusyWaitNotice(const BusyWaitNotice&) = delete;
    BusyWaitNotice& operator=(const BusyWaitNotice&) = delete;

private:
    friend class CustomerDatabase;
    std::function<void(bool)> m_notify;
    BusyWaitNotice* m_outer = nullptr;
    bool m_waiting = false;
};

// What a window shows while a call of its waits for another program's lock.
inline QString databaseWaitText() {
    return QStringLiteral("正在等待数据库，请稍等……");
}

// One statement prepared once and run many times with new values (a save of many rows): the
// statement is compiled once, each run only binds and steps. Owns its statement.
class PreparedStatement {
public:
    PreparedStatement();
    PreparedStatement(PreparedStatement&& other) noexcept;
    PreparedStatement& operator=(PreparedStatement&& other) noexcept;
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;
    ~PreparedStatement();

    bool isValid() const { return m_stmt != nullptr || m_pg != nullptr; }
    // Why the statement could not be prepared.
    DbStatus prepareStatus() const { return m_prepareStatus; }
    // Binds the values (in parameter order) and steps the statement to its end.
    DbStatus run(const SqlValues& values);
    void close();

private:
    friend class CustomerDatabase;
    CustomerDatabase* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    std::unique_ptr<PgStatement> m_pg;
    DbStatus m_prepareStatus;
    QByteArray m_scratch; // the bound texts of the current run, as UTF-8
};

// The rows of one query, read forward. Owns its statement; finalized by close() or destruction.
class ResultSet {
public:
    ResultSet();
    ResultSet(ResultSet&& other) noexcept;
    ResultSet& operator=(ResultSet&& other) noexcept;
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;
    ~ResultSet();

    bool atEnd() const { return m_atEnd; }
    // Moves to the next row; false at the end or on an error (then failed() tells which).
    bool next();
    bool failed() const { return !m_error.isEmpty(); }
    QString errorText() const { return m_error; }
    int errorCode() const { return m_errorCode; }
    // Why the statement failed, in words a user reads (Chinese).
    QString reason() const;
    void close();

    int columnCount() const;
    int columnIndex(const char* name) const;

    // Read by column name; NULL reads as empty text / 0.
    QString readText(const char* column) const { return textAt(columnIndex(column)); }
    int readInteger(const char* column) const { return integerAt(columnIndex(column)); }
    double readDouble(const char* column) const { return doubleAt(columnIndex(column)); }

    QString textAt(int index) const;
    int integerAt(int index) const;
    qint64 integer64At(int index) const;
    double doubleAt(int index) const;
    // The stored UTF-8 text of a column, valid until the next step.
    QByteArrayView utf8At(int index) const;
    bool isNullAt(int index) const;
    // How the book keeps a column's value: what an ORDER BY of it goes by (NULL lowest, numbers
    // before texts, texts before blobs). A server's text columns hold texts or NULL.
    enum class Stored : unsigned char { Null, Integer, Real, Text, Blob };
    Stored storedAt(int index) const;

    // The data version (CustomerDatabase::dataVersion) of the rows: read while the statement
    // holds its snapshot, so a list knows the state of the book it shows.
    std::optional<qint64> dataVersion() const;

private:
    friend class CustomerDatabase;
    ResultSet(CustomerDatabase* db, sqlite3_stmt* stmt);
    void step();

    CustomerDatabase* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    std::unique_ptr<PgRows> m_pg;
    bool m_atEnd = true;
    QString m_error;
    int m_errorCode = 0;
    QString m_reason; // a server's failure, told as it is (its code is no SQLite code)
};

// The code of a change refused because the data changed since the list it was made from was read.
constexpr int kDataChangedElsewhere = 0x7171;

// The code of a call that failed because the book's server cannot be reached (stopped, the
// network down): the next call connects again.
constexpr int kServerUnreachable = 0x7172;

// The one connection of the program. Calls from several threads are serialized, and a transaction
// belongs to the thread that began it: other threads' calls wait until it commits or rolls back.
// On a server, a query of a thread that holds no transaction reads on a connection of its own
// beside the main one, and sees only what was committed.
class CustomerDatabase {
public:
    CustomerDatabase();
    ~CustomerDatabase();
    CustomerDatabase(const CustomerDatabase&) = delete;
    CustomerDatabase& operator=(const CustomerDatabase&) = delete;

    bool isOpen() const;
    // With createIfMissing false the file must exist and be readable as a plain file first.
    DbStatus open(const QString& path, bool createIfMissing);
    // Opens the book on a PostgreSQL server: conninfo is a postgresql:// URL or libpq's
    // key=value text; password, when given, is used instead of libpq's own sources (~/.pgpass,
    // PGPASSWORD). The server's book must hold the program's tables (server-init makes them).
    DbStatus openServer(const QString& conninfo, const QString& password = {});
    void close();

    StorageEngine engine() const { return m_pg ? StorageEngine::Postgres : StorageEngine::Sqlite; }
    // The server book's connection text and password (empty for a SQLite file), for a
    // connection of its own beside this one (the watcher's).
    QString serverConnInfo() const;
    QString serverPassword() const;
    // The server's process of the main connection (0 without one): its own notifications are
    // no change made elsewhere.
    int serverProcessId() const;

    DbStatus execute(const QString& sql, const SqlValues& values = {});
    ResultSet query(const QString& sql, const SqlValues& values = {});
    PreparedStatement prepareStatement(const QString& sql);
    // The same for "INSERT INTO t (columns) VALUES (?, …)" run for many rows inside the
    // caller's transaction (a save of new rows, an import): on a server the rows are streamed
    // to it (COPY) rather than sent one statement at a time. A row the server refuses is then
    // told only when the stream ends (at the next other call, at the latest the commit, which
    // fails with its reason): on a server any failed row loses the whole transaction anyway.
    PreparedStatement prepareAppend(const QString& insertSql);

    DbStatus beginTransaction();
    // The same, for a change made from what a list shows: when another connection has committed
    // since the data version was read (see dataVersion), the list is older than the data and its
    // rows may name other records now, so nothing is begun and the failure's code is
    // kDataChangedElsewhere.
    DbStatus beginTransactionUnchangedSince(qint64 dataVersion);
    DbStatus commitTransaction();
    DbStatus rollbackTransaction();
    // False once SQLite has ended a transaction by itself (a full disk, an I/O error): the
    // statements run since then were committed one by one, outside it.
    bool inTransaction() const;

    // Runs fn with the connection held exclusively (for SQLite calls the class does not wrap,
    // such as the online backup).
    template <typename Fn> auto withConnection(Fn&& fn) {
        std::lock_guard lock(m_mutex);
        return fn(m_db);
    }

    // The file's path; for a server book its connection text.
    QString path() const { return m_path; }

    // SQLite's data version of the file: it changes whenever another connection commits (another
    // program, a command-line job), never for this connection's own writes. Empty when it cannot
    // be read: the database is closed, or, without wait, another thread is using the connection
    // or another program is writing the file (it is asked again later then).
    std::optional<qint64> dataVersion(bool wait = true);

    // For a job that reads the book once through, in order, to write it out elsewhere: its
    // memory stays small whatever the size of the book. The file is read rather than mapped
    // (mapped pages would count as the job's memory), the page cache is small, and an ORDER BY
    // sorts on a few threads, spilling to temporary files rather than holding every row. A server
    // sorts on its side: nothing changes there. Called before open(), it applies from the first
    // read on.
    void readOnceThrough();

    // How long a statement waits for another program's lock before it fails with SQLITE_BUSY;
    // applies to the open connection and to later opens.
    void setBusyTimeout(int milliseconds);

private:
    friend class ResultSet;
    friend class PreparedStatement;
    // SQLite's busy handler: waits as its busy timeout does, and tells the thread's notice.
    static int onBusy(void* self, int tries);
    // After a call that may have waited: the thread's notice hears that the wait is over.
    static void endBusyWait();
    static bool bindValues(sqlite3_stmt* stmt, const SqlValues& values);
    DbStatus stepToEnd(sqlite3_stmt* stmt);
    sqlite3_stmt* prepare(const QString& sql, const SqlValues& values, DbStatus* error);
    QString lastErrorText() const;
    DbStatus lastError() const;
    void releaseTransaction();
    void applyCacheSize();

    mutable std::recursive_mutex m_mutex;
    sqlite3* m_db = nullptr;
    std::unique_ptr<PgBook> m_pg;
    // The thread of the open transaction's begin (a server's queries of it read inside it).
    std::thread::id m_transactionThread;
    QString m_path;
    // Depth of the extra lock held by the thread that owns the open transaction.
    int m_transactionLocks = 0;
    int m_busyTimeoutMs = 5000;
    // Set while a call is to fail at once rather than wait (the cache size at open).
    bool m_noWait = false;
    // The larger page cache needs the schema, which another program's lock can keep from us.
    bool m_cacheSizeApplied = false;
    bool m_onceThrough = false; // readOnceThrough()
};

} // namespace qh
