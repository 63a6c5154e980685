// 撤销 (Ctrl+Z), the 回收站 window and the daily automatic backup, as the seller uses them: the
// window's own commands and windows, the keys, the menus.

#include "bulk/bin_restore.h"
#include "db/backup_files.h"
#include "db/recycle_bin.h"
#include "entry/entry_controller.h"
#include "entry/entry_grid_model.h"
#include "entry/entry_import.h"
#include "export/auto_backup.h"
#include "gui/app/auto_backup_runner.h"
#include "gui/app/list_refresh.h"
#include "gui/bulk/recycle_bin_window.h"
#include "gui/entry/entry_window.h"

#include "main_window_fixture.h"
#include "record_values.h"
#include "remark_scenario.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace qh;
using namespace qh::test;

namespace {

class UndoWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        const AppPaths paths = AppPaths::fromProgramFolder(home.path());
        ensureDatabaseFile(paths);
        CustomerDatabase fixture;
        ASSERT_TRUE(fixture.open(paths.databaseFile, false).ok);
        writeRemarkFixture(fixture);
        // A phone only another program leaves NULL, a deduction that is no short decimal.
        ASSERT_TRUE(fixture
                        .execute(QStringLiteral("UPDATE khlist_tolu SET dh = NULL, x1 = ? WHERE id "
                                                "= 2"),
                                 {0.1 + 0.2})
                        .ok);
    }

    void select(std::initializer_list<int> rows) {
        window->listView()->clearSelection();
        for (const int r : rows)
            window->listView()->selectionModel()->select(window->listModel().index(r, 1),
                                                         QItemSelectionModel::Select |
                                                             QItemSelectionModel::Rows);
    }

    // The list shows the book as it is once the window's reload after a change is over.
    void waitForList() {
        ASSERT_TRUE(waitUntil([&] {
            return !window->listRefresher().isPending() && !window->loader().isLoading() &&
                   !window->bulk().isBusy();
        }));
        ASSERT_TRUE(waitUntil([&] {
            ResultSet rs = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
            return window->listModel().rowCount() == rs.integer64At(0);
        }));
    }

    // Ctrl+Z on the list, as the seller presses it; true once the undo has ended.
    bool pressUndo() {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            return false;
        window->listView()->setFocus();
        QSignalSpy done(&window->bulk(), &BulkCommands::undoFinished);
        QTest::keyClick(window->listView(), Qt::Key_Z, Qt::ControlModifier);
        if (!waitUntil([&] { return !done.isEmpty(); }))
            return false;
        waitForList();
        return true;
    }

    // Opens the entry window with command and runs body once it is ready; closes it after.
    void withEntryWindow(const std::function<void()>& command,
                         const std::function<void(EntryWindow&)>& body) {
        bool shown = false;
        window->onEntryWindowShown = [&](QDialog& d) {
            shown = true;
            auto& entry = static_cast<EntryWindow&>(d);
            QSignalSpy numbered(&entry.controller(), &EntryController::numberingFinished);
            EXPECT_TRUE(waitUntil([&] { return !numbered.isEmpty(); }) ||
                        !entry.controller().isBusy());
            EXPECT_TRUE(waitUntil([&] { return !entry.controller().isBusy(); }));
            body(entry);
            if (entry.isVisible())
                entry.done(QDialog::Rejected);
        };
        command();
        window->onEntryWindowShown = nullptr;
        EXPECT_TRUE(shown);
        // A window closed after a save has the list read anew once its reload timer ticks.
        EXPECT_TRUE(waitUntil([&] { return window->reloadTimer().interval() == 0; }));
        waitForList();
    }

    static void save(EntryWindow& w) {
        QSignalSpy done(&w.controller(), &EntryController::saveFinished);
        w.saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }, 60000));
    }

    // Runs body while the 回收站 window is open and its listing read.
    void withRecycleBin(const std::function<void(RecycleBinWindow&)>& body) {
        bool shown = false;
        window->bulk().onRecycleBinShown = [&](RecycleBinWindow& w) {
            shown = true;
            test::waitForIdle(w);
            body(w);
            if (w.isVisible())
                w.reject();
        };
        menuItem(QStringLiteral("回收站…"))->trigger();
        window->bulk().onRecycleBinShown = nullptr;
        EXPECT_TRUE(shown);
    }

    QStringList stored() { return everyValue(db); }
};

