#include "db/book_watcher.h"
#include "db/network_wait.h"
#include "db/server_address.h"
#include "db/server_login.h"
#include "db/server_probe.h"
#include "entry/customer_save.h"
#include "entry/entry_controller.h"
#include "entry/entry_grid_model.h"
#include "gui/app/auto_backup_runner.h"
#include "gui/app/list_refresh.h"
#include "gui/app/main_window.h"
#include "gui/bulk/bulk_commands.h"
#include "gui/bulk/recycle_bin_window.h"
#include "gui/bulk/remark_window.h"
#include "gui/entry/entry_window.h"
#include "gui/server/password_prompt.h"
#include "gui/toolkit/list_selection.h"
#include "list/customer_list_model.h"
#include "stats/list_scope.h"

#include "base/app_paths.h"
#include "base/settings.h"
#include "db/server_trust.h"

#include "memory_password_store.h"
#include "pg_cluster.h"
#include "remark_scenario.h"
#include "responsiveness.h"
#include "scripted_dialogs.h"
#include "stored_numbers_fixture.h"
#include "tcp_relay.h"
#include "wait.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QInputMethodEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

// Several computers on one book on a PostgreSQL server: each a window of the program with its
// own connection.
namespace qh {
namespace {

using test::waitUntil;

// One computer: a program folder of its own, the window on the shared book.
struct Seat {
    QTemporaryDir home;
    CustomerDatabase db;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;

    bool start(const QString& server) {
        window = std::make_unique<MainWindow>(db, dialogs, home.path());
        window->useServerBook(server);
        window->onStartFailed = [] {};
        if (!window->onMainWindowCreated())
            return false;
        window->show();
        // A server book is connected to beside the window.
        if (!waitUntil([&] { return !window->isOpeningBook(); }, 60000) || !db.isOpen())
            return false;
        test::waitForIdle(window->loader());
        // The day's first start writes the day's backup from the book beside the window; the
        // tests begin once it is there (a server stopped meanwhile would fail it).
        return waitUntil([&] { return !window->autoBackup().isRunning(); });
    }

    QStringList names() const {
        QStringList out;
        for (int r = 0; r < window->listModel().rowCount(); ++r)
            out << window->listModel().cellText(r, listColumnOf(field::kName));
        return out;
    }

    // Waits until the list holds the customer and nothing is about to load it again (the reload
    // after a save of this window's own, or one for a change heard from elsewhere): a load
    // replaces the rows and the selection made before it. The toolbar is back once the last load
    // has given the list all it brought (its thread may be done before that).
    bool settledWith(const QString& name) {
        return waitUntil([&] {
            return window->reloadTimer().interval() == 0 && !window->loader().isLoading() &&
                   !window->listRefresher().isPending() && window->toolbar()->isEnabled() &&
                   names().contains(name);
        });
    }

    // Adds the customers through the entry window and its save button, as a seller does.
    void addThroughEntryWindow(const QStringList& names) {
        bool shown = false;
        window->onEntryWindowShown = [&](QDialog& d) {
            shown = true;
            auto& entry = static_cast<EntryWindow&>(d);
            ASSERT_TRUE(waitUntil([&] { return !entry.controller().isBusy(); }));
            for (int i = 0; i < names.size(); ++i) {
                entry.grid().setCellText(i, field::kTradeDate, QStringLiteral("2024-06-01"));
                entry.grid().setCellText(i, field::kName, names[i]);
            }
            QSignalSpy done(&entry.controller(), &EntryController::saveFinished);
            entry.saveButton()->click();
            ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }, 60000));
            ASSERT_TRUE(waitUntil([&] { return !entry.controller().isBusy(); }));
            if (entry.isVisible())
                entry.done(QDialog::Rejected);
        };
        window->toolbarActions().at(0)->trigger();
        window->onEntryWindowShown = nullptr;
        EXPECT_TRUE(shown);
    }

    // Selects the list row of the customer, opens the Edit window on it, gives it a new name,
    // runs meanwhile (what other computers do while the grid is open) and saves. The names the
    // grid holds after the save.
    QStringList editThroughEntryWindow(const QString& name, const QString& newName,
                                       const std::function<void()>& meanwhile = {}) {
        EXPECT_TRUE(settledWith(name)) << name.toStdString();
        const int row = int(names().indexOf(name));
        EXPECT_GE(row, 0) << name.toStdString();
        window->listView()->clearSelection();
        window->listView()->selectionModel()->select(window->listModel().index(row, 1),
                                                     QItemSelectionModel::Select |
                                                         QItemSelectionModel::Rows);
        QStringList left;
        window->onEntryWindowShown = [&](QDialog& d) {
            auto& entry = static_cast<EntryWindow&>(d);
            EXPECT_TRUE(waitUntil([&] { return !entry.controller().isBusy(); }));
            EXPECT_EQ(entry.grid().cellText(0, field::kName), name);
            entry.grid().setCellText(0, field::kName, newName);
            if (meanwhile)
                meanwhile();
            QSignalSpy done(&entry.controller(), &EntryController::saveFinished);
            entry.saveButton()->click();
            EXPECT_TRUE(waitUntil([&] { return !done.isEmpty(); }, 60000));
            EXPECT_TRUE(waitUntil([&] { return !entry.controller().isBusy(); }));
            for (int r = 0; r < entry.controller().context().state->entryRowCount; ++r)
                left << entry.grid().cellText(r, field::kName);
            if (entry.isVisible())
                entry.done(QDialog::Rejected);
        };
        window->toolbarActions().at(1)->trigger();
        window->onEntryWindowShown = nullptr;
        test::waitForIdle(window->loader());
        return left;
    }

    QString lastMessage() const {
        return dialogs.shownMessages.empty() ? QString() : dialogs.shownMessages.back().text;
    }
};

