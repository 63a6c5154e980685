/*
 * Exercises the free-print feature from the settings dialog through the preview to PDF and printer
 * output, using GoogleTest and real Qt widgets. Dialog choices go into print.ini and into a
 * ReportTable, which PrintPreviewWindow splits into pages, shows, exports and prints. Most tests
 * pass in ScriptedDialogs, which takes its answers from queues filled beforehand and records the
 * requests it was shown; printer and page dialogs are replaced by callbacks set on the window.
 * Windows here delete themselves after closing, so a test closes them and runs settle() before it
 * checks that they are gone. The last tests drive the real Qt font chooser and message boxes from
 * a timer, and open the dialog from the main window.
 */
#include "base/dialog_seam.h"
#include "base/gbk.h"
#include "db/customer_database.h"
#include "gui/app/main_window.h"
#include "gui/print/free_print.h"
#include "gui/print/free_print_dialog.h"
#include "gui/print/print_preview_window.h"
#include "gui/toolkit/chinese_font_dialog.h"
#include "gui/toolkit/qt_dialogs.h"
#include "list/customer_list_model.h"
#include "print/report_layout.h"

#include "export_fixture.h"
#include "print_fixture.h"
#include "qt_printers.h"
#include "scripted_dialogs.h"
#include "wait.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

namespace qh {
namespace {

// Builds the GBK bytes expected in print.ini. Tests compare the file byte for byte, so key order,
// line ends and spacing count as well as the values.
QByteArray gbk(const char16_t* text) {
    return toGbk(QString::fromUtf16(text));
}

// Counts page objects in the PDF source. The trailing [^s] keeps the page tree node, /Type /Pages,
// out of the count, so a three-page file gives 3 and not 4. Latin-1 maps each byte to one
// character, so binary stretches of the file do no harm to the match.
int pdfPageCount(const QByteArray& pdf) {
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page[^s]"));
    return int(QString::fromLatin1(pdf).count(page));
}

// Lets deferred deletions run, so a window closed with WA_DeleteOnClose is gone afterwards.
void settle() {
    // DeferredDelete is sent explicitly because processEvents() alone does not deliver it outside
    // a running event loop. Several rounds are needed because destroying one window can post the
    // deletion of another, as when a preview takes its dialog with it.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

class FreePrintDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        paths = AppPaths::fromProgramFolder(home.path());
        // The data folder has to exist before writeIni() can put a print.ini there.
        ASSERT_TRUE(QDir().mkpath(paths.dataFolder));
        test::fillPlainList(list, 3);
        std::array<QString, 13> titles;
        for (int c = 1; c <= 13; ++c)
            titles[size_t(c - 1)] = list.columnTitle(c);
        // Titles are stored from index 0 while columnTitle() counts from 1, so this is column 2.
        // The arrow imitates a list sorted by date, and lets a test see that the dialog shows the
        // title with its mark.
        titles[1] = QStringLiteral("交易日期 ↓");
        list.setColumnTitles(titles);
        source.show();
    }
    // The dialog is closed and its deletion carried out here, while the list, grid and scripted
    // dialogs it was opened with still exist. A test that has already lost the dialog leaves a
    // null pointer, and nothing is closed.
    void TearDown() override {
        if (dialog)
            dialog->close();
        settle();
    }

    FreePrintDialog* open() {
        dialog = openFreePrint(&source, grid, list, paths, dialogs);
        return dialog;
    }
    QString iniPath() const { return home.filePath(QStringLiteral("data/print.ini")); }
    // A failing ASSERT inside a helper leaves the helper, not the test that called it, so the test
    // would run on with the file unwritten and report further failures.
    void writeIni(const QByteArray& bytes) { ASSERT_TRUE(test::writeFile(iniPath(), bytes)); }
    // Reads the column ticks as "1" and "0" in list order, the same form as the flags in
    // print.ini; joined, they give strings such as 1101111111111 with the third column off.
    QStringList ticks() const {
        QStringList t;
        for (int i = 0; i < dialog->columnList()->count(); ++i)
            t << (dialog->columnList()->item(i)->checkState() == Qt::Checked ? "1" : "0");
        return t;
    }
    // Line styles are numbered from 1, vector places from 0: {false, false, true, false} means
    // style 3.
    std::vector<bool> styles() const {
        std::vector<bool> s;
        for (int i = 1; i <= 4; ++i)
            s.push_back(dialog->lineStyleButton(i)->isChecked());
        return s;
    }
    // Clicks the preview button; the preview window, when one opened.
    PrintPreviewWindow* preview() {
        dialog->previewButton()->click();
        // The build goes on after click() returns, so the result may be read only once
        // isBuildingPreview() is false. A null result means that no preview opened, for instance
        // because no column was ticked.
        EXPECT_TRUE(test::waitUntil([&] { return !dialog->isBuildingPreview(); }));
        return dialog->previewWindow();
    }
    // Neither p nor the dialog behind it may be used after this call: settle() carries out their
    // deletion, and the fixture's dialog pointer turns null.
    void closePreview(PrintPreviewWindow* p) {
        p->close();
        settle();
    }

    QTemporaryDir home;
    AppPaths paths;
    CustomerListModel list;
    // Handed to openFreePrint() unfilled; PreviewTest, which has no dialog, fills its own grid
    // with copyFromList().
    StagingGrid grid;
    ScriptedDialogs dialogs;
    QWidget source;
    // A QPointer, because the dialog deletes itself: it reads null once that has happened, which
    // tests use as proof and TearDown() as its guard.
    QPointer<FreePrintDialog> dialog;
};

TEST_F(FreePrintDialogTest, FirstUseShowsTheDefaultsAndTheListsColumns) {
    // A form that was not opened over a list has a caption of its own; openFreePrint() replaces
    // it, as the check on the opened dialog shows.
    FreePrintDialog form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("自由打印"));
    EXPECT_EQ(form.size(), QSize(414, 283));

