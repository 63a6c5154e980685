#pragma once

#include <QString>
#include <QStringList>

namespace qh {

// What the command line asks for: the window (no command), or a job without one.
struct ProgramOptions {
    enum class Command { Window, Export, Backup, Help, Import, Restore };
    Command command = Command::Window;
    QString home;   // --home DIR, else the default home given to the parser
    QString target; // FILE of export / backup / import / restore
    QString error;  // non-empty when the command line is wrong
};

ProgramOptions parseProgramOptions(const QStringList& arguments, const QString& programFolder);
QString usageText();

} // namespace qh
