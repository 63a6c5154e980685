#include "base/settings.h"
#include "db/server_address.h"
#include "server_url_fuzz.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace qh {
namespace {

QString options(const ServerAddress& a) {
    QStringList pairs;
    for (const auto& [name, value] : a.options)
        pairs << name + u'=' + value;
    return pairs.join(u'&');
}

// Sets PGSSLMODE for one test and puts back what was there.
class SslModeEnvironment {
public:
    explicit SslModeEnvironment(const char* value)
        : m_had(qEnvironmentVariableIsSet("PGSSLMODE")), m_old(qgetenv("PGSSLMODE")) {
        if (value)
            qputenv("PGSSLMODE", value);
        else
            qunsetenv("PGSSLMODE");
    }
    ~SslModeEnvironment() {
        if (m_had)
            qputenv("PGSSLMODE", m_old);
        else
            qunsetenv("PGSSLMODE");
    }

private:
    bool m_had;
    QByteArray m_old;
};

TEST(ServerAddress, ReadsTheUrlsLibpqReads) {
    struct Case {
        const char* url;
        const char16_t* host;
        int port;
        const char16_t* database;
        const char16_t* user;
        const char16_t* password;
        const char* options;
    };
    const Case cases[] = {
        {"postgresql://xiaomei@192.168.1.10/qinghe", u"192.168.1.10", 5432, u"qinghe", u"xiaomei",
         u"", ""},
        {"postgres://xiaomei:s%40cret@db.example.com:6543/qinghe?sslmode=verify-full&"
         "connect_timeout=5",
         u"db.example.com", 6543, u"qinghe", u"xiaomei", u"s@cret",
         "sslmode=verify-full&connect_timeout=5"},
        {"postgresql://[2001:db8::7]:5433/khb", u"2001:db8::7", 5433, u"khb", u"", u"", ""},
        {"postgresql://[::1]/khb", u"::1", 5432, u"khb", u"", u"", ""},
        {"postgresql://anna@/khb?host=/run/postgresql", u"/run/postgresql", 5432, u"khb", u"anna",
         u"", ""},
        {"postgresql://%2Ftmp%2Fpg/khb", u"/tmp/pg", 5432, u"khb", u"", u"", ""},
        {"postgresql:///khb", u"", 5432, u"khb", u"", u"", ""},
        // Query options win over the parts before them, as in libpq.
        {"postgresql://u@h/db?port=6000&user=v&dbname=other&password=x", u"h", 6000, u"other", u"v",
         u"x", ""},
        {"postgresql://%E5%B0%8F%E7%BE%8E@h/%E5%AE%A2%E6%88%B7", u"h", 5432, u"客户", u"小美", u"",
         ""},
        {"  postgresql://h:/db  ", u"h", 5432, u"db", u"", u"", ""},
        // An @ typed into a password without its %40.
        {"postgresql://u:p@ss@h/db", u"h", 5432, u"db", u"u", u"p@ss", ""},
        {"postgresql://u:a:b@h/db", u"h", 5432, u"db", u"u", u"a:b", ""},
        {"postgresql://h/db?sslmode=require&sslmode=disable", u"h", 5432, u"db", u"", u"",
         "sslmode=disable"},
        {"postgresql://h/db?application_name=%E9%9D%92%E7%A6%BE", u"h", 5432, u"db", u"", u"",
         "application_name=青禾"},
        {"postgresql://h/db?&&sslmode=prefer&", u"h", 5432, u"db", u"", u"", "sslmode=prefer"},
        {"postgresql://h/db?sslmode=verify-ca&sslrootcert=/etc/ca.pem&sslpassword=k", u"h", 5432,
         u"db", u"", u"", "sslmode=verify-ca&sslrootcert=/etc/ca.pem&sslpassword=k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        QString reason;
        QString password = QStringLiteral("left over");
        const auto a = ServerAddress::fromUrl(QString::fromUtf8(c.url), &reason, &password);
        ASSERT_TRUE(a.has_value()) << reason.toStdString();
        EXPECT_TRUE(reason.isEmpty());
        EXPECT_EQ(a->host, QString::fromUtf16(c.host));
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->database, QString::fromUtf16(c.database));
        EXPECT_EQ(a->user, QString::fromUtf16(c.user));
        EXPECT_EQ(password, QString::fromUtf16(c.password));
        EXPECT_EQ(options(*a), QString::fromUtf8(c.options));
    }
}

TEST(ServerAddress, RefusesWhatNoServerBookIsWithAReason) {
    struct Case {
        const char* url;
        const char16_t* reasonHolds;
    };
    const Case cases[] = {
        {"", u"postgresql://"},
        {"mysql://h/db", u"postgresql://"},
        {"PostgreSQL://h/db", u"postgresql://"},
        {"postgresql://h1,h2/db", u"一台服务器"},
        {"postgresql://h/db?host=a,b", u"一台服务器"},
        {"postgresql://h%2Fx/db", u"一台服务器"},
        {"postgresql://h:99999/db", u"端口"},
        {"postgresql://h:0/db", u"端口"},
        {"postgresql://h:-1/db", u"端口"},
        {"postgresql://h:54a/db", u"端口"},
        {"postgresql://h/db?port=+5432", u"端口"},
        {"postgresql://h/db?port=%EF%BC%95", u"端口"}, // a full-width digit
        {"postgresql://[::1/db", u"]"},
        {"postgresql://[::1]x/db", u"“]”后面"},
        {"postgresql://[fe80::g]/db", u"IPv6"},
        {"postgresql://h%3A1%3A2/db", u"IPv6"},
        {"postgresql://h/", u"数据库名称"},
        {"postgresql://h", u"数据库名称"},
        {"postgresql://h/db%zz", u"%"},
        {"postgresql://h/db%4", u"%"},
        {"postgresql://h/db%00", u"%00"},
        {"postgresql://h/db%ff", u"UTF-8"},
        {"postgresql://h/db?sslmode", u"名称=值"},
        {"postgresql://h/db?=x", u"名称=值"},
        {"postgresql://h/db?sslmod=require", u"sslmod"},
        {"postgresql://h/db?sslmode=required", u"sslmode 只能"},
        {"postgresql://h/db?sslmode=", u"sslmode 只能"},
        {"postgresql://h/d%0Ab", u"控制字符"},
        {"postgresql://h/db?application_name=a%0Ab", u"控制字符"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        QString reason;
        EXPECT_FALSE(ServerAddress::fromUrl(QString::fromUtf8(c.url), &reason).has_value());
        EXPECT_TRUE(reason.contains(QString::fromUtf16(c.reasonHolds))) << reason.toStdString();
    }
}

// A reason is shown and printed: a URL that does not read must not bring its password along.
TEST(ServerAddress, AReasonNeverHoldsThePassword) {
    for (const char* url :
         {"postgresq://u:Topsecret9@h/db", "postgresql://u:Topsecret9@h:99999/db",
          "postgresql://u:Topsecret9@h/db?Topsecret9", "postgresql://u@h/db?password=Topsecret9&x",
          "postgresql://u:Topsecret9@[::1/db", "postgresql://u:Topsecret9@h/"}) {
        SCOPED_TRACE(url);
        QString reason;
        QString password;
        ASSERT_FALSE(ServerAddress::fromUrl(QString::fromUtf8(url), &reason, &password));
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_FALSE(reason.contains(QStringLiteral("Topsecret9"))) << reason.toStdString();
        EXPECT_TRUE(password.isEmpty());
    }
}

TEST(ServerAddress, WritesOneFormWithoutThePasswordAndReadsItBack) {
    struct Case {
        const char* url;
        const char* settingsUrl;
    };
    const Case cases[] = {
        {"postgres://xiaomei:pw@192.168.1.10/qinghe",
         "postgresql://xiaomei@192.168.1.10:5432/qinghe"},
        {"postgresql://[2001:db8::7]:5433/khb", "postgresql://[2001:db8::7]:5433/khb"},
        {"postgresql://anna:pw@%2Frun%2Fpostgresql:5433/khb",
         "postgresql://anna@/khb?host=%2Frun%2Fpostgresql&port=5433"},
        {"postgresql:///khb?user=anna&password=pw", "postgresql://anna@/khb"},
        {"postgresql://%E5%B0%8F%E7%BE%8E@h/%E5%AE%A2%20%E6%88%B7",
         "postgresql://%E5%B0%8F%E7%BE%8E@h:5432/%E5%AE%A2%20%E6%88%B7"},
        {"postgresql://u@h/db?connect_timeout=5&sslmode=verify-full&sslpassword=keypw",
         "postgresql://u@h:5432/db?connect_timeout=5&sslmode=verify-full"},
        {"postgresql://u@h/db?application_name=a%26b%3Dc", "postgresql://u@h:5432/db?"
                                                           "application_name=a%26b%3Dc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        QString reason;
        const auto a = ServerAddress::fromUrl(QString::fromUtf8(c.url), &reason);
        ASSERT_TRUE(a) << reason.toStdString();
        EXPECT_EQ(a->settingsUrl().toStdString(), c.settingsUrl);
        EXPECT_EQ(test::checkServerUrl(QString::fromUtf8(c.url)).toStdString(), "");
    }
}

TEST(ServerAddress, ReachesAHostElsewhereWithTlsUnlessTheUrlSaysOtherwise) {
    struct Case {
        const char* url;
        const char* pgsslmode; // nullptr: not set
        bool requireAdded;
    };
    const Case cases[] = {
        {"postgresql://u@db.example.com/khb", nullptr, true},
        {"postgresql://u@192.168.1.10/khb", nullptr, true},
        {"postgresql://u@[2001:db8::7]/khb", nullptr, true},
        {"postgresql://u@127.0.0.1.example.com/khb", nullptr, true},
        {"postgresql://u@localhost.example.com/khb", nullptr, true},
        {"postgresql://u@localhost/khb?hostaddr=10.0.0.5", nullptr, true},
        {"postgresql://u@db.example.com/khb?sslmode=disable", nullptr, false},
        {"postgresql://u@db.example.com/khb?sslmode=verify-full", nullptr, false},
        {"postgresql://u@db.example.com/khb?ssl=true", nullptr, false},
        {"postgresql://u@db.example.com/khb?requiressl=1", nullptr, false},
        {"postgresql://u@db.example.com/khb?requiressl=", nullptr, false},
        {"postgresql://u@localhost/khb", nullptr, false},
        {"postgresql://u@LocalHost/khb", nullptr, false},
        {"postgresql://u@127.0.0.1/khb", nullptr, false},
        {"postgresql://u@127.1.2.3/khb", nullptr, false},
        {"postgresql://u@[::1]/khb", nullptr, false},
        {"postgresql://u@localhost/khb?hostaddr=127.0.0.1", nullptr, false},
        {"postgresql://u@/khb?host=/run/postgresql", nullptr, false},
        {"postgresql:///khb", nullptr, false},
        // A certificate check asked for in the environment is stronger than require.
        {"postgresql://u@db.example.com/khb", "verify-full", false},
        {"postgresql://u@db.example.com/khb", "verify-ca", false},
        {"postgresql://u@db.example.com/khb", "disable", true},
        {"postgresql://u@db.example.com/khb", "prefer", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " PGSSLMODE=" + (c.pgsslmode ? c.pgsslmode : "-"));
        const SslModeEnvironment environment(c.pgsslmode);
        const auto a = ServerAddress::fromUrl(QString::fromUtf8(c.url), nullptr);
        ASSERT_TRUE(a);
        const QString url = a->connectionUrl();
        EXPECT_EQ(url.contains(QStringLiteral("sslmode=require")), c.requireAdded)
            << url.toStdString();
        // Never twice, and a mode the URL names is kept as given.
        EXPECT_LE(url.count(QStringLiteral("sslmode=")), 1) << url.toStdString();
        if (!a->option(QStringLiteral("sslmode")).isEmpty()) {
            EXPECT_TRUE(
                url.contains(QStringLiteral("sslmode=") + a->option(QStringLiteral("sslmode"))));
        }
        // The settings keep what the seller gave, not what is added for the connection.
        EXPECT_FALSE(a->settingsUrl().contains(QStringLiteral("sslmode=require")));
    }
}

// What the command line's --server and server-init connect with: a URL as the window reads it,
// libpq's key=value text as given.
TEST(ServerAddress, TheCommandLineConnectsAsTheWindowDoes) {
    struct Case {
        const char* given;
        bool read;
        const char* conninfo;
        const char* password;
    } cases[] = {
        {"postgresql://xiaomei:pw@192.168.1.10/qinghe", true,
         "postgresql://xiaomei@192.168.1.10:5432/qinghe?sslmode=require", "pw"},
        {"postgresql://xiaomei@/qinghe?host=/run/postgresql", true, nullptr, ""},
        {"host=/tmp/sock dbname=qinghe", true, "host=/tmp/sock dbname=qinghe", ""},
        {"postgresql://xiaomei@192.168.1.10/qinghe?bogus=1", false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        QString reason;
        const std::optional<ServerConnection> got =
            serverConnectionOf(QString::fromUtf8(c.given), &reason);
        ASSERT_EQ(got.has_value(), c.read) << c.given << " " << reason.toStdString();
        if (!got) {
            EXPECT_FALSE(reason.isEmpty());
            continue;
        }
        if (c.conninfo) {
            EXPECT_EQ(got->conninfo, QString::fromUtf8(c.conninfo)) << c.given;
        }
        EXPECT_EQ(got->password, QString::fromUtf8(c.password)) << c.given;
        EXPECT_FALSE(got->conninfo.contains(QStringLiteral(":pw@"))) << c.given;
    }
}

TEST(ServerAddress, ConnectionUrlKeepsTheKeyPasswordButNeverThePassword) {
    const auto a = ServerAddress::fromUrl(
        QStringLiteral("postgresql://u:Pw1@h/db?sslpassword=Key2&sslmode=verify-full"), nullptr);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->connectionUrl().contains(QStringLiteral("sslpassword=Key2")));
    for (const QString& written :
         {a->connectionUrl(), a->settingsUrl(), a->displayText(), a->keyringKey()})
        EXPECT_FALSE(written.contains(QStringLiteral("Pw1"))) << written.toStdString();
    EXPECT_FALSE(a->settingsUrl().contains(QStringLiteral("Key2")));
}

TEST(ServerAddress, NamesTheBookForTheStatusBarAndTheKeyring) {
    struct Case {
        const char* url;
        const char16_t* display;
        const char16_t* key;
    };
    const Case cases[] = {
        {"postgresql://xiaomei@192.168.1.10/qinghe", u"192.168.1.10/qinghe",
         u"xiaomei@192.168.1.10:5432/qinghe"},
        {"postgresql://u@[2001:db8::7]:5433/khb", u"[2001:db8::7]/khb",
         u"u@[2001:db8::7]:5433/khb"},
        {"postgresql://u@/khb?host=/run/postgresql", u"本机/khb", u"u@/run/postgresql:5432/khb"},
        {"postgresql://%E5%B0%8F%E7%BE%8E@db.example.com/%E5%AE%A2%E6%88%B7",
         u"db.example.com/客户", u"小美@db.example.com:5432/客户"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto a = ServerAddress::fromUrl(QString::fromUtf8(c.url), nullptr);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->displayText(), QString::fromUtf16(c.display));
        EXPECT_EQ(a->keyringKey(), QString::fromUtf16(c.key));
    }
    // Another port or user is another password.
    const auto a = ServerAddress::fromUrl(QStringLiteral("postgresql://u@h:5432/db"), nullptr);
    const auto b = ServerAddress::fromUrl(QStringLiteral("postgresql://u@h:5433/db"), nullptr);
    const auto c = ServerAddress::fromUrl(QStringLiteral("postgresql://v@h:5432/db"), nullptr);
    EXPECT_NE(a->keyringKey(), b->keyringKey());
    EXPECT_NE(a->keyringKey(), c->keyringKey());
}

// settings.ini keeps the URL as written, and nothing of the password.
TEST(ServerAddress, SettingsKeepTheUrlWithoutThePassword) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    const auto a = ServerAddress::fromUrl(
        QStringLiteral("postgresql://%E5%B0%8F%E7%BE%8E:Pw%25Secret@db.example.com:6543/khb?"
                       "sslmode=verify-full"),
        nullptr);
    ASSERT_TRUE(a);
    Settings settings(file);
    EXPECT_TRUE(settings.serverUrl().isEmpty());
    settings.setServerUrl(a->settingsUrl());
    EXPECT_EQ(Settings(file).serverUrl(), a->settingsUrl());
    EXPECT_EQ(ServerAddress::fromUrl(Settings(file).serverUrl(), nullptr), a);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    EXPECT_TRUE(bytes.contains("db.example.com")) << bytes.constData();
    EXPECT_FALSE(bytes.contains("Secret")) << bytes.constData();
    EXPECT_FALSE(bytes.contains("Pw")) << bytes.constData();
    settings.setServerUrl({});
    EXPECT_TRUE(Settings(file).serverUrl().isEmpty());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("url"));
}

// A fixed-seed stream of damaged URLs: whatever comes in is read or refused with a reason, and
// what reads is written out and read back to the same address with no password in it.
TEST(ServerAddress, DamagedUrlsAreReadOrRefusedNeverMisread) {
    const SslModeEnvironment environment(nullptr);
    const QStringList seeds = {
        QStringLiteral("postgresql://xiaomei:Pw9%23Secret@192.168.1.10:5432/qinghe"),
        QStringLiteral("postgres://u:p@[2001:db8::7]:5433/khb?sslmode=verify-full&"
                       "connect_timeout=5"),
        QStringLiteral("postgresql://anna@/khb?host=%2Frun%2Fpostgresql&port=5433"),
        QStringLiteral("postgresql://%E5%B0%8F%E7%BE%8E@h/%E5%AE%A2?application_name=a%26b"),
        QStringLiteral("postgresql://u@localhost/db?hostaddr=127.0.0.1&password=x&user=v"),
        QStringLiteral("postgresql://h/db?sslpassword=k&sslmode=require&dbname=other"),
    };
    const QString alphabet = QStringLiteral("%:/@?&=[],.#+ ~aZ09fF\x01é小");
    const int mutations = qEnvironmentVariableIntValue("QH_FUZZ_MUTATIONS") > 0
                              ? qEnvironmentVariableIntValue("QH_FUZZ_MUTATIONS") * 40
                              : 24000;
    std::mt19937 random(qEnvironmentVariableIntValue("QH_FUZZ_SEED") + 22);
    auto pick = [&random](qsizetype n) {
        return qsizetype(
            std::uniform_int_distribution<qsizetype>(0, std::max<qsizetype>(0, n - 1))(random));
    };
    int read = 0;
    for (int i = 0; i < mutations; ++i) {
        QString url = seeds.at(pick(seeds.size()));
        const int edits = 1 + int(pick(4));
        for (int e = 0; e < edits; ++e) {
            const qsizetype at = pick(url.size() + 1);
            switch (pick(5)) {
            case 0:
                url.insert(at, alphabet.at(pick(alphabet.size())));
                break;
            case 1:
                url.remove(at, 1 + pick(3));
                break;
            case 2:
                if (at < url.size())
                    url[at] = alphabet.at(pick(alphabet.size()));
                break;
            case 3:
                url.insert(at, url.mid(pick(url.size()), 1 + pick(8)));
                break;
            default:
                url.truncate(at);
                break;
            }
        }
        const QString fault = test::checkServerUrl(url);
        ASSERT_TRUE(fault.isEmpty()) << url.toStdString() << ": " << fault.toStdString();
        read += ServerAddress::fromUrl(url, nullptr).has_value() ? 1 : 0;
    }
    // Both sides were reached: damage that still reads, and damage that does not.
    EXPECT_GT(read, mutations / 20);
    EXPECT_LT(read, mutations - mutations / 20);
}

} // namespace
} // namespace qh
