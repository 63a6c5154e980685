#pragma once

#include "db/customer_database.h"
#include "db/recycle_bin.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace qh {

class CustomerListModel;
class CustomerListSnapshot;

// The statements of the two bulk commands, without their condition on the record (the book adds
// it: CustomerDatabase::changeRecords).
extern const char* const kDeleteCustomerSql;
extern const char* const kUpdateRemarkSql;

// A batch remark takes the place of the remarks the records hold, or goes after them.
enum class RemarkMode { Replace, Append };
// The remark statement of the mode (without its condition) and its values: the remark, and for
// Append first the separator. An appended remark follows an existing one after kRemarkSeparator; a
// record without one (empty or NULL) gets the remark alone.
QString remarkSql(RemarkMode mode);
SqlValues remarkValues(RemarkMode mode, const QString& remark);
extern const QString kRemarkSeparator;
// What remarkSql makes of a record's remark `held`: what the list then shows.
QString remarkAfter(RemarkMode mode, const QString& held, const QString& remark);
// The remark window's line: how many records the remark changes, and what becomes of the
// remarks `holding` of them already have.
QString remarkScopeText(RemarkMode mode, int records, int holding);

// The remark as it is stored: removes, in this order and every occurrence of each, tabs, line
// breaks typed as CR LF, ASCII commas, remaining CRs, apostrophes and double quotes. Lines are
// joined without a separator; a lone LF stays.
QString cleanRemarkText(const QString& text);

// "选择的 n 个记录已删除完毕！共耗时：x.xx秒", the seconds rounded to exactly two decimals.
QString deleteDoneText(int deleted, qint64 elapsedMs);
// Panel 0 after a delete: deleteDoneText when any record was deleted, and for a delete that
// deleted none of the `selected` records a text that never reads as done.
QString deleteResultText(int selected, int deleted, qint64 elapsedMs);

// Panel 0 after a batch remark: how many customers have it now, and how many not.
QString remarkResultText(int written, int failed, bool committed);

// The one message for remarks that could not be written: the customer's name for one, the first
// ten names and the count for more. names: those of the `failed` customers the list still shows.
QString remarkFailureText(const QStringList& names, int failed);

// Told when a delete or remark of `records` records was sent but its commit went unanswered
// (why: that failure): whether it was saved is not known yet, and the seller hears once it is.
QString unansweredWriteText(int records, const DbStatus& why);

// Told when some of the selected records were deleted by someone else before the command.
QString deletedElsewhereText(int records);

// What became of one statement per record, run in one transaction.
struct RecordWrites {
    // Per record, in the order given: its statement succeeded and the transaction was committed.
    std::vector<char> written;
    int writtenCount = 0;
    int failedCount = 0;
    // Per record: its statement found no record (another computer deleted it meanwhile). Such a
    // record counts neither as written nor as failed.
    std::vector<char> gone;
    int goneCount = 0;
    // The transaction reached the file (also when some statements failed).
    bool committed = false;
    // The first failure: of the begin, a statement or the commit.
    DbStatus failure;
    // The bin's entry of the change, once committed (0: nothing kept).
    qint64 binEntry = 0;
};

// What the 回收站 keeps of a change made record by record: the records as they were before it,
// and with after also as it left them (a replacement, which a restore gives back only while the
// record still holds it).
struct BinKeeping {
    BinAction action = BinAction::Delete;
    bool after = false;
    // The fields the change writes (bit f for field f): the state it leaves is kept of those
    // only, the others being as before it.
    quint32 afterFields = CustomerDatabase::kEveryKeptField;
};

// Runs sql (kDeleteCustomerSql, remarkSql: the book adds the condition on the id) for the records
// of ids, with values bound to its marks, in one transaction, as one set where the book can. A
// record counts as written only once the commit succeeded; when the transaction is lost (the commit
// fails, or SQLite ends it after a failed statement) nothing counts as written. Never waits for the
// window. listDataVersion: the data version the list the ids were read from was loaded at; when the
// data has changed since, an id may name another record now and nothing is written (the failure's
// kind is ChangedElsewhere). With bin, the records are kept in the book's 回收站 in the
// same transaction, exactly those the change was made to.
RecordWrites writeEachRecord(CustomerDatabase& db, const QString& sql, const SqlValues& values,
                             const std::vector<qint64>& ids,
                             std::optional<qint64> listDataVersion = std::nullopt,
                             std::optional<BinKeeping> bin = std::nullopt);

// The two bulk commands' changes, as the window makes them: each record deleted, or given the
// remark, with what it held kept in the 回收站 in the same transaction.
RecordWrites deleteCustomerRecords(CustomerDatabase& db, const std::vector<qint64>& ids,
                                   std::optional<qint64> listDataVersion = std::nullopt);
RecordWrites remarkCustomerRecords(CustomerDatabase& db, RemarkMode mode, const QString& remark,
                                   const std::vector<qint64>& ids,
                                   std::optional<qint64> listDataVersion = std::nullopt);

// The record ids that the list rows show (column 0), in the rows' order; 0 for a text that is no
// id. From a snapshot, any thread may read them.
std::vector<qint64> recordIdsOfRows(const CustomerListModel& model, const std::vector<int>& rows);
std::vector<qint64> recordIdsOfRows(const CustomerListSnapshot& list, const std::vector<int>& rows);

// Where the list shows some records now, ascending: ids[i] was shown in rows[i] (ascending) when
// the list's layout version was `version`. While it still is, the rows are where they were;
// otherwise the records are looked up by id over the whole list. Only the records whose `which`
// entry is set count, when it is given.
std::vector<int> currentRowsOfRecords(const CustomerListModel& model, quint64 version,
                                      const std::vector<int>& rows, const std::vector<qint64>& ids,
                                      const std::vector<char>* which = nullptr);

} // namespace qh