// B asks the server nothing on a clock: what it shows of A's save it heard. (How soon is a figure
// of the server benchmark, "notice".)
TEST(ServerWindows, AnotherWindowsSaveIsHeardAndShowsWhereTheUserWas) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString book = cluster->freshBook();
    {
        CustomerDatabase fill;
        ASSERT_TRUE(fill.openServer(book));
        std::vector<EntryRow> rows;
        for (int i = 0; i < 60; ++i) {
            EntryRow r;
            r[field::kTradeDate] = QStringLiteral("2024-05-01");
            r[field::kName] = QStringLiteral("老客户%1").arg(i, 2, 10, QLatin1Char('0'));
            rows.push_back(r);
        }
        ASSERT_FALSE(saveEntryRows(fill, EntryMode::Add, rows).failure);
    }
    Seat a, b;
    ASSERT_TRUE(a.start(cluster->urlOf(book))) << a.dialogs.shownMessages.size();
    ASSERT_TRUE(b.start(cluster->urlOf(book)));
    ASSERT_EQ(b.names().size(), 60);
    const QString database =
        QRegularExpression(QStringLiteral("dbname=(\\S+)")).match(book).captured(1);
    EXPECT_EQ(b.window->serverBookLabel()->text(), QStringLiteral("共享账本：本机/") + database);
    EXPECT_TRUE(b.window->serverBookLabel()->isVisible());
    // B's seller has an order, a selection and a current row of their own.
    b.window->onColumnHeaderClick(listColumnOf(field::kName));
    test::waitForIdle(b.window->loader());
    QTableView* view = b.window->listView();
    view->selectionModel()->select(b.window->listModel().index(10, 1),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QString selectedName = b.names().value(10);

    QSignalSpy refreshedB(&b.window->listRefresher(), &ListRefresher::refreshed);
    QSignalSpy refreshedA(&a.window->listRefresher(), &ListRefresher::refreshed);
    a.addThroughEntryWindow({QStringLiteral("新客户甲"), QStringLiteral("新客户乙")});
    ASSERT_TRUE(waitUntil([&] { return b.names().contains(QStringLiteral("新客户乙")); }))
        << "B's list did not show A's save";
    test::waitForIdle(b.window->loader());
    ASSERT_TRUE(waitUntil([&] { return !refreshedB.isEmpty(); }));
    EXPECT_EQ(b.names().size(), 62);
    EXPECT_EQ(b.window->listModel().columnTitle(listColumnOf(field::kName)),
              QStringLiteral("客户姓名 ↓"));
    const QList<int> selected = selectedRowIndices(view->selectionModel());
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(b.names().value(selected.first()), selectedName);
    // A's own save is no change made elsewhere to A: A hears the next change of another
    // connection, and that one only (the server tells its listeners in the order of the commits).
    {
        CustomerDatabase other;
        ASSERT_TRUE(other.openServer(book));
        EntryRow r;
        r[field::kTradeDate] = QStringLiteral("2024-05-02");
        r[field::kName] = QStringLiteral("别处的客户");
        ASSERT_FALSE(saveEntryRows(other, EntryMode::Add, {r}).failure);
    }
    ASSERT_TRUE(waitUntil(
        [&] { return !refreshedA.isEmpty() && a.names().contains(QStringLiteral("别处的客户")); }));
    test::waitForIdle(a.window->loader());
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshedA.size(), 1);
    EXPECT_TRUE(a.names().contains(QStringLiteral("新客户甲")));
    EXPECT_TRUE(b.dialogs.shownMessages.empty());
}

// A and B edit one record: the second save is refused and told, its row stays in its grid, and
// A's change is kept. A deletes what B has in its Edit grid: B is told, nothing is counted.
TEST(ServerWindows, NoSaveOverwritesAnotherComputersChange) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString book = cluster->freshBook();
    {
        CustomerDatabase fill;
        ASSERT_TRUE(fill.openServer(book));
        std::vector<EntryRow> rows(2);
        rows[0][field::kTradeDate] = QStringLiteral("2024-05-01");
        rows[0][field::kName] = QStringLiteral("张三");
        rows[1][field::kTradeDate] = QStringLiteral("2024-05-02");
        rows[1][field::kName] = QStringLiteral("李四");
        ASSERT_FALSE(saveEntryRows(fill, EntryMode::Add, rows).failure);
    }
    Seat a, b;
    ASSERT_TRUE(a.start(cluster->urlOf(book)));
    ASSERT_TRUE(b.start(cluster->urlOf(book)));

    const QStringList bLeft =
        b.editThroughEntryWindow(QStringLiteral("张三"), QStringLiteral("张三（B改）"), [&] {
            // A saves its own edit of the same record while B's grid is open.
            EXPECT_TRUE(
                a.editThroughEntryWindow(QStringLiteral("张三"), QStringLiteral("张三（A改）"))
                    .isEmpty());
        });
    EXPECT_EQ(bLeft, QStringList{"张三（B改）"});
    EXPECT_EQ(b.lastMessage(),
              QStringLiteral("有 1 个客户已被其他人修改，没有保存；请重新打开修改窗口。"));
    ASSERT_TRUE(waitUntil([&] { return b.names().contains(QStringLiteral("张三（A改）")); }));

    const QStringList bGone =
        b.editThroughEntryWindow(QStringLiteral("李四"), QStringLiteral("李四（B改）"), [&] {
            // A's list is done with the reload after its own save: the row to delete is there
            // to select.
            EXPECT_TRUE(a.settledWith(QStringLiteral("李四")));
            a.window->listView()->clearSelection();
            a.window->listView()->selectionModel()->select(
                a.window->listModel().index(int(a.names().indexOf(QStringLiteral("李四"))), 1),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
            a.dialogs.messageAnswers.push_back(MessageAnswer::Ok); // yes, delete
            QSignalSpy deleted(&a.window->bulk(), &BulkCommands::deleteFinished);
            a.window->toolbarActions().at(2)->trigger();
            EXPECT_TRUE(waitUntil([&] { return !deleted.isEmpty(); }));
        });
    EXPECT_EQ(bGone, QStringList{"李四（B改）"});
    EXPECT_EQ(b.lastMessage(), QStringLiteral("有 1 个客户已不在数据库里，没有修改。"));
    CustomerDatabase check;
    ASSERT_TRUE(check.openServer(book));
    ResultSet rs = check.query(QStringLiteral("SELECT xm FROM khlist_tolu"));
    EXPECT_EQ(rs.textAt(0), QStringLiteral("张三（A改）"));
    EXPECT_FALSE(rs.next());
}