    open();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("打印本页设置"));
    QStringList entries;
    for (int i = 0; i < dialog->columnList()->count(); ++i)
        entries << dialog->columnList()->item(i)->text();
    EXPECT_EQ(entries,
              (QStringList{"序号", "交易日期 ↓", "客服", "编号", "客户姓名", "联系电话", "通讯地址",
                           "产品名称", "扣减", "金额", "单号", "状态", "备注"}));
    // With no saved flags, all 13 columns start ticked.
    EXPECT_EQ(ticks(), QStringList(13, QStringLiteral("1")));
    EXPECT_EQ(dialog->titleEdit()->text(), QStringLiteral("青禾客户管理系统"));
    EXPECT_EQ(dialog->fontEdit()->text(), QStringLiteral("黑体,22"));
    EXPECT_EQ(dialog->paperCombo()->currentText(), QStringLiteral("#A4纸"));
    EXPECT_EQ(dialog->orientationCombo()->currentText(), QStringLiteral("#横向"));
    QStringList papers;
    for (int i = 0; i < dialog->paperCombo()->count(); ++i)
        papers << dialog->paperCombo()->itemText(i);
    EXPECT_EQ(papers, (QStringList{"#A3纸", "#A4纸", "#A5纸", "#B4纸", "#B5纸", "#四开", "#十六开",
                                   "#三十二开"}));
    EXPECT_EQ(dialog->orientationCombo()->itemText(0), QStringLiteral("#纵向"));
    EXPECT_EQ(dialog->rowsEdit()->text(), QString());
    EXPECT_EQ(dialog->fontSizeEdit()->text(), QString());
    EXPECT_EQ(dialog->rowHeightEdit()->text(), QStringLiteral("100"));
    EXPECT_EQ(styles(), (std::vector<bool>{true, false, false, false}));
    EXPECT_FALSE(dialog->saveBox()->isChecked());
    EXPECT_FALSE(dialog->selectAllBox()->isChecked());
    EXPECT_EQ(dialog->autoRowHeightBox()->text(), QStringLiteral("自动行高"));
    EXPECT_EQ(dialog->contentWidthsBox()->text(), QStringLiteral("按内容分配列宽"));
    EXPECT_FALSE(dialog->autoRowHeightBox()->isChecked());
    EXPECT_FALSE(dialog->contentWidthsBox()->isChecked());
    // Every control lies inside the form and clear of the others.
    const QList<QWidget*> controls = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Compares every visible direct child with every other one. Geometry is relative to the
    // parent, so only direct children share one coordinate system and can be compared like this.
    // Hidden controls are left out, since they may share a place with others.
    for (QWidget* a : controls) {
        if (a->isHidden())
            continue;
        EXPECT_TRUE(dialog->rect().contains(a->geometry())) << a->objectName().toStdString();
        for (QWidget* b : controls) {
            if (a != b && !b->isHidden()) {
                EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                    << a->objectName().toStdString() << " / " << b->objectName().toStdString();
            }
        }
    }
    EXPECT_FALSE(dialog->busyLabel()->isVisible());
    EXPECT_EQ(dialog->busyLabel()->text(), QStringLiteral("正在生成打印预览>>"));
    EXPECT_EQ(dialog->previewButton()->text(), QStringLiteral("打印预览(&P)"));
    EXPECT_EQ(dialog->cancelButton()->text(), QStringLiteral("取消(&E)"));
    // Opening writes nothing.
    EXPECT_FALSE(QFileInfo::exists(iniPath()));

    // Cancelling closes the dialog for good: it is deleted, not merely hidden.
    dialog->cancelButton()->click();
    settle();
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(FreePrintDialogTest, SavedChoicesAreWrittenInOrderAndComeBack) {
    open();
    // Begins with a full-width space and ends with an ordinary one. Both are trimmed, in the file,
    // the caption and the report alike.
    dialog->titleEdit()->setText(QStringLiteral("　月度清单 "));
    dialog->columnList()->item(2)->setCheckState(Qt::Unchecked);
    dialog->fontEdit()->setText(QStringLiteral(" 宋体,12"));
    // The saved value is the index in the list, counted from 0: index 3 is #B4纸 and is written as
    // 纸型=3. Index 0 of the orientations is #纵向.
    dialog->paperCombo()->setCurrentIndex(3);
    dialog->orientationCombo()->setCurrentIndex(0);
    dialog->rowsEdit()->setText(QStringLiteral("20"));
    dialog->lineStyleButton(3)->setChecked(true);
    dialog->fontSizeEdit()->setText(QStringLiteral("35 "));
    dialog->rowHeightEdit()->setText(QStringLiteral("80"));
    dialog->saveBox()->setChecked(true);
    // setChecked() changes the box without a user's click, so the columns keep their ticks and the
    // third flag is still written as 0. SelectAllAndTheFontChooser uses click(), which does tick
    // every column.
    dialog->selectAllBox()->setChecked(true);
    dialog->autoRowHeightBox()->setChecked(true);
    PrintPreviewWindow* p = preview();
    ASSERT_NE(p, nullptr);

    // A new file: each key lands at the end of the section, so the lines show the order written.
    EXPECT_EQ(test::readFile(iniPath()),
              gbk(u"[高级表格打印]\r\n标题=月度清单\r\n打印字段=1,1,0,1,1,1,1,1,1,1,1,1,1\r\n"
                  u"字体=宋体,12\r\n纸型=3\r\n打印方向=0\r\n行数=20\r\n线型=3\r\n字体大小=35\r\n"
                  u"行高=80\r\n保存配置=真\r\n全选=真\r\n自动行高=真\r\n按内容分配列宽=假\r\n"));
    // The trimmed title became the dialog's caption and the report's title.
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("月度清单"));
    // Row 3, column 2 is the title cell of the report table; cells are counted from 1.
    EXPECT_EQ(p->table().cellText(3, 2), QStringLiteral("月度清单"));
    // Twelve columns are ticked and the table has one more than that. With a single ticked column,
    // in a later test, it has 2.
    EXPECT_EQ(p->table().columnCount(), 13);
    // The table numbers papers from 1, the combo box from 0, so index 3 becomes paper 4.
    EXPECT_EQ(p->table().pageSettings().paper, 4);
    EXPECT_EQ(p->table().pageSettings().rowsPerPage, 20);
    EXPECT_TRUE(p->table().contentFit().rowHeights);
    EXPECT_FALSE(p->table().contentFit().columnWidths);

    closePreview(p);
    ASSERT_TRUE(dialog.isNull()); // the dialog went with its preview

    // This dialog is a new object, so what it shows has come from print.ini and not from widgets
    // left over from the first.
    open();
    EXPECT_EQ(dialog->titleEdit()->text(), QStringLiteral("月度清单"));
    EXPECT_EQ(ticks().join(QString()), QStringLiteral("1101111111111"));
    EXPECT_EQ(dialog->fontEdit()->text(), QStringLiteral("宋体,12"));
    EXPECT_EQ(dialog->paperCombo()->currentText(), QStringLiteral("#B4纸"));
    EXPECT_EQ(dialog->orientationCombo()->currentText(), QStringLiteral("#纵向"));
    EXPECT_EQ(dialog->rowsEdit()->text(), QStringLiteral("20"));
    EXPECT_EQ(styles(), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(dialog->fontSizeEdit()->text(), QStringLiteral("35"));
    EXPECT_EQ(dialog->rowHeightEdit()->text(), QStringLiteral("80"));
    EXPECT_TRUE(dialog->saveBox()->isChecked());
    // The select-all box comes back as saved, without touching the column ticks.
    EXPECT_TRUE(dialog->selectAllBox()->isChecked());
    EXPECT_TRUE(dialog->autoRowHeightBox()->isChecked());
    EXPECT_FALSE(dialog->contentWidthsBox()->isChecked());
}

