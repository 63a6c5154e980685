/*
 * Counts the customer list in the background and shows the result as a chart above a table, with
 * commands to copy, export, save or print it. Control runs from followList() or the list's change
 * signals to countList() and comes back in showStats(); showCurrentView() then hands one table to
 * both the chart and the model. Two members steer this: m_job, whose flag tells an outdated count
 * to stop, and m_stale, which keeps old figures visible but disabled until new ones arrive. The
 * commands do nothing before the first count is shown.
 */
#include "gui/stats/stats_window.h"

#include "base/background.h"

#include "base/dialog_seam.h"
#include "base/safe_file.h"
#include "base/tab_separated.h"
#include "export/summary_sheet.h"
#include "export/table_export.h"
#include "gui/stats/stats_chart.h"
#include "gui/stats/stats_pages.h"
#include "gui/stats/stats_table_model.h"
#include "list/customer_list_model.h"
#include "stats/list_scope.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>

namespace qh {

namespace {

const QString kDoneTitle = QStringLiteral("青禾恭喜您：");
const QString kFailTitle = QStringLiteral("青禾提醒您：");
// A load hands the list its rows in batches: the list is counted once it has been still this
// long, not once a batch.
constexpr int kSettleMs = 150;

} // namespace

// One count of the list: the window that asked drops it when it asks for another or closes.
struct StatsWindow::Job {
    // Atomic because the window sets it while the counting thread may be reading it.
    std::atomic<bool> cancel{false};
};

StatsWindow::StatsWindow(DialogSeam& dialogs, const QString& settingsFile, QWidget* parent)
    : QWidget(parent, Qt::Window), m_dialogs(dialogs), m_settingsFile(settingsFile) {
    // Closing destroys the window, and the QPointer in openSalesStats() then turns null, so the
    // next call builds a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("统计分析"));

    m_header = new QLabel(this);
    // The search text is shown as typed, never read as markup.
    m_header->setTextFormat(Qt::PlainText);
    QFont headerFont = m_header->font();
    headerFont.setBold(true);
    m_header->setFont(headerFont);
    m_header->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_tabs = new QTabBar(this);
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(false);
    // Tabs are added in the order of the StatsView values, so that a tab's index can be cast to
    // its view and back.
    for (int v = 0; v < kStatsViewCount; ++v)
        m_tabs->addTab(statsViewName(StatsView(v)));
    // Connected only after the tabs exist: adding the first one already emits currentChanged, and
    // setView() would then reach for the period bar and the chart before they are made.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int v) {
        if (v >= 0)
            setView(StatsView(v));
    });

    m_periodBar = new QWidget(this);
    auto* periodLayout = new QHBoxLayout(m_periodBar);
    periodLayout->setContentsMargins(0, 0, 0, 0);
    periodLayout->setSpacing(2);
    periodLayout->addWidget(new QLabel(QStringLiteral("周期："), m_periodBar));
    auto* periods = new QButtonGroup(this);
    for (int p = 0; p < kStatsPeriodCount; ++p) {
        auto* b = new QToolButton(m_periodBar);
        b->setText(statsPeriodName(StatsPeriod(p)));
        b->setCheckable(true);
        b->setMinimumWidth(34);
        b->setChecked(StatsPeriod(p) == m_period);
        periods->addButton(b, p);
        periodLayout->addWidget(b);
        m_periodButtons[size_t(p)] = b;
    }
    // idClicked comes from clicks only, so setPeriod() can check a button itself without being
    // called again.
    connect(periods, &QButtonGroup::idClicked, this, [this](int p) { setPeriod(StatsPeriod(p)); });

    auto* other = new QToolButton(this);
    other->setCheckable(true);
    other->setText(QStringLiteral("展开“其他”"));
    other->setToolTip(QStringLiteral("把图中“其他”里的各项逐个画出"));
    // Unlike a click signal, toggled also fires when code changes the state, which is why
    // showCurrentView() blocks the button's signals while it sets it.
    connect(other, &QToolButton::toggled, this, [this](bool open) { setOtherOpen(open); });
    m_otherButton = other;

    auto* tabRow = new QHBoxLayout;
    tabRow->addWidget(m_tabs);
    tabRow->addStretch(1);
    tabRow->addWidget(m_otherButton);
    tabRow->addWidget(m_periodBar);

    // Made without a parent, like the scroll area, table and splitter below; each is owned by the
    // container it is put into.
    m_chart = new StatsChartView;
    connect(m_chart, &StatsChartView::otherClicked, this, [this] { setOtherOpen(true); });
    m_chartArea = new QScrollArea;
    // The chart takes the width of the area, and its height as well unless the minimum height set
    // in showCurrentView() is larger, which is when the area scrolls.
    m_chartArea->setWidgetResizable(true);
    m_chartArea->setFrameShape(QFrame::NoFrame);
    m_chartArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chartArea->setWidget(m_chart);

    m_model = new StatsTableModel(this);
    m_table = new QTableView;
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    QHeaderView* columns = m_table->horizontalHeader();
    columns->setHighlightSections(false);
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setSectionResizeMode(StatsTableModel::GroupColumn, QHeaderView::Stretch);
    // Wide enough for the totals row, which is bold, of a book of a million records.
    QFont bold = m_table->font();
    bold.setBold(true);
    // Measured in bold because the totals row is the widest text of a column; the extra pixels
    // leave room for margins and, in the header, the sort arrow.
    const QFontMetrics fm(bold);
    const int money = fm.horizontalAdvance(QStringLiteral("-9,999,999,999.99")) + 24;
    columns->resizeSection(StatsTableModel::RecordsColumn,
                           fm.horizontalAdvance(QStringLiteral("9,999,999")) + 36);
    columns->resizeSection(StatsTableModel::DeductionsColumn, money);
    columns->resizeSection(StatsTableModel::AmountsColumn, money);
    columns->resizeSection(StatsTableModel::ShareColumn,
                           fm.horizontalAdvance(QStringLiteral("100.00%")) + 36);
    columns->resizeSection(StatsTableModel::AverageColumn, money);
    // The chart's order until the user clicks a header.
    columns->setSortIndicator(-1, Qt::AscendingOrder);
    // Enabling sorting sorts at once by the current indicator, so the indicator has to be cleared
    // first.
    m_table->setSortingEnabled(true);
    auto* copy = new QAction(QStringLiteral("复制"), m_table);
    copy->setShortcut(QKeySequence::Copy);
    // Limits the shortcut to when the table or a child of it has the focus, so that copying
    // selected text from the header label still works.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, [this] { copyTable(); });
    m_table->addAction(copy);
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);

    m_splitter = new QSplitter(Qt::Vertical);
    m_splitter->addWidget(m_chartArea);
    m_splitter->addWidget(m_table);
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 2);
    m_splitter->setChildrenCollapsible(false);

    m_busy = new QLabel(QStringLiteral("正在统计……"));
    m_busy->setAlignment(Qt::AlignCenter);
    QFont busyFont = m_busy->font();
    busyFont.setPointSizeF(busyFont.pointSizeF() * 1.4);
    m_busy->setFont(busyFont);
    // The busy page and the splitter are the two pages setBusy() switches between.
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(m_busy);
    m_pages->addWidget(m_splitter);

    auto button = [this](const QString& text, void (StatsWindow::*command)()) {
        auto* b = new QPushButton(text, this);
        connect(b, &QPushButton::clicked, this, command);
        return b;
    };
    m_exportButton = button(QStringLiteral("导出表格…"), &StatsWindow::exportTable);
    m_pictureButton = button(QStringLiteral("保存图片…"), &StatsWindow::savePicture);
    m_printButton = button(QStringLiteral("打印…"), &StatsWindow::printStats);
    m_pdfButton = button(QStringLiteral("导出PDF…"), &StatsWindow::exportPdf);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto* escape = new QShortcut(QKeySequence::Cancel, this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_exportButton);
    buttons->addWidget(m_pictureButton);
    buttons->addWidget(m_printButton);
    buttons->addWidget(m_pdfButton);
    buttons->addStretch(1);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_header);
    layout->addLayout(tabRow);
    layout->addWidget(m_pages, 1);
    layout->addLayout(buttons);

    // Kept in a member that printStats() calls, so the way of showing a preview can be replaced.
    // The printout is gathered once, before the dialog opens, and every repaint draws that same
    // content even if the list is recounted meanwhile. The handler may hold it by reference
    // because exec() returns only after the preview is closed.
    showPrintPreview = [this](QPrinter& printer) {
        QPrintPreviewDialog preview(&printer, this);
        preview.setWindowTitle(QStringLiteral("打印预览"));
        const StatsPrintout out = printout();
        connect(&preview, &QPrintPreviewDialog::paintRequested, this,
                [&out](QPrinter* p) { paintStatsPages(*p, out); });
        preview.resize(900, 700);
        preview.exec();
    };

    m_settle = new QTimer(this);
    // Starting a running single-shot timer begins its interval again, so a burst of changes leads
    // to one timeout: batches at 0, 100 and 200 ms give a recount at about 350 ms.
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleMs);
    connect(m_settle, &QTimer::timeout, this, &StatsWindow::recountWhenSettled);

    resize(1040, 720);
    // The window opens on the busy page with its controls disabled, until the first showStats().
    setBusy(true);
}

