#include "cli/jobs.h"

#include "db/schema.h"

namespace qh {

int runServerInitCommand(const AppPaths&, const QString& url, QTextStream& out, QTextStream& err) {
    // The address may hold a password: it is never repeated on the terminal.
    const DbStatus made = createServerBook(url);
    if (!made) {
        err << QStringLiteral("没有建立共享账本：%1").arg(made.reason) << Qt::endl;
        return made.code == kServerUnreachable ? kCommandNoDatabase : kCommandWriteFailed;
    }
    out << QStringLiteral("已建立共享账本（表 khlist_tolu 和它的索引）。各台电脑用 --server "
                          "加这个地址打开它。")
        << Qt::endl;
    return kCommandOk;
}

} // namespace qh
