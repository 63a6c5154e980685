/*
 * Drives the real main window and entry window against a database in a temporary folder, with
 * scripted dialogs answering the message boxes. A test puts records in with insert(), then calls
 * start(), which loads the list, so records inserted later would not be listed. withEntryWindow()
 * opens the window through a user command and runs the test's body while it is shown. Bodies
 * change the grid through its model or through real key presses, save() waits for the save running
 * beside the window, and the outcome is read from the grid, the status texts, the dialogs and the
 * table.
 */
#include "base/dialog_seam.h"
#include "base/gbk.h"
#include "base/one_shot_timer.h"
#include "db/customer_database.h"
#include "entry/entry_grid_model.h"
#include "entry/entry_values.h"
#include "entry/pick_lists.h"
#include "gui/app/auto_backup_runner.h"
#include "gui/app/main_window.h"
#include "gui/entry/date_cell_edit.h"
#include "gui/entry/entry_grid_view.h"
#include "gui/entry/entry_window.h"
#include "gui/entry/pick_list_editor.h"
#include "list/customer_list_model.h"
#include "write_fault.h"

#include "base/tab_separated.h"
#include "database_fixture.h"
#include "db/schema.h"
#include "entry_grid_fixture.h"
#include "foreign_lock.h"
#include "qt_printers.h"
#include "scripted_dialogs.h"
#include "wait.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qh {
namespace {

namespace col = field;

// Runs the window's events until pred holds or the time is up.
using test::waitUntil;

// One record for insert(). The agent and the status are not part of it: the INSERT gives every
// record 小美 and 已签收.
struct Stored {
    QString date, name, phone;
    double x1 = 0, x2 = 0;
};

// Holds one program folder, database connection and main window for a test. The helpers that
// contain ASSERT return void, because a fatal assertion leaves just the function it stands in.
class EntryWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        paths = AppPaths::fromProgramFolder(home.path());
        ensureDatabaseFile(paths);
    }

    // Writes through a connection of its own, closed on return, so the window's connection finds
    // finished records. In the fresh table the ids count up from 1 in the order given, which the
    // tests rely on when they name ids.
    void insert(const std::vector<Stored>& records) {
        CustomerDatabase fixture;
        ASSERT_TRUE(fixture.open(paths.databaseFile, false).ok);
        // One transaction for the whole set: a test inserts over 100,000 records, and a commit for
        // each would take far too long.
        ASSERT_TRUE(fixture.beginTransaction());
        for (const Stored& r : records)
            ASSERT_TRUE(fixture.execute(
                QStringLiteral("INSERT INTO khlist_tolu (ttime, kf, xm, dh, x1, x2, zt) "
                               "VALUES (?, '小美', ?, ?, ?, ?, '已签收')"),
                {r.date, r.name, r.phone, r.x1, r.x2}));
        ASSERT_TRUE(fixture.commitTransaction());
    }

    void start() {
        // Created here and not in SetUp, so that a test can put records and files in place before
        // the window reads them.
        window = std::make_unique<MainWindow>(db, dialogs, home.path());
        ASSERT_TRUE(window->onMainWindowCreated());
        window->show();
        // Without this wait a test could select rows of a list that is still loading.
        test::waitForIdle(window->loader());
        // The day's first start writes the day's backup beside the window.
        ASSERT_TRUE(test::waitUntil([&] { return !window->autoBackup().isRunning(); }));
    }

    // Opens the entry window through the command and runs body while it is shown; the window
    // is closed afterwards unless body closed it. Returns when the command has returned.
    void withEntryWindow(const std::function<void()>& command,
                         const std::function<void(EntryWindow&)>& body) {
        // An ASSERT that fails inside body returns from body alone. The window is then still
        // closed below, so the command ends and the test fails instead of hanging.
        bool shown = false;
        window->onEntryWindowShown = [&](QDialog& d) {
            shown = true;
            // The hook hands over a plain QDialog. The cast is unchecked and holds because the
            // hook is set for the entry window only.
            auto& entry = static_cast<EntryWindow&>(d);
            ready(entry);
            body(entry);
            // Closed without the question about unsaved rows: that question has tests of its own.
            if (entry.isVisible())
                entry.done(QDialog::Rejected);
        };
        command();
        // The hook refers to locals of this function, so it must not outlive the call.
        window->onEntryWindowShown = nullptr;
        // If the window had not opened, none of the checks in body would have run, and the test
        // would pass without testing anything.
        EXPECT_TRUE(shown);
    }

    // Waits until the fill, the numbering and the pick-list load are done.
    static void ready(EntryWindow& w) {
        // A spy records only what is emitted after it was made. Both are made as soon as the
        // window is shown, before events are processed here, so neither signal can be missed.
        QSignalSpy numbered(&w.controller(), &EntryController::numberingFinished);
        QSignalSpy lists(&w.controller(), &EntryController::pickListsLoaded);
        ASSERT_TRUE(waitUntil([&] { return !numbered.isEmpty() && !lists.isEmpty(); }));
        ASSERT_TRUE(waitUntil([&] { return !w.controller().isBusy(); }));
    }

    // For saves that really start. Where the save is refused, saveFinished does not come and this
    // would wait until the time is up, so those tests click the button themselves. A message box
    // that appears on the click takes its answer from the script, which has to be filled
    // beforehand.
    static void save(EntryWindow& w) {
        QSignalSpy done(&w.controller(), &EntryController::saveFinished);
        w.saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }, 60000));
        // The end of the save may be followed by renumbering the rows, so the ids in the grid are
        // settled only once the controller is idle.
        ASSERT_TRUE(waitUntil([&] { return !w.controller().isBusy(); }));
    }

    static QStringList column(const EntryGridModel& m, int c) { return test::gridColumn(m, c); }

    // Takes list columns, which are numbered differently from the grid's fields: the name is
    // column 5 here.
    QStringList listColumn(int c) const {
        QStringList out;
        for (int r = 0; r < window->listModel().rowCount(); ++r)
            out << window->listModel().cellText(r, c);
        return out;
    }

    QStringList storedColumn(const char* column) { return test::storedColumn(db, column); }

    // Drops the old selection and then adds row by row. The order of the argument is the order of
    // selecting, which lets a test show that the grid follows the list's order instead.
    void selectListRows(const QList<int>& rows) {
        window->listView()->clearSelection();
        for (int r : rows)
            window->listView()->selectionModel()->select(window->listModel().index(r, 1),
                                                         QItemSelectionModel::Select |
                                                             QItemSelectionModel::Rows);
    }

    // Types text where the keyboard's typing would go: ASCII as key presses, other characters
    // as an input method commits them.
    static void typeText(const QString& text) {
        // The focus is looked up again for each character: the first one goes to the grid and
        // opens an editor, and the rest must reach that editor.
        for (QChar c : text) {
            QWidget* to = QApplication::focusWidget();
            ASSERT_NE(to, nullptr);
            if (c.unicode() < 0x80) {
                QTest::keyClick(to, c.toLatin1());
            } else {
                // A key press cannot carry a character such as 年. A commit event is how an input
                // method delivers it to the widget.
                QInputMethodEvent commit;
                commit.setCommitString(QString(c));
                QApplication::sendEvent(to, &commit);
            }
        }
    }
    // The events are processed afterwards because the delegate commits a Return only once the
    // editor has handled the key; a check right after the key press would still see the old cell.
    static void pressKey(Qt::Key key) {
        QWidget* to = QApplication::focusWidget();
        ASSERT_NE(to, nullptr);
        QTest::keyClick(to, key);
        QApplication::processEvents();
    }
    // A double-click as the mouse gives one: a click, then the second press.
    static void doubleClick(QWidget* on, QPoint at) {
        QTest::mouseClick(on, Qt::LeftButton, {}, at);
        QTest::mouseDClick(on, Qt::LeftButton, {}, at);
        QApplication::processEvents();
    }
    // The window has the keyboard, as the user's own window has.
    static void activate(QWidget& w) {
        // Keys sent to the focus widget need an active window. Without this wait focusWidget() may
        // still be null or belong to the main window.
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }

    // The toolbar's first action adds and its second edits. With nothing selected in the list the
    // second one opens the window for adding too.
    void addCommand() { window->toolbarActions().at(0)->trigger(); }
    void editCommand() { window->toolbarActions().at(1)->trigger(); }

    // Members are destroyed in reverse order, so the window goes first, then the dialogs and the
    // connection it works with, and the folder with the database file last.
    QTemporaryDir home;
    AppPaths paths;
    CustomerDatabase db;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;
};

