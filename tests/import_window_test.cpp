/*
 * Tests the import of customer files, and the restore of a backup, by working the real main window
 * and entry window against a database in a temporary folder. A test queues the answers for the
 * dialogs, triggers an action or clicks a button, waits for the signal or state that ends the
 * background work, then checks the grid, the status bar, the messages shown and the stored rows.
 * Answers have to be queued before the click that needs them, and signal spies made before the
 * step they watch. The entry window is worked from a hook that the main window calls while its
 * command is still running, so the checks on that window sit in a callback. A few further helpers
 * write the files to import and work the step in which columns are matched to fields.
 */
#include "base/dialog_seam.h"
#include "base/gbk.h"
#include "cli/jobs.h"
#include "db/customer_database.h"
#include "entry/entry_grid_model.h"
#include "entry/entry_import.h"
#include "entry_grid_fixture.h"
#include "export/backup.h"
#include "gui/app/auto_backup_runner.h"
#include "gui/app/main_window.h"
#include "gui/entry/column_choice_dialog.h"
#include "gui/entry/entry_window.h"
#include "list/customer_list_model.h"

#include "db/schema.h"
#include "export_fixture.h"
#include "import_fixture.h"
#include "qt_printers.h"
#include "scripted_dialogs.h"
#include "wait.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qh {
namespace {

namespace col = field;

using test::waitUntil;

// Unused rows are in the list too: tests compare it with lists padded to the grid's 20 rows, so a
// stray value further down fails the comparison.
QStringList column(const EntryGridModel& m, int c) {
    return test::gridColumn(m, c);
}

// What the grid's number column should hold: numbers(3) is "1", "2", "3".
QStringList numbers(int n) {
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << QString::number(i);
    return out;
}

// A CSV of customers named 客户1 .. 客户n, with a header in another order than the grid's.
QByteArray customersCsv(int n) {
    // Each customer gets a name and phone of their own, so no row repeats another and the question
    // about duplicates stays away. For i = 1 the line is 13800001001,客户1,1.5.
    QByteArray out = "联系电话,客户姓名,金额\r\n";
    for (int i = 1; i <= n; ++i)
        out +=
            "1380000" + QByteArray::number(1000 + i) + ",客户" + QByteArray::number(i) + ",1.5\r\n";
    return out;
}

// Gives each test a fresh program folder with its own database and a main window that has finished
// starting, plus helpers for working the entry window.
class ImportWindowTest : public ::testing::Test {
protected:
    // The order matters: the folders and the database file come first, and db is used by the tests
    // only after onMainWindowCreated has succeeded with it.
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        paths = AppPaths::fromProgramFolder(home.path());
        ensureDatabaseFile(paths);
        window = std::make_unique<MainWindow>(db, dialogs, home.path());
        ASSERT_TRUE(window->onMainWindowCreated());
        window->show();
        // The load begun at start must be over, or a test that spies on loadFinished could take
        // its end for the reload it is waiting for.
        test::waitForIdle(window->loader());
        // The day's first start writes the day's backup beside the window.
        ASSERT_TRUE(test::waitUntil([&] { return !window->autoBackup().isRunning(); }));
    }

    // The name is UTF-8 and lies in the test's own folder; a test may write the same name again
    // with other bytes. A failed write is reported, but the path is returned all the same.
    QString writeFile(const char* name, const QByteArray& bytes) {
        const QString path = home.filePath(QString::fromUtf8(name));
        EXPECT_TRUE(test::writeFile(path, bytes));
        return path;
    }

    // Runs body while the entry window that command opens is shown and ready.
    void withEntryWindow(const std::function<void()>& command,
                         const std::function<void(EntryWindow&)>& body) {
        // Tells a body that ran from a command that opened nothing; without it the checks in the
        // body could be skipped and the test still pass.
        bool shown = false;
        // Set before the command runs, since the hook is called from inside command(), which is
        // expected to return once the window has closed.
        window->onEntryWindowShown = [&](QDialog& d) {
            shown = true;
            // The cast is not checked at run time, so command must be one that opens an
            // EntryWindow.
            auto& entry = static_cast<EntryWindow&>(d);
            // The spy counts from here on, so the wait relies on the numbering ending after the
            // hook is entered.
            QSignalSpy numbered(&entry.controller(), &EntryController::numberingFinished);
            EXPECT_TRUE(waitUntil([&] { return !numbered.isEmpty(); }));
            // The end of the numbering alone is not enough: the body may click the save or import
            // button at once, so the controller has to be idle as well.
            EXPECT_TRUE(waitUntil([&] { return !entry.controller().isBusy(); }));
            // An ASSERT that fails inside body returns from body only, so the window is still
            // closed below. A body may also close the window itself, hence the check that it is
            // still visible.
            body(entry);
            // Closed without the question about unsaved rows: that question has tests of its own.
            if (entry.isVisible())
                entry.done(QDialog::Rejected);
        };
        command();
        // The hook holds references to shown and body, which end with this call; left in place, it
        // would use them after their life when the next window opens.
        window->onEntryWindowShown = nullptr;
        EXPECT_TRUE(shown);
    }

    // Clicks "导入表格" with the file chosen in its dialog and waits for the import to end.
    static void importThroughButton(EntryWindow& w, ScriptedDialogs& dialogs, const QString& file) {
        // Made before the click, so that an import which ends during the click is counted too.
        // Refused and cancelled imports are waited for in the same way.
        QSignalSpy done(&w.importer(), &EntryImporter::importFinished);
        dialogs.openFileAnswers.push_back(file);
        w.importButton()->click();
        // A minute leaves room for the files of 100,000 rows. A failed ASSERT leaves only this
        // helper; the caller goes on to its own checks.
        ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }, 60000));
    }

    // -1 stands for a query that gave no row, so a failed read cannot pass for an empty table
    // where 0 is expected.
    qint64 storedCount() {
        ResultSet rs = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
        return rs.atEnd() ? -1 : rs.integer64At(0);
    }

    // Members are destroyed in reverse order: the window goes first, then the dialogs and the
    // database it refers to, and the folder with the files last. Keep home at the top and window
    // at the bottom.
    QTemporaryDir home;
    AppPaths paths;
    CustomerDatabase db;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;
};

