#include "gui/bulk/bulk_commands.h"

#include "base/background.h"
#include "base/dialog_seam.h"
#include "base/one_shot_timer.h"
#include "bulk/bin_restore.h"
#include "bulk/bulk_records.h"
#include "db/customer_database.h"
#include "gui/bulk/recycle_bin_window.h"
#include "gui/bulk/remark_window.h"
#include "gui/toolkit/list_selection.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"

#include <QAction>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>

namespace qh {

namespace {

const QString kTitle = QStringLiteral("青禾提醒您：");

// A selection of more ranges than this is shed while its records are being deleted (see
// deleteSelectedCustomers).
constexpr qsizetype kManyRanges = 2000;
constexpr int kShedDelayMs = 30;
// Remark cells rewritten per turn of the window's events.
constexpr size_t kRemarkSlice = 20000;

// The rows as consecutive runs, selected whole.
QItemSelection rowSelection(const CustomerListModel& model, const std::vector<int>& rows) {
    QItemSelection selection;
    const int lastColumn = CustomerListModel::kColumns - 1;
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        selection.append(
            QItemSelectionRange(model.index(rows[i], 0), model.index(rows[j], lastColumn)));
        i = j + 1;
    }
    return selection;
}

// Keeps only the entries whose flag is `keep`.
template <typename T>
std::vector<T> picked(const std::vector<T>& all, const std::vector<char>& flags, bool keep) {
    std::vector<T> out;
    for (size_t i = 0; i < all.size(); ++i) {
        if (bool(flags[i]) == keep)
            out.push_back(all[i]);
    }
    return out;
}

} // namespace

BulkCommands::BulkCommands(CustomerDatabase& db, CustomerListModel& model, DialogSeam& dialogs,
                           Window window, QObject* parent)
    : QObject(parent), m_db(db), m_model(model), m_dialogs(dialogs), m_window(std::move(window)) {
    // One task at a time, in the order the commands were given.
    m_pool.setMaxThreadCount(1);
}

BulkCommands::~BulkCommands() {
    // A running task finishes its transaction; what it posts here afterwards is dropped. It never
    // waits for this thread, so this wait ends with its commit.
    m_pool.waitForDone();
}

std::vector<int> BulkCommands::selectedRows(qsizetype* ranges) const {
    if (!m_window.list) {
        if (ranges)
            *ranges = 0;
        return {};
    }
    const QList<int> rows = selectedRowIndices(m_window.list->selectionModel(), ranges);
    return std::vector<int>(rows.begin(), rows.end());
}

void BulkCommands::setDeleting(bool deleting) {
    m_deleting = deleting;
    if (m_window.host)
        m_window.host->setBusyControlsEnabled(!deleting);
    for (QAction* a : m_window.listCommands)
        a->setEnabled(!deleting);
}

// ------------------------------------------------------------------ delete

void BulkCommands::deleteSelectedCustomers() {
    if (m_deleting)
        return;
    const quint64 run = ++m_deleteRun;
    setDeleting(true);
    qsizetype ranges = 0;
    std::vector<int> rows = selectedRows(&ranges);
    if (rows.empty()) {
        m_dialogs.messageBox({QStringLiteral("至少选择一个记录才能删除！"), kTitle});
        setDeleting(false);
        return;
    }
    // The records are fixed before the question: a reload while it stands open cannot make the
    // delete take others than those the user was asked about. Their ids are read from a snapshot
    // of the list by the task, off this thread: for a whole list of a million rows that alone
    // would hold up the window for a tenth of a second.
    auto list = std::make_shared<const CustomerListSnapshot>(m_model.snapshot());
    const quint64 version = m_model.layoutVersion();
    const std::optional<qint64> dataVersion =
        m_window.listDataVersion ? m_window.listDataVersion() : std::nullopt;
    // Where the book keeps a 回收站 the question says where the records can be found again.
    const QString question =
        m_db.hasBin()
            ? QStringLiteral("您确定要删除选择好的这%1个记录吗？删除的客户可在回收站中找回。")
            : QStringLiteral("您确定要删除选择好的这%1个记录吗？删除后无法恢复的！");
    const MessageAnswer answer = m_dialogs.messageBox(
        {question.arg(rows.size()), kTitle, MessageButtons::OkCancel, MessageIcon::Question});
    if (answer != MessageAnswer::Ok) {
        setDeleting(false);
        return;
    }
    // Timed from the answer: the time the question stood open is the user's, not the delete's.
    QElapsedTimer started;
    started.start();
    if (m_window.host)
        m_window.host->setStatusText(0, QStringLiteral("正在删除中，请稍等……"));
    ++m_tasks;
    struct Deleted {
        std::vector<qint64> ids;
        RecordWrites writes;
    };
    runInBackground(
        this,
        [this, dataVersion, list, rows] {
            Deleted done;
            done.ids = recordIdsOfRows(*list, rows);
            BusyWaitNotice notice([this](bool waiting) {
                postToObjectThread(this, [this, waiting] {
                    showDatabaseWait(waiting, QStringLiteral("正在删除中，请稍等……"));
                });
            });
            done.writes = deleteCustomerRecords(m_db, done.ids, dataVersion);
            return done;
        },
        [this, version, rows, started](Deleted done) {
            --m_tasks;
            applyDelete(version, rows, done.ids, done.writes, started);
        },
        &m_pool);
    // Qt takes a selection of many scattered rows apart slowly (tens of milliseconds for
    // 100,000), and the list's reset that takes the rows out would have to do it on top of its
    // own work. It goes while the records are being deleted, in a turn of its own.
    if (ranges > kManyRanges) {
        QTimer::singleShot(kShedDelayMs, this, [this, run] {
            if (m_deleting && m_deleteRun == run)
                shedSelection();
        });
    }
}

