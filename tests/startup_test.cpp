#include "gui/app/main_window.h"
#include "gui/app/single_instance.h"
#include "list/customer_list_model.h"

#include "foreign_lock.h"
#include "main_window_fixture.h"
#include "qt_printers.h"
#include "wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTableView>
#include <QToolBar>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qh;
using namespace qh::test;

namespace {

const QString kBusy = QStringLiteral("数据载入失败：数据库正被其他程序使用");

bool waitCursorOverList(const MainWindow& w) {
    const QWidget* viewport = w.listView()->viewport();
    return viewport->testAttribute(Qt::WA_SetCursor) &&
           viewport->cursor().shape() == Qt::WaitCursor;
}

TEST_F(MainWindowTest, ALockedDatabaseShowsTheWindowAtOnceSaysWhyAndLoadsOnceFreed) {
    writeFixture(home.path(), sameDay(30, QStringLiteral("2024-05-01"), 1, 2));
    auto lock = std::make_unique<ForeignLock>(home.filePath(QStringLiteral("data/khb.qhdb")));
    ASSERT_TRUE(lock->held());
    // A wait for the lock would last a minute: the window must be up long before.
    db.setBusyTimeout(60000);
    create();
    window->loader().setBusyRetryLimit(0);

    // Nothing that waits for the lock runs before the window is up.
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(window->onMainWindowCreated());
    window->show();
    EXPECT_LT(t.elapsed(), 30000);
    ASSERT_TRUE(waitUntil([&] { return window->statusText(0) == QStringLiteral("所有记录"); }));
    EXPECT_TRUE(waitCursorOverList(*window)) << "an empty list while loading shows the wait cursor";
    EXPECT_FALSE(window->toolbar()->isEnabled()) << "the load waits for the lock";
    // It gets the rows once the other program lets go.
    lock.reset();
    ASSERT_TRUE(waitUntil([&] { return window->toolbar()->isEnabled(); }));
    test::waitForIdle(window->loader());
    EXPECT_EQ(window->listModel().rowCount(), 30);
    db.setBusyTimeout(300);

    // With retries (as the program runs) the load says why and keeps trying, and fills the list
    // by itself once the other program lets go.
    lock = std::make_unique<ForeignLock>(home.filePath(QStringLiteral("data/khb.qhdb")));
    ASSERT_TRUE(lock->held());
    window->loader().setBusyRetryLimit(30000);
    window->showAllButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        return window->statusText(1) == kBusy && !window->toolbar()->isEnabled();
    })) << "told why, still trying";
    EXPECT_EQ(window->listModel().rowCount(), 0);
    EXPECT_TRUE(waitCursorOverList(*window));
    lock.reset();
    ASSERT_TRUE(waitUntil([&] { return window->toolbar()->isEnabled(); }));
    test::waitForIdle(window->loader());
    EXPECT_EQ(window->listModel().rowCount(), 30);
    EXPECT_EQ(window->statusText(1),
              QStringLiteral("当前共：30 个记录。总扣减：30.00 元，总金额：60.00 元。"));
    EXPECT_FALSE(waitCursorOverList(*window));

    // Without retries the load gives up after one try: the reason instead of a count, no
    // message box; the user may try again.
    lock = std::make_unique<ForeignLock>(home.filePath(QStringLiteral("data/khb.qhdb")));
    ASSERT_TRUE(lock->held());
    window->loader().setBusyRetryLimit(0);
    window->showAllButton()->click();
    ASSERT_TRUE(waitUntil(
        [&] { return window->statusText(1) == kBusy && window->toolbar()->isEnabled(); }));
    EXPECT_EQ(window->listModel().rowCount(), 0);
    EXPECT_TRUE(dialogs.shownMessages.empty());
    EXPECT_FALSE(waitCursorOverList(*window));
}

TEST_F(MainWindowTest, ADamagedOrForeignDatabaseSaysSoInsteadOfAnEmptyBook) {
    const struct {
        const char* what;
        QByteArray bytes;
        QString status;
    } cases[] = {
        {"damaged file", QByteArray(16384, '\x5a'),
         QStringLiteral("数据载入失败：数据库文件已损坏")},
        {"empty file", QByteArray(), QStringLiteral("数据载入失败：数据库里没有客户数据表")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = home.filePath(QStringLiteral("data/khb.qhdb"));
        ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("data"))));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        start();
        EXPECT_EQ(window->statusText(1), c.status);
        EXPECT_EQ(window->listModel().rowCount(), 0);
        EXPECT_TRUE(window->toolbar()->isEnabled());
        EXPECT_TRUE(dialogs.shownMessages.empty());
        EXPECT_EQ(QFile(file).size(), c.bytes.size()) << "the file is left as it is";
        window.reset();
    }
}

TEST_F(MainWindowTest, ASecondStartOnTheSameFolderBringsTheRunningWindowBack) {
    start();
    const QString folder = window->paths().dataFolder;
    SingleInstance first(folder);
    ASSERT_EQ(first.claim(), SingleInstance::Role::First);
    EXPECT_TRUE(QFileInfo::exists(first.lockFilePath()));
    QObject::connect(&first, &SingleInstance::activationRequested, window.get(),
                     &MainWindow::bringToFront);
    window->onTrayEvent(1); // hidden to the tray
    ASSERT_FALSE(window->isVisible());

    // The same folder by another path is the same folder.
    SingleInstance second(folder + QStringLiteral("../data"));
    ASSERT_EQ(second.claim(), SingleInstance::Role::Second);
    // The running program answers from its event loop: this thread keeps serving it.
    std::atomic<int> answered{-1};
    std::thread asker([&] { answered = second.activateRunning(5000) ? 1 : 0; });
    EXPECT_TRUE(waitUntil([&] { return answered.load() >= 0; }));
    asker.join();
    EXPECT_EQ(answered.load(), 1);
    EXPECT_TRUE(window->isVisible());

    // Another folder is a program of its own; a folder given up can be taken again.
    QTemporaryDir elsewhere;
    SingleInstance other(elsewhere.filePath(QStringLiteral("data")));
    EXPECT_EQ(other.claim(), SingleInstance::Role::First);
    first.release();
    SingleInstance third(folder);
    EXPECT_EQ(third.claim(), SingleInstance::Role::First);
    // With nobody listening a second start is told so, within its time.
    SingleInstance orphan(elsewhere.filePath(QStringLiteral("nobody")));
    EXPECT_FALSE(orphan.activateRunning(300));
}

} // namespace