TEST_F(ImportWindowTest, RowsGoAfterTheTypedOnesAndReachTheDatabaseOnlyThroughTheSave) {
    const QString file = writeFile("三个.csv", customersCsv(3));
    // Made before the entry window opens, so the reload that follows its closing is counted; the
    // load of the start is already over.
    QSignalSpy loads(&window->loader(), &ListLoader::loadFinished);
    withEntryWindow(
        [&] { window->toolbarActions().at(0)->trigger(); },
        [&](EntryWindow& w) {
            EntryGridModel& g = w.grid();
            ASSERT_TRUE(w.importButton()->isVisible());
            EXPECT_EQ(w.importButton()->text(), QStringLiteral("导入表格"));
            // Row 0 has a name and row 1 only a remark, yet both count as used, so the three
            // imported customers have to land in rows 2 to 4 and not in row 1.
            g.setCellText(0, col::kName, QStringLiteral("手填甲"));
            g.setCellText(1, col::kRemark, QStringLiteral("只有备注")); // the last used row
            importThroughButton(w, dialogs, file);

            ASSERT_EQ(dialogs.shownOpenFileDialogs.size(), 1u);
            EXPECT_EQ(dialogs.shownOpenFileDialogs[0].filter,
                      QStringLiteral("表格文件 (*.xlsx *.xls *.csv)"));
            EXPECT_TRUE(dialogs.shownMessages.empty());
            // Twenty rows are room enough: the grid keeps its size, renumbered.
            EXPECT_EQ(g.rowCount(), 20);
            // Two typed rows, three imported ones and fifteen blanks make up the 20.
            QStringList names = {"手填甲", "", "客户1", "客户2", "客户3"};
            while (names.size() < 20)
                names << QString();
            EXPECT_EQ(column(g, col::kName), names);
            // The file has the phone in its first column and the name in its second, so this holds
            // only if columns are matched by title and not by position.
            EXPECT_EQ(g.cellText(2, col::kPhone), QStringLiteral("13800001001"));
            EXPECT_EQ(g.data(g.index(2, col::kAmount)).toString(), QStringLiteral("1.5"));
            EXPECT_EQ(column(g, col::kId), numbers(20));
            EXPECT_EQ(w.statusText(0), QStringLiteral("已导入 3 行，请核对后点“保存数据”"));
            // The import fills the grid only; nothing is in the table until the save below.
            EXPECT_EQ(storedCount(), 0);
            EXPECT_TRUE(w.saveButton()->isEnabled());
            EXPECT_TRUE(w.importButton()->isEnabled());
            EXPECT_TRUE(w.rowCountButton()->isEnabled());

            QSignalSpy saved(&w.controller(), &EntryController::saveFinished);
            w.saveButton()->click();
            ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }));
            // 手填甲 and the three imported customers. The row without a name is not stored; it stays
            // in the grid and moves up from row 1 to row 0.
            EXPECT_EQ(storedCount(), 4);
            // The row with only a remark stays, now first.
            EXPECT_EQ(g.cellText(0, col::kRemark), QStringLiteral("只有备注"));
        });
    // The list reloads when the window closes after a save.
    ASSERT_TRUE(waitUntil([&] { return !loads.isEmpty() && !window->loader().isLoading(); }));
    EXPECT_EQ(window->listModel().rowCount(), 4);
}

TEST_F(ImportWindowTest, TheGridGrowsForAFileAndStopsAtItsLimit) {
    withEntryWindow(
        [&] { window->toolbarActions().at(0)->trigger(); },
        [&](EntryWindow& w) {
            EntryGridModel& g = w.grid();
            // The grid starts with 20 rows, all unused, so 25 customers make it grow to exactly
            // 25. The new size must also reach the main window's entry state and the row count
            // box.
            importThroughButton(w, dialogs, writeFile("25.csv", customersCsv(25)));
            EXPECT_EQ(g.rowCount(), 25);
            EXPECT_EQ(window->entryState().entryRowCount, 25);
            EXPECT_EQ(w.rowCountEdit()->text(), QStringLiteral("25"));
            EXPECT_EQ(column(g, col::kId), numbers(25));
            EXPECT_EQ(g.cellText(24, col::kName), QStringLiteral("客户25"));
            EXPECT_TRUE(dialogs.shownMessages.empty());

            // Three rows short of the limit: a file of five gives three and says so.
            std::vector<EntryRow> full(size_t(kMaxEntryRows - 3));
            for (EntryRow& r : full)
                r[col::kName] = QStringLiteral("已有");
            // Replaces the 25 rows from before. All 99,997 rows have a name and so count as used,
            // which leaves room for three.
            g.setRows(std::move(full));
            importThroughButton(w, dialogs, writeFile("5.csv", customersCsv(5)));
            EXPECT_EQ(g.rowCount(), kMaxEntryRows);
            // Customers 1 to 3 of the five take the last three rows, so the very last row holds
            // 客户3.
            EXPECT_EQ(g.cellText(kMaxEntryRows - 1, col::kName), QStringLiteral("客户3"));
            EXPECT_EQ(w.rowCountEdit()->text(), QString::number(kMaxEntryRows));
            // The list of messages is not cleared in this test: the 25 rows brought none, the cut
            // file brings the first, and the full grid below the second.
            ASSERT_EQ(dialogs.shownMessages.size(), 1u);
            EXPECT_TRUE(dialogs.shownMessages[0].text.contains(
                QStringLiteral("表格最多 100000 行，这次只导入了文件中的前 3 行")))
                << dialogs.shownMessages[0].text.toStdString();

            // Full: nothing more is read.
            importThroughButton(w, dialogs, writeFile("1.csv", customersCsv(1)));
            ASSERT_EQ(dialogs.shownMessages.size(), 2u);
            EXPECT_TRUE(dialogs.shownMessages[1].text.contains(QStringLiteral("表格已满")));
            EXPECT_EQ(g.rowCount(), kMaxEntryRows);
        });
}

