#include "base/settings.h"
#include "gui/app/main_window.h"
#include "gui/entry/entry_window.h"
#include "gui/print/free_print_dialog.h"
#include "gui/print/print_preview_window.h"
#include "list/customer_list_model.h"

#include "main_window_fixture.h"
#include "wait.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

// The main window as a seller works in it all day: the keys of its commands, what it keeps over
// a restart, and its columns when it is maximised. CTest runs these on an offscreen screen of
// 1920 x 1080 (support/wide_screen.json), wider than the list's columns.
namespace {

using namespace qh;
using namespace qh::test;

const std::vector<Customer> kFour = {
    {QStringLiteral("2024-03-07"), QStringLiteral("张三"), 10, 100},
    {QStringLiteral("2025-01-02"), QStringLiteral("李四"), 2.5, 0.126},
    {QStringLiteral("2024-03-07"), QStringLiteral("张伟"), 0, 250},
    {QStringLiteral("2023-12-31"), QStringLiteral("王五"), 0, 900.5},
};

class WindowLayoutTest : public MainWindowTest {
protected:
    // The window started and active, so that its keys reach it as a seller's would.
    void startActive() {
        start();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // A restart as the seller makes one: the window closed, the program ended, started again.
    void restart() {
        window->close();
        window.reset();
        startActive();
    }

    void select(std::initializer_list<int> rows) {
        window->listView()->clearSelection();
        for (const int r : rows)
            window->listView()->selectionModel()->select(window->listModel().index(r, 1),
                                                         QItemSelectionModel::Select |
                                                             QItemSelectionModel::Rows);
    }

    void clickHeader(int c) {
        QHeaderView* header = window->listView()->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(c) + 10, header->height() / 2));
        test::waitForIdle(window->loader());
    }

    QHeaderView* header() const { return window->listView()->horizontalHeader(); }

    int columnsWidth() const {
        int sum = 0;
        for (int c = 1; c < CustomerListModel::kColumns; ++c)
            sum += header()->sectionSize(c);
        return sum;
    }

    QString settingsFile() const { return home.filePath(QStringLiteral("data/settings.ini")); }
};

// ------------------------------------------------------------------ keys

