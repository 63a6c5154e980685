// The shared book on a real network: a server with TLS on a port of 127.0.0.1 (the tests' own
// cluster, with a self-signed certificate and SCRAM passwords), impostors that answer in its
// place, and a relay between that the tests cut or stall as a network fails.

#include "bulk/bulk_records.h"
#include "db/commit_outcome.h"
#include "db/customer_database.h"
#include "db/customer_rows.h"
#include "db/pg_book.h"
#include "db/schema.h"
#include "db/server_address.h"
#include "db/server_login.h"
#include "db/server_probe.h"
#include "db/server_trust.h"
#include "entry/customer_save.h"

#include "fake_pg_server.h"
#include "memory_password_store.h"
#include "pg_cluster.h"
#include "tcp_relay.h"
#include "wait.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace qh {
namespace {

using test::FakePgServer;
using test::PgCluster;
using test::TcpRelay;

constexpr char kAdmin[] = "postgres";

// The URL of a database on 127.0.0.1:port as the program connects with it, with the certificate
// the seller confirmed (none: empty).
QString urlWith(const QString& url, const QByteArray& certificate) {
    std::optional<ServerAddress> a = ServerAddress::fromUrl(url, nullptr);
    EXPECT_TRUE(a) << url.toStdString();
    a->certificate = fingerprintText(certificate);
    return a->connectionUrl();
}

EntryRow customer(const QString& name) {
    EntryRow r;
    r[field::kTradeDate] = QStringLiteral("2024-03-01");
    r[field::kName] = name;
    return r;
}

qint64 rowsOf(const QString& info) {
    CustomerDatabase db;
    EXPECT_TRUE(db.openServer(info));
    ResultSet rs = db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu"));
    return rs.failed() ? -1 : rs.integer64At(0);
}

// ------------------------------------------------------------------ who gets the password

// Whatever answers at the address, the password goes only to the server whose certificate the
// seller confirmed (or a certificate authority vouches for): an impostor with its own certificate,
// one without TLS, one the seller trusted by mistake (it asks for the password in clear text:
// channel binding refuses that) get nothing of it.
TEST(ServerTrust, OnlyTheConfirmedServerGetsThePassword) {
    QH_REQUIRE_TLS_CLUSTER(cluster);
    const QString info = cluster->freshBook();
    const QString database = PgCluster::databaseOf(info);
    FakePgServer tlsImpostor(FakePgServer::Kind::Tls);
    FakePgServer plainImpostor(FakePgServer::Kind::Plain);
    ASSERT_TRUE(tlsImpostor.isListening() && plainImpostor.isListening());
    enum class At { Server, TlsImpostor, PlainImpostor };
    enum class Pin { None, Server, Impostor };
    struct Case {
        const char* what;
        At at;
        Pin pin;
        bool opens;
        DbErrorKind kind;
        const char16_t* reasonHolds;
    };
    const Case cases[] = {
        {"the confirmed server", At::Server, Pin::Server, true, DbErrorKind::None, u""},
        {"the server, never confirmed", At::Server, Pin::None, false,
         DbErrorKind::ServerUnconfirmed, u"还没有确认过"},
        {"the server, another certificate confirmed", At::Server, Pin::Impostor, false,
         DbErrorKind::ServerChanged, u"冒充"},
        {"an impostor at a server never confirmed", At::TlsImpostor, Pin::None, false,
         DbErrorKind::ServerUnconfirmed, u"没有发送密码"},
        {"an impostor in the confirmed server's place", At::TlsImpostor, Pin::Server, false,
         DbErrorKind::ServerChanged, u"冒充"},
        {"an impostor the seller trusted by mistake", At::TlsImpostor, Pin::Impostor, false,
         DbErrorKind::NoChannelBinding, u"SCRAM"},
        {"an impostor without TLS", At::PlainImpostor, Pin::Server, false,
         DbErrorKind::NotEncrypted, u"加密"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int port = c.at == At::Server        ? cluster->tcpPort()
                         : c.at == At::TlsImpostor ? tlsImpostor.port()
                                                   : plainImpostor.port();
        const QByteArray pin = c.pin == Pin::Server     ? cluster->certificateSha256()
                               : c.pin == Pin::Impostor ? tlsImpostor.certificateSha256()
                                                        : QByteArray();
        const QString url = urlWith(cluster->tcpUrl(database, kAdmin, port), pin);
        CustomerDatabase db;
        const DbStatus opened = db.openServer(url, QString::fromLatin1(PgCluster::kAdminPassword));
        EXPECT_EQ(opened.ok, c.opens) << opened.reason.toStdString();
        if (!c.opens) {
            EXPECT_EQ(opened.kind, c.kind) << opened.reason.toStdString();
            EXPECT_TRUE(opened.reason.contains(QString::fromUtf16(c.reasonHolds)))
                << opened.reason.toStdString();
        }
        // The fingerprint told is the one of whatever answered, to compare with the real one.
        if (c.kind == DbErrorKind::ServerUnconfirmed || c.kind == DbErrorKind::ServerChanged) {
            const QByteArray shown =
                c.at == At::Server ? cluster->certificateSha256() : tlsImpostor.certificateSha256();
            EXPECT_EQ(fingerprintIn(opened.reason), fingerprintText(shown));
        }
        // The "测试连接" and the start use the same connection.
        const Result probed = probeServerBook(url, QString::fromLatin1(PgCluster::kAdminPassword));
        EXPECT_EQ(probed.ok, c.opens) << probed.reason.toStdString();
    }
    EXPECT_TRUE(tlsImpostor.passwords().isEmpty());
    EXPECT_TRUE(plainImpostor.passwords().isEmpty());
    // Only the impostor trusted by mistake heard a login request at all (a user's name, never
    // the password); the others stopped at the certificate, or at the lack of one.
    EXPECT_EQ(tlsImpostor.logins(), 2);
    // What channel binding stops: with it turned off in the URL, the impostor trusted by mistake
    // gets the password it asked for (the impostor does take whatever comes).
    CustomerDatabase unbound;
    EXPECT_FALSE(unbound.openServer(urlWith(cluster->tcpUrl(database, kAdmin, tlsImpostor.port()) +
                                                QStringLiteral("?channel_binding=disable"),
                                            tlsImpostor.certificateSha256()),
                                    QString::fromLatin1(PgCluster::kAdminPassword)));
    ASSERT_EQ(tlsImpostor.passwords().size(), 1);
    EXPECT_TRUE(tlsImpostor.passwords().first().startsWith(PgCluster::kAdminPassword));
    EXPECT_EQ(plainImpostor.logins(), 0);
    EXPECT_GT(plainImpostor.connections(), 0);
}

// The shop's own certificate authority (here the server's self-signed certificate as the seller's
// root certificate): libpq checks the server and its name, and no fingerprint is needed.
TEST(ServerTrust, TheSellersRootCertificateChecksTheServerWithoutAFingerprint) {
    QH_REQUIRE_TLS_CLUSTER(cluster);
    const QString database = PgCluster::databaseOf(cluster->freshBook());
    FakePgServer impostor(FakePgServer::Kind::Tls);
    const QString root = QStringLiteral("?sslrootcert=") + cluster->certificateFile();
    CustomerDatabase db;
    const DbStatus opened = db.openServer(cluster->tcpUrl(database) + root,
                                          QString::fromLatin1(PgCluster::kAdminPassword));
    EXPECT_TRUE(opened.ok) << opened.reason.toStdString();
    CustomerDatabase fooled;
    const DbStatus refused =
        fooled.openServer(cluster->tcpUrl(database, kAdmin, impostor.port()) + root,
                          QString::fromLatin1(PgCluster::kAdminPassword));
    EXPECT_EQ(refused.kind, DbErrorKind::CertificateRefused) << refused.reason.toStdString();
    EXPECT_TRUE(refused.reason.contains(QStringLiteral("没有发送密码")));
    EXPECT_TRUE(impostor.passwords().isEmpty());
    EXPECT_EQ(impostor.logins(), 0);
}

// At start: a server never met shows its fingerprint to the seller before anything else; what
// the seller confirms is told back to be kept, what the seller declines gets no password at all.
TEST(ServerTrust, AtStartTheSellerComparesTheFingerprintBeforeAnyPassword) {
    QH_REQUIRE_TLS_CLUSTER(cluster);
    const QString database = PgCluster::databaseOf(cluster->freshBook());
    FakePgServer impostor(FakePgServer::Kind::Tls);
    struct Case {
        const char* what;
        bool impostor;
        bool sellerConfirms;
        bool connects;
    };
    const Case cases[] = {
        {"the shop's server, confirmed", false, true, true},
        {"the shop's server, declined", false, false, false},
        {"an impostor, declined", true, false, false},
        {"an impostor, confirmed by mistake", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto address = ServerAddress::fromUrl(
            cluster->tcpUrl(database, kAdmin, c.impostor ? impostor.port() : cluster->tcpPort()),
            nullptr);
        test::MemoryPasswordStore keyring;
        QStringList shown;
        int asked = 0;
        const ServerLogin login = logInToServer(
            *address, {}, probeServerBook, keyring,
            [&](const ServerAddress&, const QString&) {
                ++asked;
                return std::optional<PasswordAnswer>(
                    PasswordAnswer{QString::fromLatin1(PgCluster::kAdminPassword), false});
            },
            [&](const ServerAddress&, const QString& fingerprint) {
                shown << fingerprint;
                return c.sellerConfirms;
            });
        EXPECT_EQ(login.result.ok, c.connects) << login.result.reason.toStdString();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.first(), fingerprintText(c.impostor ? impostor.certificateSha256()
                                                            : cluster->certificateSha256()));
        EXPECT_EQ(login.confirmedCertificate, c.connects ? shown.first() : QString());
        // The password is asked for only once the server is trusted (the impostor, trusted by
        // mistake, asks for it in clear text: refused before the seller is asked).
        EXPECT_EQ(asked > 0, c.sellerConfirms && !c.impostor);
    }
    EXPECT_TRUE(impostor.passwords().isEmpty());
}

// ------------------------------------------------------------------ the truth after a lost answer

// The COMMIT reached the server, its answer did not come back, and the server could not be asked
// how it ended: told as unknown (neither saved nor not), and asked again in the background until
// the server tells, saved or not.
TEST(ServerOutcome, ALostCommitAnswerIsUnknownThenToldOnceTheServerAnswers) {
    QH_REQUIRE_TLS_CLUSTER(cluster);
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "the server committed" : "the server refused at commit");
        const QString info = cluster->freshBook();
        TcpRelay relay(cluster->tcpPort());
        const QString url =
            urlWith(cluster->tcpUrl(PgCluster::databaseOf(info), kAdmin, relay.port()),
                    cluster->certificateSha256());
        CustomerDatabase db;
        ASSERT_TRUE(db.openServer(url, QString::fromLatin1(PgCluster::kAdminPassword)));
        std::vector<std::function<DbStatus()>> told;
        db.setUnknownOutcomeListener(
            [&told](std::function<DbStatus()> lookUp) { told.push_back(std::move(lookUp)); });
        PgCluster::holdCommits(info, 1.5, !saved);

        // The transaction is the saving thread's own, begun and committed there.
        DbStatus committed;
        std::thread committing([&] {
            if (db.beginTransaction() &&
                db.execute(insertCustomerSql(), customerValues(customer("提交时"))))
                committed = db.commitTransaction();
        });
        const bool held = PgCluster::commitIsHeld(info);
        relay.cut();
        committing.join();
        ASSERT_TRUE(held);
        EXPECT_EQ(committed.kind, DbErrorKind::LostCommit) << committed.reason.toStdString();
        EXPECT_TRUE(
            committed.reason.startsWith(QStringLiteral("无法确认是否已保存：请在服务器恢复后查看")))
            << committed.reason.toStdString();
        EXPECT_NE(committed.transaction, 0);
        ASSERT_EQ(told.size(), 1u);
        // Still out of reach: still unknown.
        EXPECT_EQ(told.front()().kind, DbErrorKind::LostCommit);

        int answers = 0;
        // Shared with a try that may still run when the watch is gone.
        auto tries = std::make_shared<std::atomic<int>>(0);
        DbStatus outcome;
        QThread* toldOn = nullptr;
        {
            CommitOutcomeWatch watch(
                [tries, lookUp = told.front()] {
                    ++*tries;
                    return lookUp();
                },
                [&](const DbStatus& o) {
                    outcome = o;
                    toldOn = QThread::currentThread();
                    ++answers;
                },
                100);
            // Asked again while the server is out of reach, and nothing told.
            ASSERT_TRUE(test::waitUntil([&] { return *tries >= 2; }, 15000));
            EXPECT_EQ(answers, 0);
            EXPECT_FALSE(watch.answered());
            relay.heal();
            test::waitUntil([&] { return answers > 0; }, 15000);
            EXPECT_TRUE(watch.answered());
        }
        ASSERT_EQ(answers, 1);
        EXPECT_EQ(toldOn, QThread::currentThread());
        EXPECT_EQ(outcome.ok, saved) << outcome.reason.toStdString();
        EXPECT_EQ(rowsOf(info), saved ? 1 : 0);
        PgCluster::holdCommits(info, 0, false);
    }
}

