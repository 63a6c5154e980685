#include "base/dialog_seam.h"
#include "base/gbk.h"
#include "base/one_shot_timer.h"
#include "db/customer_database.h"
#include "gui/app/main_window.h"
#include "list/customer_list_model.h"

#include "main_window_fixture.h"
#include "stored_numbers_fixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>

using namespace qh;
using namespace qh::test;

namespace {

const std::vector<Customer> kFour = {
    {QStringLiteral("2024-03-07"), QStringLiteral("张三"), 10, 100},
    {QStringLiteral("2025-01-02"), QStringLiteral("李四"), 2.5, 0.126},
    {QStringLiteral("2024-03-07"), QStringLiteral("张伟"), 0, 250},
    {QStringLiteral("2023-12-31"), QStringLiteral("王五"), 0, 900.5},
};

TEST_F(MainWindowTest, FirstStartCreatesTheDatabaseAndShowsAnEmptyList) {
    start();
    const QFileInfo file(home.filePath(QStringLiteral("data/khb.qhdb")));
    EXPECT_TRUE(file.isFile());
    EXPECT_EQ(file.size(), 16384);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("青禾客户管理系统"));
    EXPECT_EQ(window->listModel().rowCount(), 0);
    EXPECT_EQ(window->statusText(0), QStringLiteral("所有记录"));
    EXPECT_EQ(window->statusText(1),
              QStringLiteral("当前共：0 个记录。总扣减：0.00 元，总金额：0.00 元。"));
    EXPECT_TRUE(dialogs.shownMessages.empty());
    EXPECT_TRUE(window->toolbar()->isEnabled());
}

TEST_F(MainWindowTest, StartListsTheFixtureNewestFirstWithTotals) {
    writeFixture(home.path(), kFour);
    start();
    EXPECT_EQ(column(0), (QStringList{"2", "3", "1", "4"}));
    EXPECT_EQ(column(1), (QStringList{"1", "2", "3", "4"}));
    EXPECT_EQ(column(9), (QStringList{"2.5", "0", "10", "0"}));
    EXPECT_EQ(window->statusText(1),
              QStringLiteral("当前共：4 个记录。总扣减：12.50 元，总金额：1250.63 元。"));
    EXPECT_FALSE(titles().join(QString()).contains(QStringLiteral("↓")));
}

TEST_F(MainWindowTest, SearchSortAndShowAll) {
    writeFixture(home.path(), kFour);
    start();
    search(QStringLiteral("客户姓名"), QStringLiteral("张"));
    EXPECT_EQ(window->statusText(0), QStringLiteral("搜索结果"));
    EXPECT_EQ(column(0), (QStringList{"3", "1"}));

    // Header clicks: first descending with the arrow, again ascending, another column restarts.
    window->onColumnHeaderClick(10);
    test::waitForIdle(window->loader());
    EXPECT_EQ(column(0), (QStringList{"3", "1"}));
    EXPECT_EQ(window->listModel().columnTitle(10), QStringLiteral("金额 ↓"));
    window->onColumnHeaderClick(10);
    test::waitForIdle(window->loader());
    EXPECT_EQ(column(0), (QStringList{"1", "3"}));
    EXPECT_EQ(window->listModel().columnTitle(10), QStringLiteral("金额 ↑"));
    window->onColumnHeaderClick(2);
    test::waitForIdle(window->loader());
    EXPECT_EQ(window->listModel().columnTitle(2), QStringLiteral("交易日期 ↓"));
    EXPECT_EQ(window->listModel().columnTitle(10), QStringLiteral("金额"));
    window->onColumnHeaderClick(10);
    test::waitForIdle(window->loader());

    // 查看所有 drops the search, keeps the sort and the bar's contents.
    window->toolbarActions().at(3)->trigger();
    test::waitForIdle(window->loader());
    EXPECT_EQ(window->statusText(0), QStringLiteral("所有记录"));
    EXPECT_EQ(column(0), (QStringList{"4", "3", "1", "2"}));
    EXPECT_EQ(window->listModel().columnTitle(10), QStringLiteral("金额 ↓"));
    EXPECT_EQ(window->searchEdit()->text(), QStringLiteral("张"));

    // 搜索 again restores the search shown in the bar.
    window->searchButton()->click();
    test::waitForIdle(window->loader());
    EXPECT_EQ(column(0), (QStringList{"3", "1"}));

    // 所有 and 所有客户 do the same as 查看所有.
    window->showAllButton()->click();
    test::waitForIdle(window->loader());
    EXPECT_EQ(window->listModel().rowCount(), 4);
    search(QStringLiteral("客户姓名"), QStringLiteral("王"));
    EXPECT_EQ(window->listModel().rowCount(), 1);
    menuItem(QStringLiteral("所有客户"))->trigger();
    test::waitForIdle(window->loader());
    EXPECT_EQ(window->listModel().rowCount(), 4);

    // A click on the hidden id column only records the choice: the next load uses the default.
    window->onColumnHeaderClick(0);
    EXPECT_EQ(column(0), (QStringList{"4", "3", "1", "2"}));
    window->showAllButton()->click();
    test::waitForIdle(window->loader());
    EXPECT_EQ(column(0), (QStringList{"2", "3", "1", "4"}));
    EXPECT_FALSE(titles().join(QString()).contains(QStringLiteral("↓")));
}

