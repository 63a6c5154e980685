#pragma once

#include <QProcess>
#include <QString>

namespace qh::test {

// A self-signed certificate for 127.0.0.1 and localhost, and its key, made by openssl into the
// two files; false (with openssl's words in *why) when it could not be made.
inline bool makeSelfSignedCertificate(const QString& certificate, const QString& key,
                                      QString* why = nullptr) {
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("3"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=qinghe-test-server"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate});
    const bool made = openssl.waitForFinished(60000) &&
                      openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
    if (!made && why)
        *why = QStringLiteral("openssl req failed: ") + QString::fromLocal8Bit(openssl.readAll());
    return made;
}

} // namespace qh::test