TEST_F(WindowLayoutTest, EachKeyRunsItsCommandWhereTheSellerPressesIt) {
    writeFixture(home.path(), kFour);
    startActive();
    QTableView* list = window->listView();
    QLineEdit* text = window->searchEdit();
    const QString backup = home.filePath(QStringLiteral("键盘备份"));

    struct Case {
        const char* what;
        std::function<void()> before; // what the seller did first
        QWidget* focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"Ctrl+N: the entry window for new customers", [&] { select({1}); }, list, Qt::Key_N,
         Qt::ControlModifier, [&] { EXPECT_EQ(openedEntries, std::vector{EntryMode::Add}); }},
        {"F2 on selected rows: their entry window",
         [&] {
             select({1, 2});
         },
         list,
         Qt::Key_F2,
         {},
         [&] { EXPECT_EQ(openedEntries, std::vector{EntryMode::Edit}); }},
        {"F2 from the search text too",
         [&] { select({1}); },
         text,
         Qt::Key_F2,
         {},
         [&] { EXPECT_EQ(openedEntries, std::vector{EntryMode::Edit}); }},
        {"Enter on the list: the selected rows' entry window",
         [&] { select({0}); },
         list,
         Qt::Key_Return,
         {},
         [&] { EXPECT_EQ(openedEntries, std::vector{EntryMode::Edit}); }},
        {"Enter of the number pad on the list", [&] { select({0}); }, list, Qt::Key_Enter,
         Qt::KeypadModifier, [&] { EXPECT_EQ(openedEntries, std::vector{EntryMode::Edit}); }},
        {"F2 with nothing selected: new customers",
         [&] { list->clearSelection(); },
         list,
         Qt::Key_F2,
         {},
         [&] { EXPECT_EQ(openedEntries, std::vector{EntryMode::Add}); }},
        {"Ctrl+F: to the search text, ready to be typed over",
         [&] {
             window->fieldCombo()->setCurrentText(QStringLiteral("客户姓名"));
             text->setText(QStringLiteral("张"));
         },
         list, Qt::Key_F, Qt::ControlModifier,
         [&] {
             EXPECT_EQ(QApplication::focusWidget(), text);
             EXPECT_EQ(text->selectedText(), QStringLiteral("张"));
             EXPECT_TRUE(openedEntries.empty());
         }},
        {"Enter in the search text searches (and opens nothing)",
         [] {},
         text,
         Qt::Key_Return,
         {},
         [&] {
             test::waitForIdle(window->loader());
             EXPECT_EQ(window->statusText(0), QStringLiteral("搜索结果"));
             EXPECT_EQ(window->listModel().rowCount(), 2);
             EXPECT_TRUE(openedEntries.empty());
         }},
        {"F5: every record again",
         [] {},
         text,
         Qt::Key_F5,
         {},
         [&] {
             test::waitForIdle(window->loader());
             EXPECT_EQ(window->statusText(0), QStringLiteral("所有记录"));
             EXPECT_EQ(window->listModel().rowCount(), 4);
             EXPECT_EQ(text->text(), QStringLiteral("张")) << "the bar keeps its contents";
         }},
        {"Ctrl+F with the field 无: to the field, where a search begins",
         [&] { window->fieldCombo()->setCurrentText(QStringLiteral("无")); }, list, Qt::Key_F,
         Qt::ControlModifier,
         [&] { EXPECT_EQ(QApplication::focusWidget(), window->fieldCombo()); }},
        {"Ctrl+E: the export, also while typing in the search text (no end of line there)",
         [&] {
             window->fieldCombo()->setCurrentText(QStringLiteral("客户姓名"));
             text->setCursorPosition(0);
         },
         text, Qt::Key_E, Qt::ControlModifier,
         [&] {
             ASSERT_EQ(dialogs.shownFileDialogs.size(), 1u);
             EXPECT_EQ(dialogs.shownFileDialogs[0].title, QStringLiteral("导出客户信息表格"));
             EXPECT_EQ(text->cursorPosition(), 0);
         }},
        {"Ctrl+B: the backup, and its box names the file",
         [&] { dialogs.fileAnswers.push_back(backup); }, list, Qt::Key_B, Qt::ControlModifier,
         [&] {
             ASSERT_EQ(dialogs.shownFileDialogs.size(), 1u);
             EXPECT_EQ(dialogs.shownFileDialogs[0].title, QStringLiteral("备份为"));
             // Copied beside the window, which says the outcome once the copy is whole.
             EXPECT_TRUE(test::waitUntil([&] { return !window->isRunningFileCommand(); }));
             ASSERT_EQ(dialogs.shownMessages.size(), 1u);
             EXPECT_EQ(dialogs.shownMessages[0].text,
                       QStringLiteral("数据库备份成功！！！\n备份文件：%1")
                           .arg(QDir::toNativeSeparators(backup + QStringLiteral(".tolu"))));
             EXPECT_TRUE(QFileInfo::exists(backup + QStringLiteral(".tolu")));
         }},
        {"Ctrl+P: the print settings of this page", [] {}, list, Qt::Key_P, Qt::ControlModifier,
         [&] {
             const auto shown = window->findChildren<FreePrintDialog*>();
             ASSERT_EQ(shown.size(), 1);
             EXPECT_TRUE(shown[0]->isVisible());
             shown[0]->close();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openedEntries.clear();
        dialogs.shownFileDialogs.clear();
        dialogs.shownMessages.clear();
        // A modal window of the case before has gone: the main window is the seller's again.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        c.before();
        c.focus->setFocus();
        QTest::keyClick(c.focus, c.key, c.modifiers);
        c.check();
    }

    // While a load runs the toolbar is off, and so are its keys: nothing opens on the rows the
    // load replaces. (The load is held in its query meanwhile.)
    {
        ConnectionHolder holder(db);
        window->showAllButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !window->toolbar()->isEnabled(); }, 5000));
        openedEntries.clear();
        dialogs.shownFileDialogs.clear();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        select({0});
        list->setFocus();
        for (const Qt::Key key : {Qt::Key_N, Qt::Key_E, Qt::Key_B})
            QTest::keyClick(list, key, Qt::ControlModifier);
        QTest::keyClick(list, Qt::Key_F2);
        QTest::keyClick(list, Qt::Key_Return);
        EXPECT_TRUE(openedEntries.empty());
        EXPECT_TRUE(dialogs.shownFileDialogs.empty());
        EXPECT_TRUE(window->loader().isLoading());
    }
    test::waitForIdle(window->loader());
    EXPECT_TRUE(window->toolbar()->isEnabled());
}

