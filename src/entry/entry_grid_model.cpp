/*
 * Holds the entry grid's rows as plain texts and serves them to a Qt view through data and
 * headerData. Edits arrive through setData, setCellText, clearCells or the paste methods, change
 * m_rows and then signal the affected range. After setFilledRows a second list, m_filled, keeps
 * the starting texts at the same row numbers, and changedFields compares the two to tell what a
 * save still has to write. While a fill is remembered, code that adds or removes rows must
 * therefore change both lists alike.
 */
#include "entry/entry_grid_model.h"

#include "base/date_text.h"
#include "base/number_text.h"
#include "db/customer_rows.h"

#include <algorithm>

namespace qh {

namespace col = field;

// Pick-list membership is tested before the field kind, so a column in kPickListColumns is a
// PickList whatever fieldKind says of it. A column out of range counts as Text, which keeps
// fieldKind from being asked about a field that does not exist.
EntryGridModel::ColumnKind EntryGridModel::columnKind(int column) {
    if (column < 0 || column >= field::kCount)
        return ColumnKind::Text;
    if (std::find(kPickListColumns.begin(), kPickListColumns.end(), column) !=
        kPickListColumns.end())
        return ColumnKind::PickList;
    switch (fieldKind(column)) {
    case FieldKind::Id:
        return ColumnKind::Fixed;
    case FieldKind::Date:
        return ColumnKind::Date;
    case FieldKind::Number:
        return ColumnKind::Number;
    case FieldKind::Text:
        break;
    }
    return ColumnKind::Text;
}

QString EntryGridModel::headerText(int column) {
    return column > 0 && column < field::kCount ? fieldCaption(column) : QString();
}

int EntryGridModel::columnWidth(int column) {
    return column > 0 && column < field::kCount ? customerField(column).gridWidth : 0;
}

EntryGridModel::EntryGridModel(QObject* parent) : QAbstractTableModel(parent) {}

int EntryGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int EntryGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : field::kCount;
}

QVariant EntryGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= field::kCount)
        return {};
    const QString& text = m_rows[index.row()][size_t(index.column())];
    switch (role) {
    case Qt::DisplayRole:
        return columnKind(index.column()) == ColumnKind::Number ? displayedNumber(text) : text;
    case Qt::EditRole:
        return text;
    case Qt::ToolTipRole:
        if (!readable(index.column(), text))
            return columnKind(index.column()) == ColumnKind::Date
                       ? QStringLiteral("不是日期，保存时记为 100-01-01")
                       : QStringLiteral("不是数字，保存时记为 0");
        // Long addresses and remarks are cut by the column: the whole text on hover.
        return text.size() > 12 ? QVariant(text) : QVariant();
    case UnreadableRole:
        return !readable(index.column(), text);
    case Qt::TextAlignmentRole:
        if (index.row() < m_centredRows)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

bool EntryGridModel::readable(int column, const QString& text) {
    // The grid marks what a save (and an import) would not read: one rule for both.
    return column <= field::kId || column >= field::kCount || !isUnreadableFieldText(column, text);
}

QString EntryGridModel::normalizedCellText(int column, const QString& text) {
    // A date typed or pasted in another common form shows as the grid's own year-month-day.
    return columnKind(column) == ColumnKind::Date ? normalizedTradeDate(text) : text;
}

bool EntryGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // An editor cannot write column 0, although setCellText accepts it: the number or id there is
    // set by code. False tells the view that the edit was refused.
    if (role != Qt::EditRole || m_readOnly || !index.isValid() || index.row() >= rowCount() ||
        index.column() <= col::kId || index.column() >= field::kCount)
        return false;
    setCellText(index.row(), index.column(), value.toString());
    return true;
}

QVariant EntryGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= field::kCount)
            return {};
        if (role == Qt::DisplayRole)
            return section == 0 ? m_corner : headerText(section);
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        return {};
    }
    if (section < 0 || section >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return m_rows[section][col::kId];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

Qt::ItemFlags EntryGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() != col::kId && !m_readOnly)
        f |= Qt::ItemIsEditable;
    return f;
}

void EntryGridModel::setCornerText(const QString& text) {
    m_corner = text;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, 0);
}

