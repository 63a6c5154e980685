/*
 * Opens the program's real file and message dialogs and works them from inside, since the calls
 * return only when the dialog is closed. A timer is started before the call; it fires in the
 * dialog's own event loop, finds the active modal widget, reads or clicks its children and ends
 * it. What was seen goes into locals captured by reference, and the expectations on them come
 * after the call has returned. The order is therefore fixed: set the timer going, call the dialog,
 * then check.
 */
#include "gui/toolkit/qt_dialogs.h"

#include "qt_printers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

using namespace qh;

namespace {

// What the open dialog's detail list shows in one row, by the name in its first column.
QStringList rowShown(const QTreeView& view, const QString& name) {
    // Rows are counted under the view's root index, which is the folder on show; without it the
    // model would answer for its own top level.
    const QAbstractItemModel* m = view.model();
    for (int r = 0; r < m->rowCount(view.rootIndex()); ++r) {
        if (m->index(r, 0, view.rootIndex()).data().toString() != name)
            continue;
        QStringList cells;
        // Column 0 is the name already matched, so the cells returned are shifted by one: [0] is
        // the size, [1] the type and [2] the date.
        for (int c = 1; c < m->columnCount(view.rootIndex()); ++c)
            cells << m->index(r, c, view.rootIndex()).data().toString();
        return cells;
    }
    // An empty list means that the row has not arrived yet, and the polling callers go on looking.
    return {};
}

TEST(FileDialog, FolderTypesAndDatesReadChineseWhateverTheSystemLanguage) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("客户资料")));
    QFile file(dir.filePath(QStringLiteral("旧表.csv")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 3000 / 1024 is 2.93, which the size column must show as "2.9 KB".
    file.write(QByteArray(3000, 'x'));
    ASSERT_TRUE(file.flush()); // a write at close would move the time again
    // Single digits in month, day and minute show the padding expected: 2024/3/7 without zeros,
    // but 10:05 with one.
    const QDateTime stamp(QDate(2024, 3, 7), QTime(10, 5));
    ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    file.close();

    QStringList folderRow, fileRow;
    QTimer look;
    // The lambda writes to the two lists declared before the timer, so the timer is destroyed
    // first and cannot fire into dead locals.
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // This is the object name of the detail list in Qt's own widget dialog; the test depends
        // on that dialog being used and not the platform's.
        const auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!view)
            return;
        // The list fills from a helper thread; look until both rows are there.
        folderRow = rowShown(*view, QStringLiteral("客户资料"));
        fileRow = rowShown(*view, QStringLiteral("旧表.csv"));
        if (!folderRow.isEmpty() && !fileRow.isEmpty())
            dialog->reject();
    });
    look.start(20);
    // If the rows do not appear, this closes the dialog after ten seconds, so that the test fails
    // on the sizes below and does not hang.
    QTimer::singleShot(10000, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });

    QtDialogs dialogs;
    const auto chosen = dialogs.saveFileName({QStringLiteral("导出客户信息表格"),
                                              QStringLiteral("CSV表格 (*.csv);;所有文件 (*)"),
                                              dir.path(), QStringLiteral("客户.csv")});
    EXPECT_FALSE(chosen.has_value());
    // The sizes are asserted before any cell is indexed, because a list still empty after the time
    // limit would be read out of range.
    ASSERT_EQ(folderRow.size(), 3) << folderRow.join(u'|').toStdString();
    EXPECT_EQ(folderRow[1], QStringLiteral("文件夹"));
    ASSERT_EQ(fileRow.size(), 3);
    EXPECT_EQ(fileRow[0], QStringLiteral("2.9 KB"));
    EXPECT_EQ(fileRow[2], QStringLiteral("2024/3/7 10:05"));
    // Nothing of the system's English: no "Folder", no month names, no "KiB".
    const QRegularExpression english(
        QStringLiteral("Folder|Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec|iB|bytes"));
    for (const QString& cell : folderRow + fileRow)
        EXPECT_FALSE(cell.contains(english)) << cell.toStdString();
    // The wording of a CSV file's type is left open: it must be there and hold none of the English
    // above.
    EXPECT_FALSE(fileRow[1].isEmpty());
}

