#include "base/dialog_seam.h"
#include "base/one_shot_timer.h"
#include "bulk/bulk_records.h"
#include "db/customer_database.h"
#include "db/sqlite_book.h"
#include "gui/app/main_window.h"
#include "gui/bulk/bulk_commands.h"
#include "gui/bulk/remark_window.h"
#include "gui/toolkit/list_selection.h"
#include "list/customer_list_model.h"
#include "write_fault.h"

#include "db/schema.h"
#include "foreign_lock.h"
#include "main_window_fixture.h"
#include "qt_printers.h"
#include "remark_scenario.h"
#include "wait.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>

using namespace qh;
using test::waitUntil;

namespace {

const QString kTitle = QStringLiteral("青禾提醒您：");

// ------------------------------------------------------------------ texts

TEST(CleanRemarkTextTest, RemovesInTheOrderGiven) {
    struct Case {
        const char16_t* text;
        const char16_t* cleaned;
    };
    const Case cases[] = {
        {u"送货上门\r\n周末", u"送货上门周末"},           // lines typed in the box are joined
        {u"a,b'c\"d", u"abcd"},                           // comma, apostrophe, double quote
        {u"满100，减10", u"满100，减10"},                 // the full-width comma stays
        {u"一\n二", u"一\n二"},                           // a lone LF stays
        {u"\t前\t后", u"前后"},                           // tabs
        {u"x\ry\r", u"xy"},                               // lone CRs
        {u"\r\t\n", u""},                                 // the tab goes first: CR LF meet, go
        {u"\r,\n", u"\n"},                                // CR LF before the comma: the LF stays
        {u"'\"'\"", u""},                                 // quotes only
        {u"", u""},                                       // empty clears
        {u"%1 and %2 -- ; drop", u"%1 and %2 -- ; drop"}, // nothing else is touched
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(cleanRemarkText(text), QString::fromUtf16(c.cleaned)) << text.toStdString();
    }
}

TEST(DeleteDoneTextTest, ElapsedSecondsHaveExactlyTwoDecimals) {
    struct Case {
        int deleted;
        qint64 ms;
        const char16_t* text;
    };
    const Case cases[] = {
        {3, 50, u"选择的 3 个记录已删除完毕！共耗时：0.05秒"},
        {1, 0, u"选择的 1 个记录已删除完毕！共耗时：0.00秒"},
        {1, 4, u"选择的 1 个记录已删除完毕！共耗时：0.00秒"},
        {1, 5, u"选择的 1 个记录已删除完毕！共耗时：0.01秒"},
        {2, 1999, u"选择的 2 个记录已删除完毕！共耗时：2.00秒"},
        {0, 12345, u"选择的 0 个记录已删除完毕！共耗时：12.35秒"},
        {100000, 61204, u"选择的 100000 个记录已删除完毕！共耗时：61.20秒"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(deleteDoneText(c.deleted, c.ms), QString::fromUtf16(c.text)) << c.ms;
}

TEST(BulkResultTextTest, AFailureNeverReadsAsDone) {
    EXPECT_EQ(deleteResultText(3, 3, 50),
              QStringLiteral("选择的 3 个记录已删除完毕！共耗时：0.05秒"));
    EXPECT_EQ(deleteResultText(3, 0, 5010),
              QStringLiteral("删除失败：选择的 3 个记录都没有删除。"));
    const struct {
        int written, failed;
        bool committed;
        const char16_t* text;
    } cases[] = {
        {3, 0, true, u"已给 3 个客户保存备注。"},
        {2, 1, true, u"已给 2 个客户保存备注，另有 1 个客户的备注没有保存。"},
        {0, 4, true, u"备注没有保存：选择的 4 个客户的备注都没有改变。"},
        {0, 4, false, u"备注没有保存：选择的 4 个客户的备注都没有改变。"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remarkResultText(c.written, c.failed, c.committed), QString::fromUtf16(c.text));
}

TEST(RemarkFailureTextTest, OneNameOrTenAndTheCount) {
    QStringList twelve;
    for (int i = 1; i <= 12; ++i)
        twelve << QStringLiteral("客户%1").arg(i);
    struct Case {
        QStringList names;
        int failed;
        QString text;
    };
    const Case cases[] = {
        {{QStringLiteral("张三")}, 1, QStringLiteral("修改 张三 的备注失败！请稍后再重试。")},
        {{QStringLiteral("张三"), QStringLiteral("李四")},
         2,
         QStringLiteral("修改 张三、李四 的备注失败！请稍后再重试。")},
        {twelve.mid(0, 10), 10,
         QStringLiteral(
             "修改 客户1、客户2、客户3、客户4、客户5、客户6、客户7、客户8、客户9、客户10 "
             "的备注失败！请稍后再重试。")},
        {twelve, 12,
         QStringLiteral("修改 客户1、客户2、客户3、客户4、客户5、客户6、客户7、客户8、客户9、"
                        "客户10等 12 个客户 的备注失败！请稍后再重试。")},
        // Failed records the list no longer shows are counted all the same.
        {{}, 2, QStringLiteral("修改 2 个客户 的备注失败！请稍后再重试。")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(remarkFailureText(c.names, c.failed), c.text);
}

// ------------------------------------------------------------------ list model and selection

// Rows with id 1..n; every cell says where it is, the remark varies in length.
void fillModel(CustomerListModel& model, int n) {
    RowBatch batch;
    for (int r = 1; r <= n; ++r) {
        std::array<QByteArray, RowBatch::kColumns> owned;
        std::array<QByteArrayView, RowBatch::kColumns> cells;
        for (int c = 0; c < RowBatch::kColumns; ++c) {
            owned[c] = c == 0    ? QByteArray::number(r)
                       : c == 13 ? QByteArray(r % 3, 'x')
                                 : QStringLiteral("行%1列%2").arg(r).arg(c).toUtf8();
            cells[c] = owned[c];
        }
        batch.appendRow(cells);
    }
    model.appendBatch(batch);
}

QStringList columnOf(const CustomerListModel& model, int column) {
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.cellText(r, column);
    return out;
}

TEST(ListModelBulkTest, RemovesScatteredRowsInOneResetAndKeepsTheOthersIntact) {
    CustomerListModel model;
    fillModel(model, 10);
    QTableView view;
    view.setModel(&model);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    const quint64 before = model.layoutVersion();

    model.removeRowsAt({0, 3, 4, 9});
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(removals.count(), 0);
    EXPECT_NE(model.layoutVersion(), before);
    EXPECT_EQ(columnOf(model, 0), (QStringList{"2", "3", "6", "7", "8", "9"}));
    EXPECT_EQ(model.cellText(2, 7), QStringLiteral("行6列7"));
    EXPECT_EQ(view.verticalHeader()->count(), 6);

    // Appending moves no row: indices read before stay good.
    const quint64 after = model.layoutVersion();
    fillModel(model, 1);
    EXPECT_EQ(model.layoutVersion(), after);
    model.removeRowsAt({});
    EXPECT_EQ(resets.count(), 1);
}

TEST(ListModelBulkTest, ColumnTextRewritesOneColumnOfManyRows) {
    // The cell offsets of every later column shift with the new text's length: first, middle and
    // last column, longer and shorter texts, and the empty text.
    for (const int column : {0, 5, 13}) {
        for (const QString& text : {QStringLiteral("送货上门周末，谢谢"), QString()}) {
            SCOPED_TRACE(column);
            CustomerListModel model;
            fillModel(model, 6);
            QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
            model.setColumnText({1, 2, 4}, column, text);
            ASSERT_EQ(changes.count(), 1);
            EXPECT_EQ(changes[0][0].value<QModelIndex>(), model.index(1, column));
            EXPECT_EQ(changes[0][1].value<QModelIndex>(), model.index(4, column));
            for (int r = 0; r < 6; ++r) {
                for (int c = 0; c < CustomerListModel::kColumns; ++c) {
                    CustomerListModel fresh;
                    fillModel(fresh, 6);
                    const bool changed = c == column && (r == 1 || r == 2 || r == 4);
                    EXPECT_EQ(model.cellText(r, c), changed ? text : fresh.cellText(r, c))
                        << r << "," << c;
                }
            }
        }
    }
}

TEST(SelectedRowIndicesTest, AgreesWithQtOnOverlappingAndToggledSelections) {
    QStandardItemModel model(40, 3);
    QItemSelectionModel selection(&model);
    auto rows = [&](int top, int bottom) {
        return QItemSelection(model.index(top, 0), model.index(bottom, 2));
    };
    selection.select(rows(20, 25), QItemSelectionModel::Select);
    selection.select(rows(3, 3), QItemSelectionModel::Select);
    selection.select(rows(22, 30), QItemSelectionModel::Select);
    selection.select(rows(24, 24), QItemSelectionModel::Toggle);
    std::mt19937 random(7);
    for (int i = 0; i < 15; ++i) {
        const int r = int(random() % 40);
        selection.select(rows(r, r), QItemSelectionModel::Toggle);
    }
    QList<int> expected;
    for (const QModelIndex& i : selection.selectedRows())
        expected << i.row();
    std::sort(expected.begin(), expected.end());
    qsizetype ranges = -1;
    EXPECT_EQ(selectedRowIndices(&selection, &ranges), expected);
    EXPECT_GT(ranges, 0);
    EXPECT_FALSE(expected.contains(24));
}

// ------------------------------------------------------------------ the commands in the window

struct Customer {
    QString name;
    QString remark;
};

// n customers 客户1.. with ids 1..n, all on one day, so the list shows them by id descending.
std::vector<Customer> customers(int n) {
    std::vector<Customer> out;
    for (int i = 1; i <= n; ++i)
        out.push_back({QStringLiteral("客户%1").arg(i), QStringLiteral("原备注%1").arg(i)});
    return out;
}

class BulkWindowTest : public test::MainWindowTest {
protected:
    // A database holding the customers (ids 1..n in order); address: the length of every
    // address, so that records spread over more pages.
    void writeCustomers(const std::vector<Customer>& list, int address = 10) {
        const AppPaths paths = AppPaths::fromProgramFolder(home.path());
        ensureDatabaseFile(paths);
        CustomerDatabase w;
        ASSERT_TRUE(w.open(paths.databaseFile, false).ok);
        ASSERT_TRUE(w.beginTransaction().ok);
        for (const Customer& c : list) {
            ASSERT_TRUE(w.execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, kf, xm, dz, x1, "
                                                 "x2, bs) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                                  {QStringLiteral("2024-05-01"), QStringLiteral("小美"), c.name,
                                   QString(address, QChar(u'路')), 1.0, 2.0, c.remark})
                            .ok);
        }
        ASSERT_TRUE(w.commitTransaction().ok);
    }

    CustomerListModel& model() { return window->listModel(); }

    void select(std::initializer_list<int> rows) {
        window->listView()->clearSelection();
        for (const int r : rows)
            window->listView()->selectionModel()->select(
                model().index(r, 1), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    QAction* menuItem(const QString& text) {
        for (QAction* a : window->contextMenu()->actions()) {
            if (a->text() == text)
                return a;
        }
        return nullptr;
    }

    // Deletes through the toolbar (answering the question with answer) and waits until done.
    void deleteSelected(MessageAnswer answer = MessageAnswer::Ok) {
        dialogs.messageAnswers.push_back(answer);
        window->toolbarActions().at(2)->trigger();
        test::waitForIdle(window->bulk());
    }

    QStringList storedIds() {
        QStringList ids;
        ResultSet rs = db.query(QStringLiteral("SELECT id FROM khlist_tolu ORDER BY id DESC"));
        for (; !rs.atEnd(); rs.next())
            ids << rs.textAt(0);
        return ids;
    }

    QStringList storedRemarks() {
        QStringList out;
        ResultSet rs = db.query(
            QStringLiteral("SELECT coalesce(bs, 'NULL') || ':' || typeof(bs) FROM khlist_tolu "
                           "ORDER BY id DESC"));
        for (; !rs.atEnd(); rs.next())
            out << rs.textAt(0);
        return out;
    }

    // Opens the remark window (through the menu unless told otherwise) and runs fn on it while it
    // is open; false when it did not open.
    bool withRemarkWindow(const std::function<void(RemarkWindow&)>& fn,
                          const std::function<void()>& open = {}) {
        return test::withRemarkWindowOf(
            *window, fn, open ? open : [this] { menuItem(QStringLiteral("批量备注"))->trigger(); });
    }

    // Types the text into the edit box as an input method commits it, Enter between lines.
    static void type(QPlainTextEdit* edit, const QStringList& lines) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(edit, Qt::Key_Return);
            QInputMethodEvent commit;
            commit.setCommitString(lines[i]);
            QApplication::sendEvent(edit, &commit);
        }
    }

    // Saves text through the remark window and waits, the window open, for the update that
    // 时钟2 starts. The window closes by itself once the remark is saved; one that stayed open is
    // told here (stayedWith: its text then) and closed afterwards.
    void remark(const QStringList& lines, QString* stayedWith = nullptr) {
        QSignalSpy done(&window->bulk(), &BulkCommands::remarkFinished);
        ASSERT_TRUE(withRemarkWindow([&](RemarkWindow& w) {
            w.editBox()->clear();
            type(w.editBox(), lines);
            w.saveButton()->click();
            ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }, 10000));
            test::waitForIdle(window->bulk());
            if (stayedWith)
                *stayedWith =
                    w.isVisible() ? w.editBox()->toPlainText() : QStringLiteral("(closed)");
        }));
        ASSERT_EQ(done.size(), 1);
        test::waitForIdle(window->bulk());
    }

    void expectOneMessage(const QString& firstLine, MessageIcon icon) {
        ASSERT_EQ(dialogs.shownMessages.size(), 1u);
        const MessageBoxRequest& m = dialogs.shownMessages[0];
        EXPECT_EQ(m.text.section(u'\n', 0, 0), firstLine);
        EXPECT_TRUE(m.text.section(u'\n', 1).startsWith(QStringLiteral("原因：")))
            << m.text.toStdString();
        EXPECT_EQ(m.title, kTitle);
        EXPECT_EQ(m.buttons, MessageButtons::Ok);
        EXPECT_EQ(m.icon, icon);
    }
};

TEST_F(BulkWindowTest, WithNothingSelectedEachCommandSaysSoAndChangesNothing) {
    writeCustomers(customers(3));
    start();
    struct Case {
        std::function<void()> command;
        QString text;
    };
    const Case cases[] = {
        {[&] { window->toolbarActions().at(2)->trigger(); },
         QStringLiteral("至少选择一个记录才能删除！")},
        {[&] { menuItem(QStringLiteral("删除客户"))->trigger(); },
         QStringLiteral("至少选择一个记录才能删除！")},
        {[&] { EXPECT_FALSE(withRemarkWindow([](RemarkWindow&) {})); },
         QStringLiteral("至少需要选择一个记录才可以添加备注！")},
        {[&] { window->toolbarActions().at(4)->trigger(); },
         QStringLiteral("至少需要选择一个记录才可以添加备注！")},
    };
    for (const Case& c : cases) {
        dialogs.shownMessages.clear();
        c.command();
        test::waitForIdle(window->bulk());
        ASSERT_EQ(dialogs.shownMessages.size(), 1u) << c.text.toStdString();
        EXPECT_EQ(dialogs.shownMessages[0].text, c.text);
        EXPECT_EQ(dialogs.shownMessages[0].title, kTitle);
        EXPECT_EQ(dialogs.shownMessages[0].buttons, MessageButtons::Ok);
        EXPECT_EQ(dialogs.shownMessages[0].icon, MessageIcon::None);
        EXPECT_TRUE(window->toolbar()->isEnabled());
        EXPECT_TRUE(window->searchButton()->isEnabled());
        EXPECT_FALSE(window->bulk().isBusy());
    }
    EXPECT_EQ(window->remarkTimer().interval(), 0);
    EXPECT_EQ(column(0), (QStringList{"3", "2", "1"}));
    EXPECT_EQ(storedIds(), (QStringList{"3", "2", "1"}));
}

TEST_F(BulkWindowTest, CancelLeavesTableListAndStatusAsTheyWere) {
    writeCustomers(customers(4));
    start();
    const QString totals = window->statusText(1);
    select({0, 2});
    deleteSelected(MessageAnswer::Cancel);
    ASSERT_EQ(dialogs.shownMessages.size(), 1u);
    const MessageBoxRequest& q = dialogs.shownMessages[0];
    EXPECT_EQ(q.text,
              QStringLiteral("您确定要删除选择好的这2个记录吗？删除的客户可在回收站中找回。"));
    EXPECT_EQ(q.title, kTitle);
    EXPECT_EQ(q.buttons, MessageButtons::OkCancel);
    EXPECT_EQ(q.icon, MessageIcon::Question);
    EXPECT_EQ(column(0), (QStringList{"4", "3", "2", "1"}));
    EXPECT_EQ(storedIds(), (QStringList{"4", "3", "2", "1"}));
    EXPECT_EQ(window->statusText(0), QStringLiteral("所有记录"));
    EXPECT_EQ(window->statusText(1), totals);
    EXPECT_EQ(window->selectedRows(), (QList<int>{0, 2}));
    EXPECT_TRUE(window->toolbar()->isEnabled());
    EXPECT_TRUE(menuItem(QStringLiteral("删除客户"))->isEnabled());
}

TEST_F(BulkWindowTest, NonAdjacentRowsLeaveTheListAndTheTableOthersKeepTheirNumbers) {
    writeCustomers(customers(12));
    start();
    // Rows 2, 5 and 9 show ids 10, 7 and 3.
    select({2, 5, 9});
    deleteSelected();
    ASSERT_EQ(dialogs.shownMessages.size(), 1u);
    EXPECT_EQ(dialogs.shownMessages[0].text,
              QStringLiteral("您确定要删除选择好的这3个记录吗？删除的客户可在回收站中找回。"));
    const QStringList left = {"12", "11", "9", "8", "6", "5", "4", "2", "1"};
    EXPECT_EQ(column(0), left);
    EXPECT_EQ(column(1), (QStringList{"1", "2", "4", "5", "7", "8", "9", "11", "12"}));
    EXPECT_EQ(column(5).at(2), QStringLiteral("客户9"));
    EXPECT_EQ(storedIds(), left);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^选择的 3 个记录已删除完毕！共耗时：\\d+\\.\\d\\d秒$"))
            .match(window->statusText(0))
            .hasMatch())
        << window->statusText(0).toStdString();
    EXPECT_EQ(window->statusText(1), QStringLiteral("删除成功！"));
    EXPECT_TRUE(window->selectedRows().isEmpty());
    EXPECT_TRUE(window->toolbar()->isEnabled());
    EXPECT_TRUE(window->searchButton()->isEnabled());
    EXPECT_TRUE(window->showAllButton()->isEnabled());
    for (QAction* a : window->contextMenu()->actions())
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();