TEST_F(MainWindowTest, BusyControlsAreDisabledDuringALoadAndTheMenuStaysAway) {
    writeFixture(home.path(), sameDay(3000, QStringLiteral("2024-01-01"), 1, 2));
    start();
    // Another thread holds the connection: the load is caught in its query, however fast the
    // machine, while the window is looked at.
    auto holder = std::make_unique<ConnectionHolder>(db);
    window->showAllButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !window->toolbar()->isEnabled(); }));
    ASSERT_TRUE(window->loader().isLoading());
    EXPECT_FALSE(window->toolbar()->isEnabled());
    EXPECT_FALSE(window->searchButton()->isEnabled());
    EXPECT_FALSE(window->showAllButton()->isEnabled());
    window->onListRightClick();
    EXPECT_FALSE(window->contextMenu()->isVisible());

    holder.reset();
    test::waitForIdle(window->loader());
    EXPECT_EQ(window->listModel().rowCount(), 3000);
    EXPECT_TRUE(window->toolbar()->isEnabled());
    EXPECT_TRUE(window->searchButton()->isEnabled());
    EXPECT_TRUE(window->showAllButton()->isEnabled());
    window->onListRightClick();
    EXPECT_TRUE(window->contextMenu()->isVisible());
    window->contextMenu()->hide();
}

TEST_F(MainWindowTest, HeaderClickDuringABackgroundLoadLeavesOnlyItsOwnList) {
    std::vector<Customer> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back({QStringLiteral("2024-01-%1").arg(1 + i % 28, 2, 10, QLatin1Char('0')),
                        QStringLiteral("客户%1").arg(i), 0, double(i)});
    writeFixture(home.path(), many);
    start();

    // Another thread holds the connection, so the background load is caught in its query.
    ConnectionHolder holder(db);
    window->showAllButton()->click();
    QElapsedTimer t;
    t.start();
    while (window->toolbar()->isEnabled() && t.elapsed() < 5000)
        QApplication::processEvents();
    ASSERT_TRUE(window->loader().isLoading());

    // The click starts the load again, in the new order, and returns at once: the window never
    // waits for the connection.
    window->onColumnHeaderClick(10);
    EXPECT_FALSE(window->toolbar()->isEnabled());
    holder.release();
    test::waitForIdle(window->loader());
    ASSERT_EQ(window->listModel().rowCount(), 2000);
    EXPECT_EQ(column(10).first(), QStringLiteral("1999"));
    EXPECT_EQ(column(10).last(), QStringLiteral("0"));
    // The older background load stopped and changed nothing after the newer one.
    ASSERT_EQ(window->listModel().rowCount(), 2000);
    EXPECT_EQ(column(10).first(), QStringLiteral("1999"));
    EXPECT_EQ(column(1).last(), QStringLiteral("2000"));
    EXPECT_TRUE(window->toolbar()->isEnabled());
    EXPECT_EQ(window->statusText(1),
              QStringLiteral("当前共：2000 个记录。总扣减：0.00 元，总金额：1999000.00 元。"));
}