void EntryGridModel::setDataRowCount(int rows) {
    rows = std::clamp(rows, 0, kMaxEntryRows);
    const int now = rowCount();
    if (rows > now) {
        // Qt wants the first and last new row, both included: growing from 3 to 5 rows announces 3
        // to 4. The fill list gets the same empty rows, so a text typed into an added row differs
        // from its fill and counts as changed.
        beginInsertRows({}, now, rows - 1);
        m_rows.resize(rows);
        if (m_remembersFill)
            m_filled.resize(rows);
        endInsertRows();
    } else if (rows < now) {
        beginRemoveRows({}, rows, now - 1);
        m_rows.resize(rows);
        if (m_remembersFill)
            m_filled.resize(rows);
        endRemoveRows();
    }
}

void EntryGridModel::setRows(std::vector<EntryRow> rows) {
    beginResetModel();
    // Rows past kMaxEntryRows are dropped without telling the caller, so one that must not lose
    // rows has to limit them first, as appendEntryRows does.
    if (rows.size() > size_t(kMaxEntryRows))
        rows.resize(size_t(kMaxEntryRows));
    for (EntryRow& r : rows)
        r[col::kTradeDate] = normalizedCellText(col::kTradeDate, r[col::kTradeDate]);
    m_rows =
        QList<EntryRow>(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    m_filled.clear();
    m_remembersFill = false;
    endResetModel();
}

void EntryGridModel::setFilledRows(std::vector<EntryRow> rows) {
    // setRows has to run first because it clears the fill. Taking the fill from m_rows afterwards
    // also means it holds the normalized dates, so a date rewritten on loading does not count as a
    // change.
    setRows(std::move(rows));
    // The texts share their data with the cells: remembering them costs no copy.
    m_filled = m_rows;
    m_remembersFill = true;
}

// Bit f stands for field f: when fields 2 and 5 differ, the mask is 4 + 32 = 36. Bit 0 stays clear
// because the loop starts after the id, so a new row number alone does not make a row unsaved.
quint32 EntryGridModel::changedFields(const EntryRow& row, const EntryRow* filled) {
    quint32 mask = 0;
    for (int f = col::kId + 1; f < field::kCount; ++f) {
        const QString& text = row[size_t(f)];
        if (filled ? text != (*filled)[size_t(f)] : !text.isEmpty())
            mask |= 1u << f;
    }
    return mask;
}

quint32 EntryGridModel::changedFields(int dataRow) const {
    if (dataRow < 0 || dataRow >= rowCount())
        return 0;
    return changedFields(m_rows[dataRow], m_remembersFill ? &m_filled[dataRow] : nullptr);
}

int EntryGridModel::unsavedRowCount(int rows) const {
    int n = 0;
    for (int r = 0, end = std::min(rows, rowCount()); r < end; ++r) {
        if (changedFields(r) != 0)
            ++n;
    }
    return n;
}

EntryGridModel::UnreadableCells EntryGridModel::unreadableCellsToSave(int rows) const {
    UnreadableCells cells;
    // The fields a save of new rows writes: with fields 1 to 12 beside the id, (1 << 13) - 1 is
    // 8191, and without bit 0 it is 8190.
    constexpr quint32 kEveryField = ((1u << field::kCount) - 1) & ~1u;
    for (int r = 0, end = std::min(rows, rowCount()); r < end; ++r) {
        const EntryRow& row = m_rows[r];
        if (row[col::kName].isEmpty())
            continue;
        // An Edit save writes only the changed fields; what it leaves alone is no concern here.
        const quint32 written = m_remembersFill ? changedFields(r) : kEveryField;
        for (int f = col::kId + 1; f < field::kCount; ++f) {
            const ColumnKind kind = columnKind(f);
            // A cell is passed over when the save would not write it, when it is neither a date
            // nor a number, or when its text can be read. In Edit mode a bad old date that was not
            // changed is thus not reported.
            if (!(written & (1u << f)) ||
                (kind != ColumnKind::Date && kind != ColumnKind::Number) ||
                readable(f, row[size_t(f)]))
                continue;
            ++(kind == ColumnKind::Date ? cells.dates : cells.numbers);
            if (cells.firstRow < 0) {
                cells.firstRow = r;
                cells.firstColumn = f;
            }
        }
    }
    return cells;
}

std::vector<EntryRow> EntryGridModel::rows(int first, int count) const {
    // first is clamped before count, so the room left for count is not negative: in a grid of 10
    // rows, first 8 and count 5 give rows 8 and 9.
    first = std::clamp(first, 0, rowCount());
    count = std::clamp(count, 0, rowCount() - first);
    return std::vector<EntryRow>(m_rows.cbegin() + first, m_rows.cbegin() + first + count);
}

QString EntryGridModel::cellText(int dataRow, int column) const {
    if (dataRow < 0 || dataRow >= rowCount() || column < 0 || column >= field::kCount)
        return {};
    return m_rows.at(dataRow)[size_t(column)];
}

void EntryGridModel::setCellText(int dataRow, int column, const QString& text) {
    if (dataRow < 0 || dataRow >= rowCount() || column < 0 || column >= field::kCount)
        return;
    m_rows[dataRow][size_t(column)] = normalizedCellText(column, text);
    // Column 0 is on screen as the vertical header, which is refreshed by headerDataChanged and
    // not by dataChanged.
    if (column == col::kId) {
        Q_EMIT headerDataChanged(Qt::Vertical, dataRow, dataRow);
    } else {
        const QModelIndex at = index(dataRow, column);
        Q_EMIT dataChanged(at, at);
    }
}

// With a fill, the remembered texts of a removed row are handed back as well, so the result can
// hold two entries per removed row and its size is not the number of rows removed.
std::vector<EntryRow> EntryGridModel::removeDataRows(const std::vector<int>& ascendingRows) {
    std::vector<EntryRow> removed;
    // Contiguous blocks, so a save of many adjacent rows is a handful of removals.
    std::vector<std::pair<int, int>> blocks;
    for (int r : ascendingRows) {
        if (r < 0 || r >= rowCount())
            continue;
        // Rows 2, 3, 4, 7 become the blocks 2 to 4 and 7 to 7. This joining, and the walk in the
        // reset branch, depend on the input being ascending.
        if (!blocks.empty() && blocks.back().second + 1 == r)
            blocks.back().second = r;
        else
            blocks.emplace_back(r, r);
    }
    if (blocks.empty())
        return removed;
    removed.reserve(ascendingRows.size());
    // Every removal signal makes the view shift all sections below it; past a few dozen
    // blocks one reset is cheaper than that.
    if (blocks.size() > 32) {
        beginResetModel();
        QList<EntryRow> kept, keptFilled;
        kept.reserve(m_rows.size() - qsizetype(ascendingRows.size()));
        if (m_remembersFill)
            keptFilled.reserve(kept.capacity());
        // b moves forward through the blocks along with r, so the grid is passed once, not once
        // per block. Indexing m_rows detaches it from a list handed out by sharedRows, so moving
        // rows out does not empty those a save still holds.
        size_t b = 0;
        for (int r = 0; r < rowCount(); ++r) {
            while (b < blocks.size() && blocks[b].second < r)
                ++b;
            if (b < blocks.size() && r >= blocks[b].first && r <= blocks[b].second) {
                removed.push_back(std::move(m_rows[r]));
                if (m_remembersFill)
                    removed.push_back(std::move(m_filled[r]));
            } else {
                kept.push_back(std::move(m_rows[r]));
                if (m_remembersFill)
                    keptFilled.push_back(std::move(m_filled[r]));
            }
        }
        m_rows = std::move(kept);
        m_filled = std::move(keptFilled);
        m_centredRows = std::min(m_centredRows, rowCount());
        endResetModel();
        return removed;
    }
    // Going from the last block to the first keeps the row numbers of the waiting blocks right:
    // with blocks 2 to 4 and 7 to 7, removing 2 to 4 first would move row 7 to 4.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        beginRemoveRows({}, it->first, it->second);
        std::move(m_rows.begin() + it->first, m_rows.begin() + it->second + 1,
                  std::back_inserter(removed));
        m_rows.erase(m_rows.begin() + it->first, m_rows.begin() + it->second + 1);
        if (m_remembersFill) {
            std::move(m_filled.begin() + it->first, m_filled.begin() + it->second + 1,
                      std::back_inserter(removed));
            m_filled.erase(m_filled.begin() + it->first, m_filled.begin() + it->second + 1);
        }
        endRemoveRows();
    }
    m_centredRows = std::min(m_centredRows, rowCount());
    return removed;
}

