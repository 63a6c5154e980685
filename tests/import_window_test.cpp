#include "base/dialog_seam.h"
#include "db/customer_database.h"
#include "entry/entry_grid_model.h"
#include "entry/entry_import.h"
#include "entry_grid_fixture.h"
#include "export/backup.h"
#include "gui/app/main_window.h"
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
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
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

QStringList column(const EntryGridModel& m, int c) {
    return test::gridColumn(m, c);
}

QStringList numbers(int n) {
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << QString::number(i);
    return out;
}

// A CSV of customers named 客户1 .. 客户n, with a header in another order than the grid's.
QByteArray customersCsv(int n) {
    QByteArray out = "联系电话,客户姓名,金额\r\n";
    for (int i = 1; i <= n; ++i)
        out +=
            "1380000" + QByteArray::number(1000 + i) + ",客户" + QByteArray::number(i) + ",1.5\r\n";
    return out;
}

class ImportWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        paths = AppPaths::fromProgramFolder(home.path());
        ensureDatabaseFile(paths);
        window = std::make_unique<MainWindow>(db, dialogs, home.path());
        ASSERT_TRUE(window->onMainWindowCreated());
        window->show();
        test::waitForIdle(window->loader());
    }

    QString writeFile(const char* name, const QByteArray& bytes) {
        const QString path = home.filePath(QString::fromUtf8(name));
        EXPECT_TRUE(test::writeFile(path, bytes));
        return path;
    }

    // Runs body while the entry window that command opens is shown and ready.
    void withEntryWindow(const std::function<void()>& command,
                         const std::function<void(EntryWindow&)>& body) {
        bool shown = false;
        window->onEntryWindowShown = [&](QDialog& d) {
            shown = true;
            auto& entry = static_cast<EntryWindow&>(d);
            QSignalSpy numbered(&entry.controller(), &EntryController::numberingFinished);
            EXPECT_TRUE(waitUntil([&] { return !numbered.isEmpty(); }));
            EXPECT_TRUE(waitUntil([&] { return !entry.controller().isBusy(); }));
            body(entry);
            // Closed without the question about unsaved rows: that question has tests of its own.
            if (entry.isVisible())
                entry.done(QDialog::Rejected);
        };
        command();
        window->onEntryWindowShown = nullptr;
        EXPECT_TRUE(shown);
    }

    // Clicks "导入表格" with the file chosen in its dialog and waits for the import to end.
    static void importThroughButton(EntryWindow& w, ScriptedDialogs& dialogs, const QString& file) {
        QSignalSpy done(&w.importer(), &EntryImporter::importFinished);
        dialogs.openFileAnswers.push_back(file);
        w.importButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }, 60000));
    }

    qint64 storedCount() {
        ResultSet rs = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
        return rs.atEnd() ? -1 : rs.integer64At(0);
    }

    QTemporaryDir home;
    AppPaths paths;
    CustomerDatabase db;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;
};

