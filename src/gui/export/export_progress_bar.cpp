#include "gui/export/export_progress_bar.h"

#include "base/background.h"

#include <QCoreApplication>

#include <QProgressBar>
#include <QStatusBar>

#include <cmath>

namespace qh {

namespace {

constexpr int kSteps = 1000;

} // namespace

ExportProgressBar::ExportProgressBar(QStatusBar* statusBar) : m_statusBar(statusBar) {
    if (!statusBar)
        return;
    m_bar = new QProgressBar(statusBar);
    m_bar->setObjectName(QStringLiteral("exportProgress"));
    m_bar->setRange(0, kSteps);
    m_bar->setValue(0);
    m_bar->setTextVisible(true);
    m_bar->setFormat(QStringLiteral("导出 %p%"));
    m_bar->setFixedWidth(160);
    m_bar->setMaximumHeight(statusBar->fontMetrics().height() + 4);
    m_bar->hide();
    statusBar->addPermanentWidget(m_bar);
}

ExportProgressBar::~ExportProgressBar() {
    finish();
}

void ExportProgressBar::finish() {
    if (m_statusBar && m_bar)
        m_statusBar->removeWidget(m_bar);
    delete m_bar.data();
}

ProgressHook ExportProgressBar::hook() {
    QPointer<QProgressBar> bar = m_bar;
    return [bar](double share) {
        // From the writing thread: the bar is looked at on its own thread only, where it may be
        // gone by then (the application is there as long as any window).
        postToObjectThread(QCoreApplication::instance(), [bar, share] {
            if (!bar)
                return;
            if (share < 0) {
                // The writer cannot tell for the moment: the bar runs as busy.
                bar->setRange(0, 0);
            } else {
                if (bar->maximum() != kSteps)
                    bar->setRange(0, kSteps);
                bar->setValue(int(std::lround(std::min(share, 1.0) * kSteps)));
            }
            if (!bar->isVisible())
                bar->show();
        });
    };
}

} // namespace qh
