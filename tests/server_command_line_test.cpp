#include "db/customer_database.h"

#include "base/app_paths.h"
#include "base/settings.h"
#include "db/server_trust.h"

#include "fake_pg_server.h"
#include "pg_cluster.h"
#include "tcp_relay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace qh {
namespace {

struct Ran {
    int code = -1;
    QString out, err;
};

// The environment of a run: the password from libpq's own sources, never from ~/.pgpass.
QProcessEnvironment withPassword(const QString& password) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), password);
    env.insert(QStringLiteral("PGPASSFILE"), QStringLiteral("/nonexistent/pgpass"));
    return env;
}

// The built program, as a shop's administrator or a scheduler runs it.
Ran program(const QStringList& arguments,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QH_PROGRAM), arguments);
    Ran r;
    if (!p.waitForFinished(120000))
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TEST(ServerCommandLine, InitImportAndExportOnTheServer) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    QTemporaryDir tmp;
    const QString home = tmp.filePath(QStringLiteral("程序"));
    const QString info = cluster->freshDatabase();
    const QString database = info.section(QStringLiteral("dbname="), 1).section(u' ', 0, 0);
    // The URL form a user types.
    const QString server = cluster->url(database);

    const Ran made = program({QStringLiteral("server-init"), server});
    EXPECT_EQ(made.code, 0) << made.err.toStdString();
    const Ran again = program({QStringLiteral("server-init"), server});
    EXPECT_EQ(again.code, 4);
    EXPECT_TRUE(again.err.contains(QStringLiteral("khlist_tolu"))) << again.err.toStdString();
    // server-init reads its URL as every other job does: one it cannot read is a wrong command
    // line, told without the password it holds.
    const Ran unread = program({QStringLiteral("server-init"),
                                QStringLiteral("postgresql://u:秘密@db.example.com/x?bogus=1")});
    EXPECT_EQ(unread.code, 2) << unread.err.toStdString();
    EXPECT_TRUE(unread.err.contains(QStringLiteral("bogus"))) << unread.err.toStdString();
    EXPECT_FALSE(unread.err.contains(QStringLiteral("秘密")));

    const QString csv = tmp.filePath(QStringLiteral("客户.csv"));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("交易日期,客户姓名,金额\n2024-03-01,张三,12.5\n2024-03-02,李四,7\n"
                           ",,\n")
                .toUtf8());
    f.close();
    const Ran imported = program({QStringLiteral("--home"), home, QStringLiteral("--server"),
                                  server, QStringLiteral("import"), csv});
    EXPECT_EQ(imported.code, 0) << imported.err.toStdString();
    EXPECT_TRUE(imported.out.contains(QStringLiteral("已导入 2 个客户")))
        << imported.out.toStdString();
    // Nothing went into the data folder's own file.
    EXPECT_FALSE(QFile::exists(home + QStringLiteral("/data/khb.qhdb")));
    // The same customers again are found in the server's book and not stored twice.
    const Ran twice = program({QStringLiteral("--home"), home, QStringLiteral("--server"), server,
                               QStringLiteral("import"), csv});
    EXPECT_EQ(twice.code, 0) << twice.err.toStdString();
    EXPECT_TRUE(twice.out.startsWith(QStringLiteral("已导入 0 个客户"))) << twice.out.toStdString();
    EXPECT_TRUE(twice.out.contains(QStringLiteral("有 2 行与已有客户重复")))
        << twice.out.toStdString();

    CustomerDatabase db;
    ASSERT_TRUE(db.openServer(info));
    QStringList names;
    for (ResultSet rs = db.query(QStringLiteral("SELECT xm, x2 FROM khlist_tolu ORDER BY id"));
         !rs.atEnd(); rs.next())
        names << rs.textAt(0) + u':' + QString::number(rs.doubleAt(1));
    EXPECT_EQ(names, (QStringList{"张三:12.5", "李四:7"}));

    const QString out = tmp.filePath(QStringLiteral("导出.csv"));
    const Ran exported =
        program({QStringLiteral("--home"), home, QStringLiteral("--server=") + server,
                 QStringLiteral("export"), out});
    EXPECT_EQ(exported.code, 0) << exported.err.toStdString();
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // GBK: the names as the export writes them, newest first.
    const qsizetype li = bytes.indexOf(QByteArray("\xc0\xee\xcb\xc4"));    // 李四
    const qsizetype zhang = bytes.indexOf(QByteArray("\xd5\xc5\xc8\xfd")); // 张三
    EXPECT_GT(li, 0);
    EXPECT_GT(zhang, li);

    // A backup of the server book, then the book moved back to it after a change.
    const Ran backedUp = program({QStringLiteral("--home"), home, QStringLiteral("--server"),
                                  server, QStringLiteral("backup"), tmp.filePath("月底")});
    EXPECT_EQ(backedUp.code, 0) << backedUp.err.toStdString();
    ASSERT_TRUE(QFile::exists(tmp.filePath("月底.tolu")));
    ASSERT_TRUE(db.execute(QStringLiteral("DELETE FROM khlist_tolu WHERE xm = ?"),
                           {QStringLiteral("张三")}));
    const Ran restored = program({QStringLiteral("--home"), home, QStringLiteral("--server"),
                                  server, QStringLiteral("restore"), tmp.filePath("月底.tolu")});
    EXPECT_EQ(restored.code, 0) << restored.err.toStdString();
    EXPECT_TRUE(restored.out.contains(QStringLiteral("恢复 2 条记录")))
        << restored.out.toStdString();
    names.clear();
    for (ResultSet rs = db.query(QStringLiteral("SELECT xm, x2 FROM khlist_tolu ORDER BY id"));
         !rs.atEnd(); rs.next())
        names << rs.textAt(0) + u':' + QString::number(rs.doubleAt(1));
    EXPECT_EQ(names, (QStringList{"张三:12.5", "李四:7"}));
    // The book as it was before the restore is kept in the backup folder.
    EXPECT_EQ(QDir(home + QStringLiteral("/数据库备份")).entryList({"*.tolu"}).size(), 1);
}

