#pragma once

#include "db/customer_database.h"
#include "db/schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace qh::test {

// A PostgreSQL cluster of the tests' own: made with initdb in a temporary folder and reached by
// its Unix socket there only (no network), stopped and removed when the test program ends. Never
// a system cluster. Run as root, the server runs as the postgres user, which PostgreSQL needs.
// One per test program; every test takes a database of its own in it (freshDatabase).
class PgCluster {
public:
    static constexpr char kBin[] = "/usr/lib/postgresql/15/bin";

    // The cluster, started at the first call; null with whyNot() when it cannot start here.
    static PgCluster* shared() {
        static std::unique_ptr<PgCluster> cluster = [] {
            auto c = std::unique_ptr<PgCluster>(new PgCluster);
            c->m_ready = c->start();
            // Stopped when the tests are over, while the test program is still whole.
            ::testing::AddGlobalTestEnvironment(new StopAtEnd(c.get()));
            return c;
        }();
        s_whyNot = cluster->m_whyNot;
        return cluster->m_ready ? cluster.get() : nullptr;
    }
    static QString whyNot() { return s_whyNot; }

    ~PgCluster() { stop(QStringLiteral("fast")); }

    // libpq's connection text of a database of the cluster.
    QString conninfo(const QString& database) const {
        return QStringLiteral("host=%1 port=%2 dbname=%3 user=postgres")
            .arg(m_socketDir, QString::number(kPort), database);
    }
    // The server's Unix socket, as a relay connects to it.
    QString socketPath() const {
        return QStringLiteral("%1/.s.PGSQL.%2").arg(m_socketDir).arg(kPort);
    }

    // A postgresql:// URL of the same, as a user gives one.
    QString url(const QString& database, const QString& user = QStringLiteral("postgres")) const {
        return QStringLiteral("postgresql://%4@/%1?host=%2&port=%3")
            .arg(database, QString::fromUtf8(QUrl::toPercentEncoding(m_socketDir)),
                 QString::number(kPort), user);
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
        bool ok = PQstatus(c) == CONNECTION_OK;
        if (ok) {
            PGresult* r = PQexec(c, sql.constData());
            ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
            PQclear(r);
        }
        PQfinish(c);
        return ok;
    }

    // A seller's role that the server lets in with this password only, allowed to use the book
    // of the database info names. pg_hba.conf is read top down: its line goes before initdb's
    // trust lines.
    bool addPasswordRole(const QString& role, const QString& password, const QString& info) {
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
                          "'; SELECT pg_reload_conf()") &&
               runSql(info, "GRANT SELECT, INSERT, UPDATE, DELETE ON khlist_tolu, "
                            "khlist_tolu_version TO " +
                                name + "; GRANT USAGE ON SEQUENCE khlist_tolu_id_seq TO " + name);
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
        if (!launch()) {
            m_whyNot = QStringLiteral("pg_ctl start failed: ") + m_lastOutput;
            return false;
        }
        return true;
    }

    bool launch() {
        const QString options = QStringLiteral("-k %1 -p %2 -c listen_addresses='' -c fsync=off "
                                               "-c max_connections=200")
                                    .arg(m_socketDir)
                                    .arg(kPort);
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

    std::unique_ptr<QTemporaryDir> m_dir;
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

} // namespace qh::test
