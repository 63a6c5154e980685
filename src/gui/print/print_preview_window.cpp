/*
 * Shows a report as pages in a window of its own, and prints those pages or writes them to a PDF.
 * The table, the page geometry and the pagination made from the two belong together: after
 * construction they change through setPageGeometry(), which rebuilds the pagination and then
 * refreshes the view. PreviewPageView and paintPages() hand the same three to paintReportPage(),
 * so screen and paper show one layout and differ in scale. Lengths are in tenths of a millimetre
 * and page indexes count from 0; labels and dialogs count from 1. Zoom changes pass through
 * applyZoom(), which also records whether the window keeps refitting the sheet when resized.
 */
#include "gui/print/print_preview_window.h"

#include "base/dialog_seam.h"
#include "print/report_fit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace qh {

namespace {

// Steps multiply, so zooming in and then out returns to the same zoom unless a limit cut in: 700%
// goes to 800% instead of 875%, and back out to 640%.
constexpr double kZoomStep = 1.25;
constexpr double kMinZoom = 0.1;
constexpr double kMaxZoom = 8.0;
constexpr int kSheetGap = 16; // grey around the sheet, in pixels

// Above this many pages an export or a print shows its progress and can be stopped.
constexpr int kProgressPages = 20;

// Turns a title into a suggested file name by replacing characters that Windows forbids, so "a/b:
// c" becomes "a_b_ c.pdf". A title that is empty or only spaces falls back to a fixed name.
QString fileNameFor(const QString& title) {
    QString name = title;
    for (QChar c : QStringLiteral("/\\:*?\"<>|"))
        name.replace(c, u'_');
    name = name.trimmed();
    return (name.isEmpty() ? QStringLiteral("打印预览") : name) + QStringLiteral(".pdf");
}

// Sets the page settings of one of Qt's print dialogs to a sheet: its paper list and orientation
// buttons (the dialog's own names for them). False when the dialog has no such settings.
bool showSheetIn(QWidget& settings, const QPageLayout& sheet) {
    // The lookup goes by object names inside Qt's own dialog. Without the paper list nothing is
    // touched, and false tells the caller that this window was not the page settings.
    auto* sizes = settings.findChild<QComboBox*>(QStringLiteral("pageSizeCombo"));
    if (!sizes)
        return false;
    for (int i = 0; i < sizes->count(); ++i) {
        // An item whose data holds no QPageSize yields an invalid one and is passed over. If no
        // item matches, the list keeps its selection, yet the orientation is still set and the
        // result is still true.
        const QPageSize size = sizes->itemData(i).value<QPageSize>();
        if (size.isValid() && size.isEquivalentTo(sheet.pageSize())) {
            sizes->setCurrentIndex(i);
            break;
        }
    }
    const bool landscape = sheet.orientation() == QPageLayout::Landscape;
    // click() also emits clicked(), which setChecked() would not, so the dialog reacts as it does
    // to a user's click.
    if (auto* button = settings.findChild<QRadioButton*>(landscape ? QStringLiteral("landscape")
                                                                   : QStringLiteral("portrait")))
        button->click();
    return true;
}

// Qt's print dialog for a system printer starts its page settings ("属性") from the printer's
// own paper, whatever the printer was given, and hands that paper back when it closes. This gives
// the dialog the report's sheet: the first time its page settings show, their paper and
// orientation are set to the report's; when they never showed, the report's sheet is put back on
// the printer afterwards. What the user then chooses there is what prints.
class PrintDialogSheet : public QObject {
public:
    // The dialog is the parent and deletes this object with itself. The filter sits on the
    // application because the page settings window belongs to the print dialog and may not exist
    // yet when this is built; it must be installed before exec().
    PrintDialogSheet(QPrintDialog& dialog, const QPageLayout& sheet)
        : QObject(&dialog), m_dialog(dialog), m_sheet(sheet) {
        qApp->installEventFilter(this);
    }
    ~PrintDialogSheet() override { qApp->removeEventFilter(this); }

