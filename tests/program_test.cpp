#include "base/app_paths.h"
#include "base/private_files.h"
#include "base/settings.h"
#include "db/customer_database.h"
#include "db/schema.h"
#include "entry/pick_lists.h"
#include "export/backup.h"
#include "export/table_export.h"
#include "gui/app/single_instance.h"
#include "list/customer_list_model.h"
#include "print/private_profile.h"

#include "export_fixture.h"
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
    // The window's first start of the day writes the day's automatic backup beside it.
    const QString daily =
        QDir(paths.backupFolder)
            .filePath(QStringLiteral("自动备份-%1.tolu")
                          .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    auto window = start();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(daily); }, 20000));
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
    // Nothing was saved for a restore that did not run (the window made the day's automatic
    // backup, nothing else).
    EXPECT_EQ(QDir(paths.backupFolder).entryList(QDir::Files),
              QStringList{QFileInfo(daily).fileName()});
    EXPECT_TRUE(window->running());

    // Once the window is gone, also after a crash that left its lock file, the restore runs.
    window->kill();
    ASSERT_TRUE(QFileInfo::exists(lockFile));
    Outcome restored = runProgram(restore);
    EXPECT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    QLocalServer::removeServer(SingleInstance::serverName(paths.dataFolder));
}

// The permission bits of a file or folder; -1 when it is missing.
int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// The program on a home folder that does not exist yet, as at the first start of a new seller:
// every folder it makes is 0700 and every file 0600, whatever the mask it was started with. A
// home and data folder that were there keep their modes; the files made in them are 0600.
TEST(ProgramTest, CustomerDataIsForItsUserAlone) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString home = base.filePath(QStringLiteral("青禾客户管理系统"));
    const AppPaths paths = AppPaths::fromProgramFolder(home);
    const QString lockFile = SingleInstance(paths.dataFolder).lockFilePath();
    const QString daily =
        QDir(paths.backupFolder)
            .filePath(QStringLiteral("自动备份-%1.tolu")
                          .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    {
        RunningWindow window(home);
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(daily); }, 20000));
        ASSERT_TRUE(waitUntil(
            [&] { return QFileInfo::exists(lockFile) && QFileInfo::exists(paths.databaseFile); },
            20000));
        ASSERT_TRUE(QDir().mkpath(base.filePath(QStringLiteral("导出"))));
        for (const char* name : {"客户.csv", "客户.xls", "客户.xlsx"}) {
            const QString file = base.filePath(QStringLiteral("导出/") + QString::fromUtf8(name));
            const Outcome r =
                runProgram({QStringLiteral("--home"), home, QStringLiteral("export"), file});
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(modeOf(file), 0600) << name;
        }
        const Outcome backedUp = runProgram(
            {QStringLiteral("--home"), home, QStringLiteral("backup"), base.filePath("备份")});
        EXPECT_EQ(backedUp.exitCode, 0) << backedUp.err.toStdString();
        EXPECT_EQ(modeOf(base.filePath(QStringLiteral("备份.tolu"))), 0600);
        window.kill();
    }
    EXPECT_EQ(modeOf(home), 0700);
    EXPECT_EQ(modeOf(paths.dataFolder), 0700);
    EXPECT_EQ(modeOf(paths.databaseFile), 0600);
    EXPECT_EQ(modeOf(lockFile), 0600);
    // The 回收站 beside the database.
    EXPECT_EQ(modeOf(paths.dataFolder + QStringLiteral("khb.qhbin")), 0600);
    // A restore first saves what it replaces into 数据库备份/, which the window made for its
    // automatic backup.
    const Outcome restored = runProgram({QStringLiteral("--home"), home, QStringLiteral("restore"),
                                         base.filePath(QStringLiteral("备份.tolu"))});
    EXPECT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    EXPECT_EQ(modeOf(paths.backupFolder), 0700);
    const QFileInfoList saved = QDir(paths.backupFolder).entryInfoList(QDir::Files);
    ASSERT_EQ(saved.size(), 2); // the restore's copy and the day's automatic backup
    for (const QFileInfo& file : saved)
        EXPECT_EQ(modeOf(file.absoluteFilePath()), 0600) << file.fileName().toStdString();
    EXPECT_EQ(modeOf(paths.databaseFile), 0600) << "the restored database";
    QLocalServer::removeServer(SingleInstance::serverName(paths.dataFolder));

    // Folders the seller made (or an older version did) are left as they are.
    const QString own = base.filePath(QStringLiteral("自己的"));
    const AppPaths ownPaths = AppPaths::fromProgramFolder(own);
    ASSERT_TRUE(QDir().mkpath(ownPaths.dataFolder));
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(ownPaths.dataFolder).constData(), 0750), 0);
    {
        RunningWindow window(own);
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(ownPaths.databaseFile); }, 20000));
        window.kill();
    }
    EXPECT_EQ(modeOf(own), 0755);
    EXPECT_EQ(modeOf(ownPaths.dataFolder), 0750);
    EXPECT_EQ(modeOf(ownPaths.databaseFile), 0600);
    QLocalServer::removeServer(SingleInstance::serverName(ownPaths.dataFolder));
}

// Every writer of the program under the mask the program starts with: the database and its
// journal, settings.ini, print.ini, the pick-lists, a backup, and exports of each type.
TEST(ProgramTest, EveryFileItWritesIsItsUsersAlone) {
    const mode_t before = ::umask(0022);
    keepNewFilesPrivate();
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const AppPaths paths = AppPaths::fromProgramFolder(base.filePath(QStringLiteral("home")));
    ensureDatabaseFile(paths);
    CustomerDatabase db;
    ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
    ASSERT_TRUE(db.beginTransaction().ok);
    ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (xm) VALUES ('张三')")).ok);
    // The journal lives while the transaction does.
    EXPECT_EQ(modeOf(paths.databaseFile + QStringLiteral("-journal")), 0600);
    ASSERT_TRUE(db.commitTransaction().ok);
    db.close();

    Settings(paths).setColumnWidths(QStringLiteral("60"));
    EXPECT_TRUE(writeProfileString(paths.printSettingsFile, u"高级表格打印", u"标题", u"客户表"));
    const QString agents = paths.dataFolder + QStringLiteral("客服名称.yf");
    EXPECT_TRUE(writePickListText(agents, QStringLiteral("小美\r\n小王")));
    const QString backup = base.filePath(QStringLiteral("备份.tolu"));
    EXPECT_TRUE(backupDatabaseFile(paths.databaseFile, backup, 100).ok);
    CustomerListModel list;
    test::fillList(list, {test::sampleRow(1)});
    QStringList written = {paths.dataFolder,
                           paths.databaseFile,
                           paths.settingsFile,
                           paths.printSettingsFile,
                           agents,
                           backup};
    for (const char* name : {"客户.csv", "客户.xls", "客户.xlsx"}) {
        written << base.filePath(QString::fromUtf8(name));
        EXPECT_TRUE(writeTableFile(list, written.last()).ok) << name;
    }
    for (const QString& file : written)
        EXPECT_EQ(modeOf(file), QFileInfo(file).isDir() ? 0700 : 0600) << file.toStdString();
    ::umask(before);
}

} // namespace