TEST_F(FreePrintDialogTest, TheTwoLayoutChoicesAddTheirKeysAndLeaveEveryOtherByte) {
    // A file of the eleven keys with exactly what the dialog will write back, LF line ends, a
    // comment and another section: saving adds the two new keys and changes nothing else.
    const QByteArray saved =
        gbk(u"; 我的打印设置\n[高级表格打印]\n标题=月度清单\n打印字段=1,1,1,1,1,1,1,1,1,1,1,1,1\n"
            u"字体=黑体,22\n纸型=1\n打印方向=1\n行数=\n线型=1\n字体大小=\n行高=100\n"
            u"保存配置=真\n全选=假\n\n[其他]\nx=1\n");
    // The values match what the dialog would write back for them, so a difference in the bytes can
    // come only from the two new keys or from a rewrite of parts that should be left alone.
    writeIni(saved);
    open();
    dialog->contentWidthsBox()->setChecked(true);
    PrintPreviewWindow* p = preview();
    ASSERT_NE(p, nullptr);
    // The new keys are expected straight after the section's last key, before the blank line that
    // separates it from [其他], and with the file's own LF line ends.
    QByteArray expected = saved;
    expected.replace(gbk(u"全选=假\n"), gbk(u"全选=假\n自动行高=假\n按内容分配列宽=真\n"));
    EXPECT_EQ(test::readFile(iniPath()), expected);
    EXPECT_TRUE(p->table().contentFit().columnWidths);
    // Widths by content fill A4 landscape: no scaling.
    EXPECT_EQ(p->table().totalWidth(), 2870);
    EXPECT_DOUBLE_EQ(p->pagination().scale, 1.0);
    closePreview(p);

    // Unticked and saved again: only their own lines change.
    open();
    EXPECT_TRUE(dialog->contentWidthsBox()->isChecked());
    dialog->contentWidthsBox()->setChecked(false);
    p = preview();
    ASSERT_NE(p, nullptr);
    // Works on the bytes already extended above, so the second save must replace the value in
    // place and not append the key again.
    expected.replace(gbk(u"按内容分配列宽=真"), gbk(u"按内容分配列宽=假"));
    EXPECT_EQ(test::readFile(iniPath()), expected);
    closePreview(p);
}

TEST_F(FreePrintDialogTest, UntickedSaveWritesOnlyThatAndKeepsTheEarlierChoices) {
    const QByteArray saved =
        gbk(u"; 我的打印设置\r\n[高级表格打印]\r\n标题=旧标题\r\n字体=宋体,9\r\n线型=4\r\n"
            u"保存配置=真\r\n\r\n[其他]\r\nx=1\r\n");
    writeIni(saved);
    open();
    EXPECT_EQ(dialog->titleEdit()->text(), QStringLiteral("旧标题"));
    EXPECT_TRUE(dialog->saveBox()->isChecked());
    // Clearing this box is itself saved, but the other changes made below count for this one
    // preview only.
    dialog->saveBox()->setChecked(false);
    dialog->titleEdit()->setText(QStringLiteral("这次的标题"));
    dialog->lineStyleButton(2)->setChecked(true);
    PrintPreviewWindow* p = preview();
    ASSERT_NE(p, nullptr);
    // The preview is built from what the dialog shows, whether or not it is saved.
    EXPECT_EQ(p->table().cellText(3, 2), QStringLiteral("这次的标题"));
    QByteArray expected = saved;
    expected.replace(gbk(u"保存配置=真"), gbk(u"保存配置=假"));
    // The file also lacks several keys, such as 纸型 and 行数; with saving off they are not added.
    EXPECT_EQ(test::readFile(iniPath()), expected);
    closePreview(p);

    open();
    EXPECT_EQ(dialog->titleEdit()->text(), QStringLiteral("旧标题"));
    EXPECT_EQ(dialog->fontEdit()->text(), QStringLiteral("宋体,9"));
    EXPECT_EQ(styles(), (std::vector<bool>{false, false, false, true}));
    EXPECT_FALSE(dialog->saveBox()->isChecked());
}

TEST_F(FreePrintDialogTest, OddSavedValuesFallBackAsTheyAlwaysHave) {
    // One print.ini and what the dialog must show for it. Fields left out of the file are expected
    // at their defaults: the standard title, 13 ticks, paper index 1, orientation index 1 and line
    // style 1.
    struct Case {
        const char* what;
        const char16_t* ini;
        QString title;
        QString ticks;
        int paper;       // current index, -1 for none
        int orientation; // current index
        int style;
    };
    // Three flags cannot belong to 13 columns, so they are dropped as a whole. In a list of the
    // right length a flag that is no number, the x, leaves its column ticked. The eight papers
    // have indexes 0 to 7, so 8 selects none (-1); the orientation 横 is read as 0, not as the
    // default 1; and style 7, of four, falls back to 1.
    const Case cases[] = {
        {"flags for another set of columns are ignored", u"[高级表格打印]\r\n打印字段=1,0,1\r\n",
         "青禾客户管理系统", "1111111111111", 1, 1, 1},
        {"flags for these columns", u"[高级表格打印]\r\n打印字段=0,1,0,1,0,1,0,1,0,1,0,1,x\r\n",
         "青禾客户管理系统", "0101010101011", 1, 1, 1},
        {"an empty title is kept empty", u"[高级表格打印]\r\n标题=\r\n", "", "1111111111111", 1, 1,
         1},
        {"indexes outside the lists, a non-number, a style that is none",
         u"[高级表格打印]\r\n纸型=8\r\n打印方向=横\r\n线型=7\r\n", "青禾客户管理系统",
         "1111111111111", -1, 0, 1},
        {"select-all saved as ticked ticks no column",
         u"[高级表格打印]\r\n全选=真\r\n打印字段=0,0,0,0,0,0,0,0,0,0,0,0,0\r\n", "青禾客户管理系统",
         "0000000000000", 1, 1, 1},
    };
    for (const Case& c : cases) {
        writeIni(toGbk(QString::fromUtf16(c.ini)));
        open();
        EXPECT_EQ(dialog->titleEdit()->text(), c.title) << c.what;
        EXPECT_EQ(ticks().join(QString()), c.ticks) << c.what;
        EXPECT_EQ(dialog->paperCombo()->currentIndex(), c.paper) << c.what;
        EXPECT_EQ(dialog->orientationCombo()->currentIndex(), c.orientation) << c.what;
        EXPECT_TRUE(dialog->lineStyleButton(c.style)->isChecked()) << c.what;
        // The dialog is closed and deleted before the next file is written, so the next open()
        // starts from that file and not from widgets filled for this case.
        dialog->close();
        settle();
    }
}