    // After the dialog was accepted.
    void settle(QPrinter& printer) const {
        // The page settings were shown with the report's sheet, so the printer now holds what the
        // user left there and must not be overwritten.
        if (m_shown)
            return;
        printer.setPageLayout(m_sheet);
    }

protected:
    // Returns false on all paths: it only watches for a window being shown and never swallows an
    // event.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || m_shown)
            return false;
        auto* shown = qobject_cast<QDialog*>(watched);
        if (!shown || shown == &m_dialog)
            return false;
        // A window of the print dialog's own (QWidget::isAncestorOf stops at windows).
        QWidget* up = shown->parentWidget();
        while (up && up != &m_dialog)
            up = up->parentWidget();
        if (!up)
            return false;
        // Stays false for a window without page settings, such as a message box, so the next
        // window shown is tried as well.
        m_shown = showSheetIn(*shown, m_sheet);
        return false;
    }

private:
    QPrintDialog& m_dialog;
    QPageLayout m_sheet;
    // Set once a window has taken the sheet. From then on the filter ignores further windows, so a
    // second opening keeps the user's choice, and settle() does nothing.
    bool m_shown = false;
};

} // namespace

// The sheet of the current page, drawn at the window's zoom.
class PreviewPageView : public QWidget {
public:
    explicit PreviewPageView(PrintPreviewWindow& window) : QWidget(nullptr), m_window(window) {
        // Qt no longer clears the background for an opaque widget, so paintEvent() has to fill its
        // whole rectangle.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::StrongFocus);
    }

    // Screen pixels for a tenth of a millimetre, 254 of which make an inch. At 96 dpi and 100%
    // this is about 0.378, so an A4 sheet 2100 units wide takes 794 pixels once rounded up.
    double pixelsPerUnit() const { return m_window.m_zoom * logicalDpiX() / 254.0; }

    QSize sheetSize() const {
        const double k = pixelsPerUnit();
        return QSize(int(std::ceil(m_window.m_page.width() * k)),
                     int(std::ceil(m_window.m_page.height() * k)));
    }

    void updateSize() {
        const QSize sheet = sheetSize();
        // The scroll area does not resize its widget, so the scroll range follows the size set
        // here. It must be called again whenever the zoom or the sheet changes.
        resize(sheet.width() + 2 * kSheetGap, sheet.height() + 2 * kSheetGap);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Dark));
        const QSize sheet = sheetSize();
        const QRect paper(kSheetGap, kSheetGap, sheet.width(), sheet.height());
        p.fillRect(paper.translated(3, 3), QColor(0, 0, 0, 60));
        p.fillRect(paper, Qt::white);
        // The clip is set while coordinates are still pixels. It keeps report content that reaches
        // past the sheet off the grey surround.
        p.setClipRect(paper);
        p.translate(paper.topLeft());
        const double k = pixelsPerUnit();
        p.scale(k, k);
        paintReportPage(p, m_window.m_table, m_window.m_page, m_window.m_pages, m_window.m_current);
    }

    // At the end of a page the wheel goes on to the next one, at its start back to the previous.
    void wheelEvent(QWheelEvent* e) override {
        QScrollBar* bar = m_window.m_area->verticalScrollBar();
        const int dy = e->angleDelta().y();
        // Sums small wheel steps and starts over when the direction turns. Three touchpad steps of
        // -40 add up to -120, as much as one notch of an ordinary wheel, and turn one page at the
        // sheet's end.
        m_wheel = (m_wheel > 0) == (dy > 0) ? m_wheel + dy : dy;
        if (dy < 0 && bar->value() >= bar->maximum() &&
            m_window.m_current + 1 < m_window.pageCount()) {
            if (m_wheel <= -120) {
                m_wheel = 0;
                m_window.nextPage();
                bar->setValue(bar->minimum());
            }
            // Accepted even when the sum is still short of a page turn, so the scroll area does
            // not also handle the step.
            e->accept();
            return;
        }
        if (dy > 0 && bar->value() <= bar->minimum() && m_window.m_current > 0) {
            if (m_wheel >= 120) {
                m_wheel = 0;
                m_window.previousPage();
                // Has to follow previousPage(), because showPage() puts the bar back to the top.
                // Going backwards, reading continues from the foot of the earlier page.
                bar->setValue(bar->maximum());
            }
            e->accept();
            return;
        }
        // Not at an edge, or no page left to turn to: the ignored event passes on to the scroll
        // area, which scrolls as usual.
        e->ignore();
    }

