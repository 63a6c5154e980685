#include "gui/app/main_window.h"
#include "gui/app/status_panels.h"
#include "gui/toolkit/date_box.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"

#include "main_window_fixture.h"
#include "qt_printers.h"
#include "wait.h"

#include <QAction>
#include <QClipboard>
#include <QDateEdit>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace qh;
using namespace qh::test;

namespace {

// The frame's outer size, as the form's numbers are meant.
void setOuterSize(MainWindow& w, QSize outer) {
    const QSize frame = w.frameGeometry().size() - w.size();
    w.resize(outer - frame);
    QApplication::processEvents();
}

TEST(StatusPanelFit, Panel0GivesUpOnlyTheRoomItsTextDoesNotNeed) {
    const struct {
        int available, needs0, needs1;
        int first, second;
    } cases[] = {
        {1200, 60, 460, 500, 700}, // room for both: panel 0 ends at 500
        {940, 60, 460, 480, 460},  // panel 0 shrinks just enough for panel 1's text
        {400, 60, 460, 60, 340},   // down to its own text; panel 1 is cut
        {40, 60, 460, 40, 0},      // not even panel 0's text fits
        {940, 600, 460, 500, 440}, // a scope label longer than 500 px keeps no more than 500
        {-5, 60, 460, 0, 0},
    };
    for (const auto& c : cases) {
        const PanelWidths w = fitStatusPanels(c.available, c.needs0, c.needs1);
        EXPECT_EQ(w.first, c.first) << c.available << " " << c.needs0 << " " << c.needs1;
        EXPECT_EQ(w.second, c.second) << c.available << " " << c.needs0 << " " << c.needs1;
    }
}

TEST_F(MainWindowTest, StatusPanelsShowTheMillionRecordTotalsWholeAt960AndCutTextsEndInDots) {
    start();
    const QString totals =
        QStringLiteral("当前共：1000000 个记录。总扣减：7518684.50 元，总金额：1009423034.05 元。");
    window->setStatusText(0, QStringLiteral("所有记录"));
    window->setStatusText(1, totals);
    StatusPanels* panels = window->statusPanels();

    setOuterSize(*window, {960, 600});
    EXPECT_EQ(panels->shownText(0), QStringLiteral("所有记录"));
    EXPECT_EQ(panels->shownText(1), totals);
    EXPECT_LT(panels->panelGeometry(0).right(), panels->panelGeometry(1).left());
    EXPECT_LE(panels->panelGeometry(1).right(), panels->width());

    // Wide enough for both: panel 0 keeps its 500 px.
    setOuterSize(*window, {1400, 600});
    EXPECT_EQ(panels->panelGeometry(0).width(), 500);
    EXPECT_EQ(panels->shownText(1), totals);

    // Too narrow for the totals: they end in "…", the whole text is the tooltip, and the
    // scope label keeps its own room.
    setOuterSize(*window, {420, 600});
    const QString cut = panels->shownText(1);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("…"))) << cut.toStdString();
    EXPECT_TRUE(totals.startsWith(cut.chopped(1)));
    EXPECT_EQ(panels->shownText(0), QStringLiteral("所有记录"));
    EXPECT_EQ(window->statusText(1), totals);
    for (QWidget* label : panels->findChildren<QWidget*>()) {
        if (label->geometry() == panels->panelGeometry(1)) {
            EXPECT_EQ(label->toolTip(), totals);
        }
    }
}

TEST_F(MainWindowTest, TheWholeTotalsLineFitsAt960ForAnyCountAndTwelveDigitAmounts) {
    start();
    setOuterSize(*window, {960, 600});
    StatusPanels* panels = window->statusPanels();
    const struct {
        int rows;
        double deductions, amounts;
    } cases[] = {
        {20000, 20160.5, 20160138.41},
        {9999999, 999999999999.99, 999999999999.99},
        {9999999, -999999999999.99, -999999999999.99},
        {1, 0, 0},
    };
    for (const QString& scope : {QStringLiteral("所有记录"), QStringLiteral("搜索结果")}) {
        for (const auto& c : cases) {
            const QString totals = totalsLine(c.rows, c.deductions, c.amounts);
            window->setStatusText(0, scope);
            window->setStatusText(1, totals);
            EXPECT_EQ(panels->shownText(1), totals);
            EXPECT_EQ(panels->shownText(0), scope);
            EXPECT_LE(panels->panelGeometry(1).right(), panels->width());
        }
    }
    // Drawn whole, not only laid out whole: the panel is as wide as the line needs.
    const QString widest = totalsLine(9999999, -999999999999.99, -999999999999.99);
    window->setStatusText(1, widest);
    EXPECT_GE(panels->panelGeometry(1).width(),
              QFontMetrics(panels->font()).horizontalAdvance(widest));
}