TEST_F(WindowLayoutTest, TheKeysAreNamedInTooltipsAndMenus) {
    startActive();
    auto tooltip = [&](int button) {
        QWidget* b = window->toolbar()->widgetForAction(window->toolbarActions().at(button - 1));
        return b ? b->toolTip() : QString();
    };
    EXPECT_EQ(tooltip(1), QStringLiteral("添加新客户（Ctrl+N）"));
    EXPECT_EQ(tooltip(2), QStringLiteral("修改客户（F2、Enter）"));
    EXPECT_EQ(tooltip(3), QStringLiteral("删除客户（Del）"));
    EXPECT_EQ(tooltip(4), QStringLiteral("查看所有（F5）"));
    EXPECT_EQ(tooltip(6), QStringLiteral("导出表格（Ctrl+E）"));
    EXPECT_EQ(tooltip(7), QStringLiteral("备份数据（Ctrl+B）"));
    EXPECT_EQ(tooltip(8), QStringLiteral("打印本页（Ctrl+P）"));
    EXPECT_EQ(window->showAllButton()->toolTip(), QStringLiteral("查看所有（F5）"));
    EXPECT_EQ(window->searchEdit()->toolTip(), QStringLiteral("搜索内容（Ctrl+F）"));

    // Menus show the key beside the item.
    QStringList shown;
    for (QAction* a : window->contextMenu()->actions())
        if (!a->shortcut().isEmpty())
            shown << a->text() + u' ' + a->shortcut().toString(QKeySequence::NativeText);
    EXPECT_EQ(shown, (QStringList{"添加客户 Ctrl+N", "修改客户 F2", "删除客户 Del", "撤销 Ctrl+Z",
                                  "所有客户 F5", "复制 Ctrl+C"}));
    EXPECT_EQ(window->toolbarActions().at(5)->menu()->actions().at(0)->shortcut(),
              QKeySequence(QStringLiteral("Ctrl+E")));
    EXPECT_EQ(window->toolbarActions().at(6)->menu()->actions().at(0)->shortcut(),
              QKeySequence(QStringLiteral("Ctrl+B")));
    // Ctrl+Z is 撤销's alone, shown in the menu of 删除客户 and in its tooltip.
    QStringList undoing;
    for (QAction* a : window->findChildren<QAction*>())
        if (a->shortcuts().contains(QKeySequence::Undo))
            undoing << a->text();
    EXPECT_EQ(undoing, QStringList{"撤销"});
    const QList<QAction*> deleting = window->toolbarActions().at(2)->menu()->actions();
    ASSERT_EQ(deleting.size(), 3);
    EXPECT_EQ(deleting[1], window->undoAction());
    EXPECT_EQ(deleting[2]->text(), QStringLiteral("回收站…"));
    EXPECT_EQ(window->undoAction()->toolTip(), QStringLiteral("撤销（Ctrl+Z）"));
}

// ------------------------------------------------------------------ kept over a restart