private:
    PrintPreviewWindow& m_window;
    int m_wheel = 0;
};

PrintPreviewWindow::PrintPreviewWindow(ReportTable table, const QPageSize& printerPaper,
                                       const QString& title, DialogSeam& dialogs, QWidget* parent)
    : QMainWindow(parent, Qt::Window), m_table(std::move(table)), m_title(title),
      m_dialogs(dialogs) {
    // The window deletes itself after closing, so whoever keeps a pointer to it needs one that
    // notices, such as QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("打印预览"));
    // The geometry comes first, since the pagination is computed from it.
    m_page = pageGeometryFor(m_table.pageSettings(), printerPaper);
    m_pages = paginateReport(m_table, m_page);

    askPrintOptions = [this](QPrinter& printer) {
        // Copied before the print dialog exists, because the dialog can change the printer's
        // paper.
        const QPageLayout sheet = printer.pageLayout();
        QPrintDialog dialog(&printer, this);
        dialog.setWindowTitle(QStringLiteral("打印"));
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
        dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, true);
        dialog.setMinMax(1, std::max(pageCount(), 1));
        auto* keeper = new PrintDialogSheet(dialog, sheet);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        keeper->settle(printer);
        return true;
    };
    askPageSetup = [this](QPrinter& printer) {
        const QPageLayout sheet = printer.pageLayout();
        QPageSetupDialog dialog(&printer, this);
        dialog.setWindowTitle(QStringLiteral("打印设置"));
        // It too starts from a system printer's own paper: the report's is shown instead.
        showSheetIn(dialog, sheet);
        return dialog.exec() == QDialog::Accepted;
    };
    // Takes and returns page numbers counted from 1; no value means the user cancelled.
    askPageNumber = [this](int current, int count) -> std::optional<int> {
        bool ok = false;
        const int page = QInputDialog::getInt(this, QStringLiteral("到指定页"),
                                              QStringLiteral("页码（1 - %1）：").arg(count),
                                              current, 1, count, 1, &ok);
        return ok ? std::optional<int>(page) : std::nullopt;
    };

    m_area = new QScrollArea(this);
    m_area->setAlignment(Qt::AlignCenter);
    m_area->setBackgroundRole(QPalette::Dark);
    m_view = new PreviewPageView(*this);
    // The scroll area takes ownership of the view, which is created without a parent.
    m_area->setWidget(m_view);
    m_area->setWidgetResizable(false);
    setCentralWidget(m_area);

    m_pageLabel = new QLabel(this);
    m_noteLabel = new QLabel(this);
    m_zoomLabel = new QLabel(this);
    statusBar()->addWidget(m_pageLabel);
    statusBar()->addWidget(m_noteLabel, 1);
    statusBar()->addPermanentWidget(m_zoomLabel);

    // Must come before updateState(), which looks up the page and zoom actions in order to enable
    // or disable them.
    buildActions();
    if (const QScreen* screen = parent ? parent->screen() : QApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        // At most 90% of the free screen area: on 1366 by 728 the window becomes 1100 by 655.
        resize(std::min(1100, avail.width() * 9 / 10), std::min(820, avail.height() * 9 / 10));
        move(avail.center() - QPoint(width() / 2, height() / 2));
    } else {
        resize(1000, 760);
    }
    m_view->updateSize();
    updateState();
}

PrintPreviewWindow::~PrintPreviewWindow() = default;

