#pragma once

#include "bulk/bulk_records.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QTableView;

namespace qh {

class CustomerDatabase;
class CustomerListModel;
class CustomerListSnapshot;
class DialogSeam;
class ListLoadHost;
class OneShotTimer;
class RecycleBinWindow;
class RemarkWindow;
struct RecordWrites;
struct RestoreOutcome;

// Deleting the selected customers and giving them one remark. Lives on the main window's thread,
// where every control access and message box happens. The database work runs in the background
// (runInBackground, one task at a time in the order given) and touches nothing of the window and
// never waits for it: it reads the ids from a snapshot of the list taken when the command
// started, and its outcome is applied here after the commit, finding the rows by record id.
class BulkCommands : public QObject {
    Q_OBJECT
public:
    struct Window {
        QTableView* list = nullptr;
        // The toolbar with the two search buttons, and the status panels.
        ListLoadHost* host = nullptr;
        // Commands of the right-click menu that read the selection or reload the list: they are
        // unavailable while a delete runs.
        QList<QAction*> listCommands;
        // 时钟2, armed by the remark window's "保存"; its tick calls applyBatchRemark.
        OneShotTimer* remarkTimer = nullptr;
        // The data version the shown list was read at: nothing is written once the data has
        // changed since (another program's restore may have given its ids to other customers).
        std::function<std::optional<qint64>()> listDataVersion;
        // Reads the list again, keeping the seller's place: after an undo or a restore from the
        // 回收站, which change records the list shows. then runs once the list is back.
        std::function<void(std::function<void()> then)> reloadList;
    };

    // One change of this window that 撤销 can take back: its entry in the 回收站.
    struct UndoStep {
        qint64 entry = 0;
        BinAction action = BinAction::Delete;
        int records = 0;
    };
    // The changes 撤销 goes back through, newest last.
    static constexpr size_t kUndoLevels = 20;

    BulkCommands(CustomerDatabase& db, CustomerListModel& model, DialogSeam& dialogs, Window window,
                 QObject* parent = nullptr);
    ~BulkCommands() override;

    // "删除客户": asks, then deletes the selected records in one transaction and takes from the
    // list exactly the rows whose records were deleted.
    void deleteSelectedCustomers();
    // "批量备注": the remark window over the selection. It stays open while its remark is written,
    // and stays open with the text when that failed.
    void openBatchRemark();
    // The tick of 时钟2: gives the records selected now the pending remark.
    void applyBatchRemark();

    // 撤销 (Ctrl+Z): takes back this window's last change (delete, Edit save, batch remark,
    // import) as a whole, or says why it cannot; several levels.
    void undoLastChange();
    // A change of this window made elsewhere (the entry window's save) that 撤销 can take back.
    void noteChange(const UndoStep& step);
    bool canUndo() const { return !m_undo.empty(); }
    const std::vector<UndoStep>& undoSteps() const { return m_undo; }
    // Forgets the changes (another book is opened).
    void forgetChanges();
    // What 撤销 takes back next: "删除 3 个客户"; empty when nothing.
    QString nextUndoText() const;

    // "回收站…": the bin window over the book's 回收站.
    void openRecycleBin();
    // Tests look at the bin window while it is open (it is modal): called once it is shown.
    std::function<void(RecycleBinWindow&)> onRecycleBinShown;
    // The bin window's two commands, run as the others are (one task at a time, off the window's
    // thread); done runs on the window's thread.
    void restoreFromBin(std::vector<BinItem> items,
                        std::function<void(const RestoreOutcome&)> done = {});
    void emptyRecycleBin(std::function<void(const DbStatus&)> done = {});
    // From the command until the deleted rows have left the list.
    bool isDeleting() const { return m_deleting; }
    bool isBusy() const { return m_deleting || m_tasks > 0; }

    // The cleaned remark of the last "保存", and whether it replaces the remarks or goes after
    // them.
    QString pendingRemark;
    RemarkMode pendingRemarkMode = RemarkMode::Replace;

Q_SIGNALS:
    void deleteFinished();
    void remarkFinished();
    void undoFinished();
    // The book's records were changed by a command of this object (for the daily backup).
    void recordsChanged();
    // What 撤销 would take back has changed.
    void undoChanged();

private:
    struct RemarkJob;

    std::vector<int> selectedRows(qsizetype* ranges = nullptr) const;
    void setDeleting(bool deleting);
    void shedSelection();
    // rows and ids as read when the command started, at the list's layout version `version`.
    void applyDelete(quint64 version, const std::vector<int>& rows, const std::vector<qint64>& ids,
                     const RecordWrites& writes, const QElapsedTimer& started);
    void removeFromList(const std::vector<int>& gone, const std::vector<int>& keepSelected);
    void applyRemark(quint64 version, const CustomerListSnapshot& list,
                     const std::vector<int>& rows, const std::vector<qint64>& ids,
                     const RecordWrites& writes, const QString& remark, RemarkMode mode);
    void continueRemark(const std::shared_ptr<RemarkJob>& job);

    // Panel 0 while a task of this object waits for another program's lock, and once it no
    // longer waits (what the panel said before).
    void showDatabaseWait(bool waiting, const QString& afterwards);
    void finishRemark(bool saved);

    CustomerDatabase& m_db;
    CustomerListModel& m_model;
    DialogSeam& m_dialogs;
    Window m_window;
    QThreadPool m_pool;
    bool m_deleting = false;
    // Counts the deletes started, so that a late step of one never acts on the next.
    quint64 m_deleteRun = 0;
    int m_tasks = 0;
    // The remark window while it is open: it closes once its remark was saved.
    QPointer<RemarkWindow> m_remarkWindow;
    std::vector<UndoStep> m_undo;
};

} // namespace qh
