#pragma once

#include "db/recycle_bin.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QThreadPool>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace qh {

class CustomerDatabase;
struct RestoreOutcome;

// The records of the 回收站 as a table: when, which change, what restoring does, the record.
class RecycleBinModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // 时间, 操作, 恢复时, then the record's fields from 交易日期 to 备注.
    static constexpr int kLeadColumns = 3;
    static constexpr int kColumns = kLeadColumns + field::kCount - 1;

    using QAbstractTableModel::QAbstractTableModel;
    void setRecords(std::vector<BinRecord> records);
    const BinRecord& record(int row) const { return m_records[size_t(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // What restoring the record does: "放回客户", "改回原来的内容", "去掉这个客户".
    static QString restoreText(const BinRecord& record);
    QString cellText(int row, int column) const;

private:
    std::vector<BinRecord> m_records;
};

// The "回收站" window: what the changes of the last days removed or replaced, newest first,
// searchable; "恢复所选" gives the selected records back, "清空回收站" empties it after asking.
// The listing is read beside the window's thread; restoring and emptying run as the bulk
// commands do (their functions are given), and the list is read again afterwards.
class RecycleBinWindow : public QDialog {
    Q_OBJECT
public:
    struct Actions {
        // Gives the records back; done runs on the window's thread with the outcome.
        std::function<void(std::vector<BinItem>, std::function<void(const RestoreOutcome&)>)>
            restore;
        // Empties the bin (already asked); done runs on the window's thread.
        std::function<void(std::function<void(const DbStatus&)>)> empty;
        // A question; true for yes.
        std::function<bool(const QString&)> ask;
        // A message the seller reads.
        std::function<void(const QString&)> tell;
    };
    // The newest records shown at most.
    static constexpr int kShownRecords = 5000;

    RecycleBinWindow(CustomerDatabase& db, Actions actions, QWidget* parent = nullptr);
    ~RecycleBinWindow() override;

    // Reads the bin again with the search text.
    void refresh();
    bool isBusy() const { return m_reading || m_working; }

    void restoreSelected();
    void emptyAll();

    QLineEdit* searchEdit() const { return m_search; }
    QTableView* table() const { return m_table; }
    RecycleBinModel& model() { return *m_model; }
    QLabel* infoLabel() const { return m_info; }
    QPushButton* restoreButton() const { return m_restore; }
    QPushButton* emptyButton() const { return m_empty; }

Q_SIGNALS:
    void refreshed();

private:
    void showListing(const BinListing& listing);
    void updateButtons();

    CustomerDatabase& m_db;
    Actions m_actions;
    // The listing is read beside the window, one read at a time.
    QThreadPool m_readers;
    RecycleBinModel* m_model = nullptr;
    QLineEdit* m_search = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_info = nullptr;
    QPushButton* m_restore = nullptr;
    QPushButton* m_empty = nullptr;
    quint64 m_reads = 0;
    bool m_reading = false;
    bool m_working = false;
    qint64 m_found = 0;
};

} // namespace qh