TEST_F(ImportWindowTest, AFileThatCannotBeReadAddsNothingAndSaysWhy) {
    // The label shown when a check fails, the bytes of the file, and a part of the reason that the
    // message must give.
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* reason;
    };
    QByteArray cutWorkbook;
    {
        ASSERT_TRUE(test::writeXlsx(home.filePath(QStringLiteral("w.xlsx")),
                                    {{QStringLiteral("客户姓名")}, {QStringLiteral("张三")}}));
        cutWorkbook = test::readFile(home.filePath(QStringLiteral("w.xlsx")));
        // An XLSX file is a ZIP archive, whose directory stands at the end; with the last third
        // gone the directory is lost, though the start still looks like a workbook.
        cutWorkbook.chop(cutWorkbook.size() / 3);
    }
    // 名字 is not taken as a title, so the second case has no header row; the third has a header
    // that is recognised but no customer below it.
    const Case cases[] = {
        {"a damaged workbook", cutWorkbook, "文件已损坏"},
        {"no header row", "名字,电话\n张三,1\n", "没有找到标题行"},
        {"a header and nothing under it", "客户姓名,电话\n", "标题行下面没有客户数据"},
    };
    withEntryWindow(
        [&] { window->toolbarActions().at(0)->trigger(); },
        [&](EntryWindow& w) {
            EntryGridModel& g = w.grid();
            g.setCellText(0, col::kName, QStringLiteral("手填"));
            for (const Case& c : cases) {
                // Cleared for each case, so that the count of one below speaks of this file alone.
                dialogs.shownMessages.clear();
                // The last two cases are plain CSV text under an .xlsx name, and the reasons
                // expected are about their rows: the content decides how a file is read, not its
                // suffix.
                importThroughButton(w, dialogs, writeFile("bad.xlsx", c.bytes));
                SCOPED_TRACE(c.what);
                ASSERT_EQ(dialogs.shownMessages.size(), 1u);
                const MessageBoxRequest& m = dialogs.shownMessages[0];
                EXPECT_EQ(m.title, QStringLiteral("青禾提醒您："));
                EXPECT_EQ(m.icon, MessageIcon::Error);
                EXPECT_TRUE(m.text.contains(QString::fromUtf8(c.reason))) << m.text.toStdString();
                EXPECT_TRUE(m.text.endsWith(QStringLiteral("没有导入任何客户。")));
                EXPECT_EQ(g.rowCount(), 20);
                // Joining the whole column shows at once that no name was added anywhere: one more
                // customer would make the string longer than the typed name.
                EXPECT_EQ(column(g, col::kName).join(QString()), QStringLiteral("手填"));
                // A refused import has to give the buttons back, or the seller could neither save
                // the typed rows nor try another file.
                EXPECT_TRUE(w.saveButton()->isEnabled());
                EXPECT_TRUE(w.importButton()->isEnabled());
            }
        });
}

TEST_F(ImportWindowTest, ANamedPipeIsRefusedAndTheWindowNeverWaitsForIt) {
    const QString fifo = home.filePath(QStringLiteral("管道.csv"));
    // Opening a pipe for reading blocks until somebody opens it for writing, so a reader that
    // treated it as an ordinary file would hang. Nobody writes to this one.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Should the read open the pipe all the same, a writer that comes and goes lets it end.
    std::atomic<bool> done{false};
    std::thread unblock([&] {
        // 500 steps of 10 ms are 5 seconds, longer than the 3 seconds allowed for the import
        // below. Looking at done in each step keeps the join short when all goes well.
        for (int i = 0; i < 500 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) {
            // With O_NONBLOCK this open fails at once when nobody has the pipe open for reading,
            // so the helper thread cannot get stuck itself.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    withEntryWindow(
        [&] { window->toolbarActions().at(0)->trigger(); },
        [&](EntryWindow& w) {
            QSignalSpy finished(&w.importer(), &EntryImporter::importFinished);
            dialogs.openFileAnswers.push_back(fifo);
            w.importButton()->click();
            // The click is written out here instead of using importThroughButton, whose wait of a
            // minute would be far too long for a refusal that should come at once.
            ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 3000));
            ASSERT_EQ(dialogs.shownMessages.size(), 1u);
            EXPECT_TRUE(dialogs.shownMessages[0].text.contains(QStringLiteral("命名管道")))
                << dialogs.shownMessages[0].text.toStdString();
            EXPECT_TRUE(w.saveButton()->isEnabled());
        });
    // Set before the join, so that the thread stops at its next look. The join itself cannot be
    // left out: destroying a std::thread that is still joinable ends the program. Failed ASSERTs
    // in the body return from that lambda only, so both lines are still reached.
    done = true;
    unblock.join();
}

TEST_F(ImportWindowTest, TheStatusBarNamesTheRowsWhoseAmountsOrDatesAreUnreadable) {
    const QString file =
        writeFile("金额.csv", "客户姓名,金额,交易日期\n甲,十二,2024-03-01\n乙,8,3/9/2024\n"
                              "丙,5块,2024-03-02\n");
    withEntryWindow(
        [&] { window->toolbarActions().at(0)->trigger(); },
        [&](EntryWindow& w) {
            importThroughButton(w, dialogs, file);
            EXPECT_EQ(w.statusText(0), QStringLiteral("已导入 3 行，请核对后点“保存数据”"));
            EXPECT_EQ(w.statusText(1),
                      QStringLiteral("读不出的：扣减或金额 2 个（文件第 2、4 行）、日期 "
                                     "1 个（第 3 行）"));
        });
}

