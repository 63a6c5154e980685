/*
 * Brings a table file into the entry grid in turns between the window's thread and a background
 * one. The header is read in the background, the columns are settled in the window, the rows are
 * read and checked for duplicates in the background, and the window then asks about those and
 * appends the rows. A shared Read object carries the state from step to step and can outlive the
 * importer. shutdown sets its cancel flag and clears its importer pointer, and both hand-backs
 * check these, so a late result is dropped.
 */
#include "entry/entry_import.h"

#include "base/background.h"
#include "base/settings.h"
#include "entry/entry_controller.h"
#include "entry/entry_grid_model.h"
#include "import/customer_file.h"
#include "import/duplicate_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace qh {

FileDialogRequest importFileRequest(const QString& settingsFile, bool* chooseColumns) {
    FileDialogRequest r;
    r.title = QStringLiteral("导入表格");
    r.filter = QStringLiteral("表格文件 (*.xlsx *.xls *.csv)");
    // Sellers import one supplier's or one month's files after another, from the same place.
    const QString last = Settings(settingsFile).lastImportFolder();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        r.folder = last;
    if (chooseColumns) {
        FileDialogCheck check;
        check.text = QStringLiteral("导入前核对各列导入到哪里");
        check.toolTip = QStringLiteral("列出文件的每一列和它的前几个值，由您选择它导入到哪个字段"
                                       "（标题认不全时总会列出）");
        // The request keeps the caller's pointer for the answer, so that bool has to live until
        // the dialog is done. A null pointer leaves the box out altogether.
        check.result = chooseColumns;
        r.check = check;
    }
    return r;
}

std::optional<QString> chooseImportFile(DialogSeam& dialogs, const QString& settingsFile,
                                        bool* chooseColumns) {
    std::optional<QString> file =
        dialogs.openFileName(importFileRequest(settingsFile, chooseColumns));
    // A cancelled dialog and an empty name both return before the folder is stored, so cancelling
    // leaves the last folder as it was.
    if (!file || file->isEmpty())
        return std::nullopt;
    Settings(settingsFile).setLastImportFolder(QFileInfo(*file).absolutePath());
    return file;
}

QString duplicatesQuestion(const QString& counts) {
    return QStringLiteral("%1。\n\n选“跳过重复”不导入这些行；选“仍然导入”把它们也放进表格。")
        .arg(counts);
}

QString unreadableStatusText(const UnreadableCells& cells) {
    // Short enough for the status bar: the grid marks the cells, their tooltips say what is stored.
    auto rows = [](const QList<qint64>& numbers, bool more, const QString& prefix) {
        QStringList named;
        for (const qint64 n : numbers)
            named << QString::number(n);
        return QStringLiteral("%1第 %2 行%3")
            .arg(prefix, named.join(QStringLiteral("、")), more ? QStringLiteral("等") : QString());
    };
    QStringList parts;
    // For two numbers in rows 3 and 5 and one date in row 8 the text is 读不出的：扣减或金额 2 个（文件第 3、5
    // 行）、日期 1 个（第 8 行）. The word 文件 goes with the first part alone.
    if (cells.numbers > 0)
        parts << QStringLiteral("扣减或金额 %1 个（%2）")
                     .arg(cells.numbers)
                     .arg(rows(cells.numberRows, cells.moreNumberRows, QStringLiteral("文件")));
    if (cells.dates > 0)
        parts << QStringLiteral("日期 %1 个（%2）")
                     .arg(cells.dates)
                     .arg(rows(cells.dateRows, cells.moreDateRows,
                               cells.numbers > 0 ? QString() : QStringLiteral("文件")));
    return parts.isEmpty() ? QString()
                           : QStringLiteral("读不出的：") + parts.join(QStringLiteral("、"));
}

// Scans from the bottom and stops at the first row holding text, so empty rows between filled ones
// count as used. Column 0 is passed over because numberRows fills it even in empty rows.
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

// New rows go right below the last used one. A grid of 20 rows with 5 used and 8 offered keeps its
// 20 rows: 5 old, 8 new and 7 empty. When the grid is full the result is 0 and nothing is touched;
// otherwise a result below the number offered tells the caller that the rest did not fit.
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
    // setRows comes before the centring and numbering because both clamp to the grid's current row
    // count. It also forgets a fill, so this suits new rows and not stored ones under edit.
    grid.setRows(std::move(all));
    state.entryRowCount = total;
    controls.setRowCountText(QString::number(total));
    grid.setCentredRows(total);
    grid.numberRows(total);
    return taken;
}

