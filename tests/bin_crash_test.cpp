// A delete killed with SIGKILL at any moment leaves the records deleted and kept in the 回收站,
// or neither: never a record gone without its copy, nor a copy of a record still there. The
// delete runs in a child process (bin_crash_child, the window's own delete) that is killed just
// before each of its file operations in turn, and at random moments.

#include "base/app_paths.h"
#include "db/customer_database.h"
#include "db/recycle_bin.h"
#include "db/schema.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "record_values.h"

#include <chrono>
#include <thread>

namespace qh {
namespace {

constexpr qint64 kRecords = 3000;

// Every value of the records of a table that the condition picks, in id order.
QStringList valuesOf(CustomerDatabase& db, const QString& table, const QString& where) {
    return test::valuesOf(db, QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY id")
                                  .arg(customerColumnList(), table, where));
}

QString integrity(CustomerDatabase& db, const char* schema) {
    ResultSet rs = db.query(QStringLiteral("PRAGMA %1.integrity_check").arg(QLatin1String(schema)));
    return rs.textAt(0);
}

class BinCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pristine.isValid());
        const AppPaths paths = AppPaths::fromProgramFolder(pristine.path());
        ensureDatabaseFile(paths);
        book = paths.databaseFile;
        CustomerDatabase db;
        ASSERT_TRUE(db.open(book, false).ok);
        ASSERT_TRUE(db.openBin().ok);
        ASSERT_TRUE(db.beginTransaction().ok);
        for (qint64 i = 1; i <= kRecords; ++i) {
            // NULLs and numbers that are no short decimals among the texts.
            ASSERT_TRUE(
                db.execute(QStringLiteral("INSERT INTO khlist_tolu (ttime, kf, xm, dh, dz, "
                                          "x1, x2, bs) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                           {QStringLiteral("2024-03-%1").arg(1 + i % 28, 2, 10, QChar(u'0')),
                            i % 5 ? SqlValue(QStringLiteral("小美")) : SqlValue(nullptr),
                            QStringLiteral("客户%1").arg(i), QStringLiteral("1380000%1").arg(i),
                            QString(40 + int(i % 60), u'址'), double(i) / 7.0,
                            i % 3 ? SqlValue(double(i)) : SqlValue(nullptr),
                            i % 4 ? SqlValue(QString()) : SqlValue(nullptr)})
                    .ok);
        }
        ASSERT_TRUE(db.commitTransaction().ok);
    }

    struct Run {
        QTemporaryDir dir;
        QString book;
    };

    // A copy of the pristine book and its bin to run one child on.
    std::unique_ptr<Run> copy() {
        auto run = std::make_unique<Run>();
        EXPECT_TRUE(run->dir.isValid());
        run->book = run->dir.filePath(QStringLiteral("khb.qhdb"));
        EXPECT_TRUE(QFile::copy(book, run->book));
        EXPECT_TRUE(QFile::copy(binFileOf(book), binFileOf(run->book)));
        return run;
    }

    void startChild(QProcess& child, const QString& file, long killAt, qint64 first, qint64 last) {
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QStringLiteral(QH_CRASH_CHILD),
                    {file, QString::number(killAt), QString::number(first), QString::number(last)});
        ASSERT_TRUE(child.waitForStarted(10000));
    }

    // The book after the child: sound, and the delete whole or not at all, its bin entry with it.
    // Half the time another program (a plain connection, no bin) opens the book first, as one
    // would that finds it after a crash. Returns whether the delete was made.
    bool checkBoth(const QString& file, qint64 first, qint64 last, bool plainFirst) {
        const QString targets =
            QStringLiteral("id BETWEEN %1 AND %2 AND (id - %1) % 3 = 0").arg(first).arg(last);
        const qint64 n = (last - first) / 3 + 1;
        if (plainFirst) {
            CustomerDatabase plain;
            EXPECT_TRUE(plain.open(file, false).ok);
            EXPECT_EQ(integrity(plain, "main"), QStringLiteral("ok"));
            ResultSet rs =
                plain.query(QStringLiteral("SELECT count(*) FROM khlist_tolu WHERE ") + targets);
            const qint64 present = rs.integer64At(0);
            EXPECT_TRUE(present == 0 || present == n) << present;
        }
        CustomerDatabase db;
        EXPECT_TRUE(db.open(file, false).ok);
        EXPECT_TRUE(db.openBin().ok);
        EXPECT_EQ(integrity(db, "main"), QStringLiteral("ok"));
        EXPECT_EQ(integrity(db, "bin"), QStringLiteral("ok"));
        const QStringList present = valuesOf(db, QStringLiteral("khlist_tolu"), targets);
        const QStringList kept = valuesOf(db, QLatin1String(db.binTables()->records),
                                          QStringLiteral("side = 0 AND ") + targets);
        if (present.isEmpty()) {
            EXPECT_EQ(kept.size(), n) << "deleted, but the bin holds " << kept.size();
            EXPECT_EQ(kept, expected);
            return true;
        }
        EXPECT_EQ(present.size(), n) << "part of the delete was made";
        EXPECT_EQ(present, expected);
        EXPECT_TRUE(kept.isEmpty()) << "not deleted, but the bin holds " << kept.size();
        return false;
    }

    QTemporaryDir pristine;
    QString book;
    QStringList expected;
};