// The 回收站 of a shared book is the server's: what one computer deletes another finds in its
// bin window and brings back; the first one's 撤销 then finds the records back already and
// refuses, saying why, changing nothing.
TEST(ServerWindows, OneBinForEveryComputerAndUndoRespectsTheOthers) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString book = cluster->freshBook();
    Seat a, b;
    ASSERT_TRUE(a.start(cluster->urlOf(book)));
    ASSERT_TRUE(b.start(cluster->urlOf(book)));
    ASSERT_TRUE(a.db.hasBin()) << a.db.binProblem().toStdString();
    a.addThroughEntryWindow({QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")});
    ASSERT_TRUE(waitUntil([&] { return b.names().size() == 3; }, 5000));
    ASSERT_TRUE(waitUntil([&] { return a.names().size() == 3; }, 5000));
    test::waitForIdle(a.window->loader());

    a.window->listView()->selectAll();
    a.dialogs.messageAnswers.push_back(MessageAnswer::Ok);
    a.window->toolbarActions().at(2)->trigger();
    test::waitForIdle(a.window->bulk());
    EXPECT_EQ(a.dialogs.shownMessages.back().text,
              QStringLiteral("您确定要删除选择好的这3个记录吗？删除的客户可在回收站中找回。"));
    ASSERT_TRUE(waitUntil([&] { return b.names().isEmpty(); }, 5000));

    bool shown = false;
    b.window->bulk().onRecycleBinShown = [&](RecycleBinWindow& w) {
        shown = true;
        test::waitForIdle(w);
        // The delete, and the save before it (添加).
        ASSERT_EQ(w.model().rowCount(), 6);
        EXPECT_EQ(w.model().cellText(0, 1), QStringLiteral("删除"));
        w.searchEdit()->setText(QStringLiteral("乙"));
        w.refresh();
        test::waitForIdle(w);
        ASSERT_EQ(w.model().rowCount(), 2);
        // The deleted 乙, not the added one.
        w.table()->selectRow(w.model().cellText(0, 1) == QStringLiteral("删除") ? 0 : 1);
        w.restoreSelected();
        test::waitForIdle(w);
        w.reject();
    };
    b.window->recycleBinAction()->trigger();
    ASSERT_TRUE(shown);
    EXPECT_EQ(b.lastMessage(), QStringLiteral("已恢复 1 个客户。"));
    ASSERT_TRUE(waitUntil([&] { return b.names() == QStringList{"乙"}; }, 5000));
    ASSERT_TRUE(waitUntil([&] { return a.names() == QStringList{"乙"}; }, 5000));

    QSignalSpy undone(&a.window->bulk(), &BulkCommands::undoFinished);
    a.window->undoAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return !undone.isEmpty(); }));
    EXPECT_TRUE(a.lastMessage().startsWith(QStringLiteral("无法撤销删除 3 个客户：")))
        << a.lastMessage().toStdString();
    test::waitForIdle(a.window->loader());
    EXPECT_EQ(a.names(), QStringList{"乙"});
}

// B deletes records of which another computer deleted one a moment before, from a list that has
// not reloaded yet: told, never counted, and the rows leave B's list.
TEST(ServerWindows, DeleteOfRecordsDeletedElsewhereIsTold) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString book = cluster->freshBook();
    {
        CustomerDatabase fill;
        ASSERT_TRUE(fill.openServer(book));
        std::vector<EntryRow> rows(3);
        for (int i = 0; i < 3; ++i) {
            rows[size_t(i)][field::kTradeDate] = QStringLiteral("2024-05-0%1").arg(i + 1);
            rows[size_t(i)][field::kName] = QStringLiteral("客户%1").arg(i);
        }
        ASSERT_FALSE(saveEntryRows(fill, EntryMode::Add, rows).failure);
    }
    Seat b;
    ASSERT_TRUE(b.start(cluster->urlOf(book)));
    ASSERT_EQ(b.names(), (QStringList{"客户2", "客户1", "客户0"}));
    auto select = [&](const QList<int>& rows) {
        b.window->listView()->clearSelection();
        for (const int r : rows)
            b.window->listView()->selectionModel()->select(b.window->listModel().index(r, 1),
                                                           QItemSelectionModel::Select |
                                                               QItemSelectionModel::Rows);
    };
    // Another computer deletes 客户2; B's list still shows it (no event has run since).
    auto deleteElsewhere = [&](const QString& name) {
        CustomerDatabase other;
        ASSERT_TRUE(other.openServer(book));
        ASSERT_TRUE(other.execute(QStringLiteral("DELETE FROM khlist_tolu WHERE xm = ?"), {name}));
    };
    deleteElsewhere(QStringLiteral("客户2"));
    select({0, 1});
    b.dialogs.messageAnswers.push_back(MessageAnswer::Ok);
    QSignalSpy deleted(&b.window->bulk(), &BulkCommands::deleteFinished);
    b.window->toolbarActions().at(2)->trigger();
    ASSERT_TRUE(waitUntil([&] { return !deleted.isEmpty(); }));
    EXPECT_TRUE(b.window->statusText(0).startsWith(QStringLiteral("选择的 1 个记录已删除完毕！")))
        << b.window->statusText(0).toStdString();
    EXPECT_EQ(b.lastMessage(), QStringLiteral("有 1 个记录已被其他人删除，不在数据库里了。"));
    EXPECT_EQ(b.names(), QStringList{"客户0"});
    CustomerDatabase check;
    ASSERT_TRUE(check.openServer(book));
    EXPECT_EQ(check.query(QStringLiteral("SELECT count(*) FROM khlist_tolu")).integerAt(0), 1);
}

// B gives a remark to records of which another computer deleted one a moment before: the other
// records get it, the deleted one is told and not counted, and the remark window closes (trying
// again could only meet the same).
TEST(ServerWindows, ARemarkOfARecordDeletedElsewhereIsToldAndTheWindowCloses) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString book = cluster->freshBook();
    {
        CustomerDatabase fill;
        ASSERT_TRUE(fill.openServer(book));
        std::vector<EntryRow> rows(2);
        for (int i = 0; i < 2; ++i) {
            rows[size_t(i)][field::kTradeDate] = QStringLiteral("2024-05-0%1").arg(i + 1);
            rows[size_t(i)][field::kName] = QStringLiteral("客户%1").arg(i);
        }
        ASSERT_FALSE(saveEntryRows(fill, EntryMode::Add, rows).failure);
    }
    Seat b;
    ASSERT_TRUE(b.start(cluster->urlOf(book)));
    ASSERT_EQ(b.names(), (QStringList{"客户1", "客户0"}));
    {
        CustomerDatabase other;
        ASSERT_TRUE(other.openServer(book));
        ASSERT_TRUE(other.execute(QStringLiteral("DELETE FROM khlist_tolu WHERE xm = ?"),
                                  {QString("客户1")}));
    }
    b.window->listView()->selectAll();
    QAction* remark = nullptr;
    for (QAction* a : b.window->toolbarActions())
        if (a->text() == QStringLiteral("批量备注"))
            remark = a;
    ASSERT_TRUE(remark);
    QSignalSpy done(&b.window->bulk(), &BulkCommands::remarkFinished);
    bool stayedOpen = true;
    QTimer::singleShot(0, [&] {
        auto* w = qobject_cast<RemarkWindow*>(QApplication::activeModalWidget());
        ASSERT_TRUE(w);
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("回访"));
        QApplication::sendEvent(w->editBox(), &commit);
        w->saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }, 10000));
        test::waitForIdle(b.window->bulk());
        stayedOpen = w->isVisible();
        if (w->isVisible())
            w->reject();
    });
    remark->trigger();
    EXPECT_FALSE(stayedOpen);
    EXPECT_EQ(b.lastMessage(), QStringLiteral("有 1 个记录已被其他人删除，不在数据库里了。"));
    EXPECT_EQ(b.window->statusText(0), QStringLiteral("已给 1 个客户保存备注。"));
    CustomerDatabase check;
    ASSERT_TRUE(check.openServer(book));
    EXPECT_EQ(check.query(QStringLiteral("SELECT bs FROM khlist_tolu")).textAt(0),
              QStringLiteral("回访"));
}

