/*
 * Deletes customer records or sets their remarks as one batch and words the results for the
 * seller. The two command functions choose the statement, its values and what the bin keeps, and
 * pass them to writeEachRecord, which does the database work. That runs in a fixed order: begin,
 * keep the old state, change, keep the new state, commit; losing the transaction at any point
 * resets the result to nothing written. The functions at the end turn list rows into record ids
 * and find the rows of those ids again later.
 */
#include "bulk/bulk_records.h"

#include "list/customer_list_model.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <unordered_set>

namespace qh {

const char* const kDeleteCustomerSql = "delete from khlist_tolu";
const char* const kUpdateRemarkSql = "update khlist_tolu set bs=?";
const QString kRemarkSeparator = QStringLiteral("；");

// For Append the first mark is the separator and the second the remark. A held A with the remark B
// gives A；B; a held '' becomes NULL, the separator vanishes with it, coalesce makes '' and the
// result is B alone.
QString remarkSql(RemarkMode mode) {
    if (mode == RemarkMode::Replace)
        return QString::fromLatin1(kUpdateRemarkSql);
    // NULL and '' alike hold no remark: nullif makes both NULL, and NULL || separator stays NULL.
    return QStringLiteral("update khlist_tolu set bs=coalesce(nullif(bs,'')||?,'')||?");
}

// The order has to match the marks in remarkSql, separator before remark.
SqlValues remarkValues(RemarkMode mode, const QString& remark) {
    if (mode == RemarkMode::Replace)
        return {remark};
    return {kRemarkSeparator, remark};
}

// Must give the same text as the statement of remarkSql, or the list would show something other
// than what is stored. isEmpty covers both a null and an empty string, as nullif does there.
QString remarkAfter(RemarkMode mode, const QString& held, const QString& remark) {
    if (mode == RemarkMode::Replace || held.isEmpty())
        return remark;
    return held + kRemarkSeparator + remark;
}

QString remarkScopeText(RemarkMode mode, int records, int holding) {
    const QString scope = QStringLiteral("将修改 %1 个记录的备注，").arg(records);
    // Comes before the check of the mode, because without old remarks replacing and appending have
    // the same effect.
    if (holding == 0)
        return scope + (records == 1 ? QStringLiteral("它还没有备注。")
                                     : QStringLiteral("它们都还没有备注。"));
    if (mode == RemarkMode::Replace)
        return scope + QStringLiteral("其中 %1 个已有的备注会被替换。").arg(holding);
    return scope + QStringLiteral("其中 %1 个已有备注，新备注加在原备注后。").arg(holding);
}

QString cleanRemarkText(const QString& text) {
    QString s = text;
    s.remove(QChar(u'\t'));
    // Has to run before single CRs are removed: "a\r\nb" becomes "ab" here, whereas removing the
    // CR first would leave "a\nb" with its LF.
    s.remove(QStringLiteral("\r\n"));
    s.remove(QChar(u','));
    s.remove(QChar(u'\r'));
    s.remove(QChar(u'\''));
    s.remove(QChar(u'"'));
    return s;
}

QString deleteDoneText(int deleted, qint64 elapsedMs) {
    // Whole hundredths, rounded half up, so the two decimals never depend on binary fractions.
    const qint64 hundredths = (std::max<qint64>(elapsedMs, 0) + 5) / 10;
    // 1234 ms gives 123 and reads 1.23, 1235 ms gives 124 and reads 1.24. The padding to two
    // digits makes 1050 ms read 1.05 and not 1.5.
    return QStringLiteral("选择的 %1 个记录已删除完毕！共耗时：%2.%3秒")
        .arg(deleted)
        .arg(hundredths / 100)
        .arg(hundredths % 100, 2, 10, QLatin1Char('0'));
}

QString deleteResultText(int selected, int deleted, qint64 elapsedMs) {
    // An empty selection is no failure and falls through to the ordinary text with 0 records.
    if (deleted == 0 && selected > 0)
        return QStringLiteral("删除失败：选择的 %1 个记录都没有删除。").arg(selected);
    return deleteDoneText(deleted, elapsedMs);
}

QString remarkResultText(int written, int failed, bool committed) {
    // Without a commit nothing was saved, whatever the counts say. The total is written plus
    // failed, so records deleted by others are not part of it.
    if (!committed || (written == 0 && failed > 0))
        return QStringLiteral("备注没有保存：选择的 %1 个客户的备注都没有改变。")
            .arg(written + failed);
    if (failed > 0)
        return QStringLiteral("已给 %1 个客户保存备注，另有 %2 个客户的备注没有保存。")
            .arg(written)
            .arg(failed);
    return QStringLiteral("已给 %1 个客户保存备注。").arg(written);
}

// With 12 failures and 12 names, ten names are followed by the count 12. The count also follows
// when the list shows fewer names than there were failures, and stands alone when it shows none.
QString remarkFailureText(const QStringList& names, int failed) {
    constexpr int kNamed = 10;
    const QStringList named = names.mid(0, kNamed);
    QString who = named.join(QStringLiteral("、"));
    if (named.isEmpty())
        who = QStringLiteral("%1 个客户").arg(failed);
    else if (failed > named.size())
        who += QStringLiteral("等 %1 个客户").arg(failed);
    return QStringLiteral("修改 %1 的备注失败！请稍后再重试。").arg(who);
}

QString unansweredWriteText(int records, const DbStatus& why) {
    return QStringLiteral("%1（选择的 %2 个记录）。服务器答复后会再告诉您结果，在那之前请不要"
                          "再做一次。\n原因：%3")
        .arg(unknownOutcomeText())
        .arg(records)
        .arg(why.detail.isEmpty() ? why.reason : why.detail);
}

QString deletedElsewhereText(int records) {
    return QStringLiteral("有 %1 个记录已被其他人删除，不在数据库里了。").arg(records);
}

// The results stand at the positions of ids as the caller gave them, although the batch runs in
// sorted order.
RecordWrites writeEachRecord(CustomerDatabase& db, const QString& sql, const SqlValues& values,
                             const std::vector<qint64>& ids, std::optional<qint64> listDataVersion,
                             std::optional<BinKeeping> bin) {
    RecordWrites w;
    const int n = int(ids.size());
    w.written.assign(ids.size(), 0);
    w.gone.assign(ids.size(), 0);
    // Clears whatever was already marked, so it can be used at any stage. A failure recorded
    // earlier is kept; why fills in only when there is none.
    auto nothingWritten = [&](const DbStatus& why) {
        std::fill(w.written.begin(), w.written.end(), 0);
        std::fill(w.gone.begin(), w.gone.end(), 0);
        w.writtenCount = 0;
        w.goneCount = 0;
        w.failedCount = n;
        w.committed = false;
        if (w.failure.reason.isEmpty())
            w.failure = why;
        return w;
    };
    // Nothing to do counts as a success, and no transaction is opened for it.
    if (ids.empty()) {
        w.committed = true;
        return w;
    }
    if (DbStatus st = listDataVersion ? db.beginTransactionUnchangedSince(*listDataVersion)
                                      : db.beginTransaction();
        !st)
        return nothingWritten(st);

    // What the change removes or replaces goes into the bin first, in one call for the batch.
    qint64 entry = 0;
    // The old values have to be copied before the change destroys them. Which records will fail is
    // not known yet, so all are copied and the failed ones dropped later.
    if (bin) {
        DbStatus st = db.beginBinEntry(bin->action, &entry);
        if (st)
            st = db.keepInBin(entry, BinSide::Before, ids);
        if (!st) {
            db.rollbackTransaction();
            return nothingWritten(st);
        }
    }

    // In the order of the ids rather than of the list: the table and both of its indexes are
    // ordered by id, so neighbouring statements then share their pages. Within one transaction
    // the order changes nothing else.
    std::vector<int> order(ids.size());
    // order[k] is the caller's position of the k-th smallest id. For ids 30, 10, 20 it is 1, 2, 0
    // and sorted is 10, 20, 30, so outcome[0] belongs to written[1].
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&ids](int a, int b) { return ids[size_t(a)] < ids[size_t(b)]; });
    std::vector<qint64> sorted(ids.size());
    for (size_t k = 0; k < order.size(); ++k)
        sorted[k] = ids[size_t(order[k])];

    // The one place the batch's statement goes to the book, which runs it for the whole set.
    std::vector<RecordWritten> outcome;
    DbStatus recordFailure;
    // Failures of single records arrive in outcome and recordFailure; st tells whether the batch
    // as a whole went through.
    const DbStatus st = db.changeRecords(sql, values, sorted, &outcome, &recordFailure);
    if (!st || !db.inTransaction()) {
        // The book rolled the transaction back: whatever succeeded is undone too.
        db.rollbackTransaction();
        return nothingWritten(st ? DbStatus::failure(DbErrorKind::Aborted, {}, st.place) : st);
    }
    for (size_t k = 0; k < order.size(); ++k) {
        const size_t i = size_t(order[k]);
        switch (outcome[k]) {
        case RecordWritten::Written:
            w.written[i] = 1;
            ++w.writtenCount;
            break;
        case RecordWritten::Gone:
            // No record of that id: another computer deleted it. Never counted as written.
            w.gone[i] = 1;
            ++w.goneCount;
            break;
        case RecordWritten::Failed:
            ++w.failedCount;
            break;
        }
    }
    if (entry != 0) {
        // The bin holds exactly the records the change was made to.
        std::vector<qint64> failed, written;
        // Gone records go in neither list. The failed ones still hold their old values, so their
        // copies have no place in the bin.
        for (int i = 0; i < n; ++i) {
            if (w.written[size_t(i)])
                written.push_back(ids[size_t(i)]);
            else if (!w.gone[size_t(i)])
                failed.push_back(ids[size_t(i)]);
        }
        // A delete leaves only the before side, which restoreFromBin reads as a removed record; a
        // replacement adds the after side, which it compares with the table before giving anything
        // back.
        DbStatus kept = db.dropFromBin(entry, failed);
        if (kept && bin->after)
            kept = db.keepInBin(entry, BinSide::After, written, bin->afterFields);
        if (!kept) {
            db.rollbackTransaction();
            return nothingWritten(kept);
        }
    }
    // Failed records do not stop the commit: the others are saved, and this failure is reported
    // beside committed being true.
    if (w.failedCount > 0)
        w.failure = recordFailure;
    if (DbStatus committed = db.commitTransaction(); !committed) {
        w.failure = committed;
        return nothingWritten(committed);
    }
    w.committed = true;
    // When no record was changed, binEntry stays 0 and the caller has nothing to undo.
    if (w.writtenCount > 0)
        w.binEntry = entry;
    return w;
}

