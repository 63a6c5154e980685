/*
 * Opens one connection to a server book, checks that the database holds one, and turns either
 * failure into a Result whose code tells the log-in how to go on. The connection is closed on
 * every return.
 */
#include "db/server_probe.h"

#include "db/network_wait.h"
#include "db/pg_book.h"
#include "db/server_login.h"

#include <memory>
#include <vector>

namespace qh {

namespace {

// Both password kinds share one code because the remedy is the same: ask for another. Kinds not
// listed keep their reason but get no special code, so the log-in stops on them.
Result resultOf(const DbStatus& failed) {
    switch (failed.kind) {
    case DbErrorKind::LostConnection:
        return Result::failure(failed.reason, kServerUnreachable);
    case DbErrorKind::PasswordWanted:
    case DbErrorKind::PasswordRefused:
        return Result::failure(failed.reason, kServerPasswordCode);
    case DbErrorKind::ServerUnconfirmed:
        return Result::failure(failed.reason, kServerUnconfirmedCode);
    case DbErrorKind::ServerChanged:
        return Result::failure(failed.reason, kServerChangedCode);
    default:
        return Result::failure(failed.reason);
    }
}

} // namespace

Result probeServerBook(const QString& connectionUrl, const QString& password) {
    noteNetworkWait("trying a connection to the server");
    // The defaults come before the URL, which may say otherwise.
    DbStatus st;
    // PQfinish runs as the deleter, also on the early returns below; a null connection is left
    // alone and st holds the reason.
    const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(
        connectToServer({"connect_timeout", "client_encoding", "application_name"},
                        {"10", "UTF8", "qinghe-crm"}, connectionUrl, password, PgSessionLimits{},
                        &st),
        &PQfinish);
    if (!conn)
        return resultOf(st);
    if (const DbStatus checked = checkServerBook(conn.get()); !checked) {
        // The connection itself worked here, so the message points to creating the book.
        if (checked.kind == DbErrorKind::NotABook)
            return Result::failure(
                QStringLiteral("服务器连接成功，但这个数据库里还没有共享账本：请先用 "
                               "qinghe-crm server-init 建立。"));
        return resultOf(checked);
    }
    return Result::success();
}

} // namespace qh