TEST_F(WindowLayoutTest, ARestartKeepsThePlaceTheSizeTheMaximisedStateAndTheSort) {
    writeFixture(home.path(), kFour);
    startActive();
    window->setGeometry(130, 90, 1100, 700);
    // Placed once the window system has taken the move (no fixed wait for it).
    ASSERT_TRUE(waitUntil([&] { return window->geometry() == QRect(130, 90, 1100, 700); }))
        << "placed at " << window->geometry().x() << "," << window->geometry().y();
    const QRect placed = window->geometry();
    // 金额 twice: going up.
    clickHeader(10);
    clickHeader(10);
    ASSERT_EQ(window->listModel().columnTitle(10), QStringLiteral("金额 ↑"));
    const QStringList upByAmount = {"2", "1", "3", "4"};
    ASSERT_EQ(window->listModel().cellText(0, 0), QStringLiteral("2"));

    restart();
    EXPECT_EQ(window->geometry(), placed);
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(window->listModel().columnTitle(10), QStringLiteral("金额 ↑"));
    QStringList ids;
    for (int r = 0; r < window->listModel().rowCount(); ++r)
        ids << window->listModel().cellText(r, 0);
    EXPECT_EQ(ids, upByAmount);
    // The next click on the kept column turns it, as if it had been clicked in this run.
    clickHeader(10);
    EXPECT_EQ(window->listModel().columnTitle(10), QStringLiteral("金额 ↓"));

    // Maximised it starts maximised, with its place kept for when it is no longer. (Going back
    // there is the desktop's part; the offscreen platform forgets the place of a window that
    // was maximised when it was made.)
    window->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }));
    restart();
    EXPECT_TRUE(window->isMaximized());
    EXPECT_EQ(window->normalGeometry(), placed);
    EXPECT_EQ(window->listModel().columnTitle(10), QStringLiteral("金额 ↓"));
    window->showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isMaximized(); }));
    window->setGeometry(placed);

    // The default order (a click on the hidden id column) is kept as no sort at all.
    window->onColumnHeaderClick(0);
    restart();
    EXPECT_EQ(window->listModel().columnTitle(10), QStringLiteral("金额"));
    EXPECT_EQ(window->listModel().cellText(0, 0), QStringLiteral("2"));
    EXPECT_EQ(window->listModel().cellText(3, 0), QStringLiteral("4"));

    // A place on no screen any more comes back onto the screen; a sort of no column is none.
    window->setGeometry(5000, 3000, 900, 600);
    window->close();
    window.reset();
    QSettings(settingsFile(), QSettings::IniFormat)
        .setValue(QStringLiteral("list/sortColumn"), QStringLiteral("nope"));
    startActive();
    EXPECT_TRUE(window->screen()->availableGeometry().intersects(window->frameGeometry()));
    EXPECT_EQ(window->listModel().columnTitle(10), QStringLiteral("金额"));
}

// ------------------------------------------------------------------ maximised

