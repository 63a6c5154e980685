#include "base/app_paths.h"
#include "base/data_home.h"
#include "base/numeric_locale.h"
#include "base/private_files.h"
#include "base/settings.h"
#include "cli/jobs.h"
#include "cli/program_options.h"
#include "db/customer_database.h"
#include "db/server_address.h"
#include "gui/app/main_window.h"
#include "gui/app/single_instance.h"
#include "gui/toolkit/qt_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTextStream>
#include <QTranslator>

#include <cstdio>
#include <optional>

namespace {

QString programFolderOf(const char* argv0) {
    // The executable's folder; QCoreApplication is not up yet when the command line is read.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!self.isEmpty())
        return QFileInfo(self).absolutePath();
    return QFileInfo(QString::fromLocal8Bit(argv0)).absolutePath();
}

QStringList argumentList(int argc, char** argv) {
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

int runWindow(int argc, char** argv, const QString& home, const QString& server) {
    QApplication app(argc, argv);
    qh::keepPointDecimals();
    QApplication::setApplicationName(QStringLiteral("青禾客户管理系统"));
    // The desktop shows the window under the menu entry's name and icon (qinghe-crm.desktop).
    QGuiApplication::setDesktopFileName(QStringLiteral("qinghe-crm"));
    // Calendars, dates and Qt's own dialogs read in Chinese whatever the system's language.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    QTranslator qtChinese;
    if (qtChinese.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                       QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtChinese);

    const qh::AppPaths paths = qh::AppPaths::fromProgramFolder(home);
    qh::SingleInstance instance(paths.dataFolder);
    if (instance.claim() == qh::SingleInstance::Role::Second) {
        if (instance.activateRunning())
            return 0;
        qh::QtDialogs().messageBox(
            {QStringLiteral("青禾客户管理系统已经在使用这个数据文件夹，但没有回应：\n%1")
                 .arg(QDir::toNativeSeparators(paths.dataFolder)),
             QStringLiteral("青禾提醒您："), qh::MessageButtons::Ok, qh::MessageIcon::Error});
        return 1;
    }

    qh::CustomerDatabase db;
    qh::QtDialogs dialogs;
    qh::MainWindow window(db, dialogs, home);
    if (!server.isEmpty())
        window.useServerBook(server);
    dialogs.setParent(&window);
    QObject::connect(&instance, &qh::SingleInstance::activationRequested, &window,
                     &qh::MainWindow::bringToFront);
    QApplication::setWindowIcon(window.windowIcon());
    if (!window.onMainWindowCreated())
        return 0;
    window.show();
    const int code = app.exec();
    // The window is going away: a start from now on opens one of its own.
    instance.release();
    return code;
}

} // namespace

int main(int argc, char** argv) {
    qh::keepNewFilesPrivate();
    const qh::ProgramOptions options = qh::parseProgramOptions(
        argumentList(argc, argv), qh::defaultHomeFolder(programFolderOf(argv[0])));
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!options.error.isEmpty()) {
        err << options.error << "\n" << qh::usageText();
        return 2;
    }
    // A --server the program cannot read, or one that shows its password to every account of
    // the machine, is a wrong command line, for the window as for a job.
    std::optional<qh::ServerAddress> server;
    if (!options.server.isEmpty()) {
        QString reason;
        server = qh::serverAddressOf(options.server, &reason);
        if (!server) {
            err << QStringLiteral("无法打开共享账本：%1").arg(reason) << Qt::endl;
            return 2;
        }
    }
    switch (options.command) {
    case qh::ProgramOptions::Command::Help:
        out << qh::usageText();
        return 0;
    case qh::ProgramOptions::Command::Job: {
        QCoreApplication app(argc, argv);
        qh::keepPointDecimals();
        qh::AppPaths paths = qh::AppPaths::fromProgramFolder(options.home);
        if (server) {
            // The certificate the seller confirmed for that server in the window, if any.
            server->certificate = qh::Settings(paths).serverCertificate(server->certificateKey());
            paths.serverUrl = server->connectionUrl();
        }
        if (options.flagged && options.job->runFlagged)
            return options.job->runFlagged(paths, options.target, true, out, err);
        return options.job->run(paths, options.target, out, err);
    }
    case qh::ProgramOptions::Command::Window:
        break;
    }
    return runWindow(argc, argv, options.home, options.server);
}
