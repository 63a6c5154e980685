#pragma once

#include "base/result.h"
#include "list/search_statement.h"
#include "stats/sales_stats.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QAbstractButton;
class QLabel;
class QPrinter;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QTabBar;
class QTableView;
class QTimer;

namespace qh {

class CustomerListModel;
class DialogSeam;
class StatsChartView;
class StatsTableModel;
struct StatsPrintout;

// The window "统计分析" over the list: five views as tabs (按时间 with its period, 按客服, 按产品,
// 按状态, 按客户), each a chart over its table. The list is counted off the window's thread; until
// the figures come the window says "正在统计……". While it follows the list, a change of the list
// (a search, a reload, an edit, rows taken out) is counted again once the list has settled, the
// view and the table's sort kept; meanwhile the window says it is recounting and hands nothing
// on.
class StatsWindow : public QWidget {
    Q_OBJECT
public:
    StatsWindow(DialogSeam& dialogs, const QString& settingsFile, QWidget* parent = nullptr);
    ~StatsWindow() override;

    // Counts the list's rows as they stand now (the list may change afterwards; what is counted
    // does not), described by the criteria it was loaded with.
    void countList(const CustomerListModel& list, const SearchCriteria& criteria);
    // Counts the list now and again whenever it changes. criteria says what the list is; busy,
    // whether the list is still being filled (a count waits for it).
    void followList(const CustomerListModel& list, std::function<SearchCriteria()> criteria,
                    std::function<bool()> busy = {});

    // Until the figures of the list as it is now are shown.
    bool isCounting() const { return !m_stats || m_stale; }
    QString scopeText() const;
    QString busyText() const;
    StatsView view() const { return m_view; }
    StatsPeriod period() const { return m_period; }
    void setView(StatsView view);
    void setPeriod(StatsPeriod period);
    // "其他" of the group charts drawn one by one, or folded again.
    void setOtherOpen(bool open);
    bool isOtherOpen() const { return m_otherOpen[size_t(m_view)]; }
    QAbstractButton* otherButton() const { return m_otherButton; }

    // The commands of the buttons.
    void exportTable();
    void savePicture();
    void printStats();
    void exportPdf();
    // Ctrl+C in the table: the whole table as shown, tab-separated, the header first.
    void copyTable();

    StatsTableModel* tableModel() const { return m_model; }
    QTableView* tableView() const { return m_table; }
    StatsChartView* chartView() const { return m_chart; }
    QTabBar* tabBar() const { return m_tabs; }
    QAbstractButton* periodButton(StatsPeriod period) const {
        return m_periodButtons[size_t(period)];
    }
    QPushButton* exportButton() const { return m_exportButton; }
    QPushButton* pictureButton() const { return m_pictureButton; }
    QPushButton* printButton() const { return m_printButton; }
    QPushButton* pdfButton() const { return m_pdfButton; }

    // What is printed: the title, the list, the chart and table of the current view.
    StatsPrintout printout() const;
    // Its title alone ("统计分析：按客户"), without the table's rows: a million customers' rows
    // are made only for paper.
    QString printTitle() const;
    // The print preview on the printer, from which the user prints; tests replace it.
    std::function<void(QPrinter&)> showPrintPreview;

Q_SIGNALS:
    // The figures have come and the current view shows them.
    void statsShown();

private:
    struct Job;
    void showStats(std::shared_ptr<const SalesStats> stats);
    void showCurrentView();
    void setBusy(bool busy);
    // The list has changed: the shown figures are no longer its own.
    void listChanged();
    void recountWhenSettled();
    void updateHeader();
    QString proposedName(const QString& extension) const;
    // Asks for a file name with the save dialog; empty on cancel.
    QString askSaveName(const QString& title, const QString& filter, const QString& extension);
    void tellWritten(const WriteResult& result, const QString& file, const QString& done,
                     const QString& failed);

    DialogSeam& m_dialogs;
    QString m_settingsFile;
    QString m_scope;
    // What the count under way will be the figures of.
    QString m_pendingScope;
    std::shared_ptr<Job> m_job;
    std::shared_ptr<const SalesStats> m_stats;
    StatsView m_view = StatsView::Time;
    StatsPeriod m_period = StatsPeriod::Month;
    std::array<bool, kStatsViewCount> m_otherOpen{};
    // The shown figures are of the list as it was; a count of it as it is has been asked for.
    bool m_stale = false;
    const CustomerListModel* m_followed = nullptr;
    std::function<SearchCriteria()> m_criteria;
    std::function<bool()> m_listBusy;
    QTimer* m_settle = nullptr;
    QAbstractButton* m_otherButton = nullptr;

    QLabel* m_header = nullptr;
    QTabBar* m_tabs = nullptr;
    QWidget* m_periodBar = nullptr;
    std::array<QAbstractButton*, kStatsPeriodCount> m_periodButtons{};
    QStackedWidget* m_pages = nullptr;
    QLabel* m_busy = nullptr;
    QSplitter* m_splitter = nullptr;
    QScrollArea* m_chartArea = nullptr;
    StatsChartView* m_chart = nullptr;
    QTableView* m_table = nullptr;
    StatsTableModel* m_model = nullptr;
    QPushButton* m_exportButton = nullptr;
    QPushButton* m_pictureButton = nullptr;
    QPushButton* m_printButton = nullptr;
    QPushButton* m_pdfButton = nullptr;
};

// The toolbar's and the menu's "统计分析": opens the window over the list, following it, or
// brings the one that is open to the front. criteria and busy as for followList.
StatsWindow* openSalesStats(QWidget* mainWindow, const CustomerListModel& list,
                            std::function<SearchCriteria()> criteria, std::function<bool()> busy,
                            DialogSeam& dialogs, const QString& settingsFile);

} // namespace qh