TEST_F(FreePrintDialogTest, SelectAllAndTheFontChooser) {
    open();
    // One column is cleared first so that the click on select-all has something to change.
    dialog->columnList()->item(0)->setCheckState(Qt::Unchecked);
    dialog->selectAllBox()->click(); // now ticked: every entry ticked
    EXPECT_EQ(ticks().join(QString()), QStringLiteral("1111111111111"));
    dialog->selectAllBox()->click(); // unticked: every entry unticked
    EXPECT_EQ(ticks().join(QString()), QStringLiteral("0000000000000"));

    // Cancelled: the box keeps its text. The chooser opened on the box's font.
    dialog->fontButton()->click();
    EXPECT_EQ(dialog->fontEdit()->text(), QStringLiteral("黑体,22"));
    ASSERT_EQ(dialogs.shownFontDialogs.size(), 1u);
    EXPECT_EQ(dialogs.shownFontDialogs[0].family, QStringLiteral("黑体"));
    EXPECT_EQ(dialogs.shownFontDialogs[0].pointSize, 22);
    // Confirmed: name and whole size.
    dialogs.fontAnswers.push_back(FontChoice{QStringLiteral("WenQuanYi Zen Hei"), 16});
    dialog->fontButton()->click();
    EXPECT_EQ(dialog->fontEdit()->text(), QStringLiteral("WenQuanYi Zen Hei,16"));
    // A box without a size opens the chooser at the default 22.
    dialog->fontEdit()->setText(QStringLiteral("楷体"));
    // The size confirmed just before was 16, so 22 here shows that the default is used and not the
    // last choice. This call is cancelled too, having no answer left; the test looks only at the
    // request.
    dialog->fontButton()->click();
    EXPECT_EQ(dialogs.shownFontDialogs.back().family, QStringLiteral("楷体"));
    EXPECT_EQ(dialogs.shownFontDialogs.back().pointSize, 22);
}

TEST_F(FreePrintDialogTest, NothingTickedSaysSoAndTheDialogStays) {
    open();
    for (int i = 0; i < dialog->columnList()->count(); ++i)
        dialog->columnList()->item(i)->setCheckState(Qt::Unchecked);
    // Null here is the expected outcome: the build ends with a message instead of a window.
    EXPECT_EQ(preview(), nullptr);
    ASSERT_EQ(dialogs.shownMessages.size(), 1u);
    const MessageBoxRequest& m = dialogs.shownMessages[0];
    EXPECT_EQ(m.text, QStringLiteral("当前没有可打印的内容，请选择要打印的列。"));
    EXPECT_EQ(m.title, QStringLiteral("青禾提醒您："));
    EXPECT_EQ(m.buttons, MessageButtons::Ok);
    EXPECT_EQ(m.icon, MessageIcon::None);
    EXPECT_TRUE(dialog->isVisible());
    // The dialog must be usable again after the refusal: enabled, its busy label gone and the wait
    // cursor removed. overrideCursor() returns null when no override cursor is left for the
    // application.
    EXPECT_TRUE(dialog->isEnabled());
    EXPECT_FALSE(dialog->busyLabel()->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The caption has not taken on the title typed in the box; that happens when a preview is
    // built.
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("打印本页设置"));

    // Ticking one and trying again opens the preview; the dialog hides meanwhile. A title of
    // spaces only leaves the title cell empty.
    dialog->columnList()->item(4)->setCheckState(Qt::Checked);
    dialog->titleEdit()->setText(QStringLiteral(" 　 "));
    PrintPreviewWindow* p = preview();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->table().cellText(3, 2), QString());
    // One ticked column plus the one the table adds.
    EXPECT_EQ(p->table().columnCount(), 2);
    // Hidden, not closed: the dialog object stays alive behind the preview and is deleted together
    // with it, as the last check shows.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(p->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    closePreview(p);
    EXPECT_TRUE(dialog.isNull());
}

// The preview over a report of 45 rows (three pages of 19, 19 and 7 on A4 landscape).
class PreviewTest : public ::testing::Test {
protected:
    // Builds the report without the dialog: the list is copied into the grid, the grid and the
    // choices make the table, and the window takes the table with its sheet. The document name
    // given to the window later serves as the suggested PDF name.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        test::fillPlainList(list, 45);
        grid.copyFromList(list);
        table = buildFreePrintTable(test::choicesFor(grid, test::allColumns(grid)), grid,
                                    QPageSize(QPageSize::A4));
        // Allocated with new because the window deletes itself after close(); the QPointer tells
        // TearDown() whether it is still there.
        window = new PrintPreviewWindow(table, QPageSize(QPageSize::A4), QStringLiteral("客户清单"),
                                        dialogs);
        window->show();
        // Lets the window be laid out, so that the viewport sizes used by the zoom test are real.
        QApplication::processEvents();
    }
    void TearDown() override {
        if (window)
            window->close();
        settle();
    }
    // Looks an action up by the text it carries on the toolbar, so the literals in the tests must
    // match the captions exactly.
    bool enabled(const char16_t* action) const {
        return window->action(QString::fromUtf16(action))->isEnabled();
    }
    void trigger(const char16_t* action) { window->action(QString::fromUtf16(action))->trigger(); }

    QTemporaryDir dir;
    CustomerListModel list;
    StagingGrid grid;
    ReportTable table;
    ScriptedDialogs dialogs;
    QPointer<PrintPreviewWindow> window;
};

