#pragma once

#include <QString>

class QWidget;

namespace qh {

class ListLoader;

// What the seller arranged in the main window and finds again at the next start, kept in
// settings.ini: the window's place, size and maximised state, and the column and direction the
// list is sorted by. (The column widths have a keeper of their own, ColumnWidthKeeper.)

// Before the window is shown and before the first load: the window goes where it was (a place
// on no screen any more is brought back onto one) and the load sorts as the list was sorted.
void restoreWindowMemory(QWidget& window, ListLoader& loader, const QString& settingsFile);
void saveWindowMemory(const QWidget& window, const ListLoader& loader, const QString& settingsFile);

} // namespace qh
