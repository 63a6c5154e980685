#include "db/server_probe.h"

#include "db/network_wait.h"
#include "db/pg_book.h"
#include "db/server_login.h"

#include <memory>
#include <vector>

namespace qh {

namespace {

// libpq tells no SQLSTATE for a connection it could not make: a refused password is known by the
// server's message (in the server's language, English unless its administrator chose another).
bool refusedAtLogin(PGconn* conn) {
    if (PQconnectionNeedsPassword(conn))
        return true;
    if (!PQconnectionUsedPassword(conn))
        return false;
    const QString message = QString::fromUtf8(PQerrorMessage(conn));
    return message.contains(QLatin1String("authentication failed")) ||
           message.contains(QStringLiteral("认证失败"));
}

Result resultOf(const DbStatus& failed) {
    return Result::failure(failed.reason,
                           failed.kind == DbErrorKind::LostConnection ? kServerUnreachable : 0);
}

} // namespace

Result probeServerBook(const QString& connectionUrl, const QString& password) {
    noteNetworkWait("trying a connection to the server");
    const QByteArray info = connectionUrl.toUtf8();
    const QByteArray secret = password.toUtf8();
    // The defaults come before the URL, which may say otherwise.
    std::vector<const char*> keys = {"connect_timeout", "dbname", "client_encoding",
                                     "application_name"};
    std::vector<const char*> values = {"10", info.constData(), "UTF8", "qinghe-crm"};
    if (!secret.isEmpty()) {
        keys.push_back("password");
        values.push_back(secret.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(
        PQconnectdbParams(keys.data(), values.data(), 1), &PQfinish);
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
        if (conn && refusedAtLogin(conn.get()))
            return Result::failure(
                DbStatus::failure(password.isEmpty() ? DbErrorKind::PasswordWanted
                                                     : DbErrorKind::PasswordRefused,
                                  QString::fromUtf8(PQerrorMessage(conn.get())), BookPlace::Server)
                    .reason,
                kServerPasswordCode);
        return resultOf(pgConnectFailure(conn.get()));
    }
    const std::unique_ptr<PGresult, decltype(&PQclear)> found(
        // Both tables the book is opened with (server-init makes them together).
        PQexec(conn.get(), "SELECT to_regclass('khlist_tolu') IS NOT NULL AND "
                           "to_regclass('khlist_tolu_version') IS NOT NULL"),
        &PQclear);
    if (!found || PQresultStatus(found.get()) != PGRES_TUPLES_OK) {
        return resultOf(pgFailure(conn.get(), found.get()));
    }
    if (PQntuples(found.get()) != 1 || PQgetvalue(found.get(), 0, 0)[0] != 't')
        return Result::failure(
            QStringLiteral("服务器连接成功，但这个数据库里还没有共享账本：请先用 "
                           "qinghe-crm server-init 建立。"));
    return Result::success();
}

} // namespace qh