    // The rows left for good: a fresh start lists the same.
    window.reset();
    start();
    EXPECT_EQ(column(0), left);
}

TEST_F(BulkWindowTest, OnlyRecordsActuallyDeletedLeaveTheList) {
    writeCustomers(customers(8));
    start();
    // The table refuses to give up two of them; the transaction goes on.
    ASSERT_TRUE(db.execute(QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON khlist_tolu WHEN "
                                          "old.xm IN ('客户3', '客户7') BEGIN SELECT RAISE(ABORT, "
                                          "'kept'); END"))
                    .ok);
    // Rows 0, 1, 4, 5 show ids 8, 7, 4, 3.
    select({0, 1, 4, 5});
    deleteSelected();
    ASSERT_EQ(dialogs.shownMessages.size(), 2u);
    dialogs.shownMessages.erase(dialogs.shownMessages.begin());
    expectOneMessage(QStringLiteral("有 2 个记录删除失败，请稍后再重试。"), MessageIcon::Error);
    const QStringList left = {"7", "6", "5", "3", "2", "1"};
    EXPECT_EQ(column(0), left);
    EXPECT_EQ(storedIds(), left);
    EXPECT_TRUE(window->statusText(0).startsWith(QStringLiteral("选择的 2 个记录已删除完毕！")))
        << window->statusText(0).toStdString();
    EXPECT_EQ(window->statusText(1), QStringLiteral("有 2 个记录删除失败！"));
    // The two that stayed are still selected, to be tried again.
    EXPECT_EQ(window->selectedRows(), (QList<int>{0, 3}));
    EXPECT_TRUE(window->toolbar()->isEnabled());
}