TEST_F(ImportWindowTest, AFileLargerThanTheGridGoesOnAfterTheRowsTakenNeverTwice) {
    const int total = kMaxEntryRows + 5;
    const QString file = writeFile("大.csv", customersCsv(total));
    // Waits up to a minute, since the first save writes a full grid. The count of stored rows is
    // read after it.
    auto save = [](EntryWindow& w) {
        QSignalSpy saved(&w.controller(), &EntryController::saveFinished);
        w.saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }, 60000));
    };
    withEntryWindow([&] { window->toolbarActions().at(0)->trigger(); },
                    [&](EntryWindow& w) {
                        importThroughButton(w, dialogs, file);
                        EXPECT_EQ(w.grid().rowCount(), kMaxEntryRows);
                        ASSERT_EQ(dialogs.shownMessages.size(), 1u);
                        const QString advice = dialogs.shownMessages[0].text;
                        EXPECT_TRUE(advice.contains(QStringLiteral("从文件第 100002 行接着导入")))
                            << advice.toStdString();
                        // The message must name the line to go on from, not tell the seller simply
                        // to import once more.
                        EXPECT_FALSE(advice.contains(QStringLiteral("再导入一次")));
                        save(w);
                    });
    EXPECT_EQ(storedCount(), kMaxEntryRows);
    // As the advice says, in a new entry window: the same file goes on after the rows taken.
    dialogs.shownMessages.clear();
    dialogs.messageAnswers.push_back(MessageAnswer::Yes);
    withEntryWindow([&] { window->toolbarActions().at(0)->trigger(); },
                    [&](EntryWindow& w) {
                        importThroughButton(w, dialogs, file);
                        ASSERT_EQ(dialogs.shownMessages.size(), 1u);
                        EXPECT_EQ(dialogs.shownMessages[0].buttons, MessageButtons::YesNo);
                        EXPECT_TRUE(dialogs.shownMessages[0].text.contains(
                            QStringLiteral("从文件第 100002 行接着导入")));
                        EXPECT_EQ(w.statusText(0),
                                  QStringLiteral("已导入 5 行，请核对后点“保存数据”"));
                        // The new window's grid is empty, so the first of the five remaining
                        // customers comes into row 0.
                        EXPECT_EQ(w.grid().cellText(0, col::kName), QStringLiteral("客户100001"));
                        save(w);
                    });
    // The names are all different, so the two counts together show that nothing was left out and
    // nothing was stored twice: either mistake would move one of them away from the total.
    ResultSet rs = db.query(QStringLiteral("SELECT count(*), count(DISTINCT xm) FROM khlist_tolu"));
    EXPECT_EQ(rs.integer64At(0), total);
    EXPECT_EQ(rs.integer64At(1), total);
    // The whole file was taken: a further import of it starts from its top, not asked where from
    // (only whether its customers, saved already, are to go in again).
    dialogs.shownMessages.clear();
    dialogs.messageAnswers.push_back(MessageAnswer::No);
    withEntryWindow([&] { window->toolbarActions().at(0)->trigger(); },
                    [&](EntryWindow& w) {
                        // These three customers equal the first three of the large file, so they
                        // are already in the table. The one message is the question about
                        // duplicates, which shows that no question about where to go on came
                        // before it; No puts them into the grid all the same.
                        importThroughButton(w, dialogs, writeFile("小.csv", customersCsv(3)));
                        ASSERT_EQ(dialogs.shownMessages.size(), 1u);
                        EXPECT_TRUE(dialogs.shownMessages[0].text.startsWith(
                            QStringLiteral("有 3 行与已有客户重复")));
                        EXPECT_EQ(w.grid().cellText(0, col::kName), QStringLiteral("客户1"));
                    });
}

// Runs seller on the column step once it is up, in its own modal loop, as the seller would meet
// it; the step is the real dialog the window shows.
void onColumnChoice(const std::function<void(ColumnChoiceDialog&)>& seller) {
    // The timer ticks inside the step's own event loop, while the code that opened it is still
    // waiting. It serves one step only, so call this again for each one expected, and before the
    // import is started. What seller refers to must still exist when the step comes up.
    auto* look = new QTimer;
    look->setInterval(10);
    QObject::connect(look, &QTimer::timeout, look, [look, seller] {
        // Null both while no modal window is up and while another kind of window is; in either
        // case the next tick looks again.
        auto* d = qobject_cast<ColumnChoiceDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        // Stopped before seller runs, so that a tick during the seller's clicks cannot call it a
        // second time. The timer is deleted later because this function belongs to its connection
        // and is still running.
        look->stop();
        look->deleteLater();
        seller(*d);
    });
    look->start();
}

// The step's rows: each file column's name, its values and the field its box shows.
QStringList columnRows(const ColumnChoiceDialog& d) {
    // One string for each file column, such as “运费”|5、0|不导入: title, sample values, chosen field.
    QStringList out;
    for (int r = 0; r < d.table()->rowCount(); ++r)
        out << d.table()->item(r, 0)->text() + u'|' + d.table()->item(r, 1)->text() + u'|' +
                   d.fieldBox(r)->currentText();
    return out;
}