// Where panel 0 gives the totals just the room their text needs (a narrower window, or the
// shared book's name beside them), the text is still drawn whole: its width is measured to the
// fraction of a pixel, which a rounded measure would leave out and cut the last character for.
TEST_F(MainWindowTest, TotalsGivenJustTheirRoomAreDrawnWhole) {
    start();
    StatusPanels* panels = window->statusPanels();
    const QString totals = QStringLiteral("当前共：0 个记录。总扣减：0.00 元，总金额：0.00 元。");
    window->setStatusText(0, QStringLiteral("所有记录"));
    window->setStatusText(1, totals);
    for (int outer = 700; outer <= 900; outer += 10) {
        setOuterSize(*window, {outer, 600});
        EXPECT_EQ(panels->shownText(1), totals) << outer;
        EXPECT_EQ(panels->shownText(0), QStringLiteral("所有记录")) << outer;
    }
    window->showServerBook(ServerAddress::fromUrl(
        QStringLiteral("postgresql://xiaomei@192.168.1.10/qinghe"), nullptr));
    setOuterSize(*window, {960, 600});
    EXPECT_EQ(panels->shownText(1), totals);
    EXPECT_LE(panels->mapTo(window.get(), panels->panelGeometry(1).topRight()).x(),
              window->serverBookLabel()->mapTo(window.get(), QPoint(0, 0)).x());
}

