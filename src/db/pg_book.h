#pragma once

#include "db/book.h"
#include "db/customer_database.h"
#include "db/pg_connect.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <libpq-fe.h>

namespace qh {

class PgBook;

// The customer book on a PostgreSQL server, through libpq: the book behind CustomerDatabase when
// it was opened with openServer. Everything here runs under CustomerDatabase's own lock unless it
// says otherwise.

// The table that counts the writes to the book: one row, raised by every write transaction of
// the program, which also makes the program's writers take turns.
inline constexpr char kBookVersionTable[] = "khlist_tolu_version";
// The channel every write of the program notifies on its commit.
inline constexpr char kBookChannel[] = "qinghe_book";
// The table of the imports the book keeps (CustomerDatabase::keepImportBatch), beside the
// customers' own table, which stays as the program's file has it.
inline constexpr char kBookBatchTable[] = "khlist_tolu_batch";
// The group role whose members are the shop's sellers: what server-init grants them.
inline constexpr char kSellersRole[] = "qinghe_sellers";

// Whether the database of the connection holds a book the program can use: its tables, one row
// in the version table, and the customer columns of types the program reads (a number kept as
// text would read as 0). *keepsBatches: the table of imports is there (a book made before it
// existed has none).
DbStatus checkServerBook(PGconn* conn, bool* keepsBatches = nullptr);

// The statement text with SQLite's "?" placeholders numbered as PostgreSQL reads them ($1, $2,
// …); marks inside quotes are no placeholders.
QByteArray pgPlaceholders(const QString& sql);

// libpq's error of a call that returned res (which may be null), as the program reports it:
// a connection that is gone is a lost connection ("无法连接共享账本服务器：…").
DbStatus pgFailure(PGconn* conn, const PGresult* res);
// The same for a connection that could not be made.
DbStatus pgConnectFailure(PGconn* conn);

// Statement values as libpq's text parameters. A text holding U+0000 cannot be stored by the
// server; it is refused with its reason rather than cut short there.
class PgParams {
public:
    DbStatus set(const SqlValues& values);
    int count() const { return int(m_pointers.size()); }
    const char* const* values() const { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_texts;
    std::vector<const char*> m_pointers;
};

// The rows of a query on the server: either one whole result, or rows stepped one at a time as
// the server sends them (libpq's single-row mode) on a connection of the result's own, so a list
// of a million rows is never fetched at once (and the server may sort it with its parallel
// workers, which a cursor would not let it use).
struct PgRows final : BookRows {
    PgBook* book = nullptr;
    PGconn* reader = nullptr; // the reading connection, given back when the rows close
    PGresult* batch = nullptr;
    int row = -1;
    bool streaming = false; // rows still to come from the reader
    bool streamed = false;  // rows come from the reader one by one
    // The book's write count in the snapshot the rows were read from.
    std::optional<qint64> version;
    // The rows of a stream are received on a thread of their own, so that libpq's work for each
    // row and the caller's (a list's) overlap; set by startFeed.
    struct Feed;
    std::unique_ptr<Feed> feed;

    PgRows();
    ~PgRows() override;
    PgRows(const PgRows&) = delete;
    PgRows& operator=(const PgRows&) = delete;
    // Once the statement was sent in single-row mode: the reader belongs to the feed's thread
    // until the last row or the destructor.
    void startFeed();
    // Moves to the next row; false at the end or on a failure (then *error is set).
    bool advance(DbStatus* error);
    bool hasRow() const { return batch && row >= 0 && row < PQntuples(batch); }

    bool onBookConnection() const override { return reader == nullptr; }
    bool next(DbStatus* error) override { return advance(error); }
    int columnCount() const override { return batch ? PQnfields(batch) : 0; }
    QByteArrayView columnName(int index) const override;
    bool isNull(int index) const override;
    QByteArrayView utf8(int index) const override;
    qint64 integer(int index) const override;
    double real(int index) const override;
    SqlValue value(int index) const override;
    std::optional<qint64> snapshotVersion() const override { return version; }
};

// A statement prepared on the server under a name of its own; prepared again when the
// connection was made anew since.
struct PgStatement {
    QByteArray name;
    QByteArray sql;
    quint64 generation = 0;
    PgParams params;
    // A stream of rows (prepareAppend): the COPY statement, and the rows not yet sent.
    QByteArray copySql;
    QByteArray pending;
};

class PgBook final : public Book {
public:
    explicit PgBook(QString conninfo, QString password);
    ~PgBook() override;
    PgBook(const PgBook&) = delete;
    PgBook& operator=(const PgBook&) = delete;

    // Connects and checks that the server's database holds the program's tables; null with
    // *error set when it cannot be used.
    static std::unique_ptr<PgBook> open(const QString& conninfo, const QString& password,
                                        DbStatus* error);

    // The main connection, made or made anew when it was lost (the server restarted, the
    // network dropped); null with *error set when the server cannot be reached.
    PGconn* mainConnection(DbStatus* error);
    // A new connection to the same book, given up on after timeoutSeconds; null with *error set.
    static constexpr int kConnectTimeoutSeconds = 10;
    PGconn* connect(DbStatus* error, int timeoutSeconds = kConnectTimeoutSeconds) const;
    // A connection for reading beside the main one (own lock, any thread); given back after.
    // *kept: the connection was kept from before (it may have died unnoticed since).
    PGconn* takeReader(DbStatus* error, bool* kept = nullptr);
    void giveBackReader(PGconn* conn);
    // Closes the kept reading connections: one of them was found dead, and the others were made
    // before the same restart or network loss.
    void dropIdleReaders();

    // Whether the book's server can be reached, as the watcher of the book finds it (from any
    // thread, without waiting). While it cannot, nothing waits for it: a call that would connect
    // fails at once as a lost connection, the reads under way are cut off, and the main
    // connection is made anew at its next use outside a transaction.
    void setReachable(bool reachable);
    bool isReachable() const { return !m_unreachable; }