TEST_F(ImportWindowTest, RowsGoAfterTheTypedOnesAndReachTheDatabaseOnlyThroughTheSave) {
    const QString file = writeFile("三个.csv", customersCsv(3));
    QSignalSpy loads(&window->loader(), &ListLoader::loadFinished);
    withEntryWindow(
        [&] { window->toolbarActions().at(0)->trigger(); },
        [&](EntryWindow& w) {
            EntryGridModel& g = w.grid();
            ASSERT_TRUE(w.importButton()->isVisible());
            EXPECT_EQ(w.importButton()->text(), QStringLiteral("导入表格"));
            g.setCellText(0, col::kName, QStringLiteral("手填甲"));
            g.setCellText(1, col::kRemark, QStringLiteral("只有备注")); // the last used row
            importThroughButton(w, dialogs, file);

            ASSERT_EQ(dialogs.shownOpenFileDialogs.size(), 1u);
            EXPECT_EQ(dialogs.shownOpenFileDialogs[0].filter,
                      QStringLiteral("表格文件 (*.xlsx *.xls *.csv)"));
            EXPECT_TRUE(dialogs.shownMessages.empty());
            // Twenty rows are room enough: the grid keeps its size, renumbered.
            EXPECT_EQ(g.rowCount(), 20);
            QStringList names = {"手填甲", "", "客户1", "客户2", "客户3"};
            while (names.size() < 20)
                names << QString();
            EXPECT_EQ(column(g, col::kName), names);
            EXPECT_EQ(g.cellText(2, col::kPhone), QStringLiteral("13800001001"));
            EXPECT_EQ(g.data(g.index(2, col::kAmount)).toString(), QStringLiteral("1.5"));
            EXPECT_EQ(column(g, col::kId), numbers(20));
            EXPECT_EQ(w.statusText(0), QStringLiteral("已导入 3 行，请核对后点“保存数据”"));
            EXPECT_EQ(storedCount(), 0);
            EXPECT_TRUE(w.saveButton()->isEnabled());
            EXPECT_TRUE(w.importButton()->isEnabled());
            EXPECT_TRUE(w.rowCountButton()->isEnabled());

            QSignalSpy saved(&w.controller(), &EntryController::saveFinished);
            w.saveButton()->click();
            ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }));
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
            g.setRows(std::move(full));
            importThroughButton(w, dialogs, writeFile("5.csv", customersCsv(5)));
            EXPECT_EQ(g.rowCount(), kMaxEntryRows);
            EXPECT_EQ(g.cellText(kMaxEntryRows - 1, col::kName), QStringLiteral("客户3"));
            EXPECT_EQ(w.rowCountEdit()->text(), QString::number(kMaxEntryRows));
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
        cutWorkbook.chop(cutWorkbook.size() / 3);
    }
    const Case cases[] = {
        {"a damaged workbook", cutWorkbook, "文件已损坏"},
        {"no header row", "姓名,电话\n张三,1\n", "没有找到标题行"},
        {"a header and nothing under it", "客户姓名,电话\n", "标题行下面没有客户数据"},
    };
    withEntryWindow(
        [&] { window->toolbarActions().at(0)->trigger(); },
        [&](EntryWindow& w) {
            EntryGridModel& g = w.grid();
            g.setCellText(0, col::kName, QStringLiteral("手填"));
            for (const Case& c : cases) {
                dialogs.shownMessages.clear();
                importThroughButton(w, dialogs, writeFile("bad.xlsx", c.bytes));
                SCOPED_TRACE(c.what);
                ASSERT_EQ(dialogs.shownMessages.size(), 1u);
                const MessageBoxRequest& m = dialogs.shownMessages[0];
                EXPECT_EQ(m.title, QStringLiteral("青禾提醒您："));
                EXPECT_EQ(m.icon, MessageIcon::Error);
                EXPECT_TRUE(m.text.contains(QString::fromUtf8(c.reason))) << m.text.toStdString();
                EXPECT_TRUE(m.text.endsWith(QStringLiteral("没有导入任何客户。")));
                EXPECT_EQ(g.rowCount(), 20);
                EXPECT_EQ(column(g, col::kName).join(QString()), QStringLiteral("手填"));
                EXPECT_TRUE(w.saveButton()->isEnabled());
                EXPECT_TRUE(w.importButton()->isEnabled());
            }
        });
}

TEST_F(ImportWindowTest, ANamedPipeIsRefusedAndTheWindowNeverWaitsForIt) {
    const QString fifo = home.filePath(QStringLiteral("管道.csv"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Should the read open the pipe all the same, a writer that comes and goes lets it end.
    std::atomic<bool> done{false};
    std::thread unblock([&] {
        for (int i = 0; i < 500 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) {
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
            ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 3000));
            ASSERT_EQ(dialogs.shownMessages.size(), 1u);
            EXPECT_TRUE(dialogs.shownMessages[0].text.contains(QStringLiteral("命名管道")))
                << dialogs.shownMessages[0].text.toStdString();
            EXPECT_TRUE(w.saveButton()->isEnabled());
        });
    done = true;
    unblock.join();
}

TEST_F(ImportWindowTest, TheStatusBarNamesTheRowsWhoseAmountsOrDatesAreUnreadable) {
    const QString file =
        writeFile("金额.csv", "客户姓名,金额,交易日期\n甲,¥12.50,2024-03-01\n乙,8,3/9/2024\n"
                              "丙,(5),2024-03-02\n");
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
                        EXPECT_EQ(w.grid().cellText(0, col::kName), QStringLiteral("客户100001"));
                        save(w);
                    });
    ResultSet rs = db.query(QStringLiteral("SELECT count(*), count(DISTINCT xm) FROM khlist_tolu"));
    EXPECT_EQ(rs.integer64At(0), total);
    EXPECT_EQ(rs.integer64At(1), total);
    // The whole file was taken: a further import of it starts from its top, unasked.
    dialogs.shownMessages.clear();
    withEntryWindow([&] { window->toolbarActions().at(0)->trigger(); },
                    [&](EntryWindow& w) {
                        importThroughButton(w, dialogs, writeFile("小.csv", customersCsv(3)));
                        EXPECT_TRUE(dialogs.shownMessages.empty());
                        EXPECT_EQ(w.grid().cellText(0, col::kName), QStringLiteral("客户1"));
                    });
}

