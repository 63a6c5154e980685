#pragma once

#include <QString>

namespace qh {

// Failures the user sees carry their reason in Chinese. These turn the causes the program meets
// (errno values, a reader's findings) into that reason; the original text follows only where no
// Chinese wording fits, so nothing the user could act on is lost. (The customer book's own
// failures are told by db/db_status.h.)

// err: an errno value; detail: the operating system's own text, used when err has no wording.
QString describeSystemError(int err, const QString& detail = {});

// What a database's integrity check found, given the lines it reported (other than "ok"): its
// findings are English and technical, so only their number is told.
QString describeIntegrityProblems(qsizetype problems);

// Why an XML reader stopped, for a reader's QXmlStreamReader::error() and lineNumber(): Qt's own
// texts are English.
QString describeXmlError(int xmlStreamError, qint64 line);

} // namespace qh
