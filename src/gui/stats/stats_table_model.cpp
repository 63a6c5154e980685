#include "gui/stats/stats_table_model.h"

#include "base/number_text.h"
#include "stats/stats_text.h"

#include <QCollator>
#include <QFont>

#include <algorithm>
#include <numeric>

namespace qh {

namespace {

bool pinnedLast(const StatsGroup& g) {
    return g.kind == StatsGroup::Kind::Other || g.kind == StatsGroup::Kind::NoDate;
}

} // namespace

StatsTableModel::StatsTableModel(QObject* parent) : QAbstractTableModel(parent) {
    m_totalRow.label = QStringLiteral("合计");
}

void StatsTableModel::setTable(StatsTable table) {
    beginResetModel();
    m_table = std::move(table);
    m_totalRow.figures = m_table.total;
    m_order.resize(m_table.groups.size());
    std::iota(m_order.begin(), m_order.end(), 0);
    endResetModel();
}

int StatsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_order.size()) + 1;
}

int StatsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

const StatsGroup* StatsTableModel::groupAt(int row) const {
    if (row < 0 || row > int(m_order.size()))
        return nullptr;
    return isTotalRow(row) ? &m_totalRow : &m_table.groups[size_t(m_order[size_t(row)])];
}

QString StatsTableModel::cellText(const StatsGroup& g, int column) const {
    switch (column) {
    case GroupColumn:
        return g.label;
    case RecordsColumn:
        return formatStatsCount(g.figures.records);
    case DeductionsColumn:
        return formatStatsMoney(g.figures.deductions);
    case AmountsColumn:
        return formatStatsMoney(g.figures.amounts);
    case ShareColumn:
        return formatStatsShare(amountSharePercent(g.figures, m_table.total));
    case AverageColumn: {
        const std::optional<double> average = averageAmount(g.figures);
        return average ? formatStatsMoney(*average) : QStringLiteral("—");
    }
    default:
        return {};
    }
}

QString StatsTableModel::describe(const StatsGroup& g, const StatsFigures& whole) {
    QStringList lines;
    lines << g.label;
    if (!g.detail.isEmpty())
        lines << g.detail;
    lines << QStringLiteral("记录数：%1").arg(formatStatsCount(g.figures.records));
    lines << QStringLiteral("金额合计：%1 元").arg(formatStatsMoney(g.figures.amounts));
    lines << QStringLiteral("扣减合计：%1 元").arg(formatStatsMoney(g.figures.deductions));
    lines << QStringLiteral("占比：%1").arg(formatStatsShare(amountSharePercent(g.figures, whole)));
    if (const std::optional<double> average = averageAmount(g.figures))
        lines << QStringLiteral("平均金额：%1 元").arg(formatStatsMoney(*average));
    return lines.join(u'\n');
}

QVariant StatsTableModel::data(const QModelIndex& index, int role) const {
    const StatsGroup* g = index.isValid() ? groupAt(index.row()) : nullptr;
    if (!g || index.column() >= ColumnCount)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cellText(*g, index.column());
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(index.column() == GroupColumn
                                       ? Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter)
                                       : Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    case Qt::FontRole:
        if (isTotalRow(index.row())) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::ToolTipRole:
        return describe(*g, m_table.total);
    default:
        return {};
    }
}

QVariant StatsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole) {
        switch (section) {
        case GroupColumn:
            return statsGroupCaption(m_table.view, m_table.period);
        case RecordsColumn:
            return QStringLiteral("记录数");
        case DeductionsColumn:
            return QStringLiteral("扣减合计");
        case AmountsColumn:
            return QStringLiteral("金额合计");
        case ShareColumn:
            return QStringLiteral("占比");
        case AverageColumn:
            return QStringLiteral("平均金额");
        default:
            break;
        }
    }
    return {};
}

void StatsTableModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= ColumnCount)
        return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const std::vector<StatsGroup>& groups = m_table.groups;
    QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    collator.setNumericMode(true);
    auto number = [&](int i) -> double {
        const StatsFigures& f = groups[size_t(i)].figures;
        switch (column) {
        case RecordsColumn:
            return double(f.records);
        case DeductionsColumn:
            return f.deductions;
        case AmountsColumn:
        case ShareColumn:
            return f.amounts;
        case AverageColumn:
            return averageAmount(f).value_or(0);
        default:
            return 0;
        }
    };
    // Rows the view keeps hold of (selection, current cell) follow their groups.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> groupOfBefore;
    for (const QModelIndex& i : before)
        groupOfBefore.push_back(isTotalRow(i.row()) ? -1 : m_order[size_t(i.row())]);
    // From the chart's order: periods in time, the rest by amount.
    std::iota(m_order.begin(), m_order.end(), 0);
    auto less = [&](int a, int b) {
        const bool pa = pinnedLast(groups[size_t(a)]), pb = pinnedLast(groups[size_t(b)]);
        if (pa != pb)
            return pb;
        if (pa)
            return a < b;
        if (column == GroupColumn) {
            if (m_table.view == StatsView::Time)
                return order == Qt::AscendingOrder ? a < b : a > b;
            const int c = collator.compare(groups[size_t(a)].label, groups[size_t(b)].label);
            if (c != 0)
                return order == Qt::AscendingOrder ? c < 0 : c > 0;
            return a < b;
        }
        const double x = number(a), y = number(b);
        if (x != y)
            return order == Qt::AscendingOrder ? x < y : x > y;
        return a < b;
    };
    std::stable_sort(m_order.begin(), m_order.end(), less);
    std::vector<int> rowOfGroup(m_order.size());
    for (size_t r = 0; r < m_order.size(); ++r)
        rowOfGroup[size_t(m_order[r])] = int(r);
    QModelIndexList after;
    for (qsizetype k = 0; k < before.size(); ++k) {
        const int g = groupOfBefore[size_t(k)];
        after << index(g < 0 ? int(m_order.size()) : rowOfGroup[size_t(g)], before[k].column());
    }
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QList<QStringList> StatsTableModel::shownRows() const {
    QList<QStringList> rows;
    QStringList header;
    for (int c = 0; c < ColumnCount; ++c)
        header << headerData(c, Qt::Horizontal).toString();
    rows << header;
    for (int r = 0; r < rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < ColumnCount; ++c)
            cells << cellText(*groupAt(r), c);
        rows << cells;
    }
    return rows;
}

SummarySheet StatsTableModel::sheet() const {
    SummarySheet t;
    t.sheetName = statsViewName(m_table.view);
    t.lastRowIsTotal = true;
    static const int widths[ColumnCount] = {220, 90, 110, 130, 80, 110};
    for (int c = 0; c < ColumnCount; ++c) {
        SummaryColumn column;
        column.caption = headerData(c, Qt::Horizontal).toString();
        column.widthPixels = widths[c];
        if (c == RecordsColumn)
            column.numberFormat = QStringLiteral("#,##0");
        else if (c == ShareColumn)
            column.numberFormat = QStringLiteral("0.00%");
        else if (c != GroupColumn)
            column.numberFormat = QStringLiteral("#,##0.00");
        t.columns.push_back(column);
    }
    for (int r = 0; r < rowCount(); ++r) {
        const StatsGroup& g = *groupAt(r);
        const std::optional<double> share = amountSharePercent(g.figures, m_table.total);
        const std::optional<double> average = averageAmount(g.figures);
        std::vector<SummaryCell> row(ColumnCount);
        row[GroupColumn].text = g.label;
        // In a file the numbers are plain, so that a spreadsheet reads them as numbers.
        row[RecordsColumn] = {QString::number(g.figures.records), double(g.figures.records)};
        const double deductions = roundedToCent(g.figures.deductions);
        const double amounts = roundedToCent(g.figures.amounts);
        row[DeductionsColumn] = {formatTotalText(deductions), deductions};
        row[AmountsColumn] = {formatTotalText(amounts), amounts};
        if (share)
            row[ShareColumn] = {QString::number(*share, 'f', 2) + u'%', *share / 100.0};
        if (average) {
            const double a = roundedToCent(*average);
            row[AverageColumn] = {formatTotalText(a), a};
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

} // namespace qh