TEST_F(EntryWindowTest, AddOpensTwentyNumberedCentredRows) {
    start();
    // Both commands must give the same window, so the body runs once for each of them.
    for (const auto& open : std::vector<std::function<void()>>{
             [&] { addCommand(); }, [&] { editCommand(); } /* nothing selected: Add */}) {
        withEntryWindow(open, [&](EntryWindow& w) {
            EXPECT_EQ(w.windowTitle(), QStringLiteral("添加新客户"));
            EXPECT_EQ(w.grid().cornerText(), QStringLiteral("行号"));
            EXPECT_EQ(w.grid().rowCount(), 20);
            QStringList numbers;
            for (int i = 1; i <= 20; ++i)
                numbers << QString::number(i);
            EXPECT_EQ(column(w.grid(), col::kId), numbers);
            // Section numbers start at 0 and the row numbers shown at 1, so section 4 reads 5.
            EXPECT_EQ(w.grid().headerData(4, Qt::Vertical).toString(), QStringLiteral("5"));
            for (int r = 0; r < 20; ++r)
                for (int c = 0; c < field::kCount; ++c)
                    ASSERT_EQ(w.grid()
                                  .data(w.grid().index(r, c), Qt::TextAlignmentRole)
                                  .value<Qt::Alignment>(),
                              Qt::AlignCenter);
            EXPECT_EQ(w.rowCountEdit()->text(), QStringLiteral("20"));
            EXPECT_TRUE(w.rowCountEdit()->isEnabled());
            EXPECT_TRUE(w.rowCountButton()->isEnabled());
            EXPECT_EQ(w.statusText(0), QStringLiteral("欢迎使用《青禾客户管理系统》"));
            EXPECT_EQ(w.statusText(1), QStringLiteral("客户姓名为必填项"));
            EXPECT_EQ(window->entryState().entryMode, EntryMode::Add);
            // The main window's state must match the grid: it carries the mode and row count that
            // later commands and checks read.
            EXPECT_EQ(window->entryState().entryRowCount, 20);
            const QStringList headers = {"交易日期", "客服",     "编号",     "客户姓名",
                                         "联系电话", "通讯地址", "产品名称", "扣减",
                                         "金额",     "单号",     "状态",     "备注"};
            // The loop starts at 1 because column 0 is the hidden id; that is also why the title
            // of column c is headers[c - 1].
            for (int c = 1; c < field::kCount; ++c)
                EXPECT_EQ(w.grid().headerData(c, Qt::Horizontal).toString(), headers[c - 1]);
            EXPECT_EQ(w.gridView()->horizontalHeader()->sectionSize(6), 300);
            // The id column is not meant for the user, but its cells are filled all the same: with
            // the row number when adding, with the record's id when editing.
            EXPECT_TRUE(w.gridView()->isColumnHidden(0));
        });
    }
}

TEST_F(EntryWindowTest, EditCopiesTheSelectedRowsWithTheirIds) {
    insert({{"2024-03-07", "张三", "138", 10, 12.5},
            {"2024-03-08", "李四", "139", 0, 0.1234567},
            {"2024-03-09", "王五", "137", 2.5, 100}});
    start();
    // Listed newest first: ids 3, 2, 1. Rows 0 and 2 selected, in list order.
    selectListRows({2, 0});
    withEntryWindow(
        [&] { editCommand(); },
        [&](EntryWindow& w) {
            EXPECT_EQ(w.windowTitle(), QStringLiteral("修改客户信息"));
            EXPECT_EQ(w.grid().cornerText(), QStringLiteral("ID"));
            // Row 2 was selected before row 0, but the grid lists id 3 first: it follows the list,
            // not the order of selection.
            EXPECT_EQ(column(w.grid(), col::kId), (QStringList{"3", "1"}));
            EXPECT_EQ(column(w.grid(), col::kName), (QStringList{"王五", "张三"}));
            EXPECT_EQ(column(w.grid(), col::kTradeDate), (QStringList{"2024-03-09", "2024-03-07"}));
            EXPECT_EQ(column(w.grid(), col::kAgent), (QStringList{"小美", "小美"}));
            EXPECT_EQ(column(w.grid(), col::kStatus), (QStringList{"已签收", "已签收"}));
            // Amounts read as the list shows them, not "12.500".
            EXPECT_EQ(w.grid().data(w.grid().index(1, col::kAmount)).toString(),
                      QStringLiteral("12.5"));
            EXPECT_EQ(w.rowCountEdit()->text(), QStringLiteral("2"));
            // The rows stand for the selected records, so neither the box nor the button may
            // change their number.
            EXPECT_FALSE(w.rowCountEdit()->isEnabled());
            EXPECT_FALSE(w.rowCountButton()->isEnabled());
            EXPECT_EQ(window->entryState().entryRowCount, 2);
        });
}

TEST_F(EntryWindowTest, RowCountButtonAndResize) {
    start();
    withEntryWindow(
        [&] { addCommand(); },
        [&](EntryWindow& w) {
            // One text near the top and one in the fifth row. The first must outlive every resize
            // below, the second must vanish when the grid shrinks to two rows.
            w.grid().setCellText(0, col::kName, QStringLiteral("留下"));
            w.grid().setCellText(4, col::kName, QStringLiteral("第五行"));
            const struct {
                const char* box;
                int rows;
                const char* shown;
            } cases[] = {
                {"5", 5, "5"}, {"0", 2, "2"},     {"1", 2, "2"},    {"abc", 2, "2"},
                {"", 2, "2"},  {"7.6", 8, "7.6"}, {"30", 30, "30"}, {"999999999", 100000, "100000"},
                {"3", 3, "3"}};
            // The cases run on one grid, each from the size the last one left, so they cover
            // growing and shrinking in turn, up to 100000 rows and back to 3.
            for (const auto& c : cases) {
                w.rowCountEdit()->setText(QString::fromLatin1(c.box));
                // A new spy for each case. The numbers arrive after the click, so the check of the
                // last row's id has to wait for the signal.
                QSignalSpy numbered(&w.controller(), &EntryController::numberingFinished);
                w.rowCountButton()->click();
                ASSERT_TRUE(waitUntil([&] { return !numbered.isEmpty(); })) << c.box;
                EXPECT_EQ(w.grid().rowCount(), c.rows) << c.box;
                EXPECT_EQ(window->entryState().entryRowCount, c.rows) << c.box;
                // For 7.6 the box keeps the typed text although the grid has eight rows; only an
                // unreadable text or one out of range is replaced.
                EXPECT_EQ(w.rowCountEdit()->text(), QString::fromLatin1(c.shown)) << c.box;
                EXPECT_EQ(w.grid().cellText(c.rows - 1, col::kId), QString::number(c.rows));
            }
            // Rows that stayed kept their text; the fifth row went with the shrink.
            EXPECT_EQ(w.grid().cellText(0, col::kName), QStringLiteral("留下"));
            w.rowCountEdit()->setText(QStringLiteral("6"));
            w.rowCountButton()->click();
            ASSERT_TRUE(waitUntil([&] { return w.grid().rowCount() == 6; }));
            // The fifth row left when the grid went down to two rows. Growing it again to six has
            // to give an empty row, not the old text.
            EXPECT_EQ(w.grid().cellText(4, col::kName), QString());

            // The grid and the save button follow the window's size.
            // Sized so that the frame is 1200 x 800, whatever frame the platform draws.
            w.resize(QSize(1200, 800) - (w.frameGeometry().size() - w.size()));
            QApplication::processEvents();
            ASSERT_EQ(w.frameGeometry().size(), QSize(1200, 800));
            // Measured from the frame, the grid is 8 narrower (1200 - 1192) and 110 lower (800 -
            // 690).
            EXPECT_EQ(w.gridView()->size(), QSize(1192, 690));
            EXPECT_EQ(w.saveButton()->x(), 1000);
        });
}

TEST_F(EntryWindowTest, AddSaveInsertsNamedRowsKeepsTheRestAndReloadsTheListOnClose) {
    start();
    // Made after start(), so the first load of the list is not counted and the numbers below are
    // reloads.
    QSignalSpy loads(&window->loader(), &ListLoader::loadFinished);
    // A window closed before any save of the run does not reload the list.
    withEntryWindow([&] { addCommand(); }, [](EntryWindow&) {});
    // That something does not happen can only be checked by giving it time to happen.
    test::waitPastTimers(100);
    EXPECT_EQ(loads.size(), 0);

    withEntryWindow([&] { addCommand(); },
                    [&](EntryWindow& w) {
                        // Row 0 is complete, row 1 has no name, row 2 has just a name. The save
                        // takes rows 0 and 2, and row 1 must move up to the top with its phone.
                        EntryGridModel& g = w.grid();
                        g.setCellText(0, col::kName, QStringLiteral("张'三"));
                        g.setCellText(0, col::kTradeDate, QStringLiteral("2024-03-05"));
                        g.setCellText(0, col::kAmount, QStringLiteral("12.5"));
                        g.setCellText(1, col::kPhone,
                                      QStringLiteral("13800000000")); // no name: stays
                        g.setCellText(2, col::kName, QStringLiteral("李四"));
                        save(w);
                        EXPECT_EQ(w.statusText(0), QStringLiteral("已保存成功：2 个客户"));
                        // 20 rows less the 2 saved. The box, the grid and the window's state all
                        // have to say 18, as the next resize starts from them.
                        EXPECT_EQ(w.rowCountEdit()->text(), QStringLiteral("18"));
                        EXPECT_EQ(g.rowCount(), 18);
                        EXPECT_EQ(window->entryState().entryRowCount, 18);
                        EXPECT_EQ(g.cellText(0, col::kPhone), QStringLiteral("13800000000"));
                        // The rows left are numbered from 1 again; row 0 held the number 2 before
                        // the save.
                        EXPECT_EQ(g.cellText(0, col::kId), QStringLiteral("1"));
                        EXPECT_EQ(g.cellText(17, col::kId), QStringLiteral("18"));
                        EXPECT_TRUE(w.saveButton()->isEnabled());
                        EXPECT_TRUE(w.rowCountButton()->isEnabled());
                        EXPECT_TRUE(w.pickListButton(2)->isEnabled());
                        EXPECT_TRUE(w.isVisible());
                        EXPECT_EQ(storedColumn("xm"), (QStringList{"张'三", "李四"}));
                        EXPECT_EQ(storedColumn("ttime"), (QStringList{"2024-03-05", "100-01-01"}));
                        EXPECT_EQ(storedColumn("x2"), (QStringList{"12.5", "0.0"}));

                        // A second save touches only the rows still in the grid.
                        g.setCellText(0, col::kName, QStringLiteral("王五"));
                        // The row now named is the one whose phone was typed before the first
                        // save. Its record must carry that phone, and the two customers stored
                        // earlier must not be inserted a second time.
                        save(w);
                        EXPECT_EQ(w.statusText(0), QStringLiteral("已保存成功：1 个客户"));
                        EXPECT_EQ(storedColumn("xm"), (QStringList{"张'三", "李四", "王五"}));
                        EXPECT_EQ(storedColumn("dh"), (QStringList{"", "", "13800000000"}));
                    });
    // This flag decides about the reload on closing. It belongs to the run of the main window and
    // not to one entry window, so it stays set for the windows that follow.
    EXPECT_TRUE(window->entryState().saveStarted);
    ASSERT_TRUE(waitUntil([&] { return loads.size() == 1; }));
    // Newest trade first: 张'三 of 2024, then the two stored with the earliest date, newest id
    // first.
    EXPECT_EQ(listColumn(5), (QStringList{"张'三", "王五", "李四"}));

    // Once a save has started in this run, every later closing reloads the list.
    withEntryWindow([&] { addCommand(); }, [](EntryWindow&) {});
    // Nothing was typed or saved in this window; the reload comes from the save made in the window
    // before it.
    ASSERT_TRUE(waitUntil([&] { return loads.size() == 2; }));
}

