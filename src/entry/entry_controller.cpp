#include "entry/entry_controller.h"

#include "base/date_text.h"
#include "base/dialog_seam.h"
#include "base/thread_post.h"
#include "db/customer_database.h"
#include "entry/customer_save.h"
#include "entry/entry_grid_model.h"
#include "entry/entry_values.h"
#include "entry/pick_lists.h"
#include "list/customer_list_model.h"

#include <algorithm>
#include <map>

#include <QCoreApplication>
#include <QThread>

namespace qh {

namespace col = field;

QString changedElsewhereText(int rows) {
    return QStringLiteral("有 %1 个客户已被其他人修改，没有保存；请重新打开修改窗口。").arg(rows);
}

QString saveStatusText(int saved, int failed, int gone, bool lost, int changed) {
    if (lost)
        return QStringLiteral("保存失败，没有保存任何客户");
    QStringList notSaved;
    if (failed > 0)
        notSaved << QStringLiteral("%1 个客户保存失败").arg(failed);
    if (gone > 0)
        notSaved << QStringLiteral("%1 个客户已不在数据库里").arg(gone);
    if (changed > 0)
        notSaved << QStringLiteral("%1 个客户已被其他人修改").arg(changed);
    if (saved == 0 && !notSaved.isEmpty())
        return QStringLiteral("没有保存任何客户：") + notSaved.join(QStringLiteral("，"));
    QString text = QStringLiteral("已保存成功：%1 个客户").arg(saved);
    if (!notSaved.isEmpty())
        text += QStringLiteral("，") + notSaved.join(QStringLiteral("，"));
    return text;
}

QString unreadableCellsQuestion(int numbers, int dates) {
    QStringList parts;
    if (numbers > 0)
        parts << QStringLiteral("扣减、金额中有 %1 个格子不是数字，将保存为 0").arg(numbers);
    if (dates > 0)
        parts << QStringLiteral("交易日期中有 %1 个格子不是日期，将保存为 100-01-01").arg(dates);
    if (parts.isEmpty())
        return {};
    return parts.join(QStringLiteral("；")) +
           QStringLiteral("。\n确定要这样保存吗？选“否”去改正标红的格子。");
}

EntryController::EntryController(EntryContext context, EntryGridModel& grid,
                                 EntryControls& controls, QObject* parent)
    : QObject(parent), m_context(std::move(context)), m_grid(grid), m_controls(controls) {
    m_pool.setMaxThreadCount(3);
    m_fillTimer.setSingleShot(true);
    connect(&m_fillTimer, &QTimer::timeout, this,
            [this] { runTask([this] { numberEntryRows(); }); });
}

EntryController::~EntryController() {
    shutdown();
}

void EntryController::shutdown() {
    m_closing = true;
    m_fillTimer.stop();
    waitForTasks();
}

void EntryController::runTask(std::function<void()> task) {
    ++m_tasks;
    m_pool.start([this, task = std::move(task)] {
        task();
        --m_tasks;
    });
}

void EntryController::waitForTasks() {
    // A task may be waiting for this thread: keep serving it until every task has gone.
    while (m_tasks.load() > 0 || !m_pool.waitForDone(0))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void EntryController::start() {
    runTask([this] { fillEntryGrid(); });
    runTask([this] { loadPickLists(); });
}

// Runs fn on the window's thread unless the window is going away. False when it did not run.
template <typename Fn>
static bool onWindow(EntryController* self, const std::atomic<bool>& closing, Fn&& fn) {
    return runOnObjectThread(self,
                             [&] {
                                 if (!closing)
                                     fn();
                             }) &&
           !closing;
}

void EntryController::readCutCellsWhole(std::vector<EntryRow>& rows) {
    // The list holds a text of tens of thousands of characters cut short; the grid edits the
    // record as it is stored, and its save compares with that.
    std::map<qint64, size_t> cut;
    for (size_t i = 0; i < rows.size(); ++i) {
        for (int f = field::kId + 1; f < field::kCount; ++f) {
            if (fieldKind(f) != FieldKind::Number && isCutListCell(rows[i][size_t(f)])) {
                cut.emplace(rows[i][field::kId].toLongLong(), i);
                break;
            }
        }
    }
    if (cut.empty() || !m_context.db)
        return;
    QString ids;
    for (const auto& [id, row] : cut)
        ids += (ids.isEmpty() ? QString() : QStringLiteral(",")) + QString::number(id);
    ResultSet rs = m_context.db->query(QStringLiteral("SELECT %1 FROM khlist_tolu WHERE id IN (%2)")
                                           .arg(customerColumnList(), ids));
    for (; !rs.atEnd(); rs.next()) {
        const auto at = cut.find(rs.integer64At(field::kId));
        if (at == cut.end())
            continue;
        EntryRow& row = rows[at->second];
        for (int f = field::kId + 1; f < field::kCount; ++f) {
            if (fieldKind(f) == FieldKind::Text)
                row[size_t(f)] = rs.textAt(f);
            else if (fieldKind(f) == FieldKind::Date)
                row[size_t(f)] = normalizedTradeDate(rs.textAt(f));
        }
    }
}

void EntryController::fillEntryGrid() {
    EntryMode mode = EntryMode::Add;
    if (!onWindow(this, m_closing, [&] {
            mode = m_context.state->entryMode;
            if (mode == EntryMode::Add) {
                m_grid.setCornerText(QStringLiteral("行号"));
                m_controls.setEntryTitle(QStringLiteral("添加新客户"));
                m_context.state->entryRowCount = 20;
            } else {
                m_grid.setCornerText(QStringLiteral("ID"));
                // The rows follow the selection; their number cannot be changed.
                m_controls.setRowCountControlsEnabled(false);
                m_controls.setEntryTitle(QStringLiteral("修改客户信息"));
            }
        }))
        return;

    if (mode == EntryMode::Edit) {
        // One trip to the list's thread takes a snapshot of its rows (it shares their bytes)
        // and the selection; the rows are turned into texts here, in slices side by side, so
        // the window goes on painting while a large selection is decoded.
        CustomerListSnapshot listed;
        QList<int> selected;
        if (m_context.list && m_context.listThread) {
            runOnObjectThread(m_context.listThread, [&] {
                if (m_context.listDataVersion)
                    m_editDataVersion = m_context.listDataVersion();
                selected = m_context.selectedListRows();
                if (selected.size() > kMaxEntryRows)
                    selected.resize(kMaxEntryRows);
                listed = m_context.list->snapshot();
            });
        }
        const qsizetype parts =
            selected.size() < 4096 ? 1 : std::clamp(QThread::idealThreadCount(), 1, 8);
        const qsizetype step = (selected.size() + parts - 1) / std::max<qsizetype>(parts, 1);
        std::vector<std::vector<EntryRow>> decoded(
            selected.isEmpty() ? 0 : size_t((selected.size() + step - 1) / step));
        auto decode = [&](size_t k) {
            const qsizetype first = qsizetype(k) * step;
            const qsizetype end = std::min(selected.size(), first + step);
            decoded[k].reserve(size_t(end - first));
            for (qsizetype i = first; i < end; ++i) {
                const int r = selected[i];
                if (r < 0 || r >= listed.rowCount())
                    continue;
                EntryRow row;
                // List column 0 is the record id; the running number is not copied.
                row[field::kId] = QString::fromUtf8(listed.cellUtf8(r, 0));
                for (int f = field::kId + 1; f < field::kCount; ++f)
                    row[size_t(f)] = QString::fromUtf8(listed.cellUtf8(r, listColumnOf(f)));
                row[field::kTradeDate] = normalizedTradeDate(row[field::kTradeDate]);
                decoded[k].push_back(std::move(row));
            }
        };
        if (decoded.size() > 1) {
            QThreadPool helpers;
            helpers.setMaxThreadCount(int(decoded.size()) - 1);
            for (size_t k = 1; k < decoded.size(); ++k)
                helpers.start([&decode, k] { decode(k); });
            decode(0);
            helpers.waitForDone();
        } else if (!decoded.empty()) {
            decode(0);
        }
        std::vector<EntryRow> rows;
        for (std::vector<EntryRow>& part : decoded) {
            if (rows.empty())
                rows = std::move(part);
            else
                std::move(part.begin(), part.end(), std::back_inserter(rows));
        }
        readCutCellsWhole(rows);
        const int count = int(rows.size());
        if (!onWindow(this, m_closing, [&] {
                m_context.state->entryRowCount = count;
                m_controls.setRowCountText(QString::number(count));
                // Remembered as filled: a save writes only what is changed afterwards.
                m_grid.setFilledRows(std::move(rows));
            }))
            return;
    }
    onWindow(this, m_closing, [&] {
        m_fillTimer.start(1);
        Q_EMIT fillFinished();
    });
}

void EntryController::numberEntryRows() {
    onWindow(this, m_closing, [&] {
        const int n = m_context.state->entryRowCount;
        m_grid.setCentredRows(n);
        if (m_context.state->entryMode == EntryMode::Add)
            m_grid.numberRows(n);
        Q_EMIT numberingFinished();
    });
}

void EntryController::applyEntryRowCount() {
    const RowCountChoice choice = parseEntryRowCount(m_controls.rowCountText());
    if (choice.boxText)
        m_controls.setRowCountText(*choice.boxText);
    m_context.state->entryRowCount = choice.rows;
    m_grid.setDataRowCount(choice.rows);
    runTask([this] { numberEntryRows(); });
}

void EntryController::loadPickLists() {
    for (const PickList& list : pickLists()) {
        const QStringList names = pickListNames(readPickListText(list.filePath(m_context.paths)));
        if (!onWindow(this, m_closing, [&] { m_grid.setPickList(list.gridColumn, names); }))
            return;
    }
    onWindow(this, m_closing, [&] { Q_EMIT pickListsLoaded(); });
}

void EntryController::onSaveClicked() {
    if (m_saving)
        return;
    if (m_grid.cellText(0, col::kName).isEmpty()) {
        m_context.dialogs->messageBox({QStringLiteral("首行中客户姓名不能为空！"),
                                       QStringLiteral("青禾提醒您："), MessageButtons::Ok,
                                       MessageIcon::None});
        return;
    }
    // Unreadable numbers and dates are stored as 0 and 100-01-01: said once, before it happens.
    const EntryGridModel::UnreadableCells unreadable =
        m_grid.unreadableCellsToSave(m_context.state->entryRowCount);
    if (unreadable.firstRow >= 0) {
        const MessageAnswer answer = m_context.dialogs->messageBox(
            {unreadableCellsQuestion(unreadable.numbers, unreadable.dates),
             QStringLiteral("青禾提醒您："), MessageButtons::YesNo, MessageIcon::Question});
        if (answer != MessageAnswer::Yes) {
            m_controls.showCell(unreadable.firstRow, unreadable.firstColumn);
            return;
        }
    }
    m_context.state->saveStarted = true;
    m_controls.setRowCountControlsEnabled(false);
    m_controls.setSaveControlsEnabled(false);
    m_grid.setReadOnly(true);
    m_saving = true;
    runTask([this] { saveCustomers(); });
}

void EntryController::saveCustomers() {
    // The rows are read before the transaction begins: a task that waited for the window's
    // thread while holding the transaction could hang with anything there that needs the
    // database (a backup, a header-click load).
    int n = 0;
    EntryMode mode = EntryMode::Add;
    // Shared, not copied: a cell typed into meanwhile makes the grid copy its rows for itself,
    // and this save writes them as they were when it started.
    QList<EntryRow> rows, filled;
    runOnObjectThread(this, [&] {
        n = std::min(m_context.state->entryRowCount, m_grid.rowCount());
        mode = m_context.state->entryMode;
        rows = m_grid.sharedRows();
        filled = m_grid.sharedFilledRows();
    });

    SaveOutcome outcome;
    const BinAction added = m_imported ? BinAction::Import : BinAction::Add;
    {
        // Another program holding the database keeps the save waiting: the window says so.
        BusyWaitNotice notice([this](bool waiting) {
            postToObjectThread(this, [this, waiting] {
                if (!m_closing)
                    m_controls.setDatabaseWaiting(waiting);
            });
        });
        outcome = saveEntryRows(
            *m_context.db, mode, std::span<const EntryRow>(rows.constData(), size_t(n)),
            std::span<const EntryRow>(filled.constData(),
                                      size_t(std::min<qsizetype>(filled.size(), n))),
            mode == EntryMode::Edit ? m_editDataVersion : std::nullopt, added);
    }
    // Let go before the rows are removed, or the removal would copy every row first.
    rows = {};
    filled = {};

    std::vector<EntryRow> savedRows;
    runOnObjectThread(this, [&] {
        const int saved = int(outcome.savedRows.size());
        // Freed here, after the trip, not on the window's thread.
        savedRows = m_grid.removeDataRows(outcome.savedRows);
        m_controls.setDatabaseWaiting(false);
        m_controls.setEntryStatusText(
            0, saveStatusText(saved, outcome.failedRows, int(outcome.goneRows.size()),
                              outcome.failure.has_value(), int(outcome.changedRows.size())));
        EntryState& state = *m_context.state;
        state.entryRowCount = std::max(0, state.entryRowCount - saved);
        m_controls.setRowCountText(QString::number(state.entryRowCount));
        bool closeNow = false;
        if (mode == EntryMode::Add) {
            m_grid.setCentredRows(state.entryRowCount);
            m_grid.numberRows(state.entryRowCount);
        } else if (state.entryRowCount < 1) {
            if (m_context.listThread && m_context.armReloadTimer)
                runOnObjectThread(m_context.listThread, [&] { m_context.armReloadTimer(100); });
            closeNow = true;
        }
        m_controls.setSaveControlsEnabled(true);
        // In Edit mode the row count stays fixed to the selection, as the fill left it.
        if (mode == EntryMode::Add)
            m_controls.setRowCountControlsEnabled(true);
        m_grid.setReadOnly(false);
        m_saving = false;
        if (outcome.binEntry != 0 && m_context.changeSaved)
            m_context.changeSaved(outcome.binEntry,
                                  mode == EntryMode::Edit ? BinAction::Edit : added,
                                  outcome.binRecords);
        Q_EMIT saveFinished(saved);
        if (outcome.failure && outcome.failure->kind == DbErrorKind::LostCommit) {
            // Saved or not, nobody can tell yet: a second save now could save the rows twice.
            m_controls.setEntryStatusText(0, unknownOutcomeText());
            m_context.dialogs->messageBox(
                {QStringLiteral("%1。\n表格中的数据都还在；服务器答复后会再告诉您是否已保存，"
                                "在那之前请不要再次保存，以免保存两次。\n原因：%2")
                     .arg(unknownOutcomeText(), outcome.failure->detail),
                 QStringLiteral("青禾提醒您："), MessageButtons::Ok, MessageIcon::Error});
        } else if (outcome.failure) {
            // Saving later cannot help rows taken from a list that is older than the data.
            const bool stale = outcome.failure->kind == DbErrorKind::ChangedElsewhere;
            m_context.dialogs->messageBox(
                {QStringLiteral("保存失败，没有保存任何客户：%1。\n%2")
                     .arg(outcome.failure->reason,
                          stale
                              ? QStringLiteral("请关闭这个窗口，在重新载入的列表中重新选择要修改的"
                                               "客户。")
                              : QStringLiteral("表格中的数据都还在，请稍后再保存。")),
                 QStringLiteral("青禾提醒您："), MessageButtons::Ok, MessageIcon::Error});
        } else {
            QStringList told;
            if (!outcome.goneRows.empty())
                told << QStringLiteral("有 %1 个客户已不在数据库里，没有修改。")
                            .arg(outcome.goneRows.size());
            // Those rows stay in the grid as typed; a new Edit window shows the other's change.
            if (!outcome.changedRows.empty())
                told << changedElsewhereText(int(outcome.changedRows.size()));
            if (!told.isEmpty())
                m_context.dialogs->messageBox({told.join(u'\n'), QStringLiteral("青禾提醒您："),
                                               MessageButtons::Ok, MessageIcon::None});
        }
        if (closeNow)
            m_controls.closeEntryWindow();
    });
}

void EntryController::onEntryWindowClosed() {
    if (m_context.state->saveStarted && m_context.listThread && m_context.armReloadTimer)
        runOnObjectThread(m_context.listThread, [&] { m_context.armReloadTimer(10); });
}

} // namespace qh
