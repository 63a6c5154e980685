#pragma once

#include "base/app_paths.h"
#include "db/recycle_bin.h"
#include "entry/entry_state.h"

#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <functional>
#include <optional>

namespace qh {

class CustomerDatabase;
class CustomerListModel;
class DialogSeam;
class EntryGridModel;
struct SaveOutcome;

// What the entry window's work needs of its controls. Called on the window's thread only.
class EntryControls {
public:
    virtual ~EntryControls() = default;
    virtual void setEntryTitle(const QString& title) = 0;
    virtual QString rowCountText() const = 0;
    virtual void setRowCountText(const QString& text) = 0;
    // The row-count box and its "确定" button.
    virtual void setRowCountControlsEnabled(bool enabled) = 0;
    // "保存数据" and the three pick-list buttons.
    virtual void setSaveControlsEnabled(bool enabled) = 0;
    virtual void setEntryStatusText(int panel, const QString& text) = 0;
    // While a save waits for another program's lock on the database: the status bar says so.
    virtual void setDatabaseWaiting(bool waiting) = 0;
    // Makes a data cell the current one, in view, with the keyboard on the grid.
    virtual void showCell(int dataRow, int column) = 0;
    virtual void closeEntryWindow() = 0;
};

// The first panel after a save: what was saved, and what was not and why. A save that failed
// whole or saved nothing never reads as done.
QString saveStatusText(int saved, int failed, int gone, bool lost, int changed = 0);

// What the seller is told of rows another computer changed after the grid was filled.
QString changedElsewhereText(int rows);
// The question before a save that would store unreadable cells as 0 or 100-01-01; empty when
// there are none.
QString unreadableCellsQuestion(int numbers, int dates);

// What the entry window works with beyond its own controls.
struct EntryContext {
    CustomerDatabase* db = nullptr;
    DialogSeam* dialogs = nullptr;
    AppPaths paths;
    EntryState* state = nullptr;
    // The main list, read on the window's thread: the selected rows in ascending order and their
    // cells.
    const CustomerListModel* list = nullptr;
    std::function<QList<int>()> selectedListRows;
    // Starts the main window's reload timer with the given interval.
    std::function<void(int)> armReloadTimer;
    // A spreadsheet file whose rows are put into the grid once it is ready (Add mode), and
    // whether its columns are shown first whatever their titles say.
    QString importFile;
    bool importChooseColumns = false;
    // The data version the main list was read at: an Edit is saved only while the data has not
    // changed since, or its ids could name other records.
    std::function<std::optional<qint64>()> listDataVersion;
    // A save was committed with its entry in the 回收站 (on the window's thread): what it
    // replaced or added, so that 撤销 can take it back.
    std::function<void(qint64 entry, BinAction action, int records)> changeSaved;
};

// The entry window's work: filling the grid, numbering its rows, the row count, the save and the
// pick-lists. Lives on the window's thread, where it reads the grid and the controls and shows
// what came of the work; the decoding of an Edit's rows, the reading of the pick-list files and
// the save run in the background (runInBackground) on copies of what they need, and never wait
// for the window.
class EntryController : public QObject {
    Q_OBJECT
public:
    EntryController(EntryContext context, EntryGridModel& grid, EntryControls& controls,
                    QObject* parent = nullptr);
    ~EntryController() override;

    const EntryContext& context() const { return m_context; }

    // The end of the window's set-up: fill and pick-list load start side by side.
    void start();
    // Click of "确定".
    void applyEntryRowCount();
    // Click of "保存数据".
    void onSaveClicked();
    // Reads the three pick-list files (in the background) into the grid's drop-downs.
    void loadPickLists();
    // The window is gone: after any save of this run the main list reloads.
    void onEntryWindowClosed();

    bool isSaving() const { return m_saving; }
    // Rows of a file were put into the grid: the window's new records are an import's.
    void noteImported() { m_imported = true; }
    // A fill, a numbering, a pick-list load or a save has not yet ended.
    bool isBusy() const { return m_tasks > 0; }
    // The window is going away: nothing more reaches it, no new work starts; a save that runs is
    // waited for (it never waits for the window).
    void shutdown();

Q_SIGNALS:
    void fillFinished();
    void numberingFinished();
    void pickListsLoaded();
    // A save has ended and its result is shown (savedCount rows saved).
    void saveFinished(int savedCount);

private:
    // Runs step on this thread once the events before it are served, counted as a task.
    void later(std::function<void()> step);
    void taskEnded() { --m_tasks; }
    // Rows of the list whose cells it holds cut short get those fields from the book, whole.
    // In the background (it asks the book).
    void readCutCellsWhole(std::vector<EntryRow>& rows);
    void fillEntryGrid();
    void showFilledRows(std::vector<EntryRow> rows);
    void numberEntryRows();
    void saveCustomers();
    void showSaveOutcome(EntryMode mode, BinAction added, const SaveOutcome& outcome);

    EntryContext m_context;
    EntryGridModel& m_grid;
    EntryControls& m_controls;
    QThreadPool m_pool;
    QTimer m_fillTimer; // 时钟1: numbering starts once the fill is done
    int m_tasks = 0;
    // Set when the window goes away: nothing then touches controls or grid.
    bool m_closing = false;
    bool m_saving = false;
    bool m_imported = false;
    // The main list's data version when the Edit rows were taken from it.
    std::optional<qint64> m_editDataVersion;
};

} // namespace qh
