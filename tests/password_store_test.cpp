#include "db/password_store.h"
#include "db/server_login.h"
#include "memory_password_store.h"
#include "wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace qh {
namespace {

ServerAddress shopBook() {
    return *ServerAddress::fromUrl(QStringLiteral("postgresql://xiaomei@192.168.1.10/qinghe"),
                                   nullptr);
}

// The environment the keyring is found through, set for one test and put back afterwards.
class BusEnvironment {
public:
    BusEnvironment() {
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY"})
            m_saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DISPLAY");
        // A runtime folder without a bus socket in it.
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
    }
    ~BusEnvironment() {
        for (const Saved& s : m_saved) {
            if (s.had)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }
    QString folder() const { return m_runtime.path(); }

private:
    struct Saved {
        const char* name;
        bool had;
        QByteArray value;
    };
    std::vector<Saved> m_saved;
    QTemporaryDir m_runtime;
};

// A Unix socket that takes connections into its backlog and never says a word, as a desktop
// session's bus that hangs does; or, with answer set, answers every first line with it.
class FakeBus {
public:
    FakeBus(const QString& path, QByteArray answer = {}) : m_answer(std::move(answer)) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(where.sun_path, name.constData(), size_t(name.size()));
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&where), sizeof(where)) == 0 &&
                  ::listen(m_fd, 8) == 0;
        if (!m_answer.isEmpty())
            m_thread = std::thread([this] { serve(); });
    }
    ~FakeBus() {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    bool bound() const { return m_bound; }

private:
    void serve() {
        while (!m_stop) {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return;
            char buffer[256];
            QByteArray line;
            while (!line.contains('\n')) {
                const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                line.append(buffer, n);
            }
            ::send(client, m_answer.constData(), size_t(m_answer.size()), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    QByteArray m_answer;
    int m_fd = -1;
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Each way of the keyring, each failing: the time it took and that it said why.
void expectEveryCallFails(KeychainPasswordStore& store, const QString& reasonHolds, int withinMs) {
    QElapsedTimer clock;
    clock.start();
    const Result kept = store.keep(shopBook(), QStringLiteral("Pw1"));
    const PasswordStore::Lookup read = store.read(shopBook());
    const Result forgotten = store.forget(shopBook());
    EXPECT_LT(clock.elapsed(), withinMs);
    for (const Result& r : {kept, read.result, forgotten}) {
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.reason.contains(reasonHolds)) << r.reason.toStdString();
    }
    EXPECT_FALSE(read.password.has_value());
}

// CI's machines have no desktop session: the keyring is not there, and that is said at once (a
// call that asked a bus would wait its 3 s for it, each).
TEST(KeychainPasswordStore, WithoutADesktopBusEveryCallFailsAtOnceWithItsReason) {
    const BusEnvironment environment;
    KeychainPasswordStore store;
    expectEveryCallFails(store, QStringLiteral("没有运行桌面会话的消息总线"), 4500);
}

// A bus that takes the connection and never answers would hold the window for as long as it
// stays silent: the call gives up after its time.
TEST(KeychainPasswordStore, ABusThatNeverAnswersIsGivenUpAfterTheTimeout) {
    const BusEnvironment environment;
    const QString path = environment.folder() + QStringLiteral("/bus");
    const FakeBus bus(path);
    ASSERT_TRUE(bus.bound());
    for (const QString& address :
         {QStringLiteral("unix:path=") + path,
          QStringLiteral("unix:guid=1234,path=") + path + QStringLiteral(";tcp:host=localhost")}) {
        SCOPED_TRACE(address.toStdString());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        KeychainPasswordStore store(300);
        QElapsedTimer clock;
        clock.start();
        const Result kept = store.keep(shopBook(), QStringLiteral("Pw1"));
        EXPECT_GE(clock.elapsed(), 250);
        EXPECT_LT(clock.elapsed(), 10000) << "well short of libdbus's own 25 s";
        EXPECT_FALSE(kept.ok);
        EXPECT_TRUE(kept.reason.contains(QStringLiteral("没有回应"))) << kept.reason.toStdString();
    }
    // The keyring's own long wait (for a seller unlocking it) is no wait for a silent bus: the
    // window would stand still for a minute at start.
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", (QStringLiteral("unix:path=") + path).toUtf8());
        KeychainPasswordStore store;
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(store.read(shopBook()).result.ok);
        EXPECT_LT(clock.elapsed(), 30000);
    }
    // Nor for the window, which is not held by the call and is told through its events.
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", (QStringLiteral("unix:path=") + path).toUtf8());
        QObject window;
        KeychainPasswordStore store(KeychainPasswordStore::kDefaultTimeoutMs, &window);
        std::optional<PasswordStore::Lookup> read;
        store.readThen(shopBook(), [&](PasswordStore::Lookup l) { read = l; });
        EXPECT_FALSE(read.has_value()) << "answered inside the call";
        ASSERT_TRUE(test::waitUntil([&] { return read.has_value(); }, 20000));
        EXPECT_FALSE(read->result.ok);
        EXPECT_TRUE(read->result.reason.contains(QStringLiteral("没有回应")))
            << read->result.reason.toStdString();
        EXPECT_FALSE(read->password.has_value());
    }
    // libdbus's own default place, with no address in the environment.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_TRUE(probeSessionBus(300).reason.contains(QStringLiteral("没有回应")));
}

TEST(KeychainPasswordStore, ABusThatAnswersPassesTheProbe) {
    const BusEnvironment environment;
    const QString path = environment.folder() + QStringLiteral("/answering");
    const FakeBus bus(path, "REJECTED EXTERNAL\r\n");
    ASSERT_TRUE(bus.bound());
    qputenv("DBUS_SESSION_BUS_ADDRESS", (QStringLiteral("unix:path=") + path).toUtf8());
    const Result probe = probeSessionBus(2000);
    EXPECT_TRUE(probe.ok) << probe.reason.toStdString();
    // And one whose socket is gone is no bus at all.
    qputenv(
        "DBUS_SESSION_BUS_ADDRESS",
        (QStringLiteral("unix:path=") + environment.folder() + QStringLiteral("/gone")).toUtf8());
    EXPECT_TRUE(
        probeSessionBus(2000).reason.contains(QStringLiteral("没有运行桌面会话的消息总线")));
}

// With an X display D-Bus may start a bus of its own; where it cannot, QtKeychain's failure
// comes back as a reason, not a hang.
TEST(KeychainPasswordStore, ADisplayWithoutABusStillEndsInAReason) {
    const BusEnvironment environment;
    qputenv("DISPLAY", ":97");
    KeychainPasswordStore store(5000);
    QElapsedTimer clock;
    clock.start();
    const Result kept = store.keep(shopBook(), QStringLiteral("Pw1"));
    EXPECT_LT(clock.elapsed(), 20000) << "its own 5 s, not libdbus's 25 s";
    EXPECT_FALSE(kept.ok);
    EXPECT_TRUE(kept.reason.contains(QStringLiteral("系统密码库"))) << kept.reason.toStdString();
}

// ------------------------------------------------------------------ the password at start

// A server that lets in one password ("" is the one libpq finds in ~/.pgpass or PGPASSWORD).
struct FakeServer {
    QString accepts;
    bool down = false;
    QStringList tried;
    QStringList urls;

    Result operator()(const QString& url, const QString& password) {
        urls << url;
        tried << password;
        if (down)
            return Result::failure(QStringLiteral("无法连接共享账本服务器：连接被拒绝"));
        if (password == accepts)
            return Result::success();
        return Result::failure(password.isEmpty() ? QStringLiteral("服务器要求输入密码。")
                                                  : QStringLiteral("密码不对。"),
                               kServerPasswordCode);
    }
};

TEST(ServerLogin, FindsThePasswordInTheFirstSourceTheServerLetsIn) {
    // What the seller answers the question with; no password: "取消".
    struct Answer {
        const char16_t* password;
        bool remember;
    };
    struct Case {
        const char* what;
        const char16_t* accepts;
        bool down;
        const char16_t* given;
        const char16_t* kept; // nullptr: none
        bool keyringBroken;
        std::vector<Answer> answers;
        // expected
        bool ok;
        const char16_t* password;
        const char16_t* tried; // the passwords tried, in order, joined by |
        int prompts;
        const char16_t* keptAfter; // nullptr: none
        const char16_t* reasonHolds;
    };
    auto answer = [](const char16_t* password, bool remember) {
        return Answer{password, remember};
    };
    const Answer cancel{nullptr, false};
    const Case cases[] = {
        {"libpq's own sources", u"", false, u"", u"k", false, {}, true, u"", u"", 0, u"k", u""},
        {"server down: no question",
         u"",
         true,
         u"",
         u"k",
         false,
         {},
         false,
         u"",
         u"",
         0,
         u"k",
         u"无法连接"},
        {"kept password", u"k", false, u"", u"k", false, {}, true, u"k", u"|k", 0, u"k", u""},
        {"given password", u"g", false, u"g", u"k", false, {}, true, u"g", u"g", 0, u"k", u""},
        {"given refused: asked",
         u"n",
         false,
         u"g",
         nullptr,
         false,
         {answer(u"n", false)},
         true,
         u"n",
         u"g|n",
         1,
         nullptr,
         u""},
        {"stale kept, new remembered",
         u"n",
         false,
         u"",
         u"old",
         false,
         {answer(u"n", true)},
         true,
         u"n",
         u"|old|n",
         1,
         u"n",
         u""},
        {"stale kept, new not remembered",
         u"n",
         false,
         u"",
         u"old",
         false,
         {answer(u"n", false)},
         true,
         u"n",
         u"|old|n",
         1,
         nullptr,
         u""},
        {"wrong, then right",
         u"n",
         false,
         u"",
         nullptr,
         false,
         {answer(u"x", true), answer(u"n", true)},
         true,
         u"n",
         u"|x|n",
         2,
         u"n",
         u""},
        {"cancelled",
         u"n",
         false,
         u"",
         nullptr,
         false,
         {cancel},
         false,
         u"",
         u"",
         1,
         nullptr,
         u"没有输入共享账本"},
        {"cancelled after a wrong one",
         u"n",
         false,
         u"",
         u"old",
         false,
         {answer(u"x", true), cancel},
         false,
         u"",
         u"|old|x",
         2,
         u"old",
         u"没有输入"},
        {"keyring broken",
         u"n",
         false,
         u"",
         nullptr,
         true,
         {answer(u"n", true)},
         true,
         u"n",
         u"|n",
         1,
         nullptr,
         u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server{QString::fromUtf16(c.accepts), c.down, {}, {}};
        test::MemoryPasswordStore store;
        if (c.kept)
            store.kept.insert(shopBook().keyringKey(), QString::fromUtf16(c.kept));
        if (c.keyringBroken)
            store.brokenReason =
                QStringLiteral("系统密码库无法使用：没有运行桌面会话的消息总线（D-Bus）。");
        std::deque<Answer> answers(c.answers.begin(), c.answers.end());
        QStringList asked;
        const ServerLogin login =
            logInToServer(shopBook(), QString::fromUtf16(c.given), std::ref(server), store,
                          [&](const ServerAddress& address, const QString& reason) {
                              EXPECT_EQ(address, shopBook());
                              asked << reason;
                              if (answers.empty()) {
                                  ADD_FAILURE() << "asked once more than answered";
                                  return std::optional<PasswordAnswer>();
                              }
                              const Answer next = answers.front();
                              answers.pop_front();
                              if (!next.password)
                                  return std::optional<PasswordAnswer>();
                              return std::optional<PasswordAnswer>(
                                  PasswordAnswer{QString::fromUtf16(next.password), next.remember});
                          });
        EXPECT_EQ(login.result.ok, c.ok) << login.result.reason.toStdString();
        EXPECT_EQ(login.password, QString::fromUtf16(c.password));
        EXPECT_EQ(server.tried.join(u'|'), QString::fromUtf16(c.tried));
        EXPECT_EQ(asked.size(), c.prompts);
        const QString keptAfter = store.kept.value(shopBook().keyringKey());
        EXPECT_EQ(store.kept.contains(shopBook().keyringKey()), c.keptAfter != nullptr);
        if (c.keptAfter) {
            EXPECT_EQ(keptAfter, QString::fromUtf16(c.keptAfter));
        }
        EXPECT_TRUE(login.result.reason.contains(QString::fromUtf16(c.reasonHolds)))
            << login.result.reason.toStdString();
        // A question asked again says why: the server's refusal of the one before.
        for (qsizetype i = 1; i < asked.size(); ++i)
            EXPECT_EQ(asked[i], QStringLiteral("密码不对。"));
        // The password is never in the URL.
        for (const QString& url : server.urls)
            EXPECT_FALSE(url.contains(QStringLiteral("password"))) << url.toStdString();
        if (c.keyringBroken) {
            EXPECT_TRUE(login.warning.contains(QStringLiteral("密码没有记住")));
            EXPECT_TRUE(login.warning.contains(QStringLiteral("D-Bus")));
        } else {
            EXPECT_TRUE(login.warning.isEmpty()) << login.warning.toStdString();
        }
    }
}

} // namespace
} // namespace qh
