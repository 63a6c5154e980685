/*
 * Passes calls on to the open Book under one recursive mutex and hands out rows and statements
 * that find their way back to it. A transaction keeps that mutex locked from begin to commit or
 * rollback on one thread, so other threads' calls that need the connection wait. ResultSet and
 * PreparedStatement hold a plain pointer to the database and lock it when they use its connection,
 * so they must not outlive it. m_bookSerial grows with each book taken in and tells statements of
 * an earlier book apart. Book's default loops over many records are here too.
 */
#include "db/customer_database.h"

#include "db/book.h"
#include "db/customer_rows.h"
#include "db/pg_book.h"
#include "db/sqlite_book.h"

#include <map>

namespace qh {

namespace {

// The innermost notice of this thread; null when nobody here wants to hear of waits.
thread_local BusyWaitNotice* t_busyNotice = nullptr;

DbStatus notOpen() {
    return DbStatus::failure(DbErrorKind::NotOpen, QStringLiteral("database is not open"));
}

// Decides by the first word whether query() may read beside the connection: "select id, …" gives
// "SELECT I". A statement that opens with a comment is not recognized and runs on the connection.
bool readsRows(const QString& sql) {
    const QString head = sql.trimmed().left(8).toUpper();
    return head.startsWith(QLatin1String("SELECT")) || head.startsWith(QLatin1String("WITH")) ||
           head.startsWith(QLatin1String("VALUES"));
}

} // namespace

// ---------------------------------------------------------------- BusyWaitNotice

BusyWaitNotice::BusyWaitNotice(std::function<void(bool waiting)> notify)
    : m_notify(std::move(notify)), m_outer(t_busyNotice) {
    // Notices nest as a stack through m_outer: one made inside another hides it, and must be
    // destroyed first and on the same thread for the outer one to be put back.
    t_busyNotice = this;
}

BusyWaitNotice::~BusyWaitNotice() {
    t_busyNotice = m_outer;
}

void BusyWaitNotice::tell(bool waiting) {
    BusyWaitNotice* notice = t_busyNotice;
    // Only a change of state is passed on, so a wait of many retries is told once when it starts
    // and once when it ends. m_waiting is set before the call, so a notify that leads back here
    // with the same state stops at once.
    if (!notice || notice->m_waiting == waiting)
        return;
    notice->m_waiting = waiting;
    if (notice->m_notify)
        notice->m_notify(waiting);
}

// ---------------------------------------------------------------- ResultSet

ResultSet::ResultSet() = default;

// The source is left without rows, at its end and without a failure, so its destructor closes
// nothing and reading it yields NULL.
ResultSet::ResultSet(ResultSet&& o) noexcept
    : m_db(o.m_db), m_rows(std::move(o.m_rows)), m_atEnd(o.m_atEnd),
      m_failure(std::move(o.m_failure)) {
    o.m_atEnd = true;
    o.m_failure = DbStatus::success();
}

ResultSet& ResultSet::operator=(ResultSet&& o) noexcept {
    if (this != &o) {
        // The rows held so far are closed first, while m_db still names the database whose lock
        // they may need.
        close();
        m_db = o.m_db;
        m_rows = std::move(o.m_rows);
        m_atEnd = o.m_atEnd;
        m_failure = std::move(o.m_failure);
        o.m_atEnd = true;
        o.m_failure = DbStatus::success();
    }
    return *this;
}

ResultSet::~ResultSet() {
    close();
}

// False means the end or a failure, and m_failure tells which; either is final. The first row is
// already current when query() returns, so calling this before reading would skip it.
bool ResultSet::next() {
    if (m_atEnd || !m_rows)
        return false;
    DbStatus error = DbStatus::success();
    bool row = false;
    // Rows with a connection of their own are stepped without the lock, and so do not wait for a
    // save in another thread.
    if (m_rows->onBookConnection()) {
        std::lock_guard lock(m_db->m_mutex);
        row = m_rows->next(&error);
    } else {
        row = m_rows->next(&error);
    }
    if (!row) {
        m_atEnd = true;
        if (!error.ok)
            m_failure = error;
    }
    return row;
}

QString ResultSet::errorText() const {
    return m_failure.detail.isEmpty() ? m_failure.reason : m_failure.detail;
}

// May be called again. m_failure stays, so the reason can still be asked for after closing.
void ResultSet::close() {
    if (m_rows) {
        // Rows read on the book's connection use it on closing.
        std::unique_lock lock(m_db->m_mutex, std::defer_lock);
        if (m_rows->onBookConnection())
            lock.lock();
        m_rows.reset();
    }
    m_atEnd = true;
}

// The rows' own snapshot goes first: another program may have committed since, and the
// connection's version would then claim more than the rows show. After close() only the
// connection's version is left.
std::optional<qint64> ResultSet::dataVersion() const {
    if (m_rows) {
        if (const std::optional<qint64> v = m_rows->snapshotVersion())
            return v;
    }
    return m_db ? m_db->dataVersion() : std::nullopt;
}

int ResultSet::columnCount() const {
    return m_rows ? m_rows->columnCount() : 0;
}

// Case is ignored and the first of equal names wins. The -1 for an unknown name may go straight to
// the readers below, as an index outside the columns reads as NULL.
int ResultSet::columnIndex(const char* name) const {
    const int n = columnCount();
    const QByteArrayView wanted(name);
    for (int i = 0; i < n; ++i) {
        if (m_rows->columnName(i).compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// This and the readers below need a current row: at the end, after a failure or after close() they
// give NULL, an empty text or 0 without asking the rows.
bool ResultSet::isNullAt(int index) const {
    return m_atEnd || !m_rows || m_rows->isNull(index);
}

QByteArrayView ResultSet::utf8At(int index) const {
    return m_atEnd || !m_rows ? QByteArrayView() : m_rows->utf8(index);
}

QString ResultSet::textAt(int index) const {
    return QString::fromUtf8(utf8At(index));
}

// Narrows to int; values past 2147483647 need integer64At().
int ResultSet::integerAt(int index) const {
    return int(integer64At(index));
}

qint64 ResultSet::integer64At(int index) const {
    return m_atEnd || !m_rows ? 0 : m_rows->integer(index);
}

double ResultSet::doubleAt(int index) const {
    return m_atEnd || !m_rows ? 0.0 : m_rows->real(index);
}

SqlValue ResultSet::valueAt(int index) const {
    return m_atEnd || !m_rows ? SqlValue(nullptr) : m_rows->value(index);
}

ResultSet::Stored ResultSet::storedAt(int index) const {
    return m_atEnd || !m_rows ? Stored::Null : m_rows->stored(index);
}

// ---------------------------------------------------------------- PreparedStatement

PreparedStatement::PreparedStatement() = default;

PreparedStatement::PreparedStatement(PreparedStatement&& o) noexcept
    : m_db(o.m_db), m_bookSerial(o.m_bookSerial), m_statement(std::move(o.m_statement)),
      m_prepareStatus(std::move(o.m_prepareStatus)) {}

PreparedStatement& PreparedStatement::operator=(PreparedStatement&& o) noexcept {
    if (this != &o) {
        close();
        m_db = o.m_db;
        m_bookSerial = o.m_bookSerial;
        m_statement = std::move(o.m_statement);
        m_prepareStatus = std::move(o.m_prepareStatus);
    }
    return *this;
}

PreparedStatement::~PreparedStatement() {
    close();
}

// The book's part of the statement may be let go only while that same book is open. When it is
// gone (prepared under serial 3, now 4 is open), the object is just deleted.
void PreparedStatement::close() {
    if (!m_statement)
        return;
    std::lock_guard lock(m_db->m_mutex);
    if (m_db->m_book && m_db->m_bookSerial == m_bookSerial)
        m_statement->close();
    m_statement.reset();
}

DbStatus PreparedStatement::run(const SqlValues& values) {
    // A statement that could not be prepared gives that reason on every run; "statement is closed"
    // is for one that had been prepared well.
    if (!m_statement)
        return m_prepareStatus.ok
                   ? DbStatus::failure(DbErrorKind::NotOpen, QStringLiteral("statement is closed"))
                   : m_prepareStatus;
    std::lock_guard lock(m_db->m_mutex);
    // A book opened since is not the one this was prepared on, even if it has the same path.
    if (!m_db->m_book || m_db->m_bookSerial != m_bookSerial)
        return notOpen();
    return m_statement->run(values);
}

// ---------------------------------------------------------------- Book

DbStatus Book::updateRecords(std::span<const RecordUpdate> updates,
                             std::vector<RecordWritten>* written) {
    // Each record starts as Failed and the loop overwrites what it learns. One refused record does
    // not stop the rest: if the second of three fails, the entries are Written, Failed, Written
    // and success is returned, so callers must read written too. This needs a transaction the
    // caller has begun; without one the first failure returns.
    written->assign(updates.size(), RecordWritten::Failed);
    // One statement per set of fields: a save of many rows edited alike prepares one.
    std::map<quint32, std::unique_ptr<BookStatement>> statements;
    // Statements must be closed while their book is open, so each way out below goes through here.
    auto closeAll = [&] {
        for (auto& [fields, statement] : statements)
            statement->close();
    };
    SqlValues values;
    for (size_t i = 0; i < updates.size(); ++i) {
        const RecordUpdate& u = updates[i];
        DbStatus st = DbStatus::success();
        bool found = false;
        if (u.fields == 0) {
            // Nothing to write: the record is only looked for.
            std::unique_ptr<BookRows> rows =
                query(QStringLiteral("SELECT 1 FROM khlist_tolu WHERE id = ?"), {u.id}, &st);
            found = rows && rows->next(&st);
        } else {
            auto at = statements.find(u.fields);
            if (at == statements.end()) {
                DbStatus prepared;
                std::unique_ptr<BookStatement> statement =
                    prepare(updateCustomerSql(u.fields), &prepared);
                if (!statement) {
                    // The statement itself cannot run: no record of the change can be written.
                    closeAll();
                    return prepared;
                }
                at = statements.emplace(u.fields, std::move(statement)).first;
            }
            // The id follows the field values as the last parameter: two values and id 7 bind as
            // v1, v2, 7.
            values = u.values;
            values.emplace_back(u.id);
            st = at->second->run(values);
            // An UPDATE of a record deleted meanwhile succeeds and changes nothing.
            found = st.changes > 0;
        }
        if (st.ok) {
            (*written)[i] = found ? RecordWritten::Written : RecordWritten::Gone;
            continue;
        }
        // The book ended the transaction by itself: what ran before is undone, and what follows
        // would be written on its own.
        if (!inTransaction()) {
            closeAll();
            // Entries already marked Written may now be undone; the failure returned goes before
            // them.
            return st;
        }
    }
    closeAll();
    return DbStatus::success();
}

DbStatus Book::changeRecords(const QString& statement, const SqlValues& values,
                             std::span<const qint64> ids, std::vector<RecordWritten>* written,
                             DbStatus* recordFailure) {
    written->assign(ids.size(), RecordWritten::Failed);
    DbStatus prepared;
    // The caller's statement must stop short of its where clause, and its parameters come before
    // the id. With values {A} and ids 5 and 9, the runs bind A, 5 and then A, 9.
    std::unique_ptr<BookStatement> each =
        prepare(statement + QStringLiteral(" where id=?"), &prepared);
    if (!each)
        return prepared;
    SqlValues bound = values;
    // A place for the id, overwritten in each round.
    bound.emplace_back(qint64(0));
    for (size_t i = 0; i < ids.size(); ++i) {
        bound.back() = ids[i];
        const DbStatus st = each->run(bound);
        if (st) {
            // No record of that id: another computer deleted it.
            (*written)[i] = st.changes > 0 ? RecordWritten::Written : RecordWritten::Gone;
            continue;
        }
        // The first failure is kept; later ones show just as Failed in written. recordFailure may
        // be null.
        if (recordFailure && recordFailure->reason.isEmpty())
            *recordFailure = st;
        // The book ended the transaction by itself: what ran before is undone, and what follows
        // would be written on its own.
        if (!inTransaction()) {
            each->close();
            return st;
        }
    }
    each->close();
    return DbStatus::success();
}

// ---------------------------------------------------------------- CustomerDatabase

CustomerDatabase::CustomerDatabase() = default;

CustomerDatabase::~CustomerDatabase() {
    close();
}

bool CustomerDatabase::isOpen() const {
    std::lock_guard lock(m_mutex);
    return m_book != nullptr;
}

// The caller holds the lock. What traits(), dialect(), path() and query() read without it is
// copied out before the book moves into m_book. The new serial makes statements of an earlier book
// unusable.
DbStatus CustomerDatabase::adopt(std::unique_ptr<Book> book) {
    m_readsBeside = book->readsBeside();
    m_traits = book->traits();
    m_dialect = &book->dialect();
    m_path = book->path();
    m_book = std::move(book);
    ++m_bookSerial;
    // The wish may date from before this book: it is remembered with no book open and outlives
    // close().
    if (m_onceThrough)
        m_book->readOnceThrough();
    return DbStatus::success();
}

DbStatus CustomerDatabase::open(const QString& path, bool createIfMissing) {
    std::lock_guard lock(m_mutex);
    // A book already open stays, whatever path is asked for; close() must come first to change
    // books.
    if (m_book)
        return DbStatus::success();
    DbStatus error;
    std::unique_ptr<SqliteBook> book =
        SqliteBook::open(path, createIfMissing, m_busyTimeoutMs, &error);
    if (!book)
        return error;
    return adopt(std::move(book));
}

OpenedBook::OpenedBook() = default;
OpenedBook::OpenedBook(OpenedBook&&) noexcept = default;
OpenedBook& OpenedBook::operator=(OpenedBook&&) noexcept = default;
OpenedBook::~OpenedBook() = default;

// Connects without a handle's lock or members, so the wait for the server holds up nobody who uses
// one; take() then brings the result in. The bin is tried here too, without waiting, and its
// failure is kept apart from the book's status.
OpenedBook CustomerDatabase::openServerBook(const QString& conninfo, const QString& password) {
    OpenedBook opened;
    opened.m_book = PgBook::open(conninfo, password, &opened.status);
    if (opened.m_book) {
        opened.status = DbStatus::success();
        opened.m_binTables = opened.m_book->openBin(false, &opened.m_binError);
    }
    return opened;
}

DbStatus CustomerDatabase::take(OpenedBook opened) {
    std::lock_guard lock(m_mutex);
    // A book already open is not replaced, and the refused one closes with the parameter. An
    // attempt that brought no book passes its own status on.
    if (m_book || !opened.m_book)
        return opened.m_book ? DbStatus::failure(DbErrorKind::NotOpen,
                                                 QStringLiteral("database is open already"))
                             : opened.status;
    // It was opened without knowing this handle's timeout.
    opened.m_book->setBusyTimeout(m_busyTimeoutMs);
    const DbStatus adopted = adopt(std::move(opened.m_book));
    if (adopted)
        takeBin(opened.m_binTables, opened.m_binError);
    return adopted;
}

DbStatus CustomerDatabase::openServer(const QString& conninfo, const QString& password) {
    std::lock_guard lock(m_mutex);
    if (m_book)
        return DbStatus::success();
    DbStatus error;
    std::unique_ptr<PgBook> book = PgBook::open(conninfo, password, &error);
    if (!book)
        return error;
    return adopt(std::move(book));
}

void CustomerDatabase::close() {
    std::lock_guard lock(m_mutex);
    if (!m_book)
        return;
    // The path, the busy timeout and the once-through wish outlive the book; the state cleared
    // below belongs to it.
    m_book.reset();
    m_readsBeside = false;
    m_traits = BookTraits{};
    m_binTables = nullptr;
    m_binProblem.clear();
    m_binWanted = false;
    m_binExpiredAt = 0;
    m_dialect = nullptr;
    // Closed inside a transaction: the lock that beginTransaction() kept is given back here, or
    // other threads would wait forever. That takes the thread that began it, which is the only one
    // to get past the guard above meanwhile.
    while (m_transactionLocks > 0)
        releaseTransaction();
}

// These are fixed for as long as the book is open: read without waiting for a save's lock (the
// window asks them).
BookTraits CustomerDatabase::traits() const {
    return m_traits;
}

const SqlDialect& CustomerDatabase::dialect() const {
    static const SqlDialect none;
    // Read once, so that the test and the use see the same pointer even if close() clears it in
    // between.
    const SqlDialect* dialect = m_dialect;
    return dialect ? *dialect : none;
}

QString CustomerDatabase::path() const {
    return m_path;
}

DbStatus CustomerDatabase::execute(const QString& sql, const SqlValues& values) {
    std::lock_guard lock(m_mutex);
    if (!m_book)
        return notOpen();
    return m_book->execute(sql, values);
}

// locked tells that the caller holds m_mutex. Null rows always give a result with a failure, even
// where the book set no reason, so an empty result is not mistaken for a query that ran.
ResultSet CustomerDatabase::resultOf(std::unique_ptr<BookRows> rows, const DbStatus& error,
                                     bool locked) {
    ResultSet rs;
    rs.m_db = this;
    if (!rows) {
        rs.m_failure = error.ok ? notOpen() : error;
        return rs;
    }
    rs.m_rows = std::move(rows);
    rs.m_atEnd = false;
    // Positioned on the first row; the caller's lock still holds for rows of the connection.
    if (locked || !rs.m_rows->onBookConnection()) {
        DbStatus failed = DbStatus::success();
        if (!rs.m_rows->next(&failed)) {
            rs.m_atEnd = true;
            if (!failed.ok)
                rs.m_failure = failed;
        }
    } else {
        // The rows need the connection and the caller does not hold its lock, so next() takes it.
        rs.next();
    }
    return rs;
}

ResultSet CustomerDatabase::query(const QString& sql, const SqlValues& values) {
    std::unique_lock lock(m_mutex, std::defer_lock);
    if (m_readsBeside && readsRows(sql)) {
        // Such reads do not wait for another thread's transaction: they read beside it. Inside
        // the caller's own transaction the rows must be read there, where its writes are seen.
        lock.try_lock();
        // The try succeeds when nobody holds the mutex, and also for the thread whose transaction
        // holds it, as it is recursive; the count and the thread id tell the two apart.
        const bool ownTransaction = lock.owns_lock() && m_transactionLocks > 0 &&
                                    m_transactionThread == std::this_thread::get_id();
        if (!ownTransaction) {
            Book* book = m_book.get();
            // Let go before reading, so that a long query holds up no other thread.
            if (lock.owns_lock())
                lock.unlock();
            if (!book)
                return resultOf(nullptr, notOpen(), false);
            DbStatus error = DbStatus::success();
            std::unique_ptr<BookRows> rows = book->queryBeside(sql, values, &error);
            return resultOf(std::move(rows), error, false);
        }
    } else {
        lock.lock();
    }
    if (!m_book)
        return resultOf(nullptr, notOpen(), true);
    DbStatus error = DbStatus::success();
    std::unique_ptr<BookRows> rows = m_book->query(sql, values, &error);
    return resultOf(std::move(rows), error, true);
}

PreparedStatement CustomerDatabase::prepareStatement(const QString& sql) {
    std::lock_guard lock(m_mutex);
    PreparedStatement ps;
    ps.m_db = this;
    ps.m_bookSerial = m_bookSerial;
    if (!m_book) {
        ps.m_prepareStatus = notOpen();
        return ps;
    }
    ps.m_statement = m_book->prepare(sql, &ps.m_prepareStatus);
    if (ps.m_statement)
        ps.m_prepareStatus = DbStatus::success();
    return ps;
}

PreparedStatement CustomerDatabase::prepareAppend(const QString& insertSql) {
    std::lock_guard lock(m_mutex);
    PreparedStatement ps;
    ps.m_db = this;
    ps.m_bookSerial = m_bookSerial;
    if (!m_book) {
        ps.m_prepareStatus = notOpen();
        return ps;
    }
    ps.m_statement = m_book->prepareAppend(insertSql, &ps.m_prepareStatus);
    if (ps.m_statement)
        ps.m_prepareStatus = DbStatus::success();
    return ps;
}

DbStatus CustomerDatabase::updateRecords(std::span<const RecordUpdate> updates,
                                         std::vector<RecordWritten>* written) {
    std::lock_guard lock(m_mutex);
    if (!m_book) {
        // One entry for each record here too, as from the book itself, so callers may index
        // written after a failure.
        written->assign(updates.size(), RecordWritten::Failed);
        return notOpen();
    }
    return m_book->updateRecords(updates, written);
}

DbStatus CustomerDatabase::changeRecords(const QString& statement, const SqlValues& values,
                                         std::span<const qint64> ids,
                                         std::vector<RecordWritten>* written,
                                         DbStatus* recordFailure) {
    std::lock_guard lock(m_mutex);
    if (!m_book) {
        written->assign(ids.size(), RecordWritten::Failed);
        return notOpen();
    }
    return m_book->changeRecords(statement, values, ids, written, recordFailure);
}

std::optional<ImportBatch> CustomerDatabase::importedBatch(const QString& key, DbStatus* error) {
    std::lock_guard lock(m_mutex);
    if (!m_book) {
        *error = notOpen();
        return std::nullopt;
    }
    return m_book->importedBatch(key, error);
}

DbStatus CustomerDatabase::keepImportBatch(const ImportBatch& batch) {
    std::lock_guard lock(m_mutex);
    return m_book ? m_book->keepImportBatch(batch) : notOpen();
}

// Only a commit that went unanswered has an open outcome. For another status, or with no book, the
// function returned is empty and must be tested before it is called.
std::function<DbStatus()> CustomerDatabase::outcomeLookup(const DbStatus& unknown) {
    if (unknown.kind != DbErrorKind::LostCommit)
        return {};
    std::lock_guard lock(m_mutex);
    return m_book ? m_book->outcomeLookup(unknown) : std::function<DbStatus()>();
}

void CustomerDatabase::setUnknownOutcomeListener(
    std::function<void(std::function<DbStatus()> lookUp)> listener) {
    // The listener is called from commitTransaction(), on the committing thread and with the lock
    // held, so it must not wait for another thread that uses this database.
    std::lock_guard lock(m_mutex);
    m_unknownOutcomeListener = std::move(listener);
}

bool CustomerDatabase::inTransaction() const {
    std::lock_guard lock(m_mutex);
    return m_book && m_book->inTransaction();
}

DbStatus CustomerDatabase::beginTransaction() {
    // Taken here and released by commit or rollback on the same thread: until then every other
    // thread's call waits, so no one else's statement can land inside this transaction.
    m_mutex.lock();
    openWantedBin();
    const DbStatus st = m_book ? m_book->begin(nullptr) : notOpen();
    if (st) {
        ++m_transactionLocks;
        m_transactionThread = std::this_thread::get_id();
    } else {
        // No transaction began, so no commit or rollback will come to give the lock back.
        m_mutex.unlock();
    }
    return st;
}

DbStatus CustomerDatabase::beginTransactionUnchangedSince(qint64 dataVersion) {
    m_mutex.lock();
    openWantedBin();
    std::optional<qint64> now;
    const DbStatus st = m_book ? m_book->begin(&now) : notOpen();
    if (!st) {
        m_mutex.unlock();
        return st;
    }
    ++m_transactionLocks;
    m_transactionThread = std::this_thread::get_id();
    // Compared inside the transaction, where no other writer can commit any more; a check made
    // before it could be out of date by the first write. A version that cannot be read counts as
    // changed. Asked for 41 and finding 42, the transaction is rolled back and ChangedElsewhere
    // returned.
    if (now && *now == dataVersion)
        return st;
    // Gives back the lock taken above as well.
    rollbackTransaction();
    return DbStatus::failure(DbErrorKind::ChangedElsewhere, QStringLiteral("data changed"),
                             st.place);
}

std::optional<qint64> CustomerDatabase::dataVersion(bool wait) {
    std::unique_lock lock(m_mutex, std::defer_lock);
    // With wait false a lock held by another thread means no answer, the same as a book that is
    // not open; callers cannot tell the two apart and should ask again later.
    if (wait)
        lock.lock();
    else if (!lock.try_lock())
        return std::nullopt;
    if (!m_book)
        return std::nullopt;
    return m_book->dataVersion(wait);
}

void CustomerDatabase::readOnceThrough() {
    std::lock_guard lock(m_mutex);
    m_onceThrough = true;
    if (m_book)
        m_book->readOnceThrough();
}

void CustomerDatabase::setBusyTimeout(int milliseconds) {
    std::lock_guard lock(m_mutex);
    // Negative values become 0. The value is remembered, so it can be set before a book is there:
    // open() passes it on and take() sets it.
    m_busyTimeoutMs = std::max(0, milliseconds);
    if (m_book)
        m_book->setBusyTimeout(m_busyTimeoutMs);
}

bool CustomerDatabase::defineTextFunction(const char* name, TextTestMaker make) {
    std::lock_guard lock(m_mutex);
    return m_book && m_book->defineTextFunction(name, make);
}

BookWatcher* CustomerDatabase::newWatcher(QObject* parent) {
    std::lock_guard lock(m_mutex);
    // The watcher keeps a reference to this database and must not outlive it.
    return m_book ? m_book->newWatcher(*this, parent) : nullptr;
}

WriteResult CustomerDatabase::writeBackup(const QString& target, int pagesPerStep) {
    Book* book = nullptr;
    {
        // The lock is held just to fetch the pointer: the book takes it by itself for as long as
        // it needs, and holding it here would shut other threads out for the whole backup. The
        // pointer is then used without the lock, so the book must not be closed until this
        // returns.
        std::lock_guard lock(m_mutex);
        book = m_book.get();
    }
    if (!book)
        return {false, QStringLiteral("数据库没有打开")};
    return book->writeBackup(*this, target, pagesPerStep);
}

WriteResult CustomerDatabase::copyAsIs(const QString& target) {
    Book* book = nullptr;
    {
        std::lock_guard lock(m_mutex);
        book = m_book.get();
    }
    if (!book)
        return {false, QStringLiteral("数据库没有打开")};
    return book->copyAsIs(*this, target);
}

WriteResult CustomerDatabase::restoreFrom(const QString& backupPath) {
    Book* book = nullptr;
    {
        // Fetched and let go as in writeBackup(), with the same rule: no close() until the restore
        // has returned.
        std::lock_guard lock(m_mutex);
        book = m_book.get();
    }
    if (!book)
        return {false, QStringLiteral("数据库没有打开")};
    return book->restoreFrom(*this, backupPath);
}

void CustomerDatabase::releaseTransaction() {
    // Undoes one begin. The calling thread has the mutex locked twice, by begin and by its
    // caller's guard: this unlock takes it to 1 and the guard's end to 0, when other threads get
    // in. The thread id is therefore cleared while still locked.
    if (--m_transactionLocks == 0)
        m_transactionThread = {};
    m_mutex.unlock();
}

DbStatus CustomerDatabase::commitTransaction() {
    std::lock_guard lock(m_mutex);
    const DbStatus st = m_book ? m_book->commit() : notOpen();
    // LostCommit comes from a book, never from notOpen(), so m_book is set here. The lookup is
    // fetched before the lock is released, while the book that committed is still the one open.
    if (st.kind == DbErrorKind::LostCommit && m_unknownOutcomeListener) {
        if (std::function<DbStatus()> lookUp = m_book->outcomeLookup(st))
            m_unknownOutcomeListener(std::move(lookUp));
    }
    // Released whether the commit succeeded or not; a rollbackTransaction() after a failed commit
    // finds the count at 0 and releases nothing more.
    if (m_transactionLocks > 0)
        releaseTransaction();
    return st;
}

DbStatus CustomerDatabase::rollbackTransaction() {
    std::lock_guard lock(m_mutex);
    // Without a book there is nothing to undo, hence success where a commit would fail.
    const DbStatus st = m_book ? m_book->rollback() : DbStatus::success();
    if (m_transactionLocks > 0)
        releaseTransaction();
    return st;
}

} // namespace qh