RecordWrites deleteCustomerRecords(CustomerDatabase& db, const std::vector<qint64>& ids,
                                   std::optional<qint64> listDataVersion) {
    return writeEachRecord(db, QString::fromLatin1(kDeleteCustomerSql), {}, ids, listDataVersion,
                           BinKeeping{BinAction::Delete, false});
}

// Only the remark's bit is passed as written, so a restore takes the other fields of the later
// state from the before side.
RecordWrites remarkCustomerRecords(CustomerDatabase& db, RemarkMode mode, const QString& remark,
                                   const std::vector<qint64>& ids,
                                   std::optional<qint64> listDataVersion) {
    return writeEachRecord(db, remarkSql(mode), remarkValues(mode, remark), ids, listDataVersion,
                           BinKeeping{BinAction::Remark, true, 1u << field::kRemark});
}

namespace {

template <typename List>
std::vector<qint64> idsOfRows(const List& list, const std::vector<int>& rows) {
    std::vector<qint64> ids;
    ids.reserve(rows.size());
    for (const int row : rows) {
        const QByteArrayView text = list.cellUtf8(row, 0);
        qint64 id = 0;
        // Only the error is checked, so digits followed by other text still give their number.
        // Empty, non-numeric or too large text gives 0, which keeps ids in step with rows.
        if (std::from_chars(text.data(), text.data() + text.size(), id).ec != std::errc())
            id = 0;
        ids.push_back(id);
    }
    return ids;
}

} // namespace

