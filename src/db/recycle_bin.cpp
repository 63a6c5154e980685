/*
 * Copies customer records into two side tables around a change, and lists or clears what they
 * hold. Within the caller's transaction, beginBinEntry makes an entry and hands back its number,
 * keepInBin copies the records' current rows before and after the change, and keepAddedInBin
 * copies those above an earlier highestId. Entry number 0 stands for a book without a bin: the
 * methods that take it then succeed without touching anything, so changes still go through. One
 * cutoff, the clock less the keeping days, decides both what listBin shows and what gets deleted.
 */
#include "db/recycle_bin.h"

#include "db/book.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <map>

namespace qh {

namespace {

// Ids written into a statement's text per statement: record ids are numbers the program read
// itself, never a user's text.
constexpr size_t kIdsPerStatement = 5000;

// A day in the bin's clock.
constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
// How often a handle takes out what the bin keeps no longer, when it makes an entry: what has
// just expired stays out of every listing meanwhile.
constexpr qint64 kExpiryEveryMs = 60LL * 60 * 1000;

DbStatus noBin() {
    return DbStatus::failure(DbErrorKind::NotOpen, QStringLiteral("the book keeps no bin"));
}

} // namespace

QString binActionText(BinAction action) {
    switch (action) {
    case BinAction::Delete:
        return QStringLiteral("删除");
    case BinAction::Edit:
        return QStringLiteral("修改");
    case BinAction::Remark:
        return QStringLiteral("批量备注");
    case BinAction::Import:
        return QStringLiteral("导入");
    case BinAction::Add:
        return QStringLiteral("添加");
    case BinAction::Restore:
        return QStringLiteral("恢复");
    case BinAction::Undo:
        return QStringLiteral("撤销");
    }
    return {};
}

// The range test relies on the codes running from Delete to Undo without a gap. An action added
// after Undo has to move the upper bound too, or its stored code reads back as unknown. Existing
// codes are in stored entries and cannot be renumbered.
std::optional<BinAction> binActionOf(qint64 code) {
    if (code < qint64(BinAction::Delete) || code > qint64(BinAction::Undo))
        return std::nullopt;
    return BinAction(code);
}

// completeBaseName drops just the last suffix, so data/khb.old.qhdb gives data/khb.old.qhbin and
// two books whose names differ before the last dot get different bins.
QString binFileOf(const QString& bookFile) {
    const QFileInfo info(bookFile);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".qhbin"));
}

// The primary key allows one row per record and side within an entry, so a second copy of the same
// state fails instead of replacing the first. AUTOINCREMENT keeps entry numbers from being reused
// after old entries are deleted. IF NOT EXISTS lets the statements run on a file that already has
// the tables.
QStringList binFileSql() {
    // The records' fields have no declared type: each value stays exactly as the book held it
    // (NULL, an integer, a real number or a text), so a record comes back to the byte.
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS bin.bin_entry (entry INTEGER PRIMARY KEY "
                       "AUTOINCREMENT, at INTEGER NOT NULL, action INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS bin.bin_record (entry INTEGER NOT NULL, side "
                       "INTEGER NOT NULL, fields INTEGER NOT NULL, id INTEGER NOT NULL, %1, "
                       "PRIMARY KEY (entry, side, id)) WITHOUT ROWID")
            .arg(customerFieldList()),
    };
}

// Bit 0 belongs to the id and is passed over, because the statements that use this list name id
// themselves. A mask of 6 (bits 1 and 2) gives the columns of fields 1 and 2; a mask without a
// field bit gives an empty text.
QString binFieldColumns(quint32 fields) {
    QString columns;
    for (int f = field::kId + 1; f < field::kCount; ++f) {
        if (!(fields & (1u << f)))
            continue;
        if (!columns.isEmpty())
            columns += QStringLiteral(", ");
        columns += QLatin1String(customerField(f).column);
    }
    return columns;
}

// The 8 characters reserved for each id are an estimate that saves reallocations, not a limit. No
// ids give an empty text, so dropFromBin returns before it would build an empty IN list.
QString binIdList(std::span<const qint64> ids) {
    QString list;
    list.reserve(qsizetype(ids.size()) * 8);
    for (const qint64 id : ids) {
        if (!list.isEmpty())
            list += u',';
        list += QString::number(id);
    }
    return list;
}