TEST_F(MainWindowTest, ClosingDuringAHeaderLoadEndsCleanlyAndClosesTheDatabase) {
    writeFixture(home.path(), sameDay(2000, QStringLiteral("2024-02-01"), 1, 1));
    start();
    const QStringList before = column(0);

    // A header click while a load runs starts the load again; both are caught in their query
    // while the window is closed, then let go.
    ConnectionHolder holder(db);
    window->showAllButton()->click();
    QElapsedTimer t;
    t.start();
    while (window->toolbar()->isEnabled() && t.elapsed() < 5000)
        QApplication::processEvents();
    ASSERT_TRUE(window->loader().isLoading());
    window->onColumnHeaderClick(4);
    EXPECT_TRUE(window->close());
    holder.release();
    EXPECT_TRUE(test::waitForIdle(window->loader()));
    // The stopped loads changed nothing more; the connection closes with the window.
    EXPECT_EQ(column(0), before);
    EXPECT_TRUE(db.isOpen());
    window.reset();
    EXPECT_FALSE(db.isOpen());
}

TEST_F(MainWindowTest, FieldChoiceNoneGreysOutModeTextAndJoin) {
    start();
    // At start everything is enabled, whatever the field shows.
    EXPECT_EQ(window->fieldCombo()->currentText(), QStringLiteral("无"));
    EXPECT_TRUE(window->matchCombo()->isEnabled());
    window->searchEdit()->setText(QStringLiteral("张"));
    window->fieldCombo()->setCurrentText(QStringLiteral("客服"));
    EXPECT_TRUE(window->searchEdit()->isEnabled());
    window->fieldCombo()->setCurrentText(QStringLiteral("无"));
    EXPECT_FALSE(window->matchCombo()->isEnabled());
    EXPECT_FALSE(window->searchEdit()->isEnabled());
    EXPECT_FALSE(window->joinCombo()->isEnabled());
    EXPECT_TRUE(window->dateFromEdit()->isEnabled());
    EXPECT_TRUE(window->dateToEdit()->isEnabled());
    window->fieldCombo()->setCurrentText(QStringLiteral("客服"));
    EXPECT_TRUE(window->matchCombo()->isEnabled());
    EXPECT_TRUE(window->searchEdit()->isEnabled());
    EXPECT_TRUE(window->joinCombo()->isEnabled());
    EXPECT_EQ(window->searchEdit()->text(), QStringLiteral("张"));
}

TEST_F(MainWindowTest, TrayEventsToggleOrShowTheMenu) {
    start();
    ASSERT_TRUE(window->isVisible());
    window->onTrayEvent(1);
    EXPECT_FALSE(window->isVisible());
    window->onTrayEvent(1);
    EXPECT_TRUE(window->isVisible());
    // A double-click arrives as release, double-click, release: three toggles.
    for (int kind : {1, 2, 1})
        window->onTrayEvent(kind);
    EXPECT_FALSE(window->isVisible());
    window->onTrayEvent(3);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->trayMenu()->isVisible());
    window->trayMenu()->hide();

    const QList<QAction*> items = window->trayMenu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), QStringLiteral("显示/隐藏"));
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), QStringLiteral("退出软件"));
    items[0]->trigger();
    EXPECT_TRUE(window->isVisible());
    items[2]->trigger();
    EXPECT_EQ(terminatedWith, 0);
}

TEST(OneShotTimerTest, ArmingTwiceBeforeTheTickFiresOnce) {
    int ticks = 0;
    OneShotTimer timer([&] { ++ticks; });
    EXPECT_EQ(timer.interval(), 0);
    timer.setInterval(20);
    timer.setInterval(20);
    ASSERT_TRUE(waitUntil([&] { return ticks > 0; }));
    ASSERT_TRUE(waitPastTimers(20));
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(timer.interval(), 0);
    timer.setInterval(5);
    timer.setInterval(0);
    ASSERT_TRUE(waitPastTimers(5));
    EXPECT_EQ(ticks, 1);
}