// Only asks the count to stop and does not wait for it. The worker holds its own share of the job,
// so the flag outlives the window.
StatsWindow::~StatsWindow() {
    if (m_job)
        m_job->cancel = true;
}

QString StatsWindow::scopeText() const {
    return m_scope;
}

// Tells three states apart: the first count has the busy page, a recount has stale figures in
// sight, and otherwise the text is empty.
QString StatsWindow::busyText() const {
    if (m_pages->currentWidget() == m_busy)
        return m_busy->text();
    return m_stale ? QStringLiteral("列表已变化，正在重新统计……") : QString();
}

void StatsWindow::updateHeader() {
    m_header->setText(m_stale ? m_scope + QStringLiteral("　（列表已变化，正在重新统计……）")
                              : m_scope);
}

// m_stale also counts as busy for the controls, so callers must set or clear it before calling.
// During a recount they pass false, which keeps the chart and table page in front while everything
// on it stays disabled.
void StatsWindow::setBusy(bool busy) {
    m_pages->setCurrentWidget(busy ? static_cast<QWidget*>(m_busy) : m_splitter);
    // While a recount runs the old figures stay in sight, greyed, and nothing hands them on.
    const bool still = busy || m_stale;
    m_splitter->setEnabled(!still);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_tabs, m_periodBar, m_otherButton, m_exportButton,
                                         m_pictureButton, m_printButton, m_pdfButton})
        w->setEnabled(!still);
}

