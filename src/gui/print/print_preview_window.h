#pragma once

#include "print/report_layout.h"
#include "print/report_table.h"

#include <QMainWindow>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QPrinter;
class QScrollArea;

namespace qh {

class DialogSeam;
class PreviewPageView;

// The print preview "打印预览": one page of the report at a time, drawn when it is on screen, so a
// report of a million rows opens at once. Prints the pages chosen in the print dialog (and stays
// open), lays the report out again after a page setup, turns pages, zooms, and exports the whole
// report as a PDF. Says when it closes.
class PrintPreviewWindow : public QMainWindow {
    Q_OBJECT
public:
    PrintPreviewWindow(ReportTable table, const QPageSize& printerPaper, const QString& title,
                       DialogSeam& dialogs, QWidget* parent = nullptr);
    ~PrintPreviewWindow() override;

    int pageCount() const { return m_pages.pageCount(); }
    int currentPage() const { return m_current; } // from 0
    // 1.0 shows the sheet at its real size on the screen.
    double zoom() const { return m_zoom; }
    const ReportTable& table() const { return m_table; }
    const PageGeometry& page() const { return m_page; }
    const ReportPagination& pagination() const { return m_pages; }
    QAction* action(const QString& text) const;
    QScrollArea* scrollArea() const { return m_area; }
    QString statusText() const;
    // What the status bar says beside the page number: the sheet the report was laid out on again
    // for a printer, and rows per page that did not fit.
    QString noteText() const;

    void showPage(int page);
    void previousPage();
    void nextPage();
    void goToPage();
    void zoomIn();
    void zoomOut();
    void fitWidth();
    void fitHeight();
    void printReport();
    void pageSetup();
    void exportPdf();
    // Lays the report out again on another sheet; a table that no longer fits its width is
    // scaled to it, one that fits again is drawn at full size.
    void setPageGeometry(const PageGeometry& page);

    // The dialogs of printing, which tests replace: print options (pages, printer) and page setup
    // work on the printer and say whether the user went on; the page number is from 1.
    std::function<bool(QPrinter&)> askPrintOptions;
    std::function<bool(QPrinter&)> askPageSetup;
    std::function<std::optional<int>(int current, int count)> askPageNumber;

Q_SIGNALS:
    void previewClosed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class PreviewPageView;
    enum class Fit { None, Width, Height, Page };
    void buildActions();
    void applyZoom(double zoom, Fit fit);
    void refit();
    void updateState();
    QString layoutNote() const;
    // Paints the given pages (from 0) into the printer; false when it could not start or the user
    // stopped it.
    bool paintPages(QPrinter& printer, const QList<int>& pages, int copies);

    ReportTable m_table;
    PageGeometry m_page;
    ReportPagination m_pages;
    QString m_title;
    DialogSeam& m_dialogs;
    int m_current = 0;
    double m_zoom = 1.0;
    Fit m_fit = Fit::Page;
    bool m_fitted = false;
    bool m_closed = false;

    QScrollArea* m_area = nullptr;
    PreviewPageView* m_view = nullptr;
    QLabel* m_pageLabel = nullptr;
    QLabel* m_zoomLabel = nullptr;
    QLabel* m_noteLabel = nullptr;
    QString m_sheetNote;
    QList<QAction*> m_actions;
};

} // namespace qh
