/*
 * Reads a PostgreSQL URL into a ServerAddress, checks it, and writes it out again in the forms the
 * program needs. fromUrl cuts the text at its delimiters first and decodes each piece afterwards,
 * so an encoded delimiter remains part of a name; options then override the earlier parts, and
 * problem() judges the result. The password is handed back apart from the address and appears in
 * neither URL written here. settingsUrl leaves secret options out, while connectionUrl includes
 * them and adds the certificate.
 */
#include "db/server_address.h"

#include "db/server_trust.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QUrl>

namespace qh {

namespace {

const QString kScheme = QStringLiteral("postgresql://");

// The connection options libpq 15 knows, besides those read into the address's own fields, and
// a few later ones, so a newer client library's URL is not refused here. A name outside this
// list is a typing error that libpq would refuse later in English.
const QStringList& knownOptions() {
    // Names are compared exactly, so SSLMODE is refused where sslmode is accepted. The names host,
    // port, dbname, user and password are missing because fromUrl puts them into fields before
    // this list is consulted.
    static const QStringList names = {
        QStringLiteral("hostaddr"),
        QStringLiteral("passfile"),
        QStringLiteral("channel_binding"),
        QStringLiteral("connect_timeout"),
        QStringLiteral("client_encoding"),
        QStringLiteral("options"),
        QStringLiteral("application_name"),
        QStringLiteral("fallback_application_name"),
        QStringLiteral("keepalives"),
        QStringLiteral("keepalives_idle"),
        QStringLiteral("keepalives_interval"),
        QStringLiteral("keepalives_count"),
        QStringLiteral("tcp_user_timeout"),
        QStringLiteral("replication"),
        QStringLiteral("gssencmode"),
        QStringLiteral("sslmode"),
        QStringLiteral("requiressl"),
        QStringLiteral("ssl"),
        QStringLiteral("sslcompression"),
        QStringLiteral("sslcert"),
        QStringLiteral("sslkey"),
        QStringLiteral("sslpassword"),
        QStringLiteral("sslrootcert"),
        QStringLiteral("sslcrl"),
        QStringLiteral("sslcrldir"),
        QStringLiteral("sslsni"),
        QStringLiteral("sslcertmode"),
        QStringLiteral("requirepeer"),
        QStringLiteral("require_auth"),
        QStringLiteral("ssl_min_protocol_version"),
        QStringLiteral("ssl_max_protocol_version"),
        QStringLiteral("krbsrvname"),
        QStringLiteral("gsslib"),
        QStringLiteral("gssdelegation"),
        QStringLiteral("service"),
        QStringLiteral("target_session_attrs"),
        QStringLiteral("load_balance_hosts"),
    };
    return names;
}

const QStringList& sslModes() {
    static const QStringList modes = {
        QStringLiteral("disable"), QStringLiteral("allow"),     QStringLiteral("prefer"),
        QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full"),
    };
    return modes;
}

// Secrets a URL may carry that are kept for the connection only, never written out.
bool isSecretOption(const QString& name) {
    return name == QLatin1String("sslpassword");
}

// %XX decoded as UTF-8. Nothing for a % not followed by two hex digits, a NUL byte (libpq
// refuses one: it would cut the value short) or bytes that are no UTF-8.
std::optional<QString> percentDecoded(QStringView part, QString* reason) {
    // Works on bytes, since one character can take several escapes: %E5%BA%97 is three bytes that
    // become a single character when decoded together. A plus sign stays a plus sign and does not
    // become a space.
    QByteArray bytes;
    const QByteArray raw = part.toUtf8();
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        auto hex = [](char h) {
            if (h >= '0' && h <= '9')
                return h - '0';
            if (h >= 'a' && h <= 'f')
                return h - 'a' + 10;
            if (h >= 'A' && h <= 'F')
                return h - 'A' + 10;
            return -1;
        };
        // The index tests keep the read inside the text: in "ab%4" the second digit is missing, lo
        // becomes -1 and the part is refused.
        const int hi = i + 1 < raw.size() ? hex(raw.at(i + 1)) : -1;
        const int lo = i + 2 < raw.size() ? hex(raw.at(i + 2)) : -1;
        if (hi < 0 || lo < 0) {
            *reason = QStringLiteral("网址中的“%”后面应是两位十六进制数（如 %40 表示 @）。");
            return std::nullopt;
        }
        // For %40 this is 4 * 16 + 0 = 64, the @ sign.
        const char decoded = char(hi * 16 + lo);
        if (decoded == '\0') {
            *reason = QStringLiteral("网址中不能有 %00。");
            return std::nullopt;
        }
        bytes.append(decoded);
        // Passes over the two digits, while the loop's own step passes the percent sign. Decoded
        // text is not looked at again, so %2540 gives %40 and not @.
        i += 2;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        *reason = QStringLiteral("网址中的百分号编码不是 UTF-8 文字。");
        return std::nullopt;
    }
    return text;
}

QString encoded(const QString& text) {
    // The encoder leaves nothing but ASCII, so Latin-1 loses nothing. It also escapes / @ : ? &
    // and =, which lets a name holding them come back unchanged through fromUrl.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// percentDecoded refuses NUL but lets other control characters through, so a line break written as
// %0A is caught by this test in problem().
bool hasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// Five characters are enough for 65535, and the test below 0x80 shuts out digits of other scripts,
// which isDigit accepts. "+80" fails on its sign, "70000" on the range, and "00080" passes as 80.
std::optional<int> portNumber(const QString& text, QString* reason) {
    bool ok = false;
    const int port = text.toInt(&ok);
    // toInt takes a sign and surrounding blanks; a port is digits only.
    bool digits = !text.isEmpty() && text.size() <= 5;
    for (const QChar c : text)
        digits = digits && c.isDigit() && c.unicode() < 0x80;
    if (!ok || !digits || port < 1 || port > 65535) {
        *reason = QStringLiteral("端口“%1”不对：应是 1 到 65535 之间的数字。").arg(text);
        return std::nullopt;
    }
    return port;
}

// Looks at the characters and not at the grammar: there must be a colon, and the rest may be hex
// digits, colons and the dots of a form such as ::ffff:10.0.0.1. A zone suffix such as %eth0 is
// refused.
bool isIpv6(const QString& host) {
    if (!host.contains(u':'))
        return false;
    for (const QChar c : host) {
        if (!(c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':' ||
              c == u'.'))
            return false;
    }
    return true;
}

bool isLoopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host == QLatin1String("::1"))
        return true;
    // The whole of 127.0.0.0/8 is this machine.
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4 || parts.first() != QLatin1String("127"))
        return false;
    for (const QString& p : parts) {
        bool ok = false;
        const int n = p.toInt(&ok);
        if (!ok || n < 0 || n > 255)
            return false;
    }
    return true;
}