void StatsWindow::followList(const CustomerListModel& list,
                             std::function<SearchCriteria()> criteria, std::function<bool()> busy) {
    // The signals are connected once per list. Calling again with the same list must not connect
    // them a second time, or each change would run listChanged() twice.
    if (m_followed != &list) {
        if (m_followed)
            disconnect(m_followed, nullptr, this, nullptr);
        m_followed = &list;
        // Every way a model announces a change of its rows, their order or their texts.
        connect(&list, &QAbstractItemModel::modelReset, this, &StatsWindow::listChanged);
        connect(&list, &QAbstractItemModel::layoutChanged, this, &StatsWindow::listChanged);
        connect(&list, &QAbstractItemModel::rowsInserted, this, &StatsWindow::listChanged);
        connect(&list, &QAbstractItemModel::rowsRemoved, this, &StatsWindow::listChanged);
        connect(&list, &QAbstractItemModel::rowsMoved, this, &StatsWindow::listChanged);
        connect(&list, &QAbstractItemModel::dataChanged, this, &StatsWindow::listChanged);
        // The list may go before the window does; without this the timer could fire and
        // recountWhenSettled() would read a destroyed model. Figures already shown stay.
        connect(&list, &QObject::destroyed, this, [this] {
            m_followed = nullptr;
            m_settle->stop();
        });
    }
    // Replaced on every call, even for the same list, and asked anew at each count, so the scope
    // text follows the search in force at that time.
    m_criteria = std::move(criteria);
    m_listBusy = std::move(busy);
    // A recount still waiting is dropped because the list is counted right here. countList() sets
    // m_stale again if there are figures to keep in sight.
    m_settle->stop();
    m_stale = false;
    countList(list, m_criteria ? m_criteria() : SearchCriteria{});
}

void StatsWindow::listChanged() {
    if (!m_followed)
        return;
    // What is being counted is no longer the list either.
    if (m_job)
        m_job->cancel = true;
    // Before the first result there is nothing to grey out, and the busy page simply stays up.
    if (m_stats) {
        m_stale = true;
        updateHeader();
        setBusy(false);
    }
    // Started on every change, which puts the recount off until the list has been still for the
    // whole interval.
    m_settle->start();
}

