#include "cli/jobs.h"
#include "db/book_watcher.h"
#include "entry/entry_grid_model.h"
#include "gui/app/list_refresh.h"
#include "gui/bulk/bulk_commands.h"
#include "gui/entry/entry_window.h"
#include "gui/toolkit/list_selection.h"

#include "export_fixture.h"
#include "main_window_fixture.h"
#include "qt_printers.h"
#include "wait.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTextStream>

#include <sqlite3.h>

// The window and changes made to its database beside it: by another program, or by a
// command-line job on the same data folder.
namespace qh {
namespace {

using namespace qh::test;

class WindowReloadTest : public MainWindowTest {
protected:
    AppPaths paths() const { return AppPaths::fromProgramFolder(home.path()); }

    // Another program's statements on the database file, through a connection of its own.
    void otherProgram(const char* script) {
        sqlite3* d = nullptr;
        ASSERT_EQ(sqlite3_open(paths().databaseFile.toUtf8().constData(), &d), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(d, script, nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(d);
    }

    // The record ids of list rows.
    QStringList idsOf(const QList<int>& rows) const {
        QStringList ids;
        for (const int r : rows)
            ids << window->listModel().cellText(r, 0);
        return ids;
    }
    QList<int> selected() const { return selectedRowIndices(window->listView()->selectionModel()); }
    int topRow() const { return window->listView()->rowAt(0); }

    void select(const QList<int>& rows) {
        window->listView()->clearSelection();
        for (const int r : rows)
            window->listView()->selectionModel()->select(window->listModel().index(r, 1),
                                                         QItemSelectionModel::Select |
                                                             QItemSelectionModel::Rows);
    }

    QStringList stored(const char* column) {
        QStringList out;
        for (ResultSet rs = db.query(QStringLiteral("SELECT %1 FROM khlist_tolu ORDER BY id")
                                         .arg(QLatin1String(column)));
             !rs.atEnd(); rs.next())
            out << rs.textAt(0);
        return out;
    }
};

TEST_F(WindowReloadTest, AnImportBesideTheWindowReloadsTheListWhereTheUserWas) {
    writeFixture(home.path(), sameDay(300, QStringLiteral("2024-05-01"), 1, 2));
    start();
    window->resize(960, 600);
    QApplication::processEvents();
    // A search, an order, rows scrolled to, a selection and a current cell of the user's.
    search(QStringLiteral("客户姓名"), QStringLiteral("客户1"));
    window->onColumnHeaderClick(5);
    test::waitForIdle(window->loader());
    ASSERT_EQ(window->listModel().rowCount(), 111);
    QTableView* view = window->listView();
    view->scrollTo(window->listModel().index(40, 5), QAbstractItemView::PositionAtTop);
    select({41, 42, 50});
    view->selectionModel()->setCurrentIndex(window->listModel().index(42, 7),
                                            QItemSelectionModel::NoUpdate);
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum() / 2);
    const int horizontal = view->horizontalScrollBar()->value();
    const QString topId = idsOf({topRow()}).value(0);
    const QStringList selectedIds = idsOf(selected());
    const QString currentId = idsOf({view->currentIndex().row()}).value(0);
    ASSERT_FALSE(topId.isEmpty());
    // Typed into the bar, not searched for yet: the list keeps showing its own search.
    window->searchEdit()->setText(QStringLiteral("客户2"));

    // The command-line import, as a scheduler or a shell user runs it beside the window.
    const QString csv = home.filePath(QStringLiteral("新客户.csv"));
    ASSERT_TRUE(writeFile(csv, "客户姓名,金额\n客户1新,9\n客户2新,9\n"));
    QString out, err;
    QTextStream o(&out), e(&err);
    ASSERT_EQ(runImportCommand(paths(), csv, o, e), kCommandOk) << err.toStdString();

    QSignalSpy refreshed(&window->listRefresher(), &ListRefresher::refreshed);
    ASSERT_TRUE(refreshed.wait(5000)) << "the window did not notice the import";
    test::waitForIdle(window->loader());
    EXPECT_EQ(window->listModel().rowCount(), 112);
    EXPECT_EQ(window->statusText(0), QStringLiteral("搜索结果"));
    EXPECT_TRUE(column(5).contains(QStringLiteral("客户1新")));
    EXPECT_FALSE(column(5).contains(QStringLiteral("客户2新")));
    EXPECT_EQ(window->listModel().columnTitle(5), QStringLiteral("客户姓名 ↓"));
    EXPECT_EQ(window->searchEdit()->text(), QStringLiteral("客户2"));
    EXPECT_EQ(idsOf({topRow()}).value(0), topId);
    EXPECT_EQ(idsOf(selected()), selectedIds);
    EXPECT_EQ(idsOf({view->currentIndex().row()}).value(0), currentId);
    EXPECT_EQ(view->currentIndex().column(), 7);
    EXPECT_EQ(view->horizontalScrollBar()->value(), horizontal);
    EXPECT_TRUE(dialogs.shownMessages.empty());

    // A customer that is gone takes its selection with it; the others stay selected.
    const QString goneId = selectedIds.value(1);
    otherProgram(
        QStringLiteral("DELETE FROM khlist_tolu WHERE id = %1").arg(goneId).toUtf8().constData());
    ASSERT_TRUE(refreshed.wait(5000));
    test::waitForIdle(window->loader());
    EXPECT_EQ(window->listModel().rowCount(), 111);
    EXPECT_EQ(idsOf(selected()), (QStringList{selectedIds.value(0), selectedIds.value(2)}));
}

// Another program's change is heard as the Edit window opens, before it has read the selected
// rows: the reload waits for the window to have them (a reload empties the list and its
// selection until its rows are in), then shows the change where the user was.
TEST_F(WindowReloadTest, AChangeHeardAsTheEditWindowOpensLeavesItsRowsAlone) {
    writeFixture(home.path(), sameDay(300, QStringLiteral("2024-05-01"), 1, 2));
    start();
    select({3, 7});
    const QStringList selectedIds = idsOf(selected());
    ASSERT_EQ(selectedIds.size(), 2);

    QSignalSpy refreshed(&window->listRefresher(), &ListRefresher::refreshed);
    bool heard = false;
    QStringList opened;
    window->onEntryWindowShown = [&](QDialog& dialog) {
        auto& entry = static_cast<EntryWindow&>(dialog);
        // The window takes its Edit title just before it reads the list's selection: the notice
        // arrives then.
        QObject::connect(&entry, &QWidget::windowTitleChanged, &entry, [&](const QString& title) {
            if (title != QStringLiteral("修改客户信息") || heard)
                return;
            heard = true;
            otherProgram("UPDATE khlist_tolu SET kf = '小王'");
            window->listRefresher().bookChanged();
            EXPECT_FALSE(window->loader().isLoading()) << "the list reloads under the Edit window";
        });
        EXPECT_TRUE(waitUntil([&] { return heard && !entry.controller().isBusy(); }));
        for (int r = 0; r < entry.controller().context().state->entryRowCount; ++r)
            opened << entry.grid().cellText(r, field::kId);
        entry.done(QDialog::Rejected);
    };
    window->runEditCommand();
    EXPECT_EQ(opened, selectedIds);
    ASSERT_TRUE(waitUntil([&] { return !refreshed.isEmpty(); }));
    test::waitForIdle(window->loader());
    EXPECT_EQ(column(listColumnOf(field::kAgent)), QStringList(300, QStringLiteral("小王")));
    EXPECT_EQ(idsOf(selected()), selectedIds);
}

TEST_F(WindowReloadTest, NoCommandActsOnAListOlderThanTheDatabase) {
    writeFixture(home.path(), {{QStringLiteral("2024-05-01"), QStringLiteral("当前客户1"), 0, 1},
                               {QStringLiteral("2024-05-02"), QStringLiteral("当前客户2"), 0, 2},
                               {QStringLiteral("2024-05-03"), QStringLiteral("当前客户3"), 0, 3}});
    start();
    ASSERT_EQ(column(5), (QStringList{"当前客户3", "当前客户2", "当前客户1"}));
    // The moment between another program's change and the window's next look at the file.
    window->bookWatcher().stop();
    const char* restore =
        "DELETE FROM khlist_tolu; INSERT INTO khlist_tolu (id, ttime, xm, x2) VALUES "
        "(1, '2024-01-01', '备份客户1', 10), (2, '2024-01-02', '备份客户2', 20), "
        "(3, '2024-01-03', '备份客户3', 30);";
    otherProgram(restore);
    const QStringList restored = {"备份客户1", "备份客户2", "备份客户3"};

    // The listed 当前客户3 has the id of 备份客户3 now: deleting it must not delete that one.
    select({0});
    dialogs.messageAnswers.push_back(MessageAnswer::Ok);
    window->toolbarActions().at(2)->trigger();
    test::waitForIdle(window->bulk());
    EXPECT_EQ(stored("xm"), restored);
    ASSERT_EQ(dialogs.shownMessages.size(), 2u);
    EXPECT_TRUE(dialogs.shownMessages[1].text.contains(QStringLiteral("被其他程序改变过")))
        << dialogs.shownMessages[1].text.toStdString();
    EXPECT_NE(window->statusText(1), QStringLiteral("删除成功！"));
    EXPECT_EQ(window->listModel().rowCount(), 3);

    // Nor a remark.
    dialogs.shownMessages.clear();
    select({0, 1, 2});
    window->bulk().pendingRemark = QStringLiteral("已回访");
    window->bulk().applyBatchRemark();
    test::waitForIdle(window->bulk());
    EXPECT_EQ(stored("coalesce(bs, '')"), QStringList(3, QString()));
    ASSERT_EQ(dialogs.shownMessages.size(), 1u);
    EXPECT_TRUE(dialogs.shownMessages[0].text.contains(QStringLiteral("被其他程序改变过")));

    // Nor an edit of rows the entry window took from that list.
    dialogs.shownMessages.clear();
    window->onEntryWindowShown = [&](QDialog& dialog) {
        auto& entry = static_cast<EntryWindow&>(dialog);
        ASSERT_TRUE(waitUntil(
            [&] { return entry.grid().cellText(0, field::kName) == QStringLiteral("当前客户3"); }));
        test::waitForIdle(entry.controller());
        entry.grid().setCellText(0, field::kName, QStringLiteral("改名"));
        QSignalSpy saved(&entry.controller(), &EntryController::saveFinished);
        entry.saveButton()->click();
        ASSERT_TRUE(saved.wait(5000));
        entry.done(QDialog::Rejected); // the row that was not saved stays: no question
    };
    select({0});
    window->runEditCommand();
    EXPECT_EQ(stored("xm"), restored);
    ASSERT_EQ(dialogs.shownMessages.size(), 1u);
    EXPECT_TRUE(dialogs.shownMessages[0].text.contains(QStringLiteral("请关闭这个窗口")))
        << dialogs.shownMessages[0].text.toStdString();

    // The window's next look finds the change and shows the database as it is.
    QSignalSpy refreshed(&window->listRefresher(), &ListRefresher::refreshed);
    window->bookWatcher().start();
    otherProgram("UPDATE khlist_tolu SET kf = '小王'");
    ASSERT_TRUE(refreshed.wait(5000));
    test::waitForIdle(window->loader());
    EXPECT_EQ(column(5), (QStringList{"备份客户3", "备份客户2", "备份客户1"}));
    dialogs.shownMessages.clear();
    select({0});
    dialogs.messageAnswers.push_back(MessageAnswer::Ok);
    window->toolbarActions().at(2)->trigger();
    test::waitForIdle(window->bulk());
    EXPECT_EQ(stored("xm"), (QStringList{"备份客户1", "备份客户2"}));
    EXPECT_EQ(window->statusText(1), QStringLiteral("删除成功！"));
}

} // namespace
} // namespace qh