// The remark window's counts and 追加到原备注后 on a server book, as on the file (bulk_test).
TEST(ServerWindows, TheRemarkWindowCountsAndAppendsOnAServerBook) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString book = cluster->freshBook();
    {
        CustomerDatabase fill;
        ASSERT_TRUE(fill.openServer(book));
        test::writeRemarkFixture(fill);
    }
    Seat seat;
    ASSERT_TRUE(seat.start(cluster->urlOf(book)));
    CustomerDatabase check;
    ASSERT_TRUE(check.openServer(book));
    test::runRemarkScenario(*seat.window, check, seat.dialogs);
}

// On a server book the window's workbook holds the 15 digits of each stored number a spreadsheet
// keeps, as from a file, in the list's order after a header sort too.
TEST(ServerWindows, AWorkbookFromTheWindowKeepsFifteenDigitsOfTheServersNumbers) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    if (!test::canReadWorkbooks())
        GTEST_SKIP() << "unzip is not installed; the workbook cannot be read back";
    const std::vector<test::StoredNumberCase>& cases = test::storedNumberCases();
    auto nameOf = [](size_t i) { return QStringLiteral("客户%1").arg(i); };
    const QString book = cluster->freshBook();
    {
        CustomerDatabase fill;
        ASSERT_TRUE(fill.openServer(book));
        for (size_t i = 0; i < cases.size(); ++i) {
            ASSERT_TRUE(fill.execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, xm, x1, x2) "
                                                    "VALUES ('2024-05-01', ?, ?, ?)"),
                                     {nameOf(i), cases[i].stored, cases[i].stored})
                            .ok);
        }
    }
    Seat seat;
    ASSERT_TRUE(seat.start(cluster->urlOf(book)));
    const CustomerListModel& list = seat.window->listModel();
    ASSERT_EQ(list.rowCount(), int(cases.size()));
    const int amount = listColumnOf(field::kAmount);
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted by 金额" : "as loaded");
        if (sorted) {
            for (int click = 0; click < 2; ++click) {
                seat.window->onColumnHeaderClick(amount);
                ASSERT_TRUE(test::waitForIdle(seat.window->loader()));
            }
            ASSERT_EQ(list.cellText(0, amount), QStringLiteral("-98.49"));
        }
        const QString file =
            seat.home.filePath(sorted ? QStringLiteral("排序.xlsx") : QStringLiteral("读入.xlsx"));
        seat.dialogs.fileAnswers.push_back(file);
        seat.window->toolbarActions().at(5)->trigger();
        ASSERT_TRUE(waitUntil([&] { return !seat.window->isRunningFileCommand(); }, 60000));
        ASSERT_EQ(seat.lastMessage(), QStringLiteral("导出表格成功！"));
        const auto byName = test::workbookNumbersByName(file);
        ASSERT_EQ(byName.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].inWorkbook);
            const auto [x1, x2] = byName.at(nameOf(i));
            EXPECT_EQ(x1.toStdString(), cases[i].inWorkbook) << "扣减";
            EXPECT_EQ(x2.toStdString(), cases[i].inWorkbook) << "金额";
        }
    }
}

// The server stopped: a load keeps the list's rows and says why, a save keeps the grid's rows
// and says why; once it is back the list comes by itself and the same grid saves.
TEST(ServerWindows, AStoppedServerKeepsEveryRowAndWorksAgainOnceBack) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString book = cluster->freshBook();
    {
        CustomerDatabase fill;
        ASSERT_TRUE(fill.openServer(book));
        std::vector<EntryRow> rows(3);
        for (int i = 0; i < 3; ++i) {
            rows[size_t(i)][field::kTradeDate] = QStringLiteral("2024-05-01");
            rows[size_t(i)][field::kName] = QStringLiteral("客户%1").arg(i);
        }
        ASSERT_FALSE(saveEntryRows(fill, EntryMode::Add, rows).failure);
    }
    Seat a;
    ASSERT_TRUE(a.start(cluster->urlOf(book)));
    ASSERT_EQ(a.names().size(), 3);
    ASSERT_TRUE(cluster->stop());
    a.window->toolbarActions().at(3)->trigger(); // 全部: a load
    test::waitForIdle(a.window->loader());
    EXPECT_EQ(a.names().size(), 3);
    EXPECT_TRUE(a.window->statusText(1).startsWith(
        QStringLiteral("数据载入失败：无法连接共享账本服务器：")))
        << a.window->statusText(1).toStdString();

    bool shown = false;
    a.window->onEntryWindowShown = [&](QDialog& d) {
        shown = true;
        auto& entry = static_cast<EntryWindow&>(d);
        ASSERT_TRUE(waitUntil([&] { return !entry.controller().isBusy(); }));
        entry.grid().setCellText(0, field::kTradeDate, QStringLiteral("2024-06-01"));
        entry.grid().setCellText(0, field::kName, QStringLiteral("停机时录入"));
        auto save = [&] {
            QSignalSpy done(&entry.controller(), &EntryController::saveFinished);
            entry.saveButton()->click();
            ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }, 60000));
            ASSERT_TRUE(waitUntil([&] { return !entry.controller().isBusy(); }));
        };
        save();
        EXPECT_EQ(entry.grid().cellText(0, field::kName), QStringLiteral("停机时录入"));
        EXPECT_TRUE(a.lastMessage().contains(QStringLiteral("无法连接共享账本服务器：")))
            << a.lastMessage().toStdString();
        ASSERT_TRUE(cluster->startAgain());
        save();
        EXPECT_TRUE(entry.grid().cellText(0, field::kName).isEmpty())
            << a.lastMessage().toStdString();
        if (entry.isVisible())
            entry.done(QDialog::Rejected);
    };
    a.window->toolbarActions().at(0)->trigger();
    a.window->onEntryWindowShown = nullptr;
    EXPECT_TRUE(shown);
    EXPECT_TRUE(waitUntil([&] { return a.names().size() == 4; }, 10000));
    EXPECT_TRUE(a.names().contains(QStringLiteral("停机时录入")));
}

