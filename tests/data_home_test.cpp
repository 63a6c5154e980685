#include "base/data_home.h"

#include "qt_printers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qh {
namespace {

// HOME points into the test's own folder, so the user's home the rule picks is known here rather
// than derived with the code under test.
class DataHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        m_savedHome = qgetenv("HOME");
        m_user = m_root.filePath(QStringLiteral("用户"));
        ASSERT_TRUE(QDir().mkpath(m_user));
        qputenv("HOME", QFile::encodeName(m_user));
    }
    void TearDown() override { qputenv("HOME", m_savedHome); }

    // A folder below the test's root, made with the files given (paths relative to the root).
    QString make(const QString& folder, const QStringList& files = {}) {
        EXPECT_TRUE(QDir().mkpath(m_root.filePath(folder)));
        for (const QString& f : files) {
            EXPECT_TRUE(QDir().mkpath(QFileInfo(m_root.filePath(f)).absolutePath()));
            QFile file(m_root.filePath(f));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << f.toStdString();
        }
        return m_root.filePath(folder);
    }
    QString userHome() const { return QDir(m_user).filePath(QStringLiteral("青禾客户管理系统")); }

    QTemporaryDir m_root;
    QString m_user;
    QByteArray m_savedHome;
};

TEST_F(DataHomeTest, InstalledOrUnwritableProgramsKeepTheirDataInTheUsersHome) {
    // Tests run as root in CI, for whom every folder on a writable disk is writable: the check is
    // passed in, so the unwritable cases do not depend on who runs them. The real check has a
    // test of its own below.
    const QString entry = QStringLiteral("/share/applications/qinghe-crm.desktop");
    struct Case {
        const char* what;
        QString folder;
        QStringList files;
        bool writable;
        bool inUsersHome;
    };
    const Case cases[] = {
        {"installed, writable as for root", "usr/bin", {"usr" + entry}, true, true},
        {"installed, not writable", "usr/bin", {"usr" + entry}, false, true},
        {"installed below /usr/local", "usr/local/bin", {"usr/local" + entry}, true, true},
        {"a build's own folder", "build/bin", {}, true, false},
        {"an unpacked copy with its data", "拷贝", {"拷贝/data/khb.qhdb"}, true, false},
        {"an unpacked copy on a read-only disk", "光盘", {}, false, true},
        // Only the whole layout says installed: not a bin folder alone, not the menu entry alone,
        // not another program's entry.
        {"bin without our entry", "a/bin", {"a/share/applications/other.desktop"}, true, false},
        {"our entry, not in bin", "b/libexec", {"b" + entry}, true, false},
        {"entry one level off", "c/x/bin", {"c" + entry}, true, false},
    };
    for (const Case& c : cases) {
        const QString folder = make(c.folder, c.files);
        const QString home =
            defaultHomeFolder(folder, [&](const QString& f) { return f == folder && c.writable; });
        EXPECT_EQ(home, c.inUsersHome ? userHome() : folder) << c.what;
    }
}

TEST_F(DataHomeTest, TheUsersHomeIsTheOneScriptsRunPasses) {
    EXPECT_EQ(userHomeFolder(), userHome());
}

TEST_F(DataHomeTest, TheRealCheckTellsAFolderFromWhatCannotTakeFiles) {
    const QString folder = make(QStringLiteral("可写"));
    make({}, {QStringLiteral("文件")});
    EXPECT_TRUE(canWriteIn(folder));
    EXPECT_EQ(defaultHomeFolder(folder), folder);
    // Neither a file nor a folder that is not there takes files, whoever asks.
    for (const QString& none : {m_root.filePath(QStringLiteral("文件")),
                                m_root.filePath(QStringLiteral("没有这个文件夹")),
                                m_root.filePath(QStringLiteral("文件/下面"))}) {
        EXPECT_FALSE(canWriteIn(none)) << none.toStdString();
        EXPECT_EQ(defaultHomeFolder(none), userHome()) << none.toStdString();
    }
}

} // namespace
} // namespace qh