void BulkCommands::shedSelection() {
    QTableView* list = m_window.list;
    if (!list)
        return;
    const int top = list->rowAt(0);
    const QModelIndex current = list->currentIndex();
    const int column = current.isValid() ? current.column() : 1;
    m_model.refreshViews();
    if (top >= 0)
        list->scrollTo(m_model.index(top, column), QAbstractItemView::PositionAtTop);
    if (current.isValid()) {
        list->selectionModel()->setCurrentIndex(m_model.index(current.row(), column),
                                                QItemSelectionModel::NoUpdate);
    }
}

void BulkCommands::applyDelete(quint64 version, const std::vector<int>& rows,
                               const std::vector<qint64>& ids, const RecordWrites& writes,
                               const QElapsedTimer& started) {
    // Records deleted elsewhere before are not in the book either: they leave the list too.
    std::vector<char> leaving = writes.written;
    for (size_t i = 0; i < leaving.size() && i < writes.gone.size(); ++i)
        leaving[i] = leaving[i] || writes.gone[i];
    const std::vector<int> gone = currentRowsOfRecords(m_model, version, rows, ids, &leaving);
    if (!gone.empty()) {
        std::vector<int> stay;
        if (writes.failedCount > 0) {
            std::vector<char> failed(writes.written.size());
            for (size_t i = 0; i < failed.size(); ++i)
                failed[i] = !leaving[i];
            stay = currentRowsOfRecords(m_model, version, rows, ids, &failed);
        }
        removeFromList(gone, stay);
    }
    if (writes.failure.kind == DbErrorKind::LostCommit) {
        // Neither deleted nor not: the rows stay until the server tells, and the list is read
        // anew then.
        if (m_window.host) {
            m_window.host->setStatusText(0, unknownOutcomeText());
            m_window.host->setStatusText(1, QString());
        }
        setDeleting(false);
        m_dialogs.messageBox({unansweredWriteText(int(ids.size()), writes.failure), kTitle,
                              MessageButtons::Ok, MessageIcon::Error});
        Q_EMIT deleteFinished();
        return;
    }
    if (m_window.host) {
        m_window.host->setStatusText(
            0, deleteResultText(int(ids.size()), writes.writtenCount, started.elapsed()));
        m_window.host->setStatusText(
            1, writes.failedCount == 0
                   ? QStringLiteral("删除成功！")
                   : QStringLiteral("有 %1 个记录删除失败！").arg(writes.failedCount));
    }
    setDeleting(false);
    if (writes.failedCount > 0) {
        m_dialogs.messageBox({QStringLiteral("有 %1 个记录删除失败，请稍后再重试。\n原因：%2")
                                  .arg(writes.failedCount)
                                  .arg(writes.failure.reason),
                              kTitle, MessageButtons::Ok, MessageIcon::Error});
    }
    // Told, never counted as deleted by this command.
    if (writes.goneCount > 0)
        m_dialogs.messageBox({deletedElsewhereText(writes.goneCount), kTitle, MessageButtons::Ok,
                              MessageIcon::None});
    if (writes.binEntry != 0)
        noteChange({writes.binEntry, BinAction::Delete, writes.writtenCount});
    if (writes.writtenCount > 0)
        Q_EMIT recordsChanged();
    Q_EMIT deleteFinished();
}