TEST_F(MainWindowTest, ReloadTimerArmedTwiceLoadsOnceAndEditTimerRunsTheEditCommand) {
    writeFixture(home.path(), kFour);
    start();
    int loads = 0;
    QObject::connect(&window->loader(), &ListLoader::loadFinished, [&] { ++loads; });
    window->reloadTimer().setInterval(100);
    window->reloadTimer().setInterval(10);
    ASSERT_TRUE(waitUntil([&] { return loads > 0; }));
    ASSERT_TRUE(waitPastTimers(100));
    test::waitForIdle(window->loader());
    EXPECT_EQ(loads, 1);

    // A double-click arms the edit timer; with nothing selected it opens the entry for new ones.
    window->onListDoubleClick();
    EXPECT_EQ(window->editTimer().interval(), 100);
    ASSERT_TRUE(waitUntil([&] { return entriesOpened(EntryMode::Add) > 0; }));
    EXPECT_EQ(window->editTimer().interval(), 0);
    EXPECT_EQ(entriesOpened(EntryMode::Add), 1);
    window->listView()->selectionModel()->select(
        window->listModel().index(1, 1), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window->onListDoubleClick();
    ASSERT_TRUE(waitUntil([&] { return entriesOpened(EntryMode::Edit) > 0; }));
    ASSERT_TRUE(waitPastTimers(100));
    EXPECT_EQ(entriesOpened(EntryMode::Edit), 1);
}

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

TEST_F(MainWindowTest, ToolbarAndMenuDispatch) {
    writeFixture(home.path(), kFour);
    start();
    const QStringList captions = {"添加新客户", "修改客户", "删除客户", "查看所有", "批量备注",
                                  "导出表格",   "备份数据", "打印本页", "统计分析", "官方网站"};
    QStringList shown;
    int separators = 0;
    for (QAction* a : window->toolbar()->actions()) {
        if (a->isSeparator())
            ++separators;
        else
            shown << a->text();
    }
    EXPECT_EQ(shown, captions);
    EXPECT_EQ(separators, 3);
    for (QAction* a : window->toolbarActions())
        EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();

    QStringList menu;
    for (QAction* a : window->contextMenu()->actions())
        menu << (a->isSeparator() ? QStringLiteral("|") : a->text());
    EXPECT_EQ(menu, (QStringList{"添加客户", "导入客户…", "修改客户", "|", "删除客户", "撤销",
                                 "回收站…", "|", "所有客户", "批量备注", "统计分析", "|", "复制"}));

    window->toolbarActions().at(0)->trigger();
    window->toolbarActions().at(1)->trigger(); // nothing selected: the entry for new customers
    EXPECT_EQ(entriesOpened(EntryMode::Add), 2);
    window->listView()->selectAll();
    EXPECT_EQ(window->selectedRows(), (QList<int>{0, 1, 2, 3}));
    menuItem(QStringLiteral("修改客户"))->trigger();
    EXPECT_EQ(entriesOpened(EntryMode::Edit), 1);
    menuItem(QStringLiteral("添加客户"))->trigger();
    EXPECT_EQ(entriesOpened(EntryMode::Add), 3);

    // 导出表格 and 备份数据 ask for a name first; a cancel there writes nothing.
    window->toolbarActions().at(5)->trigger();
    window->toolbarActions().at(6)->trigger();
    ASSERT_EQ(dialogs.shownFileDialogs.size(), 2u);
    EXPECT_EQ(dialogs.shownFileDialogs[0].title, QStringLiteral("导出客户信息表格"));
    EXPECT_EQ(dialogs.shownFileDialogs[1].title, QStringLiteral("备份为"));
    EXPECT_TRUE(dialogs.shownMessages.empty());

    // Their menu arrows: the same command first, then 导入表格… and 恢复备份…, which ask for a
    // file to open (a cancel opens no window and changes nothing). So does 导入客户….
    auto menuOf = [&](int button) {
        QStringList texts;
        if (QMenu* m = window->toolbarActions().at(button)->menu())
            for (QAction* a : m->actions())
                texts << a->text();
        return texts;
    };
    EXPECT_EQ(menuOf(5), (QStringList{"导出表格…", "导入表格…"}));
    // …and, below a line, the choice of the book itself.
    EXPECT_EQ(menuOf(6), (QStringList{"备份数据…", "恢复备份…", "", "连接共享账本…"}));
    auto* exportButton =
        qobject_cast<QToolButton*>(window->toolbar()->widgetForAction(window->toolbarActions()[5]));
    ASSERT_NE(exportButton, nullptr);
    EXPECT_EQ(exportButton->popupMode(), QToolButton::MenuButtonPopup);
    window->toolbarActions().at(5)->menu()->actions().at(0)->trigger();
    ASSERT_EQ(dialogs.shownFileDialogs.size(), 3u);
    EXPECT_EQ(dialogs.shownFileDialogs[2].title, QStringLiteral("导出客户信息表格"));
    window->toolbarActions().at(5)->menu()->actions().at(1)->trigger();
    window->toolbarActions().at(6)->menu()->actions().at(1)->trigger();
    menuItem(QStringLiteral("导入客户…"))->trigger();
    ASSERT_EQ(dialogs.shownOpenFileDialogs.size(), 3u);
    EXPECT_EQ(dialogs.shownOpenFileDialogs[0].title, QStringLiteral("导入表格"));
    EXPECT_EQ(dialogs.shownOpenFileDialogs[0].filter,
              QStringLiteral("表格文件 (*.xlsx *.xls *.csv)"));
    EXPECT_EQ(dialogs.shownOpenFileDialogs[1].title, QStringLiteral("恢复备份"));
    EXPECT_EQ(dialogs.shownOpenFileDialogs[2].title, QStringLiteral("导入表格"));
    EXPECT_EQ(entriesOpened(EntryMode::Add), 3);
    EXPECT_TRUE(dialogs.shownMessages.empty());

    // 官方网站 opens the configured address.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QSettings(home.filePath(QStringLiteral("data/settings.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("general/homePageUrl"), QStringLiteral("https://example.org/qh"));
    window->toolbarActions().at(8)->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl(QStringLiteral("https://example.org/qh")));
}

