#pragma once

#include "base/app_paths.h"
#include "base/dialog_seam.h"
#include "db/customer_database.h"
#include "db/schema.h"
#include "db/sqlite_book.h"
#include "gui/app/auto_backup_runner.h"
#include "gui/app/main_window.h"
#include "list/customer_list_model.h"
#include "scripted_dialogs.h"
#include "wait.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace qh::test {

struct Customer {
    QString date;
    QString name;
    double x1 = 0;
    double x2 = 0;
};

// n customers 客户0.. traded on one day with the same amounts.
inline std::vector<Customer> sameDay(int n, const QString& date, double x1, double x2) {
    std::vector<Customer> many;
    for (int i = 0; i < n; ++i)
        many.push_back({date, QStringLiteral("客户%1").arg(i), x1, x2});
    return many;
}

// A program folder with a database holding the given customers, inserted in order (ids 1..n).
inline void writeFixture(const QString& home, const std::vector<Customer>& customers) {
    const AppPaths paths = AppPaths::fromProgramFolder(home);
    ensureDatabaseFile(paths);
    CustomerDatabase db;
    ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
    ASSERT_TRUE(db.beginTransaction().ok);
    for (const Customer& c : customers) {
        ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, kf, xm, x1, x2, zt) "
                                              "VALUES (?, ?, ?, ?, ?, ?)"),
                               {c.date, QStringLiteral("小美"), c.name, c.x1, c.x2,
                                QStringLiteral("已签收")})
                        .ok);
    }
    ASSERT_TRUE(db.commitTransaction().ok);
}

// Keeps the connection busy from another thread until released, so that a load or a task is
// caught at its next database call; holds it before the constructor returns.
class ConnectionHolder {
public:
    explicit ConnectionHolder(CustomerDatabase& db)
        : m_thread([this, &db] {
              withSqliteConnection(db, [this](sqlite3*) {
                  m_holding = true;
                  while (!m_release)
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  return 0;
              });
          }) {
        while (!m_holding)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ConnectionHolder() {
        release();
        m_thread.join();
    }
    void release() { m_release = true; }

private:
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_release{false};
    std::thread m_thread;
};

// A program folder in a temporary directory and the program's window started on it.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    // Starts the program's window on the fixture folder and waits for the first load.
    void start() {
        create();
        ASSERT_TRUE(window->onMainWindowCreated());
        window->show();
        test::waitForIdle(window->loader());
        // The day's first start writes the day's backup beside the window; the tests begin
        // once it is there (another program's write would meet its reads).
        ASSERT_TRUE(waitUntil([&] { return !window->autoBackup().isRunning(); }));
    }

    // The window as main() makes it, before its start-up sequence.
    void create() {
        window = std::make_unique<MainWindow>(db, dialogs, home.path());
        window->terminateProcess = [this](int code) { terminatedWith = code; };
        // The entry window is modal: note its mode and close it at once.
        window->onEntryWindowShown = [this](QDialog& entry) {
            openedEntries.push_back(window->entryState().entryMode);
            entry.reject();
        };
    }

    // The right-click menu's item of that text.
    QAction* menuItem(const QString& text) const {
        for (QAction* a : window->contextMenu()->actions()) {
            if (a->text() == text)
                return a;
        }
        ADD_FAILURE() << "no menu item " << text.toStdString();
        return new QAction(window.get());
    }

    QStringList column(int c) const {
        QStringList texts;
        for (int r = 0; r < window->listModel().rowCount(); ++r)
            texts << window->listModel().cellText(r, c);
        return texts;
    }

    QStringList titles() const {
        QStringList t;
        for (int c = 1; c < CustomerListModel::kColumns; ++c)
            t << window->listModel().columnTitle(c);
        return t;
    }

    void search(const QString& field, const QString& text) {
        window->fieldCombo()->setCurrentText(field);
        window->searchEdit()->setText(text);
        window->searchButton()->click();
        test::waitForIdle(window->loader());
    }

    QTemporaryDir home;
    CustomerDatabase db;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;
    int terminatedWith = -1;
    std::vector<EntryMode> openedEntries;

    int entriesOpened(EntryMode mode) const {
        return int(std::count(openedEntries.begin(), openedEntries.end(), mode));
    }
};

} // namespace qh::test