void BulkCommands::removeFromList(const std::vector<int>& gone,
                                  const std::vector<int>& keepSelected) {
    QTableView* list = m_window.list;
    // Where a row that stays is after the others left; -1 for a row that leaves.
    auto after = [&gone](int row) {
        const auto at = std::lower_bound(gone.begin(), gone.end(), row);
        if (at != gone.end() && *at == row)
            return -1;
        return row - int(at - gone.begin());
    };
    const int top = list ? list->rowAt(0) : -1;
    const QModelIndex current = list ? list->currentIndex() : QModelIndex();
    const int currentRow = current.isValid() ? after(current.row()) : -1;
    const int column = current.isValid() ? current.column() : 1;
    m_model.removeRowsAt(gone);
    if (!list || m_model.rowCount() == 0)
        return;
    // The list stays where it was: the first row shown is the first one that stayed at or below
    // the old top; the current row and the rows that could not be deleted stay as they were.
    if (top >= 0) {
        const int firstShown =
            top - int(std::lower_bound(gone.begin(), gone.end(), top) - gone.begin());
        list->scrollTo(m_model.index(std::min(firstShown, m_model.rowCount() - 1), column),
                       QAbstractItemView::PositionAtTop);
    }
    if (currentRow >= 0) {
        list->selectionModel()->setCurrentIndex(m_model.index(currentRow, column),
                                                QItemSelectionModel::NoUpdate);
    }
    if (!keepSelected.empty()) {
        std::vector<int> rows;
        rows.reserve(keepSelected.size());
        for (const int row : keepSelected)
            rows.push_back(after(row));
        list->selectionModel()->select(rowSelection(m_model, rows), QItemSelectionModel::Select);
    }
}

// ------------------------------------------------------------------ remark

void BulkCommands::openBatchRemark() {
    if (m_deleting)
        return;
    const std::vector<int> rows = selectedRows();
    if (rows.empty()) {
        m_dialogs.messageBox({QStringLiteral("至少需要选择一个记录才可以添加备注！"), kTitle});
        return;
    }
    const int remarkColumn = listColumnOf(field::kRemark);
    int holding = 0;
    for (const int row : rows) {
        if (!m_model.cellUtf8(row, remarkColumn).isEmpty())
            ++holding;
    }
    RemarkWindow window(
        m_model.cellText(rows.front(), remarkColumn), {int(rows.size()), holding},
        [this](const QString& text, RemarkMode mode) {
            const QString cleaned = cleanRemarkText(text);
            // Nothing after the remarks but the separator: told, and the window stays for it.
            if (mode == RemarkMode::Append && cleaned.isEmpty()) {
                m_dialogs.messageBox({QStringLiteral("请先输入要追加到原备注后的备注。"), kTitle});
                return;
            }
            pendingRemark = cleaned;
            pendingRemarkMode = mode;
            // The window stays until the remark is saved: if it is not, the text is still there.
            if (m_remarkWindow)
                m_remarkWindow->setSaving(true);
            if (m_window.remarkTimer)
                m_window.remarkTimer->setInterval(1);
            else
                applyBatchRemark();
        },
        m_window.list ? m_window.list->window() : nullptr);
    m_remarkWindow = &window;
    window.exec();
    m_remarkWindow = nullptr;
}

void BulkCommands::showDatabaseWait(bool waiting, const QString& afterwards) {
    if (m_window.host)
        m_window.host->setStatusText(0,
                                     waiting ? databaseWaitText(m_db.traits().shared) : afterwards);
}

void BulkCommands::finishRemark(bool saved) {
    if (m_remarkWindow)
        m_remarkWindow->saved(saved);
    Q_EMIT remarkFinished();
}