std::vector<qint64> recordIdsOfRows(const CustomerListModel& model, const std::vector<int>& rows) {
    return idsOfRows(model, rows);
}

std::vector<qint64> recordIdsOfRows(const CustomerListSnapshot& list,
                                    const std::vector<int>& rows) {
    return idsOfRows(list, rows);
}

std::vector<int> currentRowsOfRecords(const CustomerListModel& model, quint64 version,
                                      const std::vector<int>& rows, const std::vector<qint64>& ids,
                                      const std::vector<char>* which) {
    std::vector<int> found;
    // An unchanged layout means the old row numbers still hold, so no cell has to be read.
    if (model.layoutVersion() == version) {
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!which || (*which)[i])
                found.push_back(rows[i]);
        }
        return found;
    }
    // The list was reloaded or rows left it meanwhile: find the records wherever they are now.
    std::unordered_set<qint64> wanted;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (!which || (*which)[i])
            wanted.insert(ids[i]);
    }
    const int count = model.rowCount();
    // Walking the rows in order gives an ascending result. A record that has left the list is
    // simply absent, so there may be fewer rows than ids.
    for (int r = 0; r < count; ++r) {
        const QByteArrayView cell = model.cellUtf8(r, 0);
        qint64 id = 0;
        // The error check matters because wanted may contain 0 from a row whose text was no id;
        // without it, any unreadable cell would match that 0.
        if (std::from_chars(cell.data(), cell.data() + cell.size(), id).ec == std::errc() &&
            wanted.count(id))
            found.push_back(r);
    }
    return found;
}

} // namespace qh