// The restore's dialog lists the backups with their dates, the newest first, whatever their names.
TEST(FileDialog, BackupsAreListedNewestFirstAndOtherDialogsAsBefore) {
    // Qt keeps a dialog's view (its order among it) for the next one: none kept from before.
    QSettings(QSettings::UserScope, QStringLiteral("QtProject"))
        .remove(QStringLiteral("FileDialog"));
    QTemporaryDir dir;
    // Taken once, so that the ages differ by whole days however long the files take to write.
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        const char* name;
        int daysAgo;
    } files[] = {{"自动备份-20240101.tolu", 3},
                 {"月底备份.tolu", 1},
                 {"自动备份-20240102.tolu", 2},
                 {"青禾客户管理系统_20240103_090000.tolu", 5}};
    for (const auto& f : files) {
        QFile file(dir.filePath(QString::fromUtf8(f.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(now.addDays(-f.daysAgo), QFileDevice::FileModificationTime));
    }
    // By age these are 1, 2, 3 and 5 days old.
    const QStringList newestFirst = {"月底备份.tolu", "自动备份-20240102.tolu",
                                     "自动备份-20240101.tolu",
                                     "青禾客户管理系统_20240103_090000.tolu"};
    QStringList order;
    QElapsedTimer seen;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        const auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        // The view can exist before it is shown, so its visibility is awaited too.
        if (!view || !view->isVisible())
            return;
        const QAbstractItemModel* m = view->model();
        QStringList names;
        for (int r = 0; r < m->rowCount(view->rootIndex()); ++r)
            names << m->index(r, 0, view->rootIndex()).data().toString();
        if (names.size() < 4)
            return;
        // The latest order is kept at each look, so after the two seconds a failure prints what
        // the list really showed.
        order = names;
        // The model sorts the rows a moment after they arrive: the order is looked at until it
        // is the newest first, or for two seconds.
        if (!seen.isValid())
            seen.start();
        if (order == newestFirst || seen.elapsed() > 2000)
            dialog->reject();
    });
    look.start(20);
    QTimer::singleShot(10000, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    QtDialogs dialogs;
    FileDialogRequest request{
        QStringLiteral("恢复备份"), QStringLiteral("备份文件 (*.tolu)"), dir.path(), {}};
    request.newestFirst = true;
    EXPECT_FALSE(dialogs.openFileName(request).has_value());
    EXPECT_EQ(order, newestFirst);

    // The next dialog lists by name again, as the seller left it.
    order.clear();
    // The second dialog gets its own two seconds; with the old start time it could be rejected at
    // the first look, before its rows were sorted.
    seen.invalidate();
    // This differs from newestFirst just in the middle pair, 0101 before 0102, so those two files
    // alone tell the orders apart.
    const QStringList byName = {"月底备份.tolu", "自动备份-20240101.tolu", "自动备份-20240102.tolu",
                                "青禾客户管理系统_20240103_090000.tolu"};
    // The first lambda has to go: it would still wait for newestFirst and could close the second
    // dialog by its own rule. The timer itself keeps running.
    QObject::disconnect(&look, nullptr, nullptr, nullptr);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        const auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!view)
            return;
        const QAbstractItemModel* m = view->model();
        QStringList names;
        for (int r = 0; r < m->rowCount(view->rootIndex()); ++r)
            names << m->index(r, 0, view->rootIndex()).data().toString();
        if (names.size() < 4)
            return;
        order = names;
        if (!seen.isValid())
            seen.start();
        if (order == byName || seen.elapsed() > 2000)
            dialog->reject();
    });
    // The same request and the same QtDialogs are used again, so a sort order left over from the
    // first dialog would show here.
    request.newestFirst = false;
    EXPECT_FALSE(dialogs.openFileName(request).has_value());
    EXPECT_EQ(order, byName);
}

// Runs look on the modal dialog of the kind once it is up.
template <typename Dialog> void whenShown(const std::function<void(Dialog&)>& look) {
    // The timer is on the heap because this function returns before the dialog is opened. The look
    // passed in must close the dialog, as nothing here does.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, look] {
        auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible())
            return;
        // Stopped before look runs, since look may process events and a second tick would run it
        // again. deleteLater, not delete, because this lambda is being called from the timer's own
        // signal.
        timer->stop();
        timer->deleteLater();
        look(*d);
    });
    timer->start(20);
}

