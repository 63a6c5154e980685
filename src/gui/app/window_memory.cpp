#include "gui/app/window_memory.h"

#include "base/customer_fields.h"
#include "base/settings.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"

#include <QWidget>

namespace qh {

namespace {

// The sort is kept by the table column the list column shows ("x2"), not by its place.
QString tableColumnOf(int listColumn) {
    const int f = fieldOfListColumn(listColumn);
    if (listColumn <= 0 || listColumn >= CustomerListModel::kColumns || f < 0)
        return {};
    return QString::fromLatin1(customerField(f).column);
}

int listColumnOfTable(const QString& column) {
    for (int f = 0; f < field::kCount; ++f) {
        if (column == QLatin1String(customerField(f).column))
            return listColumnOf(f);
    }
    return 0;
}

} // namespace

void restoreWindowMemory(QWidget& window, ListLoader& loader, const QString& settingsFile) {
    const Settings settings(settingsFile);
    if (const QByteArray geometry = settings.windowGeometry(); !geometry.isEmpty())
        window.restoreGeometry(geometry);
    const Settings::ListSort sort = settings.listSort();
    // A column this list does not have (a file edited by hand) leaves the default order.
    if (const int column = listColumnOfTable(sort.column); column > 0) {
        loader.sortColumn = column;
        loader.sortAscending = sort.ascending;
    }
}

void saveWindowMemory(const QWidget& window, const ListLoader& loader,
                      const QString& settingsFile) {
    Settings settings(settingsFile);
    settings.setWindowGeometry(window.saveGeometry());
    settings.setListSort({tableColumnOf(loader.sortColumn), loader.sortAscending});
}

} // namespace qh
