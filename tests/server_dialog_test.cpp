/*
 * Drives the server dialog, the password question at start and the main window's menu entry with
 * simulated keys and clicks, then checks what reached the settings file, the keyring and the
 * caller. No server is contacted: a fake connection function records the URL and password it is
 * given and returns a prepared answer. Settings and keyring entries are the state shared between
 * one dialog and the next, so a test that needs a kept book stores it before opening the dialog. A
 * connection attempt runs while the event loop goes on, so its outcome is checked after the dialog
 * reports that testing has ended.
 */
#include "base/settings.h"
#include "db/db_status.h"
#include "db/server_trust.h"
#include "gui/server/password_prompt.h"
#include "gui/server/server_dialog.h"
#include "main_window_fixture.h"
#include "memory_password_store.h"
#include "wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qh {
namespace {

// A file that cannot be opened reads as empty, so a check that a password is absent also holds
// when no settings were ever written, as after a cancel.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces a field's text as a seller does: select all, type.
void typeInto(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    // The explicit Delete matters for an empty text: keyClicks then sends nothing, and without it
    // the old content would stay selected but present. The "field emptied" keyring case relies on
    // this.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Without a position, QTest clicks the widget's centre. An argument of static type QCheckBox*
// takes the more specific overload below instead.
void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton);
}

// "测试连接", and its answer: the connection is tried beside the dialog, which shows the answer
// once it comes.
void testConnection(ServerDialog& d) {
    // If the click starts no attempt, isTesting() is false and the wait ends at once, so callers
    // check the label or the recorded URLs and not just that this returned.
    click(d.testButton());
    EXPECT_TRUE(test::waitUntil([&] { return !d.isTesting(); }));
}

// A check box takes a click on its box or its text, not on the room beside them.
void click(QCheckBox* box) {
    // Six pixels from the left edge, at half height: a box laid out 300 wide and 20 high is
    // clicked at (6, 10), where its centre (150, 10) could lie beyond the end of the text.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// A server behind the dialog's "测试连接": what it was asked with, and its answer.
struct FakeTest {
    // Copied into the callable by function(), so it has to be set before the dialog is opened;
    // changing it later does not reach a dialog that already holds the callable.
    Result answer = Result::success();
    // Set: the answer waits until it is set to false (for at most a minute).
    std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);
    // Shared, so every copy of the callable writes into the lists the test reads. They have no
    // lock: read them only while no connection is being tried.
    std::shared_ptr<QStringList> urls = std::make_shared<QStringList>();
    std::shared_ptr<QStringList> passwords = std::make_shared<QStringList>();

    // Captures the whole struct by value. The copy gets its own answer, while held, urls and
    // passwords still point at the same objects, which is how a test can release a waiting attempt
    // and see what was asked.
    ServerConnectTest function() const {
        return [*this](const QString& url, const QString& password) {
            *urls << url;
            *passwords << password;
            // Polls instead of blocking for good, so a test that fails before releasing the hold
            // still gets an answer and can finish. The flag is atomic because it is cleared from
            // the test's event loop while this loop is sleeping.
            for (int waited = 0; *held && waited < 60000; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return answer;
        };
    }
};

// Each test gets a new fixture object and so its own temporary folder, empty keyring and recorded
// messages. The dialogs hold pointers to keyring and dialogs; as locals of the test body they are
// destroyed before these members.
class ServerDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test goes on with a
        // settings path in a folder that was not created.
        ASSERT_TRUE(folder.isValid());
        settingsFile = folder.filePath(QStringLiteral("settings.ini"));
    }

    // The dialog fills its fields from the settings and the keyring as it opens, and takes the
    // fake's answer as it is now. Whatever a test wants it to start with must be in place before
    // this call.
    std::unique_ptr<ServerDialog> open() {
        auto dialog = std::make_unique<ServerDialog>(
            ServerDialog::Parts{settingsFile, &keyring, server.function(), &dialogs});
        dialog->show();
        // Focus moves (and a field is left) only in the active window.
        dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        return dialog;
    }

    // The seller's path to a server book: the five fields typed in.
    void typeShopBook(ServerDialog& d, const QString& password) {
        typeInto(d.hostEdit(), QStringLiteral("192.168.1.10"));
        // Deliberately not PostgreSQL's usual 5432, so a port that was dropped or replaced by the
        // default shows up in the URLs compared later.
        typeInto(d.portEdit(), QStringLiteral("6543"));
        typeInto(d.databaseEdit(), QStringLiteral("qinghe"));
        typeInto(d.userEdit(), QStringLiteral("xiaomei"));
        typeInto(d.passwordEdit(), password);
    }

    // The address typeShopBook() types, without the password; the two have to be changed together.
    // The result is dereferenced directly, so the literal must remain a URL that parses.
    static ServerAddress shopBook() {
        return *ServerAddress::fromUrl(
            QStringLiteral("postgresql://xiaomei@192.168.1.10:6543/qinghe"), nullptr);
    }

    QTemporaryDir folder;
    QString settingsFile;
    test::MemoryPasswordStore keyring;
    FakeTest server;
    ScriptedDialogs dialogs;
};

