#include "base/private_files.h"

#include <sys/stat.h>

namespace qh {

void keepNewFilesPrivate() {
    // Group and others lose every right on what is created from now on: 0666 becomes 0600 and
    // 0777 becomes 0700. SQLite asks for 0644 for a new database, which the mask makes 0600, and
    // gives its journals the mode of their database.
    const mode_t before = ::umask(S_IRWXG | S_IRWXO);
    ::umask(before | S_IRWXG | S_IRWXO);
}

} // namespace qh