struct EntryImporter::Duplicates {
    std::vector<Duplicate> of; // per row offered; empty: not looked for
    DuplicateCounts counts;
    QString failure; // why they could not be looked for
};

// Without db no duplicates are looked for. The background job uses db through the bare pointer, so
// the database has to outlive that job.
EntryImporter::EntryImporter(EntryGridModel& grid, EntryControls& controls, EntryState& state,
                             DialogSeam& dialogs, QString settingsFile,
                             std::function<bool()> saving, CustomerDatabase* db, QObject* parent)
    : QObject(parent), m_grid(grid), m_controls(controls), m_state(state), m_dialogs(dialogs),
      m_settingsFile(std::move(settingsFile)), m_saving(std::move(saving)), m_db(db) {}

EntryImporter::~EntryImporter() {
    shutdown();
}

// Dropping m_read does not free a Read that is in use: the background lambdas hold their own
// shared pointers to it. m_closed is not set back, so importFile does nothing from then on. A
// second call, as from the destructor, finds m_read empty.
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
    // importFile makes these checks again, since a save or a change of mode may come while the
    // dialog is open.
    if (m_importing || (m_saving && m_saving()) || m_state.entryMode != EntryMode::Add)
        return;
    bool chooseColumns = false;
    if (const std::optional<QString> file =
            chooseImportFile(m_dialogs, m_settingsFile, &chooseColumns))
        importFile(*file, chooseColumns);
}

void EntryImporter::importFile(const QString& path, bool chooseColumns) {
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
    auto read = std::make_shared<Read>();
    read->importer = this;
    read->path = path;
    read->shown = QDir::toNativeSeparators(info.absoluteFilePath());
    read->file = {info.canonicalFilePath(), info.size(), info.lastModified()};
    read->room = room;
    read->chooseColumns = chooseColumns;

    // The same file, unchanged, that an earlier import took only the first customers of.
    const ImportContinuation& before = m_state.importContinuation;
    // canonicalFilePath is empty when the file does not exist, so the first test keeps such a path
    // from matching an empty continuation.
    if (!read->file.canonical.isEmpty() && before.file == read->file.canonical &&
        before.size == read->file.size && before.modified == read->file.modified) {
        const MessageAnswer answer = m_dialogs.messageBox(
            {QStringLiteral("这个文件上次只导入了前 %1 个客户（到文件第 %2 行）。\n\n要从文件第 %3 "
                            "行接着导入其余的客户吗？\n选“是”接着导入（前面的客户已经保存过）；"
                            "选“否”从头导入（前面的客户会再导入一次）。")
                 .arg(before.rowsTaken)
                 .arg(before.lastRowNumber)
                 .arg(before.lastRowNumber + 1),
             QStringLiteral("青禾提醒您："), MessageButtons::YesNo, MessageIcon::Question});
        // rowsTaken counts the customers gone through, skipped duplicates among them, while
        // lastRowNumber is a row of the file: 500 customers ending at file row 501 lead to the
        // offer to go on from 502, with skip at 500.
        if (answer == MessageAnswer::Yes)
            read->skip = before.rowsTaken;
    }

    // From here until endWithoutRows or finishImport, m_importing keeps a second import out and
    // the save and row count controls stay disabled, so a path that gives up while the window is
    // open has to go through one of them.
    m_importing = true;
    m_controls.setSaveControlsEnabled(false);
    m_controls.setRowCountControlsEnabled(false);
    m_controls.setEntryStatusText(0, QStringLiteral("正在读取表格文件……"));

    // The read runs on a thread of the program's pool: the window never waits for it, not even
    // when it closes. It hands back only while the window still wants it.
    m_read = read;
    runInBackground(
        this,
        [read, settingsFile = m_settingsFile] {
            // This lambda runs off the window's thread, so it works on the Read and a copy of the
            // settings path and does not touch the importer.
            read->reader = std::make_unique<CustomerFileReader>(&read->cancel);
            const bool opened = read->reader->open(read->path);
            if (opened)
                read->remembered = rememberedFields(settingsFile, read->reader->header());
            return opened;
        },
        [read](bool opened) {
            if (read->importer && !read->cancel)
                read->importer->headerRead(read, opened);
        });
}