TEST_F(PreviewTest, TitleActionsAndTurningPages) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("打印预览"));
    QStringList shown;
    for (QAction* a : window->findChild<QToolBar*>()->actions())
        if (!a->isSeparator())
            shown << a->text();
    EXPECT_EQ(shown, (QStringList{"打印", "打印设置", "导出PDF", "上页", "下页", "到指定页", "放大",
                                  "缩小", "等宽", "等高", "退出"}));
    ASSERT_EQ(window->pageCount(), 3);
    // Page numbers in the interface of the window count from 0, while the status text and the page
    // question count from 1.
    EXPECT_EQ(window->currentPage(), 0);
    EXPECT_EQ(window->statusText(), QStringLiteral("第 1 页，共 3 页"));
    EXPECT_FALSE(enabled(u"上页"));
    trigger(u"下页");
    trigger(u"下页");
    EXPECT_EQ(window->currentPage(), 2);
    EXPECT_FALSE(enabled(u"下页"));
    // Triggering a disabled action does nothing, so the window stays on the last page.
    trigger(u"下页");
    EXPECT_EQ(window->currentPage(), 2);
    trigger(u"上页");
    EXPECT_EQ(window->statusText(), QStringLiteral("第 2 页，共 3 页"));

    int askedCurrent = 0, askedCount = 0;
    // Stands in for the question box. It is told page 2 of 3, counted from 1, and its answer 3
    // takes the window to index 2.
    window->askPageNumber = [&](int current, int count) -> std::optional<int> {
        askedCurrent = current;
        askedCount = count;
        return 3;
    };
    trigger(u"到指定页");
    EXPECT_EQ(askedCurrent, 2);
    EXPECT_EQ(askedCount, 3);
    EXPECT_EQ(window->currentPage(), 2);
    // An empty answer means cancelled and leaves the page as it was.
    window->askPageNumber = [](int, int) { return std::nullopt; };
    trigger(u"到指定页");
    EXPECT_EQ(window->currentPage(), 2);
}

TEST_F(PreviewTest, ZoomAndFit) {
    QWidget* view = window->scrollArea()->widget();
    trigger(u"等宽");
    // Read after fitting, because a scroll bar that appears or goes changes the viewport's width.
    // The four pixels of slack below allow for rounding the page to whole pixels.
    const int room = window->scrollArea()->viewport()->width();
    EXPECT_LE(view->width(), room);
    EXPECT_GE(view->width(), room - 4);
    const double fitted = window->zoom();
    trigger(u"放大");
    EXPECT_NEAR(window->zoom(), fitted * 1.25, 1e-9);
    EXPECT_GT(view->width(), room);
    // One step in and two steps out: fitted × 1.25 / 1.25 / 1.25 = fitted / 1.25. Steps multiply,
    // so in and out cancel exactly.
    trigger(u"缩小");
    trigger(u"缩小");
    EXPECT_NEAR(window->zoom(), fitted / 1.25, 1e-9);
    trigger(u"等高");
    // The viewport is measured anew, since the zoom steps in between may have changed its scroll
    // bars.
    EXPECT_LE(view->height(), window->scrollArea()->viewport()->height());
    EXPECT_GE(view->height(), window->scrollArea()->viewport()->height() - 4);
}

TEST_F(PreviewTest, ExportPdfWritesEveryPage) {
    // The answer has no suffix on purpose: the export must add .pdf, and the file is looked for
    // under that name.
    const QString file = dir.filePath(QStringLiteral("清单"));
    dialogs.fileAnswers.push_back(file);
    trigger(u"导出PDF");
    ASSERT_EQ(dialogs.shownFileDialogs.size(), 1u);
    EXPECT_EQ(dialogs.shownFileDialogs[0].name, QStringLiteral("客户清单.pdf"));
    const QByteArray pdf = test::readFile(file + QStringLiteral(".pdf"));
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    EXPECT_EQ(pdfPageCount(pdf), 3);
    ASSERT_EQ(dialogs.shownMessages.size(), 1u);
    EXPECT_EQ(dialogs.shownMessages[0].text, QStringLiteral("导出PDF成功！"));

    // Cancelled: nothing written, nothing said. Unwritable: the reason, and no file.
    trigger(u"导出PDF");
    EXPECT_EQ(dialogs.shownMessages.size(), 1u);
    dialogs.fileAnswers.push_back(dir.filePath(QStringLiteral("没有的文件夹/清单.pdf")));
    trigger(u"导出PDF");
    ASSERT_EQ(dialogs.shownMessages.size(), 2u);
    EXPECT_TRUE(dialogs.shownMessages[1].text.startsWith(QStringLiteral("导出PDF失败")));
    EXPECT_TRUE(dialogs.shownMessages[1].text.endsWith(QStringLiteral("原因：文件夹不存在")));
    EXPECT_EQ(dialogs.shownMessages[1].icon, MessageIcon::Error);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("没有的文件夹"))));
    EXPECT_TRUE(window->isVisible());
    // A folder that is there but takes no files says so, not that it is missing.
    dialogs.fileAnswers.push_back(QStringLiteral("/proc/清单.pdf"));
    trigger(u"导出PDF");
    ASSERT_EQ(dialogs.shownMessages.size(), 3u);
    EXPECT_TRUE(
        dialogs.shownMessages[2].text.endsWith(QStringLiteral("原因：这个文件夹里不能新建文件")))
        << dialogs.shownMessages[2].text.toStdString();
    // The boxes belong to the preview; the success box congratulates.
    EXPECT_EQ(dialogs.shownMessages[0].title, QStringLiteral("青禾恭喜您："));
    // Checks success and failure boxes alike, so it comes after all three exports that say
    // something.
    for (const MessageBoxRequest& m : dialogs.shownMessages)
        EXPECT_EQ(m.owner, window.data());
    EXPECT_EQ(dialogs.shownFileDialogs[0].owner, window.data());
}