TEST_F(ServerDialogTest, TypedBookIsTestedThenKeptWithThePasswordOnlyInTheKeyring) {
    auto d = open();
    EXPECT_TRUE(d->messageLabel()->text().isEmpty());
    EXPECT_FALSE(d->localButton()->isEnabled()) << "the local book is already in use";
    typeShopBook(*d, QStringLiteral("Pw9#Secret"));
    click(d->rememberBox());
    ASSERT_TRUE(d->rememberBox()->isChecked());

    testConnection(*d);
    // Fatal, because first() on the next line needs an element.
    ASSERT_EQ(server.urls->size(), 1);
    const QString url = server.urls->first();
    EXPECT_TRUE(url.startsWith(QStringLiteral("postgresql://xiaomei@192.168.1.10:6543/qinghe?")))
        << url.toStdString();
    // The timeout belongs to the attempt only: the URL kept in the settings further down is
    // compared in full and has no options.
    EXPECT_TRUE(url.contains(QStringLiteral("connect_timeout=10"))) << url.toStdString();
    EXPECT_FALSE(url.contains(QStringLiteral("Pw9")));
    EXPECT_EQ(server.passwords->first(), QStringLiteral("Pw9#Secret"));
    EXPECT_EQ(d->messageLabel()->text(),
              QStringLiteral("连接成功：192.168.1.10/qinghe 可以使用。"));
    EXPECT_TRUE(d->isVisible()) << "a test keeps the dialog open";

    click(d->okButton());
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->choice(), ServerDialog::Choice::Server);
    EXPECT_EQ(d->chosenAddress(), shopBook());
    EXPECT_EQ(d->password(), QStringLiteral("Pw9#Secret"));
    EXPECT_EQ(Settings(settingsFile).serverUrl(),
              QStringLiteral("postgresql://xiaomei@192.168.1.10:6543/qinghe"));
    const QByteArray bytes = fileBytes(settingsFile);
    EXPECT_TRUE(bytes.contains("192.168.1.10:6543/qinghe")) << bytes.constData();
    // The two halves are searched separately because a "#" may be written escaped: a stored
    // "Pw9%23Secret" would pass a search for the whole password but not these.
    EXPECT_FALSE(bytes.contains("Pw9")) << bytes.constData();
    EXPECT_FALSE(bytes.contains("Secret")) << bytes.constData();
    EXPECT_EQ(keyring.kept.value(QStringLiteral("xiaomei@192.168.1.10:6543/qinghe")),
              QStringLiteral("Pw9#Secret"));
    EXPECT_TRUE(dialogs.shownMessages.empty());
}

