#pragma once

#include "base/customer_fields.h"
#include "base/one_shot_timer.h"
#include "db/customer_database.h"
#include "gui/app/main_window.h"
#include "gui/bulk/bulk_commands.h"
#include "gui/bulk/remark_window.h"
#include "list/customer_list_model.h"
#include "scripted_dialogs.h"
#include "wait.h"

#include <QAction>
#include <QApplication>
#include <QInputMethodEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

// The batch remark as a seller gives it, the same on the SQLite file and on a server book.
namespace qh::test {

// Five customers of one day, ids 1..5, listed 5, 4, 3, 2, 1: their remarks, by id, are "加急",
// an empty text, NULL, "金额写错" and "老客户".
inline void writeRemarkFixture(CustomerDatabase& db) {
    const SqlValue remarks[] = {QStringLiteral("加急"), QString(), nullptr,
                                QStringLiteral("金额写错"), QStringLiteral("老客户")};
    ASSERT_TRUE(db.beginTransaction());
    int n = 0;
    for (const SqlValue& remark : remarks) {
        ASSERT_TRUE(db.execute(
            QStringLiteral("INSERT INTO khlist_tolu (ttime, xm, x1, x2, bs) "
                           "VALUES (?, ?, ?, ?, ?)"),
            {QStringLiteral("2024-05-01"), QStringLiteral("客户%1").arg(++n), 0.0, 1.0, remark}));
    }
    ASSERT_TRUE(db.commitTransaction());
}

// The remarks by id, NULL as "<NULL>".
inline QStringList storedRemarksById(CustomerDatabase& db) {
    QStringList out;
    ResultSet rs = db.query(QStringLiteral("SELECT coalesce(bs, '<NULL>') FROM khlist_tolu "
                                           "ORDER BY id"));
    for (; !rs.atEnd(); rs.next())
        out << rs.textAt(0);
    return out;
}

// Opens the remark window (with the toolbar's 批量备注 unless told otherwise) and runs fn while
// it is open; false when it did not open. A window still open afterwards is closed by its frame.
inline bool withRemarkWindowOf(MainWindow& window, const std::function<void(RemarkWindow&)>& fn,
                               const std::function<void()>& open = {}) {
    bool opened = false;
    QTimer::singleShot(0, [&] {
        auto* w = qobject_cast<RemarkWindow*>(QApplication::activeModalWidget());
        if (!w)
            return;
        opened = true;
        fn(*w);
        if (w->isVisible())
            w->reject();
    });
    if (open)
        open();
    else
        window.toolbarActions().at(4)->trigger();
    // When nothing opened, the check above runs here, while its locals still live.
    QApplication::processEvents();
    return opened;
}

// Types the text as an input method commits it, and clicks "保存"; true once the remark has been
// written (or failed), the window then closed or still open.
inline bool typeAndSave(MainWindow& window, RemarkWindow& w, const QString& text) {
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(w.editBox(), &commit);
    QSignalSpy done(&window.bulk(), &BulkCommands::remarkFinished);
    QTest::mouseClick(w.saveButton(), Qt::LeftButton);
    return waitUntil([&] { return !done.isEmpty(); }, 20000);
}

// On the fixture above: the window says how many records change and how many remarks are
// replaced, 追加到原备注后 puts the new remark after the ones held (NULL and empty get it alone),
// an empty addition is refused with the window kept, and 替换原备注 is the choice again next time.
// The list shows what the book holds afterwards.
inline void runRemarkScenario(MainWindow& window, CustomerDatabase& book,
                              ScriptedDialogs& dialogs) {
    auto remarkColumn = [&] {
        QStringList texts;
        for (int r = window.listModel().rowCount() - 1; r >= 0; --r)
            texts << window.listModel().cellText(r, listColumnOf(field::kRemark));
        return texts; // by id, as the book's
    };
    auto select = [&](std::initializer_list<int> rows) {
        window.listView()->clearSelection();
        for (const int r : rows)
            window.listView()->selectionModel()->select(window.listModel().index(r, 1),
                                                        QItemSelectionModel::Select |
                                                            QItemSelectionModel::Rows);
    };
    ASSERT_EQ(window.listModel().rowCount(), 5);
    // Rows 1..4: ids 4, 3, 2, 1, of which 4 (金额写错) and 1 (加急) hold a remark.
    select({1, 2, 3, 4});
    const size_t messagesBefore = dialogs.shownMessages.size();
    bool saved = false;
    ASSERT_TRUE(withRemarkWindowOf(window, [&](RemarkWindow& w) {
        EXPECT_EQ(w.editBox()->toPlainText(), QStringLiteral("金额写错"));
        EXPECT_TRUE(w.replaceButton()->isChecked());
        EXPECT_EQ(w.scopeLabel()->text(),
                  QStringLiteral("将修改 4 个记录的备注，其中 2 个已有的备注会被替换。"));
        QTest::mouseClick(w.appendButton(), Qt::LeftButton);
        ASSERT_TRUE(w.appendButton()->isChecked());
        EXPECT_EQ(w.scopeLabel()->text(),
                  QStringLiteral("将修改 4 个记录的备注，其中 2 个已有备注，新备注加在原备注后。"));
        // The box is for what goes after the remarks: the first record's one is not repeated.
        EXPECT_EQ(w.editBox()->toPlainText(), QString());
        // Nothing to add: told, nothing written, the window stays for the text.
        QTest::mouseClick(w.saveButton(), Qt::LeftButton);
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(window.remarkTimer().interval(), 0);
        saved = typeAndSave(window, w, QStringLiteral("已退款,"));
        EXPECT_FALSE(w.isVisible());
    }));
    ASSERT_TRUE(saved);
    test::waitForIdle(window.bulk());
    ASSERT_EQ(dialogs.shownMessages.size(), messagesBefore + 1);
    EXPECT_EQ(dialogs.shownMessages[messagesBefore].text,
              QStringLiteral("请先输入要追加到原备注后的备注。"));
    const QStringList appended = {"加急；已退款", "已退款", "已退款", "金额写错；已退款", "老客户"};
    EXPECT_EQ(storedRemarksById(book), appended);
    EXPECT_EQ(remarkColumn(), appended);
    EXPECT_EQ(window.statusText(0), QStringLiteral("已给 4 个客户保存备注。"));

    // Next time 替换原备注 again; it replaces whatever was there.
    select({0, 3});
    saved = false;
    ASSERT_TRUE(withRemarkWindowOf(window, [&](RemarkWindow& w) {
        EXPECT_TRUE(w.replaceButton()->isChecked());
        EXPECT_EQ(w.scopeLabel()->text(),
                  QStringLiteral("将修改 2 个记录的备注，其中 2 个已有的备注会被替换。"));
        // Back and forth: the first record's remark comes back into the emptied box.
        QTest::mouseClick(w.appendButton(), Qt::LeftButton);
        QTest::mouseClick(w.replaceButton(), Qt::LeftButton);
        EXPECT_EQ(w.editBox()->toPlainText(), QStringLiteral("老客户"));
        w.editBox()->clear();
        saved = typeAndSave(window, w, QStringLiteral("回访"));
    }));
    ASSERT_TRUE(saved);
    test::waitForIdle(window.bulk());
    const QStringList replaced = {"加急；已退款", "回访", "已退款", "金额写错；已退款", "回访"};
    EXPECT_EQ(storedRemarksById(book), replaced);
    EXPECT_EQ(remarkColumn(), replaced);
}

} // namespace qh::test