// A seller whose desktop writes 12,5 (de_DE, a locale of the test's own made by localedef): the
// program still hands the server its numbers with a point, the only way a server reads them.
TEST(ServerCommandLine, ADesktopThatWritesADecimalCommaImportsOntoTheServer) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    QTemporaryDir tmp;
    const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
    if (localedef.isEmpty() || !QFileInfo::exists(QStringLiteral("/usr/share/i18n/locales/de_DE")))
        GTEST_SKIP() << "no localedef or no de_DE to make a locale of (apt-get install locales)";
    QProcess make;
    make.start(localedef, {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                           QStringLiteral("UTF-8"), tmp.filePath(QStringLiteral("de_DE.UTF-8"))});
    ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0)
        << make.readAllStandardError().toStdString();
    QProcessEnvironment german = QProcessEnvironment::systemEnvironment();
    german.insert(QStringLiteral("LOCPATH"), tmp.path());
    german.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));

    const QString info = cluster->freshDatabase();
    const QString server =
        cluster->url(info.section(QStringLiteral("dbname="), 1).section(u' ', 0, 0));
    ASSERT_EQ(program({QStringLiteral("server-init"), server}, german).code, 0);
    const QString csv = tmp.filePath(QStringLiteral("客户.csv"));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("客户姓名,扣减,金额\n张三,0.25,12.5\n").toUtf8());
    f.close();
    const Ran imported =
        program({QStringLiteral("--home"), tmp.filePath(QStringLiteral("程序")),
                 QStringLiteral("--server"), server, QStringLiteral("import"), csv},
                german);
    EXPECT_EQ(imported.code, 0) << imported.err.toStdString();
    CustomerDatabase db;
    ASSERT_TRUE(db.openServer(info));
    ResultSet rs = db.query(QStringLiteral("SELECT xm, x1, x2 FROM khlist_tolu"));
    ASSERT_FALSE(rs.atEnd()) << rs.reason().toStdString();
    EXPECT_EQ(rs.textAt(0), QStringLiteral("张三"));
    EXPECT_EQ(rs.doubleAt(1), 0.25);
    EXPECT_EQ(rs.doubleAt(2), 12.5);
}