// A repeated option replaces the earlier value in its old place, so each name occurs once in a
// list built here. option() and hasOption() stop at the first match and rely on that.
void setOption(QList<QPair<QString, QString>>& options, const QString& name, const QString& value) {
    for (auto& option : options) {
        if (option.first == name) {
            option.second = value;
            return;
        }
    }
    options.append({name, value});
}

} // namespace

bool ServerAddress::isUnixSocket() const {
    // An empty host is libpq's default socket; "@name" is Linux's abstract socket namespace.
    return host.isEmpty() || host.startsWith(u'/') || host.startsWith(u'@');
}

bool ServerAddress::isLocal() const {
    const QString address = option(QStringLiteral("hostaddr"));
    if (!address.isEmpty() && !isLoopback(address))
        return false;
    return isUnixSocket() || isLoopback(host);
}

// An absent option and one with an empty value both give an empty text; hasOption tells them
// apart.
QString ServerAddress::option(const QString& name) const {
    for (const auto& option : options) {
        if (option.first == name)
            return option.second;
    }
    return {};
}

bool ServerAddress::hasOption(const QString& name) const {
    for (const auto& option : options) {
        if (option.first == name)
            return true;
    }
    return false;
}

// Returns the first problem found as text for the user, or an empty text when there is none.
// Socket paths are exempt from the tests for slashes, blanks and colons, but a comma is refused in
// them too, because libpq reads it as a list of hosts.
QString ServerAddress::problem() const {
    if (host.contains(u',') || (!isUnixSocket() && (host.contains(u'/') || host.contains(u' '))))
        return QStringLiteral("服务器地址“%1”不对：只能写一台服务器的名称或 IP 地址。").arg(host);
    if (hasControlCharacter(host) || hasControlCharacter(user) || hasControlCharacter(database))
        return QStringLiteral("服务器地址、数据库名称和用户名中不能有换行等控制字符。");
    // Catches a host such as db:5433, where a port has ended up in the host field.
    if (host.contains(u':') && !isUnixSocket() && !isIpv6(host))
        return QStringLiteral("服务器地址“%1”不是正确的 IPv6 地址。").arg(host);
    // Repeated here although fromUrl checks ports itself, as the fields can also be set directly.
    if (port < 1 || port > 65535)
        return QStringLiteral("端口“%1”不对：应是 1 到 65535 之间的数字。").arg(port);
    if (database.isEmpty())
        return QStringLiteral("没有写数据库名称（postgresql://用户名@服务器/数据库名称）。");
    for (const auto& [name, value] : options) {
        if (!knownOptions().contains(name))
            return QStringLiteral("网址中的选项“%1”不是 PostgreSQL 的连接选项。").arg(name);
        if (hasControlCharacter(value))
            return QStringLiteral("网址中的选项“%1”的值中有换行等控制字符。").arg(name);
    }
    const QString mode = option(QStringLiteral("sslmode"));
    // Asks hasOption and not for a non-empty value, so that "sslmode=" with nothing behind it is
    // refused as well.
    if (hasOption(QStringLiteral("sslmode")) && !sslModes().contains(mode))
        return QStringLiteral("sslmode 只能是 disable、allow、prefer、require、verify-ca 或 "
                              "verify-full，不能是“%1”。")
            .arg(mode);
    return {};
}