void StatsWindow::recountWhenSettled() {
    if (!m_followed)
        return;
    // A pause between batches can be longer than the interval, so the list's owner is asked too;
    // while it says busy, the question is repeated every 150 ms.
    if (m_listBusy && m_listBusy()) {
        m_settle->start();
        return;
    }
    countList(*m_followed, m_criteria ? m_criteria() : SearchCriteria{});
}

void StatsWindow::countList(const CustomerListModel& list, const SearchCriteria& criteria) {
    if (m_job)
        m_job->cancel = true;
    // The snapshot shares the list's bytes: no text is copied, and whatever the list does next
    // leaves the counted rows as they were.
    auto rows = std::make_shared<CustomerListSnapshot>(list.snapshot());
    // The row count comes from the snapshot, not from the live list, so the scope text and the
    // figures describe the same rows.
    const QString scope = describeListScope(criteria, rows->rowCount());
    if (m_stats) {
        // A recount: the figures in sight stay, greyed, until the new ones come.
        m_stale = true;
        // Held back until the new figures are shown, so that the header never pairs the new scope
        // with the old figures.
        m_pendingScope = scope;
        updateHeader();
        setBusy(false);
    } else {
        m_scope = scope;
        updateHeader();
        setBusy(true);
    }

    auto job = std::make_shared<Job>();
    // From here on an earlier count no longer matches m_job, and its result is dropped even if it
    // had finished before its flag was set.
    m_job = job;
    runInBackground(
        this,
        [job, rows]() -> std::shared_ptr<const SalesStats> {
            // The snapshot is moved out of the shared pointer, so this function can run only once
            // per job. A count without a result is passed on as null.
            std::optional<SalesStats> stats = SalesStats::compute(std::move(*rows), &job->cancel);
            if (!stats)
                return nullptr;
            return std::make_shared<const SalesStats>(std::move(*stats));
        },
        [this, job](std::shared_ptr<const SalesStats> stats) {
            // Three ways for a result to be unwanted: there is none, a newer count has taken over,
            // or the list changed after this one finished. The last matters because listChanged()
            // cancels the job but leaves m_job pointing to it, with no pending scope set yet.
            if (!stats || m_job != job || job->cancel)
                return;
            showStats(stats);
            // The figures are shown meanwhile; a look past the top customers finds them in order.
            runInBackground([job, stats] {
                // Looked at once, just before the work starts. The job and the figures are
                // captured by value, so both stay alive for this task even if the window closes.
                if (!job->cancel)
                    stats->completeOrder();
            });
        });
}

void StatsWindow::showStats(std::shared_ptr<const SalesStats> stats) {
    m_stats = std::move(stats);
    // Cleared before setBusy(false), which would otherwise leave the controls disabled. A first
    // count has already put its scope into m_scope.
    if (m_stale) {
        m_scope = m_pendingScope;
        m_stale = false;
    }
    updateHeader();
    setBusy(false);
    // The view, the period and the table's sort stay as the user left them.
    const int sortColumn = m_model->sortColumn();
    const Qt::SortOrder sortOrder = m_model->sortOrder();
    // Passes through setTable(), which resets the model's sort; that is why column and order were
    // read beforehand and are put back through the header below.
    showCurrentView();
    // The header's sort indicator sorts the table as it changes.
    if (sortColumn >= 0 && sortColumn < m_model->columnCount())
        m_table->horizontalHeader()->setSortIndicator(sortColumn, sortOrder);
}

void StatsWindow::setOtherOpen(bool open) {
    // Remembered for each view separately, so switching tabs does not carry the choice over.
    m_otherOpen[size_t(m_view)] = open;
    showCurrentView();
}

void StatsWindow::setView(StatsView view) {
    m_view = view;
    // Differs only when the view is set by code rather than by the tab bar. Without the blocker,
    // moving the tab would emit currentChanged and call this method again.
    if (m_tabs->currentIndex() != int(view)) {
        const QSignalBlocker quiet(m_tabs);
        m_tabs->setCurrentIndex(int(view));
    }
    showCurrentView();
}