TEST_F(BulkWindowTest, WhenTheTransactionIsLostNoRowLeaves) {
    // A statement that ends the transaction and leaves the next ones free to commit on their own
    // (the ids go in ascending order: 2, then 5, which rolls back, then 8).
    writeCustomers(customers(9));
    start();
    ASSERT_TRUE(
        db.execute(QStringLiteral("CREATE TRIGGER undo BEFORE DELETE ON khlist_tolu WHEN "
                                  "old.xm = '客户5' BEGIN SELECT RAISE(ROLLBACK, 'undone'); "
                                  "END"))
            .ok);
    select({1, 4, 7});
    deleteSelected();
    dialogs.shownMessages.erase(dialogs.shownMessages.begin());
    expectOneMessage(QStringLiteral("有 3 个记录删除失败，请稍后再重试。"), MessageIcon::Error);
    EXPECT_EQ(model().rowCount(), 9);
    EXPECT_EQ(storedIds().size(), 9);
    EXPECT_FALSE(db.inTransaction());
}

TEST_F(BulkWindowTest, AFullDiskDuringTheStatementsDeletesNothing) {
    // Long addresses spread the records over many pages, so that the statements write the
    // journal one after the other and the full disk strikes at different points: at the first
    // statement, after some succeeded (SQLite then rolls the transaction back by itself), or at
    // the commit.
    writeCustomers(customers(300), 400);
    start();
    const QStringList all = column(0);
    for (const size_t allow : {size_t(0), size_t(20000), size_t(60000)}) {
        SCOPED_TRACE(allow);
        dialogs.shownMessages.clear();
        select({0, 30, 60, 90, 120, 150, 180, 210, 240, 270});
        {
            ScopedWriteFailure full(allow);
            ASSERT_TRUE(full.installed());
            deleteSelected();
        }
        ASSERT_EQ(dialogs.shownMessages.size(), 2u);
        dialogs.shownMessages.erase(dialogs.shownMessages.begin());
        expectOneMessage(QStringLiteral("有 10 个记录删除失败，请稍后再重试。"),
                         MessageIcon::Error);
        EXPECT_EQ(dialogs.shownMessages[0].text.section(u'\n', 1),
                  QStringLiteral("原因：磁盘空间不足"));
        // A delete that deleted nothing never reads as done.
        EXPECT_EQ(window->statusText(0), QStringLiteral("删除失败：选择的 10 个记录都没有删除。"));
        EXPECT_EQ(column(0), all);
        EXPECT_EQ(storedIds(), all);
        EXPECT_FALSE(db.inTransaction());
    }
    // Usable again afterwards.
    select({0});
    dialogs.shownMessages.clear();
    deleteSelected();
    EXPECT_EQ(window->statusText(1), QStringLiteral("删除成功！"));
    EXPECT_EQ(storedIds(), all.mid(1));
}