// Answers like ScriptedDialogs and counts the progress bars when the result is shown.
class ProgressWatchingDialogs : public ScriptedDialogs {
public:
    QWidget* window = nullptr;
    int bars = -1;

    MessageAnswer messageBox(const MessageBoxRequest& request) override {
        bars = int(window->findChildren<QProgressBar*>().size());
        return ScriptedDialogs::messageBox(request);
    }
};

// The export from the window: a progress bar of its own in the status bar while it writes,
// rising, beside the status panels, gone before the result is shown; the next export starts in
// this one's folder.
TEST(MainWindowExport, ShowsItsProgressInTheStatusBarAndRemembersTheFolder) {
    QTemporaryDir home;
    writeFixture(home.path(), sameDay(20000, QStringLiteral("2024-03-07"), 1, 2));
    CustomerDatabase db;
    ProgressWatchingDialogs dialogs;
    MainWindow window(db, dialogs, home.path());
    dialogs.window = &window;
    ASSERT_TRUE(window.onMainWindowCreated());
    window.show();
    test::waitForIdle(window.loader());
    ASSERT_EQ(window.listModel().rowCount(), 20000);
    const QString panel0 = window.statusText(0);

    const QString folder = home.filePath(QStringLiteral("导出"));
    ASSERT_TRUE(QDir().mkpath(folder));
    dialogs.fileAnswers.push_back(QDir(folder).filePath(QStringLiteral("全部.xlsx")));
    // Every value the bar shows while the export writes beside the window's events.
    std::vector<int> seen;
    window.toolbarActions().at(5)->trigger();
    EXPECT_TRUE(window.isRunningFileCommand());
    const QList<QProgressBar*> bars = window.findChildren<QProgressBar*>();
    ASSERT_EQ(bars.size(), 1);
    QObject::connect(bars[0], &QProgressBar::valueChanged, [&](int value) {
        if (bars[0]->isVisible() || value > 0)
            seen.push_back(value);
    });
    ASSERT_TRUE(test::waitUntil([&] { return !window.isRunningFileCommand(); }, 60000));

    ASSERT_EQ(dialogs.shownMessages.size(), 1u);
    EXPECT_EQ(dialogs.shownMessages[0].text, QStringLiteral("导出表格成功！"));
    EXPECT_EQ(dialogs.bars, 0) << "the writing is over when its result is shown";
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int v) { return v > 0 && v < 1000; }))
        << "seen on the way: " << seen.size() << " samples";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(window.findChildren<QProgressBar*>().isEmpty()) << "gone after the export";
    EXPECT_EQ(window.statusText(0), panel0) << "the status panels keep their texts";
    EXPECT_TRUE(window.toolbar()->isEnabled());

    dialogs.fileAnswers.push_back(std::nullopt);
    window.toolbarActions().at(5)->trigger();
    ASSERT_EQ(dialogs.shownFileDialogs.size(), 2u);
    EXPECT_EQ(QDir(dialogs.shownFileDialogs[1].folder), QDir(folder));
    EXPECT_EQ(dialogs.shownFileDialogs[1].name,
              QStringLiteral("客户信息_%1.xlsx")
                  .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    window.close();
}