// ---------------------------------------------------------------- Book

const BinTables* Book::openBin(bool, DbStatus* error) {
    *error = noBin();
    // Null together with a failed status is the answer of a book without a bin; takeBin turns it
    // into keepsBin false and keeps the reason for binProblem.
    return nullptr;
}

// Copies the rows as khlist_tolu holds them at this moment, so the Before side has to be kept
// ahead of the change and the After side behind it. An id that is not in the table selects nothing
// and passes without an error. The mask must name at least one field, or the column list ends in a
// stray comma; CustomerDatabase::keepInBin sees to that.
DbStatus Book::keepInBin(const BinTables& bin, qint64 entry, BinSide side,
                         std::span<const qint64> ids, quint32 fields) {
    // An id given twice would insert the same (entry, side, id) twice and break the primary key,
    // so duplicates go first: 7, 3, 7 becomes 3, 7.
    std::vector<qint64> unique(ids.begin(), ids.end());
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    DbStatus st;
    std::unique_ptr<BookStatement> keep =
        prepare(QStringLiteral("INSERT INTO %1 (entry, side, fields, id, %2) SELECT CAST(? AS "
                               "INTEGER), CAST(? AS INTEGER), CAST(? AS INTEGER), id, %2 FROM "
                               "khlist_tolu WHERE id = ?")
                    .arg(QLatin1String(bin.records), binFieldColumns(fields)),
                &st);
    if (!keep)
        return st;
    SqlValues values{entry, qint64(side), qint64(fields), qint64(0)};
    // One prepared statement serves every id; slot 3, the last parameter, is the sole value that
    // changes between runs.
    for (const qint64 id : unique) {
        values[3] = id;
        if (st = keep->run(values); !st) {
            keep->close();
            return st;
        }
    }
    keep->close();
    return DbStatus::success();
}

// ---------------------------------------------------------------- CustomerDatabase

DbStatus CustomerDatabase::openBin(bool wait) {
    std::lock_guard lock(m_mutex);
    if (!m_book)
        return DbStatus::failure(DbErrorKind::NotOpen, QStringLiteral("database is not open"));
    // A bin that is already open is kept, so calling this again costs nothing.
    if (m_binTables)
        return DbStatus::success();
    DbStatus error;
    const BinTables* tables = m_book->openBin(wait, &error);
    takeBin(tables, error);
    return tables ? DbStatus::success() : error;
}

// Sets the table names, the trait, the problem text and the retry flag together, so that they
// cannot contradict each other. openBin calls it with m_mutex held.
void CustomerDatabase::takeBin(const BinTables* tables, const DbStatus& error) {
    m_binTables = tables;
    m_traits.keepsBin = tables != nullptr;
    m_binProblem = tables ? QString() : error.reason;
    // Another program holds the book for the moment: tried again before the next change.
    m_binWanted = !tables && error.isBusy();
}

// Uses up the retry that takeBin noted after a busy failure. Any other failure leaves m_binWanted
// false and is not tried again here.
void CustomerDatabase::openWantedBin() {
    // Only outside a transaction, which the bin's file cannot join once it has begun.
    if (m_binWanted && m_book && !m_book->inTransaction())
        openBin(true);
}

bool CustomerDatabase::hasBin() const {
    return m_binTables.load() != nullptr;
}

QString CustomerDatabase::binProblem() const {
    std::lock_guard lock(m_mutex);
    return m_binProblem;
}

const BinTables* CustomerDatabase::binTables() const {
    return m_binTables.load();
}

// At least one day, because with 0 the cutoff would be the present moment and an entry would
// expire as soon as it was made.
void CustomerDatabase::setBinKeepDays(int days) {
    m_binKeepDays = std::max(1, days);
}

int CustomerDatabase::binKeepDays() const {
    return m_binKeepDays.load();
}

void CustomerDatabase::setClock(std::function<qint64()> msSinceEpoch) {
    std::lock_guard lock(m_mutex);
    m_clock = std::move(msSinceEpoch);
}