TEST_F(EntryWindowTest, AnEmptyFirstNameSavesNothing) {
    start();
    withEntryWindow([&] { addCommand(); },
                    [&](EntryWindow& w) {
                        // A name in the second row is not enough: the check looks at the first
                        // row, and the whole save is refused.
                        w.grid().setCellText(1, col::kName, QStringLiteral("第二行"));
                        w.saveButton()->click();
                        // The message comes within the click, so it can be checked at once without
                        // waiting.
                        ASSERT_EQ(dialogs.shownMessages.size(), 1u);
                        EXPECT_EQ(dialogs.shownMessages[0].text,
                                  QStringLiteral("首行中客户姓名不能为空！"));
                        EXPECT_EQ(dialogs.shownMessages[0].title, QStringLiteral("青禾提醒您："));
                        EXPECT_EQ(dialogs.shownMessages[0].buttons, MessageButtons::Ok);
                        EXPECT_FALSE(w.controller().isSaving());
                        EXPECT_TRUE(w.saveButton()->isEnabled());
                    });
    // A refused save must not count as started, or closing the window would reload the list for
    // nothing.
    EXPECT_FALSE(window->entryState().saveStarted);
    EXPECT_TRUE(storedColumn("xm").isEmpty());
}

TEST_F(EntryWindowTest, EditSaveUpdatesByIdAndClosesWhenEveryRowIsSaved) {
    insert({{"2024-03-07", "张三", "138", 10, 12.5},
            {"2024-03-08", "李四", "139", 0, 0.1234567},
            {"2024-03-09", "王五", "137", 2.5, 100}});
    start();
    QSignalSpy loads(&window->loader(), &ListLoader::loadFinished);
    // The list is ordered newest trade first, so rows 0, 1 and 2 of the grid hold the ids 3, 2 and
    // 1.
    window->listView()->selectAll();
    withEntryWindow([&] { editCommand(); },
                    [&](EntryWindow& w) {
                        EntryGridModel& g = w.grid();
                        ASSERT_EQ(column(g, col::kId), (QStringList{"3", "2", "1"}));
                        g.setCellText(0, col::kName, QStringLiteral("王老五"));
                        g.setCellText(1, col::kName, QString()); // cleared: stays, not saved
                        save(w);
                        EXPECT_EQ(w.statusText(0), QStringLiteral("已保存成功：2 个客户"));
                        // A row is taken out once it is saved. The one with the cleared name
                        // stays, with its id, and can still be saved after a name is typed.
                        EXPECT_EQ(column(g, col::kId), QStringList{"2"});
                        EXPECT_EQ(w.rowCountEdit()->text(), QStringLiteral("1"));
                        EXPECT_TRUE(w.isVisible());
                        // The row count still follows the selection.
                        EXPECT_FALSE(w.rowCountButton()->isEnabled());
                        EXPECT_TRUE(w.saveButton()->isEnabled());

                        g.setCellText(0, col::kName, QStringLiteral("李小四"));
                        save(w);
                        EXPECT_FALSE(w.isVisible()); // every row saved: the window closes itself
                    });
    // Read from the table in id order, so the last row edited stands in the middle: id 1
    // untouched, id 2 from the second save, id 3 from the first.
    EXPECT_EQ(storedColumn("xm"), (QStringList{"张三", "李小四", "王老五"}));
    // Untouched cells go back as the list showed them, not rounded to the 3 decimals shown.
    EXPECT_EQ(storedColumn("x2"), (QStringList{"12.5", "0.1234567", "100.0"}));
    EXPECT_EQ(storedColumn("ttime"), (QStringList{"2024-03-07", "2024-03-08", "2024-03-09"}));
    ASSERT_TRUE(waitUntil([&] { return !loads.isEmpty(); }));
    EXPECT_EQ(listColumn(5), (QStringList{"王老五", "李小四", "张三"}));
}

// A text of more than a list cell holds (written by another program): the list keeps its start
// and says so; the Edit window opens the whole of it, and a save of another field of the record
// leaves it whole.
TEST_F(EntryWindowTest, ATextLongerThanAListCellOpensWholeInEditAndStaysWhole) {
    insert({{"2024-03-07", "张三", "138", 10, 12.5}});
    QString address;
    // The running number makes every piece different, so a text that was cut, repeated or joined
    // wrongly cannot equal the original.
    for (int i = 0; address.size() < 100000; ++i)
        address += QStringLiteral("浙江省杭州市第%1号").arg(i);
    {
        CustomerDatabase fixture;
        ASSERT_TRUE(fixture.open(paths.databaseFile, false).ok);
        ASSERT_TRUE(fixture.execute(QStringLiteral("UPDATE khlist_tolu SET dz = ?"), {address}));
    }
    start();
    const QString cell = window->listModel().cellText(0, listColumnOf(field::kAddress));
    // The mark comes on top of the characters kept, so a cut cell is longer than kMaxListCellChars
    // by the length of the mark.
    EXPECT_EQ(cell, address.left(kMaxListCellChars) + listCellCutMark());
    window->listView()->selectAll();
    withEntryWindow([&] { editCommand(); },
                    [&](EntryWindow& w) {
                        EntryGridModel& g = w.grid();
                        // The list no longer has the whole text, so the grid cannot have been
                        // filled from the list's cells alone. Filling it with the cut text would
                        // put the mark into the record on the next change of the address.
                        EXPECT_EQ(column(g, col::kAddress), QStringList{address});
                        g.setCellText(0, col::kName, QStringLiteral("张小三"));
                        save(w);
                        EXPECT_FALSE(w.isVisible());
                    });
    EXPECT_TRUE(dialogs.shownMessages.empty());
    EXPECT_EQ(storedColumn("xm"), QStringList{"张小三"});
    // Only the name was changed and so only the name is written; the address is not sent back to
    // the database at all.
    EXPECT_EQ(storedColumn("dz"), QStringList{address});
}

TEST_F(EntryWindowTest, AFailedCommitKeepsEveryRowAndSaysWhy) {
    start();
    withEntryWindow(
        [&] { addCommand(); },
        [&](EntryWindow& w) {
            for (int r = 0; r < 3; ++r)
                w.grid().setCellText(r, col::kName, QStringLiteral("客户%1").arg(r));
            {
                // Ends with this block, so that the second save below meets a database that can be
                // written again.
                ScopedWriteFailure fail;
                ASSERT_TRUE(fail.installed());
                save(w);
            }
            // Not worded as a completion under the error box.
            EXPECT_EQ(w.statusText(0), QStringLiteral("保存失败，没有保存任何客户"));
            // Rows leave the grid only after the commit. Taking them out as their INSERT succeeds
            // would lose them here, since the rollback removes the records too.
            EXPECT_EQ(w.grid().rowCount(), 20);
            EXPECT_EQ(column(w.grid(), col::kName).mid(0, 3),
                      (QStringList{"客户0", "客户1", "客户2"}));
            EXPECT_EQ(w.rowCountEdit()->text(), QStringLiteral("20"));
            ASSERT_EQ(dialogs.shownMessages.size(), 1u);
            EXPECT_EQ(dialogs.shownMessages[0].title, QStringLiteral("青禾提醒您："));
            // The box has to say both what happened to the rows and the cause, which is passed on
            // from the save's failure.
            EXPECT_TRUE(dialogs.shownMessages[0].text.contains(QStringLiteral("没有保存任何客户")));
            EXPECT_TRUE(dialogs.shownMessages[0].text.contains(QStringLiteral("磁盘空间不足")))
                << dialogs.shownMessages[0].text.toStdString();
            // The same rows save once the disk is writable again.
            save(w);
            EXPECT_EQ(w.statusText(0), QStringLiteral("已保存成功：3 个客户"));
        });
    EXPECT_EQ(storedColumn("xm"), (QStringList{"客户0", "客户1", "客户2"}));
}

TEST_F(EntryWindowTest, AnEditOfMoreThanTheGridCanHoldOpensNothing) {
    // One record more than the grid can hold, so the smallest selection that must be refused. The
    // list itself has no such limit and shows them all.
    std::vector<Stored> many(size_t(kMaxEntryRows) + 1, Stored{"2024-01-01", "客户", "", 0, 0});
    insert(many);
    start();
    ASSERT_EQ(window->listModel().rowCount(), kMaxEntryRows + 1);
    window->listView()->selectAll();
    // withEntryWindow() cannot be used, as it expects the window to open. This hook closes a
    // window that opens against expectation, so the test fails instead of waiting in it.
    bool shown = false;
    window->onEntryWindowShown = [&](QDialog& d) {
        shown = true;
        d.reject();
    };
    editCommand();
    EXPECT_FALSE(shown);
    ASSERT_EQ(dialogs.shownMessages.size(), 1u);
    // The number in the message is the limit of the grid; a change of kMaxEntryRows would have to
    // show up here.
    EXPECT_EQ(dialogs.shownMessages[0].text,
              QStringLiteral("一次最多可修改 100000 个客户，请缩小选择范围。"));
    EXPECT_EQ(dialogs.shownMessages[0].title, QStringLiteral("青禾提醒您："));
}

