#pragma once

#include "base/dialog_seam.h"
#include "entry/entry_state.h"

#include <QDateTime>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qh {

class EntryControls;
class EntryGridModel;
struct ImportedRows;
struct UnreadableCells;

// The file dialog of every import: "表格文件 (*.xlsx *.xls *.csv)", opening in the folder the last
// import came from (kept in the settings file).
FileDialogRequest importFileRequest(const QString& settingsFile);
// Asks for the file to import with that dialog; the folder of a chosen file is kept for the next.
std::optional<QString> chooseImportFile(DialogSeam& dialogs, const QString& settingsFile);

// The entry window's status-bar line for an import's unreadable dates and numbers:
// "读不出的：扣减或金额 2 个（文件第 2、4 行）、日期 1 个（第 3 行）"; empty when there are none.
QString unreadableStatusText(const UnreadableCells& cells);

// The number of data rows up to the last one holding any field: imported rows go after them.
int usedEntryRows(const EntryGridModel& grid);

// Puts the rows after the used rows, in Add mode: the grid grows when they need more rows than it
// has (never past kMaxEntryRows; the rows that do not fit are dropped), is renumbered, and the
// row count follows. Returns the number of rows put in.
int appendEntryRows(EntryGridModel& grid, EntryState& state, EntryControls& controls,
                    std::vector<EntryRow> rows);

// The import of the entry window: asks for a file, reads it on a helper thread (the window stays
// alive, the save and row-count controls are off meanwhile) and puts its rows into the grid,
// where the user checks them and saves them with the normal save. Nothing is written to the
// database here. A file with more customers than the grid takes can be imported again from
// after the rows already taken. Lives on the window's thread, which never waits for a read.
class EntryImporter : public QObject {
    Q_OBJECT
public:
    // saving: true while a save runs (no import starts then). settingsFile: where the import
    // dialog's folder is kept.
    EntryImporter(EntryGridModel& grid, EntryControls& controls, EntryState& state,
                  DialogSeam& dialogs, QString settingsFile, std::function<bool()> saving,
                  QObject* parent = nullptr);
    ~EntryImporter() override;

    // Click of "导入表格".
    void chooseAndImport();
    // Reads the file and puts its rows in; failures and cuts are said in message boxes.
    void importFile(const QString& path);

    bool isImporting() const { return m_importing; }
    // The window is going away: a read in progress is told to stop and its rows are dropped.
    // Nothing waits for it.
    void shutdown();

Q_SIGNALS:
    // An import has ended: added rows were put into the grid (0 after a failure).
    void importFinished(int added);

private:
    // What a read shares with the window: the flag that stops it, and the importer to hand its
    // rows to, cleared (on the window's thread) when the window goes away.
    struct Read {
        std::atomic<bool> cancel{false};
        EntryImporter* importer = nullptr;
    };
    struct FileIdentity {
        QString canonical;
        qint64 size = 0;
        QDateTime modified;
    };

    void finishImport(ImportedRows& result, const QString& shown, const FileIdentity& file,
                      qint64 skipped);

    EntryGridModel& m_grid;
    EntryControls& m_controls;
    EntryState& m_state;
    DialogSeam& m_dialogs;
    QString m_settingsFile;
    std::function<bool()> m_saving;
    std::shared_ptr<Read> m_read;
    bool m_closed = false;
    bool m_importing = false;
};

} // namespace qh
