#include "base/settings.h"
#include "db/pg_connect.h"
#include "db/server_address.h"
#include "db/server_trust.h"
#include "server_url_fuzz.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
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

// Sets HOME for one test (libpq's ~/.postgresql/root.crt) and puts back what was there.
class HomeEnvironment {
public:
    explicit HomeEnvironment(const QString& home) : m_old(qgetenv("HOME")) {
        qputenv("HOME", home.toLocal8Bit());
    }
    ~HomeEnvironment() { qputenv("HOME", m_old); }

private:
    QByteArray m_old;
};

TEST(ServerTransport, EveryConnectionOverTheNetworkIsEncryptedAndItsServerChecked) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    struct Case {
        const char* conninfo;
        const char* pgsslmode; // nullptr: not set
        bool rootCertificate;  // ~/.postgresql/root.crt is there
        bool network;
        const char* sslmodeAdded;
        bool libpqChecks;
        const char* channelBindingAdded;
    };
    const Case cases[] = {
        {"postgresql://u@db.example.com/khb", nullptr, false, true, "require", false, "require"},
        {"postgresql://u@192.168.1.10/khb", nullptr, false, true, "require", false, "require"},
        {"postgresql://u@[2001:db8::7]/khb", nullptr, false, true, "require", false, "require"},
        // This machine's port is the network too: any account may listen on it.
        {"postgresql://u@localhost/khb", nullptr, false, true, "require", false, "require"},
        {"postgresql://u@127.0.0.1/khb", nullptr, false, true, "require", false, "require"},
        {"postgresql://u@/khb?hostaddr=10.0.0.5", nullptr, false, true, "require", false,
         "require"},
        {"host=db.example.com dbname=khb", nullptr, false, true, "require", false, "require"},
        // A Unix socket: no TLS there, nothing added.
        {"postgresql://u@/khb?host=/run/postgresql", nullptr, false, false, "", false, ""},
        {"postgresql:///khb", nullptr, false, false, "", false, ""},
        {"host=/tmp/socket dbname=khb", nullptr, false, false, "", false, ""},
        // The URL's own word is kept (the connection still refuses a server that does not
        // encrypt, or whose certificate nobody vouches for).
        {"postgresql://u@db.example.com/khb?sslmode=disable", nullptr, false, true, "", false,
         "require"},
        {"postgresql://u@db.example.com/khb?sslmode=verify-full", nullptr, false, true, "", true,
         "require"},
        {"postgresql://u@db.example.com/khb?sslmode=verify-ca&channel_binding=prefer", nullptr,
         false, true, "", true, ""},
        // The seller has the shop's root certificate: libpq checks the server and its name.
        {"postgresql://u@db.example.com/khb?sslrootcert=/etc/shop-ca.crt", nullptr, false, true,
         "verify-full", true, "require"},
        {"postgresql://u@db.example.com/khb", nullptr, true, true, "verify-full", true, "require"},
        // A check asked for in the environment is kept; a weaker mode there is not.
        {"postgresql://u@db.example.com/khb", "verify-full", false, true, "", true, "require"},
        {"postgresql://u@db.example.com/khb", "disable", false, true, "require", false, "require"},
        {"postgresql://u@db.example.com/khb", "prefer", false, true, "require", false, "require"},
    };
    const QString rootCertificate = home.filePath(QStringLiteral(".postgresql/root.crt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.conninfo) + " PGSSLMODE=" + (c.pgsslmode ? c.pgsslmode : "-") +
                     (c.rootCertificate ? " root.crt" : ""));
        const SslModeEnvironment environment(c.pgsslmode);
        const HomeEnvironment homeFolder(home.path());
        QDir(home.path()).mkpath(QStringLiteral(".postgresql"));
        if (c.rootCertificate) {
            QFile f(rootCertificate);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        } else {
            QFile::remove(rootCertificate);
        }
        const PgTransport t = transportOf(QString::fromUtf8(c.conninfo));
        EXPECT_EQ(t.network, c.network);
        EXPECT_EQ(t.sslmode, c.sslmodeAdded);
        EXPECT_EQ(t.libpqChecks, c.libpqChecks);
        EXPECT_EQ(t.channelBinding, c.channelBindingAdded);
        EXPECT_EQ(t.gssencmode,
                  c.network && !std::strstr(c.conninfo, "gssencmode") ? "disable" : "");
    }
}