// A search the seller runs while the server is stopped does not take the list: the rows stay,
// and panel 0, the titles and the scope the stats window counts go on describing those rows.
// Once the server is back a reload shows that list anew, and the search can be run again.
TEST(ServerWindows, ASearchWhileTheServerIsStoppedLeavesTheListDescribedAsShown) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString book = cluster->freshBook();
    {
        CustomerDatabase fill;
        ASSERT_TRUE(fill.openServer(book));
        std::vector<EntryRow> rows(3);
        const QStringList names = {QStringLiteral("张三"), QStringLiteral("李四"),
                                   QStringLiteral("王五")};
        for (int i = 0; i < 3; ++i) {
            rows[size_t(i)][field::kTradeDate] = QStringLiteral("2024-05-01");
            rows[size_t(i)][field::kName] = names[i];
        }
        ASSERT_FALSE(saveEntryRows(fill, EntryMode::Add, rows).failure);
    }
    Seat a;
    ASSERT_TRUE(a.start(cluster->urlOf(book)));
    ASSERT_EQ(a.names().size(), 3);
    ASSERT_EQ(a.window->statusText(0), QStringLiteral("所有记录"));
    auto titles = [&] {
        QStringList t;
        for (int c = 1; c < CustomerListModel::kColumns; ++c)
            t << a.window->listModel().columnTitle(c);
        return t;
    };
    const QStringList titlesShown = titles();
    const QString scopeShown = QStringLiteral("所有记录，共 3 个记录");
    ASSERT_EQ(describeListScope(a.window->loader().listCriteria(), 3), scopeShown);

    ASSERT_TRUE(cluster->stop());
    a.window->fieldCombo()->setCurrentText(QStringLiteral("客户姓名"));
    a.window->searchEdit()->setText(QStringLiteral("张"));
    a.window->searchButton()->click();
    test::waitForIdle(a.window->loader());
    EXPECT_EQ(a.names().size(), 3);
    EXPECT_TRUE(a.window->statusText(1).startsWith(
        QStringLiteral("数据载入失败：无法连接共享账本服务器：")))
        << a.window->statusText(1).toStdString();
    EXPECT_EQ(a.window->statusText(0), QStringLiteral("所有记录"));
    EXPECT_EQ(titles(), titlesShown);
    EXPECT_EQ(a.window->loader().listCriteria().searchMode, SearchMode::All);
    EXPECT_TRUE(a.window->loader().listCriteria().searchText.isEmpty());
    EXPECT_EQ(describeListScope(a.window->loader().listCriteria(), a.names().size()), scopeShown);

    // Back, and another computer adds a customer: the reload shows the list shown, not the
    // search that failed.
    ASSERT_TRUE(cluster->startAgain());
    {
        CustomerDatabase other;
        ASSERT_TRUE(other.openServer(book));
        EntryRow r;
        r[field::kTradeDate] = QStringLiteral("2024-06-01");
        r[field::kName] = QStringLiteral("恢复后录入");
        ASSERT_FALSE(saveEntryRows(other, EntryMode::Add, {r}).failure);
    }
    EXPECT_TRUE(waitUntil([&] { return a.names().size() == 4; }, 10000)) << a.names().size();
    test::waitForIdle(a.window->loader());
    EXPECT_TRUE(a.names().contains(QStringLiteral("恢复后录入")));
    EXPECT_EQ(a.window->statusText(0), QStringLiteral("所有记录"));
    EXPECT_TRUE(a.window->statusText(1).startsWith(QStringLiteral("当前共：4 个记录。")))
        << a.window->statusText(1).toStdString();
    EXPECT_EQ(describeListScope(a.window->loader().listCriteria(), a.names().size()),
              QStringLiteral("所有记录，共 4 个记录"));

    // The search the bar still holds runs now.
    a.window->searchButton()->click();
    test::waitForIdle(a.window->loader());
    EXPECT_EQ(a.names(), QStringList{QStringLiteral("张三")});
    EXPECT_EQ(a.window->statusText(0), QStringLiteral("搜索结果"));
    EXPECT_EQ(describeListScope(a.window->loader().listCriteria(), a.names().size()),
              QStringLiteral("搜索结果：客户姓名 包含 张，共 1 个记录"));
}

// "备份数据" and "恢复备份…" in a window on the server: the backup is a .tolu file; the restore
// replaces the book's rows after the safety backup, and the other window reloads by itself.
TEST(ServerWindows, BackupAndRestoreFromTheWindowReloadTheOtherWindow) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString book = cluster->freshBook();
    Seat a, b;
    ASSERT_TRUE(a.start(cluster->urlOf(book)));
    ASSERT_TRUE(b.start(cluster->urlOf(book)));
    a.addThroughEntryWindow({QStringLiteral("备份前甲"), QStringLiteral("备份前乙")});
    const QString file = a.home.filePath(QStringLiteral("月底备份"));
    a.dialogs.fileAnswers.push_back(file);
    a.window->backupDatabase();
    ASSERT_TRUE(waitUntil([&] { return !a.window->isRunningFileCommand(); }, 60000));
    EXPECT_EQ(a.lastMessage(), QStringLiteral("数据库备份成功！！！\n备份文件：") +
                                   QDir::toNativeSeparators(file + QStringLiteral(".tolu")));
    ASSERT_TRUE(QFile::exists(file + QStringLiteral(".tolu")));
    a.addThroughEntryWindow({QStringLiteral("备份后丙")});
    ASSERT_TRUE(waitUntil([&] { return b.names().size() == 3; }, 5000));

    a.dialogs.openFileAnswers.push_back(file + QStringLiteral(".tolu"));
    a.dialogs.messageAnswers.push_back(MessageAnswer::Ok); // yes, replace
    a.window->restoreBackup();
    ASSERT_TRUE(waitUntil([&] { return !a.window->isRunningFileCommand(); }, 60000));
    EXPECT_TRUE(a.lastMessage().startsWith(QStringLiteral("数据恢复成功！现有 2 条客户记录。")))
        << a.lastMessage().toStdString();
    test::waitForIdle(a.window->loader());
    EXPECT_EQ(a.names().size(), 2);
    EXPECT_TRUE(waitUntil([&] { return b.names().size() == 2; }, 5000));
    EXPECT_FALSE(b.names().contains(QStringLiteral("备份后丙")));
    // The book before the restore is in A's backup folder, beside the day's automatic backup.
    const QStringList saved =
        QDir(a.home.filePath(QStringLiteral("数据库备份"))).entryList({"*.tolu"});
    EXPECT_EQ(saved.filter(QStringLiteral("自动备份-")).size(), 1)
        << saved.join(u' ').toStdString();
    EXPECT_EQ(saved.size(), 2) << saved.join(u' ').toStdString();
}

