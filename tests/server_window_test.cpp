#include "db/book_watcher.h"
#include "entry/customer_save.h"
#include "entry/entry_controller.h"
#include "entry/entry_grid_model.h"
#include "gui/app/list_refresh.h"
#include "gui/app/main_window.h"
#include "gui/entry/entry_window.h"
#include "gui/toolkit/list_selection.h"

#include "pg_cluster.h"
#include "scripted_dialogs.h"
#include "wait.h"

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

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
        if (!window->onMainWindowCreated())
            return false;
        window->show();
        window->loader().waitForIdle();
        return true;
    }

    QStringList names() const {
        QStringList out;
        for (int r = 0; r < window->listModel().rowCount(); ++r)
            out << window->listModel().cellText(r, listColumnOf(field::kName));
        return out;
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
};

TEST(ServerWindows, AnotherWindowsSaveShowsWithinOneSecondWhereTheUserWas) {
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
    ASSERT_TRUE(a.start(book)) << a.dialogs.shownMessages.size();
    ASSERT_TRUE(b.start(book));
    ASSERT_EQ(b.names().size(), 60);
    // B's seller has an order, a selection and a current row of their own.
    b.window->onColumnHeaderClick(listColumnOf(field::kName));
    b.window->loader().waitForIdle();
    QTableView* view = b.window->listView();
    view->selectionModel()->select(b.window->listModel().index(10, 1),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QString selectedName = b.names().value(10);

    QSignalSpy refreshedB(&b.window->listRefresher(), &ListRefresher::refreshed);
    QSignalSpy refreshedA(&a.window->listRefresher(), &ListRefresher::refreshed);
    a.addThroughEntryWindow({QStringLiteral("新客户甲"), QStringLiteral("新客户乙")});
    QElapsedTimer sinceSave;
    sinceSave.start();
    ASSERT_TRUE(waitUntil([&] { return b.names().contains(QStringLiteral("新客户乙")); }, 1000))
        << "B's list did not show A's save within 1 s";
    const qint64 shownAfter = sinceSave.elapsed();
    b.window->loader().waitForIdle();
    ASSERT_TRUE(waitUntil([&] { return !refreshedB.isEmpty(); }));
    EXPECT_LE(shownAfter, 1000);
    EXPECT_EQ(b.names().size(), 62);
    EXPECT_EQ(b.window->listModel().columnTitle(listColumnOf(field::kName)),
              QStringLiteral("客户姓名 ↓"));
    const QList<int> selected = selectedRowIndices(view->selectionModel());
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(b.names().value(selected.first()), selectedName);
    // A's own save is no change made elsewhere to A.
    QTest::qWait(300);
    EXPECT_TRUE(refreshedA.isEmpty());
    EXPECT_TRUE(a.names().contains(QStringLiteral("新客户甲")));
    EXPECT_TRUE(b.dialogs.shownMessages.empty());
}

TEST(ServerWindows, WatcherListensAgainAfterTheServerRestarts) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    const QString book = cluster->freshBook();
    CustomerDatabase db;
    ASSERT_TRUE(db.openServer(book));
    ServerBookWatcher watcher(db);
    QSignalSpy changed(&watcher, &BookWatcher::bookChanged);
    watcher.start();
    ASSERT_TRUE(watcher.isListening());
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

} // namespace
} // namespace qh
