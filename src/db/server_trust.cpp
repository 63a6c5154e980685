/*
 * Converts certificate fingerprints between raw bytes and readable text, finds one inside a
 * message, and removes the program's own certificate option from a connection text before libpq
 * sees it.
 */
#include "db/server_trust.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace qh {

// 32 bytes give 64 digits and 31 colons, the 95 characters fingerprintLines expects.
QString fingerprintText(const QByteArray& sha256) {
    if (sha256.size() != 32)
        return {};
    return QString::fromLatin1(sha256.toHex(':').toUpper());
}

QString fingerprintLines(const QString& fingerprint) {
    // 16 pairs and their colons are 47 characters: the colon after them becomes the line break.
    if (fingerprint.size() != 95)
        return fingerprint;
    return fingerprint.left(47) + u'\n' + fingerprint.mid(48);
}

QByteArray fingerprintBytes(const QString& text) {
    QString hex = text.trimmed();
    hex.remove(u':');
    if (hex.size() != 64)
        return {};
    // fromHex skips characters that are not hex digits, so without this check a bad text would
    // yield fewer than 32 bytes instead of none.
    for (const QChar c : hex) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return {};
    }
    return QByteArray::fromHex(hex.toLatin1());
}

// Matches upper case with colons only, the form fingerprintText writes.
QString fingerprintIn(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("[0-9A-F]{2}(?::[0-9A-F]{2}){31}"));
    return pattern.match(text).captured(0);
}

QString takeCertificateOption(QString* conninfo) {
    const QString name = QLatin1String(kCertificateOption);
    QString& text = *conninfo;
    if (text.startsWith(QLatin1String("postgres"))) {
        // A URL: one of its query options.
        const qsizetype query = text.indexOf(u'?');
        if (query < 0)
            return {};
        QStringList kept;
        QString value;
        // For example "?a=1&qinghe_cert_sha256=*&b=2" becomes "?a=1&b=2" and "*" is returned. If
        // the option is repeated, the last value wins.
        for (const QString& pair : text.mid(query + 1).split(u'&')) {
            if (pair.startsWith(name + u'='))
                value = pair.mid(name.size() + 1);
            else if (!pair.isEmpty())
                kept << pair;
        }
        // The "?" goes too when no other option is left.
        text = text.left(query) + (kept.isEmpty() ? QString() : u'?' + kept.join(u'&'));
        return QUrl::fromPercentEncoding(value.toLatin1());
    }
    // key=value text: the option as a word of its own.
    static const QRegularExpression word(
        QStringLiteral("(?:^|\\s)%1\\s*=\\s*(\\S*)").arg(QLatin1String(kCertificateOption)));
    const QRegularExpressionMatch m = word.match(text);
    if (!m.hasMatch())
        return {};
    const QString value = m.captured(1);
    // The match includes the whitespace before the name, so "host=h qinghe_cert_sha256=*" leaves
    // "host=h".
    text.remove(m.capturedStart(0), m.capturedLength(0));
    return value;
}

} // namespace qh