void BulkCommands::applyBatchRemark() {
    std::vector<int> rows = selectedRows();
    if (rows.empty()) {
        finishRemark(true);
        return;
    }
    const QString remark = pendingRemark;
    const RemarkMode mode = pendingRemarkMode;
    // Ids (and the names of any failure message) are read from a snapshot of the list, by the
    // task and after it: the list may be reloaded meanwhile.
    auto list = std::make_shared<const CustomerListSnapshot>(m_model.snapshot());
    const quint64 version = m_model.layoutVersion();
    const std::optional<qint64> dataVersion =
        m_window.listDataVersion ? m_window.listDataVersion() : std::nullopt;
    ++m_tasks;
    struct Remarked {
        std::vector<qint64> ids;
        RecordWrites writes;
    };
    runInBackground(
        this,
        [this, dataVersion, list, rows, remark, mode] {
            Remarked done;
            done.ids = recordIdsOfRows(*list, rows);
            BusyWaitNotice notice([this](bool waiting) {
                postToObjectThread(this, [this, waiting] {
                    showDatabaseWait(waiting, QStringLiteral("正在保存备注，请稍等……"));
                });
            });
            done.writes = remarkCustomerRecords(m_db, mode, remark, done.ids, dataVersion);
            return done;
        },
        [this, version, list, rows, remark, mode](Remarked done) {
            applyRemark(version, *list, rows, done.ids, done.writes, remark, mode);
        },
        &m_pool);
}

// The cells still to be rewritten after a remark was committed, and the customers it failed for.
struct BulkCommands::RemarkJob {
    quint64 version = 0;
    std::vector<int> rows;
    std::vector<qint64> ids;
    size_t next = 0;
    QStringList failedNames; // the first ten
    int failedCount = 0;
    int goneCount = 0; // deleted elsewhere: told, neither saved nor failed
    int writtenCount = 0;
    DbStatus failure;
    QString remark;
    // Appended: what each record's remark became, by id (the list may be read anew meanwhile,
    // and then already shows it).
    std::unordered_map<qint64, QString> appended;
};

void BulkCommands::applyRemark(quint64 version, const CustomerListSnapshot& list,
                               const std::vector<int>& rows, const std::vector<qint64>& ids,
                               const RecordWrites& writes, const QString& remark, RemarkMode mode) {
    if (!writes.committed && writes.failure.kind == DbErrorKind::LostCommit) {
        --m_tasks;
        if (m_window.host)
            m_window.host->setStatusText(0, unknownOutcomeText());
        m_dialogs.messageBox({unansweredWriteText(int(ids.size()), writes.failure), kTitle,
                              MessageButtons::Ok, MessageIcon::Error});
        // The window goes: a second try now could add the remark twice where it was appended.
        finishRemark(true);
        return;
    }
    if (!writes.committed) {
        --m_tasks;
        if (m_window.host)
            m_window.host->setStatusText(0, remarkResultText(0, int(ids.size()), false));
        m_dialogs.messageBox(
            {QStringLiteral(
                 "备注没有保存，选择的 %1 个记录的备注都没有改变，请稍后再重试。\n原因：%2")
                 .arg(ids.size())
                 .arg(writes.failure.reason),
             kTitle, MessageButtons::Ok, MessageIcon::Error});
        finishRemark(false);
        return;
    }
    auto job = std::make_shared<RemarkJob>();
    job->version = version;
    job->rows = picked(rows, writes.written, true);
    job->ids = picked(ids, writes.written, true);
    for (size_t i = 0; i < rows.size() && job->failedNames.size() < 10; ++i) {
        if (!writes.written[i] && !(i < writes.gone.size() && writes.gone[i]))
            job->failedNames << list.cellText(rows[i], listColumnOf(field::kName));
    }
    // A customer deleted elsewhere has no remark to give: told, never counted, and no reason to
    // keep the window open for another try, which could only meet the same.
    job->failedCount = writes.failedCount;
    job->goneCount = writes.goneCount;
    job->writtenCount = writes.writtenCount;
    job->failure = writes.failure;
    if (writes.binEntry != 0)
        noteChange({writes.binEntry, BinAction::Remark, writes.writtenCount});
    if (writes.writtenCount > 0)
        Q_EMIT recordsChanged();
    job->remark = remark;
    // The list the ids were read from was as new as the data (or nothing was written): its
    // remarks are the ones the remark went after.
    if (mode == RemarkMode::Append) {
        for (size_t i = 0; i < rows.size(); ++i) {
            if (writes.written[i])
                job->appended[ids[i]] =
                    remarkAfter(mode, list.cellText(rows[i], listColumnOf(field::kRemark)), remark);
        }
    }
    continueRemark(job);
}

