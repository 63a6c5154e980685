#pragma once

// What a fuzzed server URL goes through, as the fixed-seed mutation test and the libFuzzer
// target hand it over: read, and when it reads, written out and read back.

#include "db/server_address.h"
#include "db/server_trust.h"

#include <QString>

namespace qh::test {

// Empty when the URL was read as it must be; otherwise what went wrong. A URL that reads must
// give the same address from its settingsUrl and from its connectionUrl (less the secret
// options), neither holding a password, and a confirmed certificate must go to the connection
// and come out of its text again; one that does not read must say why.
inline QString checkServerUrl(const QString& url) {
    QString reason;
    QString password;
    const auto address = ServerAddress::fromUrl(url, &reason, &password);
    if (!address)
        return reason.isEmpty() ? QStringLiteral("refused without a reason") : QString();
    if (!reason.isEmpty() || !address->problem().isEmpty())
        return QStringLiteral("read, but with a reason: ") + reason;
    ServerAddress shown = *address;
    shown.options.removeIf([](const auto& o) { return o.first == QLatin1String("sslpassword"); });
    QString again;
    QString reread;
    const auto fromSettings = ServerAddress::fromUrl(address->settingsUrl(), &reread, &again);
    if (!fromSettings)
        return QStringLiteral("its settingsUrl %1 does not read: %2")
            .arg(address->settingsUrl(), reread);
    if (!(*fromSettings == shown))
        return QStringLiteral("its settingsUrl %1 reads as another address")
            .arg(address->settingsUrl());
    if (!again.isEmpty())
        return QStringLiteral("its settingsUrl holds a password");
    const auto fromConnection = ServerAddress::fromUrl(address->connectionUrl(), &reread, &again);
    if (!fromConnection)
        return QStringLiteral("its connectionUrl %1 does not read: %2")
            .arg(address->connectionUrl(), reread);
    if (!again.isEmpty())
        return QStringLiteral("its connectionUrl holds a password");
    ServerAddress connected = *fromConnection;
    if (!(connected == *address))
        return QStringLiteral("its connectionUrl %1 reads as another address")
            .arg(address->connectionUrl());
    // With a confirmed certificate, the connection's own option comes out again whole.
    ServerAddress pinned = *address;
    pinned.certificate = QStringLiteral("5A").repeated(32);
    QString withPin = pinned.connectionUrl();
    if (takeCertificateOption(&withPin) != QStringLiteral("5a").repeated(32) ||
        withPin != address->connectionUrl())
        return QStringLiteral("its connectionUrl with a certificate %1 does not give it back")
            .arg(pinned.connectionUrl());
    return {};
}

} // namespace qh::test
