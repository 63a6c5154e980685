#include "print/private_profile.h"

#include "base/gbk.h"
#include "base/safe_file.h"

#include <QFile>
#include <QFileInfo>

#include <vector>

namespace qh {

namespace {

bool isProfileSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\v' || u == u'\f' || u == u'\r' || u == u'\n' ||
           u == 0x1A;
}

QStringView trimmed(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && isProfileSpace(s[b]))
        ++b;
    while (e > b && isProfileSpace(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

enum class LineKind { Other, Section, Key };

// One line of the file: where its bytes are, and what it says.
struct Line {
    qsizetype begin = 0;
    qsizetype contentEnd = 0; // before the CR LF or LF
    qsizetype end = 0;        // after the line end
    LineKind kind = LineKind::Other;
    QString name;          // section or key name
    QString value;         // the key's value as read
    qsizetype equals = -1; // byte offset of the key's "=", -1 for a key line without one
};

// Splits at LF, which is never part of a GBK character, and decodes each line before looking for
// brackets and "=": a GBK trail byte can be the same byte as "]".
std::vector<Line> parseLines(QByteArrayView file) {
    std::vector<Line> lines;
    qsizetype at = 0;
    while (at < file.size()) {
        Line line;
        line.begin = at;
        qsizetype nl = file.indexOf('\n', at);
        line.end = nl < 0 ? file.size() : nl + 1;
        line.contentEnd = nl < 0 ? file.size() : nl;
        if (line.contentEnd > line.begin && file[line.contentEnd - 1] == '\r')
            --line.contentEnd;
        at = line.end;

        const QByteArrayView raw = file.sliced(line.begin, line.contentEnd - line.begin);
        const QString text = fromGbk(raw);
        const QStringView t = trimmed(text);
        if (t.isEmpty() || t.startsWith(u';')) {
            // blank or comment
        } else if (t.startsWith(u'[')) {
            const qsizetype close = t.lastIndexOf(u']');
            if (close > 0) {
                line.kind = LineKind::Section;
                line.name = t.mid(1, close - 1).toString();
            }
        } else {
            line.kind = LineKind::Key;
            // "=" is ASCII and no byte of a GBK or GB18030 character: its first byte is the first
            // "=" of the text.
            const qsizetype eqByte = raw.indexOf('=');
            const qsizetype eqChar = t.indexOf(u'=');
            if (eqByte >= 0 && eqChar >= 0) {
                line.equals = line.begin + eqByte;
                line.name = trimmed(t.left(eqChar)).toString();
                QStringView v = trimmed(t.mid(eqChar + 1));
                if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') &&
                    v.back() == v.front())
                    v = v.mid(1, v.size() - 2);
                line.value = v.toString();
            } else {
                line.name = t.toString();
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index of the first section header of that name, or -1.
qsizetype findSection(const std::vector<Line>& lines, QStringView section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == LineKind::Section && sameName(lines[i].name, section))
            return qsizetype(i);
    }
    return -1;
}

QByteArray lineEndOf(QByteArrayView file) {
    const qsizetype nl = file.indexOf('\n');
    if (nl > 0 && file[nl - 1] == '\r')
        return QByteArrayLiteral("\r\n");
    if (nl >= 0)
        return QByteArrayLiteral("\n");
    return QByteArrayLiteral("\r\n");
}

// A value is one line of the file; a line break in it would start a line of its own.
QByteArray valueBytes(QStringView value) {
    QString v = value.toString();
    v.replace(u'\r', u' ').replace(u'\n', u' ');
    return toGbk(v);
}

} // namespace

std::optional<QString> findProfileValue(QByteArrayView file, QStringView section, QStringView key) {
    const std::vector<Line> lines = parseLines(file);
    const qsizetype header = findSection(lines, section);
    if (header < 0)
        return std::nullopt;
    for (size_t i = size_t(header) + 1; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind == LineKind::Section)
            break;
        if (line.kind == LineKind::Key && sameName(line.name, key))
            return line.value;
    }
    return std::nullopt;
}

QByteArray withProfileValue(QByteArrayView file, QStringView section, QStringView key,
                            QStringView value) {
    const std::vector<Line> lines = parseLines(file);
    const QByteArray eol = lineEndOf(file);
    const qsizetype header = findSection(lines, section);
    QByteArray out;
    out.reserve(file.size() + key.size() * 2 + value.size() * 2 + section.size() * 2 + 8);

    if (header < 0) {
        out.append(file);
        if (!file.isEmpty()) {
            if (!file.endsWith('\n'))
                out.append(eol);
            // Sections stand apart by a blank line, unless the file already ends with one.
            if (!lines.empty() && lines.back().contentEnd > lines.back().begin)
                out.append(eol);
        }
        out.append('[').append(toGbk(section)).append(']').append(eol);
        out.append(toGbk(key)).append('=').append(valueBytes(value)).append(eol);
        return out;
    }

    qsizetype lastKey = header;
    for (size_t i = size_t(header) + 1; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind == LineKind::Section)
            break;
        if (line.kind != LineKind::Key)
            continue;
        if (sameName(line.name, key)) {
            // Everything up to the value stays: the key as spelled, "=", the spaces after it.
            if (line.equals >= 0) {
                qsizetype keep = line.equals + 1;
                while (keep < line.contentEnd && (file[keep] == ' ' || file[keep] == '\t'))
                    ++keep;
                out.append(file.first(keep));
            } else {
                out.append(file.first(line.begin)).append(toGbk(line.name)).append('=');
            }
            out.append(valueBytes(value));
            out.append(file.sliced(line.contentEnd));
            return out;
        }
        lastKey = qsizetype(i);
    }

    // A new key goes right after the section's last key (or its header).
    const Line& after = lines[size_t(lastKey)];
    out.append(file.first(after.end));
    if (after.end == after.contentEnd)
        out.append(eol); // the file's last line had no line end
    out.append(toGbk(key)).append('=').append(valueBytes(value)).append(eol);
    out.append(file.sliced(after.end));
    return out;
}

QString readProfileString(const QString& path, QStringView section, QStringView key,
                          const QString& fallback) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fallback;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return fallback;
    return findProfileValue(bytes, section, key).value_or(fallback);
}

bool writeProfileString(const QString& path, QStringView section, QStringView key,
                        QStringView value) {
    QByteArray old;
    if (QFileInfo::exists(path)) {
        QFile f(path);
        // A file that is there but cannot be read is not to be replaced by one key alone.
        if (!f.open(QIODevice::ReadOnly))
            return false;
        old = f.readAll();
        if (f.error() != QFileDevice::NoError)
            return false;
    }
    const QByteArray bytes = withProfileValue(old, section, key, value);
    return bool(saveWhole(path, [&](QIODevice& out) -> WriteResult {
        if (out.write(bytes) != bytes.size())
            return {false, out.errorString()};
        return {true, {}};
    }));
}

} // namespace qh