TEST_F(PreviewTest, PrintingPaintsTheChosenPagesAndTheWindowStays) {
    const QString file = dir.filePath(QStringLiteral("printed.pdf"));
    QPageLayout offered;
    // Takes the place of the print dialog. It notes the layout the printer came with before
    // changing anything, then turns the print into a PDF file so that its pages can be counted.
    // Returning true stands for pressing Print, false for cancelling.
    window->askPrintOptions = [&](QPrinter& printer) {
        offered = printer.pageLayout();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        printer.setPrintRange(QPrinter::PageRange);
        // Pages 2 to 3, both included, so two of the three pages are painted.
        printer.setFromTo(2, 3);
        return true;
    };
    trigger(u"打印");
    // The printer was offered the preview's sheet.
    EXPECT_TRUE(offered.pageSize().isEquivalentTo(QPageSize(QPageSize::A4)));
    EXPECT_EQ(offered.orientation(), QPageLayout::Landscape);
    EXPECT_EQ(pdfPageCount(test::readFile(file)), 2);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(dialogs.shownMessages.empty());

    // Cancelled in the print dialog: nothing printed.
    QFile::remove(file);
    window->askPrintOptions = [](QPrinter&) { return false; };
    trigger(u"打印");
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_F(PreviewTest, RowsPerPageThatDoNotFitAreSaidAndEveryRowPrints) {
    // 30 rows asked for, 19 fit A4 landscape: three pages of 19, 19 and 7.
    FreePrintChoices c = test::choicesFor(grid, test::allColumns(grid));
    // Kept as text, the way it is typed into the dialog's rows box.
    c.rowsPerPage = QStringLiteral("30");
    PrintPreviewWindow tall(buildFreePrintTable(c, grid, QPageSize(QPageSize::A4)),
                            QPageSize(QPageSize::A4), QStringLiteral("客户清单"), dialogs);
    tall.show();
    ASSERT_EQ(tall.pageCount(), 3);
    // The end row is one past the page's last row, so the difference is the number of rows on the
    // page.
    EXPECT_EQ(tall.pagination().pageEndRow(0) - tall.pagination().pageFirstRow(0), 19);
    EXPECT_EQ(tall.noteText(),
              QStringLiteral("每页放不下 30 行，已按每页 19 行排版，每一行都会打印。"));
    const QString file = dir.filePath(QStringLiteral("全部.pdf"));
    dialogs.fileAnswers.push_back(file);
    tall.exportPdf();
    // All 45 rows need three pages at 19 a page; had the wish for 30 been followed there would be
    // two, with rows that do not fit the sheet.
    EXPECT_EQ(pdfPageCount(test::readFile(file)), 3);

    // Rows per page that fit say nothing.
    EXPECT_EQ(window->noteText(), QString());
}

TEST(PrintPages, AreReadAgainstTheSheetThatPrintsAndARangeWithoutPagesIsTold) {
    // 150 rows on A4 landscape: 8 pages of 19 (the last of 17).
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CustomerListModel list;
    test::fillPlainList(list, 150);
    StagingGrid grid;
    grid.copyFromList(list);
    ScriptedDialogs dialogs;
    PrintPreviewWindow window(buildFreePrintTable(test::choicesFor(grid, test::allColumns(grid)),
                                                  grid, QPageSize(QPageSize::A4)),
                              QPageSize(QPageSize::A4), QStringLiteral("客户清单"), dialogs);
    window.show();
    // 7 × 19 = 133 rows fill seven pages and leave 17 for the eighth.
    ASSERT_EQ(window.pageCount(), 8);

    // The dialog hands back another sheet, A4 portrait, and pages 2-3: the report is laid out on
    // that sheet first (44 rows a page, 4 pages), and its pages 2 and 3 print.
    const QString file = dir.filePath(QStringLiteral("printed.pdf"));
    // The print dialog as the user leaves it: A4 portrait chosen, the pages from..to asked for.
    auto answer = [&](int from, int to) {
        // from and to are copied because they end when answer() returns, while the inner function
        // is called later by printReport(). The file name is held by reference and outlives both.
        return [&file, from, to](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(file);
            printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                              QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
            printer.setPrintRange(QPrinter::PageRange);
            printer.setFromTo(from, to);
            return true;
        };
    };
    window.askPrintOptions = answer(2, 3);
    window.printReport();
    // The window itself takes over the printer's sheet; the second print below therefore starts
    // from the portrait layout with its 4 pages.
    EXPECT_EQ(window.page().orientation, QPageLayout::Portrait);
    EXPECT_NEAR(window.page().width(), 2100, 1);
    // 150 rows at 44 a page: three full pages hold 132, and the fourth holds the remaining 18.
    ASSERT_EQ(window.pageCount(), 4);
    // Title and header take rows 1 to 5, so data starts at row 6, and the second page (index 1)
    // starts 44 rows later, at row 50.
    EXPECT_EQ(window.pagination().pageFirstRow(1), 6 + 44);
    const QByteArray pdf = test::readFile(file);
    EXPECT_EQ(pdfPageCount(pdf), 2);
    // PDF measures in points, 72 to the inch: 210 mm by 297 mm is about 595 by 842. The smaller
    // number first shows that the sheets are upright.
    EXPECT_TRUE(pdf.contains("/MediaBox [0 0 595.000000 842.000000]")) << "A4 portrait sheets";
    EXPECT_TRUE(window.noteText().startsWith(QStringLiteral("已按打印机的纸张（A4，纵向）")))
        << window.noteText().toStdString();
    EXPECT_TRUE(dialogs.shownMessages.empty());

    // Pages 5-8, which the landscape layout had: nothing prints, and the user is told.
    QFile::remove(file);
    // Pages 5 to 8 existed at the start of the test but lie beyond the 4 pages of the present
    // layout, so the range must be checked after the layout, not before it.
    window.askPrintOptions = answer(5, 8);
    window.printReport();
    EXPECT_FALSE(QFileInfo::exists(file));
    ASSERT_EQ(dialogs.shownMessages.size(), 1u);
    EXPECT_EQ(dialogs.shownMessages[0].text,
              QStringLiteral("没有打印：所选的页（5-8）不在报表里，报表现在共 4 页。"));
    EXPECT_EQ(dialogs.shownMessages[0].title, QStringLiteral("青禾提醒您："));
    EXPECT_EQ(dialogs.shownMessages[0].owner, &window);
    window.close();
}

TEST_F(PreviewTest, PageSetupLaysTheReportOutAgain) {
    // Goes to the last of three pages, so that a layout with fewer pages has to move the window to
    // a page that exists.
    window->showPage(2);
    window->askPageSetup = [](QPrinter& printer) {
        printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A3), QPageLayout::Landscape,
                                          QMarginsF(5, 0, 5, 10), QPageLayout::Millimeter));
        return true;
    };
    trigger(u"打印设置");
    // A3 landscape is wide enough for all 13 columns: full size, and more rows a page.
    EXPECT_NEAR(window->page().width(), 4200, 1);
    EXPECT_EQ(window->table().pageSettings().zoom, 100);
    EXPECT_DOUBLE_EQ(window->pagination().scale, 1.0);
    // 2970 - 100 - 328 = 2542: 25 rows a page, two pages.
    EXPECT_EQ(window->pageCount(), 2);
    // The page shown was index 2, which is gone; the window falls back to the last page, index 1.
    EXPECT_EQ(window->currentPage(), 1);

    window->askPageSetup = [](QPrinter& printer) {
        printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A5), QPageLayout::Portrait,
                                          QMarginsF(5, 0, 5, 10), QPageLayout::Millimeter));
        return true;
    };
    trigger(u"打印设置");
    // The table carries 100 when it is printed at full size and -1 when it is scaled down to the
    // sheet's width.
    EXPECT_EQ(window->table().pageSettings().zoom, -1);
    // A5 portrait is 1480 wide; two side margins of 50 leave 1380 for a table that is 3301 wide at
    // full size, a scale of about 0.42.
    EXPECT_DOUBLE_EQ(window->pagination().scale, 1380.0 / 3301.0);
}