void BulkCommands::continueRemark(const std::shared_ptr<RemarkJob>& job) {
    if (m_model.layoutVersion() != job->version) {
        // The list was reloaded or rows left it since the rows were read: the records still to
        // be shown with their new remark are found by id.
        const std::vector<int> rest(job->rows.begin() + qsizetype(job->next), job->rows.end());
        const std::vector<qint64> restIds(job->ids.begin() + qsizetype(job->next), job->ids.end());
        job->rows = currentRowsOfRecords(m_model, job->version, rest, restIds);
        job->ids = recordIdsOfRows(m_model, job->rows);
        job->next = 0;
        job->version = m_model.layoutVersion();
    }
    // Rewritten a slice at a time, so that a large remark never holds up the window for long.
    const size_t end = std::min(job->next + kRemarkSlice, job->rows.size());
    if (job->appended.empty()) {
        m_model.setColumnText(std::vector<int>(job->rows.begin() + qsizetype(job->next),
                                               job->rows.begin() + qsizetype(end)),
                              listColumnOf(field::kRemark), job->remark);
    } else {
        // Rows that held the same remark hold the same one now: one change per text.
        std::map<QString, std::vector<int>> rowsOfText;
        for (size_t i = job->next; i < end; ++i)
            rowsOfText[job->appended[job->ids[i]]].push_back(job->rows[i]);
        for (const auto& [text, rows] : rowsOfText)
            m_model.setColumnText(rows, listColumnOf(field::kRemark), text);
    }
    job->next = end;
    if (end < job->rows.size()) {
        QTimer::singleShot(1, this, [this, job] { continueRemark(job); });
        return;
    }
    --m_tasks;
    // The remark column is often out of view: the status bar says what was done.
    if (m_window.host)
        m_window.host->setStatusText(0,
                                     remarkResultText(job->writtenCount, job->failedCount, true));
    if (job->failedCount > 0) {
        m_dialogs.messageBox({remarkFailureText(job->failedNames, job->failedCount) +
                                  QStringLiteral("\n原因：%1").arg(job->failure.reason),
                              kTitle});
    }
    if (job->goneCount > 0)
        m_dialogs.messageBox(
            {deletedElsewhereText(job->goneCount), kTitle, MessageButtons::Ok, MessageIcon::None});
    finishRemark(job->failedCount == 0);
}

// ------------------------------------------------------------------ 撤销 and the 回收站

void BulkCommands::noteChange(const UndoStep& step) {
    if (step.entry == 0 || step.records <= 0)
        return;
    m_undo.push_back(step);
    if (m_undo.size() > kUndoLevels)
        m_undo.erase(m_undo.begin());
    Q_EMIT undoChanged();
}

void BulkCommands::forgetChanges() {
    m_undo.clear();
    Q_EMIT undoChanged();
}

QString BulkCommands::nextUndoText() const {
    if (m_undo.empty())
        return {};
    return QStringLiteral("%1 %2 个客户")
        .arg(binActionText(m_undo.back().action))
        .arg(m_undo.back().records);
}