// The server stops, or the network between the window and the server carries nothing for a
// while, with the window open on the book. The window keeps answering throughout, its thread
// never waits for the server, it says so within seconds and keeps its rows; a 查看所有 meanwhile
// fails with its reason instead of hanging; once the server is back the window reloads by itself
// and hears the other computers again.
TEST(ServerWindows, ACutNeverHoldsTheWindowIsSaidAndHealsByItself) {
    QH_REQUIRE_TLS_CLUSTER(cluster);
    constexpr int kRows = 500;
    const QString book = cluster->freshBook();
    {
        CustomerDatabase fill;
        ASSERT_TRUE(fill.openServer(book));
        std::vector<EntryRow> rows(kRows);
        for (int i = 0; i < kRows; ++i) {
            rows[size_t(i)][field::kTradeDate] = QStringLiteral("2024-05-01");
            rows[size_t(i)][field::kName] = QStringLiteral("客户%1").arg(i);
        }
        ASSERT_FALSE(saveEntryRows(fill, EntryMode::Add, rows).failure);
    }
    // Over TCP and TLS, as a seller's computer reaches the server, through the relay.
    test::TcpRelay relay(cluster->tcpPort());
    ASSERT_TRUE(relay.listening());
    const QString url = cluster->tcpUrl(test::PgCluster::databaseOf(book),
                                        QStringLiteral("postgres"), relay.port());
    qputenv("PGPASSWORD", test::PgCluster::kAdminPassword);
    struct Unset {
        ~Unset() { qunsetenv("PGPASSWORD"); }
    } unset;

    struct Case {
        const char* what;
        std::function<void()> cut;
        std::function<void()> heal;
    } cases[] = {
        {"the network carries nothing", [&] { relay.setMode(test::TcpRelay::Mode::Drop); },
         [&] { relay.setMode(test::TcpRelay::Mode::Forward); }},
        {"the server stops", [&] { ASSERT_TRUE(cluster->stop()); },
         [&] { ASSERT_TRUE(cluster->startAgain()); }},
        // Every try to connect again waits for an answer that does not come.
        {"the server stops while the network carries nothing",
         [&] {
             relay.setMode(test::TcpRelay::Mode::Drop);
             ASSERT_TRUE(cluster->stop());
         },
         [&] {
             ASSERT_TRUE(cluster->startAgain());
             relay.setMode(test::TcpRelay::Mode::Forward);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seat a;
        // The server's certificate, confirmed before.
        Settings(AppPaths::fromProgramFolder(a.home.path()))
            .setServerCertificate(QStringLiteral("127.0.0.1:%1").arg(relay.port()),
                                  fingerprintText(cluster->certificateSha256()));
        ASSERT_TRUE(a.start(url)) << a.lastMessage().toStdString();
        ASSERT_EQ(a.names().size(), kRows);
        QLabel* label = a.window->serverBookLabel();
        const QString shown = label->text();
        ASSERT_EQ(shown,
                  QStringLiteral("共享账本：127.0.0.1/") + test::PgCluster::databaseOf(book));

        // A slow network is no cut: the book goes on.
        relay.setMode(test::TcpRelay::Mode::Delay, 200);
        a.window->toolbarActions().at(3)->trigger();
        ASSERT_TRUE(test::waitForIdle(a.window->loader()));
        EXPECT_TRUE(a.window->statusText(1).startsWith(QStringLiteral("当前共：500 个记录。")))
            << a.window->statusText(1).toStdString();
        relay.setMode(test::TcpRelay::Mode::Forward);

        test::Responsiveness meter(a.window->searchEdit());
        meter.start();
        // From here on the test itself asks the server nothing on this thread: whatever waits
        // for the network here is the window's.
        const int waitsBefore = networkWaitsOnWindowThread();
        QElapsedTimer sinceCut;
        sinceCut.start();
        // What the test itself does to cut (pg_ctl waits for the server) is not the window's.
        meter.stop();
        c.cut();
        meter.start();
        ASSERT_TRUE(waitUntil([&] { return label->text() == serverCutText(); }, 30000))
            << label->text().toStdString();
        const qint64 saidAfter = sinceCut.elapsed();
        EXPECT_TRUE(label->isVisible());

        QElapsedTimer sinceShowAll;
        sinceShowAll.start();
        a.window->toolbarActions().at(3)->trigger(); // 查看所有
        ASSERT_TRUE(waitUntil([&] { return a.window->toolbar()->isEnabled(); }, 30000));
        const qint64 showAllAnswered = sinceShowAll.elapsed();
        EXPECT_TRUE(a.window->statusText(1).startsWith(
            QStringLiteral("数据载入失败：无法连接共享账本服务器：")))
            << a.window->statusText(1).toStdString();
        EXPECT_EQ(a.names().size(), kRows) << "the rows stay while the server is away";

        // The cut lasts a while: the window tries again and again beside its events.
        waitUntil([&] { return sinceCut.elapsed() >= 8000; }, 10000);
        EXPECT_EQ(label->text(), serverCutText());

        QSignalSpy refreshed(&a.window->listRefresher(), &ListRefresher::refreshed);
        QElapsedTimer sinceHeal;
        sinceHeal.start();
        meter.stop();
        c.heal();
        meter.start();
        ASSERT_TRUE(
            waitUntil([&] { return label->text() == shown && !refreshed.isEmpty(); }, 60000))
            << label->text().toStdString();
        const qint64 backAfter = sinceHeal.elapsed();
        ASSERT_TRUE(test::waitForIdle(a.window->loader()));
        meter.stop();
        EXPECT_EQ(networkWaitsOnWindowThread(), waitsBefore)
            << "the window's thread waited for the network";
        EXPECT_EQ(a.names().size(), kRows);
        EXPECT_TRUE(a.window->statusText(1).startsWith(QStringLiteral("当前共：500 个记录。")))
            << a.window->statusText(1).toStdString();
        EXPECT_GT(meter.keys(), 0);
        EXPECT_LT(meter.maxStallMs(), 2000);
        EXPECT_LT(meter.maxKeyMs(), 2000);
        std::printf("[ cut      ] %s: said after %lld ms, 查看所有 answered after %lld ms, back "
                    "after %lld ms; longest stall of the window %lld ms, longest key %.1f ms "
                    "(%d keys)\n",
                    c.what, qlonglong(saidAfter), qlonglong(showAllAnswered), qlonglong(backAfter),
                    qlonglong(meter.maxStallMs()), meter.maxKeyMs(), meter.keys());

        // The window listens again: another computer's save shows.
        {
            CustomerDatabase other;
            ASSERT_TRUE(other.openServer(book));
            EntryRow r;
            r[field::kTradeDate] = QStringLiteral("2024-06-01");
            r[field::kName] = QStringLiteral("恢复后录入");
            ASSERT_FALSE(saveEntryRows(other, EntryMode::Add, {r}).failure);
        }
        EXPECT_TRUE(
            waitUntil([&] { return a.names().contains(QStringLiteral("恢复后录入")); }, 10000));
        {
            CustomerDatabase other;
            ASSERT_TRUE(other.openServer(book));
            ASSERT_TRUE(other.execute(QStringLiteral("DELETE FROM khlist_tolu WHERE xm = ?"),
                                      {QStringLiteral("恢复后录入")}));
        }
    }
}

TEST(ServerWindows, WatcherListensAgainAfterTheServerRestarts) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString book = cluster->freshBook();
    CustomerDatabase db;
    ASSERT_TRUE(db.openServer(book));
    ServerBookWatcher watcher(db, book, {});
    QSignalSpy changed(&watcher, &BookWatcher::bookChanged);
    watcher.start();
    ASSERT_TRUE(waitUntil([&] { return watcher.isListening(); }, 10000));
    ASSERT_TRUE(cluster->stop());
    ASSERT_TRUE(waitUntil([&] { return !watcher.isListening(); }, 5000));
    ASSERT_TRUE(cluster->startAgain());
    // Coming back tells of a change: the book may have been written meanwhile.
    ASSERT_TRUE(waitUntil([&] { return !changed.isEmpty(); }, 10000));
    changed.clear();
    CustomerDatabase other;
    ASSERT_TRUE(other.openServer(book));
    EntryRow r;
    r[field::kName] = QStringLiteral("重启后");
    ASSERT_FALSE(saveEntryRows(other, EntryMode::Add, {r}).failure);
    EXPECT_TRUE(waitUntil([&] { return !changed.isEmpty(); }, 5000));
}

// A server that wants a password: "测试连接" and the start tell a missing or refused one apart
// from a server that is not there, the seller is asked at start until the server lets them in,
// and "记住密码" keeps it in the keyring, so the next start asks nothing.
TEST(ServerWindows, APasswordTheServerWantsIsAskedForAtStartAndRememberedWhenTicked) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString book = cluster->freshBook();
    const QString password = QStringLiteral("门店-密码1");
    ASSERT_TRUE(cluster->addPasswordRole(QStringLiteral("seller1"), password, book));
    // libpq's own sources must not answer for the seller here.
    qunsetenv("PGPASSWORD");
    qputenv("PGPASSFILE", "/nonexistent/pgpass");
    const QString database =
        QRegularExpression(QStringLiteral("dbname=(\\S+)")).match(book).captured(1);
    const QString url = cluster->url(database, QStringLiteral("seller1"));

    struct Case {
        const char* what;
        QString url;
        QString password;
        bool ok;
        int code;
    } cases[] = {
        {"no password", url, {}, false, kServerPasswordCode},
        {"a wrong one", url, QStringLiteral("错的"), false, kServerPasswordCode},
        {"the right one", url, password, true, 0},
        {"a database without the book", cluster->url(QStringLiteral("postgres")), {}, false, 0},
        {"no server",
         cluster->url(database).replace(QStringLiteral("port=5432"), QStringLiteral("port=5999")),
         {},
         false,
         kServerUnreachable},
    };
    for (const Case& c : cases) {
        const Result tried = probeServerBook(c.url, c.password);
        EXPECT_EQ(tried.ok, c.ok) << c.what << ": " << tried.reason.toStdString();
        EXPECT_EQ(tried.code, c.code) << c.what;
        if (!c.ok) {
            EXPECT_FALSE(tried.reason.isEmpty()) << c.what;
        }
    }

    test::MemoryPasswordStore keyring;
    QStringList reasonsShown;
    Seat a;
    a.window = std::make_unique<MainWindow>(a.db, a.dialogs, a.home.path());
    a.window->passwordStore = &keyring;
    a.window->useServerBook(url);
    int asked = 0;
    a.window->onPasswordPromptShown = [&](PasswordPromptDialog& d) {
        reasonsShown << d.reasonLabel()->text();
        d.passwordEdit()->clear();
        // What an input method commits: keyClicks types ASCII only.
        d.passwordEdit()->insert(++asked == 1 ? QStringLiteral("错的") : password);
        if (asked > 1)
            d.rememberBox()->setChecked(true);
        d.okButton()->click();
    };
    ASSERT_TRUE(a.window->onMainWindowCreated()) << a.lastMessage().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !a.window->isOpeningBook(); }, 60000));
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(reasonsShown.size(), 2);
    EXPECT_TRUE(reasonsShown[0].isEmpty());
    EXPECT_FALSE(reasonsShown[1].isEmpty()) << "the second question says the first was refused";
    EXPECT_TRUE(a.db.traits().shared);
    ASSERT_EQ(keyring.kept.size(), 1);
    EXPECT_EQ(keyring.kept.first(), password);
    // Nothing of the password in the program's files.
    QDirIterator files(a.home.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains(password.toUtf8())) << f.fileName().toStdString();
    }

    // The next start on this computer takes it from the keyring.
    Seat b;
    b.window = std::make_unique<MainWindow>(b.db, b.dialogs, b.home.path());
    b.window->passwordStore = &keyring;
    b.window->useServerBook(url);
    b.window->onPasswordPromptShown = [&](PasswordPromptDialog& d) {
        ADD_FAILURE() << "asked again";
        d.cancelButton()->click();
    };
    EXPECT_TRUE(b.window->onMainWindowCreated()) << b.lastMessage().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !b.window->isOpeningBook(); }, 60000));
    EXPECT_TRUE(b.db.isOpen()) << b.lastMessage().toStdString();

    // A seller who cancels the question does not start on the book, and is told so.
    keyring.kept.clear();
    Seat c;
    c.window = std::make_unique<MainWindow>(c.db, c.dialogs, c.home.path());
    c.window->passwordStore = &keyring;
    c.window->useServerBook(url);
    c.window->onPasswordPromptShown = [](PasswordPromptDialog& d) { d.cancelButton()->click(); };
    bool startFailed = false;
    c.window->onStartFailed = [&] { startFailed = true; };
    // The window is up while the book is connected to; without the book the program ends.
    EXPECT_TRUE(c.window->onMainWindowCreated());
    EXPECT_TRUE(waitUntil([&] { return startFailed; }, 60000));
    EXPECT_FALSE(c.db.isOpen());
    EXPECT_TRUE(c.lastMessage().startsWith(QStringLiteral("共享账本打开失败！")))
        << c.lastMessage().toStdString();
    qunsetenv("PGPASSFILE");
}

