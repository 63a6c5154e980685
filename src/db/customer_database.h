#pragma once

#include "base/result.h"
#include "base/settings.h"
#include "db/db_status.h"

#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <variant>
#include <vector>

class QObject;

namespace qh {

class Book;
class BookRows;
class BookStatement;
class BookWatcher;
struct BinTables;
enum class BinAction;
enum class BinSide;

// A value bound to a statement parameter. Values from users or records never become SQL text.
using SqlValue = std::variant<std::nullptr_t, QString, qint64, double>;
using SqlValues = std::vector<SqlValue>;

// What the book is, as the features need to know it: they ask this, never which engine keeps it.
struct BookTraits {
    // Several computers share the book (a 共享账本): it is named so to the seller, and the windows
    // open on it anywhere hear of each change (a restore beside one is no reason to refuse).
    bool shared = false;
    // The data version moves with every commit of another connection. Where it does not (it
    // moves only with a restore), a change made from a list compares each record with what the
    // list showed.
    bool versionMovesWithEveryWrite = true;
    // The file the book is kept in; empty when it is no file of this computer.
    QString file;
    // What a change removes or replaces is kept in the book's 回收站 (recycle_bin.h), written in
    // the change's own transaction (CustomerDatabase::openBin).
    bool keepsBin = false;
};

// How the book's statements are written where engines read SQL differently; the features write
// their statements once with these. The defaults are those of the program's own file.
struct SqlDialect {
    // Appended to an ORDER BY term so that NULLs come first in an ascending order and last in a
    // descending one, as the program's own file orders them.
    const char* ascendingNulls = "";
    const char* descendingNulls = "";
    // "the column contains the pattern", as the file's LIKE reads it (letter case counts for no
    // ASCII letter and only for them, no escape character): %1 the column, %2 "NOT " or nothing;
    // one mark, bound to "%text%".
    const char* containsCondition = "%1 %2LIKE ?";
    // Statements may call the program's own functions (CustomerDatabase::defineTextFunction);
    // otherwise the reader of the rows applies them.
    bool programFunctions = true;
    // Appended to a SELECT of records inside a transaction to keep other writers off them until
    // it ends; empty where the transaction keeps every other writer out as it is.
    const char* lockRows = "";
};

// A test of a text that statements call as a function of the book, name(text, query): 1 when it
// holds, 0 when not, NULL when the text or the query is NULL.
class TextTest {
public:
    virtual ~TextTest() = default;
    virtual bool holds(QByteArrayView utf8) const = 0;
};
// The test for one query, made once per statement (its query is the same for every row); null
// when the query finds nothing.
using TextTestMaker = std::unique_ptr<TextTest> (*)(const QString& query);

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

    // For the books: a call of this thread begins to wait (true) or has stopped waiting.
    static void tell(bool waiting);

private:
    std::function<void(bool)> m_notify;
    BusyWaitNotice* m_outer = nullptr;
    bool m_waiting = false;
};

// What a window shows while a call of its waits for another program's lock (on a shared book,
// another computer's save).
inline QString databaseWaitText(bool shared = false) {
    return shared ? QStringLiteral("正在等待其他电脑完成保存……")
                  : QStringLiteral("正在等待数据库，请稍等……");
}

class CustomerDatabase;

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

    bool isValid() const { return m_statement != nullptr; }
    // Why the statement could not be prepared.
    DbStatus prepareStatus() const { return m_prepareStatus; }
    // Binds the values (in parameter order) and steps the statement to its end.
    DbStatus run(const SqlValues& values);
    void close();

private:
    friend class CustomerDatabase;
    CustomerDatabase* m_db = nullptr;
    quint64 m_bookSerial = 0; // the open book the statement was prepared on
    std::unique_ptr<BookStatement> m_statement;
    DbStatus m_prepareStatus;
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
    bool failed() const { return !m_failure.ok; }
    // The failure: its kind, the engine's text and the reason.
    const DbStatus& status() const { return m_failure; }
    // The engine's own text of the failure.
    QString errorText() const;
    // Why the statement failed, in words a user reads (Chinese).
    QString reason() const { return m_failure.reason; }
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
    // The value as the book holds it: NULL, an integer, a real number or a text.
    SqlValue valueAt(int index) const;
    // How the book keeps a column's value: what an ORDER BY of it goes by (NULL lowest, numbers
    // before texts, texts before blobs). A server's text columns hold texts or NULL. Asked before
    // the value is read as text, which may change what the book says of it.
    enum class Stored : unsigned char { Null, Integer, Real, Text, Blob };
    Stored storedAt(int index) const;

    // The data version (CustomerDatabase::dataVersion) of the rows: read while the statement
    // holds its snapshot, so a list knows the state of the book it shows.
    std::optional<qint64> dataVersion() const;