TEST_F(ImportWindowTest, TheMainWindowsImportOpensTheEntryWindowWithTheFilesRows) {
    ASSERT_TRUE(test::writeXlsx(home.filePath(QStringLiteral("客户.xlsx")),
                                {{QStringLiteral("序号"), QStringLiteral("客户姓名")},
                                 {1.0, QStringLiteral("张三")},
                                 {2.0, QStringLiteral("李四")}}));
    // Looks for the caption, so a menu may be put in another order. ADD_FAILURE is used because an
    // ASSERT cannot stand in a function that returns a value; the null is caught before a command
    // is triggered.
    auto menuItem = [&](QMenu* menu, const QString& text) -> QAction* {
        for (QAction* a : menu->actions())
            if (a->text() == text)
                return a;
        ADD_FAILURE() << text.toStdString();
        return nullptr;
    };
    QAction* fromMenu = menuItem(window->contextMenu(), QStringLiteral("导入客户…"));
    QAction* fromToolbar =
        menuItem(window->toolbarActions().at(5)->menu(), QStringLiteral("导入表格…"));
    ASSERT_TRUE(fromMenu && fromToolbar);
    for (QAction* command : {fromMenu, fromToolbar}) {
        // The file is asked for before the entry window opens, so the answer has to be there
        // before the command.
        dialogs.openFileAnswers.push_back(home.filePath(QStringLiteral("客户.xlsx")));
        withEntryWindow([&] { command->trigger(); },
                        [&](EntryWindow& w) {
                            EntryGridModel& g = w.grid();
                            // The command starts this import, not the body, so it may be over
                            // before a spy could be attached. The last customer's name in the grid
                            // shows that the rows have arrived.
                            ASSERT_TRUE(waitUntil([&] {
                                return g.cellText(1, col::kName) == QStringLiteral("李四");
                            }));
                            EXPECT_EQ(w.windowTitle(), QStringLiteral("添加新客户"));
                            EXPECT_EQ(window->entryState().entryMode, EntryMode::Add);
                            EXPECT_EQ(g.cellText(0, col::kName), QStringLiteral("张三"));
                            EXPECT_EQ(column(g, col::kId), numbers(20));
                            // Closed without a save, so the table stays empty and the second
                            // command meets the same state as the first.
                            EXPECT_EQ(storedCount(), 0);
                        });
    }
    // Asked for in the file dialog, the columns are shown first, though their titles are known.
    bool shown = false;
    onColumnChoice([&](ColumnChoiceDialog& d) {
        shown = true;
        // The titles are known, so each column comes with a proposal: 客户姓名 goes to its own field
        // and 序号 is left out.
        EXPECT_EQ(columnRows(d),
                  (QStringList{"“序号”|1、2|不导入", "“客户姓名”|张三、李四|客户姓名"}));
        d.accept();
    });
    dialogs.openFileAnswers.push_back(home.filePath(QStringLiteral("客户.xlsx")));
    // Ticks the check box in the file dialog that asks for the step.
    dialogs.checkAnswers.push_back(true);
    withEntryWindow([&] { fromMenu->trigger(); },
                    [&](EntryWindow& w) {
                        ASSERT_TRUE(waitUntil([&] {
                            return w.grid().cellText(1, col::kName) == QStringLiteral("李四");
                        }));
                    });
    // The import would fill the grid without the step as well, so only this flag shows that the
    // step came up.
    EXPECT_TRUE(shown);
    // A cancel in the file dialog opens no window; an entry window opened later imports nothing.
    bool opened = false;
    // The hook is set by hand, as withEntryWindow would report a failure when no window opens.
    // Should one open after all, it is closed at once so that the test does not hang in it.
    window->onEntryWindowShown = [&](QDialog& d) {
        opened = true;
        d.reject();
    };
    fromMenu->trigger();
    EXPECT_FALSE(opened);
    window->onEntryWindowShown = nullptr;
    withEntryWindow([&] { window->toolbarActions().at(0)->trigger(); },
                    [&](EntryWindow& w) {
                        // Time for an import left over from the earlier commands to begin, if one
                        // had been kept.
                        test::waitPastTimers(200);
                        EXPECT_TRUE(column(w.grid(), col::kName).join(QString()).isEmpty());
                    });
}

// A workbook LibreOffice saved as XLS comes into the grid as its cells showed it; the same
// workbook with one string's option byte damaged (a file that used to kill the program) is
// refused with its reason, and the rows typed before stay.
TEST_F(ImportWindowTest, AnXlsWorkbookComesInAsItShowedAndADamagedOneLeavesTheGridAlone) {
    const QByteArray saved = test::readFile(QStringLiteral(QH_TEST_DATA "/lo-biff8.xls"));
    ASSERT_FALSE(saved.isEmpty());
    // Writing to the copy separates it from saved, which is still needed whole for the second
    // import.
    QByteArray damaged = saved;
    const qsizetype flag = damaged.indexOf(QByteArray::fromHex("040001a25b")) + 2;
    // indexOf gives -1 when the bytes are not found, which makes flag 1. The check stops the test
    // then, instead of letting it damage some other byte.
    ASSERT_GT(flag, 2);
    // One byte is replaced by another, so the file keeps its length and everything else keeps its
    // place.
    damaged[flag] = '\x05';
    withEntryWindow(
        [&] { window->toolbarActions().at(0)->trigger(); },
        [&](EntryWindow& w) {
            EntryGridModel& g = w.grid();
            g.setCellText(0, col::kName, QStringLiteral("手填"));
            dialogs.shownMessages.clear();
            importThroughButton(w, dialogs, writeFile("damaged.xls", damaged));
            ASSERT_EQ(dialogs.shownMessages.size(), 1u);
            EXPECT_TRUE(dialogs.shownMessages[0].text.contains(QStringLiteral("共享文字表有误")))
                << dialogs.shownMessages[0].text.toStdString();
            EXPECT_EQ(column(g, col::kName).join(QString()), QStringLiteral("手填"));

            // The good workbook follows the refused one in the same window, which also shows that
            // a refusal leaves the importer usable. Its rows start at row 1, after the typed one.
            importThroughButton(w, dialogs, writeFile("客户.xls", saved));
            EXPECT_EQ(g.cellText(0, col::kName), QStringLiteral("手填"));
            EXPECT_EQ(g.cellText(1, col::kName), QStringLiteral("张三")); // a formula
            // Codes and phone numbers keep their leading zeros, so they must come in as text and
            // not as numbers.
            EXPECT_EQ(g.cellText(1, col::kCode), QStringLiteral("007"));
            EXPECT_EQ(g.cellText(1, col::kPhone), QStringLiteral("07551234567"));
            EXPECT_EQ(g.cellText(1, col::kOrder), QStringLiteral("SF000123"));
            EXPECT_EQ(g.cellText(1, col::kTradeDate), QStringLiteral("2100-03-01"));
            EXPECT_EQ(g.cellText(1, col::kStatus), QStringLiteral("TRUE"));
            EXPECT_EQ(g.cellText(2, col::kCode), QStringLiteral("09:05:03"));
            EXPECT_EQ(g.cellText(2, col::kTradeDate), QStringLiteral("9999-12-31"));
            // 8500 characters here and 16400 below are more than a single BIFF8 record holds (8224
            // bytes), so such a text has to be put together from several records; a lost piece
            // would show in the length.
            EXPECT_EQ(g.cellText(2, col::kRemark).size(), 8500);
            EXPECT_EQ(g.cellText(3, col::kTradeDate), QStringLiteral("2024-03-08"));
            EXPECT_EQ(g.cellText(3, col::kRemark).size(), 16400);
            // With QH_GRAB set to a path, a picture of the filled window is saved there for a look
            // by eye; the test does not depend on it.
            if (qEnvironmentVariableIsSet("QH_GRAB"))
                w.grab().save(qEnvironmentVariable("QH_GRAB"));
        });
}