TEST_F(MainWindowTest, CtrlCCopiesTheSelectedRowsVisibleCellsTabSeparated) {
    writeFixture(home.path(),
                 {{QStringLiteral("2024-01-01"), QStringLiteral("张三"), 1, 10},
                  {QStringLiteral("2024-01-02"), QStringLiteral("李\t四\n号"), 2, 20.5},
                  {QStringLiteral("2024-01-03"), QStringLiteral("王五"), 0, 30}});
    start();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    window->copySelectedRows();
    EXPECT_EQ(clipboard->text(), QStringLiteral("before")) << "nothing selected, nothing copied";

    // Rows 0 and 2 of the list (newest first), not next to each other; columns 1..13 without
    // the hidden id; a tab or line break inside a cell would split it and becomes a space.
    QItemSelectionModel* sel = window->listView()->selectionModel();
    sel->select(window->listModel().index(2, 1),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->select(window->listModel().index(0, 1),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->select(window->listModel().index(1, 1),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->select(window->listModel().index(0, 1),
                QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    const QString expected =
        QStringLiteral("2\t2024-01-02\t小美\t\t李 四 号\t\t\t\t2\t20.5\t\t已签收\t\n"
                       "3\t2024-01-01\t小美\t\t张三\t\t\t\t1\t10\t\t已签收\t");

    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->listView()->setFocus();
    QTest::keyClick(window->listView(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), expected);

    // The right-click menu's "复制" is the same command.
    clipboard->setText(QStringLiteral("before"));
    QAction* item = window->contextMenu()->actions().constLast();
    ASSERT_EQ(item->text(), QStringLiteral("复制"));
    item->trigger();
    EXPECT_EQ(clipboard->text(), expected);
}

TEST_F(MainWindowTest, ColumnWidthsTheUserSetAreKeptForTheNextStart) {
    const QString ini = home.filePath(QStringLiteral("data/settings.ini"));
    start();
    QSettings(ini, QSettings::IniFormat)
        .setValue(QStringLiteral("general/homePageUrl"), QStringLiteral("https://example.org/"));
    QHeaderView* header = window->listView()->horizontalHeader();
    header->resizeSection(5, 333);
    // Written once the drag rests, so a crash later loses nothing.
    auto kept = [&] {
        return QSettings(ini, QSettings::IniFormat).value(QStringLiteral("list/columnWidths"));
    };
    ASSERT_TRUE(waitUntil([&] { return kept().isValid(); }, 5000));
    EXPECT_EQ(kept(), QStringLiteral("60,150,100,100,333,135,200,200,80,90,100,100,200"));
    header->resizeSection(13, 90);
    window.reset(); // the window's end writes what is still pending

    start();
    header = window->listView()->horizontalHeader();
    EXPECT_EQ(header->sectionSize(5), 333);
    EXPECT_EQ(header->sectionSize(13), 90);
    EXPECT_EQ(header->sectionSize(2), 150);
    EXPECT_TRUE(window->listView()->isColumnHidden(0));
    EXPECT_EQ(QSettings(ini, QSettings::IniFormat).value(QStringLiteral("general/homePageUrl")),
              QStringLiteral("https://example.org/"));
    window.reset();

    // What cannot be a width keeps the column's own; a list of another length is not used.
    const struct {
        const char* kept;
        int column5, column6;
    } cases[] = {
        {"60,150,100,100,200,x,200,200,80,90,100,100,200", 200, 135},
        {"60,150,100,100,-4,99999,200,200,80,90,100,100,200", 120, 135},
        {"60,150,100,100,210", 120, 135},
        {"", 120, 135},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept);
        QSettings(ini, QSettings::IniFormat)
            .setValue(QStringLiteral("list/columnWidths"), QString::fromLatin1(c.kept));
        start();
        header = window->listView()->horizontalHeader();
        EXPECT_EQ(header->sectionSize(5), c.column5);
        EXPECT_EQ(header->sectionSize(6), c.column6);
        window.reset();
    }
}

TEST_F(MainWindowTest, DateBoxesReachBackToYear100AndTakeADateTypedWhole) {
    writeFixture(home.path(), {{QStringLiteral("1200-05-06"), QStringLiteral("古人"), 0, 1},
                               {QStringLiteral("2024-01-01"), QStringLiteral("今人"), 0, 2}});
    start();
    auto* from = qobject_cast<DateBox*>(window->dateFromEdit());
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(from->minimumDate(), QDate(100, 1, 1));
    EXPECT_EQ(window->dateToEdit()->minimumDate(), QDate(100, 1, 1));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    const QDate before(2026, 3, 4);
    const struct {
        const char* typed;
        Qt::Key last; // Qt::Key_unknown: nothing after the text
        QDate date;
    } cases[] = {
        {"2024-01-01", Qt::Key_unknown, QDate(2024, 1, 1)}, // taken as soon as it is whole
        {"2024-1-5", Qt::Key_Return, QDate(2024, 1, 5)},
        {"2023/12/31", Qt::Key_Tab, QDate(2023, 12, 31)},
        {"20240315", Qt::Key_Return, QDate(2024, 3, 15)},
        {"100-01-01", Qt::Key_Return, QDate(100, 1, 1)},
        {"99-12-31", Qt::Key_Return, before}, // before the earliest date
        {"2024-02-30", Qt::Key_Return, before},
        {"2024-0", Qt::Key_Escape, before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        from->setDate(before);
        from->setFocus();
        from->selectAll();
        QTest::keyClicks(from, QString::fromLatin1(c.typed));
        if (c.last != Qt::Key_unknown)
            QTest::keyClick(from, c.last);
        EXPECT_FALSE(from->isTypingWholeDate());
        EXPECT_EQ(from->date(), c.date);
        EXPECT_EQ(from->text(), c.date.toString(QStringLiteral("yyyy-MM-dd")));
    }

    // A range in the distant past finds its record.
    from->setDate(QDate(1200, 1, 1));
    window->dateToEdit()->setDate(QDate(1200, 12, 31));
    search(QStringLiteral("无"), QString());
    EXPECT_EQ(column(5), (QStringList{QStringLiteral("古人")}));
}

TEST_F(MainWindowTest, ACutCellShowsItsWholeTextAsTooltip) {
    const QString longName = QStringLiteral("欧阳长名字的客户从很远的地方来");
    writeFixture(home.path(), {{QStringLiteral("2024-01-01"), QStringLiteral("短名"), 0, 1},
                               {QStringLiteral("2024-01-02"), longName, 0, 2}});
    start();
    QTableView* list = window->listView();
    auto tooltipAt = [&](int row) {
        // A tooltip fades out for a moment after it is hidden; the next question waits for it.
        QToolTip::hideText();
        waitUntil([] { return !QToolTip::isVisible(); }, 2000);
        const QRect cell = list->visualRect(window->listModel().index(row, 5));
        QHelpEvent help(QEvent::ToolTip, cell.center(),
                        list->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(list->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    ASSERT_EQ(window->listModel().cellText(0, 5), longName);
    EXPECT_EQ(tooltipAt(0), longName);
    EXPECT_EQ(tooltipAt(1), QString());
    // Made wide enough, the long name is no longer cut.
    list->horizontalHeader()->resizeSection(5, 600);
    EXPECT_EQ(tooltipAt(0), QString());
}

TEST_F(MainWindowTest, AHeaderSortSaysSoWhileItSortsAndKeepsTheRowsShown) {
    writeFixture(home.path(), sameDay(500, QStringLiteral("2024-02-01"), 1, 1));
    start();
    QString during;
    int rowsDuring = -1;
    bool waitCursor = true;
    bool toolbarDuring = true;
    QObject::connect(&window->loader(), &ListLoader::sortStarted, window.get(), [&] {
        during = window->statusText(1);
        rowsDuring = window->listModel().rowCount();
        waitCursor = window->listView()->viewport()->testAttribute(Qt::WA_SetCursor);
        toolbarDuring = window->toolbar()->isEnabled();
    });
    window->onColumnHeaderClick(5);
    test::waitForIdle(window->loader());
    EXPECT_EQ(during, QStringLiteral("正在排序，请稍等……"));
    EXPECT_EQ(rowsDuring, 500) << "the old rows stay while the new order is sorted";
    EXPECT_FALSE(waitCursor);
    EXPECT_FALSE(toolbarDuring);
    EXPECT_TRUE(window->toolbar()->isEnabled());
    EXPECT_EQ(window->listModel().columnTitle(5), QStringLiteral("客户姓名 ↓"));
    EXPECT_EQ(window->statusText(1),
              QStringLiteral("当前共：500 个记录。总扣减：500.00 元，总金额：500.00 元。"));
    // 客户0 … 客户499 by their text, descending: 客户99 first, 客户0 last.
    EXPECT_EQ(column(5).first(), QStringLiteral("客户99"));
    EXPECT_EQ(column(5).last(), QStringLiteral("客户0"));
    EXPECT_EQ(column(1).first(), QStringLiteral("1"));
    EXPECT_EQ(column(1).last(), QStringLiteral("500"));
}

TEST_F(MainWindowTest, NamesSortInPinyinOrderAndLettersFindTheirPinyin) {
    writeFixture(home.path(), {{"2024-01-06", "张三", 1, 10},
                               {"2024-01-05", "阿强", 0, 20},
                               {"2024-01-04", "赵六", 0, 30},
                               {"2024-01-03", "陈七", 0, 40},
                               {"2024-01-02", "李四", 0, 50},
                               {"2024-01-01", "小张三", 0, 60}});
    start();
    EXPECT_EQ(window->searchEdit()->placeholderText(), QStringLiteral("可输入拼音或首字母"));

    // A click on the header itself, as the user makes it.
    QHeaderView* header = window->listView()->horizontalHeader();
    auto clickHeader = [&](int c) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(c) + 10, header->height() / 2));
    };
    clickHeader(5);
    test::waitForIdle(window->loader());
    EXPECT_EQ(column(5), (QStringList{"赵六", "张三", "小张三", "李四", "陈七", "阿强"}));
    EXPECT_EQ(window->listModel().columnTitle(5), QStringLiteral("客户姓名 ↓"));
    clickHeader(5);
    test::waitForIdle(window->loader());
    EXPECT_EQ(column(5), (QStringList{"阿强", "陈七", "李四", "小张三", "张三", "赵六"}));
    EXPECT_EQ(column(1), (QStringList{"1", "2", "3", "4", "5", "6"}));

    // What reads the list's order reads the sorted one: the copy of the selected rows.
    window->listView()->selectAll();
    window->listView()->setFocus();
    QTest::keyClick(window->listView(), Qt::Key_C, Qt::ControlModifier);
    const QStringList copied =
        QGuiApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(copied.size(), 6);
    EXPECT_TRUE(copied[0].contains(QStringLiteral("阿强")));
    EXPECT_TRUE(copied[5].contains(QStringLiteral("赵六")));

    // Initials typed into the search box find the names; the kept sort orders them.
    window->fieldCombo()->setCurrentText(QStringLiteral("客户姓名"));
    window->searchEdit()->clear();
    // Typed where the user typing it has the keyboard: Enter on the list opens the customers.
    window->searchEdit()->setFocus();
    QTest::keyClicks(window->searchEdit(), QStringLiteral("ZS"));
    QTest::keyClick(window->searchEdit(), Qt::Key_Return);
    test::waitForIdle(window->loader());
    EXPECT_EQ(column(5), (QStringList{"小张三", "张三"}));
    EXPECT_EQ(window->statusText(1),
              QStringLiteral("当前共：2 个记录。总扣减：1.00 元，总金额：70.00 元。"));
    // 不包含 leaves out what 包含 finds.
    window->matchCombo()->setCurrentText(QStringLiteral("不包含"));
    window->searchButton()->click();
    test::waitForIdle(window->loader());
    EXPECT_EQ(column(5), (QStringList{"阿强", "陈七", "李四", "赵六"}));
    // Every record, still in the kept order.
    window->showAllButton()->click();
    test::waitForIdle(window->loader());
    EXPECT_EQ(column(5), (QStringList{"阿强", "陈七", "李四", "小张三", "张三", "赵六"}));
    EXPECT_EQ(window->listModel().columnTitle(5), QStringLiteral("客户姓名 ↑"));
}

} // namespace