void StatsWindow::setPeriod(StatsPeriod period) {
    m_period = period;
    if (!m_periodButtons[size_t(period)]->isChecked())
        m_periodButtons[size_t(period)]->setChecked(true);
    showCurrentView();
}

// The one place where view, period and the state of “其他” turn into what is seen; the setters
// change their member and call this. Before the first count it only adjusts the period bar.
void StatsWindow::showCurrentView() {
    m_periodBar->setVisible(m_view == StatsView::Time);
    if (!m_stats)
        return;
    StatsTable table = m_stats->table(m_view, m_period);
    StatsChartOptions options;
    options.otherOpen = m_otherOpen[size_t(m_view)];
    // Comes before the calls to foldedGroups() and neededHeight(), which are asked about this
    // table, and before the table is moved into the model.
    m_chart->showTable(table, options);
    {
        // Setting the state would emit toggled, and through setOtherOpen() this method would run
        // again inside itself.
        const QSignalBlocker quiet(m_otherButton);
        m_otherButton->setChecked(options.otherOpen);
    }
    m_otherButton->setText(options.otherOpen ? QStringLiteral("收起“其他”")
                                             : QStringLiteral("展开“其他”"));
    // The button stays while “其他” is open, whatever foldedGroups() says, since it is the way to
    // fold the groups up again.
    m_otherButton->setVisible(m_view != StatsView::Time &&
                              (options.otherOpen || m_chart->foldedGroups() > 0));
    // The group charts are as tall as their names need; the area scrolls where that is taller.
    m_chart->setMinimumHeight(m_view == StatsView::Time ? 0 : m_chart->neededHeight());
    m_chartArea->verticalScrollBar()->setValue(0);
    m_model->setTable(std::move(table));
    // Brings the header in line with the model, whose sort was just reset. The sort(-1) this
    // causes returns at once and keeps the chart's order.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    Q_EMIT statsShown();
}

void StatsWindow::copyTable() {
    // Takes the whole table with header and totals, in the order shown, whatever rows are
    // selected.
    QGuiApplication::clipboard()->setText(formatTabSeparated(m_model->shownRows()));
}

QString StatsWindow::proposedName(const QString& extension) const {
    QString view = statsViewName(m_view);
    if (m_view == StatsView::Time)
        view += QStringLiteral("（%1）").arg(statsPeriodName(m_period));
    // The extension follows the date directly and so must bring its own dot. All three values are
    // filled in by a single arg() call, so a % in one of them is not taken for a placeholder.
    return QStringLiteral("统计分析_%1_%2%3")
        .arg(view, QDate::currentDate().toString(QStringLiteral("yyyyMMdd")), extension);
}

QString StatsWindow::askSaveName(const QString& title, const QString& filter,
                                 const QString& extension) {
    FileDialogRequest request;
    request.title = title;
    request.filter = filter;
    request.folder = exportStartFolder(m_settingsFile);
    request.name = proposedName(extension);
    request.suffixFollowsFilter = true;
    const std::optional<QString> chosen = m_dialogs.saveFileName(request);
    // A cancelled dialog becomes an empty string, which the callers take as a sign to stop without
    // a message.
    return chosen ? *chosen : QString();
}

void StatsWindow::tellWritten(const WriteResult& result, const QString& file, const QString& done,
                              const QString& failed) {
    if (result) {
        // Only a successful write changes the folder the next dialog starts in; after a failure
        // the old one is kept.
        rememberExportFolder(m_settingsFile, file);
        m_dialogs.messageBox({done, kDoneTitle, MessageButtons::Ok, MessageIcon::None});
        return;
    }
    m_dialogs.messageBox({QStringLiteral("%1，文件没有写成：%2\n原因：%3")
                              .arg(failed, QDir::toNativeSeparators(file), result.reason),
                          kFailTitle, MessageButtons::Ok, MessageIcon::Error});
}

void StatsWindow::exportTable() {
    if (!m_stats)
        return;
    const QString file =
        askSaveName(QStringLiteral("导出统计表格"),
                    QStringLiteral("XLSX表格 (*.xlsx);;CSV表格 (*.csv);;XLS表格 (*.xls)"),
                    QStringLiteral(".xlsx"));
    if (file.isEmpty())
        return;
    // The sheet is built after the dialog has returned, so it holds what the table shows at that
    // moment.
    tellWritten(writeSummarySheet(m_model->sheet(), file), file, QStringLiteral("导出表格成功！"),
                QStringLiteral("导出表格失败"));
}