TEST_F(ImportWindowTest, EditModeHasNoImportAndTheButtonFitsBesideTheSave) {
    ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (xm) VALUES ('张三')")).ok);
    // The row was inserted past the window, so the list must be loaded again before there is
    // something to select for editing.
    window->onShowAllClicked();
    test::waitForIdle(window->loader());
    window->listView()->selectAll();
    withEntryWindow([&] { window->toolbarActions().at(1)->trigger(); },
                    [&](EntryWindow& w) { EXPECT_FALSE(w.importButton()->isVisible()); });
    window->listView()->clearSelection();
    withEntryWindow(
        [&] { window->toolbarActions().at(0)->trigger(); },
        [&](EntryWindow& w) {
            for (QSize outer : {QSize(950, 638), QSize(1200, 800)}) {
                // resize takes the size without the frame, while outer includes it. If the frame
                // adds 10 by 30, an outer size of 950 by 638 means resize(940, 608).
                w.resize(outer - (w.frameGeometry().size() - w.size()));
                // Lets the resize and the layout happen before the positions are read.
                QApplication::processEvents();
                const QRect import = w.importButton()->geometry();
                SCOPED_TRACE(outer.width());
                EXPECT_GT(import.left(), w.pickListButton(2)->geometry().right());
                EXPECT_LT(import.right(), w.saveButton()->geometry().left());
                EXPECT_EQ(import.top(), w.saveButton()->geometry().top());
                // The caption is never cut.
                EXPECT_GE(import.width(), w.importButton()->fontMetrics().horizontalAdvance(
                                              QStringLiteral("导入表格")) +
                                              8);
            }
            // The loop ends at the larger size, so this speaks of the window at 1200; changing the
            // order of the sizes would change what is checked.
            EXPECT_FALSE(w.importButton()->icon().isNull()); // wide enough for its icon at 1200
        });
}