// Every text a dialog shows: captions, labels, buttons, boxes, and the entries of its lists but
// one (the list of the machine's own font families, whose names are the fonts' own).
QStringList shownTexts(QWidget* dialog, const QWidget* except = nullptr) {
    QStringList texts{dialog->windowTitle()};
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        if (w == except)
            continue;
        if (auto* l = qobject_cast<QLabel*>(w))
            texts << l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            texts << b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            texts << g->title();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            texts << e->text();
        else if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
            // A view may have no model, hence the test in the loop condition. Just the first
            // column is read, which is enough for plain lists.
            for (int r = 0; v->model() && r < v->model()->rowCount(); ++r)
                texts << v->model()->index(r, 0).data().toString();
        }
    }
    texts.removeAll(QString());
    return texts;
}

// What the chooser lists is the machine's: the test holds it to the chooser's rule whatever fonts
// are installed (an extra Chinese face, the families' names in the desktop's language).
TEST(FontChooser, SpeaksChineseAndNamesTheFacesAsReportsDo) {
    // Has to come before fonts are resolved, since the checks below compare the chooser's faces
    // with what reportFont() gives.
    installReportFontSubstitutes();
    QtDialogs dialogs;
    // Acts on the chooser once it is up; a check that fails inside leaves no chooser open.
    std::function<void(ChineseFontDialog*)> act;
    QTimer poll;
    // chooseFont() blocks in its own event loop, so the test can reach the chooser only from a
    // timer that fires inside it. act is captured by reference, so assigning a new function
    // changes what the next chooser meets. A failed ASSERT leaves act early with the chooser still
    // open; rejecting it then lets chooseFont() return instead of hanging the test.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<ChineseFontDialog*>(QApplication::activeModalWidget())) {
            act(d);
            if (d->isVisible())
                d->reject();
        }
    });
    poll.start(10);

    // One line of the family list: the name it shows, and the font family kept in its user data
    // that really draws it.
    struct Entry {
        QString name, face;
    };
    std::vector<Entry> entries;
    QStringList texts;
    QString current;
    act = [&](ChineseFontDialog* d) {
        texts = shownTexts(d, d->familyList());
        for (int i = 0; i < d->familyList()->count(); ++i) {
            const QListWidgetItem* item = d->familyList()->item(i);
            entries.push_back({item->text(), item->data(Qt::UserRole).toString()});
        }
        // Read before anything is selected, so it is the entry the chooser itself picked for the
        // font it was given.
        current = d->familyList()->currentItem()->text();
        d->accept();
    };
    std::optional<FontChoice> chosen = dialogs.chooseFont({QStringLiteral("黑体"), 22});
    ASSERT_FALSE(entries.empty());

    // Its own words are Chinese (sizes are numbers).
    static const QRegularExpression chinese(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    // A text passes if it holds at least one Chinese character or is a positive number, as the
    // sizes are.
    for (const QString& t : texts)
        EXPECT_TRUE(t.contains(chinese) || t.toInt() > 0) << "not Chinese: " << t.toStdString();

    // 黑体 and 宋体 first, each shown in the face a report printing that name is given.
    QStringList faces;
    for (const QString& name : {QStringLiteral("黑体"), QStringLiteral("宋体")}) {
        const auto e = std::find_if(entries.begin(), entries.end(),
                                    [&](const Entry& x) { return x.name == name; });
        ASSERT_NE(e, entries.end()) << name.toStdString();
        EXPECT_LT(e - entries.begin(), 2) << name.toStdString();
        // Where the machine has a font of this very name nothing stands in for it. Otherwise
        // QFontInfo, which reports the family actually used and not the one requested, tells which
        // face a report gets, and the list must name the same one.
        if (!QFontDatabase::hasFamily(name)) {
            EXPECT_EQ(e->face, QFontInfo(reportFont(name, 40, 0)).family()) << name.toStdString();
            faces << e->face;
        }
    }
    // Then every family of the machine that writes Chinese, in order, under its own name; a face
    // standing in for a report's name is listed under that name only.
    QStringList expected;
    // Works out the expected remainder from the installed fonts, so that the test holds on
    // machines with different ones. A face already shown under 黑体 or 宋体 is left out, as it must
    // not appear twice.
    for (const QString& f : QFontDatabase::families(QFontDatabase::SimplifiedChinese)) {
        if (!QFontDatabase::isPrivateFamily(f) && !faces.contains(f))
            expected << f;
    }
    std::sort(expected.begin(), expected.end());
    QStringList others;
    for (auto e = entries.begin() + faces.size(); e != entries.end(); ++e) {
        others << e->name;
        EXPECT_EQ(e->face, e->name);
    }
    EXPECT_EQ(others, expected);

    EXPECT_EQ(current, QStringLiteral("黑体"));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->family, QStringLiteral("黑体"));
    EXPECT_EQ(chosen->pointSize, 22);

    // 宋体 at 16: the sample shows the face that prints it.
    QString sampleFace;
    act = [&](ChineseFontDialog* c) {
        const QList<QListWidgetItem*> song =
            c->familyList()->findItems(QStringLiteral("宋体"), Qt::MatchExactly);
        ASSERT_EQ(song.size(), 1);
        c->familyList()->setCurrentItem(song[0]);
        // value(0) gives null when no size matches, which leaves no size selected and makes the
        // size check below fail rather than crash here.
        c->sizeList()->setCurrentItem(
            c->sizeList()->findItems(QStringLiteral("16"), Qt::MatchExactly).value(0));
        // Taken before accept(), while the sample still belongs to an open chooser.
        sampleFace = QFontInfo(c->sample()->font()).family();
        c->accept();
    };
    chosen = dialogs.chooseFont({QStringLiteral("黑体"), 22});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->family, QStringLiteral("宋体"));
    EXPECT_EQ(chosen->pointSize, 16);
    EXPECT_EQ(sampleFace, QFontInfo(reportFont(QStringLiteral("宋体"), 40, 0)).family());

    // Rejecting gives an empty result, not the font the chooser was opened with.
    act = [](ChineseFontDialog* d) { d->reject(); };
    EXPECT_FALSE(dialogs.chooseFont({QStringLiteral("黑体"), 22})) << "cancelled";

    // A face of its own keeps its name; a typed size counts.
    if (others.isEmpty())
        return; // no Chinese face but the ones standing in
    // The rest needs a face listed under its own name, and others can be empty on a machine with
    // few fonts.
    const QString own = others.first();
    act = [&](ChineseFontDialog* c) {
        current = c->familyList()->currentItem()->text();
        // Typed into the edit field rather than picked from the list, and it must win over the 12
        // the chooser was opened with.
        c->sizeEdit()->setText(QStringLiteral("13"));
        c->accept();
    };
    chosen = dialogs.chooseFont({own, 12});
    EXPECT_EQ(current, own);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->family, own);
    EXPECT_EQ(chosen->pointSize, 13);
}