TEST(ServerCommandLine, UnreachableServerExitsWithItsReason) {
    QTemporaryDir tmp;
    const Ran r = program({QStringLiteral("--home"), tmp.path(), QStringLiteral("--server"),
                           QStringLiteral("postgresql://nobody@/none?host=") + tmp.path(),
                           QStringLiteral("export"), tmp.filePath(QStringLiteral("x.csv"))});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.err.contains(QStringLiteral("无法连接共享账本服务器："))) << r.err.toStdString();
}

// An export whose reading of the server's book fails names the book it could not read, not a
// file of this computer it never used.
TEST(ServerCommandLine, AnExportThatCannotReadTheServerNamesTheServer) {
    QH_REQUIRE_PG_CLUSTER(cluster);
    QTemporaryDir tmp;
    const QString info = cluster->freshBook();
    const QString database = test::PgCluster::databaseOf(info);
    // A role that may see the book but not every column of it.
    ASSERT_TRUE(test::PgCluster::runSql(
        info, "DROP ROLE IF EXISTS qh_partial; CREATE ROLE qh_partial LOGIN; "
              "GRANT SELECT (id, xm) ON khlist_tolu TO qh_partial; "
              "GRANT SELECT ON khlist_tolu_version TO qh_partial"));
    const QString home = tmp.filePath(QStringLiteral("程序"));
    const Ran r = program({QStringLiteral("--home"), home, QStringLiteral("--server"),
                           cluster->url(database, QStringLiteral("qh_partial")),
                           QStringLiteral("export"), tmp.filePath(QStringLiteral("x.csv"))});
    EXPECT_EQ(r.code, 3) << r.err.toStdString();
    EXPECT_TRUE(
        r.err.startsWith(QStringLiteral("导出失败，共享账本读不出来：共享账本 本机/") + database))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("khb.qhdb"))) << r.err.toStdString();
}

