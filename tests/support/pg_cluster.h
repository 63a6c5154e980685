#pragma once

#include "db/customer_database.h"
#include "db/schema.h"
#include "self_signed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <QCryptographicHash>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace qh::test {

// A PostgreSQL cluster of the tests' own: made with initdb in a temporary folder and reached by
// its Unix socket there only (no network), stopped and removed when the test program ends. Never
// a system cluster. Run as root, the server runs as the postgres user, which PostgreSQL needs.
// One per test program; every test takes a database of its own in it (freshDatabase).
//
// The TLS one (sharedTls) also listens on a free port of 127.0.0.1, with TLS and a self-signed
// certificate of its own, and lets in over TCP only with a password (SCRAM), as a shop's server
// does; its Unix socket stays for the tests' own administration (trust).
class PgCluster {
public:
    static constexpr char kBin[] = "/usr/lib/postgresql/15/bin";
    // The superuser's password over TCP (the TLS cluster).
    static constexpr char kAdminPassword[] = "Adm-7731";

    // The cluster, started at the first call; null with whyNot() when it cannot start here.
    static PgCluster* shared() { return started(false); }
    static PgCluster* sharedTls() { return started(true); }
    static QString whyNot() { return s_whyNot; }

    // The TLS cluster's port on 127.0.0.1.
    int tcpPort() const { return m_tcpPort; }
    // The SHA-256 fingerprint of its certificate (DER), as the program shows one.
    QByteArray certificateSha256() const { return m_certificateSha256; }
    QString certificateFile() const { return m_socketDir + QStringLiteral("/server.crt"); }
    // A postgresql:// URL of a database over TCP and TLS, to host:port (the cluster's own port
    // unless another is given: a relay's).
    QString tcpUrl(const QString& database, const QString& user = QStringLiteral("postgres"),
                   int port = 0) const {
        return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
            .arg(user, QString::number(port ? port : m_tcpPort), database);
    }
    static QString databaseOf(const QString& info) {
        return QRegularExpression(QStringLiteral("dbname=(\\S+)")).match(info).captured(1);
    }

    ~PgCluster() { stop(QStringLiteral("fast")); }

    // libpq's connection text of a database of the cluster.
    QString conninfo(const QString& database) const {
        return QStringLiteral("host=%1 port=%2 dbname=%3 user=postgres")
            .arg(m_socketDir, QString::number(socketPort()), database);
    }
    // The server's Unix socket, as a relay connects to it.
    QString socketPath() const {
        return QStringLiteral("%1/.s.PGSQL.%2").arg(m_socketDir).arg(socketPort());
    }

    // A postgresql:// URL of the same, as a user gives one.
    QString url(const QString& database, const QString& user = QStringLiteral("postgres")) const {
        return QStringLiteral("postgresql://%4@/%1?host=%2&port=%3")
            .arg(database, QString::fromUtf8(QUrl::toPercentEncoding(m_socketDir)),
                 QString::number(socketPort()), user);
    }

    // The URL of the database a connection text of this cluster names.
    QString urlOf(const QString& info) const {
        return url(QRegularExpression(QStringLiteral("dbname=(\\S+)")).match(info).captured(1));
    }

    // An empty database of its own, for one test; its connection text.
    QString freshDatabase() {
        const QString name = QStringLiteral("qh_test_%1").arg(++m_databases);
        const QString admin = conninfo(QStringLiteral("postgres"));
        PGconn* c = PQconnectdb(admin.toUtf8().constData());
        bool ok = PQstatus(c) == CONNECTION_OK;
        if (ok) {
            PGresult* r = PQexec(c, ("CREATE DATABASE " + name.toUtf8()).constData());
            ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            if (!ok)
                ADD_FAILURE() << PQresultErrorMessage(r);
            PQclear(r);
        } else {
            ADD_FAILURE() << PQerrorMessage(c);
        }
        PQfinish(c);
        return conninfo(name);
    }

    // A database with the program's book made in it (server-init's tables).
    QString freshBook() {
        const QString info = freshDatabase();
        const DbStatus made = createServerBook(info);
        EXPECT_TRUE(made.ok) << made.reason.toStdString();
        return info;
    }

    // Runs one SQL text on a database of the cluster, outside the program (another program).
    static bool runSql(const QString& info, const QByteArray& sql) {
        PGconn* c = PQconnectdb(info.toUtf8().constData());
        // "… does not exist, skipping" and the like are no news to the test.
        PQsetNoticeProcessor(
            c, [](void*, const char*) {}, nullptr);
        bool ok = PQstatus(c) == CONNECTION_OK;
        if (ok) {
            PGresult* r = PQexec(c, sql.constData());
            ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
            PQclear(r);
        }
        PQfinish(c);
        return ok;
    }