// ------------------------------------------------------------------ a stalled writer

// One computer's save stalls with the book's turn held (its network went); another computer's
// save waits, says so, and gives up with a clear reason once the lock timeout is over.
TEST(ServerLocks, AStalledWriterGivesTheOtherAClearMessageWithinTheLockTimeout) {
    QH_REQUIRE_TLS_CLUSTER(cluster);
    const QString info = cluster->freshBook();
    const QString database = PgCluster::databaseOf(info);
    TcpRelay relay(cluster->tcpPort());
    CustomerDatabase stalled, other;
    ASSERT_TRUE(stalled.openServer(
        urlWith(cluster->tcpUrl(database, kAdmin, relay.port()), cluster->certificateSha256()),
        QString::fromLatin1(PgCluster::kAdminPassword)));
    ASSERT_TRUE(other.openServer(urlWith(cluster->tcpUrl(database), cluster->certificateSha256()),
                                 QString::fromLatin1(PgCluster::kAdminPassword)));
    // What every session asks of the server: its lock timeout, the idle limit, its keepalives.
    for (const auto& [setting, value] :
         {std::pair{"lock_timeout", "10s"},
          std::pair{"idle_in_transaction_session_timeout", "1min"},
          std::pair{"tcp_keepalives_idle", "10"}, std::pair{"tcp_keepalives_count", "3"},
          std::pair{"tcp_user_timeout", "30000"}}) {
        ResultSet rs = other.query(QStringLiteral("SHOW %1").arg(QLatin1String(setting)));
        EXPECT_EQ(rs.textAt(0), QLatin1String(value)) << setting;
    }
    constexpr int kLockTimeoutMs = 1500;
    other.setBusyTimeout(kLockTimeoutMs);

    ASSERT_TRUE(stalled.beginTransaction());
    ASSERT_TRUE(stalled.execute(insertCustomerSql(), customerValues(customer("卡住的"))));
    relay.stall();

    std::vector<bool> notices;
    QElapsedTimer waited;
    waited.start();
    DbStatus begun;
    {
        BusyWaitNotice notice([&notices](bool waiting) { notices.push_back(waiting); });
        begun = other.beginTransaction();
    }
    const qint64 ms = waited.elapsed();
    EXPECT_FALSE(begun.ok);
    EXPECT_TRUE(begun.isBusy()) << begun.reason.toStdString();
    EXPECT_EQ(begun.reason, QStringLiteral("共享账本正被其他电脑占用，请稍后再试"));
    EXPECT_GE(ms, kLockTimeoutMs - 100);
    EXPECT_LT(ms, 8000) << "its own timeout, well short of the server's 10 s";
    // Said while it waited, and taken back after.
    EXPECT_EQ(notices, (std::vector<bool>{true, false}));
    EXPECT_EQ(databaseWaitText(other.traits().shared),
              QStringLiteral("正在等待其他电脑完成保存……"));

    // The stalled computer's connection goes: the other saves at once.
    relay.cut();
    stalled.rollbackTransaction();
    const SaveOutcome saved = saveEntryRows(other, EntryMode::Add, {customer("另一台")});
    EXPECT_FALSE(saved.failure) << saved.failure->reason.toStdString();
    EXPECT_EQ(rowsOf(info), 1);
}