void EntryImporter::failImport(const QString& shown, const QString& reason) {
    // The import state is cleared and the controls are enabled before the box opens;
    // importFinished follows once the box has been answered.
    endWithoutRows(QStringLiteral("没有导入任何客户"));
    m_dialogs.messageBox(
        {QStringLiteral("无法导入表格文件：%1\n原因：%2\n没有导入任何客户。").arg(shown, reason),
         QStringLiteral("青禾提醒您："), MessageButtons::Ok, MessageIcon::Error});
    Q_EMIT importFinished(0);
}

void EntryImporter::endWithoutRows(const QString& status) {
    m_importing = false;
    m_read.reset();
    m_controls.setSaveControlsEnabled(true);
    m_controls.setRowCountControlsEnabled(true);
    m_controls.setEntryStatusText(0, status);
}

// Settles the columns in one of three ways: a remembered choice is used, the chooser is shown, or
// neither happens and the reader goes on without a setFields call.
void EntryImporter::headerRead(const std::shared_ptr<Read>& read, bool opened) {
    CustomerFileReader& reader = *read->reader;
    if (!opened) {
        failImport(read->shown, reader.error());
        return;
    }
    const FileHeader& header = reader.header();
    const ColumnFields proposed = reader.proposedFields();
    // A choice kept for this header is the seller's: it is used as it is, unless the seller
    // asks to see the columns again.
    if (read->remembered && !read->chooseColumns) {
        reader.setFields(*read->remembered);
    } else if (m_chooser && (read->chooseColumns || choiceNeeded(header, proposed))) {
        m_controls.setEntryStatusText(0, QStringLiteral("请选择各列导入到哪里……"));
        // The chooser starts from the remembered choice when there is one and from the proposal
        // otherwise. read belongs to the calling lambda, so it can still be looked at after the
        // call even if the importer has gone.
        const std::optional<ColumnChoice> choice =
            m_chooser(header, proposed, read->remembered.value_or(proposed), read->shown);
        // The window may have closed meanwhile.
        if (read->cancel || !read->importer)
            return;
        if (!choice) {
            endWithoutRows(QStringLiteral("导入已取消，没有导入任何客户"));
            Q_EMIT importFinished(0);
            return;
        }
        if (choice->remember)
            rememberFields(m_settingsFile, header, choice->fields);
        reader.setFields(choice->fields);
    }
    m_controls.setEntryStatusText(0, QStringLiteral("正在读取表格文件……"));
    readRows(read);
}

void EntryImporter::readRows(const std::shared_ptr<Read>& read) {
    struct Taken {
        std::shared_ptr<ImportedRows> result;
        std::shared_ptr<Duplicates> duplicates;
    };
    runInBackground(
        this,
        [read, db = m_db] {
            Taken taken;
            taken.result = std::make_shared<ImportedRows>(
                takeCustomerRows(*read->reader, read->room, kMaxImportChars, read->skip));
            taken.duplicates = std::make_shared<Duplicates>();
            if (taken.result->ok && db) {
                DuplicateFinder finder;
                // Rows are added in the order of the result, so finder.at(i) answers for result
                // row i; finishImport relies on the two having the same positions.
                for (const EntryRow& row : taken.result->rows)
                    finder.add(row);
                if (const DbStatus found = finder.findInBook(*db, &read->cancel); found) {
                    taken.duplicates->of.reserve(finder.size());
                    for (size_t i = 0; i < finder.size(); ++i)
                        taken.duplicates->of.push_back(finder.at(i));
                    taken.duplicates->counts = finder.counts();
                } else {
                    // A failed search does not fail the import: the reason is kept for the closing
                    // notes, and of stays empty, so no row is skipped.
                    taken.duplicates->failure = found.reason;
                }
            }
            return taken;
        },
        [read](Taken taken) {
            if (read->importer && !read->cancel)
                read->importer->finishImport(*taken.result, *taken.duplicates, *read);
        });
}