TEST_F(BinCrashTest, KilledAtEveryFileOperationOfADeleteLeavesBothOrNeither) {
    constexpr qint64 first = 100, last = 700;
    {
        CustomerDatabase db;
        ASSERT_TRUE(db.open(book, false).ok);
        expected = valuesOf(
            db, QStringLiteral("khlist_tolu"),
            QStringLiteral("id BETWEEN %1 AND %2 AND (id - %1) % 3 = 0").arg(first).arg(last));
        ASSERT_EQ(expected.size(), 201);
    }
    // A run that is not killed counts the delete's operations.
    long operations = 0;
    {
        std::unique_ptr<Run> run = copy();
        QProcess child;
        startChild(child, run->book, 0, first, last);
        ASSERT_TRUE(child.waitForFinished(60000));
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        const QByteArray said = child.readAllStandardOutput();
        const qsizetype at = said.indexOf("ops=");
        ASSERT_GE(at, 0) << said.toStdString();
        operations = said.mid(at + 4).trimmed().toLong();
        EXPECT_TRUE(checkBoth(run->book, first, last, false));
    }
    // Writes of both files' journals and pages, their syncs, the super-journal, the deletions.
    ASSERT_GT(operations, 10);
    int made = 0, notMade = 0;
    for (long k = 1; k <= operations; ++k) {
        SCOPED_TRACE(testing::Message() << "killed before operation " << k << " of " << operations);
        std::unique_ptr<Run> run = copy();
        QProcess child;
        startChild(child, run->book, k, first, last);
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        if (checkBoth(run->book, first, last, k % 2 == 0))
            ++made;
        else
            ++notMade;
    }
    std::printf("killed before each of %ld operations: %d after the commit, %d before it\n",
                operations, made, notMade);
    // The kills fell before the commit and after it.
    EXPECT_GT(made, 0);
    EXPECT_GT(notMade, 0);
}

TEST_F(BinCrashTest, KilledAtRandomMomentsLeavesBothOrNeither) {
    constexpr qint64 first = 1, last = kRecords;
    {
        CustomerDatabase db;
        ASSERT_TRUE(db.open(book, false).ok);
        expected = valuesOf(
            db, QStringLiteral("khlist_tolu"),
            QStringLiteral("id BETWEEN %1 AND %2 AND (id - %1) % 3 = 0").arg(first).arg(last));
    }
    // How long the delete takes, from the child's "ready" to its end.
    qint64 spanUs = 0;
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<Run> run = copy();
        QProcess child;
        startChild(child, run->book, 0, first, last);
        ASSERT_TRUE(child.waitForReadyRead(30000));
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(child.waitForFinished(60000));
        spanUs = std::max(spanUs, t.nsecsElapsed() / 1000);
        ASSERT_EQ(child.exitCode(), 0);
    }
    QRandomGenerator random(29);
    int made = 0, notMade = 0;
    for (int i = 0; i < 40; ++i) {
        const qint64 after = random.bounded(spanUs + 1);
        SCOPED_TRACE(testing::Message() << "killed " << after << " µs into the delete");
        std::unique_ptr<Run> run = copy();
        QProcess child;
        startChild(child, run->book, 0, first, last);
        ASSERT_TRUE(child.waitForReadyRead(30000));
        std::this_thread::sleep_for(std::chrono::microseconds(after));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(60000));
        if (checkBoth(run->book, first, last, i % 2 == 0))
            ++made;
        else
            ++notMade;
    }
    std::printf("random kills: %d after the commit, %d before it (delete takes %lld µs)\n", made,
                notMade, static_cast<long long>(spanUs));
    EXPECT_EQ(made + notMade, 40);
}

} // namespace
} // namespace qh