TEST_F(ImportWindowTest, AShopExportsColumnsAreChosenInAStepOfTheirOwnAndKeptForItsHeader) {
    // The platform's titles, two of them for 单号 and one for nothing.
    const QByteArray header = "订单编号,收货人姓名,联系手机,实付款,运单号,运费\r\n";
    // Encoded as GBK, with the order numbers wrapped as ="…". Such numbers have 19 digits, more
    // than a double can hold exactly, so they have to stay text from the file to the grid.
    const QString march =
        writeFile("三月.csv", toGbk(QString::fromUtf8(header + "=\"6008467994782860595\",张三,"
                                                               "13800138000,¥12.30,SF1001,5\r\n"
                                                               "=\"6008467994782860596\",李四,"
                                                               "13900139000,(8.00),SF1002,0\r\n")));
    const QString april = writeFile(
        "四月.csv", toGbk(QString::fromUtf8(header + "6008467994782860597,王五,13700137000,"
                                                     "20,SF1003,\r\n")));
    bool shown = false;
    withEntryWindow(
        [&] { window->toolbarActions().at(0)->trigger(); },
        [&](EntryWindow& w) {
            // Has to be in place before the import starts, as the step is answered from within it.
            onColumnChoice([&](ColumnChoiceDialog& d) {
                shown = true;
                EXPECT_EQ(d.windowTitle(), QStringLiteral("选择各列导入到哪里"));
                // 订单编号 and 运单号 are both proposed for 单号, and 运费 for nothing.
                EXPECT_EQ(columnRows(d),
                          (QStringList{"“订单编号”|6008467994782860595、6008467994782860596|单号",
                                       "“收货人姓名”|张三、李四|客户姓名",
                                       "“联系手机”|13800138000、13900139000|联系电话",
                                       "“实付款”|¥12.30、(8.00)|金额",
                                       "“运单号”|SF1001、SF1002|单号", "“运费”|5、0|不导入"}));
                // Two columns for 单号: the seller has to choose before "导入" is offered.
                EXPECT_FALSE(d.importButton()->isEnabled());
                EXPECT_TRUE(d.problemLabel()->isVisible());
                EXPECT_TRUE(d.problemLabel()->text().startsWith(
                    QStringLiteral("“订单编号”和“运单号”都选了“单号”")));
                if (qEnvironmentVariableIsSet("QH_GRAB_COLUMNS"))
                    d.grab().save(qEnvironmentVariable("QH_GRAB_COLUMNS"));
                // The order number goes into 编号, the courier's into 单号, the freight into 备注.
                d.chooseField(0, col::kCode);
                d.chooseField(5, col::kRemark);
                // With 订单编号 moved to 编号, 运单号 is the one column left for 单号, so the conflict is
                // gone and the import can go ahead.
                EXPECT_TRUE(d.importButton()->isEnabled());
                EXPECT_FALSE(d.problemLabel()->isVisible());
                // Ticked from the start, so a plain click on import keeps the choice for this
                // header.
                EXPECT_TRUE(d.rememberBox()->isChecked());
                QTest::mouseClick(d.importButton(), Qt::LeftButton);
            });
            importThroughButton(w, dialogs, march);
            EXPECT_TRUE(shown);
            EntryGridModel& g = w.grid();
            EXPECT_EQ(column(g, col::kCode).mid(0, 2),
                      (QStringList{"6008467994782860595", "6008467994782860596"}));
            EXPECT_EQ(column(g, col::kOrder).mid(0, 2), (QStringList{"SF1001", "SF1002"}));
            EXPECT_EQ(column(g, col::kRemark).mid(0, 2), (QStringList{"5", "0"}));
            // Shown as the amounts they are.
            EXPECT_EQ(g.index(0, col::kAmount).data().toString(), QStringLiteral("12.3"));
            // ¥12.30 loses its sign and trailing zero; (8.00) is the bookkeeper's way of writing a
            // negative amount and becomes -8.
            EXPECT_EQ(g.index(1, col::kAmount).data().toString(), QStringLiteral("-8"));
            EXPECT_EQ(w.statusText(0), QStringLiteral("已导入 2 行，请核对后点“保存数据”"));
            EXPECT_TRUE(dialogs.shownMessages.empty());

            // A file of the same header is read with that choice, unasked.
            shown = false;
            // Nobody is set to answer the step here: if it came up, the import would not end and
            // the wait in importThroughButton would fail.
            importThroughButton(w, dialogs, april);
            EXPECT_FALSE(shown);
            // March filled rows 0 and 1, so April's customer is in row 2. His order number has no
            // ="…" around it and is read the same way.
            EXPECT_EQ(g.cellText(2, col::kCode), QStringLiteral("6008467994782860597"));
            EXPECT_EQ(g.cellText(2, col::kOrder), QStringLiteral("SF1003"));

            // Asked for, the step shows the choice kept; given up, nothing is imported.
            onColumnChoice([&](ColumnChoiceDialog& d) {
                shown = true;
                EXPECT_EQ(d.fieldBox(0)->currentText(), QStringLiteral("编号"));
                EXPECT_EQ(d.fieldBox(4)->currentText(), QStringLiteral("单号"));
                d.reject();
            });
            // Ticks the check box, which brings up the step even though a choice for this header
            // is kept.
            dialogs.checkAnswers.push_back(true);
            importThroughButton(w, dialogs, april);
            EXPECT_TRUE(shown);
            ASSERT_TRUE(dialogs.shownOpenFileDialogs.back().check.has_value());
            EXPECT_EQ(dialogs.shownOpenFileDialogs.back().check->text,
                      QStringLiteral("导入前核对各列导入到哪里"));
            EXPECT_EQ(w.statusText(0), QStringLiteral("导入已取消，没有导入任何客户"));
            // Two rows from March and one from April; the import given up added none.
            EXPECT_EQ(usedEntryRows(g), 3);
            EXPECT_TRUE(w.saveButton()->isEnabled());

            // A column left out as proposed is named after the import.
            onColumnChoice([&](ColumnChoiceDialog& d) {
                // The choice for this third header is not to be kept, which the count of settings
                // further down relies on.
                d.rememberBox()->setChecked(false);
                QTest::mouseClick(d.importButton(), Qt::LeftButton);
            });
            dialogs.shownMessages.clear();
            // 收货人 and 实付款 are given a field and 运费 is not, so one column is left out and both the
            // status bar and a message say so.
            importThroughButton(w, dialogs,
                                writeFile("五月.csv", "收货人,实付款,运费\n孙七,10,6\n"));
            EXPECT_EQ(w.statusText(0), QStringLiteral("已导入 1 行，请核对后点“保存数据”；有 1 列"
                                                      "没有导入"));
            ASSERT_EQ(dialogs.shownMessages.size(), 1u);
            EXPECT_EQ(dialogs.shownMessages[0].text, QStringLiteral("这些列没有导入：“运费”。"));
        });
    // One choice kept: the last was not to be.
    {
        QSettings kept(paths.settingsFile, QSettings::IniFormat);
        kept.beginGroup(QStringLiteral("importColumns"));
        // March and April share a header and so share one entry; May's was not to be remembered.
        EXPECT_EQ(kept.childKeys().size(), 1);
    }
    // The command line uses the seller's choice for files of that header.
    QString out, err;
    QTextStream o(&out), e(&err);
    // There is nobody to ask here, so that order numbers land in 编号 and courier numbers in 单号 can
    // only come from the choice kept in the settings.
    ASSERT_EQ(runImportCommand(paths, april, o, e), kCommandOk) << err.toStdString();
    // Nothing was saved from the entry window, so the customer from the command is the first and
    // only row.
    ResultSet rs = db.query(QStringLiteral("SELECT bh, xm, kddh, x2 FROM khlist_tolu"));
    ASSERT_FALSE(rs.atEnd());
    EXPECT_EQ(rs.textAt(0), QStringLiteral("6008467994782860597"));
    EXPECT_EQ(rs.textAt(1), QStringLiteral("王五"));
    EXPECT_EQ(rs.textAt(2), QStringLiteral("SF1003"));
    EXPECT_EQ(rs.doubleAt(3), 20.0);
}