void PrintPreviewWindow::buildActions() {
    QToolBar* bar = addToolBar(QStringLiteral("打印预览"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Also records the action in m_actions, where action() finds it by its text. The label
    // therefore doubles as a key, and changing one of those that updateState() asks for means
    // changing it there too.
    auto add = [&](const QString& text, auto handler, QList<QKeySequence> keys = {}) {
        QAction* a = bar->addAction(text);
        a->setShortcuts(keys);
        connect(a, &QAction::triggered, this, handler);
        m_actions.append(a);
        return a;
    };
    add(QStringLiteral("打印"), [this] { printReport(); }, {QKeySequence::Print});
    add(QStringLiteral("打印设置"), [this] { pageSetup(); });
    add(QStringLiteral("导出PDF"), [this] { exportPdf(); });
    bar->addSeparator();
    add(QStringLiteral("上页"), [this] { previousPage(); }, {QKeySequence(Qt::Key_PageUp)});
    add(QStringLiteral("下页"), [this] { nextPage(); }, {QKeySequence(Qt::Key_PageDown)});
    add(QStringLiteral("到指定页"), [this] { goToPage(); }, {QKeySequence(Qt::CTRL | Qt::Key_G)});
    bar->addSeparator();
    add(QStringLiteral("放大"), [this] { zoomIn(); }, {QKeySequence::ZoomIn});
    add(QStringLiteral("缩小"), [this] { zoomOut(); }, {QKeySequence::ZoomOut});
    add(QStringLiteral("等宽"), [this] { fitWidth(); });
    add(QStringLiteral("等高"), [this] { fitHeight(); });
    bar->addSeparator();
    add(QStringLiteral("退出"), [this] { close(); }, {QKeySequence(Qt::Key_Escape)});
}

QAction* PrintPreviewWindow::action(const QString& text) const {
    for (QAction* a : m_actions) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

QString PrintPreviewWindow::statusText() const {
    return m_pageLabel->text();
}

QString PrintPreviewWindow::noteText() const {
    return m_noteLabel->text();
}

// Tells the user that the rows per page asked for were not kept. If 40 were asked for and the
// pages hold 28 to 30, it names 40 and "28–30"; when both bounds agree it gives a single number.
// Zero or less asked for gives no note.
QString PrintPreviewWindow::layoutNote() const {
    if (m_pages.askedRowsPerPage <= 0)
        return {};
    const QString fitted =
        m_pages.fewestFitting == m_pages.mostFitting
            ? QString::number(m_pages.mostFitting)
            : QStringLiteral("%1–%2").arg(m_pages.fewestFitting).arg(m_pages.mostFitting);
    return QStringLiteral("每页放不下 %1 行，已按每页 %2 行排版，每一行都会打印。")
        .arg(m_pages.askedRowsPerPage)
        .arg(fitted);
}

void PrintPreviewWindow::updateState() {
    m_pageLabel->setText(QStringLiteral("第 %1 页，共 %2 页").arg(m_current + 1).arg(pageCount()));
    m_noteLabel->setText(m_sheetNote.isEmpty() ? layoutNote()
                                               : m_sheetNote + QLatin1Char(' ') + layoutNote());
    m_zoomLabel->setText(QStringLiteral("%1%").arg(qRound(m_zoom * 100)));
    action(QStringLiteral("上页"))->setEnabled(m_current > 0);
    action(QStringLiteral("下页"))->setEnabled(m_current + 1 < pageCount());
    // Comparing with the limits works because applyZoom() clamps to exactly these values.
    action(QStringLiteral("放大"))->setEnabled(m_zoom < kMaxZoom);
    action(QStringLiteral("缩小"))->setEnabled(m_zoom > kMinZoom);
    m_view->update();
}

void PrintPreviewWindow::showPage(int page) {
    // Callers may pass an index outside the report, as previousPage() does with -1 on the first
    // page. Without pages the upper bound is held at 0, so the clamp range stays valid.
    const int p = std::clamp(page, 0, std::max(pageCount() - 1, 0));
    // Only a real change of page scrolls to the top; asking for the page already shown keeps the
    // reading position.
    if (p != m_current) {
        m_current = p;
        m_area->verticalScrollBar()->setValue(0);
    }
    updateState();
}

void PrintPreviewWindow::previousPage() {
    showPage(m_current - 1);
}

void PrintPreviewWindow::nextPage() {
    showPage(m_current + 1);
}

void PrintPreviewWindow::goToPage() {
    if (const std::optional<int> page = askPageNumber(m_current + 1, pageCount()))
        showPage(*page - 1);
}

// The fit is stored with the zoom so that a later resize can repeat it. Zooming by hand passes
// Fit::None, which ends the refitting.
void PrintPreviewWindow::applyZoom(double zoom, Fit fit) {
    m_zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    m_fit = fit;
    m_view->updateSize();
    updateState();
}

void PrintPreviewWindow::zoomIn() {
    applyZoom(m_zoom * kZoomStep, Fit::None);
}

void PrintPreviewWindow::zoomOut() {
    applyZoom(m_zoom / kZoomStep, Fit::None);
}

void PrintPreviewWindow::refit() {
    // One pixel to spare: the sheet's size is rounded up to whole pixels.
    const QSize room = m_area->viewport()->size() - QSize(2 * kSheetGap + 1, 2 * kSheetGap + 1);
    // Pixels per unit at 100%, so dividing the room by the sheet's size in these pixels gives the
    // zoom directly.
    const double unitsToPixels = m_view->logicalDpiX() / 254.0;
    // The floor of 50 pixels keeps the zoom positive in a tiny window. With 1001 pixels of room at
    // 96 dpi, an A4 sheet 2100 units wide gets a zoom of about 1.26.
    const double byWidth = std::max(room.width(), 50) / (m_page.width() * unitsToPixels);
    // The height fit leaves room for the scroll bar that a wide sheet then needs no longer.
    const double byHeight = std::max(room.height(), 50) / (m_page.height() * unitsToPixels);
    switch (m_fit) {
    case Fit::Width: {
        // A sheet taller than the window gets a vertical scroll bar, which takes from the width.
        const int bar = m_area->verticalScrollBar()->sizeHint().width();
        const double w = std::max(room.width() - (byWidth > byHeight ? bar : 0), 50) /
                         (m_page.width() * unitsToPixels);
        applyZoom(w, Fit::Width);
        break;
    }
    case Fit::Height:
        applyZoom(byHeight, Fit::Height);
        break;
    case Fit::Page:
        applyZoom(std::min(byWidth, byHeight), Fit::Page);
        break;
    case Fit::None:
        break;
    }
}

void PrintPreviewWindow::fitWidth() {
    m_fit = Fit::Width;
    refit();
}

void PrintPreviewWindow::fitHeight() {
    m_fit = Fit::Height;
    refit();
}

void PrintPreviewWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Before the first showing the viewport does not have its final size, so the first fit is left
    // to showEvent().
    if (m_fitted)
        refit();
}

void PrintPreviewWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first showing fits the sheet; hiding the window and showing it again leaves the
    // zoom alone.
    if (!m_fitted) {
        m_fitted = true;
        refit();
    }
}

void PrintPreviewWindow::setPageGeometry(const PageGeometry& page) {
    m_page = page;
    // The table is fitted to the new page before it is paginated, so that the page breaks belong
    // to the fitted table.
    fitReportToPage(m_table, m_page);
    m_pages = paginateReport(m_table, m_page);
    // The new layout may have fewer pages: on page 9 of 10, a change to 6 pages moves the view to
    // page 6.
    m_current = std::clamp(m_current, 0, std::max(pageCount() - 1, 0));
    if (m_fit != Fit::None)
        refit();
    // Needed for Fit::None, where refit() was not called but the sheet may still have changed
    // size.
    m_view->updateSize();
    updateState();
}

// Prints the given page indexes, counted from 0, as complete sets: pages 0 and 1 in two copies
// come out as 0, 1, 0, 1. Returns false when the printer refuses or the user cancels; a cancel
// also leaves the printer in the Aborted state.
bool PrintPreviewWindow::paintPages(QPrinter& printer, const QList<int>& pages, int copies) {
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    std::unique_ptr<QProgressDialog> progress;
    // Copies count towards the progress threshold: 7 pages in 3 copies make 21 and bring up the
    // progress dialog.
    const int total = int(pages.size()) * copies;
    if (total > kProgressPages) {
        progress = std::make_unique<QProgressDialog>(QStringLiteral("正在打印……"),
                                                     QStringLiteral("取消"), 0, total, this);
        progress->setWindowTitle(QStringLiteral("打印"));
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(300);
    }
    // Printer dots for a tenth of a millimetre, about 2.36 at 600 dpi.
    const double unit = printer.resolution() / 254.0;
    int done = 0;
    for (int copy = 0; copy < copies; ++copy) {
        for (int page : pages) {
            // begin() has already opened the first page, so calling newPage() before it would put
            // out a blank sheet.
            if (done > 0 && !printer.newPage()) {
                painter.end();
                return false;
            }
            // Saved and restored around each page, otherwise the scale would multiply from page to
            // page.
            painter.save();
            painter.scale(unit, unit);
            paintReportPage(painter, m_table, m_page, m_pages, page);
            painter.restore();
            ++done;
            if (progress) {
                // For a modal progress dialog setValue() also processes events, which is how a
                // click on cancel gets through during the loop.
                progress->setValue(done);
                if (progress->wasCanceled()) {
                    printer.abort();
                    painter.end();
                    return false;
                }
            }
        }
    }
    return painter.end();
}

void PrintPreviewWindow::printReport() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(m_title);
    // The report's sheet before the dialog opens, so the printer starts from it.
    printer.setPageLayout(m_page.deviceLayout());
    // Puts the origin at the corner of the paper instead of the printable area, as the page
    // coordinates expect. It is repeated after each setPageLayout(), since a layout brings its own
    // mode.
    printer.setFullPage(true);
    printer.setFromTo(1, std::max(pageCount(), 1));
    if (!askPrintOptions(printer))
        return;
    // Another sheet chosen in the print dialog: the report is laid out on it, and the pages asked
    // for are those of that layout, the one that prints.
    const QPageLayout chosen = printer.pageLayout();
    if (!chosen.pageSize().isEquivalentTo(m_page.paper) ||
        chosen.orientation() != m_page.orientation) {
        PageGeometry g = m_page;
        g.paper = chosen.pageSize();
        g.orientation = chosen.orientation();
        // Set before setPageGeometry(), whose updateState() puts it in the status bar.
        m_sheetNote =
            QStringLiteral("已按打印机的纸张（%1%2）重新排版。")
                .arg(chosen.pageSize().name(), chosen.orientation() == QPageLayout::Landscape
                                                   ? QStringLiteral("，横向")
                                                   : QStringLiteral("，纵向"));
        setPageGeometry(g);
    }
    // Set again because the dialog may have altered the printer's layout and m_page may have just
    // changed.
    printer.setPageLayout(m_page.deviceLayout());
    printer.setFullPage(true);

    QList<int> pages;
    if (printer.printRange() == QPrinter::CurrentPage) {
        // Read after a possible new layout, which may have moved m_current to stay within the
        // pages.
        pages.append(m_current);
    } else if (printer.printRange() == QPrinter::PageRange && !printer.pageRanges().isEmpty()) {
        // The dialog's ranges count from 1. For "2-3,9" in a report of 5 pages this collects
        // indexes 1 and 2 and drops 9; only when nothing remains is the user told.
        for (int p = 1; p <= pageCount(); ++p) {
            if (printer.pageRanges().contains(p))
                pages.append(p - 1);
        }
        if (pages.isEmpty()) {
            m_dialogs.messageBox(
                {QStringLiteral("没有打印：所选的页（%1）不在报表里，报表现在共 %2 页。")
                     .arg(printer.pageRanges().toString())
                     .arg(pageCount()),
                 QStringLiteral("青禾提醒您："), MessageButtons::Ok, MessageIcon::None, this});
            return;
        }
    } else {
        for (int p = 0; p < pageCount(); ++p)
            pages.append(p);
    }
    // A printer that makes copies itself gets the pages once; otherwise paintPages() repeats the
    // set.
    const int copies = printer.supportsMultipleCopies() ? 1 : std::max(printer.copyCount(), 1);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = paintPages(printer, pages, copies);
    QApplication::restoreOverrideCursor();
    // An aborted print is the user's own cancel and needs no message.
    if (!ok && printer.printerState() != QPrinter::Aborted)
        m_dialogs.messageBox({QStringLiteral("打印没有完成：打印机没有接受这些页。"),
                              QStringLiteral("青禾提醒您："), MessageButtons::Ok,
                              MessageIcon::Error, this});
}