private:
    friend class CustomerDatabase;
    CustomerDatabase* m_db = nullptr;
    std::unique_ptr<BookRows> m_rows;
    bool m_atEnd = true;
    DbStatus m_failure = DbStatus::success();
};

// One record of a change of many (CustomerDatabase::updateRecords): the fields of the mask (bit
// f for field f, 1..12) get the values, in field order.
struct RecordUpdate {
    qint64 id = 0;
    quint32 fields = 0;
    SqlValues values;
};

// How one record of such a change went.
enum class RecordWritten { Written, Gone, Failed };

// A book opened on one thread (CustomerDatabase::openServerBook, beside the window) for a handle
// to take on another (take): the handle stays as it was until the book is there.
class OpenedBook {
public:
    OpenedBook();
    OpenedBook(OpenedBook&&) noexcept;
    OpenedBook& operator=(OpenedBook&&) noexcept;
    ~OpenedBook();
    // Opened, or why not.
    DbStatus status;

private:
    friend class CustomerDatabase;
    std::unique_ptr<Book> m_book;
    // Its 回收站, looked for where it was opened (none: m_binError says why).
    const BinTables* m_binTables = nullptr;
    DbStatus m_binError;
};

// An import kept in the book beside its records (on a server): the same import tried again after
// its first try did commit is known by its key and refused.
struct ImportBatch {
    QString key;    // what the import is known by (the SHA-256 of the file's bytes)
    QString source; // the file's name, for the seller who asks which
    qint64 rows = 0;
    QDateTime savedAt; // when it was saved; local time
};

// The customer book: a file beside the program or a book on a server that several computers
// share, behind one handle. Calls from several threads are serialized, and a transaction belongs
// to the thread that began it: other threads' calls wait until it commits or rolls back. Where
// the book has a reading connection beside its own (a server), a query of a thread that holds no
// transaction reads there and sees only what was committed.
class CustomerDatabase {
public:
    CustomerDatabase();
    ~CustomerDatabase();
    CustomerDatabase(const CustomerDatabase&) = delete;
    CustomerDatabase& operator=(const CustomerDatabase&) = delete;

    bool isOpen() const;
    // Opens the book of a file. With createIfMissing false the file must exist and be readable
    // as a plain file first.
    DbStatus open(const QString& path, bool createIfMissing);
    // Opens the book on a server: conninfo is a postgresql:// URL or libpq's key=value text;
    // password, when given, is used instead of libpq's own sources (~/.pgpass, PGPASSWORD). The
    // server's book must hold the program's tables (server-init makes them).
    DbStatus openServer(const QString& conninfo, const QString& password = {});
    // The same in two steps: the connection is made (on any thread, it may wait for the server),
    // and a closed handle takes the book made (on its own thread, at once). take returns the
    // book's status; a handle that is open takes nothing.
    static OpenedBook openServerBook(const QString& conninfo, const QString& password = {});
    DbStatus take(OpenedBook opened);
    void close();

    // What the open book is (a closed handle tells a file's traits with no file).
    BookTraits traits() const;
    const SqlDialect& dialect() const;