// Both pointers may be null. The password is emptied at the start and filled in at the very end,
// so a refused URL leaves none behind; on success the reason is emptied.
std::optional<ServerAddress> ServerAddress::fromUrl(const QString& url, QString* reason,
                                                    QString* password) {
    QString ignored;
    if (!reason)
        reason = &ignored;
    if (password)
        password->clear();
    const QString text = url.trimmed();
    QStringView rest;
    bool known = false;
    for (const QLatin1String scheme :
         {QLatin1String("postgresql://"), QLatin1String("postgres://")}) {
        if (text.startsWith(scheme)) {
            rest = QStringView(text).mid(scheme.size());
            known = true;
            break;
        }
    }
    if (!known) {
        // Not echoed: a mistyped URL may still hold its password.
        *reason = QStringLiteral("这不是 PostgreSQL 服务器的网址：应以 postgresql:// 开头。");
        return std::nullopt;
    }

    ServerAddress address;
    QString urlPassword;
    // In user:a%40b@db:5433/book?sslmode=require the options begin after the ?, the database after
    // the first /, and user:a%40b@db:5433 is left as the authority. Since the cuts come before
    // decoding, a / or ? inside a password has to be written as %2F or %3F.
    const qsizetype query = rest.indexOf(u'?');
    const QStringView beforeQuery = query < 0 ? rest : rest.left(query);
    const qsizetype slash = beforeQuery.indexOf(u'/');
    QStringView authority = slash < 0 ? beforeQuery : beforeQuery.left(slash);

    // user[:password]@ — the last @ of the part before the path, so an @ typed into a password
    // without its %40 still ends the user part where the host begins.
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        const QStringView userInfo = authority.left(at);
        // The first colon ends the user name, so later ones belong to the password: u:a:b is user
        // u with password a:b.
        const qsizetype colon = userInfo.indexOf(u':');
        const auto user = percentDecoded(colon < 0 ? userInfo : userInfo.left(colon), reason);
        if (!user)
            return std::nullopt;
        address.user = *user;
        if (colon >= 0) {
            const auto secret = percentDecoded(userInfo.mid(colon + 1), reason);
            if (!secret)
                return std::nullopt;
            urlPassword = *secret;
        }
        authority = authority.mid(at + 1);
    }

    // Tested once the user part is gone, so a comma in a password does no harm. A host with an
    // encoded %2C passes here and is refused by problem() after decoding.
    if (authority.contains(u',')) {
        *reason = QStringLiteral("网址中只能写一台服务器，不能用逗号列出几台。");
        return std::nullopt;
    }
    QStringView portText;
    // The brackets keep the address's own colons apart from the one before the port: [::1]:5433
    // gives host ::1 and port text 5433. The text between them is taken as it stands, without
    // percent decoding.
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0) {
            *reason = QStringLiteral("网址中的 IPv6 地址缺少“]”。");
            return std::nullopt;
        }
        address.host = authority.mid(1, close - 1).toString();
        const QStringView after = authority.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':')) {
            *reason = QStringLiteral("网址中 IPv6 地址的“]”后面只能是“:端口”。");
            return std::nullopt;
        }
        if (!isIpv6(address.host)) {
            *reason = QStringLiteral("“[%1]”不是正确的 IPv6 地址。").arg(address.host);
            return std::nullopt;
        }
        // With nothing behind the bracket this is empty as well, which leaves the default port.
        portText = after.mid(1);
    } else {
        // An IPv6 address without brackets breaks at its first colon: fe80::1 gives host fe80 and
        // port text ":1", which portNumber refuses.
        const qsizetype colon = authority.indexOf(u':');
        const auto host = percentDecoded(colon < 0 ? authority : authority.left(colon), reason);
        if (!host)
            return std::nullopt;
        address.host = *host;
        if (colon >= 0)
            portText = authority.mid(colon + 1);
    }
    // "host:" with nothing after the colon is the default port, as libpq takes it.
    if (!portText.isEmpty()) {
        const auto port = portNumber(portText.toString(), reason);
        if (!port)
            return std::nullopt;
        address.port = *port;
    }

    // Everything after the first slash is the database name, further slashes included. A URL
    // without a path can still name its database through dbname= below.
    if (slash >= 0) {
        const auto database = percentDecoded(beforeQuery.mid(slash + 1), reason);
        if (!database)
            return std::nullopt;
        address.database = *database;
    }

    // Options are applied after the parts before the ?, and in order, so they win over those parts
    // and a later one wins over an earlier. This is also how a socket folder gets in, as in
    // ?host=/run/postgresql.
    if (query >= 0) {
        for (const QStringView pair : rest.mid(query + 1).split(u'&')) {
            // Tolerates a doubled or trailing &.
            if (pair.isEmpty())
                continue;
            // The first = separates, so a value may contain more of them. A pair without one (-1)
            // and a pair without a name (0) are both refused.
            const qsizetype equals = pair.indexOf(u'=');
            if (equals <= 0) {
                *reason = QStringLiteral("网址“?”后面的选项应写成“名称=值”，用“&”分开。");
                return std::nullopt;
            }
            const auto name = percentDecoded(pair.left(equals), reason);
            if (!name)
                return std::nullopt;
            const auto value = percentDecoded(pair.mid(equals + 1), reason);
            if (!value)
                return std::nullopt;
            if (*name == QLatin1String("host")) {
                address.host = *value;
            } else if (*name == QLatin1String("port")) {
                // Unlike "host:" with nothing behind it, an empty port= is refused here.
                const auto port = portNumber(*value, reason);
                if (!port)
                    return std::nullopt;
                address.port = *port;
            } else if (*name == QLatin1String("dbname")) {
                address.database = *value;
            } else if (*name == QLatin1String("user")) {
                address.user = *value;
            } else if (*name == QLatin1String("password")) {
                urlPassword = *value;
            } else {
                // Stored without looking at the name; unknown names are refused by problem()
                // afterwards.
                setOption(address.options, *name, *value);
            }
        }
    }

    // Has to wait until the options are read, because they can still replace the host, port and
    // database.
    if (const QString problem = address.problem(); !problem.isEmpty()) {
        *reason = problem;
        return std::nullopt;
    }
    if (password)
        *password = urlPassword;
    reason->clear();
    return address;
}