// A server never met, then one whose certificate changed: the fingerprint is shown before any
// password goes there, trusted only by the seller's click, and kept beside the URL.
TEST_F(ServerDialogTest, AServersCertificateIsTrustedOnlyOnceTheSellerComparedIt) {
    // A SHA-256 digest has 32 bytes, so two repeated byte values give two well-formed fingerprints
    // that differ.
    const QString shopCertificate = fingerprintText(QByteArray(32, '\x11'));
    const QString otherCertificate = fingerprintText(QByteArray(32, '\x22'));
    // The connect lambda captures this by reference. Assigning another fingerprint later changes
    // what the same address shows, without building a new connection function for the second
    // dialog.
    QString shown = shopCertificate; // what the server at the address shows
    auto urls = std::make_shared<QStringList>();
    auto passwords = std::make_shared<QStringList>();
    // As the connection answers: the certificate is compared before anything of the login.
    auto connect = [&shown, urls, passwords](const QString& url, const QString& password) {
        *urls << url;
        // The pinned certificate travels as an option of the URL and is taken out of a copy. No
        // pin gives "unconfirmed", a pin other than the shown one gives "changed", and only an
        // equal pin reaches the line that records the password. The passwords list therefore
        // counts the attempts that got as far as the login.
        QString rest = url;
        const QByteArray pinned = fingerprintBytes(takeCertificateOption(&rest));
        if (pinned.isEmpty())
            return Result::failure(
                describeDbError(DbErrorKind::ServerUnconfirmed, BookPlace::Server, shown),
                kServerUnconfirmedCode);
        if (pinned != fingerprintBytes(shown))
            return Result::failure(
                describeDbError(DbErrorKind::ServerChanged, BookPlace::Server, shown),
                kServerChangedCode);
        *passwords << password;
        return Result::success();
    };
    auto d = std::make_unique<ServerDialog>(
        ServerDialog::Parts{settingsFile, &keyring, connect, &dialogs});
    d->show();
    d->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.get()));
    typeShopBook(*d, QStringLiteral("Pw9#Secret"));
    EXPECT_FALSE(d->trustButton()->isVisible());

    testConnection(*d);
    EXPECT_TRUE(d->messageLabel()->text().contains(fingerprintLines(shopCertificate)))
        << d->messageLabel()->text().toStdString();
    EXPECT_TRUE(d->messageLabel()->text().contains(QStringLiteral("第一次连接")));
    EXPECT_TRUE(d->trustButton()->isVisible());
    EXPECT_TRUE(passwords->isEmpty()) << "nothing of the login before the certificate is trusted";

    // This click starts an attempt by itself, so the test waits for its end without pressing the
    // test button again. This time the URL carries the fingerprint just trusted.
    click(d->trustButton());
    // The connection is tried again with it, beside the dialog.
    EXPECT_TRUE(test::waitUntil([&] { return !d->isTesting(); }));
    EXPECT_FALSE(d->trustButton()->isVisible());
    EXPECT_EQ(d->messageLabel()->text(),
              QStringLiteral("连接成功：192.168.1.10/qinghe 可以使用。"));
    // Exactly one entry after two attempts: the first, without a pin, ended before the password
    // was recorded.
    EXPECT_EQ(*passwords, QStringList{QStringLiteral("Pw9#Secret")});
    EXPECT_EQ(d->trustedCertificate(), shopCertificate);
    click(d->okButton());
    EXPECT_EQ(d->choice(), ServerDialog::Choice::Server);
    EXPECT_EQ(d->chosenAddress()->certificate, shopCertificate);
    // The certificate is filed under host and port alone, without user or database, so it belongs
    // to the server and not to one book on it.
    EXPECT_EQ(Settings(settingsFile).serverCertificate(QStringLiteral("192.168.1.10:6543")),
              shopCertificate);
    // The URL kept has no certificate in it: it is kept beside.
    EXPECT_EQ(Settings(settingsFile).serverUrl(),
              QStringLiteral("postgresql://xiaomei@192.168.1.10:6543/qinghe"));

    // Another machine answers at the address: refused and said so, the old certificate kept.
    shown = otherCertificate;
    // The new dialog reads its address and trusted certificate from the settings the first one
    // kept. Only the password has to be typed, since remembering it was never ticked.
    d = std::make_unique<ServerDialog>(
        ServerDialog::Parts{settingsFile, &keyring, connect, &dialogs});
    d->show();
    d->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.get()));
    typeInto(d->passwordEdit(), QStringLiteral("Pw9#Secret"));
    testConnection(*d);
    EXPECT_TRUE(d->messageLabel()->text().contains(QStringLiteral("冒充")))
        << d->messageLabel()->text().toStdString();
    EXPECT_TRUE(d->messageLabel()->text().contains(fingerprintLines(otherCertificate)));
    EXPECT_EQ(d->trustButton()->text(), QStringLiteral("信任新的证书(&C)"));
    // Still the one password from the trusted attempt: the pin of 0x11 bytes did not match the
    // 0x22 bytes shown, so the second attempt was refused before the login.
    EXPECT_EQ(passwords->size(), 1);
    click(d->cancelButton());
    EXPECT_EQ(Settings(settingsFile).serverCertificate(QStringLiteral("192.168.1.10:6543")),
              shopCertificate);
}