    DbStatus execute(const QString& sql, const SqlValues& values = {});
    ResultSet query(const QString& sql, const SqlValues& values = {});
    PreparedStatement prepareStatement(const QString& sql);
    // The same for "INSERT INTO t (columns) VALUES (?, …)" run for many rows inside the
    // caller's transaction (a save of new rows, an import): where the book can, the rows are
    // streamed to it rather than sent one statement at a time. A row the book refuses is then
    // told only when the stream ends (at the next other call, at the latest the commit, which
    // fails with its reason): there any failed row loses the whole transaction anyway.
    PreparedStatement prepareAppend(const QString& insertSql);
    // Changes the records of the updates inside the caller's transaction, with as few round trips
    // as the book allows; a mask of no field only looks whether the record is there, and several
    // updates of one id are made in their order. written gets one entry per update: a record
    // whose statement failed alone is Failed, and the others go on. The status fails only when
    // the change as a whole cannot go on (its statement cannot be prepared, or the book ended the
    // transaction by itself): then nothing of it counts.
    DbStatus updateRecords(std::span<const RecordUpdate> updates,
                           std::vector<RecordWritten>* written);
    // Runs statement (an UPDATE or DELETE of khlist_tolu without its WHERE; values bound to its
    // marks) for the records of ids inside the caller's transaction; the book adds the condition
    // on the id, and where it can the whole set goes in one statement (a round trip on a server)
    // rather than one per record. written as for updateRecords: Gone for a record that is not
    // there (any more), Failed for one whose statement failed alone; the status fails only when
    // the change as a whole cannot go on. *recordFailure (when asked) gets why the first Failed
    // record failed.
    DbStatus changeRecords(const QString& statement, const SqlValues& values,
                           std::span<const qint64> ids, std::vector<RecordWritten>* written,
                           DbStatus* recordFailure = nullptr);

    // Inside the caller's transaction: the import of that key the book keeps, if it keeps one;
    // *error set when it cannot be asked.
    std::optional<ImportBatch> importedBatch(const QString& key, DbStatus* error);
    // Keeps the import in the book, inside the caller's transaction (committed with its rows);
    // fails as DuplicateBatch when the book has one of the same key already. A book that keeps
    // no imports (the file, whose commit is never in doubt) succeeds and keeps nothing.
    DbStatus keepImportBatch(const ImportBatch& batch);

    // How a change whose commit went unanswered (a LostCommit status) ended, asked again of the
    // book's server: the lookup, which needs neither this handle nor the book to stay open and
    // runs on any thread, answers success when the change was saved, LostCommit while it still
    // cannot tell, and another failure when it was not saved. Null for any other status.
    std::function<DbStatus()> outcomeLookup(const DbStatus& unknown);
    // Told, on the committing thread and with the handle's lock held (post, do not wait), of each
    // commit whose outcome is unknown, with its lookup; null: nobody is told.
    void setUnknownOutcomeListener(std::function<void(std::function<DbStatus()> lookUp)> listener);

    DbStatus beginTransaction();
    // The same, for a change made from what a list shows: when another connection has committed
    // since the data version was read (see dataVersion), the list is older than the data and its
    // rows may name other records now, so nothing is begun and the failure's kind is
    // ChangedElsewhere.
    DbStatus beginTransactionUnchangedSince(qint64 dataVersion);
    DbStatus commitTransaction();
    DbStatus rollbackTransaction();
    // False once the book has ended a transaction by itself (a full disk, an I/O error, a failed
    // statement on a server): what ran since then was not part of it.
    bool inTransaction() const;

    // The file's path; for a server book its connection text.
    QString path() const;

    // The book's data version: it changes whenever another connection commits (another program,
    // a command-line job), never for this connection's own writes; on a server it changes with a
    // restore (see BookTraits). Empty when it cannot be read: the book is closed, or, without
    // wait, another thread is using the connection or another program is writing the file (it is
    // asked again later then).
    std::optional<qint64> dataVersion(bool wait = true);

    // For a job that reads the book once through, in order, to write it out elsewhere: its
    // memory stays small whatever the size of the book (Book::readOnceThrough). Called before
    // open(), it applies from the first read on.
    void readOnceThrough();

    // How long a statement waits for another program's lock before it fails as busy; applies to
    // the open book and to later opens.
    void setBusyTimeout(int milliseconds);

    // Makes a function of two texts known to the book's statements under name (see TextTest);
    // false when the book's statements cannot call the program's functions
    // (SqlDialect::programFunctions). A book opened anew needs it again.
    bool defineTextFunction(const char* name, TextTestMaker make);

    // A watcher of the open book's changes made by others (book_watcher.h), not yet started.
    BookWatcher* newWatcher(QObject* parent);

    // A backup of the whole book into a file of the program's own kind (a complete customer
    // database), written beside target and renamed over it once whole. pagesPerStep: how much
    // of a file's book is copied while the connection is held (other threads go on between).
    WriteResult writeBackup(const QString& target, int pagesPerStep);
    // A copy of the book's file as the file it is, for a book the backup cannot read (damaged);
    // fails where the book is no file.
    WriteResult copyAsIs(const QString& target);
    // Replaces the whole content of the book by the customer rows of a backup file, in one
    // transaction of the book: a failure midway leaves it as it was.
    WriteResult restoreFrom(const QString& backupPath);