// server-init on the server's own machine (over TCP and TLS, as the README has it) prints the
// certificate's fingerprint to give to the other computers, and the jobs check it; an impostor in
// its place, a server never confirmed, a password or a key=value text on the command line are
// refused with their reason, and the impostor gets no password.
TEST(ServerCommandLine, ServerInitPrintsTheFingerprintAndEveryJobChecksTheServer) {
    QH_REQUIRE_TLS_CLUSTER(cluster);
    QTemporaryDir tmp;
    const QString home = tmp.filePath(QStringLiteral("服务器"));
    const QString database = test::PgCluster::databaseOf(cluster->freshDatabase());
    const QString url = cluster->tcpUrl(database);
    const QProcessEnvironment env =
        withPassword(QString::fromLatin1(test::PgCluster::kAdminPassword));
    const QString fingerprint = fingerprintText(cluster->certificateSha256());

    const Ran made =
        program({QStringLiteral("--home"), home, QStringLiteral("server-init"), url}, env);
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    EXPECT_TRUE(made.out.contains(fingerprint)) << made.out.toStdString();
    EXPECT_EQ(Settings(AppPaths::fromProgramFolder(home))
                  .serverCertificate(QStringLiteral("127.0.0.1:%1").arg(cluster->tcpPort())),
              fingerprint);
    const Ran exported =
        program({QStringLiteral("--home"), home, QStringLiteral("--server"), url,
                 QStringLiteral("export"), tmp.filePath(QStringLiteral("全部.csv"))},
                env);
    EXPECT_EQ(exported.code, 0) << exported.err.toStdString();

    // Another computer answers where the confirmed server was.
    test::FakePgServer impostor(test::FakePgServer::Kind::Tls);
    const QString there = tmp.filePath(QStringLiteral("售货员"));
    QDir().mkpath(there + QStringLiteral("/data"));
    Settings(AppPaths::fromProgramFolder(there))
        .setServerCertificate(QStringLiteral("127.0.0.1:%1").arg(impostor.port()), fingerprint);
    const Ran fooled =
        program({QStringLiteral("--home"), there, QStringLiteral("--server"),
                 cluster->tcpUrl(database, QStringLiteral("postgres"), impostor.port()),
                 QStringLiteral("export"), tmp.filePath(QStringLiteral("x.csv"))},
                env);
    EXPECT_EQ(fooled.code, 3);
    EXPECT_TRUE(fooled.err.contains(QStringLiteral("冒充"))) << fooled.err.toStdString();
    EXPECT_TRUE(fooled.err.contains(fingerprintText(impostor.certificateSha256())));
    EXPECT_TRUE(impostor.passwords().isEmpty());
    // A server this home never confirmed: its fingerprint, to compare before confirming.
    const Ran unknown = program({QStringLiteral("--home"), tmp.filePath(QStringLiteral("新电脑")),
                                 QStringLiteral("--server"), url, QStringLiteral("export"),
                                 tmp.filePath(QStringLiteral("y.csv"))},
                                env);
    EXPECT_EQ(unknown.code, 3);
    EXPECT_TRUE(unknown.err.contains(fingerprint)) << unknown.err.toStdString();
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("还没有确认过")));

    for (const QString& given :
         {QStringLiteral("postgresql://postgres:%1@127.0.0.1:%2/%3")
              .arg(QLatin1String(test::PgCluster::kAdminPassword))
              .arg(cluster->tcpPort())
              .arg(database),
          QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 password=%3")
              .arg(cluster->tcpPort())
              .arg(database, QLatin1String(test::PgCluster::kAdminPassword))}) {
        SCOPED_TRACE(given.toStdString());
        for (const QStringList& line :
             {QStringList{QStringLiteral("--server"), given, QStringLiteral("export"),
                          tmp.filePath(QStringLiteral("z.csv"))},
              QStringList{QStringLiteral("server-init"), given}}) {
            const Ran refused = program(QStringList{QStringLiteral("--home"), home} + line);
            EXPECT_EQ(refused.code, 2);
            EXPECT_FALSE(refused.err.contains(QLatin1String(test::PgCluster::kAdminPassword)))
                << refused.err.toStdString();
            EXPECT_TRUE(refused.err.contains(QStringLiteral("不能带密码")) ||
                        refused.err.contains(QStringLiteral("postgresql://")))
                << refused.err.toStdString();
        }
    }
}

// A CSV of rows the import adds, one name per row.
QString csvOf(const QString& path, const QString& prefix, int rows) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray text = QStringLiteral("交易日期,客户姓名,金额\n").toUtf8();
    for (int i = 0; i < rows; ++i)
        text += QStringLiteral("2024-03-01,%1%2,%3\n").arg(prefix).arg(i).arg(i % 90).toUtf8();
    f.write(text);
    return path;
}