// From the window's menu a seller goes over to a server book and back to the file without a
// restart; a server that cannot be reached keeps the book they were on.
TEST(ServerWindows, TheWindowGoesOverToTheChosenBookAndBack) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString book = cluster->freshBook();
    {
        CustomerDatabase fill;
        ASSERT_TRUE(fill.openServer(book));
        EntryRow r;
        r[field::kTradeDate] = QStringLiteral("2024-05-01");
        r[field::kName] = QStringLiteral("服务器上的客户");
        ASSERT_FALSE(saveEntryRows(fill, EntryMode::Add, std::vector<EntryRow>{r}).failure);
    }
    Seat s;
    ASSERT_TRUE(s.start(QString()));
    ASSERT_FALSE(s.db.traits().shared);
    s.addThroughEntryWindow({QStringLiteral("本机的客户")});
    ASSERT_TRUE(waitUntil([&] { return s.names() == QStringList{QStringLiteral("本机的客户")}; }));
    EXPECT_FALSE(s.window->serverBookLabel()->isVisible());

    QString reason;
    const std::optional<ServerAddress> server =
        ServerAddress::fromUrl(cluster->urlOf(book), &reason);
    ASSERT_TRUE(server) << reason.toStdString();
    s.window->switchBook(server, {});
    ASSERT_TRUE(waitUntil([&] { return !s.window->isOpeningBook(); }, 60000));
    test::waitForIdle(s.window->loader());
    EXPECT_TRUE(s.db.traits().shared);
    EXPECT_EQ(s.names(), QStringList{QStringLiteral("服务器上的客户")});
    EXPECT_TRUE(s.window->serverBookLabel()->isVisible());

    // A server that is not there: told, and the list and the book stay.
    const std::optional<ServerAddress> nowhere = ServerAddress::fromUrl(
        cluster->urlOf(book).replace(QStringLiteral("port=5432"), QStringLiteral("port=5999")),
        &reason);
    ASSERT_TRUE(nowhere) << reason.toStdString();
    s.window->switchBook(nowhere, {});
    ASSERT_TRUE(waitUntil([&] { return !s.window->isOpeningBook(); }, 60000));
    test::waitForIdle(s.window->loader());
    EXPECT_TRUE(s.lastMessage().contains(QStringLiteral("无法连接共享账本服务器")))
        << s.lastMessage().toStdString();
    EXPECT_TRUE(s.db.traits().shared);
    EXPECT_EQ(s.names(), QStringList{QStringLiteral("服务器上的客户")});

    s.window->switchBook(std::nullopt, {});
    ASSERT_TRUE(waitUntil([&] { return !s.window->isOpeningBook(); }, 60000));
    test::waitForIdle(s.window->loader());
    EXPECT_FALSE(s.db.traits().shared);
    EXPECT_EQ(s.names(), QStringList{QStringLiteral("本机的客户")});
    EXPECT_FALSE(s.window->serverBookLabel()->isVisible());
}