TEST_F(ServerDialogTest, AFailedTestIsToldAndCancelKeepsNothing) {
    server.answer = Result::failure(QStringLiteral("无法连接共享账本服务器：连接被拒绝"));
    auto d = open();
    typeShopBook(*d, QStringLiteral("Pw9#Secret"));
    // Ticked on purpose: even a request to remember the password must leave the keyring empty when
    // the dialog is cancelled.
    click(d->rememberBox());
    testConnection(*d);
    EXPECT_EQ(d->messageLabel()->text(),
              QStringLiteral("连接失败：无法连接共享账本服务器：连接被拒绝"));
    click(d->cancelButton());
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_EQ(d->choice(), ServerDialog::Choice::None);
    EXPECT_TRUE(Settings(settingsFile).serverUrl().isEmpty());
    EXPECT_FALSE(fileBytes(settingsFile).contains("Pw9"));
    EXPECT_TRUE(keyring.kept.isEmpty());
}

// The address is checked before anything is tried or kept: the dialog stays open and says what
// is wrong.
TEST_F(ServerDialogTest, FieldsThatNameNoBookKeepTheDialogOpenWithTheReason) {
    struct Case {
        const char16_t* host;
        const char16_t* port;
        const char16_t* database;
        const char16_t* user;
        const char16_t* reasonHolds;
    };
    // Each row has one bad field and is otherwise valid, so the expected reason can come from that
    // field only. Port 0 is below the range 1 to 65535, "db1,db2" is a list of hosts, which libpq
    // itself would accept, and "fe80::g" has a letter that is no hexadecimal digit.
    const Case cases[] = {
        {u"", u"5432", u"qinghe", u"xiaomei", u"请填写服务器"},
        {u"192.168.1.10", u"0", u"qinghe", u"xiaomei", u"端口"},
        {u"192.168.1.10", u"5432", u"", u"xiaomei", u"数据库名称"},
        {u"192.168.1.10", u"5432", u"qinghe", u"", u"用户名"},
        {u"db1,db2", u"5432", u"qinghe", u"xiaomei", u"一台服务器"},
        {u"fe80::g", u"5432", u"qinghe", u"xiaomei", u"IPv6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.host).toStdString() + " " +
                     QString::fromUtf16(c.port).toStdString());
        auto d = open();
        typeInto(d->hostEdit(), QString::fromUtf16(c.host));
        typeInto(d->portEdit(), QString::fromUtf16(c.port));
        typeInto(d->databaseEdit(), QString::fromUtf16(c.database));
        typeInto(d->userEdit(), QString::fromUtf16(c.user));
        // Testing and accepting go through the same refusal: neither may close the dialog, and
        // after both clicks no URL has been tried and none kept.
        for (QPushButton* button : {d->testButton(), d->okButton()}) {
            click(button);
            EXPECT_TRUE(d->isVisible());
            EXPECT_TRUE(d->messageLabel()->text().contains(QString::fromUtf16(c.reasonHolds)))
                << d->messageLabel()->text().toStdString();
        }
        EXPECT_TRUE(server.urls->isEmpty());
        EXPECT_TRUE(Settings(settingsFile).serverUrl().isEmpty());
    }
}