    // Runs sql with values on the main connection and keeps its whole result.
    PGresult* run(const QString& sql, const SqlValues& values, DbStatus* status);
    DbStatus runPrepared(PgStatement& statement, const SqlValues& values);
    void forget(PgStatement& statement);
    // Ends a stream of rows that is open: every other use of the main connection does so
    // first. Its failure is kept for the commit.
    void endCopy();

    // Begins a transaction on the main connection and raises the write count; *ids: the ids'
    // generation (dataVersion), which holds until the commit.
    DbStatus beginWrite(qint64* ids);
    DbStatus commitWrite();
    // How the write transaction whose COMMIT lost its connection (lost: that failure) ended,
    // asked on a new connection: success when the server committed it, lost when it did not,
    // and a lost commit (the outcome unknown, its transaction named) when the server cannot be
    // asked or cannot tell yet.
    DbStatus outcomeOfLostCommit(const DbStatus& lost) const;
    DbStatus rollback() override;
    bool inTransaction() const override;

    // The book's data version: the ids' generation, which a restore raises. The records a list
    // names by id stay those records on a server until then (its ids are never given again);
    // each change to one of them is checked against the record itself (the save compares what
    // its grid was filled with, a delete or remark that finds no record tells so), so that
    // several computers writing all day do not refuse each other's lists.
    std::optional<qint64> dataVersion();
    // The server process of the main connection; read without the connection's lock.
    int backendPid() const { return m_mainPid.load(); }

    const QString& conninfo() const { return m_conninfo; }
    const QString& password() const { return m_password; }
    // The SHA-256 fingerprint of the certificate the main connection's server showed; empty over a
    // Unix socket or before the first connection.
    QByteArray serverCertificate() const { return m_certificate; }
    // Every protocol message of the main connection (this one and the next ones made) is written
    // to file, as libpq's PQtrace writes them (benchmarks count round trips with it); null: none.
    void traceTo(FILE* file);

    // The book behind CustomerDatabase.
    BookTraits traits() const override;
    const SqlDialect& dialect() const override;
    QString path() const override { return m_conninfo; }
    DbStatus execute(const QString& sql, const SqlValues& values) override;
    std::unique_ptr<BookRows> query(const QString& sql, const SqlValues& values,
                                    DbStatus* error) override;
    bool readsBeside() const override { return true; }
    std::unique_ptr<BookRows> queryBeside(const QString& sql, const SqlValues& values,
                                          DbStatus* error) override;
    std::unique_ptr<BookStatement> prepare(const QString& sql, DbStatus* error) override;
    std::unique_ptr<BookStatement> prepareAppend(const QString& insertSql,
                                                 DbStatus* error) override;
    DbStatus updateRecords(std::span<const RecordUpdate> updates,
                           std::vector<RecordWritten>* written) override;
    DbStatus changeRecords(const QString& statement, const SqlValues& values,
                           std::span<const qint64> ids, std::vector<RecordWritten>* written,
                           DbStatus* recordFailure) override;
    std::optional<ImportBatch> importedBatch(const QString& key, DbStatus* error) override;
    DbStatus keepImportBatch(const ImportBatch& batch) override;
    std::function<DbStatus()> outcomeLookup(const DbStatus& unknown) const override;
    // A statement waits this long for another computer's lock (the server's lock_timeout).
    void setBusyTimeout(int milliseconds) override;
    DbStatus begin(std::optional<qint64>* version) override;
    DbStatus commit() override { return commitWrite(); }
    std::optional<qint64> dataVersion(bool) override { return dataVersion(); }
    const BinTables* openBin(bool wait, DbStatus* error) override;
    DbStatus keepInBin(const BinTables& bin, qint64 entry, BinSide side,
                       std::span<const qint64> ids, quint32 fields) override;
    BookWatcher* newWatcher(CustomerDatabase& db, QObject* parent) override;
    WriteResult writeBackup(CustomerDatabase& db, const QString& target, int pagesPerStep) override;
    WriteResult copyAsIs(CustomerDatabase& db, const QString& target) override;
    WriteResult restoreFrom(CustomerDatabase& db, const QString& backupPath) override;

private:
    bool reconnectIfIdleAndLost(const DbStatus& failed, bool wasIdle);
    // Runs sql (one or more statements) on the main connection as PQexec would, and tells the
    // thread's BusyWaitNotice while the server holds it back for another computer's lock.
    PGresult* execWaiting(PGconn* conn, const char* sql);
    bool isWaitingForLock(int backendPid);
    DbStatus appendRow(PgStatement& statement, const SqlValues& values);
    bool sendPending(PgStatement& statement);

    QString m_conninfo;
    QString m_password;
    PgSessionLimits m_limits;
    bool m_keepsBatches = false;
    QByteArray m_certificate;
    FILE* m_trace = nullptr;
    PGconn* m_main = nullptr;
    std::atomic<int> m_mainPid{0};
    PgStatement* m_copying = nullptr; // the stream of rows open on the main connection
    DbStatus m_copyFailure;           // why the last stream failed, until the commit
    QByteArray m_writeTransaction;    // the server's number of the open write transaction
    quint64 m_generation = 0;
    quint64 m_statementNumber = 0;
    std::mutex m_poolMutex;
    std::vector<PGconn*> m_idle;
    // The reading connections in use, with their sockets, to be cut off (under m_poolMutex).
    std::map<PGconn*, int> m_readersOut;
    std::atomic<bool> m_unreachable{false};
    std::atomic<quint64> m_cuts{0}; // the cuts the watcher found
    std::atomic<bool> m_renewMain{false};
};

} // namespace qh