// A remark whose commit went unanswered (the network cut while the server committed): the window
// says it cannot tell whether it was saved, and once the server answers again it tells the seller
// it was, and the list shows it.
TEST(ServerWindows, ARemarkWhoseCommitAnswerWasLostIsToldUnknownThenSaved) {
    QH_REQUIRE_TLS_CLUSTER(cluster);
    const QString book = cluster->freshBook();
    {
        CustomerDatabase fill;
        ASSERT_TRUE(fill.openServer(book));
        test::writeRemarkFixture(fill);
    }
    test::TcpRelay relay(cluster->tcpPort());
    Seat seat;
    Settings(AppPaths::fromProgramFolder(seat.home.path()))
        .setServerCertificate(QStringLiteral("127.0.0.1:%1").arg(relay.port()),
                              fingerprintText(cluster->certificateSha256()));
    // The password from libpq's own sources, as ~/.pgpass gives it, for every connection.
    qputenv("PGPASSWORD", test::PgCluster::kAdminPassword);
    struct Unset {
        ~Unset() { qunsetenv("PGPASSWORD"); }
    } unset;
    ASSERT_TRUE(seat.start(cluster->tcpUrl(test::PgCluster::databaseOf(book),
                                           QStringLiteral("postgres"), relay.port())));
    ASSERT_EQ(seat.names().size(), 5);
    seat.window->listView()->selectAll();

    test::PgCluster::holdCommits(book, 1.5, false);
    std::thread cutter([&] {
        if (test::PgCluster::commitIsHeld(book))
            relay.cut();
    });
    bool saved = false;
    const size_t before = seat.dialogs.shownMessages.size();
    ASSERT_TRUE(test::withRemarkWindowOf(*seat.window, [&](RemarkWindow& w) {
        saved = test::typeAndSave(*seat.window, w, QStringLiteral("已回访"));
    }));
    cutter.join();
    ASSERT_TRUE(saved);
    EXPECT_EQ(seat.window->statusText(0), unknownOutcomeText());
    ASSERT_EQ(seat.dialogs.shownMessages.size(), before + 1);
    EXPECT_TRUE(seat.dialogs.shownMessages.back().text.startsWith(unknownOutcomeText()))
        << seat.dialogs.shownMessages.back().text.toStdString();
    EXPECT_EQ(seat.window->unansweredCommits(), 1);

    relay.heal();
    test::PgCluster::holdCommits(book, 0, false);
    ASSERT_TRUE(waitUntil([&] { return seat.dialogs.shownMessages.size() == before + 2; }, 30000));
    EXPECT_TRUE(seat.dialogs.shownMessages.back().text.contains(QStringLiteral("已经保存了")))
        << seat.dialogs.shownMessages.back().text.toStdString();
    EXPECT_EQ(seat.window->unansweredCommits(), 0);
    // The remark typed goes before the one the box opened with (the first record's).
    CustomerDatabase check;
    ASSERT_TRUE(check.openServer(book));
    EXPECT_EQ(test::storedRemarksById(check), QStringList(5, QStringLiteral("已回访老客户")));
    EXPECT_TRUE(waitUntil(
        [&] {
            return seat.window->listModel().cellText(0, listColumnOf(field::kRemark)) ==
                   QStringLiteral("已回访老客户");
        },
        10000));
}

// A seller's first start on a server never met: its fingerprint is asked about before any
// password, kept when confirmed (the next start asks no more), and a declined one opens nothing.
TEST(ServerWindows, TheFirstStartAsksAboutTheServersCertificate) {
    QH_REQUIRE_TLS_CLUSTER(cluster);
    const QString url = cluster->tcpUrl(test::PgCluster::databaseOf(cluster->freshBook()));
    qputenv("PGPASSWORD", test::PgCluster::kAdminPassword);
    struct Unset {
        ~Unset() { qunsetenv("PGPASSWORD"); }
    } unset;
    const QString fingerprint = fingerprintText(cluster->certificateSha256());
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "declined");
        Seat seat;
        seat.dialogs.messageAnswers.push_back(confirmed ? MessageAnswer::Ok
                                                        : MessageAnswer::Cancel);
        EXPECT_EQ(seat.start(url), confirmed);
        ASSERT_FALSE(seat.dialogs.shownMessages.empty());
        const QString question = seat.dialogs.shownMessages.front().text;
        EXPECT_TRUE(question.contains(fingerprintLines(fingerprint))) << question.toStdString();
        EXPECT_TRUE(question.contains(QStringLiteral("server-init")));
        const QString kept =
            Settings(AppPaths::fromProgramFolder(seat.home.path()))
                .serverCertificate(QStringLiteral("127.0.0.1:%1").arg(cluster->tcpPort()));
        EXPECT_EQ(kept, confirmed ? fingerprint : QString());
        if (!confirmed) {
            EXPECT_TRUE(seat.lastMessage().contains(QStringLiteral("没有确认")))
                << seat.lastMessage().toStdString();
            continue;
        }
        // Asked once: the next start on that server checks the kept one without a question.
        seat.window.reset();
        seat.db.close();
        seat.dialogs.shownMessages.clear();
        EXPECT_TRUE(seat.start(url));
        EXPECT_TRUE(seat.dialogs.shownMessages.empty());
    }
}

} // namespace
} // namespace qh
