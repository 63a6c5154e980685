#pragma once

#include "entry/entry_grid_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <functional>

namespace qh::test {

// Runs the window's events until pred holds or the time is up; pred's last value.
inline bool waitFor(const std::function<bool()>& pred, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

// One column of the entry grid, top to bottom.
inline QStringList gridColumn(const EntryGridModel& m, int c) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.cellText(r, c);
    return out;
}

} // namespace qh::test
