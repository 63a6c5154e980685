/*
 * Presents one StatsTable as rows of text, tooltips and export cells without moving its groups:
 * m_order maps a visible row to a group, and one extra row past its end holds the totals.
 * setTable() starts from the table's own order and sort() rewrites only m_order, so table() still
 * gives the chart's order afterwards. Screen, clipboard, print and file rows are all read through
 * groupAt(), which keeps them in the same order. Sorting first reduces each group to a small key,
 * on several threads when there are many names, and then compares keys.
 */
#include "gui/stats/stats_table_model.h"

#include "list/chinese_collation.h"
#include "stats/stats_text.h"

#include <QFont>

#include <algorithm>
#include <bit>
#include <memory>
#include <numeric>
#include <thread>

namespace qh {

namespace {

bool pinnedLast(const StatsGroup& g) {
    return g.kind == StatsGroup::Kind::NoDate;
}

bool showsDayRange(const StatsTable& t) {
    return t.view == StatsView::Time && t.period == StatsPeriod::Week;
}

// Byte 0 lands in the top bits, so comparing two results as numbers agrees with comparing the
// eight bytes from left to right.
quint64 loadBigEndian(const unsigned char* p) {
    quint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Doubles and integers as unsigned words in the same order.
quint64 orderedBits(double v) {
    // A positive double's bits already grow with its value and only need the top bit set to lie
    // above the negatives. A negative one's bits grow as it falls, so all are flipped: -2.0
    // (C000…) becomes 3FFF…, -1.0 (BFF0…) becomes 400F…, and 1.0 (3FF0…) becomes BFF0….
    const auto bits = std::bit_cast<quint64>(v == 0 ? 0.0 : v); // -0 is 0
    return (bits >> 63) ? ~bits : bits | (quint64(1) << 63);
}
quint64 orderedBits(qint64 v) {
    // Flipping the sign bit moves the signed range up by 2^63: -1 becomes 7FFF…FF and 0 becomes
    // 8000…00.
    return quint64(v) ^ (quint64(1) << 63);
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
    // Only the figures are filled in for the totals row; its name is supplied by cellText() and
    // data().
    m_totalRow.figures = m_table.total;
    m_order.resize(m_table.groups.size());
    std::iota(m_order.begin(), m_order.end(), 0);
    // A new table forgets the sort, so a caller that wants to keep it reads sortColumn() before
    // this call and sorts again afterwards, as StatsWindow::showStats() does.
    m_sortColumn = -1;
    endResetModel();
}

int StatsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_order.size()) + 1;
}

int StatsTableModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    // DayRangeColumn is the last before ColumnCount, so taking one off hides just that column. A
    // new column has to go before it.
    return showsDayRange(m_table) ? ColumnCount : ColumnCount - 1;
}

const StatsGroup* StatsTableModel::groupAt(int row) const {
    // The row equal to m_order.size() is let through because it is the totals: with 3 groups, rows
    // 0 to 2 are groups, 3 is the totals and 4 gives null.
    if (row < 0 || row > int(m_order.size()))
        return nullptr;
    return isTotalRow(row) ? &m_totalRow : &m_table.groups[size_t(m_order[size_t(row)])];
}