    // ---- the 回收站 (recycle_bin.h)
    // Opens the bin of the open book: for a file a file of its own beside it (made when
    // missing), for a server book its tables there (made when missing, where the account may).
    // Without it the book works as before and keeps nothing: hasBin() is false and binProblem()
    // says why. The features' statements never name it; they keep records through the calls
    // below, inside their own transaction.
    // wait false (the window's thread at its start): another program's lock is not waited for;
    // the bin is then opened at the next transaction's begin, before anything is changed.
    DbStatus openBin(bool wait = true);
    // Whether it is open; asked without waiting for another thread's call.
    bool hasBin() const;
    QString binProblem() const;
    const BinTables* binTables() const;
    // How many days the bin keeps what it holds (at least 1); asked without waiting.
    void setBinKeepDays(int days);
    int binKeepDays() const;
    // The bin's clock: milliseconds since 1970-01-01 UTC (the system's unless set, as tests do).
    void setClock(std::function<qint64()> msSinceEpoch);
    qint64 now() const;
    // Inside the caller's transaction: makes the change's entry in the bin (*entry; 0 when the
    // book keeps no bin, and the calls below then keep nothing), taking out now and then what is
    // older than the keeping time.
    DbStatus beginBinEntry(BinAction action, qint64* entry);
    // Keeps the records of the ids as they are now: before the change (Before), or once it is
    // made (After). An id of no record is passed over, one given twice is kept once. One call
    // for a whole batch: where the book can, one statement. After a change that wrote only some
    // fields (bit f for field f), only those are kept: the others are as before it.
    DbStatus keepInBin(qint64 entry, BinSide side, std::span<const qint64> ids,
                       quint32 fields = kEveryKeptField);
    // Every field but the id.
    static constexpr quint32 kEveryKeptField = ((1u << 13) - 1) & ~1u;
    // Keeps, as the change left them, the records added since aboveId was the highest id (an
    // import's or a save's new records: the transaction keeps every other writer out).
    DbStatus keepAddedInBin(qint64 entry, qint64 aboveId);
    // Takes records of the entry out of the bin again: their change was not made after all.
    DbStatus dropFromBin(qint64 entry, std::span<const qint64> ids);
    // The highest record id, 0 for an empty book.
    DbStatus highestId(qint64* id);

    // For the books (db/): the connection's lock, and the open book (null when closed).
    std::recursive_mutex& connectionMutex() const { return m_mutex; }
    Book* book() const { return m_book.get(); }

private:
    friend class ResultSet;
    friend class PreparedStatement;
    void releaseTransaction();
    void openWantedBin();
    ResultSet resultOf(std::unique_ptr<BookRows> rows, const DbStatus& error, bool locked);
    DbStatus adopt(std::unique_ptr<Book> book);
    // The bin found for the book just adopted (or why none), m_mutex held.
    void takeBin(const BinTables* tables, const DbStatus& error);

    mutable std::recursive_mutex m_mutex;
    std::unique_ptr<Book> m_book;
    // Counts the books opened: a statement of an earlier one is not closed on a later one.
    quint64 m_bookSerial = 0;
    // Reads of a thread without a transaction go beside the book's connection; what the book
    // is. Set at open.
    bool m_readsBeside = false;
    BookTraits m_traits;
    const SqlDialect* m_dialect = nullptr;
    QString m_path;
    // The thread of the open transaction's begin (a server's queries of it read inside it).
    std::thread::id m_transactionThread;
    // Depth of the extra lock held by the thread that owns the open transaction.
    int m_transactionLocks = 0;
    int m_busyTimeoutMs = 5000;
    bool m_onceThrough = false; // readOnceThrough()
    // Read without the connection's lock: the window asks them while a save may hold it.
    std::atomic<const BinTables*> m_binTables{nullptr};
    std::atomic<int> m_binKeepDays{Settings::kDefaultBinKeepDays};
    QString m_binProblem;
    bool m_binWanted = false;
    std::function<qint64()> m_clock;
    // When this handle last took out what the bin keeps no longer (its clock).
    qint64 m_binExpiredAt = 0;
    std::function<void(std::function<DbStatus()>)> m_unknownOutcomeListener;
};

} // namespace qh
