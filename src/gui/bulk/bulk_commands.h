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
class RemarkWindow;
struct RecordWrites;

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
    };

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
};

} // namespace qh