QString StatsTableModel::cellText(int row, int column) const {
    // The pointer is used unchecked, so the row must lie within rowCount(). data() tests it first,
    // and the loops in shownRows() and sheet() stay inside that range.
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
    // Column -1, which arrives when the header's sort indicator is cleared, ends here and leaves
    // the order alone.
    if (column < 0 || column >= columnCount())
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    // Has to be sent before m_order changes, so that views can note what their rows stand for;
    // layoutChanged at the end is its counterpart.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const StatsGroups& groups = m_table.groups;
    // Only names need a collator. In the time view these two columns get no key, and the
    // comparison falls through to the group's place.
    const bool byName =
        (column == GroupColumn || column == DayRangeColumn) && m_table.view != StatsView::Time;
    // One key per group, worked out once and kept side by side: a million customers are a
    // million names, and the groups themselves lie far apart. Names by the first bytes of their
    // collation key, as the list sorts its texts, in pinyin order.
    struct Keyed {
        bool pinned;
        // Compared high first, then low, like one 128-bit number; figures use low alone and leave
        // high at 0.
        quint64 high, low;
        int at; // the chart's place
    };
    std::vector<Keyed> keys(groups.size());
    // Writes keys[begin, end) and no other element, so threads can run it at once over ranges that
    // do not overlap.
    auto keyFrom = [&](size_t begin, size_t end) {
        // Numbers in names as numbers: "客服2" before "客服10". A collator to each thread.
        std::unique_ptr<ChineseCollator> collator;
        if (byName)
            collator = std::make_unique<ChineseCollator>(true);
        for (size_t i = begin; i < end; ++i) {
            const StatsGroup& g = groups[i];
            const StatsFigures& f = g.figures;
            Keyed& k = keys[i];
            k = {pinnedLast(g), 0, 0, int(i)};
            switch (column) {
            case RecordsColumn:
                k.low = orderedBits(f.records);
                break;
            case DeductionsColumn:
                k.low = orderedBits(f.deductions.value());
                break;
            case AmountsColumn:
            case ShareColumn:
                k.low = orderedBits(f.amounts.value());
                break;
            case AverageColumn:
                // A group without an average is shown as a dash but ranks as zero.
                k.low = orderedBits(averageAmountCents(f).value_or(0));
                break;
            default:
                if (collator) {
                    unsigned char prefix[16];
                    collator->keyPrefix(m_table.label(g).toUtf8(), prefix, int(sizeof prefix));
                    k.high = loadBigEndian(prefix);
                    k.low = loadBigEndian(prefix + 8);
                }
                break;
            }
        }
    };
    // Names on a few threads once there are many.
    const size_t threads =
        byName ? std::clamp<size_t>(keys.size() / 65536, 1,
                                    std::min(4u, std::max(1u, std::thread::hardware_concurrency())))
               : 1;
    // The count above is one thread per 65536 names, kept between 1 and 4: 200,000 names ask for
    // 3, a million for 4. hardware_concurrency() may return 0, and the inner max then keeps the
    // upper bound of the clamp from falling below the lower.
    std::vector<std::thread> workers;
    // Rounded up so that no group is left over: 200,000 keys on 3 threads give a step of 66,667,
    // and the last range is cut from 200,001 to 200,000.
    const size_t step = (keys.size() + threads - 1) / threads;
    for (size_t t = 1; t < threads; ++t)
        workers.emplace_back(keyFrom, t * step, std::min(keys.size(), (t + 1) * step));
    keyFrom(0, std::min(keys.size(), step));
    // The sort must not read keys that are still being written.
    for (std::thread& w : workers)
        w.join();

    // Made with the same argument as the collators behind the keys, so that whole names are
    // ordered by the same rules as their prefixes.
    const ChineseCollator collator(true);
    const bool ascending = order == Qt::AscendingOrder;
    // The group without a date goes last in both directions. For keys known to differ, ascending
    // == (a < b) means a < b when ascending and a > b when descending, so one expression serves
    // both.
    auto less = [&](const Keyed& a, const Keyed& b) {
        if (a.pinned != b.pinned)
            return b.pinned;
        if (!a.pinned) {
            if (a.high != b.high)
                return ascending == (a.high < b.high);
            if (a.low != b.low)
                return ascending == (a.low < b.low);
            // Names alike in their first bytes are compared whole.
            if (byName) {
                const int c = collator.compare(m_table.label(groups[size_t(a.at)]).toUtf8(),
                                               m_table.label(groups[size_t(b.at)]).toUtf8());
                if (c != 0)
                    return ascending == (c < 0);
            }
            // Periods are in time already; what is alike keeps the chart's order.
            if (m_table.view == StatsView::Time && !ascending &&
                (column == GroupColumn || column == DayRangeColumn))
                return a.at > b.at;
        }
        // Places are distinct, so two groups never tie and the result does not depend on std::sort
        // being unstable.
        return a.at < b.at;
    };
    std::sort(keys.begin(), keys.end(), less);

    // Rows the view keeps hold of (selection, current cell) follow their groups.
    const QModelIndexList before = persistentIndexList();
    // Noted through the old m_order, before the loop below overwrites it; -1 stands for the totals
    // row.
    std::vector<int> groupOfBefore;
    for (const QModelIndex& i : before)
        groupOfBefore.push_back(isTotalRow(i.row()) ? -1 : m_order[size_t(i.row())]);
    for (size_t r = 0; r < keys.size(); ++r)
        m_order[r] = keys[r].at;
    QModelIndexList after;
    if (!before.isEmpty()) {
        // The inverse of m_order: an order of {2, 0, 1} gives {1, 2, 0}, so a selection on group 2
        // moves to row 0.
        std::vector<int> rowOfGroup(m_order.size());
        for (size_t r = 0; r < m_order.size(); ++r)
            rowOfGroup[size_t(m_order[r])] = int(r);
        for (qsizetype k = 0; k < before.size(); ++k) {
            const int g = groupOfBefore[size_t(k)];
            after << index(g < 0 ? int(m_order.size()) : rowOfGroup[size_t(g)], before[k].column());
        }
    }
    // The two lists are paired entry by entry, which is why the loop above adds one index for each
    // old one, the totals row included.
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
    // Indexed by Column, so the widths must keep the enum's order.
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
        // A percentage, stored below divided by 100 because the 0.00% format multiplies by 100:
        // 12.5 is kept as 0.125 and reads 12.50%.
        const std::optional<double> share = amountSharePercent(g.figures, m_table.total);
        const std::optional<qint64> average = averageAmountCents(g.figures);
        // Cells start out empty and stay so where a share or an average cannot be worked out.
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
        // In other tables the row is one cell shorter, and this index would lie past its end.
        if (showsDayRange(m_table))
            row[DayRangeColumn].text = cellText(r, DayRangeColumn);
        t.rows.push_back(std::move(row));
    }
    return t;
}

} // namespace qh
