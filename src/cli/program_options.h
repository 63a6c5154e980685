#pragma once

#include <QString>
#include <QStringList>

namespace qh {

struct Job;

// What the command line asks for: the window (no command), the usage, or a job without a window.
struct ProgramOptions {
    enum class Command { Window, Help, Job };
    Command command = Command::Window;
    const Job* job = nullptr; // the job, for Command::Job
    QString home;             // --home DIR, else the program's own folder
    QString target;           // the job's FILE
    QString server;           // --server URL: the shared book on a PostgreSQL server
    bool flagged = false;     // the job's flag was given (Job::flag)
    QString error;            // non-empty when the command line is wrong
};

ProgramOptions parseProgramOptions(const QStringList& arguments, const QString& programFolder);
QString usageText();

} // namespace qh
