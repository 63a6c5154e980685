#include "cli/jobs.h"

#include "base/app_paths.h"
#include "base/settings.h"
#include "db/schema.h"
#include "db/server_address.h"
#include "db/server_trust.h"

#include <QDir>

namespace qh {

int runServerInitCommand(const AppPaths& paths, const QString& url, QTextStream& out,
                         QTextStream& err) {
    QString reason;
    std::optional<ServerAddress> server = serverAddressOf(url, &reason);
    if (!server) {
        err << QStringLiteral("没有建立共享账本：%1").arg(reason) << Qt::endl;
        return 2; // a wrong command line
    }
    const bool network = !server->isUnixSocket();
    if (network) {
        Settings settings(paths);
        server->certificate = settings.serverCertificate(server->certificateKey());
        // On the server's own machine no network lies between: the certificate it shows is the
        // one the other computers are to see, and is told to give to them. Elsewhere it must be
        // confirmed first (in the window's "连接共享账本…").
        if (server->certificate.isEmpty() && server->isLocal())
            server->certificate = QLatin1String(kFirstUseCertificate);
    }
    QByteArray certificate;
    const DbStatus made = createServerBook(server->connectionUrl(), {}, &certificate);
    if (!made) {
        err << QStringLiteral("没有建立共享账本：%1").arg(made.reason) << Qt::endl;
        return isConnectionRefusal(made.kind) ? kCommandNoDatabase : kCommandWriteFailed;
    }
    out << QStringLiteral("已建立共享账本（表 khlist_tolu 和它的索引），售货员的角色 "
                          "qinghe_sellers 可以使用它。各台电脑用 --server 加这个地址打开它。")
        << Qt::endl;
    if (const QString fingerprint = fingerprintText(certificate); !fingerprint.isEmpty()) {
        if (server->certificate == QLatin1String(kFirstUseCertificate)) {
            QDir().mkpath(paths.dataFolder);
            Settings(paths).setServerCertificate(server->certificateKey(), fingerprint);
        }
        out << QStringLiteral("服务器证书的 SHA-256 指纹：%1").arg(fingerprint) << Qt::endl
            << QStringLiteral("各台电脑第一次连接时会显示这个指纹，请把它告诉各台电脑的使用者，"
                              "核对一致后再确认。")
            << Qt::endl;
    }
    return kCommandOk;
}

} // namespace qh