namespace {

// The URL of an address, with or without the options that are secrets.
QString urlOf(const ServerAddress& a, bool withSecrets,
              const QList<QPair<QString, QString>>& extra = {}) {
    QString url = kScheme;
    if (!a.user.isEmpty())
        url += encoded(a.user) + u'@';
    QList<QPair<QString, QString>> query;
    // A socket folder is a path, which the part before the database cannot hold.
    if (a.isUnixSocket()) {
        if (!a.host.isEmpty())
            query.append({QStringLiteral("host"), a.host});
        if (a.port != ServerAddress::kDefaultPort)
            query.append({QStringLiteral("port"), QString::number(a.port)});
    } else {
        // An IPv6 host goes into brackets unencoded: encoding would turn its colons into %3A,
        // which fromUrl does not decode inside brackets.
        url += a.host.contains(u':') ? u'[' + a.host + u']' : encoded(a.host);
        url += u':' + QString::number(a.port);
    }
    url += u'/' + encoded(a.database);
    for (const auto& option : a.options) {
        if (withSecrets || !isSecretOption(option.first))
            query.append(option);
    }
    query.append(extra);
    // The first option follows a ? and the others an &. Names and values are encoded, so an &
    // inside a value does not begin a new option.
    for (qsizetype i = 0; i < query.size(); ++i)
        url += (i == 0 ? u'?' : u'&') + encoded(query[i].first) + u'=' + encoded(query[i].second);
    return url;
}

} // namespace

