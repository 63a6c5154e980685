#include "cli/jobs.h"

#include "db/schema.h"
#include "db/server_address.h"

namespace qh {

int runServerInitCommand(const AppPaths&, const QString& url, QTextStream& out, QTextStream& err) {
    // The address may hold a password: it is never repeated on the terminal.
    QString reason;
    const std::optional<ServerConnection> server = serverConnectionOf(url, &reason);
    if (!server) {
        err << QStringLiteral("没有建立共享账本：%1").arg(reason) << Qt::endl;
        return 2; // a wrong command line
    }
    const DbStatus made = createServerBook(server->conninfo, server->password);
    if (!made) {
        err << QStringLiteral("没有建立共享账本：%1").arg(made.reason) << Qt::endl;
        return made.kind == DbErrorKind::LostConnection ? kCommandNoDatabase : kCommandWriteFailed;
    }
    out << QStringLiteral("已建立共享账本（表 khlist_tolu 和它的索引）。各台电脑用 --server "
                          "加这个地址打开它。")
        << Qt::endl;
    return kCommandOk;
}

} // namespace qh