    // A seller's role that the server lets in with this password only, a member of the sellers'
    // group role that server-init gave the rights to the book of the database info names.
    // pg_hba.conf is read top down: its line goes before initdb's trust lines.
    bool addPasswordRole(const QString& role, const QString& password, const QString& /*info*/) {
        QFile hba(m_dataDir + QStringLiteral("/pg_hba.conf"));
        if (!hba.open(QIODevice::ReadOnly))
            return false;
        const QByteArray rules = hba.readAll();
        hba.close();
        if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        hba.write("local all " + role.toUtf8() + " scram-sha-256\n" + rules);
        hba.close();
        const QByteArray name = role.toUtf8();
        return runSql(conninfo(QStringLiteral("postgres")),
                      "CREATE ROLE " + name + " LOGIN PASSWORD '" + password.toUtf8() +
                          "' IN ROLE qinghe_sellers; SELECT pg_reload_conf()");
    }

    // Makes every write transaction's COMMIT wait on the server (a deferred trigger on the writers'
    // count, which each write raises once), or fail there after the wait.
    static void holdCommits(const QString& info, double seconds, bool fail) {
        EXPECT_TRUE(runSql(
            info,
            QStringLiteral(
                "CREATE TABLE IF NOT EXISTS qh_hold (pause double precision, fail boolean); "
                "DELETE FROM qh_hold; INSERT INTO qh_hold VALUES (%1, %2); "
                "CREATE OR REPLACE FUNCTION qh_hold() RETURNS trigger LANGUAGE plpgsql "
                "SECURITY DEFINER AS $$ BEGIN PERFORM pg_sleep((SELECT pause FROM qh_hold)); "
                "IF (SELECT fail FROM qh_hold) THEN RAISE EXCEPTION 'refused at commit'; END IF; "
                "RETURN NULL; END $$; "
                "DROP TRIGGER IF EXISTS qh_hold ON khlist_tolu_version; "
                "CREATE CONSTRAINT TRIGGER qh_hold AFTER UPDATE ON khlist_tolu_version "
                "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION qh_hold()")
                .arg(seconds)
                .arg(fail ? QStringLiteral("true") : QStringLiteral("false"))
                .toUtf8()));
    }

    // Waits until a COMMIT of the database waits in that trigger.
    static bool commitIsHeld(const QString& info) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            PGconn* c = PQconnectdb(info.toUtf8().constData());
            PGresult* r = PQexec(c, "SELECT count(*) FROM pg_stat_activity WHERE wait_event = "
                                    "'PgSleep' AND datname = current_database()");
            const bool held = PQresultStatus(r) == PGRES_TUPLES_OK && PQgetvalue(r, 0, 0)[0] != '0';
            PQclear(r);
            PQfinish(c);
            if (held)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Stops the server as a crash or a pulled plug would (immediate), or cleanly (fast).
    bool stop(const QString& mode = QStringLiteral("immediate")) {
        if (!m_running)
            return true;
        const bool ok =
            runAsServer({QStringLiteral("%1/pg_ctl").arg(kBin), QStringLiteral("-D"), m_dataDir,
                         QStringLiteral("-m"), mode, QStringLiteral("-w"), QStringLiteral("stop")});
        m_running = !ok;
        return ok;
    }
    bool startAgain() { return m_running || launch(); }

private:
    struct StopAtEnd : ::testing::Environment {
        explicit StopAtEnd(PgCluster* c) : cluster(c) {}
        void TearDown() override { cluster->stop(QStringLiteral("fast")); }
        PgCluster* cluster;
    };

    static constexpr int kPort = 5432; // names the socket file; nothing listens on a port

    PgCluster() = default;

    static PgCluster* started(bool tls) {
        static std::unique_ptr<PgCluster> clusters[2];
        std::unique_ptr<PgCluster>& cluster = clusters[tls ? 1 : 0];
        if (!cluster) {
            cluster.reset(new PgCluster);
            cluster->m_tls = tls;
            cluster->m_ready = cluster->start();
            // Stopped when the tests are over, while the test program is still whole.
            ::testing::AddGlobalTestEnvironment(new StopAtEnd(cluster.get()));
        }
        s_whyNot = cluster->m_whyNot;
        return cluster->m_ready ? cluster.get() : nullptr;
    }