TEST(PreviewBoxes, ShowOverThePreviewWhicheverWindowIsActive) {
    // The program's own seam, its main window the fallback owner; only the file name is given.
    class SaveTo : public QtDialogs {
    public:
        using QtDialogs::QtDialogs;
        QString file;
        std::optional<QString> saveFileName(const FileDialogRequest&) override { return file; }
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Declared before preview, which is its child: locals are destroyed in reverse order, so the
    // preview leaves its parent first and main does not try to delete an object on the stack.
    QWidget main;
    main.resize(400, 300);
    main.show();
    SaveTo dialogs(&main);
    dialogs.file = dir.filePath(QStringLiteral("清单.pdf"));
    CustomerListModel list;
    test::fillPlainList(list, 3);
    StagingGrid grid;
    grid.copyFromList(list);
    PrintPreviewWindow preview(
        buildFreePrintTable(test::choicesFor(grid, {0, 4}), grid, QPageSize(QPageSize::A4)),
        QPageSize(QPageSize::A4), QStringLiteral("客户清单"), dialogs, &main);
    preview.show();
    // The main window is the active one the moment the box comes, as after a file dialog.
    main.activateWindow();
    QApplication::processEvents();

    std::vector<QWidget*> owners;
    QStringList titles;
    QTimer poll;
    // The message box is modal and blocks exportPdf(), so it is inspected and accepted from the
    // timer. Without the accept() the export would not return.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            owners.push_back(box->parentWidget());
            titles << box->windowTitle();
            box->accept();
        }
    });
    poll.start(10);
    preview.exportPdf();
    // The second export fails, so the two titles below cover both the success box and the failure
    // box.
    dialogs.file = QStringLiteral("/proc/清单.pdf");
    preview.exportPdf();
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners[0], &preview);
    EXPECT_EQ(owners[1], &preview);
    EXPECT_EQ(titles, (QStringList{"青禾恭喜您：", "青禾提醒您："}));
}

TEST(PrintCommand, TheToolbarButtonOpensTheDialogOverTheList) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    CustomerDatabase db;
    ScriptedDialogs dialogs;
    MainWindow window(db, dialogs, home.path());
    ASSERT_TRUE(window.onMainWindowCreated());
    window.show();
    test::waitForIdle(window.loader());
    // Header clicks count columns from 1, the dialog's list from 0, so the click on 10 shows up as
    // item 9 below. The sort runs through the loader and has to finish before the titles are read.
    window.onColumnHeaderClick(10); // sorted by amount: the title carries the mark
    test::waitForIdle(window.loader());

    window.toolbarActions().at(7)->trigger(); // 打印本页
    const QList<FreePrintDialog*> found = window.findChildren<FreePrintDialog*>();
    ASSERT_EQ(found.size(), 1);
    FreePrintDialog* d = found[0];
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->windowTitle(), QStringLiteral("打印本页设置"));
    EXPECT_EQ(d->columnList()->count(), 13);
    EXPECT_EQ(d->columnList()->item(9)->text(), QStringLiteral("金额 ↓"));
    // Modeless: the list window goes on taking input.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(window.isEnabled());

    // Another print command brings the same dialog back, filled afresh.
    d->titleEdit()->setText(QStringLiteral("改了"));
    // d stays valid because the open dialog is used again, and the title typed above gives way to
    // the default: the widgets are refilled, not left as they were.
    window.toolbarActions().at(7)->trigger();
    EXPECT_EQ(window.findChildren<FreePrintDialog*>().size(), 1);
    EXPECT_EQ(d->titleEdit()->text(), QStringLiteral("青禾客户管理系统"));

    // An empty list prints title and header only.
    PrintPreviewWindow* p = nullptr;
    d->previewButton()->click();
    EXPECT_TRUE(test::waitUntil([&] { return !d->isBuildingPreview(); }));
    p = d->previewWindow();
    ASSERT_NE(p, nullptr);
    // The five rows before the first data row, which is row 6 in a filled report. They still make
    // one page, so an empty list gives a preview and not the message about nothing to print.
    EXPECT_EQ(p->table().rowCount(), 5);
    EXPECT_EQ(p->pageCount(), 1);
    p->close();
    settle();
    // The dialog is a child of the main window, yet it goes with its preview and does not wait for
    // the main window to close.
    EXPECT_TRUE(window.findChildren<FreePrintDialog*>().isEmpty());
}

} // namespace
} // namespace qh
