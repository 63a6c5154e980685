#pragma once

#include "base/dialog_seam.h"
#include "entry/entry_state.h"
#include "import/file_columns.h"

#include <QDateTime>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qh {

class CustomerDatabase;
class CustomerFileReader;
class EntryControls;
class EntryGridModel;
struct ImportedRows;
struct UnreadableCells;

// The file dialog of every import: "表格文件 (*.xlsx *.xls *.csv)", opening in the folder the last
// import came from (kept in the settings file), with the check box "导入前核对各列导入到哪里"
// (off), whose state goes to chooseColumns when one is given.
FileDialogRequest importFileRequest(const QString& settingsFile, bool* chooseColumns = nullptr);
// Asks for the file to import with that dialog; the folder of a chosen file is kept for the next.
std::optional<QString> chooseImportFile(DialogSeam& dialogs, const QString& settingsFile,
                                        bool* chooseColumns = nullptr);

// What the seller chose in the step that shows a file's columns: the field of each, and whether
// the choice is kept for files of the same header.
struct ColumnChoice {
    ColumnFields fields;
    bool remember = true;
};
// Shows that step for the header of the named file: the fields its titles name (a field may be
// claimed twice there) and those to start from. Nothing: the seller gave the import up.
using ColumnChooser = std::function<std::optional<ColumnChoice>(
    const FileHeader& header, const ColumnFields& proposed, const ColumnFields& initial,
    const QString& shownFile)>;

// The question before rows that are customers the book has, or repeats within the file, go into
// the grid.
QString duplicatesQuestion(const QString& counts);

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
// database here. Where the header's titles do not say where every column goes (or the seller
// asks for it), the columns are shown first (ColumnChooser), and the choice is kept for files of
// the same header; rows that are customers the book has already, or repeats within the file,
// are skipped unless the seller says otherwise. A file with more customers than the grid takes
// can be imported again from after the rows already taken. Lives on the window's thread, which
// never waits for a read.
class EntryImporter : public QObject {
    Q_OBJECT
public:
    // saving: true while a save runs (no import starts then). settingsFile: where the import
    // dialog's folder and the choices of columns are kept. db: where duplicates are looked for
    // (none: not looked for).
    EntryImporter(EntryGridModel& grid, EntryControls& controls, EntryState& state,
                  DialogSeam& dialogs, QString settingsFile, std::function<bool()> saving,
                  CustomerDatabase* db = nullptr, QObject* parent = nullptr);
    ~EntryImporter() override;

    // Without one, the columns go where their titles say, the first of two claiming a field
    // taking it.
    void setColumnChooser(ColumnChooser chooser) { m_chooser = std::move(chooser); }

    // Click of "导入表格".
    void chooseAndImport();
    // Reads the file and puts its rows in; failures and cuts are said in message boxes. With
    // chooseColumns the columns are shown even where their titles say where they go.
    void importFile(const QString& path, bool chooseColumns = false);

    bool isImporting() const { return m_importing; }
    // The window is going away: a read in progress is told to stop and its rows are dropped.
    // Nothing waits for it.
    void shutdown();

Q_SIGNALS:
    // An import has ended: added rows were put into the grid (0 after a failure).
    void importFinished(int added);

private:
    struct FileIdentity {
        QString canonical;
        qint64 size = 0;
        QDateTime modified;
    };
    // What a read shares with the window: the flag that stops it, the importer to hand its
    // rows to, cleared (on the window's thread) when the window goes away, and the file being
    // read, from its header to its rows.
    struct Read {
        std::atomic<bool> cancel{false};
        EntryImporter* importer = nullptr;
        std::unique_ptr<CustomerFileReader> reader;
        std::optional<ColumnFields> remembered;
        QString path;
        QString shown;
        FileIdentity file;
        int room = 0;
        qint64 skip = 0;
        bool chooseColumns = false;
    };
    struct Duplicates;

    void headerRead(const std::shared_ptr<Read>& read, bool opened);
    void readRows(const std::shared_ptr<Read>& read);
    void finishImport(ImportedRows& result, const Duplicates& duplicates, const Read& read);
    void failImport(const QString& shown, const QString& reason);
    void endWithoutRows(const QString& status);

    EntryGridModel& m_grid;
    EntryControls& m_controls;
    EntryState& m_state;
    DialogSeam& m_dialogs;
    QString m_settingsFile;
    std::function<bool()> m_saving;
    CustomerDatabase* m_db;
    ColumnChooser m_chooser;
    std::shared_ptr<Read> m_read;
    bool m_closed = false;
    bool m_importing = false;
};

} // namespace qh