// ------------------------------------------------------------------ the sellers' rights

// A seller works with the book in every way the program does, and cannot break it for the
// others: the writers' count is raised only, never emptied or filled.
TEST(ServerRoles, ASellerCannotBreakTheVersionTable) {
    QH_REQUIRE_TLS_CLUSTER(cluster);
    const QString info = cluster->freshBook();
    const QString database = PgCluster::databaseOf(info);
    ASSERT_TRUE(PgCluster::runSql(cluster->conninfo(QStringLiteral("postgres")),
                                  "DROP ROLE IF EXISTS xiaomei; CREATE ROLE xiaomei LOGIN "
                                  "PASSWORD 'MeiPw-5521' IN ROLE qinghe_sellers"));
    CustomerDatabase seller;
    ASSERT_TRUE(seller.openServer(
        urlWith(cluster->tcpUrl(database, QStringLiteral("xiaomei")), cluster->certificateSha256()),
        QStringLiteral("MeiPw-5521")));
    const SaveOutcome saved =
        saveEntryRows(seller, EntryMode::Add, {customer("张三"), customer("李四")});
    ASSERT_FALSE(saved.failure) << saved.failure->reason.toStdString();
    std::vector<qint64> ids;
    for (ResultSet rs = seller.query(QStringLiteral("SELECT id FROM khlist_tolu ORDER BY id"));
         !rs.atEnd(); rs.next())
        ids.push_back(rs.integer64At(0));
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_TRUE(writeEachRecord(seller, remarkSql(RemarkMode::Replace),
                                remarkValues(RemarkMode::Replace, QStringLiteral("加急")), ids)
                    .committed);
    EXPECT_TRUE(
        writeEachRecord(seller, QString::fromLatin1(kDeleteCustomerSql), {}, {ids[0]}).committed);
    for (const char* sql : {"DELETE FROM khlist_tolu_version",
                            "INSERT INTO khlist_tolu_version (version, ids) VALUES (0, 0)",
                            "TRUNCATE khlist_tolu_version", "DELETE FROM khlist_tolu_batch",
                            "DROP TABLE khlist_tolu_version", "ALTER TABLE khlist_tolu DROP x2"}) {
        SCOPED_TRACE(sql);
        const DbStatus st = seller.execute(QString::fromLatin1(sql));
        EXPECT_FALSE(st.ok);
        EXPECT_EQ(st.kind, DbErrorKind::NoAccess) << st.reason.toStdString();
    }
    // The book is whole for everyone.
    CustomerDatabase other;
    ASSERT_TRUE(other.openServer(info));
    EXPECT_EQ(rowsOf(info), 1);
}