TEST(FileDialog, ACheckBoxBelowTheFilesFollowsTheChosenTypeAndIsReadBack) {
    QTemporaryDir dir;
    bool longNumbers = true;
    FileDialogRequest r{QStringLiteral("导出客户信息表格"),
                        QStringLiteral("XLS表格 (*.xls);;CSV表格 (*.csv);;XLSX表格 (*.xlsx)"),
                        dir.path(), QStringLiteral("客户.xls")};
    r.suffixFollowsFilter = true;
    // The box is to be usable for csv alone, and its final state comes back through the pointer to
    // longNumbers.
    r.check = FileDialogCheck{
        QStringLiteral("长数字按文本保存"), {}, true, {QStringLiteral("csv")}, &longNumbers};
    bool seen = false;
    whenShown<QFileDialog>([&](QFileDialog& d) {
        auto* box = d.findChild<QCheckBox*>(QStringLiteral("fileDialogCheck"));
        auto* types = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        // Without the children the dialog is rejected and seen stays false, so the test fails on
        // that below and does not follow a null pointer.
        if (!box || !types) {
            d.reject();
            return;
        }
        seen = true;
        EXPECT_EQ(box->text(), QStringLiteral("长数字按文本保存"));
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(box->isChecked());
        EXPECT_FALSE(box->isEnabled()); // XLS keeps texts as texts
        // The seller picks a type from the list.
        auto pick = [types](int index) {
            // Setting the index from code does not emit the signals of a user's choice, so both
            // are emitted by hand after it.
            types->setCurrentIndex(index);
            Q_EMIT types->activated(index);
            Q_EMIT types->textActivated(types->itemText(index));
        };
        pick(1); // CSV
        EXPECT_TRUE(box->isEnabled());
        box->click();
        EXPECT_FALSE(box->isChecked());
        // Going to XLSX and back disables and enables the box; the cleared tick has to survive
        // that, as longNumbers shows at the end.
        pick(2);
        EXPECT_FALSE(box->isEnabled());
        pick(1);
        // With this variable set to a path, a picture of the dialog is saved there; the test does
        // not depend on it.
        if (qEnvironmentVariableIsSet("QH_GRAB_EXPORT"))
            d.grab().save(qEnvironmentVariable("QH_GRAB_EXPORT"));
        // accept is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(&d, "accept");
    });
    QtDialogs dialogs;
    const std::optional<QString> chosen = dialogs.saveFileName(r);
    ASSERT_TRUE(seen);
    ASSERT_TRUE(chosen.has_value());
    // The name went in as 客户.xls and comes out as 客户.csv, because the suffix follows the type
    // picked last.
    EXPECT_TRUE(chosen->endsWith(QStringLiteral("客户.csv"))) << chosen->toStdString();
    EXPECT_FALSE(longNumbers);
}

TEST(MessageBox, YesAndNoTakeTheCaptionsGivenAndTheSafeOneIsTheDefault) {
    QtDialogs dialogs;
    MessageBoxRequest ask{QStringLiteral("有 3 行与已有客户重复（单号相同）。"),
                          QStringLiteral("青禾提醒您："), MessageButtons::YesNo,
                          MessageIcon::Question};
    ask.yesText = QStringLiteral("跳过重复");
    ask.noText = QStringLiteral("仍然导入");
    ask.yesIsDefault = true;
    // Two rounds: Escape must give the default answer, here Yes, which skips the duplicates; a
    // click on the other button must give No.
    for (const bool close : {true, false}) {
        whenShown<QMessageBox>([close](QMessageBox& box) {
            EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("跳过重复"));
            EXPECT_EQ(box.button(QMessageBox::No)->text(), QStringLiteral("仍然导入"));
            EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Yes));
            if (close)
                QTest::keyClick(&box, Qt::Key_Escape);
            else
                box.button(QMessageBox::No)->click();
        });
        EXPECT_EQ(dialogs.messageBox(ask), close ? MessageAnswer::Yes : MessageAnswer::No);
    }
}

} // namespace