// The window's export of a workbook: a number the list shows with 13 digits goes into its cell
// with the 15 a spreadsheet keeps, whatever order the list is in, and never after the row was
// changed to another number; the list and a CSV keep the list's text.
TEST_F(MainWindowTest, WorkbookExportKeepsTheFifteenDigitsTheListRounds) {
    if (!canReadWorkbooks())
        GTEST_SKIP() << "unzip is not installed; the workbook cannot be read back";
    const std::vector<StoredNumberCase>& cases = storedNumberCases();
    const int n = int(cases.size());
    std::vector<Customer> customers;
    for (int i = 0; i < n; ++i)
        customers.push_back({QStringLiteral("2024-05-01"), QStringLiteral("客户%1").arg(i),
                             cases[i].stored, cases[i].stored});
    writeFixture(home.path(), customers);
    start();
    CustomerListModel& list = window->listModel();
    ASSERT_EQ(list.rowCount(), n);
    const int amountColumn = listColumnOf(field::kAmount);
    auto rowOf = [&](int i) {
        for (int r = 0; r < list.rowCount(); ++r) {
            if (list.cellText(r, listColumnOf(field::kName)) == QStringLiteral("客户%1").arg(i))
                return r;
        }
        return -1;
    };
    int exports = 0;
    auto exportAs = [&](const char* extension) {
        const QString file = home.filePath(QStringLiteral("导出%1.").arg(++exports) +
                                           QString::fromLatin1(extension));
        dialogs.fileAnswers.push_back(file);
        const size_t told = dialogs.shownMessages.size();
        window->toolbarActions().at(5)->trigger();
        EXPECT_TRUE(waitUntil([&] { return !window->isRunningFileCommand(); }, 60000));
        EXPECT_EQ(dialogs.shownMessages.size(), told + 1);
        EXPECT_EQ(dialogs.shownMessages.back().text, QStringLiteral("导出表格成功！"));
        return file;
    };
    // expected(i): what the workbook's 扣减 and 金额 of customer i hold.
    auto expectWorkbook = [&](const char* step,
                              const std::function<std::pair<QString, QString>(int)>& expected) {
        SCOPED_TRACE(step);
        const auto byName = workbookNumbersByName(exportAs("xlsx"));
        ASSERT_EQ(int(byName.size()), n);
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(cases[i].inWorkbook);
            const auto [x1, x2] = byName.at(QStringLiteral("客户%1").arg(i));
            const auto [wantX1, wantX2] = expected(i);
            EXPECT_EQ(x1.toStdString(), wantX1.toStdString()) << "扣减";
            EXPECT_EQ(x2.toStdString(), wantX2.toStdString()) << "金额";
        }
    };
    auto asStored = [&](int i) {
        return std::pair{QString::fromLatin1(cases[i].inWorkbook),
                         QString::fromLatin1(cases[i].inWorkbook)};
    };

    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(list.cellText(rowOf(i), amountColumn), QString::fromLatin1(cases[i].shown));
    }
    expectWorkbook("as loaded", asStored);
    {
        QFile csv(exportAs("csv"));
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
        const QStringList lines = fromGbk(csv.readAll()).split(QStringLiteral("\r\n"));
        ASSERT_GE(lines.size(), n + 1);
        for (int line = 1; line <= n; ++line) {
            const QStringList fields = lines[line].split(u',');
            const int i = fields.value(4).mid(2).toInt(); // 客户i
            EXPECT_EQ(fields.value(9), QString::fromLatin1(cases[i].shown))
                << lines[line].toStdString();
        }
    }

    // 金额 ascending: the rows change places, each keeps its own digits.
    for (int click = 0; click < 2; ++click) {
        window->onColumnHeaderClick(amountColumn);
        ASSERT_TRUE(waitForIdle(window->loader()));
    }
    ASSERT_EQ(list.columnTitle(amountColumn), QStringLiteral("金额 ↑"));
    ASSERT_EQ(list.cellText(0, amountColumn), QStringLiteral("-98.49"));
    expectWorkbook("sorted", asStored);

    // Rows rewritten in the list: a new 备注 for all keeps their numbers; 金额 typed anew for
    // customer 0 is what its cell holds, its 扣减 untouched.
    std::vector<int> all(size_t(list.rowCount()));
    std::iota(all.begin(), all.end(), 0);
    list.setColumnText(all, listColumnOf(field::kRemark), QStringLiteral("已回访"));
    list.setCellText(rowOf(0), amountColumn, QStringLiteral("123456789012.3"));
    expectWorkbook("edited in the list", [&](int i) {
        return i == 0
                   ? std::pair{QStringLiteral("123456789012.345"), QStringLiteral("123456789012.3")}
                   : asStored(i);
    });

    // Changed in the book and loaded again: the new number, to every digit.
    {
        CustomerDatabase other;
        ASSERT_TRUE(other.open(AppPaths::fromProgramFolder(home.path()).databaseFile, false).ok);
        ASSERT_TRUE(other
                        .execute(QStringLiteral("UPDATE khlist_tolu SET x2 = ? WHERE xm = ?"),
                                 {98765432109.8765, QStringLiteral("客户0")})
                        .ok);
        ASSERT_TRUE(other
                        .execute(QStringLiteral("UPDATE khlist_tolu SET x1 = 0, x2 = 12.5 "
                                                "WHERE xm = ?"),
                                 {QStringLiteral("客户3")})
                        .ok);
    }
    window->loader().reloadList();
    ASSERT_TRUE(waitForIdle(window->loader()));
    EXPECT_EQ(list.cellText(rowOf(0), amountColumn), QStringLiteral("98765432109.88"));
    expectWorkbook("reloaded", [&](int i) {
        if (i == 0)
            return std::pair{QStringLiteral("123456789012.345"),
                             QStringLiteral("98765432109.8765")};
        if (i == 3)
            return std::pair{QStringLiteral("0"), QStringLiteral("12.5")};
        return asStored(i);
    });
    window->close();
}

