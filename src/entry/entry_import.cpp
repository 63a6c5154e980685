#include "entry/entry_import.h"

#include "base/thread_post.h"
#include "entry/entry_controller.h"
#include "entry/entry_grid_model.h"
#include "import/customer_file.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace qh {

FileDialogRequest importFileRequest() {
    FileDialogRequest r;
    r.title = QStringLiteral("导入表格");
    r.filter = QStringLiteral("表格文件 (*.xlsx *.xls *.csv)");
    return r;
}

int usedEntryRows(const EntryGridModel& grid) {
    for (int r = grid.rowCount() - 1; r >= 0; --r) {
        const EntryRow& row = grid.row(r);
        for (int c = 1; c < field::kCount; ++c) {
            if (!row[size_t(c)].isEmpty())
                return r + 1;
        }
    }
    return 0;
}

int appendEntryRows(EntryGridModel& grid, EntryState& state, EntryControls& controls,
                    std::vector<EntryRow> rows) {
    const int used = usedEntryRows(grid);
    const int taken = std::min(int(rows.size()), kMaxEntryRows - used);
    if (taken <= 0)
        return 0;
    std::vector<EntryRow> all = grid.rows(0, used);
    all.reserve(size_t(std::max(grid.rowCount(), used + taken)));
    std::move(rows.begin(), rows.begin() + taken, std::back_inserter(all));
    // Empty rows that were below the used ones stay, as many as fit.
    all.resize(size_t(std::max(grid.rowCount(), used + taken)));
    const int total = int(all.size());
    grid.setRows(std::move(all));
    state.entryRowCount = total;
    controls.setRowCountText(QString::number(total));
    grid.setCentredRows(total);
    grid.numberRows(total);
    return taken;
}

EntryImporter::EntryImporter(EntryGridModel& grid, EntryControls& controls, EntryState& state,
                             DialogSeam& dialogs, std::function<bool()> saving, QObject* parent)
    : QObject(parent), m_grid(grid), m_controls(controls), m_state(state), m_dialogs(dialogs),
      m_saving(std::move(saving)) {
    m_pool.setMaxThreadCount(1);
}

EntryImporter::~EntryImporter() {
    shutdown();
}

void EntryImporter::shutdown() {
    m_cancel = true;
    // The reading task never waits for this thread; it only posts its result here.
    m_pool.waitForDone();
}

void EntryImporter::chooseAndImport() {
    if (m_importing || (m_saving && m_saving()) || m_state.entryMode != EntryMode::Add)
        return;
    const std::optional<QString> file = m_dialogs.openFileName(importFileRequest());
    if (file && !file->isEmpty())
        importFile(*file);
}

void EntryImporter::importFile(const QString& path) {
    if (m_importing || m_cancel || (m_saving && m_saving()) || m_state.entryMode != EntryMode::Add)
        return;
    const int room = kMaxEntryRows - usedEntryRows(m_grid);
    if (room <= 0) {
        m_dialogs.messageBox(
            {QStringLiteral("表格已满（最多 %1 行），请先保存数据再导入。").arg(kMaxEntryRows),
             QStringLiteral("青禾提醒您："), MessageButtons::Ok, MessageIcon::None});
        Q_EMIT importFinished(0);
        return;
    }
    m_importing = true;
    m_controls.setSaveControlsEnabled(false);
    m_controls.setRowCountControlsEnabled(false);
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    m_controls.setEntryStatusText(0, QStringLiteral("正在读取表格文件……"));

    m_pool.start([this, path, room, shown] {
        auto result = std::make_shared<ImportedRows>(readCustomerFile(path, room, &m_cancel));
        postToObjectThread(this, [this, result, shown] {
            m_importing = false;
            if (m_cancel)
                return;
            m_controls.setSaveControlsEnabled(true);
            m_controls.setRowCountControlsEnabled(true);
            if (!result->ok) {
                m_controls.setEntryStatusText(0, QStringLiteral("没有导入任何客户"));
                m_dialogs.messageBox(
                    {QStringLiteral("无法导入表格文件：%1\n原因：%2\n没有导入任何客户。")
                         .arg(shown, result->reason),
                     QStringLiteral("青禾提醒您："), MessageButtons::Ok, MessageIcon::Error});
                Q_EMIT importFinished(0);
                return;
            }
            const int offered = int(result->rows.size());
            const int added = appendEntryRows(m_grid, m_state, m_controls, std::move(result->rows));
            // Rows typed meanwhile may have taken some of the room.
            const bool more = result->moreRows || added < offered;
            m_controls.setEntryStatusText(
                0, QStringLiteral("已导入 %1 行，请核对后点“保存数据”").arg(added));
            QStringList notes;
            if (more && result->tooMuchText)
                notes << QStringLiteral("文件中的文字太多（超过 %1 个字符），这次只导入了前 %2 "
                                        "行，其余的行没有导入。可以用命令 qinghe-crm import "
                                        "一次导入全部。")
                             .arg(kMaxImportChars)
                             .arg(added);
            else if (more)
                notes << QStringLiteral("表格最多 %1 行，这次只导入了文件中的前 %2 行，其余的行没有"
                                        "导入。可以先保存这些客户，再导入一次；或者用命令 "
                                        "qinghe-crm import 一次导入全部。")
                             .arg(kMaxEntryRows)
                             .arg(added);
            if (result->cutCells > 0)
                notes << QStringLiteral("有 %1 个单元格的文字太长（一个单元格最多 %2 个字符，一行"
                                        "最多 %3 个），超出的部分没有导入。")
                             .arg(result->cutCells)
                             .arg(sheet_limits::kMaxCellChars)
                             .arg(sheet_limits::kMaxRowChars);
            if (result->headerCut)
                notes << QStringLiteral("标题行超过 %1 列，之后的列没有读取。")
                             .arg(sheet_limits::kMaxColumns);
            if (!notes.isEmpty())
                m_dialogs.messageBox({notes.join(u'\n'), QStringLiteral("青禾提醒您："),
                                      MessageButtons::Ok, MessageIcon::None});
            Q_EMIT importFinished(added);
        });
    });
}

} // namespace qh