TEST_F(BulkWindowTest, AFailedCommitDeletesNothing) {
    writeCustomers(customers(5));
    start();
    // With the journal in memory the statements write nothing to the file: the commit is the
    // first write, and it fails.
    ASSERT_TRUE(db.execute(QStringLiteral("PRAGMA journal_mode=MEMORY")).ok);
    select({1, 3});
    {
        ScopedWriteFailure full;
        deleteSelected();
    }
    dialogs.shownMessages.erase(dialogs.shownMessages.begin());
    expectOneMessage(QStringLiteral("有 2 个记录删除失败，请稍后再重试。"), MessageIcon::Error);
    EXPECT_EQ(column(0), (QStringList{"5", "4", "3", "2", "1"}));
    EXPECT_EQ(storedIds(), (QStringList{"5", "4", "3", "2", "1"}));
    EXPECT_NE(window->statusText(1), QStringLiteral("删除成功！"));
    // And what is on disk agrees.
    window.reset();
    ASSERT_FALSE(db.isOpen());
    start();
    EXPECT_EQ(column(0), (QStringList{"5", "4", "3", "2", "1"}));
}

int countBusy(void* episodes, int tries) {
    if (tries == 0)
        ++*static_cast<std::atomic<int>*>(episodes);
    return 0; // give up at once
}

