/*
 * Reloads the list after the book has changed and puts the view back where it was. bookChanged
 * sets m_pending; tryReload waits until loader and list are free, notes the place by record id and
 * starts the load. While rows arrive the view is scrolled once to the old position, and when the
 * load finishes restorePlace finds the records again by id.
 */
#include "gui/app/list_refresh.h"

#include "gui/toolkit/list_selection.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"

#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace qh {

namespace {

// A pause between two looks at a list that something else works on.
constexpr int kRetryMs = 250;

} // namespace

ListRefresher::ListRefresher(QTableView* view, CustomerListModel& model, ListLoader& loader,
                             std::function<bool()> busy, QObject* parent)
    : QObject(parent), m_view(view), m_model(model), m_loader(loader), m_busy(std::move(busy)) {
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &ListRefresher::tryReload);
    // Loads started elsewhere end here too, so the place is restored only for a reload of our own.
    // The tryReload after it picks up a change that came during any load.
    connect(&m_loader, &ListLoader::loadFinished, this, [this] {
        if (m_reloading) {
            m_reloading = false;
            restorePlace();
            Q_EMIT refreshed();
        }
        tryReload();
    });
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        // The view follows the rows' arrival: once the old first row's place has rows again it
        // is shown, and the list does not jump to its top meanwhile.
        if (!m_reloading || m_positioned || m_place.topRow < 0 ||
            m_model.rowCount() <= m_place.topRow)
            return;
        m_positioned = true;
        m_view->scrollTo(m_model.index(m_place.topRow, m_place.currentColumn),
                         QAbstractItemView::PositionAtTop);
        m_view->horizontalScrollBar()->setValue(m_place.horizontal);
    });
}

void ListRefresher::bookChanged() {
    m_pending = true;
    tryReload();
}

// Column 0 holds the record id as text. 0 stands for a cell that does not begin with a number, and
// restorePlace drops it.
qint64 ListRefresher::idAt(int row) const {
    const QByteArrayView cell = m_model.cellUtf8(row, 0);
    qint64 id = 0;
    if (std::from_chars(cell.data(), cell.data() + cell.size(), id).ec != std::errc())
        return 0;
    return id;
}

void ListRefresher::tryReload() {
    // During a reload m_pending stays set, and the loadFinished handler asks again.
    if (!m_pending || m_reloading)
        return;
    if (m_loader.isLoading() || (m_busy && m_busy())) {
        m_retry.start();
        return;
    }
    // Cleared before the load starts, so that a change arriving meanwhile sets it again and leads
    // to another reload.
    m_pending = false;
    Place place;
    place.topRow = m_view->rowAt(0);
    if (place.topRow >= 0)
        place.topId = idAt(place.topRow);
    const QModelIndex current = m_view->currentIndex();
    if (current.isValid()) {
        place.currentId = idAt(current.row());
        // Column 0 is the hidden id, which could not be scrolled to or shown as current.
        place.currentColumn = std::max(1, current.column());
    }
    for (const int row : selectedRowIndices(m_view->selectionModel()))
        place.selectedIds.push_back(idAt(row));
    place.horizontal = m_view->horizontalScrollBar()->value();
    m_place = std::move(place);
    m_positioned = false;
    // Set before the load begins: the handlers for arriving rows and the finished load act on the
    // place only while it is set.
    m_reloading = true;
    m_loader.reloadList();
}

void ListRefresher::restorePlace() {
    const Place& p = m_place;
    // Each record's row in the new list, for the records that are wanted.
    std::unordered_map<qint64, int> rowOf;
    rowOf.reserve(p.selectedIds.size() + 2);
    for (const qint64 id : p.selectedIds)
        rowOf.emplace(id, -1);
    // emplace leaves an id already present alone, so a record that is both selected and at the top
    // has one entry.
    rowOf.emplace(p.topId, -1);
    rowOf.emplace(p.currentId, -1);
    rowOf.erase(0);
    const int rows = m_model.rowCount();
    // One pass over the new rows fills in the wanted records; the first row with an id wins, and
    // -1 remains for records that are gone.
    for (int r = 0; r < rows && !rowOf.empty(); ++r) {
        const auto at = rowOf.find(idAt(r));
        if (at != rowOf.end() && at->second < 0)
            at->second = r;
    }
    auto found = [&rowOf](qint64 id) {
        const auto at = rowOf.find(id);
        return at == rowOf.end() ? -1 : at->second;
    };
    if (rows == 0)
        return;
    // The first row in view: the same record, else the same place.
    int top = found(p.topId);
    // With old top row 40 and 30 rows now, this gives row 29, the last.
    if (top < 0 && p.topRow >= 0)
        top = std::min(p.topRow, rows - 1);
    if (top >= 0)
        m_view->scrollTo(m_model.index(top, p.currentColumn), QAbstractItemView::PositionAtTop);
    m_view->horizontalScrollBar()->setValue(p.horizontal);

    std::vector<int> selected;
    for (const qint64 id : p.selectedIds) {
        if (const int r = found(id); r >= 0)
            selected.push_back(r);
    }
    // Ascending and without duplicates, as the grouping into runs below expects.
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    QItemSelection selection;
    const int last = CustomerListModel::kColumns - 1;
    // Neighbouring rows become one range: 3, 4, 5, 9 gives 3 to 5 and 9, which keeps the selection
    // small when many rows are selected.
    for (size_t i = 0; i < selected.size();) {
        size_t j = i;
        while (j + 1 < selected.size() && selected[j + 1] == selected[j] + 1)
            ++j;
        selection.append(
            QItemSelectionRange(m_model.index(selected[i], 0), m_model.index(selected[j], last)));
        i = j + 1;
    }
    QItemSelectionModel* model = m_view->selectionModel();
    // NoUpdate moves the current cell without touching the selection, which is set as a whole
    // afterwards.
    if (const int r = found(p.currentId); r >= 0)
        model->setCurrentIndex(m_model.index(r, p.currentColumn), QItemSelectionModel::NoUpdate);
    if (!selection.isEmpty())
        model->select(selection, QItemSelectionModel::ClearAndSelect);
}

} // namespace qh