void EntryGridModel::setCentredRows(int n) {
    n = std::clamp(n, 0, rowCount());
    if (n == m_centredRows)
        return;
    const int changedTo = std::max(n, m_centredRows);
    m_centredRows = n;
    if (changedTo > 0)
        Q_EMIT dataChanged(index(0, 0), index(changedTo - 1, field::kCount - 1),
                           {Qt::TextAlignmentRole});
}

void EntryGridModel::numberRows(int n) {
    n = std::clamp(n, 0, rowCount());
    // Column 0 is written directly and announced once for the whole range, rather than with one
    // signal per row as setCellText would. Rows from n on keep what they had.
    for (int r = 0; r < n; ++r)
        m_rows[r][col::kId] = QString::number(r + 1);
    if (n > 0)
        Q_EMIT headerDataChanged(Qt::Vertical, 0, n - 1);
}

void EntryGridModel::setPickList(int column, const QStringList& names) {
    if (column >= 0 && column < field::kCount)
        m_pickLists[size_t(column)] = names;
}

QStringList EntryGridModel::pickList(int column) const {
    return column >= 0 && column < field::kCount ? m_pickLists[size_t(column)] : QStringList();
}

void EntryGridModel::clearCells(const QModelIndexList& cells) {
    if (cells.isEmpty() || m_readOnly)
        return;
    // The bounds start inside out, so the first cell cleared sets all four, and bottom stays at -1
    // when none was. Clearing (2, 3) and (5, 1) announces rows 2 to 5 and columns 1 to 3, which
    // takes in cells that did not change.
    int top = rowCount(), bottom = -1, left = field::kCount, right = -1;
    for (const QModelIndex& i : cells) {
        if (!i.isValid() || i.model() != this || i.column() == col::kId)
            continue;
        m_rows[i.row()][size_t(i.column())].clear();
        top = std::min(top, i.row());
        bottom = std::max(bottom, i.row());
        left = std::min(left, i.column());
        right = std::max(right, i.column());
    }
    if (bottom >= 0)
        Q_EMIT dataChanged(index(top, left), index(bottom, right));
}