TEST_F(BulkWindowTest, ADatabaseLockedByAnotherProgramIsTriedOnceNotPerRow) {
    writeCustomers(customers(6));
    start();
    // Another connection holds the write lock.
    CustomerDatabase other;
    ASSERT_TRUE(other.open(db.path(), false).ok);
    ASSERT_TRUE(other.beginTransaction().ok);
    ASSERT_TRUE(other.execute(QStringLiteral("UPDATE khlist_tolu SET bs = 'x' WHERE id = 1")).ok);
    std::atomic<int> episodes{0};
    withSqliteConnection(
        db, [&](sqlite3* c) { return sqlite3_busy_handler(c, &countBusy, &episodes); });

    select({0, 1, 2, 3, 4});
    deleteSelected();
    // Met once, when the transaction begins, not by every statement waiting out the timeout.
    EXPECT_EQ(episodes.load(), 1);
    dialogs.shownMessages.erase(dialogs.shownMessages.begin());
    expectOneMessage(QStringLiteral("有 5 个记录删除失败，请稍后再重试。"), MessageIcon::Error);
    EXPECT_EQ(dialogs.shownMessages[0].text.section(u'\n', 1),
              QStringLiteral("原因：数据库正被其他程序使用"));
    EXPECT_EQ(model().rowCount(), 6);

    ASSERT_TRUE(other.rollbackTransaction().ok);
    withSqliteConnection(db, [](sqlite3* c) { return sqlite3_busy_timeout(c, 5000); });
    dialogs.shownMessages.clear();
    deleteSelected();
    EXPECT_EQ(column(0), QStringList{"1"});
}

