/*
 * Gives the jobs one way to name files and books in their messages and one way to open the book,
 * with the reason for a failure going to err.
 */
#include "cli/job_support.h"

#include "base/app_paths.h"
#include "db/customer_database.h"
#include "db/schema.h"
#include "db/server_address.h"
#include "db/server_trust.h"

#include <QDir>

namespace qh {

QString shownPath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString shownBook(const AppPaths& paths) {
    if (paths.serverUrl.isEmpty())
        return shownPath(paths.databaseFile);
    QString url = paths.serverUrl;
    // Works on the copy made above, so paths keeps its URL whole. A URL that ServerAddress cannot
    // parse is shown as it stands.
    takeCertificateOption(&url);
    const std::optional<ServerAddress> address = ServerAddress::fromUrl(url, nullptr);
    return QStringLiteral("共享账本 %1").arg(address ? address->displayText() : url);
}

bool openDatabaseOrSay(CustomerDatabase& db, const AppPaths& paths, QTextStream& err,
                       bool mustRead) {
    const QString problem = openBookForJob(db, paths, mustRead);
    if (problem.isEmpty())
        return true;
    err << problem << Qt::endl;
    return false;
}

} // namespace qh
