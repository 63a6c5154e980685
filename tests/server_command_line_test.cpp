#include "db/customer_database.h"

#include "pg_cluster.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qh {
namespace {

struct Ran {
    int code = -1;
    QString out, err;
};

// The built program, as a shop's administrator or a scheduler runs it.
Ran program(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral(QH_PROGRAM), arguments);
    Ran r;
    if (!p.waitForFinished(60000))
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

TEST(ServerCommandLine, UnreachableServerExitsWithItsReason) {
    QTemporaryDir tmp;
    const Ran r = program({QStringLiteral("--home"), tmp.path(), QStringLiteral("--server"),
                           QStringLiteral("postgresql://nobody@/none?host=") + tmp.path(),
                           QStringLiteral("export"), tmp.filePath(QStringLiteral("x.csv"))});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.err.contains(QStringLiteral("无法连接共享账本服务器："))) << r.err.toStdString();
}

} // namespace
} // namespace qh
