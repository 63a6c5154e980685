#pragma once

#include "base/app_paths.h"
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

// What the entry window's background tasks need of its controls. Called on the window's thread
// only.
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
    // The main list, read on its own thread (the thread of listThread): the selected rows in
    // ascending order and their cells.
    const CustomerListModel* list = nullptr;
    QObject* listThread = nullptr;
    std::function<QList<int>()> selectedListRows;
    // Starts the main window's reload timer with the given interval.
    std::function<void(int)> armReloadTimer;
    // A spreadsheet file whose rows are put into the grid once it is ready (Add mode), and
    // whether its columns are shown first whatever their titles say.
    QString importFile;
    bool importChooseColumns = false;
    // The data version the main list was read at (on its thread): an Edit is saved only while
    // the data has not changed since, or its ids could name other records.
    std::function<std::optional<qint64>()> listDataVersion;
};

// The entry window's work: filling the grid, numbering its rows, the row count, the save and the
// pick-lists. Lives on the window's thread; fill, numbering, pick-list load and save run as
// background tasks that reach the controls and the grid only on that thread, and never wait for
// it while they hold the database's transaction.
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
    // Reads the three pick-list files into the grid's drop-downs; from any thread.
    void loadPickLists();
    // The window is gone: after any save of this run the main list reloads.
    void onEntryWindowClosed();

    bool isSaving() const { return m_saving; }
    bool isBusy() const { return m_tasks.load() > 0; }
    // Runs the window's events until no task of this window is left.
    void waitForTasks();
    // The window is going away: running tasks end without touching it, no new one starts.
    void shutdown();

Q_SIGNALS:
    void fillFinished();
    void numberingFinished();
    void pickListsLoaded();
    // A save has ended and its result is shown (savedCount rows saved).
    void saveFinished(int savedCount);

private:
    // Rows of the list whose cells it holds cut short get those fields from the book, whole.
    void readCutCellsWhole(std::vector<EntryRow>& rows);
    void runTask(std::function<void()> task);
    void fillEntryGrid();
    void numberEntryRows();
    void saveCustomers();

    EntryContext m_context;
    EntryGridModel& m_grid;
    EntryControls& m_controls;
    QThreadPool m_pool;
    QTimer m_fillTimer; // 时钟1: numbering starts once the fill is done
    std::atomic<int> m_tasks{0};
    // Set when the window goes away: tasks then touch neither controls nor grid.
    std::atomic<bool> m_closing{false};
    bool m_saving = false;
    // The main list's data version when the Edit rows were taken from it.
    std::optional<qint64> m_editDataVersion;
};

} // namespace qh
