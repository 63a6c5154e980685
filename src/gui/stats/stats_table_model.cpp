#include "gui/stats/stats_table_model.h"

#include "stats/stats_text.h"

#include <QCollator>
#include <QFont>

#include <algorithm>
#include <numeric>

namespace qh {

namespace {

bool pinnedLast(const StatsGroup& g) {
    return g.kind == StatsGroup::Kind::NoDate;
}

bool showsDayRange(const StatsTable& t) {
    return t.view == StatsView::Time && t.period == StatsPeriod::Week;
}

QString averageText(const StatsFigures& f) {
    const std::optional<qint64> average = averageAmountCents(f);
    return average ? formatStatsCents(*average) : QStringLiteral("—");
}

} // namespace

StatsTableModel::StatsTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void StatsTableModel::setTable(StatsTable table) {
    beginResetModel();
    m_table = std::move(table);
    m_totalRow.figures = m_table.total;
    m_order.resize(m_table.groups.size());
    std::iota(m_order.begin(), m_order.end(), 0);
    m_sortColumn = -1;
    endResetModel();
}

int StatsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_order.size()) + 1;
}

int StatsTableModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return showsDayRange(m_table) ? ColumnCount : ColumnCount - 1;
}

const StatsGroup* StatsTableModel::groupAt(int row) const {
    if (row < 0 || row > int(m_order.size()))
        return nullptr;
    return isTotalRow(row) ? &m_totalRow : &m_table.groups[size_t(m_order[size_t(row)])];
}

QString StatsTableModel::cellText(int row, int column) const {
    const StatsGroup& g = *groupAt(row);
    switch (column) {
    case GroupColumn:
        return isTotalRow(row) ? QStringLiteral("合计") : m_table.label(g);
    case RecordsColumn:
        return formatStatsCount(g.figures.records);
    case DeductionsColumn:
        return formatStatsCents(g.figures.deductions.cents());
    case AmountsColumn:
        return formatStatsCents(g.figures.amounts.cents());
    case ShareColumn:
        return formatStatsShare(amountSharePercent(g.figures, m_table.total));
    case AverageColumn:
        return averageText(g.figures);
    case DayRangeColumn:
        return isTotalRow(row) ? QString() : m_table.dayRange(g);
    default:
        return {};
    }
}

namespace {

QString describeFigures(const QString& name, const QString& detail, const StatsFigures& f,
                        const StatsFigures& whole);

} // namespace

QString StatsTableModel::describe(const StatsTable& table, const StatsGroup& g) {
    return describeFigures(table.label(g), table.detail(g), g.figures, table.total);
}

namespace {

QString describeFigures(const QString& name, const QString& detail, const StatsFigures& f,
                        const StatsFigures& whole) {
    QStringList lines;
    lines << name;
    if (!detail.isEmpty())
        lines << detail;
    lines << QStringLiteral("记录数：%1").arg(formatStatsCount(f.records));
    lines << QStringLiteral("金额合计：%1 元").arg(formatStatsCents(f.amounts.cents()));
    lines << QStringLiteral("扣减合计：%1 元").arg(formatStatsCents(f.deductions.cents()));
    lines << QStringLiteral("占比：%1").arg(formatStatsShare(amountSharePercent(f, whole)));
    if (f.records > 0)
        lines << QStringLiteral("平均金额：%1 元").arg(averageText(f));
    return lines.join(u'\n');
}

} // namespace

QVariant StatsTableModel::data(const QModelIndex& index, int role) const {
    const StatsGroup* g = index.isValid() ? groupAt(index.row()) : nullptr;
    if (!g || index.column() >= columnCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), index.column());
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
        // Periods far from the rest, which the chart leaves out, stand apart.
        if (g->kind == StatsGroup::Kind::Outlying) {
            QFont italic;
            italic.setItalic(true);
            return italic;
        }
        return {};
    case Qt::ToolTipRole:
        if (isTotalRow(index.row()))
            return describeFigures(QStringLiteral("合计"), {}, g->figures, m_table.total);
        return describe(m_table, *g);
    default:
        return {};
    }
}