// Delete, batch remark, Edit save and import, each through its own window and command, are taken
// back one after the other by Ctrl+Z, newest first, each to the byte and each told.
TEST_F(UndoWindowTest, CtrlZTakesBackEachChangeInTurnToTheByte) {
    start();
    std::vector<QStringList> states{stored()};
    EXPECT_FALSE(window->undoAction()->isEnabled());

    // 删除: rows 0 and 2 (ids 5 and 3).
    select({0, 2});
    dialogs.messageAnswers.push_back(MessageAnswer::Ok);
    menuItem(QStringLiteral("删除客户"))->trigger();
    test::waitForIdle(window->bulk());
    EXPECT_EQ(dialogs.shownMessages.back().text,
              QStringLiteral("您确定要删除选择好的这2个记录吗？删除的客户可在回收站中找回。"));
    states.push_back(stored());
    ASSERT_EQ(states.back().size(), 3);
    EXPECT_EQ(window->undoAction()->text(), QStringLiteral("撤销删除 2 个客户"));
    EXPECT_EQ(window->undoAction()->toolTip(), QStringLiteral("撤销删除 2 个客户（Ctrl+Z）"));
    if (const QByteArray shots = qgetenv("QH_SCREENSHOTS"); !shots.isEmpty()) {
        QMenu* menu = window->toolbarActions().at(2)->menu();
        menu->popup(window->mapToGlobal(QPoint(150, 28)));
        QApplication::processEvents();
        menu->grab().save(
            QDir(QString::fromLocal8Bit(shots)).filePath(QStringLiteral("删除菜单.png")));
        menu->hide();
        window->grab().save(
            QDir(QString::fromLocal8Bit(shots)).filePath(QStringLiteral("主窗口.png")));
    }

    // 批量备注 over every record left: the NULL remark and the empty one become texts.
    select({0, 1, 2});
    ASSERT_TRUE(withRemarkWindowOf(*window, [&](RemarkWindow& w) {
        EXPECT_TRUE(typeAndSave(*window, w, QStringLiteral("已退款")));
    }));
    test::waitForIdle(window->bulk());
    states.push_back(stored());
    EXPECT_NE(states.back(), states[1]);

    // 修改: every field of a record written from its text (its NULL phone becomes empty, its
    // deduction what "0.3" reads as).
    ASSERT_EQ(window->listModel().cellText(1, 0), QStringLiteral("2"));
    select({1});
    withEntryWindow([&] { window->runEditCommand(); },
                    [&](EntryWindow& w) {
                        ASSERT_EQ(w.grid().cellText(0, field::kName), QStringLiteral("客户2"));
                        w.grid().setCellText(0, field::kName, QStringLiteral("改名了"));
                        w.grid().setCellText(0, field::kPhone, QStringLiteral("13900000000"));
                        save(w);
                    });
    states.push_back(stored());
    EXPECT_NE(states.back(), states[2]);
    EXPECT_EQ(window->undoAction()->text(), QStringLiteral("撤销修改 1 个客户"));

    // 导入: two rows of a file, through the entry window's import and its save.
    const QString csv = home.filePath(QStringLiteral("新客户.csv"));
    {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("客户姓名,联系电话,金额\r\n导入甲,13800001001,1.5\r\n导入乙,,2\r\n");
    }
    dialogs.openFileAnswers.push_back(csv);
    withEntryWindow([&] { window->importCustomers(); },
                    [&](EntryWindow& w) {
                        ASSERT_TRUE(waitUntil([&] {
                            return w.grid().cellText(1, field::kName) == QStringLiteral("导入乙");
                        }));
                        save(w);
                    });
    states.push_back(stored());
    ASSERT_EQ(states.back().size(), 5);
    EXPECT_EQ(window->undoAction()->text(), QStringLiteral("撤销导入 2 个客户"));

    const QStringList told = {"已撤销：导入 2 个客户", "已撤销：修改 1 个客户",
                              "已撤销：批量备注 3 个客户", "已撤销：删除 2 个客户"};
    for (int level = 0; level < 4; ++level) {
        SCOPED_TRACE(told[level].toStdString());
        ASSERT_TRUE(pressUndo());
        EXPECT_EQ(window->statusText(0), told[level]);
        EXPECT_EQ(stored(), states[size_t(3 - level)]);
    }
    EXPECT_EQ(stored(), states[0]);
    EXPECT_EQ(window->listModel().rowCount(), 5);
    EXPECT_FALSE(window->undoAction()->isEnabled());
    EXPECT_EQ(window->undoAction()->text(), QStringLiteral("撤销"));
}

