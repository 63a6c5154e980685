/*
 * Builds the usage text and turns the command line into a ProgramOptions. Both go by the table in
 * jobs(), so a new row there is listed and accepted here without a change. Parsing goes once over
 * the arguments, setting aside plain words and a job's flag, and only then matches them to a job.
 * The first mistake ends it with a text in error, which a caller has to look at before acting on
 * the rest.
 */
#include "cli/program_options.h"

#include "cli/jobs.h"

#include <algorithm>

namespace qh {

namespace {

// The options Qt's own application objects read from the command line (with one or two dashes);
// the first list takes a value, as the next argument or after "=".
bool isQtOption(const QString& arg, bool* takesValue) {
    static const QStringList withValue = {"platform",
                                          "platformpluginpath",
                                          "platformtheme",
                                          "plugin",
                                          "qwindowgeometry",
                                          "geometry",
                                          "qwindowicon",
                                          "icon",
                                          "qwindowtitle",
                                          "title",
                                          "session",
                                          "display",
                                          "name",
                                          "style",
                                          "stylesheet",
                                          "qmljsdebugger"};
    static const QStringList flags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    // One or two dashes are dropped, so -style and --style are the same option.
    QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype eq = name.indexOf(u'=');
    if (eq >= 0) {
        *takesValue = false;
        // With "=" the value is in the same argument, so the caller must not skip the next one:
        // -style=fusion passes as "style". A name from the flags list is not accepted with a
        // value, so -sync=1 counts as unknown.
        return withValue.contains(name.left(eq));
    }
    *takesValue = withValue.contains(name);
    return *takesValue || flags.contains(name);
}

} // namespace

namespace {

// One line of the usage text: the words, padded to where the explanations begin on a terminal
// (a Chinese character takes two columns there).
QString usageLine(const QString& words, const QString& meaning) {
    qsizetype columns = 0;
    for (const QChar c : words)
        columns += c.unicode() < 0x80 ? 1 : 2;
    // Explanations start 19 columns after the indent: "export 文件" takes 7 + 4 = 11 columns and
    // gets 8 spaces. Words of 19 columns or more still get one space.
    return QStringLiteral("  ") + words + QString(std::max<qsizetype>(1, 19 - columns), u' ') +
           meaning + u'\n';
}

} // namespace

QString usageText() {
    QString text = QStringLiteral("用法：qinghe-crm [--home 目录] [命令]\n");
    text += usageLine(QStringLiteral("（无命令）"), QStringLiteral("打开主窗口"));
    for (const Job& job : jobs())
        text += usageLine(
            QLatin1String(job.name) + u' ' +
                (job.argument ? QString::fromUtf16(job.argument) : QStringLiteral("文件")),
            QString::fromUtf16(job.usage));
    text += usageLine(
        QStringLiteral("--home 目录"),
        QStringLiteral("程序目录（其中的 data 文件夹存放数据库），默认是程序所在的文件夹，"
                       "程序已安装或该文件夹不可写时是 ~/青禾客户管理系统"));
    text += usageLine(QStringLiteral("--server 地址"),
                      QStringLiteral("使用 PostgreSQL 服务器上的共享账本（postgresql://用户@主机/"
                                     "数据库，不能带密码），窗口和命令都用它；密码来自系统密码库、"
                                     "~/.pgpass 或 PGPASSWORD"));
    // A second pass, so that the jobs' flags stand together below the general options, each naming
    // the job it belongs to.
    for (const Job& job : jobs()) {
        if (job.flag)
            text += usageLine(QLatin1String(job.flag),
                              QStringLiteral("（用于 %1）").arg(QLatin1String(job.name)) +
                                  QString::fromUtf16(job.flagUsage));
    }
    text += usageLine(QStringLiteral("--help"), QStringLiteral("显示本说明"));
    // These numbers repeat CommandExit in jobs.h, apart from 2, and have to change together with
    // it.
    text += usageLine(QStringLiteral("退出码"),
                      QStringLiteral("0 完成，2 命令行不对，3 数据库无法使用，4 写入失败，5 要导入"
                                     "或恢复的文件无法使用（或已导入过共享账本），6 窗口正开着这个"
                                     "数据文件夹（恢复），7 无法确认是否已保存（共享账本服务器在"
                                     "保存的最后一步断开，之后也没有答复）"));
    return text;
}

ProgramOptions parseProgramOptions(const QStringList& arguments, const QString& programFolder) {
    ProgramOptions o;
    o.home = programFolder;
    QStringList words;
    QString flag; // a job's flag, checked once the job is known
    // Accepts a flag of any job, since the command may come later: "--keep-duplicates import
    // a.csv" is as good as the flag at the end.
    auto isJobFlag = [](const QString& a) {
        for (const Job& job : jobs()) {
            if (job.flag && a == QLatin1String(job.flag))
                return true;
        }
        return false;
    };
    // Starts at 1 because the first argument is the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QStringLiteral("--home")) {
            if (i + 1 >= arguments.size()) {
                o.error = QStringLiteral("--home 需要一个目录");
                return o;
            }
            o.home = arguments[++i];
        } else if (a.startsWith(QStringLiteral("--home="))) {
            o.home = a.mid(7);
        } else if (a == QStringLiteral("--server")) {
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                o.error = QStringLiteral("--server 需要一个连接地址");
                return o;
            }
            o.server = arguments[++i];
        } else if (a.startsWith(QStringLiteral("--server="))) {
            o.server = a.mid(9);
            if (o.server.isEmpty()) {
                o.error = QStringLiteral("--server 需要一个连接地址");
                return o;
            }
        } else if (a == QStringLiteral("--help") || a == QStringLiteral("-h")) {
            // Ends the parsing at once: a mistake after --help goes unreported, while one before
            // it has already returned its error.
            o.command = ProgramOptions::Command::Help;
            return o;
        } else if (isJobFlag(a)) {
            flag = a;
        } else if (a.startsWith(u'-') && a.size() > 1) {
            // Qt's own options (-style, -platform ...) are left to QApplication; anything else
            // is a mistake the user should hear about rather than have ignored.
            bool takesValue = false;
            if (!isQtOption(a, &takesValue)) {
                o.error = QStringLiteral("未知的选项：%1").arg(a);
                return o;
            }
            // Steps over the value, or "fusion" in "-style fusion" would be taken for the command.
            // A lone "-" never gets here: it counts as a word.
            if (takesValue)
                ++i;
        } else {
            words.append(a);
        }
    }
    // Without words the command keeps its default. A job's flag alone is an error, as there is no
    // job to give it to.
    if (words.isEmpty()) {
        if (!flag.isEmpty())
            o.error = QStringLiteral("%1 只能用在命令中").arg(flag);
        return o;
    }
    const QString cmd = words.takeFirst();
    if (const Job* job = findJob(cmd)) {
        // Set before the checks below, so a result can carry both a job and an error.
        o.command = ProgramOptions::Command::Job;
        o.job = job;
        const QString what =
            job->argument ? QString::fromUtf16(job->argument) : QStringLiteral("文件名");
        // The command itself is already taken off, so exactly one word must be left: "import a.csv
        // b.csv" leaves two and is refused.
        if (words.size() != 1) {
            o.error = QStringLiteral("%1 需要且只需要一个%2").arg(cmd, what);
            return o;
        }
        // An empty name would write "./.tolu" or try to replace the working folder.
        if (words.first().isEmpty()) {
            o.error = QStringLiteral("%1 的%2不能是空的").arg(cmd, what);
            return o;
        }
        o.target = words.first();
        if (!flag.isEmpty()) {
            // The null test comes first because most jobs have no flag: "export a.csv
            // --keep-duplicates" ends here with an error instead of the flag being ignored.
            if (!job->flag || flag != QLatin1String(job->flag)) {
                o.error = QStringLiteral("%1 没有选项 %2").arg(cmd, flag);
                return o;
            }
            o.flagged = true;
        }
        return o;
    }
    o.error = QStringLiteral("未知的命令：%1").arg(cmd);
    return o;
}

} // namespace qh
