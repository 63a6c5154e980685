#pragma once

#include "export/summary_sheet.h"
#include "stats/sales_stats.h"

#include <QAbstractTableModel>

#include <vector>

namespace qh {

// One view's table under its chart: every group with 记录数, 扣减合计, 金额合计, 占比, 平均金额
// (and for weeks 起止日期), and a totals row "合计" that stays last however the table is sorted.
class StatsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        GroupColumn,
        RecordsColumn,
        DeductionsColumn,
        AmountsColumn,
        ShareColumn,
        AverageColumn,
        // Weeks only: the week's first and last day.
        DayRangeColumn,
        ColumnCount
    };

    explicit StatsTableModel(QObject* parent = nullptr);

    void setTable(StatsTable table);
    const StatsTable& table() const { return m_table; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // By any column; "日期不明" stays after the other groups, the totals row last.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The groups in the order shown, then the totals.
    const StatsGroup* groupAt(int row) const;
    bool isTotalRow(int row) const { return row == int(m_order.size()); }

    // What the table shows, row by row with the header first: for the clipboard and for paper.
    QList<QStringList> shownRows() const;
    // The table for a file: numbers as numbers (money to the cent), in the order shown.
    SummarySheet sheet() const;

    // The sort the user asked for by a header click (column -1: the chart's order).
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    // The figures of a group of the table as a tooltip says them.
    static QString describe(const StatsTable& table, const StatsGroup& group);

private:
    QString cellText(int row, int column) const;

    StatsTable m_table;
    StatsGroup m_totalRow;
    std::vector<int> m_order; // indices into m_table.groups
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

} // namespace qh