TEST_F(BulkWindowTest, WhileADeleteRunsNoCommandActsOnTheList) {
    writeCustomers(customers(6));
    start();
    select({1, 2});
    std::optional<test::ConnectionHolder> holder(db);
    dialogs.messageAnswers.push_back(MessageAnswer::Ok);
    menuItem(QStringLiteral("删除客户"))->trigger();
    ASSERT_TRUE(window->bulk().isDeleting());
    EXPECT_EQ(window->statusText(0), QStringLiteral("正在删除中，请稍等……"));

    EXPECT_FALSE(window->toolbar()->isEnabled());
    EXPECT_FALSE(window->searchButton()->isEnabled());
    EXPECT_FALSE(window->showAllButton()->isEnabled());
    for (const QString& item : {QStringLiteral("修改客户"), QStringLiteral("删除客户"),
                                QStringLiteral("所有客户"), QStringLiteral("批量备注")})
        EXPECT_FALSE(menuItem(item)->isEnabled()) << item.toStdString();
    EXPECT_TRUE(menuItem(QStringLiteral("添加客户"))->isEnabled());
    window->onListRightClick();
    EXPECT_FALSE(window->contextMenu()->isVisible());

    // Nothing starts on the rows being taken out, whichever way it is asked for.
    window->deleteSelectedCustomers();
    EXPECT_FALSE(withRemarkWindow([](RemarkWindow&) {}, [&] { window->openBatchRemark(); }));
    window->runEditCommand();
    window->onListDoubleClick();
    test::waitPastTimers(100); // the edit timer's
    EXPECT_TRUE(openedEntries.empty());
    window->onColumnHeaderClick(5);
    EXPECT_FALSE(window->loader().isLoading());
    EXPECT_EQ(window->listModel().columnTitle(5), QStringLiteral("客户姓名"));
    EXPECT_EQ(dialogs.shownMessages.size(), 1u); // the one question

    holder.reset();
    test::waitForIdle(window->bulk());
    EXPECT_EQ(column(0), (QStringList{"6", "3", "2", "1"}));
    EXPECT_TRUE(window->toolbar()->isEnabled());
    for (QAction* a : window->contextMenu()->actions())
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    window->runEditCommand();
    EXPECT_EQ(entriesOpened(EntryMode::Add), 1);
}

// Puts the list's rows in the opposite order, as a reload with another sort would.
void reverseList(CustomerListModel& model) {
    std::vector<std::array<QByteArray, RowBatch::kColumns>> rows;
    for (int r = model.rowCount() - 1; r >= 0; --r) {
        std::array<QByteArray, RowBatch::kColumns> row;
        for (int c = 0; c < RowBatch::kColumns; ++c)
            row[c] = model.cellUtf8(r, c).toByteArray();
        rows.push_back(row);
    }
    RowBatch batch;
    for (const auto& row : rows) {
        std::array<QByteArrayView, RowBatch::kColumns> cells;
        for (int c = 0; c < RowBatch::kColumns; ++c)
            cells[c] = row[c];
        batch.appendRow(cells);
    }
    model.clearRows();
    model.appendBatch(batch);
}

TEST_F(BulkWindowTest, ResultsLandOnTheirRecordsAfterTheListChangedMeanwhile) {
    writeCustomers(customers(6));
    start();

    // A delete of ids 5 and 3 (rows 1 and 3), caught in its transaction while the list turns.
    select({1, 3});
    {
        test::ConnectionHolder holder(db);
        dialogs.messageAnswers.push_back(MessageAnswer::Ok);
        window->deleteSelectedCustomers();
        reverseList(model());
    }
    test::waitForIdle(window->bulk());
    EXPECT_EQ(column(0), (QStringList{"1", "2", "4", "6"}));
    EXPECT_EQ(storedIds(), (QStringList{"6", "4", "2", "1"}));

    // A remark for ids 1 and 2 (rows 0 and 1), while the list turns back.
    select({0, 1});
    QSignalSpy done(&window->bulk(), &BulkCommands::remarkFinished);
    ASSERT_TRUE(withRemarkWindow([&](RemarkWindow& w) {
        test::ConnectionHolder holder(db);
        w.editBox()->setPlainText(QStringLiteral("加急"));
        w.saveButton()->click();
        // 时钟2 ticks and the task waits for the connection.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->bulk().isBusy(); }, 5000));
        reverseList(model());
        holder.release();
        ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }, 5000));
    }));
    EXPECT_EQ(column(0), (QStringList{"6", "4", "2", "1"}));
    EXPECT_EQ(column(13), (QStringList{"原备注6", "原备注4", "加急", "加急"}));
    EXPECT_EQ(storedRemarks(),
              (QStringList{"原备注6:text", "原备注4:text", "加急:text", "加急:text"}));
}