// Another program changed a record after the window's change: Ctrl+Z refuses with the reason and
// changes nothing; the change is no longer offered, and its records wait in the 回收站.
TEST_F(UndoWindowTest, AnUndoOverAnotherProgramsChangeIsRefused) {
    start();
    select({0, 1});
    ASSERT_TRUE(withRemarkWindowOf(*window, [&](RemarkWindow& w) {
        EXPECT_TRUE(typeAndSave(*window, w, QStringLiteral("新备注")));
    }));
    test::waitForIdle(window->bulk());
    {
        CustomerDatabase other;
        ASSERT_TRUE(other.open(home.filePath(QStringLiteral("data/khb.qhdb")), false).ok);
        ASSERT_TRUE(other
                        .execute(QStringLiteral("UPDATE khlist_tolu SET bs = ? WHERE id = 5"),
                                 {QStringLiteral("别人改的")})
                        .ok);
    }
    waitForList();
    const QStringList before = stored();
    const size_t messages = dialogs.shownMessages.size();
    ASSERT_TRUE(pressUndo());
    ASSERT_EQ(dialogs.shownMessages.size(), messages + 1);
    EXPECT_EQ(
        dialogs.shownMessages.back().text,
        QStringLiteral("无法撤销批量备注 2 个客户：其中 1 个客户在这之后又被修改过，撤销会覆盖"
                       "别人的修改。什么都没有改变；可以在回收站中逐个找回。"));
    EXPECT_EQ(window->statusText(0), QStringLiteral("没有撤销。"));
    EXPECT_EQ(stored(), before);
    EXPECT_FALSE(window->undoAction()->isEnabled());
    EXPECT_EQ(listBin(db, {}, 10).found, 2);
}

// The 回收站 window lists what was deleted, finds it by its texts, gives back the selected
// records (the list shows them again) and empties after asking.
TEST_F(UndoWindowTest, TheRecycleBinFindsAndRestoresTheSelectedAndEmptiesAfterAsking) {
    start();
    const QStringList original = stored();
    select({0, 1, 2});
    dialogs.messageAnswers.push_back(MessageAnswer::Ok);
    menuItem(QStringLiteral("删除客户"))->trigger();
    test::waitForIdle(window->bulk());
    ASSERT_EQ(window->listModel().rowCount(), 2);

    withRecycleBin([&](RecycleBinWindow& w) {
        EXPECT_EQ(w.windowTitle(), QStringLiteral("回收站"));
        ASSERT_EQ(w.model().rowCount(), 3);
        EXPECT_EQ(w.model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                  QStringLiteral("时间"));
        EXPECT_EQ(w.model().cellText(0, 1), QStringLiteral("删除"));
        EXPECT_EQ(w.model().cellText(0, 2), QStringLiteral("放回客户"));
        EXPECT_TRUE(
            w.infoLabel()->text().startsWith(QStringLiteral("回收站中有 3 个客户（保留 30 天）")))
            << w.infoLabel()->text().toStdString();
        EXPECT_FALSE(w.restoreButton()->isEnabled());
        if (const QByteArray shots = qgetenv("QH_SCREENSHOTS"); !shots.isEmpty())
            w.grab().save(
                QDir(QString::fromLocal8Bit(shots)).filePath(QStringLiteral("回收站.png")));

        // By a text of the record: 客户4's remark 金额写错.
        w.searchEdit()->setText(QStringLiteral("金额写错"));
        QTest::keyClick(w.searchEdit(), Qt::Key_Return);
        test::waitForIdle(w);
        ASSERT_EQ(w.model().rowCount(), 1);
        EXPECT_EQ(w.model().cellText(0, RecycleBinModel::kLeadColumns + field::kName - 1),
                  QStringLiteral("客户4"));
        w.table()->selectAll();
        EXPECT_TRUE(w.restoreButton()->isEnabled());
        QTest::mouseClick(w.restoreButton(), Qt::LeftButton);
        test::waitForIdle(w);
        EXPECT_EQ(dialogs.shownMessages.back().text, QStringLiteral("已恢复 1 个客户。"));
        EXPECT_EQ(w.model().rowCount(), 0);
        w.searchEdit()->clear();
        w.refresh();
        test::waitForIdle(w);
        EXPECT_EQ(w.model().rowCount(), 2);

        // Emptying asks; No keeps everything.
        dialogs.messageAnswers.push_back(MessageAnswer::No);
        QTest::mouseClick(w.emptyButton(), Qt::LeftButton);
        test::waitForIdle(w);
        EXPECT_EQ(
            dialogs.shownMessages.back().text,
            QStringLiteral("确定要清空回收站吗？\n回收站中的 2 个客户将被永久删除，不能再找回。"));
        EXPECT_EQ(dialogs.shownMessages.back().buttons, MessageButtons::YesNo);
        EXPECT_EQ(w.model().rowCount(), 2);
        dialogs.messageAnswers.push_back(MessageAnswer::Yes);
        QTest::mouseClick(w.emptyButton(), Qt::LeftButton);
        test::waitForIdle(w);
        EXPECT_EQ(w.model().rowCount(), 0);
        EXPECT_TRUE(w.infoLabel()->text().startsWith(QStringLiteral("回收站是空的")));
    });
    waitForList();
    // 客户4 is back with its id and every value; the delete can no longer be undone.
    EXPECT_EQ(window->listModel().rowCount(), 3);
    const QStringList now = stored();
    EXPECT_TRUE(now.contains(original[3])) << original[3].toStdString();
    EXPECT_FALSE(window->undoAction()->isEnabled());
}

