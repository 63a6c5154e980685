#include "entry/entry_controller.h"

#include "base/background.h"
#include "base/date_text.h"
#include "base/dialog_seam.h"
#include "db/customer_database.h"
#include "entry/customer_save.h"
#include "entry/entry_grid_model.h"
#include "entry/entry_values.h"
#include "entry/pick_lists.h"
#include "list/customer_list_model.h"

#include <algorithm>
#include <map>

#include <QThread>
#include <QTimer>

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
    connect(&m_fillTimer, &QTimer::timeout, this, [this] { later([this] { numberEntryRows(); }); });
}

EntryController::~EntryController() {
    shutdown();
}

void EntryController::shutdown() {
    m_closing = true;
    m_fillTimer.stop();
    // What the work would tell goes nowhere now. A save tells the window's thread that it waits
    // for another program's lock: this object must be there until it has ended.
    m_pool.waitForDone();
}

void EntryController::later(std::function<void()> step) {
    ++m_tasks;
    QTimer::singleShot(0, this, [this, step = std::move(step)] {
        if (!m_closing)
            step();
        taskEnded();
    });
}

void EntryController::start() {
    later([this] { fillEntryGrid(); });
    later([this] { loadPickLists(); });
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
    const EntryMode mode = m_context.state->entryMode;
    if (mode == EntryMode::Add) {
        m_grid.setCornerText(QStringLiteral("行号"));
        m_controls.setEntryTitle(QStringLiteral("添加新客户"));
        m_context.state->entryRowCount = 20;
        m_fillTimer.start(1);
        Q_EMIT fillFinished();
        return;
    }
    m_grid.setCornerText(QStringLiteral("ID"));
    // The rows follow the selection; their number cannot be changed.
    m_controls.setRowCountControlsEnabled(false);
    m_controls.setEntryTitle(QStringLiteral("修改客户信息"));

    // A snapshot of the list's rows (it shares their bytes) and the selection are taken here; the
    // rows are turned into texts in the background, in slices side by side, so the window goes on
    // painting while a large selection is decoded.
    CustomerListSnapshot listed;
    QList<int> selected;
    if (m_context.list) {
        if (m_context.listDataVersion)
            m_editDataVersion = m_context.listDataVersion();
        if (m_context.selectedListRows)
            selected = m_context.selectedListRows();
        if (selected.size() > kMaxEntryRows)
            selected.resize(kMaxEntryRows);
        listed = m_context.list->snapshot();
    }
    ++m_tasks;
    runInBackground(
        this,
        [this, listed = std::move(listed), selected = std::move(selected)] {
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
            // The slices side by side: this job's own threads.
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
            return rows;
        },
        [this](std::vector<EntryRow> rows) {
            if (!m_closing)
                showFilledRows(std::move(rows));
            taskEnded();
        },
        &m_pool);
}

void EntryController::showFilledRows(std::vector<EntryRow> rows) {
    const int count = int(rows.size());
    m_context.state->entryRowCount = count;
    m_controls.setRowCountText(QString::number(count));
    // Remembered as filled: a save writes only what is changed afterwards.
    m_grid.setFilledRows(std::move(rows));
    m_fillTimer.start(1);
    Q_EMIT fillFinished();
}

void EntryController::numberEntryRows() {
    const int n = m_context.state->entryRowCount;
    m_grid.setCentredRows(n);
    if (m_context.state->entryMode == EntryMode::Add)
        m_grid.numberRows(n);
    Q_EMIT numberingFinished();
}

void EntryController::applyEntryRowCount() {
    const RowCountChoice choice = parseEntryRowCount(m_controls.rowCountText());
    if (choice.boxText)
        m_controls.setRowCountText(*choice.boxText);
    m_context.state->entryRowCount = choice.rows;
    m_grid.setDataRowCount(choice.rows);
    later([this] { numberEntryRows(); });
}

void EntryController::loadPickLists() {
    if (m_closing)
        return;
    ++m_tasks;
    runInBackground(
        this,
        [paths = m_context.paths] {
            std::vector<std::pair<int, QStringList>> lists;
            for (const PickList& list : pickLists())
                lists.emplace_back(list.gridColumn,
                                   pickListNames(readPickListText(list.filePath(paths))));
            return lists;
        },
        [this](std::vector<std::pair<int, QStringList>> lists) {
            if (!m_closing) {
                for (const auto& [column, names] : lists)
                    m_grid.setPickList(column, names);
                Q_EMIT pickListsLoaded();
            }
            taskEnded();
        },
        &m_pool);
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
    saveCustomers();
}

void EntryController::saveCustomers() {
    // The rows are taken here, before the save begins, and shared, not copied: a cell typed into
    // meanwhile makes the grid copy its rows for itself, and this save writes them as they were
    // when it started.
    const int n = std::min(m_context.state->entryRowCount, m_grid.rowCount());
    const EntryMode mode = m_context.state->entryMode;
    const BinAction added = m_imported ? BinAction::Import : BinAction::Add;
    ++m_tasks;
    runInBackground(
        this,
        [this, db = m_context.db, mode, added, n, rows = m_grid.sharedRows(),
         filled = m_grid.sharedFilledRows(),
         version = mode == EntryMode::Edit ? m_editDataVersion : std::nullopt]() mutable {
            // Another program holding the database keeps the save waiting: the window says so.
            BusyWaitNotice notice([this](bool waiting) {
                postToObjectThread(this, [this, waiting] {
                    if (!m_closing)
                        m_controls.setDatabaseWaiting(waiting);
                });
            });
            SaveOutcome outcome = saveEntryRows(
                *db, mode, std::span<const EntryRow>(rows.constData(), size_t(n)),
                std::span<const EntryRow>(filled.constData(),
                                          size_t(std::min<qsizetype>(filled.size(), n))),
                version, added);
            // Let go here, before the saved rows are removed, or the removal would copy every
            // row first.
            rows = {};
            filled = {};
            return outcome;
        },
        [this, mode, added](SaveOutcome outcome) {
            if (!m_closing)
                showSaveOutcome(mode, added, outcome);
            taskEnded();
        },
        &m_pool);
}

void EntryController::showSaveOutcome(EntryMode mode, BinAction added, const SaveOutcome& outcome) {
    const int saved = int(outcome.savedRows.size());
    // The rows taken out are freed with the next step of the pool rather than here.
    runInBackground([gone = m_grid.removeDataRows(outcome.savedRows)] {}, &m_pool);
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
        if (m_context.armReloadTimer)
            m_context.armReloadTimer(100);
        closeNow = true;
    }
    m_controls.setSaveControlsEnabled(true);
    // In Edit mode the row count stays fixed to the selection, as the fill left it.
    if (mode == EntryMode::Add)
        m_controls.setRowCountControlsEnabled(true);
    m_grid.setReadOnly(false);
    m_saving = false;
    if (outcome.binEntry != 0 && m_context.changeSaved)
        m_context.changeSaved(outcome.binEntry, mode == EntryMode::Edit ? BinAction::Edit : added,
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
                      stale ? QStringLiteral("请关闭这个窗口，在重新载入的列表中重新选择要修改的"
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
}

void EntryController::onEntryWindowClosed() {
    if (m_context.state->saveStarted && m_context.armReloadTimer)
        m_context.armReloadTimer(10);
}

} // namespace qh
