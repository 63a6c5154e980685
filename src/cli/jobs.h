#pragma once

#include <QString>
#include <QTextStream>

#include <span>

namespace qh {

struct AppPaths;

// The jobs without a window, for schedulers and shell users. Each writes one line to out on
// success and returns 0; on failure one line to err and a non-zero code. They work beside an
// open window on the same data folder.
using JobFunction = int (*)(const AppPaths& paths, const QString& file, QTextStream& out,
                            QTextStream& err);
// The same for a job that takes a flag besides its file, told whether it was given.
using FlaggedJobFunction = int (*)(const AppPaths& paths, const QString& file, bool flagged,
                                   QTextStream& out, QTextStream& err);

// One job of the command line: "qinghe-crm NAME FILE".
struct Job {
    const char* name;
    const char16_t* usage; // its line in the usage text, after "NAME 文件"
    JobFunction run;
    // What the one argument is, in the usage text and its errors; null: a file.
    const char16_t* argument = nullptr;
    // The one flag the job takes ("--keep-duplicates"), its line in the usage text and the job
    // that reads it; null: none.
    const char* flag = nullptr;
    const char16_t* flagUsage = nullptr;
    FlaggedJobFunction runFlagged = nullptr;
};

// Every job, in the order the usage text lists them. A new job is one row there and a file of
// its own beside the others.
std::span<const Job> jobs();
const Job* findJob(QStringView name);

// Writes every record in the list's default order, with the list's columns, texts and header,
// in the format the file's name chooses (as the export command does).
int runExportCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                     QTextStream& err);

// A consistent copy of the database (".tolu" appended as the backup command does).
int runBackupCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                     QTextStream& err);

// Appends the customers of a spreadsheet file (XLSX, XLS or CSV) to the database in one
// transaction: every row with a customer name is added, the others are counted as skipped, and
// so are the rows that are customers the book has already or repeats of an earlier row of the
// file (duplicate_check.h) unless keepDuplicates. The columns are found as the window finds them,
// with the fields the seller chose there for files of the same header. On any failure nothing is
// added. A missing database is created for it.
int runImportCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                     QTextStream& err);
int runImportCommandKeeping(const AppPaths& paths, const QString& file, bool keepDuplicates,
                            QTextStream& out, QTextStream& err);
// How the import looks for duplicates; the defaults are the program's, the rest is for tests.
struct ImportCommandOptions {
    bool keepDuplicates = false;
    // A book of up to this many records has its keys held while a file is imported (a few dozen
    // megabytes): the rows are told and stored as they are read. For a larger one the file's
    // keys are held instead, and the book is read once after the file.
    qint64 bookKeysRecords = 250000;
    // ... and a file of up to this size is then read once: its rows are kept between the check
    // for duplicates and the storing. A larger one is read a second time instead of being held.
    size_t keptRows = 200000;
    qsizetype keptChars = qsizetype(32) << 20;
};
int runImportCommandWith(const AppPaths& paths, const QString& file,
                         const ImportCommandOptions& options, QTextStream& out, QTextStream& err);

// Replaces the database by a backup's content (checked first), after saving the current database
// into the backup folder. A missing database is created for it. Refused while a window is open
// on the data folder: the window would go on showing, and acting on, the records it replaced.
int runRestoreCommand(const AppPaths& paths, const QString& file, QTextStream& out,
                      QTextStream& err);

// Makes the shared book in an empty database of a PostgreSQL server; file is the server's
// postgresql:// URL (or libpq's key=value text).
int runServerInitCommand(const AppPaths& paths, const QString& url, QTextStream& out,
                         QTextStream& err);

// Exit codes of the jobs (2 is the command line's own: a wrong command line).
enum CommandExit : int {
    kCommandOk = 0,
    kCommandNoDatabase = 3, // missing, unreadable or not a customer database
    kCommandWriteFailed = 4,
    kCommandBadInput = 5,   // the file to import or restore cannot be used
    kCommandWindowOpen = 6, // a window is open on the data folder (restore)
    // The server took the change but its answer to the commit was lost, and it could not tell
    // afterwards either whether it was saved (see it once the server is back).
    kCommandUnknownOutcome = 7,
};

} // namespace qh