TEST_F(BulkWindowTest, RemarkTypedOnTwoLinesGoesToEverySelectedRecord) {
    std::vector<Customer> list = customers(7);
    list[6].remark = QStringLiteral("第一行\n第二行"); // id 7 is row 0; a stored lone LF
    writeCustomers(list);
    start();
    // Rows 1, 3 and 5 (ids 6, 4, 2) have different remarks; the window opens on the topmost.
    select({5, 1, 3});
    QString opened;
    QSignalSpy done(&window->bulk(), &BulkCommands::remarkFinished);
    ASSERT_TRUE(withRemarkWindow([&](RemarkWindow& w) {
        opened = w.editBox()->toPlainText();
        EXPECT_EQ(w.windowTitle(), QStringLiteral("批量备注"));
        // The form's edit box; below it what the remark changes, the choice, and "保存".
        EXPECT_EQ(w.size(), QSize(412, 264));
        EXPECT_EQ(w.editBox()->geometry(), QRect(7, 8, 392, 176));
        EXPECT_EQ(w.saveButton()->geometry(), QRect(311, 224, 88, 32));
        EXPECT_EQ(w.saveButton()->text(), QStringLiteral("保存"));
        EXPECT_EQ(w.scopeLabel()->text(),
                  QStringLiteral("将修改 3 个记录的备注，其中 3 个已有的备注会被替换。"));
        EXPECT_TRUE(w.replaceButton()->isChecked());
        w.editBox()->clear();
        type(w.editBox(), {QStringLiteral("送货上门"), QStringLiteral("周末'满%1减%2,\"")});
        w.saveButton()->click();
        // "保存" armed 时钟2; its tick starts the update. The window stays, "保存" off, until
        // the remark is saved, and then closes by itself.
        EXPECT_EQ(window->remarkTimer().interval(), 1);
        EXPECT_FALSE(window->bulk().isBusy());
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.saveButton()->isEnabled());
        w.reject(); // not while the remark is written
        EXPECT_TRUE(w.isVisible());
        ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }));
        EXPECT_FALSE(w.isVisible());
    }));
    EXPECT_EQ(opened, QStringLiteral("原备注6"));
    const QString stored = QStringLiteral("送货上门周末满%1减%2");
    EXPECT_EQ(window->bulk().pendingRemark, stored);
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(window->remarkTimer().interval(), 0);
    // The remark column is mostly out of view: the status bar says it was done.
    EXPECT_EQ(window->statusText(0), QStringLiteral("已给 3 个客户保存备注。"));
    EXPECT_EQ(column(13), (QStringList{"第一行\n第二行", stored, "原备注5", stored, "原备注3",
                                       stored, "原备注1"}));
    EXPECT_EQ(storedRemarks(),
              (QStringList{"第一行\n第二行:text", stored + ":text", "原备注5:text",
                           stored + ":text", "原备注3:text", stored + ":text", "原备注1:text"}));
    EXPECT_TRUE(dialogs.shownMessages.empty());

    // The window opens on the stored remark as it is, lone LF included; an empty box clears.
    select({0, 2});
    ASSERT_TRUE(withRemarkWindow([&](RemarkWindow& w) {
        opened = w.editBox()->toPlainText();
        w.reject();
    }));
    EXPECT_EQ(opened, QStringLiteral("第一行\n第二行"));
    remark({});
    EXPECT_EQ(column(13).mid(0, 3), (QStringList{"", stored, ""}));
    EXPECT_EQ(storedRemarks().mid(0, 3), (QStringList{":text", stored + ":text", ":text"}));
}

// The window says what the remark changes; 追加到原备注后 keeps the remarks held (the same on a
// server book: server_window_test).
TEST_F(BulkWindowTest, RemarkWindowCountsAndAppendsOnTheFile) {
    {
        const AppPaths paths = AppPaths::fromProgramFolder(home.path());
        ensureDatabaseFile(paths);
        CustomerDatabase fill;
        ASSERT_TRUE(fill.open(paths.databaseFile, false).ok);
        test::writeRemarkFixture(fill);
    }
    start();
    test::runRemarkScenario(*window, db, dialogs);
}

TEST_F(BulkWindowTest, RemarkWindowKeysAndClosingByTheFrame) {
    writeCustomers(customers(2));
    start();
    select({0});
    ASSERT_TRUE(withRemarkWindow([&](RemarkWindow& w) {
        QPlainTextEdit* edit = w.editBox();
        edit->setPlainText(QStringLiteral("送货 上门"));
        edit->moveCursor(QTextCursor::End);
        // Ctrl+Shift+A is an ordinary key: it goes to the box and selects nothing.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_FALSE(edit->textCursor().hasSelection());
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(edit->textCursor().selectedText(), QStringLiteral("送货 上门"));
        // Closing by the frame discards the text.
        w.close();
    }));
    test::waitPastTimers(30);
    EXPECT_EQ(window->remarkTimer().interval(), 0);
    EXPECT_TRUE(window->bulk().pendingRemark.isEmpty());
    EXPECT_EQ(storedRemarks(), (QStringList{"原备注2:text", "原备注1:text"}));
}

TEST_F(BulkWindowTest, ARemarkThatWasNotSavedChangesNoCell) {
    // A full disk at the first statement and after some statements (SQLite then gives the
    // transaction up), and at the commit (the journal in memory): nothing of it may show.
    writeCustomers(customers(300), 400);
    start();
    const QStringList before = column(13);
    struct Case {
        size_t allow;
        bool journalInMemory;
    };
    for (const Case c : {Case{0, false}, Case{20000, false}, Case{0, true}}) {
        SCOPED_TRACE(c.allow);
        ASSERT_TRUE(db.execute(c.journalInMemory ? QStringLiteral("PRAGMA journal_mode=MEMORY")
                                                 : QStringLiteral("PRAGMA journal_mode=DELETE"))
                        .ok);
        dialogs.shownMessages.clear();
        select({0, 40, 80, 120, 160, 200, 240});
        QString stayed;
        {
            ScopedWriteFailure full(c.allow);
            remark({QStringLiteral("不会保存")}, &stayed);
        }
        expectOneMessage(
            QStringLiteral("备注没有保存，选择的 7 个记录的备注都没有改变，请稍后再重试。"),
            MessageIcon::Error);
        // Nothing typed is lost: the window stays open with the text, and the status bar does
        // not read as done.
        EXPECT_EQ(stayed, QStringLiteral("不会保存"));
        EXPECT_EQ(window->statusText(0),
                  QStringLiteral("备注没有保存：选择的 7 个客户的备注都没有改变。"));
        EXPECT_EQ(column(13), before);
        EXPECT_EQ(storedRemarks().filter(QStringLiteral("不会保存")), QStringList());
    }
}

