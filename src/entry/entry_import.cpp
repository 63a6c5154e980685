#include "entry/entry_import.h"

#include "base/background.h"
#include "base/settings.h"
#include "entry/entry_controller.h"
#include "entry/entry_grid_model.h"
#include "import/customer_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

#include <algorithm>
#include <memory>

namespace qh {

FileDialogRequest importFileRequest(const QString& settingsFile) {
    FileDialogRequest r;
    r.title = QStringLiteral("导入表格");
    r.filter = QStringLiteral("表格文件 (*.xlsx *.xls *.csv)");
    // Sellers import one supplier's or one month's files after another, from the same place.
    const QString last = Settings(settingsFile).lastImportFolder();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        r.folder = last;
    return r;
}

std::optional<QString> chooseImportFile(DialogSeam& dialogs, const QString& settingsFile) {
    std::optional<QString> file = dialogs.openFileName(importFileRequest(settingsFile));
    if (!file || file->isEmpty())
        return std::nullopt;
    Settings(settingsFile).setLastImportFolder(QFileInfo(*file).absolutePath());
    return file;
}

QString unreadableStatusText(const UnreadableCells& cells) {
    // Short enough for the status bar: the grid marks the cells, their tooltips say what is stored.
    auto rows = [](const QList<qint64>& numbers, qint64 count, const QString& prefix) {
        QStringList named;
        for (const qint64 n : numbers)
            named << QString::number(n);
        return QStringLiteral("%1第 %2 行%3")
            .arg(prefix, named.join(QStringLiteral("、")),
                 count > numbers.size() ? QStringLiteral("等") : QString());
    };
    QStringList parts;
    if (cells.numbers > 0)
        parts << QStringLiteral("扣减或金额 %1 个（%2）")
                     .arg(cells.numbers)
                     .arg(rows(cells.numberRows, cells.numbers, QStringLiteral("文件")));
    if (cells.dates > 0)
        parts << QStringLiteral("日期 %1 个（%2）")
                     .arg(cells.dates)
                     .arg(rows(cells.dateRows, cells.dates,
                               cells.numbers > 0 ? QString() : QStringLiteral("文件")));
    return parts.isEmpty() ? QString()
                           : QStringLiteral("读不出的：") + parts.join(QStringLiteral("、"));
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
                             DialogSeam& dialogs, QString settingsFile,
                             std::function<bool()> saving, QObject* parent)
    : QObject(parent), m_grid(grid), m_controls(controls), m_state(state), m_dialogs(dialogs),
      m_settingsFile(std::move(settingsFile)), m_saving(std::move(saving)) {}

EntryImporter::~EntryImporter() {
    shutdown();
}

void EntryImporter::shutdown() {
    m_closed = true;
    if (m_read) {
        m_read->cancel = true;
        m_read->importer = nullptr;
        m_read.reset();
    }
    m_importing = false;
}

void EntryImporter::chooseAndImport() {
    if (m_importing || (m_saving && m_saving()) || m_state.entryMode != EntryMode::Add)
        return;
    if (const std::optional<QString> file = chooseImportFile(m_dialogs, m_settingsFile))
        importFile(*file);
}

void EntryImporter::importFile(const QString& path) {
    if (m_importing || m_closed || (m_saving && m_saving()) || m_state.entryMode != EntryMode::Add)
        return;
    const int room = kMaxEntryRows - usedEntryRows(m_grid);
    if (room <= 0) {
        m_dialogs.messageBox(
            {QStringLiteral("表格已满（最多 %1 行），请先保存数据再导入。").arg(kMaxEntryRows),
             QStringLiteral("青禾提醒您："), MessageButtons::Ok, MessageIcon::None});
        Q_EMIT importFinished(0);
        return;
    }
    const QFileInfo info(path);
    const QString shown = QDir::toNativeSeparators(info.absoluteFilePath());
    FileIdentity file{info.canonicalFilePath(), info.size(), info.lastModified()};

    // The same file, unchanged, that an earlier import took only the first customers of.
    qint64 skip = 0;
    const ImportContinuation& before = m_state.importContinuation;
    if (!file.canonical.isEmpty() && before.file == file.canonical && before.size == file.size &&
        before.modified == file.modified) {
        const MessageAnswer answer = m_dialogs.messageBox(
            {QStringLiteral("这个文件上次只导入了前 %1 个客户（到文件第 %2 行）。\n\n要从文件第 %3 "
                            "行接着导入其余的客户吗？\n选“是”接着导入（前面的客户已经保存过）；"
                            "选“否”从头导入（前面的客户会再导入一次）。")
                 .arg(before.rowsTaken)
                 .arg(before.lastRowNumber)
                 .arg(before.lastRowNumber + 1),
             QStringLiteral("青禾提醒您："), MessageButtons::YesNo, MessageIcon::Question});
        if (answer == MessageAnswer::Yes)
            skip = before.rowsTaken;
    }

    m_importing = true;
    m_controls.setSaveControlsEnabled(false);
    m_controls.setRowCountControlsEnabled(false);
    m_controls.setEntryStatusText(0, QStringLiteral("正在读取表格文件……"));

    // The read runs on a thread of the program's pool: the window never waits for it, not even
    // when it closes. It hands its rows back only while the window still wants them.
    auto read = std::make_shared<Read>();
    read->importer = this;
    m_read = read;
    runInBackground(
        this,
        [read, path, room, skip] {
            return std::make_shared<ImportedRows>(
                readCustomerFile(path, room, &read->cancel, kMaxImportChars, skip));
        },
        [read, shown, file, skip](std::shared_ptr<ImportedRows> result) {
            if (read->importer && !read->cancel)
                read->importer->finishImport(*result, shown, file, skip);
        });
}

void EntryImporter::finishImport(ImportedRows& result, const QString& shown,
                                 const FileIdentity& file, qint64 skipped) {
    m_importing = false;
    m_read.reset();
    m_controls.setSaveControlsEnabled(true);
    m_controls.setRowCountControlsEnabled(true);
    if (!result.ok) {
        m_controls.setEntryStatusText(0, QStringLiteral("没有导入任何客户"));
        m_dialogs.messageBox({QStringLiteral("无法导入表格文件：%1\n原因：%2\n没有导入任何客户。")
                                  .arg(shown, result.reason),
                              QStringLiteral("青禾提醒您："), MessageButtons::Ok,
                              MessageIcon::Error});
        Q_EMIT importFinished(0);
        return;
    }
    const int offered = int(result.rows.size());
    const std::vector<qint64> rowNumbers = std::move(result.rowNumbers);
    const int added = appendEntryRows(m_grid, m_state, m_controls, std::move(result.rows));
    // Rows typed meanwhile may have taken some of the room.
    const bool more = result.moreRows || added < offered;
    const qint64 lastRow = added > 0 && size_t(added) <= rowNumbers.size()
                               ? rowNumbers[size_t(added - 1)]
                               : m_state.importContinuation.lastRowNumber;
    // What the next import of this file can go on from; a file taken to its end has nothing left.
    if (more)
        m_state.importContinuation = {file.canonical, file.size, file.modified, skipped + added,
                                      lastRow};
    else
        m_state.importContinuation = {};
    m_controls.setEntryStatusText(0,
                                  QStringLiteral("已导入 %1 行，请核对后点“保存数据”").arg(added));
    if (result.unreadable.any())
        m_controls.setEntryStatusText(1, unreadableStatusText(result.unreadable));
    QStringList notes;
    // Saved, the rows taken are not to be taken again: the advice goes on after them.
    const QString goOn = QStringLiteral("保存这些客户后，再点“导入表格”选这个文件，可以从文件第 %1 "
                                        "行接着导入其余的客户，已导入的不会重复。要一次导入整个"
                                        "文件，也可以关闭这个窗口（不保存），用命令 qinghe-crm "
                                        "import 导入。")
                             .arg(lastRow + 1);
    if (more && result.tooMuchText)
        notes << QStringLiteral(
                     "文件中的文字太多（超过 %1 个字符），这次只导入了前 %2 行（到文件第 "
                     "%3 行），其余的行还没有导入。")
                         .arg(kMaxImportChars)
                         .arg(added)
                         .arg(lastRow) +
                     goOn;
    else if (more)
        notes << QStringLiteral("表格最多 %1 行，这次只导入了文件中的前 %2 行（到文件第 %3 行），"
                                "其余的行还没有导入。")
                         .arg(kMaxEntryRows)
                         .arg(added)
                         .arg(lastRow) +
                     goOn;
    if (result.cutCells > 0)
        notes << QStringLiteral("有 %1 个单元格的文字太长（一个单元格最多 %2 个字符，一行"
                                "最多 %3 个），超出的部分没有导入。")
                     .arg(result.cutCells)
                     .arg(sheet_limits::kMaxCellChars)
                     .arg(sheet_limits::kMaxRowChars);
    if (result.headerCut)
        notes << QStringLiteral("标题行超过 %1 列，之后的列没有读取。")
                     .arg(sheet_limits::kMaxColumns);
    for (const QString& note : std::as_const(result.notes))
        notes << note + QStringLiteral("。");
    if (!notes.isEmpty())
        m_dialogs.messageBox({notes.join(u'\n'), QStringLiteral("青禾提醒您："), MessageButtons::Ok,
                              MessageIcon::None});
    Q_EMIT importFinished(added);
}

} // namespace qh