TEST_F(EntryWindowTest, SpreadsheetKeysCopyAndPaste) {
    start();
    withEntryWindow(
        [&] { addCommand(); },
        [&](EntryWindow& w) {
            EntryGridView* view = w.gridView();
            EntryGridModel& g = w.grid();
            w.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
            view->setFocus();
            // Keys go where the keyboard's would: to the widget with the focus.
            auto type = [](const QString& keys) {
                for (QChar c : keys)
                    QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
            };

            // Typing on a cell edits it; Enter keeps the text and goes down, Tab goes right.
            view->setCurrentIndex(g.index(0, col::kName));
            // The first key opens the editor and must also be its first character, or the cell
            // would end up as "bc".
            type(QStringLiteral("abc"));
            ASSERT_TRUE(view->isEditing());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QApplication::processEvents(); // the delegate commits a Return once the editor had it
            EXPECT_EQ(g.cellText(0, col::kName), QStringLiteral("abc"));
            EXPECT_EQ(view->currentIndex(), g.index(1, col::kName));
            type(QStringLiteral("13"));
            // Tab keeps the text as Enter does, but moves on to the next column, and leaves that
            // cell selected without an open editor.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(g.cellText(1, col::kName), QStringLiteral("13"));
            EXPECT_EQ(view->currentIndex(), g.index(1, col::kPhone));
            EXPECT_FALSE(view->isEditing());
            // On a cell that is not being edited, Enter only moves down.
            QTest::keyClick(view, Qt::Key_Return);
            EXPECT_EQ(view->currentIndex(), g.index(2, col::kPhone));

            // Delete empties the selected cells.
            view->selectionModel()->select(
                QItemSelection(g.index(0, col::kName), g.index(1, col::kName)),
                QItemSelectionModel::ClearAndSelect);
            QTest::keyClick(view, Qt::Key_Delete);
            EXPECT_EQ(g.cellText(0, col::kName), QString());
            EXPECT_EQ(g.cellText(1, col::kName), QString());

            // A two-line block from a spreadsheet lands from the current cell on.
            QApplication::clipboard()->setText(
                QStringLiteral("张三\t13800000000\t广州\r\n李四\t13900000000\t\"深圳\n南山\"\r\n"));
            // Name, phone and address are neighbouring columns, so the three cells of each line
            // fall into them. The line break inside the quoted cell must not start a third row.
            view->setCurrentIndex(g.index(3, col::kName));
            QTest::keySequence(view, QKeySequence::Paste);
            EXPECT_EQ(g.cellText(3, col::kName), QStringLiteral("张三"));
            EXPECT_EQ(g.cellText(3, col::kPhone), QStringLiteral("13800000000"));
            EXPECT_EQ(g.cellText(4, col::kAddress), QStringLiteral("深圳\n南山"));
            EXPECT_EQ(g.cellText(5, col::kName), QString());

            // Copy gives the selected rectangle back as the same text.
            view->selectionModel()->select(
                QItemSelection(g.index(3, col::kName), g.index(4, col::kAddress)),
                QItemSelectionModel::ClearAndSelect);
            QTest::keySequence(view, QKeySequence::Copy);
            // Compared after parsing, because the copied text quotes the address with the line
            // break; what counts is that the same cells come back.
            EXPECT_EQ(parseTabSeparated(QApplication::clipboard()->text()),
                      (QList<QStringList>{{"张三", "13800000000", "广州"},
                                          {"李四", "13900000000", "深圳\n南山"}}));

            // A paste longer than the grid grows it, renumbered, and the row count follows.
            QString lines;
            // Line i has the day i + 1 and, after two empty cells for agent and code, the name
            // 客户i. Pasted at row 10, it lands in row 10 + i.
            for (int i = 0; i < 25; ++i)
                lines += QStringLiteral("2024/1/%1\t\t\t客户%2\n").arg(i % 28 + 1).arg(i);
            QApplication::clipboard()->setText(lines);
            view->setCurrentIndex(g.index(10, col::kTradeDate));
            QTest::keySequence(view, QKeySequence::Paste);
            // The last of the 25 lines goes into row index 34, so 35 rows are needed. When adding,
            // the paste creates the 15 that are missing.
            EXPECT_EQ(g.rowCount(), 35);
            EXPECT_EQ(w.rowCountEdit()->text(), QStringLiteral("35"));
            EXPECT_EQ(window->entryState().entryRowCount, 35);
            EXPECT_EQ(g.cellText(34, col::kId), QStringLiteral("35"));
            EXPECT_EQ(g.cellText(34, col::kName), QStringLiteral("客户24"));
            // A pasted date takes the same way as a typed one, so 2024/1/1 is kept as 2024-01-01.
            EXPECT_EQ(g.cellText(10, col::kTradeDate),
                      QStringLiteral("2024-01-01")); // the grid's form
            EXPECT_EQ(g.data(g.index(34, col::kName), Qt::TextAlignmentRole).value<Qt::Alignment>(),
                      Qt::AlignCenter);
        });
}

TEST_F(EntryWindowTest, RowsCopiedFromTheListPasteIntoTheirOwnColumns) {
    insert({{"2024-03-07", "张三", "13800000000", 10, 12.5}, {"2024-03-08", "李四", "139", 0, 3}});
    start();
    window->listView()->selectAll();
    // The copied lines begin with the list's running number, which has no field in the grid.
    // Pasted without care, every value would land one column too far to the right.
    window->copySelectedRows();
    withEntryWindow(
        [&] { addCommand(); },
        [&](EntryWindow& w) {
            // The realignment applies to a block as wide as the list's that is pasted at the trade
            // date, the first visible column.
            w.gridView()->setCurrentIndex(w.grid().index(0, col::kTradeDate));
            w.gridView()->pasteText(QApplication::clipboard()->text());
            // The list's running number is left out: every field lands under its own title.
            EXPECT_EQ(column(w.grid(), col::kTradeDate).mid(0, 3),
                      (QStringList{"2024-03-08", "2024-03-07", ""}));
            EXPECT_EQ(column(w.grid(), col::kName).mid(0, 2), (QStringList{"李四", "张三"}));
            EXPECT_EQ(column(w.grid(), col::kAgent).mid(0, 2), (QStringList{"小美", "小美"}));
            EXPECT_EQ(column(w.grid(), col::kAmount).mid(0, 2), (QStringList{"3", "12.5"}));
            EXPECT_EQ(column(w.grid(), col::kStatus).mid(0, 2), (QStringList{"已签收", "已签收"}));
            // Pasted elsewhere, or a block of another shape, is taken as it stands.
            w.gridView()->setCurrentIndex(w.grid().index(5, col::kName));
            w.gridView()->pasteText(QApplication::clipboard()->text());
            // At the name column the block is taken as it stands, so its first cell, the list's
            // running number 1, becomes the name.
            EXPECT_EQ(w.grid().cellText(5, col::kName), QStringLiteral("1"));
        });
}

TEST_F(EntryWindowTest, PasteInEditModeDoesNotGrowTheGrid) {
    insert({{"2024-03-07", "张三", "138", 0, 0}});
    start();
    window->listView()->selectAll();
    withEntryWindow([&] { editCommand(); },
                    [&](EntryWindow& w) {
                        // Three lines for a grid of one row. When editing, a new row would have no
                        // record behind it, so the surplus is left out.
                        QApplication::clipboard()->setText(QStringLiteral("甲\n乙\n丙\n"));
                        w.gridView()->setCurrentIndex(w.grid().index(0, col::kName));
                        w.gridView()->pasteText(QApplication::clipboard()->text());
                        EXPECT_EQ(w.grid().rowCount(), 1);
                        EXPECT_EQ(w.grid().cellText(0, col::kName), QStringLiteral("甲"));
                        // The user is told about the lines left out, since otherwise the paste
                        // would look complete.
                        EXPECT_EQ(w.statusText(0),
                                  QStringLiteral("表格只有 1 行，粘贴了 1 行，另外 2 行没有粘贴"));
                    });
}