// The form to store, without secret options and without the certificate.
QString ServerAddress::settingsUrl() const {
    return urlOf(*this, false);
}

// Adds the certificate as one more option: a readable fingerprint is rewritten as plain hex, and
// the marker for first use is passed on as it is. Other certificate text adds nothing. As secret
// options are included, the result should not be shown or stored.
QString ServerAddress::connectionUrl() const {
    QList<QPair<QString, QString>> extra;
    const QByteArray pinned = fingerprintBytes(certificate);
    if (!pinned.isEmpty())
        extra.append({QLatin1String(kCertificateOption), QString::fromLatin1(pinned.toHex())});
    else if (certificate == QLatin1String(kFirstUseCertificate))
        extra.append({QLatin1String(kCertificateOption), certificate});
    return urlOf(*this, true, extra);
}

// Meant for reading: port and user are left out, so it does not identify a book the way keyringKey
// does.
QString ServerAddress::displayText() const {
    const QString where = isUnixSocket()        ? QStringLiteral("本机")
                          : host.contains(u':') ? u'[' + host + u']'
                                                : host;
    return where + u'/' + database;
}

// Names the server alone, so the books and users on one host and port share a key. The brackets
// keep the colon before the port distinct, as in [::1]:5432.
QString ServerAddress::certificateKey() const {
    const QString where = host.contains(u':') && !isUnixSocket() ? u'[' + host + u']' : host;
    return QStringLiteral("%1:%2").arg(where).arg(port);
}

// Adds user and database to the server's name, so each login to each book has a key of its own,
// such as user@db:5432/book.
QString ServerAddress::keyringKey() const {
    const QString where = host.contains(u':') && !isUnixSocket() ? u'[' + host + u']' : host;
    return QStringLiteral("%1@%2:%3/%4").arg(user, where).arg(port).arg(database);
}

// Takes the password out of fromUrl just to see whether there was one, be it before the @ or as
// password=; an empty one, as in user:@host, is let through. Unlike fromUrl, this needs a reason
// that is not null.
std::optional<ServerAddress> serverAddressOf(const QString& given, QString* reason) {
    QString password;
    std::optional<ServerAddress> address = ServerAddress::fromUrl(given, reason, &password);
    if (address && !password.isEmpty()) {
        *reason = QStringLiteral("命令行中的网址不能带密码（这台电脑上的其他账户也能看到命令行）："
                                 "请在窗口的“连接共享账本…”中输入密码并勾选“记住密码”，或把它写进 "
                                 "~/.pgpass，或放在 PGPASSWORD 中。");
        return std::nullopt;
    }
    return address;
}

} // namespace qh