void BulkCommands::undoLastChange() {
    // Not while a command changes records: the undo would meet them half way.
    if (isBusy())
        return;
    if (m_undo.empty()) {
        if (m_window.host)
            m_window.host->setStatusText(0, QStringLiteral("没有可以撤销的操作。"));
        return;
    }
    const UndoStep step = m_undo.back();
    m_undo.pop_back();
    Q_EMIT undoChanged();
    // Like a delete, the list's commands wait until the records are back.
    setDeleting(true);
    ++m_tasks;
    if (m_window.host)
        m_window.host->setStatusText(0, QStringLiteral("正在撤销，请稍等……"));
    runInBackground(
        this,
        [this, step] {
            BusyWaitNotice notice([this](bool waiting) {
                postToObjectThread(this, [this, waiting] {
                    showDatabaseWait(waiting, QStringLiteral("正在撤销，请稍等……"));
                });
            });
            DbStatus read;
            const std::vector<BinItem> items = binItemsOfEntry(m_db, step.entry, &read);
            RestoreOutcome outcome;
            if (!read.ok) {
                outcome.failure = read;
            } else if (items.empty()) {
                // Emptied, or kept longer than the bin keeps anything.
                DbStatus none = DbStatus::failure(DbErrorKind::Other, QStringLiteral("no entry"));
                none.reason = QStringLiteral("回收站中已没有这次操作的记录");
                outcome.failure = none;
            } else if (int(items.size()) < step.records) {
                // Some of them were given back from the bin since (here or on another computer):
                // the change as a whole is no longer there to be undone.
                outcome.missing = step.records - int(items.size());
            } else {
                outcome =
                    qh::restoreFromBin(m_db, items, RestoreMode::WholeChange, BinAction::Undo);
            }
            return outcome;
        },
        [this, step](const RestoreOutcome& outcome) {
            --m_tasks;
            setDeleting(false);
            const bool undone = !outcome.failure && outcome.refused() == 0;
            const QString told =
                undone ? undoneText(step.action, step.records) : QStringLiteral("没有撤销。");
            if (m_window.host)
                m_window.host->setStatusText(0, told);
            if (undone) {
                // The reload says what it loaded; what was undone is said again after it.
                if (m_window.reloadList)
                    m_window.reloadList([this, told] {
                        if (m_window.host)
                            m_window.host->setStatusText(0, told);
                    });
                Q_EMIT recordsChanged();
            } else {
                m_dialogs.messageBox({undoRefusedText(step.action, step.records, outcome), kTitle,
                                      MessageButtons::Ok, MessageIcon::Error});
            }
            Q_EMIT undoFinished();
        },
        &m_pool);
}

void BulkCommands::restoreFromBin(std::vector<BinItem> items,
                                  std::function<void(const RestoreOutcome&)> done) {
    setDeleting(true);
    ++m_tasks;
    runInBackground(
        this,
        [this, items = std::move(items)] {
            return qh::restoreFromBin(m_db, items, RestoreMode::EachRecord, BinAction::Restore);
        },
        [this, done = std::move(done)](const RestoreOutcome& outcome) {
            --m_tasks;
            setDeleting(false);
            if (outcome.restored > 0) {
                const QString told =
                    QStringLiteral("已从回收站恢复 %1 个客户").arg(outcome.restored);
                if (m_window.host)
                    m_window.host->setStatusText(0, told);
                if (m_window.reloadList)
                    m_window.reloadList([this, told] {
                        if (m_window.host)
                            m_window.host->setStatusText(0, told);
                    });
                Q_EMIT recordsChanged();
            }
            if (done)
                done(outcome);
        },
        &m_pool);
}

void BulkCommands::emptyRecycleBin(std::function<void(const DbStatus&)> done) {
    ++m_tasks;
    runInBackground(
        this, [this] { return emptyBin(m_db); },
        [this, done = std::move(done)](const DbStatus& st) {
            --m_tasks;
            // What 撤销 would have taken back is gone with it.
            if (st.ok)
                forgetChanges();
            if (done)
                done(st);
        },
        &m_pool);
}

void BulkCommands::openRecycleBin() {
    RecycleBinWindow::Actions actions;
    actions.restore = [this](std::vector<BinItem> items,
                             std::function<void(const RestoreOutcome&)> done) {
        restoreFromBin(std::move(items), std::move(done));
    };
    actions.empty = [this](std::function<void(const DbStatus&)> done) {
        emptyRecycleBin(std::move(done));
    };
    QWidget* parent = m_window.list ? m_window.list->window() : nullptr;
    RecycleBinWindow* shown = nullptr;
    actions.ask = [this, &shown](const QString& text) {
        return m_dialogs.messageBox({text, kTitle, MessageButtons::YesNo, MessageIcon::Question,
                                     shown}) == MessageAnswer::Yes;
    };
    actions.tell = [this, &shown](const QString& text) {
        m_dialogs.messageBox({text, kTitle, MessageButtons::Ok, MessageIcon::None, shown});
    };
    RecycleBinWindow window(m_db, std::move(actions), parent);
    shown = &window;
    if (onRecycleBinShown) {
        window.show();
        onRecycleBinShown(window);
        if (window.isVisible())
            window.exec();
    } else {
        window.exec();
    }
    // A restore or emptying still running ends here, beside the window: it tells nothing to the
    // bin's window that is gone (the window drops its answers then), only to the list.
}

} // namespace qh
