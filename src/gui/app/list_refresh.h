#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

class QTableView;

namespace qh {

class CustomerListModel;
class ListLoader;

// Reloads the main list when the book was changed beside the window (another program, a
// command-line import or restore), so that it never shows, and no command acts on, records that
// are gone or have changed. The user's place is kept: the search and the order of the list as
// shown, the first row in view, the current row and the selection, found again by record id
// (rows that are gone are simply no longer there).
class ListRefresher : public QObject {
    Q_OBJECT
public:
    // busy: true while something else works on the list (an export, a restore, a delete, a
    // remark); the reload waits for it.
    ListRefresher(QTableView* view, CustomerListModel& model, ListLoader& loader,
                  std::function<bool()> busy, QObject* parent = nullptr);

    // The book changed: reloads now, or as soon as nothing else works on the list.
    void bookChanged();
    bool isPending() const { return m_pending || m_reloading; }

Q_SIGNALS:
    // A reload has ended and the view is back at the user's place.
    void refreshed();

private:
    struct Place {
        qint64 topId = 0;
        int topRow = -1;
        qint64 currentId = 0;
        int currentColumn = 1;
        std::vector<qint64> selectedIds;
        int horizontal = 0;
    };

    void tryReload();
    void restorePlace();
    qint64 idAt(int row) const;

    QTableView* m_view;
    CustomerListModel& m_model;
    ListLoader& m_loader;
    std::function<bool()> m_busy;
    QTimer m_retry;
    Place m_place;
    bool m_pending = false;
    bool m_reloading = false;
    // The rows in view during the reload, until the rows to show have arrived.
    bool m_positioned = false;
};

} // namespace qh