TEST_F(ServerDialogTest, OpensOnTheKeptBookWithItsRememberedPassword) {
    Settings(settingsFile)
        .setServerUrl(QStringLiteral("postgresql://xiaomei@192.168.1.10:6543/qinghe?"
                                     "sslmode=verify-full&application_name=%E9%9D%92%E7%A6%BE"));
    // The key comes from an address without options, while the URL kept above has two. The
    // password is found all the same, so options do not take part in the keyring key.
    keyring.kept.insert(shopBook().keyringKey(), QStringLiteral("Kept1"));
    auto d = open();
    EXPECT_EQ(d->hostEdit()->text(), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(d->portEdit()->text(), QStringLiteral("6543"));
    EXPECT_EQ(d->databaseEdit()->text(), QStringLiteral("qinghe"));
    EXPECT_EQ(d->userEdit()->text(), QStringLiteral("xiaomei"));
    EXPECT_EQ(d->passwordEdit()->text(), QStringLiteral("Kept1"));
    EXPECT_EQ(d->passwordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(d->rememberBox()->isChecked());
    // The reverse of a dialog opened with no server kept, where the button is off because the
    // local book is already in use.
    EXPECT_TRUE(d->localButton()->isEnabled());
    // The URL's own options go along unchanged: its certificate check is not weakened.
    testConnection(*d);
    ASSERT_EQ(server.urls->size(), 1);
    EXPECT_TRUE(server.urls->first().contains(QStringLiteral("sslmode=verify-full")));
    EXPECT_FALSE(server.urls->first().contains(QStringLiteral("sslmode=require")));
    click(d->okButton());
    EXPECT_EQ(Settings(settingsFile).serverUrl(),
              QStringLiteral("postgresql://xiaomei@192.168.1.10:6543/qinghe?sslmode=verify-full&"
                             "application_name=%E9%9D%92%E7%A6%BE"));
}

// What "确定" does with the keyring: keep when ticked, forget what was kept when not, and say so
// when the keyring cannot do it (the book is kept all the same).
TEST_F(ServerDialogTest, RememberPasswordDecidesWhatTheKeyringHolds) {
    // One row per starting state and action. The box opens ticked when a password was kept, so the
    // same single click ticks it in one row and unticks it in another. With "Old1" kept and tick
    // set, the click unticks it and "确定" removes the entry. An empty field with the box still
    // ticked also ends with nothing kept.
    struct Case {
        const char* what;
        const char16_t* keptBefore; // nullptr: none
        bool tick;                  // click "记住密码" once
        const char16_t* typed;      // typed into the password field; nullptr: left as it opened
        bool broken;
        const char16_t* keptAfter;
        const char16_t* messageHolds; // nullptr: no message
    };
    const Case cases[] = {
        {"ticked", nullptr, true, u"New2", false, u"New2", nullptr},
        {"not ticked", nullptr, false, u"New2", false, nullptr, nullptr},
        {"unticked: forgotten", u"Old1", true, nullptr, false, nullptr, nullptr},
        {"kept and changed", u"Old1", false, u"New2", false, u"New2", nullptr},
        {"kept, field emptied", u"Old1", false, u"", false, nullptr, nullptr},
        {"keyring broken", nullptr, true, u"New2", true, nullptr, u"密码没有记住"},
        {"keyring broken on forget", u"Old1", true, nullptr, true, u"Old1", u"没能删除"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears both the kept passwords and the broken reason of the previous row. The object
        // stays the same, so the pointer given to the dialogs remains valid.
        keyring = {};
        dialogs.shownMessages.clear();
        Settings(settingsFile).setServerUrl(shopBook().settingsUrl());
        if (c.keptBefore)
            keyring.kept.insert(shopBook().keyringKey(), QString::fromUtf16(c.keptBefore));
        auto d = open();
        // Broken only after the dialog has opened, so that "Old1" has already been read and the
        // box is ticked. The click then asks for forgetting, and the failure falls on the removal.
        if (c.broken)
            keyring.brokenReason =
                QStringLiteral("系统密码库无法使用：没有运行桌面会话的消息总线（D-Bus）。");
        // A null pointer leaves the field as it opened, while u"" is not null and so does run
        // typeInto, which empties the field.
        if (c.typed)
            typeInto(d->passwordEdit(), QString::fromUtf16(c.typed));
        if (c.tick)
            click(d->rememberBox());
        click(d->okButton());
        EXPECT_EQ(d->result(), QDialog::Accepted);
        EXPECT_EQ(Settings(settingsFile).serverUrl(), shopBook().settingsUrl());
        EXPECT_EQ(keyring.kept.contains(shopBook().keyringKey()), c.keptAfter != nullptr);
        if (c.keptAfter) {
            EXPECT_EQ(keyring.kept.value(shopBook().keyringKey()), QString::fromUtf16(c.keptAfter));
        }
        // Fatal, because the message is indexed next. A row that expects no message also fails if
        // one is shown.
        ASSERT_EQ(dialogs.shownMessages.size(), c.messageHolds ? 1u : 0u);
        if (c.messageHolds) {
            EXPECT_TRUE(dialogs.shownMessages[0].text.contains(QString::fromUtf16(c.messageHolds)));
            EXPECT_TRUE(dialogs.shownMessages[0].text.contains(QStringLiteral("D-Bus")));
        }
        for (const char* secret : {"Old1", "New2"})
            EXPECT_FALSE(fileBytes(settingsFile).contains(secret));
    }
}

TEST_F(ServerDialogTest, APastedUrlFillsEveryFieldAndATypedOneWhenLeft) {
    auto d = open();
    // In a URL a bare "#" starts the fragment, so the password is written "Pw9%23Secret" and must
    // arrive in its field as "Pw9#Secret". The brackets mark off the IPv6 address from the port;
    // the host field shows it without them, and the kept URL has them again.
    QApplication::clipboard()->setText(
        QStringLiteral("postgresql://xiaomei:Pw9%23Secret@[2001:db8::7]:5433/qinghe?"
                       "sslmode=verify-full"));
    d->hostEdit()->setFocus();
    QTest::keyClick(d->hostEdit(), Qt::Key_V, Qt::ControlModifier);
    // Checked right after the paste with the focus still in the field: a pasted URL is split up at
    // once and does not wait for the field to be left.
    EXPECT_EQ(d->hostEdit()->text(), QStringLiteral("2001:db8::7"));
    EXPECT_EQ(d->portEdit()->text(), QStringLiteral("5433"));
    EXPECT_EQ(d->databaseEdit()->text(), QStringLiteral("qinghe"));
    EXPECT_EQ(d->userEdit()->text(), QStringLiteral("xiaomei"));
    EXPECT_EQ(d->passwordEdit()->text(), QStringLiteral("Pw9#Secret"));
    click(d->okButton());
    EXPECT_EQ(Settings(settingsFile).serverUrl(),
              QStringLiteral("postgresql://xiaomei@[2001:db8::7]:5433/qinghe?sslmode=verify-full"));
    EXPECT_FALSE(fileBytes(settingsFile).contains("Pw9"));

    // Typed key by key, the URL is read once the field is left, not half-way.
    Settings(settingsFile).setServerUrl({});
    // The kept URL was cleared first. Otherwise this dialog would open on the pasted book, and its
    // fields would not show what the typed URL supplied.
    auto typed = open();
    typeInto(typed->hostEdit(), QStringLiteral("postgresql://anna@db.example.com/khb"));
    EXPECT_EQ(typed->hostEdit()->text(), QStringLiteral("postgresql://anna@db.example.com/khb"));
    QTest::keyClick(typed->hostEdit(), Qt::Key_Tab);
    EXPECT_EQ(typed->hostEdit()->text(), QStringLiteral("db.example.com"));
    EXPECT_EQ(typed->databaseEdit()->text(), QStringLiteral("khb"));
    EXPECT_EQ(typed->userEdit()->text(), QStringLiteral("anna"));

    // A URL that does not read says why and leaves the fields as they were.
    typed->reject();
    auto broken = open();
    // 99999 is above 65535, the highest port. No book is kept at this point, so an empty database
    // field means that nothing of the refused URL was taken over, not even its readable parts.
    typeInto(broken->hostEdit(), QStringLiteral("postgresql://anna@db.example.com:99999/khb"));
    QTest::keyClick(broken->hostEdit(), Qt::Key_Tab);
    EXPECT_TRUE(broken->messageLabel()->text().contains(QStringLiteral("端口")));
    EXPECT_TRUE(broken->databaseEdit()->text().isEmpty());
}

TEST_F(ServerDialogTest, UseLocalBookTakesTheServerAway) {
    Settings(settingsFile).setServerUrl(shopBook().settingsUrl());
    keyring.kept.insert(shopBook().keyringKey(), QStringLiteral("Kept1"));
    auto d = open();
    EXPECT_TRUE(d->currentLabel()->text().contains(QStringLiteral("共享账本 192.168.1.10/qinghe")));
    click(d->localButton());
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->choice(), ServerDialog::Choice::Local);
    EXPECT_FALSE(d->chosenAddress().has_value());
    EXPECT_TRUE(Settings(settingsFile).serverUrl().isEmpty());
    EXPECT_FALSE(fileBytes(settingsFile).contains("postgresql"));
}

// While a connection is tried the dialog paints and cannot be closed under it; the answer comes
// into the dialog that asked.
TEST_F(ServerDialogTest, ATestInProgressHoldsTheDialogOpen) {
    *server.held = true;
    auto d = open();
    typeShopBook(*d, QStringLiteral("Pw9#Secret"));
    bool sawTesting = false;
    // Fires from the event loop that testConnection() runs while it waits, with the fake still
    // holding its answer. If the dialog blocked that loop, the timer could not fire during the
    // attempt and sawTesting would stay false.
    QTimer::singleShot(100, d.get(), [&] {
        sawTesting = d->isTesting() && !d->testButton()->isEnabled() &&
                     d->messageLabel()->text().startsWith(QStringLiteral("正在连接"));
        // Three ways of closing, by call, by Escape and by accepting, are tried before the answer
        // is released. None may take effect: afterwards the dialog is visible, the choice is None
        // and no URL is kept.
        d->reject();
        QTest::keyClick(d.get(), Qt::Key_Escape);
        d->accept();
        *server.held = false;
    });
    testConnection(*d);
    EXPECT_TRUE(sawTesting);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->choice(), ServerDialog::Choice::None);
    EXPECT_TRUE(d->testButton()->isEnabled());
    EXPECT_TRUE(d->messageLabel()->text().startsWith(QStringLiteral("连接成功")));
    EXPECT_TRUE(Settings(settingsFile).serverUrl().isEmpty());
}

TEST_F(ServerDialogTest, WithoutAWayToTheServerTestConnectionIsOff) {
    // The connection function is left empty here, and the dialog answers by disabling the button,
    // so there is nothing to click that would call it.
    ServerDialog d(ServerDialog::Parts{settingsFile, &keyring, {}, &dialogs});
    d.show();
    EXPECT_FALSE(d.testButton()->isEnabled());
}

// ------------------------------------------------------------------ the question at start

TEST(PasswordPrompt, TheQuestionAtStartLetsTheSellerInAndRemembers) {
    const ServerAddress book = *ServerAddress::fromUrl(
        QStringLiteral("postgresql://xiaomei@192.168.1.10/qinghe"), nullptr);
    test::MemoryPasswordStore keyring;
    int asked = 0;
    // The hook plays the seller each time the question is shown. The counter tells the first
    // showing from the second, which must carry the reason of the failed attempt.
    const PasswordPrompt prompt = passwordPrompt(nullptr, [&](PasswordPromptDialog& d) {
        ++asked;
        EXPECT_TRUE(d.questionLabel()->text().contains(QStringLiteral("xiaomei")));
        EXPECT_TRUE(d.questionLabel()->text().contains(QStringLiteral("192.168.1.10/qinghe")));
        EXPECT_EQ(d.passwordEdit()->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(d.okButton()->isEnabled()) << "no empty password";
        if (asked == 1) {
            // The login has already failed once with an empty password by now, but the server's
            // mere request for a password is not shown as a reason.
            EXPECT_TRUE(d.reasonLabel()->isHidden());
            QTest::keyClicks(d.passwordEdit(), QStringLiteral("wrong"));
        } else {
            EXPECT_FALSE(d.reasonLabel()->isHidden());
            EXPECT_EQ(d.reasonLabel()->text(), QStringLiteral("密码不对。"));
            QTest::keyClicks(d.passwordEdit(), QStringLiteral("Pw9#Secret"));
            click(d.rememberBox());
        }
        click(d.okButton());
    });
    QStringList tried;
    const ServerLogin login = logInToServer(
        book, {},
        [&tried](const QString&, const QString& password) {
            // Three attempts are recorded: the empty password first, without a question, then
            // "wrong", then the right one. Both failures carry kServerPasswordCode, and each is
            // followed by a question.
            tried << password;
            if (password == QLatin1String("Pw9#Secret"))
                return Result::success();
            return Result::failure(password.isEmpty() ? QStringLiteral("服务器要求输入密码。")
                                                      : QStringLiteral("密码不对。"),
                                   kServerPasswordCode);
        },
        keyring, prompt);
    EXPECT_TRUE(login.result.ok) << login.result.reason.toStdString();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(tried,
              (QStringList{QString(), QStringLiteral("wrong"), QStringLiteral("Pw9#Secret")}));
    EXPECT_EQ(login.password, QStringLiteral("Pw9#Secret"));
    EXPECT_EQ(keyring.kept.value(book.keyringKey()), QStringLiteral("Pw9#Secret"));

    // "取消" is no password, whatever was typed.
    const PasswordPrompt cancelled = passwordPrompt(nullptr, [](PasswordPromptDialog& d) {
        QTest::keyClicks(d.passwordEdit(), QStringLiteral("typed"));
        click(d.cancelButton());
    });
    // Cancelling yields no value at all, which keeps it distinct from an empty password.
    EXPECT_FALSE(cancelled(book, {}).has_value());
}

// ------------------------------------------------------------------ in the main window

class ServerMainWindowTest : public test::MainWindowTest {
protected:
    // Looks the entry up by its exact text in the menu of the seventh toolbar action, so moving
    // that action or rewording the entry means changing this helper too.
    QAction* bookMenuItem() const {
        QAction* backup = window->toolbarActions().at(6);
        for (QAction* a : backup->menu()->actions()) {
            if (a->text() == QStringLiteral("连接共享账本…"))
                return a;
        }
        ADD_FAILURE() << "no 连接共享账本… beside 备份数据";
        // The failure is already recorded; a harmless action owned by the window lets the caller's
        // trigger() run without a null pointer.
        return new QAction(window.get());
    }

    test::MemoryPasswordStore keyring;
    FakeTest server;
};

TEST_F(ServerMainWindowTest, TheMenuChoosesTheBookAndTheStatusBarNamesIt) {
    start();
    window->passwordStore = &keyring;
    window->testServerConnection = server.function();
    std::vector<std::pair<std::optional<ServerAddress>, QString>> chosen;
    window->onBookChosen = [&](const std::optional<ServerAddress>& a, const QString& password) {
        chosen.push_back({a, password});
    };
    // Runs while the dialog is open. trigger() returns after the dialog has closed, which is why
    // the recorded choice can be checked on the very next line. The port is not typed, and the URL
    // kept ends up with 5432.
    window->onServerDialogShown = [&](ServerDialog& d) {
        typeInto(d.hostEdit(), QStringLiteral("192.168.1.10"));
        typeInto(d.databaseEdit(), QStringLiteral("qinghe"));
        typeInto(d.userEdit(), QStringLiteral("xiaomei"));
        typeInto(d.passwordEdit(), QStringLiteral("Pw9#Secret"));
        testConnection(d);
        EXPECT_TRUE(d.messageLabel()->text().startsWith(QStringLiteral("连接成功")));
        click(d.okButton());
    };
    EXPECT_FALSE(window->serverBookLabel()->isVisible());
    bookMenuItem()->trigger();
    ASSERT_EQ(chosen.size(), 1u);
    ASSERT_TRUE(chosen[0].first.has_value());
    EXPECT_EQ(chosen[0].first->displayText(), QStringLiteral("192.168.1.10/qinghe"));
    EXPECT_EQ(chosen[0].second, QStringLiteral("Pw9#Secret"));
    EXPECT_TRUE(keyring.kept.isEmpty()) << "not ticked";
    const QByteArray bytes = fileBytes(window->paths().settingsFile);
    EXPECT_TRUE(bytes.contains("postgresql://xiaomei@192.168.1.10:5432/qinghe")) << bytes.data();
    EXPECT_FALSE(bytes.contains("Pw9"));

    // The label follows showServerBook(), called here with the address that onBookChosen
    // delivered. Its text is the short host and database, while the tooltip has the full URL with
    // user and port but no password.
    window->showServerBook(chosen[0].first);
    EXPECT_TRUE(window->serverBookLabel()->isVisible());
    EXPECT_EQ(window->serverBookLabel()->text(), QStringLiteral("共享账本：192.168.1.10/qinghe"));
    EXPECT_EQ(window->serverBookLabel()->parentWidget(), window->statusBar());
    EXPECT_EQ(window->serverBookLabel()->toolTip(),
              QStringLiteral("postgresql://xiaomei@192.168.1.10:5432/qinghe"));

    // Back to the local file: told as no server, and the status bar says nothing of one.
    window->onServerDialogShown = [](ServerDialog& d) { click(d.localButton()); };
    bookMenuItem()->trigger();
    // Going back to the local book is reported too, as a call with no address; a cancelled dialog,
    // below, makes no call and the count stays at two.
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_FALSE(chosen[1].first.has_value());
    window->showServerBook(std::nullopt);
    EXPECT_FALSE(window->serverBookLabel()->isVisible());
    EXPECT_TRUE(Settings(window->paths()).serverUrl().isEmpty());

    // Cancelled: nothing chosen.
    window->onServerDialogShown = [](ServerDialog& d) { click(d.cancelButton()); };
    bookMenuItem()->trigger();
    EXPECT_EQ(chosen.size(), 2u);
}

} // namespace
} // namespace qh
