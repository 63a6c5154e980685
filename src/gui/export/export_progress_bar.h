#pragma once

#include "base/progress.h"

#include <QPointer>

class QProgressBar;
class QStatusBar;

namespace qh {

// How far an export has written, shown at the right end of the window's status bar from the
// first report until finish() or until this object is gone. Its own widget, beside whatever
// panels the status bar has.
class ExportProgressBar {
public:
    explicit ExportProgressBar(QStatusBar* statusBar);
    ~ExportProgressBar();
    ExportProgressBar(const ExportProgressBar&) = delete;
    ExportProgressBar& operator=(const ExportProgressBar&) = delete;

    // For the writers, from any thread: shows the share done (a negative share as busy) on the
    // bar's thread.
    ProgressHook hook();
    // The writing is over: the bar goes, so it never stands half-full beside the result.
    void finish();

private:
    QPointer<QStatusBar> m_statusBar;
    QPointer<QProgressBar> m_bar;
};

} // namespace qh
