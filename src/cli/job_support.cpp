#include "cli/job_support.h"

#include "db/customer_database.h"
#include "db/schema.h"

#include <QDir>

namespace qh {

QString shownPath(const QString& path) {
    return QDir::toNativeSeparators(path);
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