TEST_F(ImportWindowTest, TheMainWindowsImportOpensTheEntryWindowWithTheFilesRows) {
    ASSERT_TRUE(test::writeXlsx(home.filePath(QStringLiteral("客户.xlsx")),
                                {{QStringLiteral("序号"), QStringLiteral("客户姓名")},
                                 {1.0, QStringLiteral("张三")},
                                 {2.0, QStringLiteral("李四")}}));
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
        dialogs.openFileAnswers.push_back(home.filePath(QStringLiteral("客户.xlsx")));
        withEntryWindow([&] { command->trigger(); },
                        [&](EntryWindow& w) {
                            EntryGridModel& g = w.grid();
                            ASSERT_TRUE(waitUntil([&] {
                                return g.cellText(1, col::kName) == QStringLiteral("李四");
                            }));
                            EXPECT_EQ(w.windowTitle(), QStringLiteral("添加新客户"));
                            EXPECT_EQ(window->entryState().entryMode, EntryMode::Add);
                            EXPECT_EQ(g.cellText(0, col::kName), QStringLiteral("张三"));
                            EXPECT_EQ(column(g, col::kId), numbers(20));
                            EXPECT_EQ(storedCount(), 0);
                        });
    }
    // A cancel in the file dialog opens no window; an entry window opened later imports nothing.
    bool opened = false;
    window->onEntryWindowShown = [&](QDialog& d) {
        opened = true;
        d.reject();
    };
    fromMenu->trigger();
    EXPECT_FALSE(opened);
    window->onEntryWindowShown = nullptr;
    withEntryWindow([&] { window->toolbarActions().at(0)->trigger(); },
                    [&](EntryWindow& w) {
                        QTest::qWait(200);
                        EXPECT_TRUE(column(w.grid(), col::kName).join(QString()).isEmpty());
                    });
}

// A workbook LibreOffice saved as XLS comes into the grid as its cells showed it; the same
// workbook with one string's option byte damaged (a file that used to kill the program) is
// refused with its reason, and the rows typed before stay.
TEST_F(ImportWindowTest, AnXlsWorkbookComesInAsItShowedAndADamagedOneLeavesTheGridAlone) {
    const QByteArray saved = test::readFile(QStringLiteral(QH_TEST_DATA "/lo-biff8.xls"));
    ASSERT_FALSE(saved.isEmpty());
    QByteArray damaged = saved;
    const qsizetype flag = damaged.indexOf(QByteArray::fromHex("040001a25b")) + 2;
    ASSERT_GT(flag, 2);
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

            importThroughButton(w, dialogs, writeFile("客户.xls", saved));
            EXPECT_EQ(g.cellText(0, col::kName), QStringLiteral("手填"));
            EXPECT_EQ(g.cellText(1, col::kName), QStringLiteral("张三")); // a formula
            EXPECT_EQ(g.cellText(1, col::kCode), QStringLiteral("007"));
            EXPECT_EQ(g.cellText(1, col::kPhone), QStringLiteral("07551234567"));
            EXPECT_EQ(g.cellText(1, col::kOrder), QStringLiteral("SF000123"));
            EXPECT_EQ(g.cellText(1, col::kTradeDate), QStringLiteral("2100-03-01"));
            EXPECT_EQ(g.cellText(1, col::kStatus), QStringLiteral("TRUE"));
            EXPECT_EQ(g.cellText(2, col::kCode), QStringLiteral("09:05:03"));
            EXPECT_EQ(g.cellText(2, col::kTradeDate), QStringLiteral("9999-12-31"));
            EXPECT_EQ(g.cellText(2, col::kRemark).size(), 8500);
            EXPECT_EQ(g.cellText(3, col::kTradeDate), QStringLiteral("2024-03-08"));
            EXPECT_EQ(g.cellText(3, col::kRemark).size(), 16400);
            if (qEnvironmentVariableIsSet("QH_GRAB"))
                w.grab().save(qEnvironmentVariable("QH_GRAB"));
        });
}

TEST_F(ImportWindowTest, EditModeHasNoImportAndTheButtonFitsBesideTheSave) {
    ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (xm) VALUES ('张三')")).ok);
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
                w.resize(outer - (w.frameGeometry().size() - w.size()));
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
            EXPECT_FALSE(w.importButton()->icon().isNull()); // wide enough for its icon at 1200
        });
}

TEST_F(ImportWindowTest, ClosingTheWindowWhileAFileIsReadEndsCleanly) {
    const QString big = writeFile("大.csv", customersCsv(200000));
    withEntryWindow([&] { window->toolbarActions().at(0)->trigger(); },
                    [&](EntryWindow& w) {
                        dialogs.openFileAnswers.push_back(big);
                        w.importButton()->click();
                        EXPECT_TRUE(w.importer().isImporting());
                        EXPECT_FALSE(w.saveButton()->isEnabled());
                        EXPECT_EQ(w.statusText(0), QStringLiteral("正在读取表格文件……"));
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
    ASSERT_TRUE(db.execute(QStringLiteral("DELETE FROM khlist_tolu WHERE xm = '乙'")).ok);
    window->onShowAllClicked();
    test::waitForIdle(window->loader());
    ASSERT_EQ(window->listModel().rowCount(), 2);

    QAction* restore = window->toolbarActions().at(6)->menu()->actions().at(1);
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
    ASSERT_TRUE(waitUntil([&] { return window->listModel().rowCount() == 3; }));
    test::waitForIdle(window->loader());
    EXPECT_EQ(dialogs.shownMessages.back().title, QStringLiteral("恭喜"));
    QStringList names;
    for (int r = 0; r < 3; ++r)
        names << window->listModel().cellText(r, 5);
    names.sort();
    EXPECT_EQ(names, (QStringList{"丙", "乙", "甲"}));
    EXPECT_TRUE(window->toolbar()->isEnabled());
    EXPECT_TRUE(window->listView()->isEnabled());
}

} // namespace
} // namespace qh