TEST_F(EntryWindowTest, PickListsFillTheDropDownsAndReloadAfterTheEditor) {
    QDir().mkpath(paths.dataFolder);
    // Writes GBK with CR LF between names, as the program's own lists are stored. The file is
    // closed when the lambda returns, so its content is there before a window reads it.
    auto writeFile = [&](const char16_t* name, const QString& text) {
        QFile f(paths.dataFolder + QString::fromUtf16(name) + QStringLiteral(".yf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(toGbk(text));
    };
    writeFile(u"客服名称", QStringLiteral("小美\r\n阿强"));
    writeFile(u"产品名称", QStringLiteral("红茶\r\n\r\n绿茶\r\n红茶"));
    start();
    withEntryWindow(
        [&] { addCommand(); },
        [&](EntryWindow& w) {
            EXPECT_EQ(w.grid().pickList(col::kAgent), (QStringList{"小美", "阿强"}));
            // The blank line of the file gives no entry, but the repeated 红茶 is offered twice: a
            // file not written by the editor is shown as it is.
            EXPECT_EQ(w.grid().pickList(col::kProduct), (QStringList{"红茶", "绿茶", "红茶"}));
            // There is no file for the status yet. That gives an empty list, not an error message.
            EXPECT_EQ(w.grid().pickList(col::kStatus), QStringList{});

            // The drop-down editor of a product cell offers the names and takes free text.
            const QModelIndex product = w.grid().index(0, col::kProduct);
            w.gridView()->setCurrentIndex(product);
            w.gridView()->edit(product);
            // indexWidget() returns the editor open on that cell, and null if none is open or it
            // has another index.
            auto* combo = qobject_cast<QComboBox*>(w.gridView()->indexWidget(product));
            ASSERT_NE(combo, nullptr);
            EXPECT_EQ(combo->count(), 3);
            EXPECT_EQ(combo->itemText(1), QStringLiteral("绿茶"));
            EXPECT_TRUE(combo->isEditable());
            // 普洱 is not among the names. The list is an offer and not a restriction, so the cell
            // must take the text as typed.
            combo->setEditText(QStringLiteral("普洱"));
            QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
            QApplication::processEvents();
            EXPECT_EQ(w.grid().cellText(0, col::kProduct), QStringLiteral("普洱"));

            // The editor: the list's texts, its file cleaned and written, a message, the reload.
            w.showPickListEditor = [&](QDialog& d) {
                auto& editor = static_cast<PickListEditor&>(d);
                EXPECT_EQ(editor.windowTitle(), QStringLiteral("产品名称管理"));
                EXPECT_EQ(editor.label()->text(), QStringLiteral("一行一个产品名称："));
                EXPECT_EQ(editor.size(), QSize(300, 452));
                // The editor shows the raw text of the file, with the blank line and the repeat,
                // and with LF in place of CR LF because the box works in lines.
                EXPECT_EQ(editor.editBox()->toPlainText(), QStringLiteral("红茶\n\n绿茶\n红茶"));
                // Each rule of the clean-up has its case: a blank line, a TAB after 普洱 and a
                // second 红茶. 红茶包 merely contains 红茶 and must stay.
                editor.editBox()->setPlainText(QStringLiteral("红茶包\n红茶\n\n普洱\t\n红茶"));
                editor.saveButton()->click();
                EXPECT_FALSE(editor.isVisible());
            };
            // The editor's hook runs within the click, so it is closed again when click() returns;
            // just the reload of the lists is still under way.
            w.pickListButton(1)->click();
            // The files are read again beside the window.
            EXPECT_TRUE(test::waitForIdle(w.controller()));
            ASSERT_EQ(dialogs.shownMessages.size(), 1u);
            EXPECT_EQ(dialogs.shownMessages[0].text, QStringLiteral("保存产品名称成功！"));
            EXPECT_EQ(dialogs.shownMessages[0].title, QStringLiteral("青禾提醒您："));
            QFile f(paths.dataFolder + QStringLiteral("产品名称.yf"));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), toGbk(u"红茶包\r\n红茶\r\n普洱"));
            EXPECT_EQ(w.grid().pickList(col::kProduct), (QStringList{"红茶包", "红茶", "普洱"}));

            // Closed without saving: the drop-downs still show the files as they are now.
            writeFile(u"状态名称", QStringLiteral("已签收\r\n退回"));
            w.showPickListEditor = [&](QDialog& d) {
                EXPECT_EQ(d.windowTitle(), QStringLiteral("客服名称管理"));
                // Closed without saving. The lists are read again all the same, so the status file
                // written a moment ago appears although the agent editor was opened.
                d.reject();
            };
            w.pickListButton(0)->click();
            EXPECT_TRUE(test::waitForIdle(w.controller()));
            EXPECT_EQ(w.grid().pickList(col::kStatus), (QStringList{"已签收", "退回"}));
            EXPECT_EQ(w.grid().pickList(col::kAgent), (QStringList{"小美", "阿强"}));
            // Still the one message of the first save: rejecting the editor announces nothing.
            EXPECT_EQ(dialogs.shownMessages.size(), 1u);
        });
}

TEST_F(EntryWindowTest, AButtonClickedWhileACellIsTypedIntoWorksOnWhatWasTyped) {
    start();
    withEntryWindow([&] { addCommand(); },
                    [&](EntryWindow& w) {
                        const QModelIndex name = w.grid().index(0, col::kName);
                        w.gridView()->setCurrentIndex(name);
                        w.gridView()->edit(name);
                        auto* editor = qobject_cast<QLineEdit*>(w.gridView()->indexWidget(name));
                        ASSERT_NE(editor, nullptr);
                        // Sets the text in the open editor only. The model's cell is still empty,
                        // so a save that read the model at once would refuse the empty first name.
                        editor->setText(QStringLiteral("还没按回车"));
                        // The buttons take no focus from the grid, so the editor is still open when
                        // clicked.
                        w.saveButton()->click();
                        EXPECT_TRUE(
                            dialogs.shownMessages.empty()); // not "首行中客户姓名不能为空！"
                        // No spy was made before the click, so this waits for the saving state to
                        // end. That state is entered within the click.
                        ASSERT_TRUE(waitUntil([&] { return !w.controller().isSaving(); }));
                        EXPECT_EQ(w.statusText(0), QStringLiteral("已保存成功：1 个客户"));
                        EXPECT_FALSE(w.gridView()->isEditing());
                    });
    EXPECT_EQ(storedColumn("xm"), QStringList{"还没按回车"});
}

TEST_F(EntryWindowTest, ASaveNeverWaitsForTheWindowAndTheWindowWaitsForTheSave) {
    start();
    withEntryWindow(
        [&] { addCommand(); },
        [&](EntryWindow& w) {
            w.rowCountEdit()->setText(QStringLiteral("30000"));
            w.rowCountButton()->click();
            ASSERT_TRUE(waitUntil(
                [&] { return w.grid().rowCount() == 30000 && !w.controller().isBusy(); }));
            // So many rows make the save last long enough for the loop below to run while it is
            // working.
            for (int r = 0; r < 30000; ++r)
                w.grid().setCellText(r, col::kName, QStringLiteral("客户%1").arg(r));
            QSignalSpy done(&w.controller(), &EntryController::saveFinished);
            w.saveButton()->click();
            // Checked before any event is processed: the controls have to be locked within the
            // click, as a second click could otherwise start another save.
            EXPECT_FALSE(w.saveButton()->isEnabled());
            EXPECT_FALSE(w.rowCountEdit()->isEnabled());
            // The window's own thread uses the database while the save holds its
            // transaction (as a backup or a header-click load would), and asks the
            // window to close meanwhile.
            int queries = 0;
            // Runs until saveFinished has been delivered, which happens in processEvents at the
            // end of the body. Everything in between takes place while the rows are being written.
            while (done.isEmpty()) {
                ResultSet rs = db.query(QStringLiteral("SELECT count(*) AS n FROM khlist_tolu"));
                ++queries;
                // Asked again on every pass. The window has to refuse as long as the save runs,
                // and remember the wish for afterwards.
                w.close();
                EXPECT_TRUE(w.isVisible() || !done.isEmpty());
                // Nothing typed now could be lost with a saved row: the rows being
                // written take no edit, no paste and no Delete.
                if (done.isEmpty() && w.grid().rowCount() > 0) {
                    const QModelIndex first = w.grid().index(0, col::kName);
                    // The save works on the rows as they were at the click, and saved rows are
                    // then removed. A change made in between would be in neither the table nor the
                    // grid.
                    EXPECT_FALSE(w.grid().flags(first) & Qt::ItemIsEditable);
                    w.gridView()->setCurrentIndex(first);
                    w.gridView()->pasteText(QStringLiteral("改了"));
                    w.grid().clearCells({first});
                    EXPECT_EQ(w.grid().cellText(0, col::kName), QStringLiteral("客户0"));
                }
                // Limited to about 2 ms, so that the loop soon comes back to its query and its
                // attempt to close.
                QApplication::processEvents(QEventLoop::AllEvents, 2);
            }
            // Guards against a loop that was not entered, in which case its checks would have
            // proved nothing.
            EXPECT_GT(queries, 0);
            // The signal's first argument is the number of rows saved.
            EXPECT_EQ(done.takeFirst().at(0).toInt(), 30000);
            // The close asked for during the save happens once it has ended.
            ASSERT_TRUE(waitUntil([&] { return !w.isVisible(); }));
        });
    ResultSet rs = db.query(QStringLiteral("SELECT count(*) AS n FROM khlist_tolu"));
    EXPECT_EQ(rs.readInteger("n"), 30000);
}

