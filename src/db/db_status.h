#pragma once

#include "base/result.h"

#include <QString>

namespace qh {

// What went wrong with a call on the customer book, in the program's own terms: each book turns
// its engine's codes into one of these, and the reason a user reads is made from it alone.
enum class DbErrorKind {
    None,               // no failure (the engine's text is all there is to say)
    Busy,               // another program or computer holds the book for the moment
    Locked,             // a lock of another connection could not be had
    Full,               // no room left on the disk that holds the book
    Corrupt,            // the book is damaged
    ReadOnly,           // the book may be read but not written
    NoAccess,           // the book may not be used by this account
    OutOfMemory,        // memory ran out
    CantOpen,           // the book's file cannot be opened
    IsFolder,           // a folder is where a file was to be
    IoError,            // reading or writing the disk failed
    TooBig,             // a value too large to store
    Constraint,         // a value the table's rules refuse (a key taken twice)
    Interrupted,        // the call was stopped
    Aborted,            // the transaction was ended by the engine
    SchemaChanged,      // the table changed under the statement
    NotOpen,            // no book is open (or a call out of place)
    NoTable,            // the book holds no customer table
    NotABook,           // a database that was never made a customer book
    NameTaken,          // a name the book needs is taken (detail: the names)
    UnstorableText,     // a text the book cannot keep (U+0000)
    ChangedElsewhere,   // the book changed since the list a change was made from was read
    LostConnection,     // the book's server cannot be reached (the next call connects again)
    LostCommit,         // the connection broke during the commit: whether it was saved is unknown
    PasswordWanted,     // the server wants a password and was given none
    PasswordRefused,    // the server did not take the password it was given
    ServerUnconfirmed,  // the server's certificate was never confirmed (detail: its fingerprint)
    ServerChanged,      // the server shows another certificate than the one confirmed (detail: it)
    CertificateRefused, // the server's certificate failed the check of the seller's authority
    NotEncrypted,       // a server across the network that does not encrypt the connection
    NoChannelBinding,   // a server that does not prove it knows the password (no SCRAM over TLS)
    DuplicateBatch,     // the same import was saved in the book before (detail: when and how much)
    Other,              // anything else: the engine's text tells
};

// Where the book is kept: the wording of a reason says so ("磁盘空间不足" is the seller's disk, the
// server's is named).
enum class BookPlace { File, Server };

// The outcome of one call on the book: the kind of failure, the engine's own text beside it, and
// the reason a user reads (Chinese), made from those.
struct DbStatus : Result {
    DbErrorKind kind = DbErrorKind::None;
    BookPlace place = BookPlace::File;
    QString detail;      // the engine's own text of the failure
    int systemErrno = 0; // the system's error behind a file that could not be opened or written
    qint64 changes = 0;  // rows the statement inserted, changed or deleted
    // LostCommit: the server's number of the transaction whose commit was not answered, by which
    // its outcome is asked later (CustomerDatabase::outcomeOf).
    qint64 transaction = 0;

    // The same call may succeed once another program or computer lets go.
    bool isBusy() const { return kind == DbErrorKind::Busy || kind == DbErrorKind::Locked; }

    static DbStatus success(qint64 changes = 0);
    static DbStatus failure(DbErrorKind kind, const QString& detail = {},
                            BookPlace place = BookPlace::File, int systemErrno = 0);
};

// The server could not be used at all, nothing was asked of its book: it cannot be reached, wants
// a password, or was not found to be the shop's own.
bool isConnectionRefusal(DbErrorKind kind);

// The headline of a change whose commit was sent but not answered: it may or may not be saved.
QString unknownOutcomeText();

// The reason a user reads for a failure of that kind; detail is shown where no wording fits
// (Other) or where the kind names it (NameTaken, LostConnection, LostCommit, Corrupt on a server,
// the certificate's kinds, DuplicateBatch). A file that could
// not be opened or written is told by its system error (systemErrno) where there is one.
QString describeDbError(DbErrorKind kind, BookPlace place, const QString& detail = {},
                        int systemErrno = 0);

} // namespace qh
