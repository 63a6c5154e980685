#include "db/password_store.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <optional>

namespace qh {
namespace {

// A desktop session's keyring of the suite's own: a message bus (dbus-daemon) with nothing to
// start on request, and GNOME's keyring daemon on it, unlocked, its files in a temporary folder.
// Both are the test's children and are stopped at its end. The environment points the process
// at them before D-Bus is first used in it (this suite runs alone in its executable for that).
// One bus for the whole suite: the keyring's client library ends the process when its bus goes
// away, as a desktop program ends with its session.
class ThrowawayKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s = new Session;
        s->start();
    }
    static void TearDownTestSuite() {
        // The bus is about to go: the process ends now anyway, by its own return.
        std::signal(SIGTERM, SIG_IGN);
        delete s;
        s = nullptr;
    }
    void SetUp() override {
        if (!s->skipped.isEmpty())
            GTEST_SKIP() << s->skipped.toStdString();
        ASSERT_TRUE(s->failed.isEmpty()) << s->failed.toStdString();
    }

    struct Session {
        QString skipped;
        QString failed;
        QTemporaryDir m_dir;
        QProcess m_bus;
        QProcess m_keyring;

        ~Session() {
            for (QProcess* p : {&m_keyring, &m_bus}) {
                if (p->state() != QProcess::NotRunning) {
                    p->terminate();
                    if (!p->waitForFinished(3000)) {
                        p->kill();
                        p->waitForFinished(3000);
                    }
                }
            }
        }

        void start() {
            if (!m_dir.isValid()) {
                failed = QStringLiteral("no temporary folder");
                return;
            }
            startDaemons();
        }

        // Every file below the keyring's folder, whole.
        QByteArray everyFileBytes() const {
            QByteArray all;
            for (QDirIterator it(m_dir.path(), QDir::Files | QDir::Hidden,
                                 QDirIterator::Subdirectories);
                 it.hasNext();) {
                QFile f(it.next());
                if (f.open(QIODevice::ReadOnly))
                    all += f.readAll();
            }
            return all;
        }

        void startDaemons() {
            const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
            const QString keyringDaemon =
                QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
            if (busDaemon.isEmpty() || keyringDaemon.isEmpty()) {
                skipped = QStringLiteral("dbus-daemon or gnome-keyring-daemon is not installed "
                                         "(scripts/bootstrap installs them)");
                return;
            }
            const QString run = m_dir.filePath(QStringLiteral("run"));
            QDir().mkpath(run);
            QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
            {
                QFile f(config);
                if (!f.open(QIODevice::WriteOnly)) {
                    failed = QStringLiteral("cannot write ") + config;
                    return;
                }
                f.write(
                    QStringLiteral(
                        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                        "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                        "busconfig.dtd\">\n<busconfig><type>session</type>"
                        "<listen>unix:path=%1/bus</listen><auth>EXTERNAL</auth>"
                        // The policy of a desktop session's own bus.
                        "<policy context=\"default\"><allow send_destination=\"*\" "
                        "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                        "</policy></busconfig>\n")
                        .arg(run)
                        .toUtf8());
            }
            m_bus.start(busDaemon,
                        {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                         QStringLiteral("--print-address=1")});
            if (!m_bus.waitForStarted(5000)) {
                skipped = QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
                return;
            }
            while (!m_bus.canReadLine() && m_bus.waitForReadyRead(5000)) {
            }
            const QByteArray address = m_bus.readLine().trimmed();
            if (address.isEmpty()) {
                skipped = QStringLiteral("dbus-daemon did not start: ") +
                          QString::fromLocal8Bit(m_bus.readAllStandardError());
                return;
            }

            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
            env.insert(QStringLiteral("HOME"), m_dir.path());
            env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
            env.remove(QStringLiteral("DISPLAY"));
            m_keyring.setProcessEnvironment(env);
            m_keyring.start(keyringDaemon,
                            {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                             QStringLiteral("--components=secrets")});
            if (!m_keyring.waitForStarted(5000)) {
                skipped = QStringLiteral("gnome-keyring-daemon did not start: ") +
                          m_keyring.errorString();
                return;
            }
            // The login keyring's own password, which unlocks (and here first makes) it.
            m_keyring.write("keyring-login");
            m_keyring.closeWriteChannel();

            qputenv("DBUS_SESSION_BUS_ADDRESS", address);
            qputenv("XDG_RUNTIME_DIR", run.toLocal8Bit());
            qunsetenv("DISPLAY");
            // Up once its name is on the bus: a read then answers (with nothing kept).
            QElapsedTimer clock;
            clock.start();
            PasswordStore::Lookup first;
            while (!(first = KeychainPasswordStore(2000).read(book())).result) {
                if (clock.elapsed() > 30000 || m_keyring.state() != QProcess::Running) {
                    skipped = QStringLiteral("gnome-keyring-daemon did not come up: ") +
                              first.result.reason + u' ' +
                              QString::fromLocal8Bit(m_keyring.readAllStandardError());
                    return;
                }
                QThread::msleep(50);
            }
        }
    };

    static ServerAddress book(const QString& user = QStringLiteral("xiaomei")) {
        ServerAddress a;
        a.host = QStringLiteral("192.168.1.10");
        a.database = QStringLiteral("qinghe");
        a.user = user;
        return a;
    }