TEST_F(EntryWindowTest, ADateTypedIsReadLikeTheSameTextPasted) {
    start();
    withEntryWindow(
        [&] { addCommand(); },
        [&](EntryWindow& w) {
            activate(w);
            EntryGridModel& g = w.grid();
            EntryGridView* view = w.gridView();
            // The rule is that of storedTradeDate, seen from the cell: a text that reads as a date
            // is put into the grid's form, and another is kept as typed and marked, so the user
            // can correct it.
            const struct {
                const char16_t* typed;
                const char16_t* cell; // what the cell keeps
                bool unreadable;      // marked red, stored as 100-01-01 after the question
            } cases[] = {
                {u"2024-03-07", u"2024-03-07", false},
                {u"2024-3-7", u"2024-03-07", false},
                {u"2024-3-17", u"2024-03-17", false},
                {u"2024-11-5", u"2024-11-05", false},
                {u"20240307", u"2024-03-07", false},
                {u"2024/3/7", u"2024-03-07", false},
                {u"2024.3.7", u"2024-03-07", false},
                {u"2024年3月7日", u"2024-03-07", false},
                {u"2024-02-30", u"2024-02-30", true}, // no such day: never another day
                {u"20240230", u"20240230", true},
                {u"3/7/2024", u"3/7/2024", true},
                {u"24-3-7", u"24-3-7", true},
                {u"2024", u"2024", true}, // never today
                {u"x", u"x", true},
            };
            // Each case uses two rows, one for typing and one for pasting. Fourteen cases need 28
            // rows and the grid has 20, so it is emptied after the tenth case.
            int row = 0;
            for (const auto& c : cases) {
                const QString typed = QString::fromUtf16(c.typed);
                SCOPED_TRACE(typed.toStdString());
                view->setCurrentIndex(g.index(row, col::kTradeDate));
                typeText(typed);
                ASSERT_TRUE(view->isEditing());
                // The focus must be in the date editor, not just in some line edit; it is the
                // widget that also offers the calendar.
                EXPECT_NE(qobject_cast<DateCellEdit*>(QApplication::focusWidget()), nullptr);
                pressKey(Qt::Key_Return);
                EXPECT_FALSE(view->isEditing());
                EXPECT_EQ(g.cellText(row, col::kTradeDate), QString::fromUtf16(c.cell));
                EXPECT_EQ(
                    g.data(g.index(row, col::kTradeDate), EntryGridModel::UnreadableRole).toBool(),
                    c.unreadable);
                // The same text pasted into the next row gives the same cell.
                view->setCurrentIndex(g.index(row + 1, col::kTradeDate));
                view->pasteText(typed);
                EXPECT_EQ(g.cellText(row + 1, col::kTradeDate), g.cellText(row, col::kTradeDate));
                row += 2;
                if (row + 1 >= g.rowCount()) {
                    // Going through 0 is what empties the grid: setting 20 rows on a grid that has
                    // 20 would keep the texts.
                    g.setDataRowCount(0);
                    g.setDataRowCount(20);
                    row = 0;
                }
            }

            // Opening an empty date cell and leaving it, however it is left, changes nothing.
            g.setDataRowCount(0);
            g.setDataRowCount(20);
            // Enter and Tab commit the editor and Esc drops it. None of them may put today's date
            // or 100-01-01 into a cell the user only looked at.
            for (Qt::Key leave : {Qt::Key_Return, Qt::Key_Tab, Qt::Key_Escape}) {
                const QModelIndex cell = g.index(3, col::kTradeDate);
                view->setCurrentIndex(cell);
                doubleClick(view->viewport(), view->visualRect(cell).center());
                ASSERT_TRUE(view->isEditing()) << leave;
                pressKey(leave);
                EXPECT_FALSE(view->isEditing());
                EXPECT_EQ(g.cellText(3, col::kTradeDate), QString()) << leave;
            }
            // Leaving by a click elsewhere, too.
            view->setCurrentIndex(g.index(4, col::kTradeDate));
            // The editor is opened again, and the click on another cell takes the focus from it,
            // which commits it without a key.
            view->edit(g.index(4, col::kTradeDate));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                              view->visualRect(g.index(6, col::kName)).center());
            QApplication::processEvents();
            EXPECT_EQ(g.cellText(4, col::kTradeDate), QString());

            // The calendar picks a day into the cell; Esc in it leaves the cell as it was.
            const QModelIndex cell = g.index(5, col::kTradeDate);
            view->setCurrentIndex(cell);
            view->edit(cell);
            auto* editor = qobject_cast<DateCellEdit*>(view->indexWidget(cell));
            ASSERT_NE(editor, nullptr);
            // Keys go where the focus is, as for a user: into the calendar's window once the
            // system has made it the one with the focus, and back.
            auto focusIn = [](QWidget* w) {
                return waitUntil([w] {
                    // Two conditions: the widget or a child of it has the focus within Qt, and its
                    // window is the focused one for the system. With the first alone a key could
                    // still go to the window that had the focus before.
                    QWidget* f = QApplication::focusWidget();
                    return f && (f == w || w->isAncestorOf(f)) && w->window()->windowHandle() &&
                           QGuiApplication::focusWindow() == w->window()->windowHandle();
                });
            };
            // Alt+Down opens the calendar, as it opens a drop-down list.
            QTest::keyClick(editor, Qt::Key_Down, Qt::AltModifier);
            ASSERT_TRUE(editor->isCalendarShown());
            ASSERT_TRUE(focusIn(editor->calendar()));
            // With no date in the cell the calendar starts at today, but that is merely a
            // proposal; the editor's text stays empty until a day is taken.
            EXPECT_EQ(editor->calendar()->selectedDate(), QDate::currentDate());
            pressKey(Qt::Key_Escape);
            EXPECT_FALSE(editor->isCalendarShown());
            // Esc must close the calendar alone. If it reached the editor as well, the cell would
            // be left, and a further Esc would close the window.
            ASSERT_TRUE(view->isEditing());
            EXPECT_EQ(editor->text(), QString());
            ASSERT_TRUE(focusIn(editor));
            // Closing the calendar moves the focus, and an editor that loses it may be closed a
            // little later. The wait gives that time to show.
            test::waitPastTimers(100);
            ASSERT_TRUE(view->isEditing());
            editor->showCalendar();
            ASSERT_TRUE(focusIn(editor->calendar()));
            editor->calendar()->setSelectedDate(QDate(2024, 3, 7));
            // Enter takes the selected day, closes the calendar and commits the editor in one go,
            // so no second Enter is needed.
            pressKey(Qt::Key_Return);
            EXPECT_FALSE(view->isEditing());
            EXPECT_EQ(g.cellText(5, col::kTradeDate), QStringLiteral("2024-03-07"));
        });
}