// All the databases of the cluster let go of the sellers' role, and it goes.
void dropSellersRole(PgCluster& cluster) {
    PGconn* c = PQconnectdb(cluster.conninfo(QStringLiteral("postgres")).toUtf8().constData());
    PGresult* r = PQexec(c, "SELECT datname FROM pg_database WHERE datallowconn");
    for (int i = 0; i < PQntuples(r); ++i)
        PgCluster::runSql(cluster.conninfo(QString::fromUtf8(PQgetvalue(r, i, 0))),
                          "DROP OWNED BY qinghe_sellers");
    PQclear(r);
    PQfinish(c);
    PgCluster::runSql(cluster.conninfo(QStringLiteral("postgres")),
                      "DROP ROLE IF EXISTS qinghe_sellers");
}

// server-init as the book's owner, who may not make roles (as the setup in the README has it):
// refused with what to do while the sellers' role is missing, nothing made; once an administrator
// made the role, the book is made and the sellers get their rights, no more.
TEST(ServerRoles, ServerInitByTheBooksOwnerGrantsTheSellersTheirRights) {
    QH_REQUIRE_TLS_CLUSTER(cluster);
    dropSellersRole(*cluster);
    const QString admin = cluster->conninfo(QStringLiteral("postgres"));
    ASSERT_TRUE(PgCluster::runSql(admin, "DROP DATABASE IF EXISTS qh_owned"));
    ASSERT_TRUE(PgCluster::runSql(admin, "DROP ROLE IF EXISTS qinghe_owner"));
    ASSERT_TRUE(PgCluster::runSql(admin, "CREATE ROLE qinghe_owner LOGIN PASSWORD 'Own-3317'"));
    ASSERT_TRUE(PgCluster::runSql(admin, "CREATE DATABASE qh_owned OWNER qinghe_owner"));
    const QString owner =
        urlWith(cluster->tcpUrl(QStringLiteral("qh_owned"), QStringLiteral("qinghe_owner")),
                cluster->certificateSha256());

    const DbStatus refused = createServerBook(owner, QStringLiteral("Own-3317"));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.reason.contains(QStringLiteral("createuser --no-login qinghe_sellers")))
        << refused.reason.toStdString();
    const QString owned = cluster->conninfo(QStringLiteral("qh_owned"));
    CustomerDatabase none;
    EXPECT_EQ(none.openServer(owned).kind, DbErrorKind::NotABook);

    ASSERT_TRUE(PgCluster::runSql(admin, "CREATE ROLE qinghe_sellers NOLOGIN"));
    const DbStatus made = createServerBook(owner, QStringLiteral("Own-3317"));
    ASSERT_TRUE(made.ok) << made.reason.toStdString();
    PGconn* c = PQconnectdb(owned.toUtf8().constData());
    PGresult* r = PQexec(
        c, "SELECT has_table_privilege('qinghe_sellers', 'khlist_tolu', 'SELECT,INSERT,UPDATE,"
           "DELETE'), has_table_privilege('qinghe_sellers', 'khlist_tolu_version', "
           "'SELECT,UPDATE'), has_table_privilege('qinghe_sellers', 'khlist_tolu_version', "
           "'DELETE'), has_table_privilege('qinghe_sellers', 'khlist_tolu_version', 'INSERT'), "
           "has_table_privilege('qinghe_sellers', 'khlist_tolu_version', 'TRUNCATE'), "
           "has_table_privilege('qinghe_sellers', 'khlist_tolu_batch', 'SELECT,INSERT'), "
           "has_table_privilege('qinghe_sellers', 'khlist_tolu_batch', 'DELETE'), "
           "has_sequence_privilege('qinghe_sellers', 'khlist_tolu_id_seq', 'USAGE'), "
           "has_database_privilege('qinghe_sellers', 'qh_owned', 'CONNECT')");
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
    QString rights;
    for (int i = 0; i < PQnfields(r); ++i)
        rights += QLatin1String(PQgetvalue(r, 0, i));
    PQclear(r);
    PQfinish(c);
    EXPECT_EQ(rights, QStringLiteral("ttffftftt"));
}

} // namespace
} // namespace qh
