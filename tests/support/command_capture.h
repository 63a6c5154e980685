#pragma once

#include "base/app_paths.h"

#include <QString>
#include <QTextStream>

namespace qh::test {

// A command-line job's exit code and what it printed.
struct Captured {
    int code = -1;
    QString out, err;
};

template <typename Command>
Captured run(Command command, const AppPaths& paths, const QString& file) {
    Captured c;
    QTextStream out(&c.out), err(&c.err);
    c.code = command(paths, file, out, err);
    out.flush();
    err.flush();
    return c;
}

// The same for a job given its flag (FlaggedJobFunction).
template <typename Command>
Captured run(Command command, const AppPaths& paths, const QString& file, bool flagged) {
    Captured c;
    QTextStream out(&c.out), err(&c.err);
    c.code = command(paths, file, flagged, out, err);
    out.flush();
    err.flush();
    return c;
}

} // namespace qh::test
