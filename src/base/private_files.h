#pragma once

namespace qh {

// Customer data is for the user running the program alone: once this has run, every file the
// process creates (the database and its journals, backups, exports, pick-lists, settings) is
// readable and writable by that user only, and every folder it creates (the data folder, the
// backup folder) is that user's only. A stricter mask the user set stays. Files and folders that
// exist keep their modes.
//
// POSIX: the process's file mode creation mask. Called first thing in main(), before Qt or
// SQLite create anything.
void keepNewFilesPrivate();

} // namespace qh