TEST(ServerAddress, CarriesTheConfirmedCertificateToTheConnectionNotToTheSettings) {
    auto a = ServerAddress::fromUrl(QStringLiteral("postgresql://u@192.168.1.10/khb"), nullptr);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->connectionUrl().contains(QLatin1String(kCertificateOption)));
    const QString fingerprint = fingerprintText(QByteArray(32, '\x5a'));
    a->certificate = fingerprint;
    QString url = a->connectionUrl();
    EXPECT_TRUE(url.contains(QStringLiteral("%1=%2").arg(QLatin1String(kCertificateOption),
                                                         QStringLiteral("5a").repeated(32))))
        << url.toStdString();
    EXPECT_FALSE(a->settingsUrl().contains(QLatin1String(kCertificateOption)));
    // Taken out again before libpq sees the text, whatever its form.
    EXPECT_EQ(takeCertificateOption(&url), QStringLiteral("5a").repeated(32));
    EXPECT_EQ(url, QStringLiteral("postgresql://u@192.168.1.10:5432/khb"));
    QString words = QStringLiteral("host=h %1=ab dbname=x").arg(QLatin1String(kCertificateOption));
    EXPECT_EQ(takeCertificateOption(&words), QStringLiteral("ab"));
    EXPECT_EQ(words.simplified(), QStringLiteral("host=h dbname=x"));
    // The seller's own option of that name is no option of libpq's: refused as a typing error.
    EXPECT_FALSE(ServerAddress::fromUrl(
        QStringLiteral("postgresql://u@h/db?%1=00").arg(QLatin1String(kCertificateOption)),
        nullptr));
    // A fingerprint reads back from the words it is written in.
    EXPECT_EQ(fingerprintBytes(fingerprint), QByteArray(32, '\x5a'));
    EXPECT_EQ(fingerprintIn(QStringLiteral("指纹 %1，没有").arg(fingerprint)), fingerprint);
    EXPECT_TRUE(fingerprintBytes(QStringLiteral("5A:5A")).isEmpty());
}

TEST(ServerAddress, KeepsEachServersCertificateInTheSettings) {
    QTemporaryDir folder;
    Settings settings(folder.filePath(QStringLiteral("settings.ini")));
    for (const char* url :
         {"postgresql://u@192.168.1.10/khb", "postgresql://u@[2001:db8::7]:5433/x",
          "postgresql://u@db.example.com:6543/y"}) {
        const auto a = ServerAddress::fromUrl(QString::fromUtf8(url), nullptr);
        ASSERT_TRUE(a);
        settings.setServerCertificate(a->certificateKey(), QString::fromLatin1(url));
    }
    for (const char* url :
         {"postgresql://u@192.168.1.10/khb", "postgresql://u@[2001:db8::7]:5433/x",
          "postgresql://u@db.example.com:6543/y"}) {
        const auto a = ServerAddress::fromUrl(QString::fromUtf8(url), nullptr);
        EXPECT_EQ(settings.serverCertificate(a->certificateKey()), QString::fromLatin1(url));
    }
    // Another database or user of the same server: the same certificate.
    const auto other =
        ServerAddress::fromUrl(QStringLiteral("postgresql://w@192.168.1.10/z"), nullptr);
    EXPECT_EQ(settings.serverCertificate(other->certificateKey()),
              QStringLiteral("postgresql://u@192.168.1.10/khb"));
    settings.setServerCertificate(other->certificateKey(), {});
    EXPECT_TRUE(settings.serverCertificate(other->certificateKey()).isEmpty());
}

// What the command line's --server and server-init connect with: a URL as the window reads it,
// and never one whose password every account of the machine can read, nor libpq's key=value
// text (past the URL's checks).
TEST(ServerAddress, TheCommandLineTakesAUrlWithoutItsPassword) {
    struct Case {
        const char* given;
        bool read;
        const char16_t* reason; // part of it
    } cases[] = {
        {"postgresql://xiaomei@192.168.1.10/qinghe", true, nullptr},
        {"postgresql://xiaomei@/qinghe?host=/run/postgresql", true, nullptr},
        {"postgresql://xiaomei:MeiPw-5521@192.168.1.10/qinghe", false, u"不能带密码"},
        {"postgresql://xiaomei@192.168.1.10/qinghe?password=MeiPw-5521", false, u"不能带密码"},
        {"host=192.168.1.10 dbname=qinghe password=MeiPw-5521", false, u"postgresql://"},
        {"host=/tmp/sock dbname=qinghe", false, u"postgresql://"},
        {"postgresql://xiaomei@192.168.1.10/qinghe?bogus=1", false, u"bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        QString reason;
        const std::optional<ServerAddress> got =
            serverAddressOf(QString::fromUtf8(c.given), &reason);
        ASSERT_EQ(got.has_value(), c.read) << reason.toStdString();
        if (got)
            continue;
        EXPECT_TRUE(reason.contains(QString::fromUtf16(c.reason))) << reason.toStdString();
        EXPECT_FALSE(reason.contains(QStringLiteral("MeiPw-5521")));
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