    static Session* s;
};

ThrowawayKeyring::Session* ThrowawayKeyring::s = nullptr;

TEST_F(ThrowawayKeyring, KeepsReadsReplacesAndForgetsAPasswordPerAddress) {
    KeychainPasswordStore store(10000);
    const Result kept = store.keep(book(), QStringLiteral("Pw9#Secret"));
    ASSERT_TRUE(kept.ok) << kept.reason.toStdString();
    PasswordStore::Lookup read = store.read(book());
    ASSERT_TRUE(read.result.ok) << read.result.reason.toStdString();
    EXPECT_EQ(read.password, QStringLiteral("Pw9#Secret"));
    // Another user of the same book has a password of their own.
    read = store.read(book(QStringLiteral("anna")));
    EXPECT_TRUE(read.result.ok);
    EXPECT_FALSE(read.password.has_value());

    ASSERT_TRUE(store.keep(book(), QStringLiteral("新密码2")).ok);
    EXPECT_EQ(store.read(book()).password, QStringLiteral("新密码2"));
    // The keyring keeps it encrypted: no file holds it as text.
    const QByteArray files = s->everyFileBytes();
    EXPECT_FALSE(files.isEmpty());
    EXPECT_FALSE(files.contains("Pw9#Secret"));
    EXPECT_FALSE(files.contains(QStringLiteral("新密码2").toUtf8()));

    ASSERT_TRUE(store.forget(book()).ok);
    read = store.read(book());
    EXPECT_TRUE(read.result.ok);
    EXPECT_FALSE(read.password.has_value());
    // Forgetting what is not there is no failure.
    EXPECT_TRUE(store.forget(book()).ok);
}

// The window's way: each call returns at once and its answer comes later through the thread's
// events (an answer inside the call would mean the thread waited for the keyring).
TEST_F(ThrowawayKeyring, TheWindowsCallsAreAnsweredThroughItsEventsWithoutWaiting) {
    QObject window;
    KeychainPasswordStore store(10000, &window);
    auto answered = [](const auto& answer) {
        EXPECT_FALSE(answer.has_value()) << "answered inside the call";
        return test::waitUntil([&] { return answer.has_value(); }, 15000);
    };
    std::optional<Result> kept;
    store.keepThen(book(), QStringLiteral("Pw7#Later"), [&](Result r) { kept = r; });
    ASSERT_TRUE(answered(kept));
    EXPECT_TRUE(kept->ok) << kept->reason.toStdString();

    std::optional<PasswordStore::Lookup> read;
    store.readThen(book(), [&](PasswordStore::Lookup l) { read = l; });
    ASSERT_TRUE(answered(read));
    EXPECT_TRUE(read->result.ok) << read->result.reason.toStdString();
    EXPECT_EQ(read->password, QStringLiteral("Pw7#Later"));
    // The waiting calls read what the window kept.
    EXPECT_EQ(KeychainPasswordStore(10000).read(book()).password, QStringLiteral("Pw7#Later"));

    std::optional<Result> forgotten;
    store.forgetThen(book(), [&](Result r) { forgotten = r; });
    ASSERT_TRUE(answered(forgotten));
    EXPECT_TRUE(forgotten->ok) << forgotten->reason.toStdString();
    read.reset();
    store.readThen(book(), [&](PasswordStore::Lookup l) { read = l; });
    ASSERT_TRUE(answered(read));
    EXPECT_TRUE(read->result.ok);
    EXPECT_FALSE(read->password.has_value());
}

// The keyring stops while the desktop session goes on: a reason, at once (not after the minute a
// seller has to unlock it), and no password.
TEST_F(ThrowawayKeyring, AKeyringThatStoppedIsToldNotWaitedFor) {
    KeychainPasswordStore store;
    ASSERT_TRUE(store.keep(book(), QStringLiteral("Pw9#Secret")).ok);
    s->m_keyring.terminate();
    ASSERT_TRUE(s->m_keyring.waitForFinished(5000));
    QElapsedTimer clock;
    clock.start();
    const PasswordStore::Lookup read = store.read(book());
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_FALSE(read.result.ok);
    // Said in Chinese: no keyring runs (not the message bus's English).
    EXPECT_TRUE(read.result.reason.contains(QStringLiteral("系统密码库")))
        << read.result.reason.toStdString();
    EXPECT_FALSE(read.result.reason.contains(QStringLiteral("freedesktop")))
        << read.result.reason.toStdString();
    EXPECT_FALSE(read.password.has_value());
}

// A desktop with a display but no message bus and no way to start one (as when the keyring's
// D-Bus was never set up): the seller reads in Chinese that no system password store runs, not
// the message bus's English ("Failed to execute child process "dbus-launch"…"). Run in a process
// of its own, which meets D-Bus first in that environment.
TEST(KeyringWithoutBus, NoPasswordStoreRunningIsSaidInChinese) {
    if (qEnvironmentVariableIsSet("QH_KEYRING_CHILD")) {
        KeychainPasswordStore store(10000);
        const auto address = ServerAddress::fromUrl(
            QStringLiteral("postgresql://xiaomei@192.168.1.10/qinghe"), nullptr);
        const Result kept = store.keep(*address, QStringLiteral("Pw9#Secret"));
        std::printf("KEPT:%d\nREASON:%s\n", int(kept.ok), kept.reason.toUtf8().constData());
        return;
    }
    if (!QStandardPaths::findExecutable(QStringLiteral("dbus-launch")).isEmpty())
        GTEST_SKIP() << "dbus-launch is installed here: a bus would be started";
    QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QH_KEYRING_CHILD"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=KeyringWithoutBus.*")});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("KEPT:0"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("没有正在运行的系统密码库"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("dbus-launch"))) << out.toStdString();
}

} // namespace
} // namespace qh