TEST_F(WindowLayoutTest, MaximisedTheLastColumnsTakeTheSpareWidthAndTheSellersWidthsWin) {
    writeFixture(home.path(), kFour);
    {
        CustomerDatabase w;
        ASSERT_TRUE(w.open(home.filePath(QStringLiteral("data/khb.qhdb")), false).ok);
        ASSERT_TRUE(w.execute(QStringLiteral("UPDATE khlist_tolu SET kddh = '4937417001234567'")));
    }
    startActive();
    std::vector<int> own;
    for (int c = 0; c < CustomerListModel::kColumns; ++c)
        own.push_back(CustomerListModel::columnWidth(c));
    ASSERT_EQ(header()->sectionSize(11), own[11]);
    ASSERT_GT(columnsWidth(), header()->viewport()->width()) << "960 px: the list scrolls";

    window->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }));
    QApplication::processEvents();
    const int room = header()->viewport()->width();
    ASSERT_GT(room, 1700);
    // The columns fill the list exactly: no room left over, nothing to scroll.
    EXPECT_EQ(columnsWidth(), room);
    for (int c = 1; c <= 10; ++c)
        EXPECT_EQ(header()->sectionSize(c), own[size_t(c)]) << c;
    for (int c = 11; c <= 13; ++c)
        EXPECT_GT(header()->sectionSize(c), own[size_t(c)]) << c;
    // The order number is not cut any more.
    const QFontMetrics metrics(window->listView()->font());
    EXPECT_GT(header()->sectionSize(11),
              metrics.horizontalAdvance(QStringLiteral("4937417001234567")) + 8);

    // The seller's width wins: 单号 stays as dragged, the others take what is left.
    header()->resizeSection(11, 90);
    QApplication::processEvents();
    EXPECT_EQ(header()->sectionSize(11), 90);
    EXPECT_EQ(columnsWidth(), room);
    EXPECT_GT(header()->sectionSize(13), own[13]);
    // Back to its place, every column is as the seller left it.
    window->showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isMaximized(); }));
    QApplication::processEvents();
    EXPECT_EQ(header()->sectionSize(11), 90);
    EXPECT_EQ(header()->sectionSize(12), own[12]);
    EXPECT_EQ(header()->sectionSize(13), own[13]);

    // Kept are the seller's widths, never the grown ones.
    window->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }));
    restart();
    EXPECT_EQ(Settings(settingsFile()).columnWidths(),
              QStringLiteral("60,150,100,100,120,135,200,200,80,90,90,100,200"));
    ASSERT_TRUE(window->isMaximized());
    QApplication::processEvents();
    EXPECT_EQ(header()->sectionSize(11), 90);
    EXPECT_EQ(columnsWidth(), header()->viewport()->width());

    // When the seller has sized all three last columns, 通讯地址 takes the room.
    header()->resizeSection(12, 80);
    header()->resizeSection(13, 150);
    QApplication::processEvents();
    EXPECT_EQ(header()->sectionSize(12), 80);
    EXPECT_EQ(header()->sectionSize(13), 150);
    EXPECT_GT(header()->sectionSize(7), own[7]);
    EXPECT_EQ(columnsWidth(), header()->viewport()->width());
}

// ------------------------------------------------------------------ the import dialog

TEST_F(WindowLayoutTest, TheImportDialogOpensWhereTheLastImportCameFrom) {
    const QString supplier = home.filePath(QStringLiteral("供应商表格"));
    ASSERT_TRUE(QDir().mkpath(supplier));
    const QString file = QDir(supplier).filePath(QStringLiteral("三月.csv"));
    {
        QFile csv(file);
        ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
        csv.write(
            "\xbf\xcd\xbb\xa7\xd0\xd5\xc3\xfb\r\n\xd5\xc5\xc8\xfd\r\n"); // 客户姓名 / 张三 (GBK)
    }
    startActive();
    // The first import asks where Qt's dialog starts.
    dialogs.openFileAnswers.push_back(file);
    window->importCustomers();
    ASSERT_EQ(dialogs.shownOpenFileDialogs.size(), 1u);
    EXPECT_TRUE(dialogs.shownOpenFileDialogs[0].folder.isEmpty());
    EXPECT_EQ(openedEntries, std::vector{EntryMode::Add});

    // The next, from the toolbar's menu, from the entry window's own button and after a restart.
    window->toolbarActions().at(5)->menu()->actions().at(1)->trigger();
    window->onEntryWindowShown = [&](QDialog& d) {
        auto& entry = static_cast<EntryWindow&>(d);
        entry.importButton()->click();
        entry.reject();
    };
    window->toolbarActions().at(0)->trigger();
    restart();
    window->toolbarActions().at(5)->menu()->actions().at(1)->trigger();
    ASSERT_EQ(dialogs.shownOpenFileDialogs.size(), 4u);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(QDir(dialogs.shownOpenFileDialogs[i].folder), QDir(supplier)) << i;

    // A folder that is gone is not offered.
    ASSERT_TRUE(QDir(supplier).removeRecursively());
    window->toolbarActions().at(5)->menu()->actions().at(1)->trigger();
    ASSERT_EQ(dialogs.shownOpenFileDialogs.size(), 5u);
    EXPECT_TRUE(dialogs.shownOpenFileDialogs[4].folder.isEmpty());
}

} // namespace
