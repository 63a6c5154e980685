#include "cli/program_options.h"

#include <gtest/gtest.h>

using namespace qh;
using Command = ProgramOptions::Command;

TEST(ProgramOptionsTest, CommandLines) {
    struct Case {
        QStringList args;
        Command command;
        QString home;
        QString target;
        bool error;
    };
    const QString exe = QStringLiteral("/opt/qh");
    const Case cases[] = {
        {{}, Command::Window, exe, {}, false},
        {{"--home", "/tmp/客户"}, Command::Window, "/tmp/客户", {}, false},
        {{"--home=/d", "export", "a.xls"}, Command::Export, "/d", "a.xls", false},
        {{"backup", "月底备份", "--home", "/d"}, Command::Backup, "/d", "月底备份", false},
        {{"--help"}, Command::Help, exe, {}, false},
        // Qt's own options reach the window unchanged, with their values.
        {{"-platform", "offscreen"}, Command::Window, exe, {}, false},
        {{"-style", "fusion", "--home", "/d"}, Command::Window, "/d", {}, false},
        {{"--platform=offscreen", "-reverse"}, Command::Window, exe, {}, false},
        {{"-style", "export", "backup", "b"}, Command::Backup, exe, "b", false},
        // Anything else that looks like an option is refused, not ignored.
        {{"--bogus"}, Command::Window, exe, {}, true},
        {{"-x"}, Command::Window, exe, {}, true},
        {{"export", "a.xls", "--bogus"}, Command::Export, exe, {}, true},
        {{"--style-sheet=x"}, Command::Window, exe, {}, true},
        {{"export"}, Command::Export, exe, {}, true},
        {{"export", "a", "b"}, Command::Export, exe, {}, true},
        // An empty name is no name: it would write "./.tolu".
        {{"backup", ""}, Command::Backup, exe, {}, true},
        {{"export", ""}, Command::Export, exe, {}, true},
        {{"--home"}, Command::Window, exe, {}, true},
        {{"import", "客户.xlsx"}, Command::Import, exe, "客户.xlsx", false},
        {{"restore", "月底备份.tolu", "--home=/d"}, Command::Restore, "/d", "月底备份.tolu", false},
        {{"import"}, Command::Import, exe, {}, true},
        {{"restore", "a", "b"}, Command::Restore, exe, {}, true},
        {{"repair", "x"}, Command::Window, exe, {}, true},
    };
    for (const Case& c : cases) {
        const ProgramOptions o = parseProgramOptions(QStringList{"qinghe-crm"} + c.args, exe);
        const std::string where = c.args.join(u' ').toStdString();
        EXPECT_EQ(!o.error.isEmpty(), c.error) << where;
        if (c.error)
            continue;
        EXPECT_EQ(o.command, c.command) << where;
        EXPECT_EQ(o.home, c.home) << where;
        EXPECT_EQ(o.target, c.target) << where;
    }
}