// An empty m_clock means the system clock. beginBinEntry calls this while it holds m_mutex, so the
// mutex has to be one that the same thread may lock again.
qint64 CustomerDatabase::now() const {
    std::lock_guard lock(m_mutex);
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

// Makes the entry that the following keepInBin calls refer to, and first clears expired ones when
// an hour has passed. It opens no transaction: the caller's must be running, so that the entry
// disappears along with a change that is rolled back.
DbStatus CustomerDatabase::beginBinEntry(BinAction action, qint64* entry) {
    std::lock_guard lock(m_mutex);
    *entry = 0;
    if (!m_book)
        return DbStatus::failure(DbErrorKind::NotOpen, QStringLiteral("database is not open"));
    // Success with entry 0: the change goes ahead, and the keeping methods recognise the 0 and do
    // nothing.
    if (!m_binTables)
        return DbStatus::success();
    const qint64 at = now();
    const BinTables* bin = m_binTables.load();
    const QLatin1String entries(bin->entries), records(bin->records);
    // The second test catches a clock that was set back. Without it the difference would be
    // negative, and nothing would expire until the clock had passed the old time again.
    if (at - m_binExpiredAt >= kExpiryEveryMs || at < m_binExpiredAt) {
        // Widened to 64 bits before multiplying: 30 days are 2,592,000,000 ms, more than a 32-bit
        // int holds.
        const qint64 cutoff = at - qint64(m_binKeepDays) * kDayMs;
        // Records go before entries, because their DELETE finds the old ones through the entries'
        // times. The other way round it would find no entry left, and the records would stay
        // behind without one.
        for (const QString& sql :
             {QStringLiteral("DELETE FROM %1 WHERE entry IN (SELECT entry FROM %2 WHERE at < ?)")
                  .arg(records, entries),
              QStringLiteral("DELETE FROM %1 WHERE at < ?").arg(entries)}) {
            if (const DbStatus st = m_book->execute(sql, {cutoff}); !st)
                return st;
        }
        m_binExpiredAt = at;
    }
    DbStatus st = DbStatus::success();
    // RETURNING hands back the new number from the INSERT itself, which is why an insert runs here
    // as a query with rows.
    std::unique_ptr<BookRows> rows = m_book->query(
        QStringLiteral("INSERT INTO %1 (at, action) VALUES (?, ?) RETURNING entry").arg(entries),
        {at, qint64(action)}, &st);
    if (!rows)
        return st;
    // No row can mean an error in st or a statement that ended without one; the second case
    // becomes a failure too, so success with a bin implies a usable entry number.
    if (!rows->next(&st))
        return st.ok ? DbStatus::failure(DbErrorKind::Other, QStringLiteral("no entry made")) : st;
    *entry = rows->integer(0);
    // Stepped to its end, so the statement is done before the next one runs.
    while (rows->next(&st)) {
    }
    return st;
}

DbStatus CustomerDatabase::keepInBin(qint64 entry, BinSide side, std::span<const qint64> ids,
                                     quint32 fields) {
    // An entry of 0 or an empty id list is nothing to do. A real entry number without a bin is an
    // error, since its change would otherwise go through with its records missing from the bin.
    std::lock_guard lock(m_mutex);
    if (entry == 0 || ids.empty())
        return DbStatus::success();
    if (!m_book || !m_binTables)
        return noBin();
    // What is kept before a change is the whole record, whatever it changes.
    const quint32 kept = side == BinSide::Before || !(fields & kEveryKeptField)
                             ? kEveryKeptField
                             : fields & kEveryKeptField;
    return m_book->keepInBin(*m_binTables.load(), entry, side, ids, kept);
}

// For changes that add records whose ids are not known beforehand. The caller takes highestId
// before adding: with 120 as the highest and five records added as 121 to 125, id > 120 picks
// exactly those five. It depends on new ids lying above all earlier ones and on no other writer
// adding records in between.
DbStatus CustomerDatabase::keepAddedInBin(qint64 entry, qint64 aboveId) {
    std::lock_guard lock(m_mutex);
    if (entry == 0)
        return DbStatus::success();
    if (!m_book || !m_binTables)
        return noBin();
    return m_book->execute(QStringLiteral("INSERT INTO %1 (entry, side, fields, id, %2) SELECT "
                                          "CAST(? AS INTEGER), %3, %4, id, %2 FROM khlist_tolu "
                                          "WHERE id > ?")
                               .arg(QLatin1String(m_binTables.load()->records), customerFieldList())
                               .arg(int(BinSide::After))
                               .arg(kEveryKeptField),
                           {entry, aboveId});
}

// Removes both sides of the given records from one entry and leaves the entry's own row in place.
DbStatus CustomerDatabase::dropFromBin(qint64 entry, std::span<const qint64> ids) {
    std::lock_guard lock(m_mutex);
    if (entry == 0 || ids.empty())
        return DbStatus::success();
    if (!m_book || !m_binTables)
        return noBin();
    // 12,000 ids run as three statements of 5000, 5000 and 2000. A failure in a later one does not
    // take back the earlier ones; that is left to the caller's transaction.
    for (size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
        const auto part = ids.subspan(from, std::min(kIdsPerStatement, ids.size() - from));
        if (const DbStatus st = m_book->execute(
                QStringLiteral("DELETE FROM %1 WHERE entry = ? AND id IN (%2)")
                    .arg(QLatin1String(m_binTables.load()->records), binIdList(part)),
                {entry});
            !st)
            return st;
    }
    return DbStatus::success();
}

DbStatus CustomerDatabase::highestId(qint64* id) {
    ResultSet rs = query(QStringLiteral("SELECT max(id) FROM khlist_tolu"));
    *id = rs.atEnd() ? 0 : rs.integer64At(0);
    return rs.failed() ? rs.status() : DbStatus::success();
}

// ---------------------------------------------------------------- reading the bin

BinListing listBin(CustomerDatabase& db, const QString& search, int limit) {
    BinListing out;
    const BinTables* bin = db.binTables();
    if (!bin) {
        out.status = noBin();
        out.status.reason = db.binProblem();
        return out;
    }
    const QLatin1String entries(bin->entries), records(bin->records);
    // The same cutoff as in beginBinEntry. Deleting takes at < cutoff and listing takes at >=
    // cutoff, so an entry exactly on the limit is still listed and still kept.
    const qint64 cutoff = db.now() - qint64(db.binKeepDays()) * kDayMs;
    // One row per record of an entry: its state before the change where the bin holds it (what
    // restoring gives back), else the state the change left it in.
    QString where = QStringLiteral("e.at >= ? AND (r.side = 0 OR NOT EXISTS (SELECT 1 FROM %1 b "
                                   "WHERE b.entry = r.entry AND b.side = 0 AND b.id = r.id))")
                        .arg(records);
    // The values follow the order of the question marks in the text: the cutoff first, then one
    // pattern per searched column, and the limit last.
    SqlValues values{cutoff};
    const QString text = search.trimmed();
    if (!text.isEmpty()) {
        QStringList any;
        for (int f = field::kId + 1; f < field::kCount; ++f) {
            // Number fields are not searched. Skipping them before both the condition and its
            // value are added keeps the question marks and the values equal in number.
            if (fieldKind(f) == FieldKind::Number)
                continue;
            any << QString::fromLatin1(db.dialect().containsCondition)
                       .arg(QStringLiteral("r.") + QLatin1String(customerField(f).column),
                            QString());
            values.emplace_back(QStringLiteral("%") + text + QStringLiteral("%"));
        }
        where += QStringLiteral(" AND (%1)").arg(any.join(QStringLiteral(" OR ")));
    }
    const QString from = QStringLiteral("FROM %1 r JOIN %2 e ON e.entry = r.entry WHERE %3")
                             .arg(records, entries, where);
    {
        // The inner block ends the count's result set before the listing query starts.
        ResultSet count = db.query(QStringLiteral("SELECT count(*) ") + from, values);
        if (count.failed()) {
            out.status = count.status();
            return out;
        }
        out.found = count.atEnd() ? 0 : count.integer64At(0);
    }
    SqlValues limited = values;
    // A negative limit would mean no limit at all to SQLite and an error to PostgreSQL, so it
    // becomes 0.
    limited.emplace_back(qint64(std::max(0, limit)));
    // For an edit of record 7 both sides are stored: its side 0 row passes the condition, its side
    // 1 row does not, and EXISTS reports that the after state is there, giving one row with before
    // and after both true. An added record has just side 1, which passes and gives after alone.
    // The id is selected a second time as column 6, so that field f is found at column 6 + f.
    ResultSet rs = db.query(
        QStringLiteral("SELECT r.entry, r.id, e.at, e.action, r.side, EXISTS (SELECT 1 FROM %1 a "
                       "WHERE a.entry = r.entry AND a.side = 1 AND a.id = r.id), r.id, %2 ")
                .arg(records, customerFieldList()) +
            from + QStringLiteral(" ORDER BY r.entry DESC, r.id LIMIT ?"),
        limited);
    for (; !rs.atEnd(); rs.next()) {
        BinRecord r;
        r.entry = rs.integer64At(0);
        r.id = rs.integer64At(1);
        r.at = rs.integer64At(2);
        // A code outside the enum is listed as a Delete, so the record still shows up.
        r.action = binActionOf(rs.integer64At(3)).value_or(BinAction::Delete);
        r.before = rs.integer64At(4) == qint64(BinSide::Before);
        // The server reads EXISTS as a truth value ("t"), the file as 1.
        const SqlValue after = rs.valueAt(5);
        if (const auto* s = std::get_if<QString>(&after))
            r.after = *s == QLatin1String("t") || *s == QLatin1String("1");
        else
            r.after = rs.integer64At(5) != 0;
        for (int f = 0; f < field::kCount; ++f)
            r.values[size_t(f)] = rs.valueAt(6 + f);
        out.records.push_back(std::move(r));
    }
    // Rows read before the failure stay in the listing, so callers have to look at the status
    // before trusting it as complete.
    if (rs.failed())
        out.status = rs.status();
    return out;
}

// DISTINCT because a record kept on both sides has two rows but is one item to restore. The
// keeping time is not applied: an expired entry still answers while its rows exist. An empty
// result can also be a failure, which the status tells apart.
std::vector<BinItem> binItemsOfEntry(CustomerDatabase& db, qint64 entry, DbStatus* status) {
    std::vector<BinItem> items;
    *status = DbStatus::success();
    const BinTables* bin = db.binTables();
    if (!bin) {
        *status = noBin();
        return items;
    }
    ResultSet rs = db.query(QStringLiteral("SELECT DISTINCT id FROM %1 WHERE entry = ? ORDER BY id")
                                .arg(QLatin1String(bin->records)),
                            {entry});
    for (; !rs.atEnd(); rs.next())
        items.push_back({entry, rs.integer64At(0)});
    if (rs.failed())
        *status = rs.status();
    return items;
}

namespace {

// Clears the whole bin without a time, or the entries made before the given one.
DbStatus takeOut(CustomerDatabase& db, const std::optional<qint64>& before) {
    const BinTables* bin = db.binTables();
    if (!bin)
        return noBin();
    const QLatin1String entries(bin->entries), records(bin->records);
    if (DbStatus st = db.beginTransaction(); !st)
        return st;
    SqlValues values;
    QString recordsSql = QStringLiteral("DELETE FROM %1").arg(records);
    QString entriesSql = QStringLiteral("DELETE FROM %1").arg(entries);
    if (before) {
        recordsSql +=
            QStringLiteral(" WHERE entry IN (SELECT entry FROM %1 WHERE at < ?)").arg(entries);
        entriesSql += QStringLiteral(" WHERE at < ?");
        values = {*before};
    }
    // Both statements take the same values: none without a time, one cutoff with it. Records again
    // come first, as they are found through the entries, and a failure of either rolls both back.
    for (const QString& sql : {recordsSql, entriesSql}) {
        if (const DbStatus st = db.execute(sql, values); !st) {
            db.rollbackTransaction();
            return st;
        }
    }
    return db.commitTransaction();
}

} // namespace

DbStatus emptyBin(CustomerDatabase& db) {
    return takeOut(db, std::nullopt);
}

DbStatus expireBin(CustomerDatabase& db) {
    return takeOut(db, db.now() - qint64(db.binKeepDays()) * kDayMs);
}

} // namespace qh