TEST_F(EntryWindowTest, ClosingWithUnsavedRowsAsksFirst) {
    insert({{"2024-03-07", "张三", "138", 0, 0}, {"2024-03-08", "李四", "139", 0, 0}});
    start();
    // The placeholder is filled with the number of rows that would lose something, named or not.
    const QString question = QStringLiteral("表格中还有 %1 行没有保存，确定要关闭吗？");
    // Each way of closing the window, with what the grid holds then.
    const struct {
        const char* how;
        std::function<void(EntryWindow&)> close;
    } ways[] = {
        {"Esc", [](EntryWindow&) { pressKey(Qt::Key_Escape); }},
        {"Esc twice while editing",
         [](EntryWindow& w) {
             // The first Esc only leaves the editor and throws abc away, and the second one
             // reaches the window. The grid is as empty as in the other ways, so no question is
             // due in the first round.
             w.gridView()->setCurrentIndex(w.grid().index(5, col::kAddress));
             typeText(QStringLiteral("abc"));
             ASSERT_TRUE(w.gridView()->isEditing());
             pressKey(Qt::Key_Escape);
             pressKey(Qt::Key_Escape);
         }},
        {"title bar", [](EntryWindow& w) { w.close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        withEntryWindow([&] { addCommand(); },
                        [&](EntryWindow& w) {
                            activate(w);
                            // Nothing typed: it closes without a word.
                            way.close(w);
                            EXPECT_FALSE(w.isVisible());
                            EXPECT_TRUE(dialogs.shownMessages.empty());
                        });
        withEntryWindow([&] { addCommand(); },
                        [&](EntryWindow& w) {
                            activate(w);
                            // One row with a name and one with a phone alone. The second could not
                            // be saved as it is, but closing would lose it too, so the question
                            // says 2.
                            w.grid().setCellText(0, col::kName, QStringLiteral("王五"));
                            w.grid().setCellText(2, col::kPhone, QStringLiteral("137"));
                            // Message counts below start from zero again for this window.
                            dialogs.shownMessages.clear();
                            // 否, the default: the window stays with its rows.
                            way.close(w);
                            // No answer was scripted for this box, so it gets the default, which
                            // must be the one that loses nothing.
                            ASSERT_EQ(dialogs.shownMessages.size(), 1u);
                            EXPECT_EQ(dialogs.shownMessages[0].text, question.arg(2));
                            EXPECT_EQ(dialogs.shownMessages[0].title,
                                      QStringLiteral("青禾提醒您："));
                            EXPECT_EQ(dialogs.shownMessages[0].buttons, MessageButtons::YesNo);
                            EXPECT_TRUE(w.isVisible());
                            EXPECT_EQ(w.grid().cellText(0, col::kName), QStringLiteral("王五"));
                            // 是: closed.
                            dialogs.messageAnswers.push_back(MessageAnswer::Yes);
                            way.close(w);
                            EXPECT_EQ(dialogs.shownMessages.size(), 2u);
                            EXPECT_FALSE(w.isVisible());
                        });
        // The next way expects an empty list of messages at its start.
        dialogs.shownMessages.clear();
    }
    // In Edit mode only rows that were changed count.
    window->listView()->selectAll();
    withEntryWindow([&] { editCommand(); },
                    [&](EntryWindow& w) {
                        activate(w);
                        // Row 1 is 张三 with the phone 138, as the newer record stands first. One
                        // changed row out of two makes the question say 1.
                        w.grid().setCellText(1, col::kPhone, QStringLiteral("150"));
                        pressKey(Qt::Key_Escape);
                        ASSERT_EQ(dialogs.shownMessages.size(), 1u);
                        EXPECT_EQ(dialogs.shownMessages[0].text, question.arg(1));
                        EXPECT_TRUE(w.isVisible());
                        // Back to the filled text, the row no longer differs from its record. A
                        // mere "was touched" flag would ask again here.
                        w.grid().setCellText(1, col::kPhone, QStringLiteral("138"));
                        pressKey(Qt::Key_Escape);
                        EXPECT_EQ(dialogs.shownMessages.size(), 1u);
                        EXPECT_FALSE(w.isVisible());
                    });
    // Closing without a save has written nothing, whatever was typed in between.
    EXPECT_EQ(storedColumn("dh"), (QStringList{"138", "139"}));
}

TEST_F(EntryWindowTest, CellsThatAreNoNumberOrDateAreAskedAboutBeforeTheSave) {
    start();
    withEntryWindow(
        [&] { addCommand(); },
        [&](EntryWindow& w) {
            EntryGridModel& g = w.grid();
            // Expected counts: 十二元, 12.5.0 and abc are the three unreadable numbers, 2024-02-30 is
            // the one unreadable date. Row 3 has no name, so its x would not be stored and is not
            // counted.
            g.setCellText(0, col::kName, QStringLiteral("甲"));
            g.setCellText(0, col::kAmount, QStringLiteral("十二元"));
            g.setCellText(1, col::kName, QStringLiteral("乙"));
            g.setCellText(1, col::kTradeDate, QStringLiteral("2024-02-30"));
            g.setCellText(1, col::kDeduction, QStringLiteral("12.5.0"));
            g.setCellText(2, col::kName, QStringLiteral("丙"));
            g.setCellText(2, col::kDeduction, QStringLiteral("abc"));
            g.setCellText(3, col::kAmount, QStringLiteral("x")); // no name: not saved, not counted
            // Puts the current cell away from the ones in question, so the jump to the first of
            // them can be seen.
            w.gridView()->setCurrentIndex(g.index(5, col::kPhone));
            // 否: nothing is saved, the first such cell is the current one.
            w.saveButton()->click();
            ASSERT_EQ(dialogs.shownMessages.size(), 1u);
            // Refers to an element of shownMessages, so it is read only before the next save adds
            // another message.
            const MessageBoxRequest& m = dialogs.shownMessages[0];
            EXPECT_EQ(m.text,
                      QStringLiteral("扣减、金额中有 3 个格子不是数字，将保存为 0；交易日期中"
                                     "有 1 个格子不是日期，将保存为 100-01-01。\n确定要这样"
                                     "保存吗？选“否”去改正标红的格子。"));
            EXPECT_EQ(m.title, QStringLiteral("青禾提醒您："));
            EXPECT_EQ(m.buttons, MessageButtons::YesNo);
            EXPECT_FALSE(w.controller().isSaving());
            // The question comes before the save starts. After a 否 the run must look as if the
            // button had not been clicked.
            EXPECT_FALSE(window->entryState().saveStarted);
            EXPECT_EQ(w.gridView()->currentIndex(), g.index(0, col::kAmount));
            // With the focus in the grid, the user can type the correction straight away.
            EXPECT_TRUE(w.gridView()->hasFocus());
            EXPECT_TRUE(storedColumn("xm").isEmpty());
            // 是: saved by the storing rule.
            dialogs.messageAnswers.push_back(MessageAnswer::Yes);
            save(w);
            EXPECT_EQ(dialogs.shownMessages.size(), 2u);
            EXPECT_EQ(w.statusText(0), QStringLiteral("已保存成功：3 个客户"));
            // Cells that all read: no question.
            g.setCellText(0, col::kName, QStringLiteral("丁"));
            // The three saved rows are gone, so the row that held x as its amount is now the
            // first. This replaces the x, and no unreadable cell is left to ask about.
            g.setCellText(0, col::kAmount, QStringLiteral("1,234.5"));
            save(w);
            EXPECT_EQ(dialogs.shownMessages.size(), 2u);
        });
    EXPECT_EQ(storedColumn("xm"), (QStringList{"甲", "乙", "丙", "丁"}));
    EXPECT_EQ(storedColumn("ttime"),
              (QStringList{"100-01-01", "100-01-01", "100-01-01", "100-01-01"}));
    EXPECT_EQ(storedColumn("x1"), (QStringList{"0.0", "0.0", "0.0", "0.0"}));
    // Only the last customer has a readable amount; the thousands separator is dropped on storing.
    EXPECT_EQ(storedColumn("x2"), (QStringList{"0.0", "0.0", "0.0", "1234.5"}));
}

TEST_F(EntryWindowTest, APastedHeaderRowMapsTheColumnsAndIsNotStored) {
    start();
    withEntryWindow([&] { addCommand(); },
                    [&](EntryWindow& w) {
                        EntryGridModel& g = w.grid();
                        EntryGridView* view = w.gridView();
                        // names, phones and dates are the cells expected from the start row on,
                        // one entry for each pasted customer. The header takes no row of its own.
                        const struct {
                            const char16_t* text;
                            int row, column; // where the paste starts
                            QStringList names, phones, dates;
                        } cases[] = {
                            // A spreadsheet's block with its header, in an order of its own.
                            {u"联系电话\t客户姓名\t金额\r\n138\t张三\t12.5\r\n139\t李四\t3\r\n",
                             0,
                             col::kAddress,
                             {"张三", "李四"},
                             {"138", "139"},
                             {"", ""}},
                            // Like the list's own columns: 序号 first, a sort mark on a title.
                            {u"序号\t交易日期 ↓\t客户姓名\n1\t2024/3/7\t王五\n",
                             2,
                             col::kTradeDate,
                             {"王五"},
                             {""},
                             {"2024-03-07"}},
                            // A line with a cell that is no title is a customer.
                            {u"赵六\t客户姓名\n", 3, col::kName, {"赵六"}, {"客户姓名"}, {""}},
                        };
                        for (const auto& c : cases) {
                            SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
                            QApplication::clipboard()->setText(QString::fromUtf16(c.text));
                            // In the first case the paste starts at the address column, where none
                            // of the three columns belongs. A header decides the columns, and the
                            // current cell gives just the first row.
                            view->setCurrentIndex(g.index(c.row, c.column));
                            QTest::keySequence(view, QKeySequence::Paste);
                            for (qsizetype k = 0; k < c.names.size(); ++k) {
                                const int r = c.row + int(k);
                                EXPECT_EQ(g.cellText(r, col::kName), c.names[k]);
                                // In the last case the phone is 客户姓名: since 赵六 is no title the
                                // line is data, and its second cell goes to the column right of
                                // the name.
                                EXPECT_EQ(g.cellText(r, col::kPhone), c.phones[k]);
                                EXPECT_EQ(g.cellText(r, col::kTradeDate), c.dates[k]);
                            }
                        }
                        EXPECT_EQ(g.cellText(0, col::kAmount), QStringLiteral("12.5"));
                        // The column where the paste began stays empty, so the block was really
                        // moved under its titles and not written twice.
                        EXPECT_EQ(g.cellText(0, col::kAddress), QString());
                        dialogs.messageAnswers.push_back(MessageAnswer::Yes);
                        save(w);
                    });
    // Four customers and no title among them: neither header line was stored.
    EXPECT_EQ(storedColumn("xm"), (QStringList{"张三", "李四", "王五", "赵六"}));
}

TEST_F(EntryWindowTest, APasteIntoAGridWhoseRowsWereAllSavedGrowsIt) {
    start();
    withEntryWindow([&] { addCommand(); },
                    [&](EntryWindow& w) {
                        activate(w);
                        EntryGridView* view = w.gridView();
                        w.rowCountEdit()->setText(QStringLiteral("2"));
                        w.rowCountButton()->click();
                        ASSERT_TRUE(waitUntil(
                            [&] { return w.grid().rowCount() == 2 && !w.controller().isBusy(); }));
                        view->setCurrentIndex(w.grid().index(0, col::kName));
                        typeText(QStringLiteral("a"));
                        // Enter moves to the next row in the same column, so b goes into the
                        // second row without setting the current cell again.
                        pressKey(Qt::Key_Return);
                        typeText(QStringLiteral("b"));
                        pressKey(Qt::Key_Return);
                        save(w);
                        // When adding, the window stays open with no rows left, unlike when
                        // editing, where it closes once the last row is saved.
                        ASSERT_EQ(w.grid().rowCount(), 0);
                        QApplication::clipboard()->setText(QStringLiteral("甲\n乙\n丙\n"));
                        QTest::keySequence(view, QKeySequence::Paste);
                        // A grid without rows has no current cell. The block still goes to the
                        // name column, where the work was going on, and starts at the first row.
                        EXPECT_EQ(column(w.grid(), col::kName), (QStringList{"甲", "乙", "丙"}));
                        EXPECT_EQ(column(w.grid(), col::kId), (QStringList{"1", "2", "3"}));
                        EXPECT_EQ(w.rowCountEdit()->text(), QStringLiteral("3"));
                        // The rows made by the paste must be known to the whole window, since the
                        // box, the numbering and the state all stood at 0.
                        EXPECT_EQ(window->entryState().entryRowCount, 3);
                        save(w);
                        EXPECT_EQ(w.statusText(0), QStringLiteral("已保存成功：3 个客户"));
                    });
    EXPECT_EQ(storedColumn("xm"), (QStringList{"a", "b", "甲", "乙", "丙"}));
}

TEST_F(EntryWindowTest, AnEditSaveWritesOnlyTheFieldsThatWereChanged) {
    {
        CustomerDatabase fixture;
        ASSERT_TRUE(fixture.open(paths.databaseFile, false).ok);
        // ttime NULL / empty / a date; kf and bs NULL; numbers with more digits than the list
        // shows.
        for (const char* sql :
             {"INSERT INTO khlist_tolu (id, ttime, xm, dh, x1, x2) VALUES (1, NULL, '甲', '131', "
              "0.1 + 0.2, 12345678.123456789)",
              "INSERT INTO khlist_tolu (id, ttime, kf, xm, dh, x1, x2, bs) VALUES (2, '', '', "
              "'乙', "
              "'132', NULL, NULL, NULL)",
              "INSERT INTO khlist_tolu (id, ttime, kf, xm, dh, x1, x2, bs) VALUES (3, "
              "'2024-03-07', '小美', '丙', '133', 2.5, 100, '备注')",
              "INSERT INTO khlist_tolu (id, ttime, xm, dh) VALUES (4, '2024-03-08', '丁', '134')"})
            ASSERT_TRUE(fixture.execute(QString::fromUtf8(sql)).ok) << sql;
    }
    start();
    // Joins the type to the value, so that NULL reads as "null:" and an empty text as "text:".
    // Without coalesce the joined text of a NULL would itself be NULL and show nothing.
    auto stored = [&](int id) {
        ResultSet rs = db.query(
            QStringLiteral("SELECT typeof(ttime) || ':' || coalesce(ttime, '') AS t, typeof(kf) "
                           "|| ':' || coalesce(kf, '') AS kf, typeof(bs) AS bs, typeof(x1) AS "
                           "x1t, x1, x2, dh, xm FROM khlist_tolu WHERE id = ?"),
            {qint64(id)});
        return rs;
    };
    window->listView()->selectAll(); // ids 4, 3, 1, 2 by trade date, newest first
    withEntryWindow([&] { editCommand(); },
                    [&](EntryWindow& w) {
                        activate(w);
                        EntryGridModel& g = w.grid();
                        // Rows 1, 2 and 3 hold the ids 3, 2 and 1. The phones typed below are 15
                        // followed by the row, so record 3 gets 151, record 2 gets 152 and record
                        // 1 gets 153.
                        ASSERT_EQ(column(g, col::kId), (QStringList{"4", "3", "2", "1"}));
                        // The phones of three records are typed anew into the real editor.
                        for (int r : {1, 2, 3}) {
                            w.gridView()->setCurrentIndex(g.index(r, col::kPhone));
                            typeText(QStringLiteral("15%1").arg(r));
                            pressKey(Qt::Key_Return);
                        }
                        // A cell opened and left as it was, and a text changed and changed back.
                        w.gridView()->setCurrentIndex(g.index(2, col::kDeduction));
                        // F2 opens the cell and Enter commits it unchanged. Record 2 has a NULL
                        // there, which a save that wrote each opened cell would turn into 0.
                        pressKey(Qt::Key_F2);
                        pressKey(Qt::Key_Return);
                        g.setCellText(3, col::kAgent, QStringLiteral("x"));
                        // The agent of record 1 is NULL and shown as an empty text. Putting the
                        // empty text back makes the field unchanged, so the NULL must stay in the
                        // record.
                        g.setCellText(3, col::kAgent, QString());
                        // Record 4 is deleted by another program meanwhile.
                        ASSERT_TRUE(
                            db.execute(QStringLiteral("DELETE FROM khlist_tolu WHERE id = 4")).ok);
                        // This row has a real change, so its UPDATE is tried and finds no record.
                        g.setCellText(0, col::kPhone, QStringLiteral("154"));
                        save(w);
                        // One message for the rows that are gone, worded as a fact about the
                        // database and not as a failed save.
                        ASSERT_EQ(dialogs.shownMessages.size(), 1u);
                        EXPECT_EQ(dialogs.shownMessages[0].text,
                                  QStringLiteral("有 1 个客户已不在数据库里，没有修改。"));
                        EXPECT_EQ(w.statusText(0),
                                  QStringLiteral("已保存成功：3 个客户，1 个客户已不在数据库里"));
                        // The row of the record that is gone stays, with what was typed.
                        EXPECT_EQ(column(g, col::kId), QStringList{"4"});
                        // The typed phone is now nowhere but in this row, so the row may not be
                        // removed with the saved ones.
                        EXPECT_EQ(g.cellText(0, col::kPhone), QStringLiteral("154"));
                        EXPECT_TRUE(w.isVisible());
                    });
    {
        // In a block of its own, so that this read ends before the next query begins.
        ResultSet rs = stored(1);
        ASSERT_FALSE(rs.atEnd());
        EXPECT_EQ(rs.readText("dh"), QStringLiteral("153"));
        EXPECT_EQ(rs.readText("t"), QStringLiteral("null:"));
        EXPECT_EQ(rs.readText("kf"), QStringLiteral("null:"));
        EXPECT_EQ(rs.readText("bs"), QStringLiteral("null"));
        EXPECT_EQ(rs.readDouble("x1"), 0.1 + 0.2); // 0.30000000000000004, every digit
        EXPECT_EQ(rs.readDouble("x2"), 12345678.123456789);
    }
    {
        ResultSet rs = stored(2);
        ASSERT_FALSE(rs.atEnd());
        EXPECT_EQ(rs.readText("dh"), QStringLiteral("152"));
        // The empty date stays an empty text. Had it been written from the grid, the storing rule
        // would have made it 100-01-01.
        EXPECT_EQ(rs.readText("t"), QStringLiteral("text:"));
        EXPECT_EQ(rs.readText("kf"), QStringLiteral("text:"));
        EXPECT_EQ(rs.readText("x1t"), QStringLiteral("null"));
        EXPECT_EQ(rs.readText("bs"), QStringLiteral("null"));
    }
    {
        ResultSet rs = stored(3);
        ASSERT_FALSE(rs.atEnd());
        EXPECT_EQ(rs.readText("dh"), QStringLiteral("151"));
        EXPECT_EQ(rs.readText("t"), QStringLiteral("text:2024-03-07"));
        // Record 3 has ordinary values in every field; they too must be as before, with the phone
        // the one thing changed.
        EXPECT_EQ(rs.readDouble("x1"), 2.5);
    }
}

TEST_F(EntryWindowTest, TheGridHasTheKeyboardHoweverTheWindowOpens) {
    insert({{"2024-03-07", "张三", "138", 0, 0}});
    start();
    activate(*window);
    QAction* menuEdit = nullptr;
    // The action is looked up by its text, so the test clicks the entry a user sees, wherever it
    // stands in the menu.
    for (QAction* a : window->contextMenu()->actions()) {
        if (a->text() == QStringLiteral("修改客户"))
            menuEdit = a;
    }
    ASSERT_NE(menuEdit, nullptr);
    const struct {
        const char* how;
        std::function<void()> open;
    } ways[] = {
        {"right-click menu",
         [&] {
             QMenu* menu = window->contextMenu();
             // popup() returns at once, so the click can be sent from here; exec() would block
             // until the menu is closed.
             menu->popup(window->listView()->viewport()->mapToGlobal(QPoint(30, 8)));
             ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
             QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menuEdit).center());
         }},
        {"toolbar", [&] { editCommand(); }},
        {"double-click",
         [&] {
             // Column 5 is the name, a cell a user would naturally double-click. Its place is
             // taken from the view, since widths differ between platforms.
             const QRect cell = window->listView()->visualRect(window->listModel().index(0, 5));
             doubleClick(window->listView()->viewport(), cell.center());
             // The edit timer opens the window; it is shown and closed again within the wait.
             ASSERT_TRUE(waitUntil([&] { return window->editTimer().interval() == 0; }));
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // The selection is made anew for each way: with no row selected the command would open the
        // window for adding.
        selectListRows({0});
        bool typed = false;
        withEntryWindow(way.open, [&](EntryWindow& w) {
            ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
            // Typed without clicking into the grid first. The key has to find the focus there,
            // whether a menu, a button or the list had it before.
            typeText(QStringLiteral("x"));
            EXPECT_TRUE(w.gridView()->isEditing());
            pressKey(Qt::Key_Return);
            // The first visible cell is the trade date of row 0. An x is no date and so is kept as
            // typed, which makes it a usable sign of where the key went.
            typed = w.grid().cellText(0, col::kTradeDate) == QStringLiteral("x");
        });
        EXPECT_TRUE(typed);
    }
}

TEST_F(EntryWindowTest, ASaveWaitingForTheDatabaseSaysSo) {
    start();
    withEntryWindow([&] { addCommand(); },
                    [&](EntryWindow& w) {
                        w.grid().setCellText(0, col::kName, QStringLiteral("甲"));
                        // Long enough that the save is still waiting when the status text is
                        // checked, and does not give up before the lock is released.
                        db.setBusyTimeout(20000);
                        auto lock = std::make_unique<test::ForeignLock>(paths.databaseFile);
                        ASSERT_TRUE(lock->held());
                        // Made before the click, and checked while the lock is still held to show
                        // that the save has not ended early.
                        QSignalSpy done(&w.controller(), &EntryController::saveFinished);
                        w.saveButton()->click();
                        ASSERT_TRUE(waitUntil([&] {
                            return w.statusText(0) == QStringLiteral("正在等待数据库，请稍等……");
                        }));
                        EXPECT_TRUE(done.isEmpty());
                        // Releases the lock. The waiting save must then go on by itself, without
                        // another click.
                        lock.reset();
                        ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }));
                        EXPECT_EQ(w.statusText(0), QStringLiteral("已保存成功：1 个客户"));

                        // Given up after the wait: a failure, never a completion.
                        db.setBusyTimeout(300);
                        lock = std::make_unique<test::ForeignLock>(paths.databaseFile);
                        // The first customer was saved and removed, so row 0 is now an empty row
                        // again.
                        w.grid().setCellText(0, col::kName, QStringLiteral("乙"));
                        // With the lock held throughout, the save ends when its 300 ms are over,
                        // and the end is reported as a failure with its cause.
                        save(w);
                        EXPECT_EQ(w.statusText(0), QStringLiteral("保存失败，没有保存任何客户"));
                        ASSERT_EQ(dialogs.shownMessages.size(), 1u);
                        EXPECT_TRUE(dialogs.shownMessages[0].text.contains(
                            QStringLiteral("数据库正被其他程序使用")));
                    });
    // 乙 was not stored, neither at the failure nor later when the lock went away with the window's
    // body.
    EXPECT_EQ(storedColumn("xm"), QStringList{"甲"});
}

} // namespace
} // namespace qh