    // A port of 127.0.0.1 that nothing listens on now.
    static int freePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        int port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port = ntohs(a.sin_port);
        if (fd >= 0)
            ::close(fd);
        return port;
    }

    // The server's own certificate and key (self-signed), and its fingerprint.
    bool makeCertificate() {
        const QString crt = certificateFile();
        const QString key = m_socketDir + QStringLiteral("/server.key");
        if (!makeSelfSignedCertificate(crt, key, &m_whyNot))
            return false;
        QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
        if (::geteuid() == 0) {
            QProcess chown;
            chown.start(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), crt, key});
            chown.waitForFinished(10000);
        }
        QFile pem(crt);
        if (!pem.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = pem.readAll();
        const qsizetype from = text.indexOf("-----BEGIN CERTIFICATE-----");
        const qsizetype to = text.indexOf("-----END CERTIFICATE-----");
        if (from < 0 || to < 0)
            return false;
        const QByteArray der = QByteArray::fromBase64(text.mid(from + 27, to - from - 27));
        m_certificateSha256 = QCryptographicHash::hash(der, QCryptographicHash::Sha256);
        return true;
    }

    // Over TCP only with TLS and a password; the Unix socket for the tests themselves.
    bool allowTlsLogins() {
        QFile hba(m_dataDir + QStringLiteral("/pg_hba.conf"));
        if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        hba.write("local all all trust\n"
                  "hostssl all all 127.0.0.1/32 scram-sha-256\n");
        hba.close();
        return true;
    }

    bool start() {
        if (!QFileInfo(QStringLiteral("%1/initdb").arg(kBin)).isExecutable()) {
            m_whyNot = QStringLiteral("PostgreSQL 15 is not installed (%1/initdb)").arg(kBin);
            return false;
        }
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qh-pg-XXXXXX"));
        if (!m_dir->isValid()) {
            m_whyNot = QStringLiteral("no temporary folder");
            return false;
        }
        m_socketDir = m_dir->path();
        m_dataDir = m_socketDir + QStringLiteral("/data");
        if (::geteuid() == 0) {
            // PostgreSQL refuses to run as root: the folder is handed to its own user.
            QProcess chown;
            chown.start(QStringLiteral("chown"),
                        {QStringLiteral("postgres:postgres"), m_socketDir});
            if (!chown.waitForFinished(10000) || chown.exitCode() != 0) {
                m_whyNot = QStringLiteral("running as root and the postgres user cannot own %1")
                               .arg(m_socketDir);
                return false;
            }
        }
        if (!runAsServer({QStringLiteral("%1/initdb").arg(kBin), QStringLiteral("-D"), m_dataDir,
                          QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
                          QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
                          QStringLiteral("-U"), QStringLiteral("postgres")})) {
            m_whyNot = QStringLiteral("initdb failed: ") + m_lastOutput;
            return false;
        }
        if (m_tls) {
            m_tcpPort = freePort();
            if (m_tcpPort == 0 || !makeCertificate() || !allowTlsLogins()) {
                if (m_whyNot.isEmpty())
                    m_whyNot = QStringLiteral("no port or certificate for the TLS cluster");
                return false;
            }
        }
        if (!launch()) {
            m_whyNot = QStringLiteral("pg_ctl start failed: ") + m_lastOutput;
            return false;
        }
        if (m_tls && !runSql(conninfo(QStringLiteral("postgres")),
                             QByteArray("ALTER ROLE postgres PASSWORD '") + kAdminPassword + "'")) {
            m_whyNot = QStringLiteral("no password for postgres");
            return false;
        }
        return true;
    }

    bool launch() {
        QString options = QStringLiteral("-k %1 -p %2 -c fsync=off -c max_connections=200")
                              .arg(m_socketDir)
                              .arg(m_tls ? m_tcpPort : kPort);
        if (m_tls)
            options += QStringLiteral(" -c listen_addresses=127.0.0.1 -c ssl=on -c "
                                      "ssl_cert_file=%1/server.crt -c ssl_key_file=%1/server.key")
                           .arg(m_socketDir);
        else
            options += QStringLiteral(" -c listen_addresses=''");
        m_running =
            runAsServer({QStringLiteral("%1/pg_ctl").arg(kBin), QStringLiteral("-D"), m_dataDir,
                         QStringLiteral("-l"), m_socketDir + "/server.log", QStringLiteral("-o"),
                         options, QStringLiteral("-w"), QStringLiteral("start")});
        return m_running;
    }

    bool runAsServer(QStringList command) {
        if (::geteuid() == 0)
            command = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                  QStringLiteral("--")} +
                      command;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        const QString program = ::geteuid() == 0 ? QStringLiteral("runuser") : command.takeFirst();
        p.start(program, command);
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit &&
                        p.exitCode() == 0;
        m_lastOutput = QString::fromLocal8Bit(p.readAll()).trimmed();
        return ok;
    }

    // The socket file is named by the port the server listens on.
    int socketPort() const { return m_tls ? m_tcpPort : kPort; }

    std::unique_ptr<QTemporaryDir> m_dir;
    bool m_tls = false;
    int m_tcpPort = 0;
    QByteArray m_certificateSha256;
    QString m_socketDir;
    QString m_dataDir;
    QString m_whyNot;
    QString m_lastOutput;
    bool m_ready = false;
    bool m_running = false;
    int m_databases = 0;
    static inline QString s_whyNot;
};

// Skips the test, saying why, where no cluster can run; otherwise the cluster.
#define QH_REQUIRE_PG_CLUSTER(var)                                                                 \
    ::qh::test::PgCluster* var = ::qh::test::PgCluster::shared();                                  \
    if (!var)                                                                                      \
    GTEST_SKIP() << "no PostgreSQL cluster: " << ::qh::test::PgCluster::whyNot().toStdString()
// The same for the cluster with TLS on a port of 127.0.0.1.
#define QH_REQUIRE_TLS_CLUSTER(var)                                                                \
    ::qh::test::PgCluster* var = ::qh::test::PgCluster::sharedTls();                               \
    if (!var)                                                                                      \
    GTEST_SKIP() << "no PostgreSQL cluster with TLS: "                                             \
                 << ::qh::test::PgCluster::whyNot().toStdString()

} // namespace qh::test
