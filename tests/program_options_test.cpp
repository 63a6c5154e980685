/*
 * Checks how a command line becomes a ProgramOptions and that the usage text agrees with the job
 * list. One test feeds a table of argument lists to parseProgramOptions and compares the error
 * state, command, home, target and server with the expected ones. The other walks jobs(), looks
 * each job up in usageText(), parses its name back, then measures the layout of the usage lines.
 */
#include "cli/jobs.h"
#include "cli/program_options.h"

#include <gtest/gtest.h>

using namespace qh;

namespace {

// "window", "help" or the job's name.
QString asked(const ProgramOptions& o) {
    switch (o.command) {
    case ProgramOptions::Command::Window:
        return QStringLiteral("window");
    case ProgramOptions::Command::Help:
        return QStringLiteral("help");
    case ProgramOptions::Command::Job:
        // A Job command without a job gives a text that matches no row, so the test reports a
        // mismatch instead of dereferencing null.
        return o.job ? QLatin1String(o.job->name) : QStringLiteral("no job");
    }
    return {};
}

} // namespace

TEST(ProgramOptionsTest, CommandLines) {
    struct Case {
        QStringList args;
        const char* command;
        QString home;
        QString target;
        bool error;
        // The default lets rows without a server stop at the error flag; they then expect an empty
        // server.
        QString server = {};
    };
    const QString exe = QStringLiteral("/opt/qh");
    // Order matters in some rows: in "-style export backup b" the style option takes "export" as
    // its value, so the job is backup and its target is "b".
    const Case cases[] = {
        {{}, "window", exe, {}, false},
        {{"--home", "/tmp/客户"}, "window", "/tmp/客户", {}, false},
        {{"--home=/d", "export", "a.xls"}, "export", "/d", "a.xls", false},
        {{"backup", "月底备份", "--home", "/d"}, "backup", "/d", "月底备份", false},
        {{"--help"}, "help", exe, {}, false},
        // Qt's own options reach the window unchanged, with their values.
        {{"-platform", "offscreen"}, "window", exe, {}, false},
        {{"-style", "fusion", "--home", "/d"}, "window", "/d", {}, false},
        {{"--platform=offscreen", "-reverse"}, "window", exe, {}, false},
        {{"-style", "export", "backup", "b"}, "backup", exe, "b", false},
        // Anything else that looks like an option is refused, not ignored.
        {{"--bogus"}, "window", exe, {}, true},
        {{"-x"}, "window", exe, {}, true},
        {{"export", "a.xls", "--bogus"}, "export", exe, {}, true},
        {{"--style-sheet=x"}, "window", exe, {}, true},
        {{"export"}, "export", exe, {}, true},
        {{"export", "a", "b"}, "export", exe, {}, true},
        // An empty name is no name: it would write "./.tolu".
        {{"backup", ""}, "backup", exe, {}, true},
        {{"export", ""}, "export", exe, {}, true},
        {{"--home"}, "window", exe, {}, true},
        {{"import", "客户.xlsx"}, "import", exe, "客户.xlsx", false},
        {{"restore", "月底备份.tolu", "--home=/d"}, "restore", "/d", "月底备份.tolu", false},
        {{"import"}, "import", exe, {}, true},
        {{"restore", "a", "b"}, "restore", exe, {}, true},
        {{"repair", "x"}, "window", exe, {}, true},
        // The shared book: for the window and every job; server-init takes the URL itself.
        {{"--server", "postgresql://a@h/b"}, "window", exe, {}, false, "postgresql://a@h/b"},
        {{"--server=host=h dbname=b", "export", "a.csv"},
         "export",
         exe,
         "a.csv",
         false,
         "host=h dbname=b"},
        {{"server-init", "postgresql://a@h/b"}, "server-init", exe, "postgresql://a@h/b", false},
        {{"--server"}, "window", exe, {}, true},
        {{"--server="}, "window", exe, {}, true},
        {{"server-init"}, "server-init", exe, {}, true},
    };
    for (const Case& c : cases) {
        // The program name goes first, as in argv; exe is the home expected when no --home is
        // given.
        const ProgramOptions o = parseProgramOptions(QStringList{"qinghe-crm"} + c.args, exe);
        const std::string where = c.args.join(u' ').toStdString();
        EXPECT_EQ(!o.error.isEmpty(), c.error) << where;
        // For a refused line only the presence of an error is checked, so the other columns of
        // such a row have no effect.
        if (c.error)
            continue;
        EXPECT_EQ(asked(o), QLatin1String(c.command)) << where;
        EXPECT_EQ(o.home, c.home) << where;
        EXPECT_EQ(o.target, c.target) << where;
        EXPECT_EQ(o.server, c.server) << where;
    }
}

TEST(ProgramOptionsTest, TheUsageNamesEveryJobAndEachJobRunsByItsName) {
    const QString usage = usageText();
    ASSERT_FALSE(jobs().empty());
    // Keep the reference: the address of the job is compared below, and a copy would have another
    // one.
    for (const Job& job : jobs()) {
        const QString argument =
            job.argument ? QString::fromUtf16(job.argument) : QStringLiteral("文件");
        EXPECT_TRUE(
            usage.contains(QStringLiteral("  %1 %2").arg(QLatin1String(job.name), argument)))
            << job.name;
        const ProgramOptions o = parseProgramOptions({"qinghe-crm", job.name, "f"}, "/opt/qh");
        EXPECT_EQ(o.job, &job) << job.name;
    }
    // Every explanation starts in one column of the terminal, Chinese characters taking two.
    for (const QString& line : usage.split(u'\n', Qt::SkipEmptyParts).mid(1)) {
        // The search starts behind the two-space indent and finds the gap before the explanation.
        // Without a gap the result is -1, the count stays 0 and the check fails.
        qsizetype at = line.indexOf(QStringLiteral("  "), 2);
        while (at >= 0 && at < line.size() && line[at] == u' ')
            ++at;
        qsizetype columns = 0;
        for (qsizetype i = 0; i < at; ++i)
            columns += line[i].unicode() < 0x80 ? 1 : 2;
        // For example, "  export 文件" fills 2 + 6 + 1 + 4 = 13 columns, so 8 spaces must follow.
        EXPECT_EQ(columns, 21) << line.toStdString();
    }
}
