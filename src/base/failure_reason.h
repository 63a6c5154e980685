#pragma once

#include <QString>

namespace qh {

// Failures the user sees carry their reason in Chinese. These turn the causes the program meets
// (SQLite result codes, errno values) into that reason; the original text follows only where no
// Chinese wording fits, so nothing the user could act on is lost.

// code: SQLite's primary or extended result code; detail: sqlite3_errmsg's text.
QString describeDbError(int code, const QString& detail = {});

// The same for a file SQLite failed to open, read or write. systemErrno (sqlite3_system_errno)
// tells a missing folder, a read-only disk or a full disk apart where SQLite's code only says that
// the file could not be opened or written.
QString describeDbFileError(int code, int systemErrno, const QString& detail = {});

// True when the call failed only because another connection or program holds the database: the
// same call may succeed once it lets go.
bool isBusyError(int code);

// err: an errno value; detail: the operating system's own text, used when err has no wording.
QString describeSystemError(int err, const QString& detail = {});

// What SQLite's integrity check found, given the lines it reported (other than "ok"): its
// findings are English and technical, so only their number is told.
QString describeIntegrityProblems(qsizetype problems);

// Why an XML reader stopped, for a reader's QXmlStreamReader::error() and lineNumber(): Qt's own
// texts are English.
QString describeXmlError(int xmlStreamError, qint64 line);

} // namespace qh