void PrintPreviewWindow::pageSetup() {
    QPrinter printer(QPrinter::HighResolution);
    // Margins are kept in tenths of a millimetre while the layout takes millimetres: 127 is passed
    // as 12.7.
    printer.setPageLayout(
        QPageLayout(m_page.paper, m_page.orientation,
                    QMarginsF(m_page.leftMargin / 10.0, m_page.topMargin / 10.0,
                              m_page.rightMargin / 10.0, m_page.bottomMargin / 10.0),
                    QPageLayout::Millimeter));
    if (!askPageSetup(printer))
        return;
    const QPageLayout chosen = printer.pageLayout();
    const QMarginsF mm = chosen.margins(QPageLayout::Millimeter);
    PageGeometry g;
    g.paper = chosen.pageSize();
    g.orientation = chosen.orientation();
    // Rounded, not cut off, because 12.7 times 10 may fall just short of 127 in floating point.
    g.leftMargin = qRound(mm.left() * 10);
    g.topMargin = qRound(mm.top() * 10);
    g.rightMargin = qRound(mm.right() * 10);
    g.bottomMargin = qRound(mm.bottom() * 10);
    setPageGeometry(g);
}

void PrintPreviewWindow::exportPdf() {
    FileDialogRequest request;
    request.title = QStringLiteral("导出PDF");
    request.filter = QStringLiteral("PDF文件 (*.pdf)");
    request.name = fileNameFor(m_title);
    request.owner = this;
    std::optional<QString> chosen = m_dialogs.saveFileName(request);
    if (!chosen || chosen->isEmpty())
        return;
    QString fileName = *chosen;
    // Only a name without any suffix gets one: "report" becomes "report.pdf", while "report.txt"
    // stays as typed.
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QStringLiteral(".pdf");

    std::unique_ptr<QProgressDialog> progress;
    if (pageCount() > kProgressPages) {
        progress = std::make_unique<QProgressDialog>(QStringLiteral("正在导出PDF……"),
                                                     QStringLiteral("取消"), 0, pageCount(), this);
        progress->setWindowTitle(QStringLiteral("导出PDF"));
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(300);
    }
    // Tells a cancel from a failed write, since the export ends early in both cases and only a
    // failure is reported.
    bool cancelled = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const WriteResult result =
        saveReportPdf(fileName, m_table, m_page, m_pages, m_title, [&](int done, int) {
            // A short report has no progress dialog and so cannot be cancelled; returning true
            // carries on with the next page.
            if (!progress)
                return true;
            progress->setValue(done);
            cancelled = progress->wasCanceled();
            return !cancelled;
        });
    QApplication::restoreOverrideCursor();
    // Closes the progress dialog before a message box opens over the same window.
    progress.reset();
    if (cancelled)
        return;
    if (result) {
        m_dialogs.messageBox({QStringLiteral("导出PDF成功！"), QStringLiteral("青禾恭喜您："),
                              MessageButtons::Ok, MessageIcon::None, this});
        return;
    }
    m_dialogs.messageBox({QStringLiteral("导出PDF失败，文件没有写成：%1\n原因：%2")
                              .arg(QDir::toNativeSeparators(fileName), result.reason),
                          QStringLiteral("青禾提醒您："), MessageButtons::Ok, MessageIcon::Error,
                          this});
}

void PrintPreviewWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // previewClosed() goes out once and only for a close that was accepted, even if further close
    // events arrive. The base class handles the event first, so its decision is known here.
    if (event->isAccepted() && !m_closed) {
        m_closed = true;
        Q_EMIT previewClosed();
    }
}

} // namespace qh
