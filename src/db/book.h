#pragma once

#include "db/customer_database.h"

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QObject;

namespace qh {

// What keeps the customer book behind CustomerDatabase: one class per engine, in db/ only. The
// handle serializes the calls (its connection lock) and keeps the transactions' ownership; a
// book's calls run with that lock held unless they say otherwise.

// The rows of one query as the book reads them. Made before the first row: next() moves there.
class BookRows {
public:
    virtual ~BookRows() = default;
    // The rows are read on the book's own connection, so stepping and closing them hold the
    // connection's lock; otherwise they have a connection of their own.
    virtual bool onBookConnection() const = 0;
    // Moves to the next row; false at the end or on a failure (*error set then).
    virtual bool next(DbStatus* error) = 0;
    virtual int columnCount() const = 0;
    virtual QByteArrayView columnName(int index) const = 0;
    // Of the current row; an index outside the columns reads as NULL.
    virtual bool isNull(int index) const = 0;
    virtual QByteArrayView utf8(int index) const = 0;
    virtual qint64 integer(int index) const = 0;
    virtual double real(int index) const = 0;
    virtual SqlValue value(int index) const = 0;
    // How the value is kept (ResultSet::storedAt); a book of typed columns keeps a text column's
    // values as texts.
    virtual ResultSet::Stored stored(int index) const {
        return isNull(index) ? ResultSet::Stored::Null : ResultSet::Stored::Text;
    }
    // The book's data version in the snapshot the rows are read from, where they have one.
    virtual std::optional<qint64> snapshotVersion() const { return std::nullopt; }
};

// A statement prepared on the book, run many times.
class BookStatement {
public:
    virtual ~BookStatement() = default;
    virtual DbStatus run(const SqlValues& values) = 0;
    // Lets go of what the book keeps for it; only while the book it was prepared on is open.
    virtual void close() = 0;
};

class Book {
public:
    virtual ~Book() = default;

    virtual BookTraits traits() const = 0;
    virtual const SqlDialect& dialect() const = 0;
    virtual QString path() const = 0;

    virtual DbStatus execute(const QString& sql, const SqlValues& values) = 0;
    // Rows on the book's own connection (inside the caller's transaction where one is open);
    // null with *error set when the statement cannot run.
    virtual std::unique_ptr<BookRows> query(const QString& sql, const SqlValues& values,
                                            DbStatus* error) = 0;
    // The book reads rows beside its connection, from a snapshot of their own, when the calling
    // thread holds no transaction: queryBeside then runs without the connection's lock.
    virtual bool readsBeside() const { return false; }
    virtual std::unique_ptr<BookRows> queryBeside(const QString& sql, const SqlValues& values,
                                                  DbStatus* error) {
        return query(sql, values, error);
    }
    // Null with *error set when the statement cannot be prepared.
    virtual std::unique_ptr<BookStatement> prepare(const QString& sql, DbStatus* error) = 0;
    virtual std::unique_ptr<BookStatement> prepareAppend(const QString& insertSql,
                                                         DbStatus* error) {
        return prepare(insertSql, error);
    }
    // CustomerDatabase::updateRecords; the default runs one statement per record.
    virtual DbStatus updateRecords(std::span<const RecordUpdate> updates,
                                   std::vector<RecordWritten>* written);
    // CustomerDatabase::changeRecords; the default runs the statement once per record.
    virtual DbStatus changeRecords(const QString& statement, const SqlValues& values,
                                   std::span<const qint64> ids, std::vector<RecordWritten>* written,
                                   DbStatus* recordFailure);
    // CustomerDatabase::importedBatch and keepImportBatch; a book that keeps no batches has
    // none and keeps none.
    virtual std::optional<ImportBatch> importedBatch(const QString& /*key*/, DbStatus* error) {
        *error = DbStatus::success();
        return std::nullopt;
    }
    virtual DbStatus keepImportBatch(const ImportBatch& /*batch*/) { return DbStatus::success(); }
    // CustomerDatabase::outcomeLookup; null where a commit's outcome is never unknown.
    virtual std::function<DbStatus()> outcomeLookup(const DbStatus& /*unknown*/) const {
        return {};
    }

    // Begins a write transaction; *version (when asked) is the data version read once the
    // transaction holds off every other writer.
    virtual DbStatus begin(std::optional<qint64>* version) = 0;
    virtual DbStatus commit() = 0;
    virtual DbStatus rollback() = 0;
    virtual bool inTransaction() const = 0;
    // wait false: give up at once rather than wait for another program's lock.
    virtual std::optional<qint64> dataVersion(bool wait) = 0;
    virtual void setBusyTimeout(int /*milliseconds*/) {}
    // CustomerDatabase::readOnceThrough: a book that sorts on its own side needs nothing.
    virtual void readOnceThrough() {}
    virtual bool defineTextFunction(const char* /*name*/, TextTestMaker /*make*/) { return false; }

    // The 回收站 (recycle_bin.h): opens it beside the book and names its tables; null with
    // *error set when the book keeps none. wait false: give up at once (busy) rather than wait
    // for another program's lock.
    virtual const BinTables* openBin(bool wait, DbStatus* error);
    // CustomerDatabase::keepInBin on the open bin; the default runs one statement per record.
    virtual DbStatus keepInBin(const BinTables& bin, qint64 entry, BinSide side,
                               std::span<const qint64> ids, quint32 fields);

    virtual BookWatcher* newWatcher(CustomerDatabase& db, QObject* parent) = 0;
    // These hold the connection's lock themselves, as long as they need it.
    virtual WriteResult writeBackup(CustomerDatabase& db, const QString& target,
                                    int pagesPerStep) = 0;
    virtual WriteResult copyAsIs(CustomerDatabase& db, const QString& target) = 0;
    virtual WriteResult restoreFrom(CustomerDatabase& db, const QString& backupPath) = 0;
};

} // namespace qh