// A book whose file is in WAL mode keeps no bin: the delete question says so as it always did.
TEST_F(UndoWindowTest, WithoutABinTheDeleteQuestionSaysTheRecordsAreGoneForGood) {
    {
        CustomerDatabase other;
        ASSERT_TRUE(other.open(home.filePath(QStringLiteral("data/khb.qhdb")), false).ok);
        ASSERT_TRUE(other.execute(QStringLiteral("PRAGMA journal_mode=WAL")).ok);
    }
    start();
    EXPECT_FALSE(db.hasBin());
    select({0});
    dialogs.messageAnswers.push_back(MessageAnswer::Cancel);
    menuItem(QStringLiteral("删除客户"))->trigger();
    test::waitForIdle(window->bulk());
    EXPECT_EQ(dialogs.shownMessages.back().text,
              QStringLiteral("您确定要删除选择好的这1个记录吗？删除后无法恢复的！"));
}

// ------------------------------------------------------------------ the daily backup

// The window's first start of a day writes the day's backup; the first change of a later day
// (the window left open overnight) writes that day's; the newest 7 are kept, the seller's own
// backups are never touched; the restore dialog opens on them, newest first.
TEST_F(UndoWindowTest, ADailyBackupAtTheFirstStartAndAfterTheFirstChangeOfADayTheLastSevenKept) {
    const AppPaths paths = AppPaths::fromProgramFolder(home.path());
    ASSERT_TRUE(QDir().mkpath(paths.backupFolder));
    const QDate today = QDate::currentDate();
    for (int back = 1; back <= 9; ++back) {
        QFile old(QDir(paths.backupFolder).filePath(autoBackupName(today.addDays(-back))));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    }
    const QString own = QDir(paths.backupFolder).filePath(QStringLiteral("月底备份.tolu"));
    {
        QFile f(own);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    start();
    ASSERT_TRUE(waitUntil([&] { return !window->autoBackup().isRunning(); }));
    QStringList kept = autoBackupsNewestFirst(paths.backupFolder);
    ASSERT_EQ(kept.size(), 7);
    EXPECT_EQ(kept.front(), autoBackupName(today));
    EXPECT_EQ(kept.back(), autoBackupName(today.addDays(-6)));
    EXPECT_TRUE(QFile::exists(own));
    const BackupCheck check =
        checkBackupFile(QDir(paths.backupFolder).filePath(autoBackupName(today)));
    ASSERT_TRUE(check.ok) << check.reason.toStdString();
    EXPECT_EQ(check.records, 5);

    // The window stays open into the next day: its first change writes that day's backup.
    window->autoBackup().today = [today] { return today.addDays(1); };
    select({0});
    dialogs.messageAnswers.push_back(MessageAnswer::Ok);
    menuItem(QStringLiteral("删除客户"))->trigger();
    test::waitForIdle(window->bulk());
    ASSERT_TRUE(test::waitUntil([&] { return !window->autoBackup().isRunning(); }));
    kept = autoBackupsNewestFirst(paths.backupFolder);
    ASSERT_EQ(kept.size(), 7);
    EXPECT_EQ(kept.front(), autoBackupName(today.addDays(1)));
    EXPECT_EQ(checkBackupFile(QDir(paths.backupFolder).filePath(kept.front())).records, 4);

    window->restoreBackup();
    ASSERT_EQ(dialogs.shownOpenFileDialogs.size(), 1u);
    EXPECT_EQ(dialogs.shownOpenFileDialogs[0].folder, paths.backupFolder);
    EXPECT_TRUE(dialogs.shownOpenFileDialogs[0].newestFirst);
}

} // namespace