void EntryImporter::finishImport(ImportedRows& result, const Duplicates& duplicates,
                                 const Read& read) {
    if (!result.ok) {
        failImport(read.shown, result.reason);
        return;
    }
    m_importing = false;
    // read stays valid after this reset because the lambda that made the call holds its own
    // pointer to it.
    m_read.reset();
    m_controls.setSaveControlsEnabled(true);
    m_controls.setRowCountControlsEnabled(true);

    // The file's rows offered, and the place among them of each row that goes in.
    const int offered = int(result.rows.size());
    std::vector<int> places;
    places.reserve(size_t(offered));
    bool skipDuplicates = false;
    if (duplicates.counts.total() > 0) {
        MessageBoxRequest ask{duplicatesQuestion(duplicatesText(duplicates.counts)),
                              QStringLiteral("青禾提醒您："), MessageButtons::YesNo,
                              MessageIcon::Question};
        ask.yesText = QStringLiteral("跳过重复");
        ask.noText = QStringLiteral("仍然导入");
        ask.yesIsDefault = true;
        // Any answer other than Yes keeps the duplicates, so rows are left out on an explicit
        // choice alone.
        skipDuplicates = m_dialogs.messageBox(ask) == MessageAnswer::Yes;
    }
    std::vector<EntryRow> rows;
    rows.reserve(size_t(offered));
    for (int i = 0; i < offered; ++i) {
        if (skipDuplicates && size_t(i) < duplicates.of.size() &&
            duplicates.of[size_t(i)] != Duplicate::No)
            continue;
        places.push_back(i);
        rows.push_back(std::move(result.rows[size_t(i)]));
    }
    const int taken = int(rows.size());
    const int added = appendEntryRows(m_grid, m_state, m_controls, std::move(rows));
    // The file's rows gone through: up to the last row put in, or all offered when every row
    // fitted (duplicates after the last one included).
    const int through = added == taken ? offered : places[size_t(added)];
    // Say six rows are offered and places 1 and 3 are skipped: places is 0, 2, 4, 5. If the grid
    // takes two, through is places[2] = 4, so four rows were gone through, two of them skipped as
    // duplicates. The next import goes on at place 4, the first row that did not fit.
    const int skippedAsDuplicates = through - added;
    // Rows typed meanwhile may have taken some of the room.
    const bool more = result.moreRows || through < offered;
    // The file's own number for the last row gone through. It is worked out before
    // importContinuation is replaced below, as the fallback reads the old value. The count stored
    // there adds up over imports: skip 500 and through 300 give 800.
    const qint64 lastRow = through > 0 && size_t(through) <= result.rowNumbers.size()
                               ? result.rowNumbers[size_t(through - 1)]
                               : m_state.importContinuation.lastRowNumber;
    // What the next import of this file can go on from; a file taken to its end has nothing left.
    if (more)
        m_state.importContinuation = {read.file.canonical, read.file.size, read.file.modified,
                                      read.skip + through, lastRow};
    else
        m_state.importContinuation = {};
    QString status = QStringLiteral("已导入 %1 行，请核对后点“保存数据”").arg(added);
    if (skippedAsDuplicates > 0)
        status += QStringLiteral("；跳过了 %1 行重复的客户").arg(skippedAsDuplicates);
    if (result.columnsLeftOut > 0)
        status += QStringLiteral("；有 %1 列没有导入").arg(result.columnsLeftOut);
    m_controls.setEntryStatusText(0, status);
    if (result.unreadable.any())
        m_controls.setEntryStatusText(1, unreadableStatusText(result.unreadable));
    QStringList notes;
    if (skippedAsDuplicates > 0)
        notes << QStringLiteral("跳过了 %1 行与已有客户或文件中前面的行重复的客户，没有放进表格。")
                     .arg(skippedAsDuplicates);
    if (!duplicates.failure.isEmpty())
        notes
            << QStringLiteral("无法查找重复的客户（%1），请核对后再保存。").arg(duplicates.failure);
    // Saved, the rows taken are not to be taken again: the advice goes on after them.
    const QString goOn = QStringLiteral("保存这些客户后，再点“导入表格”选这个文件，可以从文件第 %1 "
                                        "行接着导入其余的客户，已导入的不会重复。要一次导入整个"
                                        "文件，也可以关闭这个窗口（不保存），用命令 qinghe-crm "
                                        "import 导入。")
                             .arg(lastRow + 1);
    // The text limit is named as the cause when it was met; otherwise the row limit is. Both notes
    // end with the advice on going on.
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
    // The notes are gathered into one box, and an import with nothing to tell shows none.
    // importFinished comes after the box is answered, with the number of rows added, which may be
    // 0.
    if (!notes.isEmpty())
        m_dialogs.messageBox({notes.join(u'\n'), QStringLiteral("青禾提醒您："), MessageButtons::Ok,
                              MessageIcon::None});
    Q_EMIT importFinished(added);
}

} // namespace qh