void StatsWindow::savePicture() {
    if (!m_stats)
        return;
    const QString file = askSaveName(QStringLiteral("保存图片"), QStringLiteral("PNG图片 (*.png)"),
                                     QStringLiteral(".png"));
    if (file.isEmpty())
        return;
    // Twice the chart's own pixels, so the picture stays sharp in a document or on paper.
    const StatsChartOptions options = m_chart->options();
    const QSize size = StatsChartView::pictureSize(m_model->table(), options) * 2;
    QImage image(size, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so the background has to be painted before the chart.
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // table() keeps the chart's own order, so a sort of the rows does not show in the picture.
        // The enclosing block ends the painter before the image is read for writing.
        StatsChartView::drawPicture(painter, m_model->table(), QRectF(QPointF(0, 0), size),
                                    printTitle() + QStringLiteral("　") + m_scope, options);
    }
    const WriteResult result = saveWhole(file, [&image](QIODevice& out) -> WriteResult {
        QImageWriter writer(&out, "png");
        // The device's own message is preferred as the reason, since it can tell of a disk or
        // permission error; the fixed text stands in when the device has none.
        if (!writer.write(image))
            return WriteResult::failure(out.errorString().isEmpty() ? QStringLiteral("图片没有写成")
                                                                    : out.errorString());
        return WriteResult::success();
    });
    tellWritten(result, file, QStringLiteral("保存图片成功！"), QStringLiteral("保存图片失败"));
}

QString StatsWindow::printTitle() const {
    QString view = statsViewName(m_view);
    if (m_view == StatsView::Time)
        view += QStringLiteral("（%1）").arg(statsPeriodName(m_period));
    return QStringLiteral("统计分析：") + view;
}

StatsPrintout StatsWindow::printout() const {
    StatsPrintout out;
    out.title = printTitle();
    out.scope = m_scope;
    // The chart keeps its own order while the rows below come as sorted on screen, so the two may
    // differ on paper just as they do in the window.
    out.chart = m_model->table();
    out.rows = m_model->shownRows();
    return out;
}

void StatsWindow::printStats() {
    if (!m_stats)
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(printTitle());
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    // The printer is local to this method, so whatever showPrintPreview does with it must be
    // finished when it returns.
    showPrintPreview(printer);
}

void StatsWindow::exportPdf() {
    if (!m_stats)
        return;
    const QString file = askSaveName(QStringLiteral("导出PDF"), QStringLiteral("PDF文件 (*.pdf)"),
                                     QStringLiteral(".pdf"));
    if (file.isEmpty())
        return;
    tellWritten(saveStatsPdf(file, printout()), file, QStringLiteral("导出PDF成功！"),
                QStringLiteral("导出PDF失败"));
}

StatsWindow* openSalesStats(QWidget* mainWindow, const CustomerListModel& list,
                            std::function<SearchCriteria()> criteria, std::function<bool()> busy,
                            DialogSeam& dialogs, const QString& settingsFile) {
    // At most one such window exists at a time. dialogs and settingsFile are used only when it is
    // created, while list, criteria and busy are taken over on every call.
    static QPointer<StatsWindow> open;
    if (!open) {
        open = new StatsWindow(dialogs, settingsFile, mainWindow);
        if (mainWindow) {
            // Over the main window, kept on its screen.
            QRect frame = open->frameGeometry();
            frame.moveCenter(mainWindow->frameGeometry().center());
            if (const QScreen* screen = mainWindow->screen()) {
                const QRect room = screen->availableGeometry();
                // The outer max wins, so a window wider than the screen keeps its left edge
                // visible. On a screen from 0 to 1919, a frame 1040 wide centred to start at 1200
                // is moved back to 879.
                frame.moveLeft(
                    std::max(room.left(), std::min(frame.left(), room.right() - frame.width())));
                frame.moveTop(
                    std::max(room.top(), std::min(frame.top(), room.bottom() - frame.height())));
            }
            open->move(frame.topLeft());
        }
    }
    // Counts the list again even if the window was already open; earlier figures then stay in
    // sight, greyed, until the new ones come.
    open->followList(list, std::move(criteria), std::move(busy));
    open->show();
    open->raise();
    open->activateWindow();
    return open;
}

} // namespace qh