TEST_F(ImportWindowTest, CustomersTheBookHasAreAskedAboutAndSkippedUnlessTheSellerSaysOtherwise) {
    // The first customer has a 单号 and can be recognised by it. The second has none, so date, name,
    // phone and amount have to agree; neither the book nor the file gives a phone, and two missing
    // phones count as equal.
    ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, xm, x2, kddh) VALUES "
                                          "('2024-03-07', '老客户', 10, 'SF1'), "
                                          "('2024-03-08', '老客户二', 20, '')"))
                    .ok);
    // Two rows the book has (by 单号, by date, name, phone and amount), one row twice, two new.
    const QString file = writeFile("重复.csv", "单号,客户姓名,交易日期,金额\n"
                                               "SF1,老客户,2024-03-07,10\n"
                                               ",老客户二,2024-03-08,20\n"
                                               "SF2,新客户,2024-03-09,5\n"
                                               "SF2,新客户,2024-03-09,5\n"
                                               ",又一位,2024-03-10,6\n");
    // Neither round saves, so both meet the same two stored customers and the same question.
    for (const MessageAnswer answer : {MessageAnswer::Yes, MessageAnswer::No}) {
        SCOPED_TRACE(answer == MessageAnswer::Yes ? "跳过重复" : "仍然导入");
        dialogs.shownMessages.clear();
        dialogs.messageAnswers.push_back(answer);
        withEntryWindow(
            [&] { window->toolbarActions().at(0)->trigger(); },
            [&](EntryWindow& w) {
                importThroughButton(w, dialogs, file);
                ASSERT_GE(dialogs.shownMessages.size(), 1u);
                const MessageBoxRequest& ask = dialogs.shownMessages[0];
                EXPECT_EQ(ask.text,
                          QStringLiteral("有 1 行与已有客户重复（单号相同）；有 1 行与已有客户重复"
                                         "（没有单号，交易日期、客户姓名、联系电话和金额都相同）；"
                                         "有 1 行与文件中前面的行重复。\n\n选“跳过重复”不导入这些"
                                         "行；选“仍然导入”把它们也放进表格。"));
                EXPECT_EQ(ask.buttons, MessageButtons::YesNo);
                EXPECT_EQ(ask.yesText, QStringLiteral("跳过重复"));
                EXPECT_EQ(ask.noText, QStringLiteral("仍然导入"));
                EXPECT_TRUE(ask.yesIsDefault);
                const QStringList names = column(w.grid(), col::kName);
                // Of the five rows the first matches by 单号, the second by its other fields, and
                // the fourth repeats the third. Skipping them leaves two, 新客户 and 又一位; otherwise
                // all five come in, in the order of the file.
                if (answer == MessageAnswer::Yes) {
                    EXPECT_EQ(names.mid(0, 3), (QStringList{"新客户", "又一位", ""}));
                    EXPECT_EQ(w.statusText(0), QStringLiteral("已导入 2 行，请核对后点“保存数据”；"
                                                              "跳过了 3 行重复的客户"));
                } else {
                    EXPECT_EQ(names.mid(0, 6), (QStringList{"老客户", "老客户二", "新客户",
                                                            "新客户", "又一位", ""}));
                    EXPECT_EQ(w.statusText(0), QStringLiteral("已导入 5 行，请核对后点“保存数据”"));
                }
            });
    }
}

TEST_F(ImportWindowTest, ClosingTheWindowWhileAFileIsReadEndsCleanly) {
    // Large enough for the reading to be still under way when the click returns, which the checks
    // below depend on.
    const QString big = writeFile("大.csv", customersCsv(200000));
    withEntryWindow([&] { window->toolbarActions().at(0)->trigger(); },
                    [&](EntryWindow& w) {
                        dialogs.openFileAnswers.push_back(big);
                        w.importButton()->click();
                        EXPECT_TRUE(w.importer().isImporting());
                        // Saving is locked while rows are still to come.
                        EXPECT_FALSE(w.saveButton()->isEnabled());
                        EXPECT_EQ(w.statusText(0), QStringLiteral("正在读取表格文件……"));
                        // Closes the window as the seller would, in the middle of the reading.
                        // That withEntryWindow then returns shows that the close does not hang on
                        // the unfinished import.
                        w.reject();
                    });
    EXPECT_EQ(storedCount(), 0);
}

TEST_F(ImportWindowTest, RestoreFromTheToolbarReplacesTheListedRecords) {
    for (const char* name : {"甲", "乙", "丙"})
        ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (xm) VALUES (?)"),
                               {QString::fromUtf8(name)})
                        .ok);
    const QString backup = home.filePath(QStringLiteral("备份.tolu"));
    ASSERT_TRUE(backupOpenDatabase(db, backup));
    // Removed after the backup was made, so the two states differ: the list shows two customers
    // now and three once the backup is back.
    ASSERT_TRUE(db.execute(QStringLiteral("DELETE FROM khlist_tolu WHERE xm = '乙'")).ok);
    window->onShowAllClicked();
    test::waitForIdle(window->loader());
    ASSERT_EQ(window->listModel().rowCount(), 2);

    QAction* restore = window->toolbarActions().at(6)->menu()->actions().at(1);
    // The action is found by position; the caption makes sure it is the restore before it is
    // triggered.
    ASSERT_EQ(restore->text(), QStringLiteral("恢复备份…"));
    // Cancelled at the question: nothing changes.
    dialogs.openFileAnswers.push_back(backup);
    dialogs.messageAnswers.push_back(MessageAnswer::Cancel);
    restore->trigger();
    // The file is checked beside the window before the question.
    ASSERT_TRUE(waitUntil([&] { return !window->isRunningFileCommand(); }));
    test::waitForIdle(window->loader());
    EXPECT_EQ(window->listModel().rowCount(), 2);

    dialogs.openFileAnswers.push_back(backup);
    dialogs.messageAnswers.push_back(MessageAnswer::Ok);
    restore->trigger();
    // Waits for the list itself, as its row count changes only when the restored records have been
    // loaded.
    ASSERT_TRUE(waitUntil([&] { return window->listModel().rowCount() == 3; }));
    test::waitForIdle(window->loader());
    EXPECT_EQ(dialogs.shownMessages.back().title, QStringLiteral("恭喜"));
    QStringList names;
    // Column 5 of the list holds the customer's name.
    for (int r = 0; r < 3; ++r)
        names << window->listModel().cellText(r, 5);
    // The order in the list is not the point here, so the names are sorted; by character code that
    // gives 丙, 乙, 甲.
    names.sort();
    EXPECT_EQ(names, (QStringList{"丙", "乙", "甲"}));
    // After the restore the toolbar and the list must be usable again.
    EXPECT_TRUE(window->toolbar()->isEnabled());
    EXPECT_TRUE(window->listView()->isEnabled());
}

} // namespace
} // namespace qh