QVariant StatsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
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
        case DayRangeColumn:
            return QStringLiteral("起止日期");
        default:
            break;
        }
    }
    return {};
}

void StatsTableModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= columnCount())
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const StatsGroups& groups = m_table.groups;
    QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    collator.setNumericMode(true);
    auto number = [&](int i) -> double {
        const StatsFigures& f = groups[size_t(i)].figures;
        switch (column) {
        case RecordsColumn:
            return double(f.records);
        case DeductionsColumn:
            return f.deductions.value();
        case AmountsColumn:
        case ShareColumn:
            return f.amounts.value();
        case AverageColumn:
            return double(averageAmountCents(f).value_or(0));
        default:
            return 0;
        }
    };
    // The names once each, not once a comparison: a million customers are a million names.
    std::vector<QCollatorSortKey> names;
    if (column == GroupColumn && m_table.view != StatsView::Time) {
        names.reserve(groups.size());
        for (const StatsGroup& g : groups)
            names.push_back(collator.sortKey(m_table.label(g)));
    }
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
        if (column == GroupColumn || column == DayRangeColumn) {
            if (m_table.view == StatsView::Time)
                return order == Qt::AscendingOrder ? a < b : a > b;
            const int c = names[size_t(a)].compare(names[size_t(b)]);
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
    for (int c = 0; c < columnCount(); ++c)
        header << headerData(c, Qt::Horizontal).toString();
    rows << header;
    for (int r = 0; r < rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < columnCount(); ++c)
            cells << cellText(r, c);
        rows << cells;
    }
    return rows;
}

SummarySheet StatsTableModel::sheet() const {
    SummarySheet t;
    t.sheetName = statsViewName(m_table.view);
    t.lastRowIsTotal = true;
    static const int widths[ColumnCount] = {220, 90, 110, 130, 80, 110, 190};
    for (int c = 0; c < columnCount(); ++c) {
        SummaryColumn column;
        column.caption = headerData(c, Qt::Horizontal).toString();
        column.widthPixels = widths[c];
        if (c == RecordsColumn)
            column.numberFormat = QStringLiteral("#,##0");
        else if (c == ShareColumn)
            column.numberFormat = QStringLiteral("0.00%");
        else if (c != GroupColumn && c != DayRangeColumn)
            column.numberFormat = QStringLiteral("#,##0.00");
        t.columns.push_back(column);
    }
    auto money = [](qint64 cents) {
        return SummaryCell{formatPlainCents(cents), double(cents) / 100.0};
    };
    for (int r = 0; r < rowCount(); ++r) {
        const StatsGroup& g = *groupAt(r);
        const std::optional<double> share = amountSharePercent(g.figures, m_table.total);
        const std::optional<qint64> average = averageAmountCents(g.figures);
        std::vector<SummaryCell> row(static_cast<size_t>(columnCount()));
        row[GroupColumn].text = cellText(r, GroupColumn);
        // In a file the numbers are plain, so that a spreadsheet reads them as numbers.
        row[RecordsColumn] = {QString::number(g.figures.records), double(g.figures.records)};
        row[DeductionsColumn] = money(g.figures.deductions.cents());
        row[AmountsColumn] = money(g.figures.amounts.cents());
        // A share too small for two decimals is written as the window writes it, as a text: a
        // number cell would show it as 0.00% or -0.00%.
        if (share && isTinyShare(*share))
            row[ShareColumn].text = formatStatsShare(share);
        else if (share)
            row[ShareColumn] = {formatStatsShare(share), *share / 100.0};
        if (average)
            row[AverageColumn] = money(*average);
        if (showsDayRange(m_table))
            row[DayRangeColumn].text = cellText(r, DayRangeColumn);
        t.rows.push_back(std::move(row));
    }
    return t;
}

} // namespace qh