// An import whose COMMIT answer was lost (the network went while the server committed): said as
// unknown, with an exit code of its own when the server stays out of reach, or told as saved once
// it answers; a retry of an import that was saved is refused, never imported twice.
TEST(ServerCommandLine, AnImportWhoseCommitAnswerWasLostIsToldAndNeverImportedTwice) {
    QH_REQUIRE_TLS_CLUSTER(cluster);
    QTemporaryDir tmp;
    const QString info = cluster->freshBook();
    test::TcpRelay relay(cluster->tcpPort());
    const QString home = tmp.filePath(QStringLiteral("售货员"));
    QDir().mkpath(home + QStringLiteral("/data"));
    Settings(AppPaths::fromProgramFolder(home))
        .setServerCertificate(QStringLiteral("127.0.0.1:%1").arg(relay.port()),
                              fingerprintText(cluster->certificateSha256()));
    const QString url = cluster->tcpUrl(test::PgCluster::databaseOf(info),
                                        QStringLiteral("postgres"), relay.port());
    const QProcessEnvironment env =
        withPassword(QString::fromLatin1(test::PgCluster::kAdminPassword));
    auto rows = [&] {
        CustomerDatabase db;
        EXPECT_TRUE(db.openServer(info));
        return db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu")).integer64At(0);
    };
    // The import runs; its COMMIT waits on the server while the network is cut; afterwards the
    // network comes back (after healAfterMs) or not.
    auto importCut = [&](const QString& csv, int healAfterMs) {
        test::PgCluster::holdCommits(info, 1.5, false);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QH_PROGRAM),
                {QStringLiteral("--home"), home, QStringLiteral("--server"), url,
                 QStringLiteral("import"), csv});
        const bool held = test::PgCluster::commitIsHeld(info);
        relay.cut();
        if (healAfterMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(healAfterMs));
            relay.heal();
        }
        Ran r;
        if (p.waitForFinished(90000))
            r = {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                 QString::fromUtf8(p.readAllStandardError())};
        relay.heal();
        test::PgCluster::holdCommits(info, 0, false);
        EXPECT_TRUE(held);
        return r;
    };
    const QString first =
        csvOf(tmp.filePath(QStringLiteral("一月.csv")), QStringLiteral("甲"), 500);
    const Ran answered = importCut(first, 3000);
    EXPECT_EQ(answered.code, 0) << answered.err.toStdString();
    EXPECT_TRUE(answered.err.contains(QStringLiteral("无法确认是否已保存：请在服务器恢复后查看")))
        << answered.err.toStdString();
    EXPECT_TRUE(answered.err.contains(QStringLiteral("服务器答复：已经保存")))
        << answered.err.toStdString();
    EXPECT_TRUE(answered.out.contains(QStringLiteral("已导入 500 个客户")))
        << answered.out.toStdString();
    EXPECT_EQ(rows(), 500);

    const QString second =
        csvOf(tmp.filePath(QStringLiteral("二月.csv")), QStringLiteral("乙"), 300);
    const Ran unknown = importCut(second, -1);
    EXPECT_EQ(unknown.code, 7) << unknown.err.toStdString();
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("服务器仍没有答复")))
        << unknown.err.toStdString();
    // It was saved after all: a retry adds nothing, the rows are there once. Its rows are the
    // book's customers again (the duplicate check leaves them out, and the earlier import is
    // named); taken as they are (--keep-duplicates), the import itself is refused.
    EXPECT_EQ(rows(), 800);
    for (const QString& csv : {first, second}) {
        SCOPED_TRACE(csv.toStdString());
        const Ran again = program({QStringLiteral("--home"), home, QStringLiteral("--server"), url,
                                   QStringLiteral("import"), csv},
                                  env);
        EXPECT_EQ(again.code, 0) << again.err.toStdString();
        EXPECT_TRUE(again.out.startsWith(QStringLiteral("已导入 0 个客户")))
            << again.out.toStdString();
        EXPECT_TRUE(again.out.contains(QStringLiteral("已经导入过共享账本")))
            << again.out.toStdString();
        const Ran kept =
            program({QStringLiteral("--home"), home, QStringLiteral("--server"), url,
                     QStringLiteral("import"), QStringLiteral("--keep-duplicates"), csv},
                    env);
        EXPECT_EQ(kept.code, 5) << kept.err.toStdString();
        EXPECT_TRUE(kept.err.contains(QStringLiteral("已经导入过共享账本")))
            << kept.err.toStdString();
    }
    EXPECT_EQ(rows(), 800);
}

} // namespace
} // namespace qh