TEST_F(MainWindowTest, LayoutGivesTheListTheOuterSizeLessItsMargins) {
    start();
    // The form's numbers are outer sizes, frame included: size the window so its frame is
    // 960 x 600, whatever frame the platform draws.
    const QSize frame = window->frameGeometry().size() - window->size();
    window->resize(QSize(960, 600) - frame);
    QApplication::processEvents();
    ASSERT_EQ(window->frameGeometry().size(), QSize(960, 600));
    EXPECT_EQ(window->listView()->size(), QSize(945, 440));
    EXPECT_EQ(window->listView()->pos(), QPoint(0, 97));
    window->resize(QSize(1200, 800) - frame);
    QApplication::processEvents();
    EXPECT_EQ(window->listView()->size(), QSize(1185, 640));
    // Only the list moves: the search bar keeps its place.
    EXPECT_EQ(window->searchButton()->geometry(), QRect(824, 61, 56, 32));
    // Column 0 is the hidden id; the others keep their form widths.
    EXPECT_TRUE(window->listView()->isColumnHidden(0));
    EXPECT_EQ(window->listView()->horizontalHeader()->sectionSize(5), 120);
    EXPECT_EQ(window->listView()->horizontalHeader()->sectionSize(13), 200);
}

TEST_F(MainWindowTest, UnreadableDatabaseShowsTheOpenFailureOnceAndEnds) {
    // A folder where the file should be: it exists, so it is not replaced, and cannot be read.
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("data/khb.qhdb")));
    window = std::make_unique<MainWindow>(db, dialogs, home.path());
    EXPECT_FALSE(window->onMainWindowCreated());
    ASSERT_EQ(dialogs.shownMessages.size(), 1u);
    const MessageBoxRequest& m = dialogs.shownMessages[0];
    EXPECT_EQ(m.text, QStringLiteral("数据库打开失败！请检查是否已被杀毒软件误杀了？"));
    EXPECT_EQ(m.title, QStringLiteral("青禾提醒您"));
    EXPECT_EQ(m.icon, MessageIcon::Error);
    EXPECT_EQ(m.buttons, MessageButtons::Ok);
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(window->listModel().rowCount(), 0);
}

} // namespace

#include "main_window_test.moc"
#include "scripted_dialogs.h"
#include "wait.h"
