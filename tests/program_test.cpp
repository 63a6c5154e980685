#include "base/app_paths.h"
#include "gui/app/single_instance.h"

#include "qt_printers.h"
#include "wait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include <sys/stat.h>

#include <gtest/gtest.h>

// The program as a user starts it: the built executable, run on the offscreen platform.
namespace {

using namespace qh;

QProcessEnvironment programEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

struct Outcome {
    int exitCode = -1;
    bool finished = false;
    QString err;
};

Outcome runProgram(const QStringList& args, int timeoutMs = 20000) {
    QProcess p;
    p.setProcessEnvironment(programEnvironment());
    p.start(QStringLiteral(QH_PROGRAM), args);
    Outcome r;
    r.finished = p.waitForStarted() && p.waitForFinished(timeoutMs);
    if (!r.finished)
        p.kill(), p.waitForFinished();
    r.exitCode = p.exitCode();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A window of the program on home, running until stopped.
class RunningWindow {
public:
    explicit RunningWindow(const QString& home) {
        m_process.setProcessEnvironment(programEnvironment());
        m_process.start(QStringLiteral(QH_PROGRAM), {QStringLiteral("--home"), home});
        m_process.waitForStarted();
    }
    ~RunningWindow() { kill(); }
    qint64 pid() const { return m_process.processId(); }
    bool running() {
        // Without an event loop the process's end is noticed only when asked for.
        m_process.waitForFinished(0);
        return m_process.state() == QProcess::Running;
    }
    // As a crash or a power cut would: no clean-up of any kind.
    void kill() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    QProcess m_process;
};

using test::waitUntil;

TEST(ProgramTest, AnUnknownOptionPrintsTheUsageAndExitsWithTwo) {
    for (const QStringList& args : {QStringList{"--bogus"}, QStringList{"-x", "--home", "/tmp"},
                                    QStringList{"export", "a.csv", "--bogus"}}) {
        const Outcome r = runProgram(args);
        const std::string where = args.join(u' ').toStdString();
        ASSERT_TRUE(r.finished) << where;
        EXPECT_EQ(r.exitCode, 2) << where;
        EXPECT_TRUE(r.err.contains(QStringLiteral("用法：qinghe-crm"))) << where;
    }
}

TEST(ProgramTest, OneWindowPerDataFolderWhileTheJobsWorkBesideIt) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const AppPaths paths = AppPaths::fromProgramFolder(home.path());
    SingleInstance probe(paths.dataFolder);
    const QString lockFile = probe.lockFilePath();

    auto first = std::make_unique<RunningWindow>(home.path());
    ASSERT_TRUE(waitUntil(
        [&] { return QFileInfo::exists(lockFile) && QFileInfo::exists(paths.databaseFile); },
        20000));

    // A second start hands over to the running window (which answers) and ends.
    Outcome second = runProgram({QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(second.finished) << "the second start opened a window of its own";
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_TRUE(first->running());

    // The command-line jobs take no part in it.
    const QString csv = home.filePath(QStringLiteral("客户.csv"));
    Outcome exported =
        runProgram({QStringLiteral("--home"), home.path(), QStringLiteral("export"), csv});
    EXPECT_EQ(exported.exitCode, 0) << exported.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(csv));
    const QString backup = home.filePath(QStringLiteral("备份"));
    Outcome backedUp =
        runProgram({QStringLiteral("--home"), home.path(), QStringLiteral("backup"), backup});
    EXPECT_EQ(backedUp.exitCode, 0) << backedUp.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(backup + QStringLiteral(".tolu")));

    // After a crash the lock file is left behind; the next start takes the folder all the same
    // and answers the start after it.
    first->kill();
    ASSERT_TRUE(QFileInfo::exists(lockFile));
    RunningWindow third(home.path());
    // It takes the folder: the lock file names it (its first line is the holder's process id).
    ASSERT_TRUE(waitUntil([&] {
        QFile lock(lockFile);
        return lock.open(QIODevice::ReadOnly) &&
               lock.readLine().trimmed().toLongLong() == third.pid();
    })) << "the start after a crash did not take the folder";
    ASSERT_TRUE(third.running()) << "the start after a crash did not open its window";
    Outcome fourth = runProgram({QStringLiteral("--home"), home.path()});
    EXPECT_TRUE(fourth.finished);
    EXPECT_EQ(fourth.exitCode, 0) << fourth.err.toStdString();
    EXPECT_TRUE(third.running());
    third.kill();
    // The killed window's socket file would otherwise stay in the temporary folder.
    QLocalServer::removeServer(SingleInstance::serverName(paths.dataFolder));
}

TEST(ProgramTest, AJobGivenANamedPipeSaysWhyInsteadOfWaitingForIt) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString fifo = home.filePath(QStringLiteral("客户.csv"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const char* job : {"import", "restore"}) {
        const Outcome r = runProgram(
            {QStringLiteral("--home"), home.path(), QString::fromLatin1(job), fifo}, 10000);
        ASSERT_TRUE(r.finished) << job << " waited for the pipe";
        EXPECT_EQ(r.exitCode, 5) << job;
        EXPECT_TRUE(r.err.contains(QStringLiteral("命名管道"))) << r.err.toStdString();
    }
}

TEST(ProgramTest, ARestoreRefusesWhileAWindowIsOpenOnTheFolder) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const AppPaths paths = AppPaths::fromProgramFolder(home.path());
    const QString lockFile = SingleInstance(paths.dataFolder).lockFilePath();
    const QString backup = home.filePath(QStringLiteral("备份"));
    auto start = [&] {
        auto window = std::make_unique<RunningWindow>(home.path());
        EXPECT_TRUE(waitUntil(
            [&] { return QFileInfo::exists(lockFile) && QFileInfo::exists(paths.databaseFile); },
            20000));
        return window;
    };
    auto window = start();
    ASSERT_EQ(runProgram({QStringLiteral("--home"), home.path(), QStringLiteral("backup"), backup})
                  .exitCode,
              0);
    QFile database(paths.databaseFile);
    ASSERT_TRUE(database.open(QIODevice::ReadOnly));
    const QByteArray before = database.readAll();
    database.close();

    const QStringList restore = {QStringLiteral("--home"), home.path(), QStringLiteral("restore"),
                                 backup + QStringLiteral(".tolu")};
    Outcome refused = runProgram(restore);
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.exitCode, 6);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("请在那个窗口里用“恢复备份…”恢复")))
        << refused.err.toStdString();
    ASSERT_TRUE(database.open(QIODevice::ReadOnly));
    EXPECT_TRUE(database.readAll() == before) << "the database changed";
    database.close();
    // Nothing was saved for a restore that did not run.
    EXPECT_FALSE(QFileInfo::exists(paths.backupFolder) && !QDir(paths.backupFolder).isEmpty());
    EXPECT_TRUE(window->running());

    // Once the window is gone, also after a crash that left its lock file, the restore runs.
    window->kill();
    ASSERT_TRUE(QFileInfo::exists(lockFile));
    Outcome restored = runProgram(restore);
    EXPECT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    QLocalServer::removeServer(SingleInstance::serverName(paths.dataFolder));
}

} // namespace