TEST_F(BulkWindowTest, FailedRemarksAreToldInOneMessage) {
    writeCustomers(customers(15));
    start();
    // The table refuses some of the updates; the others are saved.
    ASSERT_TRUE(db.execute(QStringLiteral("CREATE TABLE refused (xm TEXT)")).ok);
    ASSERT_TRUE(db.execute(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON khlist_tolu WHEN "
                                          "old.xm IN (SELECT xm FROM refused) BEGIN SELECT "
                                          "RAISE(ABORT, 'refused'); END"))
                    .ok);
    struct Case {
        QStringList refused;
        QString firstLine;
    };
    QStringList twelve;
    for (int i = 15; i >= 4; --i)
        twelve << QStringLiteral("客户%1").arg(i);
    const Case cases[] = {
        {{QStringLiteral("客户14")}, QStringLiteral("修改 客户14 的备注失败！请稍后再重试。")},
        {twelve,
         QStringLiteral("修改 客户15、客户14、客户13、客户12、客户11、客户10、客户9、客户8、客户7、"
                        "客户6等 12 个客户 的备注失败！请稍后再重试。")},
    };
    int turn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine.toStdString());
        ASSERT_TRUE(db.execute(QStringLiteral("DELETE FROM refused")).ok);
        for (const QString& name : c.refused)
            ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO refused VALUES (?)"), {name}).ok);
        dialogs.shownMessages.clear();
        window->listView()->selectAll();
        const QString text = QStringLiteral("第%1次").arg(++turn);
        QString stayed;
        remark({text}, &stayed);
        expectOneMessage(c.firstLine, MessageIcon::None);
        EXPECT_EQ(stayed, text);
        EXPECT_EQ(window->statusText(0),
                  QStringLiteral("已给 %1 个客户保存备注，另有 %2 个客户的备注没有保存。")
                      .arg(15 - c.refused.size())
                      .arg(c.refused.size()));
        for (int r = 0; r < 15; ++r) {
            const bool refused = c.refused.contains(model().cellText(r, 5));
            EXPECT_EQ(model().cellText(r, 13) == text, !refused) << r;
        }
        EXPECT_EQ(storedRemarks().filter(text).size(), 15 - c.refused.size());
    }
}

TEST_F(BulkWindowTest, TheDeleteKeyOnTheListAsksAndDeletesLikeTheToolbar) {
    writeCustomers(customers(4));
    start();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->listView()->setFocus();
    select({1, 2});
    for (const MessageAnswer answer : {MessageAnswer::Cancel, MessageAnswer::Ok}) {
        dialogs.shownMessages.clear();
        dialogs.messageAnswers.push_back(answer);
        QTest::keyClick(window->listView(), Qt::Key_Delete);
        test::waitForIdle(window->bulk());
        ASSERT_EQ(dialogs.shownMessages.size(), 1u);
        EXPECT_EQ(dialogs.shownMessages[0].text,
                  QStringLiteral("您确定要删除选择好的这2个记录吗？删除的客户可在回收站中找回。"));
        EXPECT_EQ(dialogs.shownMessages[0].buttons, MessageButtons::OkCancel);
    }
    EXPECT_EQ(column(0), (QStringList{"4", "1"}));
    EXPECT_EQ(storedIds(), (QStringList{"4", "1"}));
    EXPECT_EQ(window->statusText(1), QStringLiteral("删除成功！"));
}

TEST_F(BulkWindowTest, ADeleteOrRemarkWaitingForTheDatabaseSaysSo) {
    writeCustomers(customers(3));
    start();
    db.setBusyTimeout(20000);
    const QString waiting = QStringLiteral("正在等待数据库，请稍等……");

    select({0});
    auto lock = std::make_unique<test::ForeignLock>(db.path());
    ASSERT_TRUE(lock->held());
    dialogs.messageAnswers.push_back(MessageAnswer::Ok);
    window->toolbarActions().at(2)->trigger();
    ASSERT_TRUE(waitUntil([&] { return window->statusText(0) == waiting; }));
    EXPECT_TRUE(window->bulk().isDeleting());
    lock.reset();
    test::waitForIdle(window->bulk());
    EXPECT_TRUE(window->statusText(0).startsWith(QStringLiteral("选择的 1 个记录已删除完毕！")))
        << window->statusText(0).toStdString();
    EXPECT_EQ(storedIds(), (QStringList{"2", "1"}));

    select({0, 1});
    QSignalSpy done(&window->bulk(), &BulkCommands::remarkFinished);
    ASSERT_TRUE(withRemarkWindow([&](RemarkWindow& w) {
        lock = std::make_unique<test::ForeignLock>(db.path());
        w.editBox()->setPlainText(QStringLiteral("等一等"));
        w.saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return window->statusText(0) == waiting; }));
        EXPECT_TRUE(w.isVisible());
        lock.reset();
        ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }));
    }));
    EXPECT_EQ(window->statusText(0), QStringLiteral("已给 2 个客户保存备注。"));
    EXPECT_EQ(storedRemarks(), (QStringList{"等一等:text", "等一等:text"}));
}

} // namespace