int EntryGridModel::pasteCells(int dataRow, int column, const QList<QStringList>& lines) {
    if (column <= col::kId || column >= field::kCount)
        return 0;
    std::vector<int> fields;
    for (int c = column; c < field::kCount; ++c)
        fields.push_back(c);
    return pasteFields(dataRow, fields, lines);
}

int EntryGridModel::pasteFields(int dataRow, const std::vector<int>& fieldOfColumn,
                                const QList<QStringList>& lines) {
    if (m_readOnly || dataRow < 0)
        return 0;
    int written = 0;
    int left = field::kCount, right = -1;
    for (const QStringList& line : lines) {
        const int r = dataRow + written;
        if (r >= rowCount())
            break;
        // A line shorter than the field list leaves the rest of the row as it was; a longer one
        // loses its surplus cells.
        for (qsizetype k = 0; k < line.size() && k < qsizetype(fieldOfColumn.size()); ++k) {
            const int c = fieldOfColumn[size_t(k)];
            if (c <= col::kId || c >= field::kCount)
                continue;
            m_rows[r][size_t(c)] = normalizedCellText(c, line[k]);
            left = std::min(left, c);
            right = std::max(right, c);
        }
        ++written;
    }
    // Lines count as written even when their columns were left out, so written can be above zero
    // with no cell touched; right is then still -1 and holds back the signal.
    if (written > 0 && right >= 0)
        Q_EMIT dataChanged(index(dataRow, left), index(dataRow + written - 1, right));
    return written;
}

std::optional<std::vector<int>> EntryGridModel::headerFields(const QStringList& line) {
    std::vector<int> fields;
    quint32 seen = 0;
    for (const QString& cell : line) {
        if (cell.trimmed().isEmpty()) {
            fields.push_back(-1);
            continue;
        }
        const int f = fieldForCaption(cell);
        if (f < 0)
            return std::nullopt; // a cell that is no title: the line is a customer
        // 序号 is the list's running number; a title given twice counts once, where it stands
        // first.
        const bool taken = f == col::kId || (seen & (1u << f));
        fields.push_back(taken ? -1 : f);
        if (!taken)
            seen |= 1u << f;
    }
    // A line of empty cells, or of empty cells and 序号 alone, names no field to fill and is not
    // taken as a header. By contrast 序号, 客户姓名, 联系电话, 客户姓名 gives -1, the name's field, the phone's
    // field, -1.
    if (seen == 0)
        return std::nullopt;
    return fields;
}

} // namespace qh
