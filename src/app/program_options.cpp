/*
 * Turns the argument list into one ProgramOptions value and holds the usage text. The parser runs
 * nothing: it reports a wrong command line through error, which has to be checked before command,
 * because command may already be set by then. One pass first separates options from plain words,
 * so --home may stand before or after the command; the words left over are then matched against
 * the commands.
 */
#include "app/program_options.h"

namespace qh {

QString usageText() {
    return QStringLiteral(
        "用法：qinghe-crm [--home 目录] [命令]\n"
        "  （无命令）         打开主窗口\n"
        "  export 文件        把所有记录按列表的默认顺序导出为 XLS、XLSX 或 CSV（按文件名选择）\n"
        "  backup 文件        备份数据库（文件名不以 .tolu 结尾时自动加上）\n"
        "  import 文件        把表格文件（XLSX、XLS 或 CSV）中的客户全部添加到数据库\n"
        "  restore 文件       用备份文件替换数据库（替换前先把当前数据备份到“数据库备份”）\n"
        "  --home 目录        程序目录（其中的 data 文件夹存放数据库），默认是程序所在的文件夹\n"
        "  --help             显示本说明\n");
}

ProgramOptions parseProgramOptions(const QStringList& arguments, const QString& programFolder) {
    ProgramOptions o;
    o.home = programFolder;
    QStringList words;
    // Starts at 1 because element 0 is the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QStringLiteral("--home")) {
            if (i + 1 >= arguments.size()) {
                o.error = QStringLiteral("--home 需要一个目录");
                return o;
            }
            // The increment consumes the directory, so in "--home export" the word export is the
            // folder and not a command.
            o.home = arguments[++i];
        } else if (a.startsWith(QStringLiteral("--home="))) {
            o.home = a.mid(7);
        } else if (a == QStringLiteral("--help") || a == QStringLiteral("-h")) {
            // Help ends the parsing at once: words collected so far are dropped and later
            // arguments are not looked at.
            o.command = ProgramOptions::Command::Help;
            return o;
        } else {
            words.append(a);
        }
    }
    if (words.isEmpty())
        return o;
    const QString cmd = words.takeFirst();
    if (cmd == QStringLiteral("export") || cmd == QStringLiteral("backup")) {
        o.command = cmd == QStringLiteral("export") ? ProgramOptions::Command::Export
                                                    : ProgramOptions::Command::Backup;
        // The command itself has already been taken out of words: "export a.csv" leaves one,
        // "export a b" leaves two and is refused.
        if (words.size() != 1) {
            o.error = QStringLiteral("%1 需要且只需要一个文件名").arg(cmd);
            return o;
        }
        o.target = words.first();
        return o;
    }
    if (cmd == QStringLiteral("import") || cmd == QStringLiteral("restore")) {
        o.command = cmd == QStringLiteral("import") ? ProgramOptions::Command::Import
                                                    : ProgramOptions::Command::Restore;
        if (words.size() != 1) {
            o.error = QStringLiteral("%1 需要且只需要一个文件名").arg(cmd);
            return o;
        }
        o.target = words.first();
        return o;
    }
    // Options of Qt's own (-style, -platform ...) are left to QApplication.
    if (cmd.startsWith(u'-'))
        return o;
    o.error = QStringLiteral("未知的命令：%1").arg(cmd);
    return o;
}

} // namespace qh
