/*
 * Reads, splits, cleans and writes the name lists as GBK text. Text from readPickListText goes to
 * pickListNames for the single names. The clean-ups and the split recognise CR LF as the line end,
 * so editor text has to go through editorTextToCrLf first.
 */
#include "entry/pick_lists.h"

#include "base/gbk.h"
#include "base/safe_file.h"
#include "base/typed_text.h"

#include <QFile>
#include <QSet>

namespace qh {

QString PickList::filePath(const AppPaths& paths) const {
    return paths.dataFolder + name + QStringLiteral(".yf");
}

const std::array<PickList, 3>& pickLists() {
    static const std::array<PickList, 3> lists = {{
        {QStringLiteral("客服名称"), field::kAgent, QStringLiteral("客服管理")},
        {QStringLiteral("产品名称"), field::kProduct, QStringLiteral("产品名称管理")},
        {QStringLiteral("状态名称"), field::kStatus, QStringLiteral("状态管理")},
    }};
    return lists;
}

QString readPickListText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return fromGbk(bytes);
}

QStringList pickListNames(const QString& text) {
    QStringList names;
    if (text.isEmpty())
        return names;
    const QString crlf = QStringLiteral("\r\n");
    // The added CR LF only yields empty pieces, which are skipped: "A\r\nB" splits into A, B and
    // an empty piece.
    for (const QString& piece : (text + crlf).split(crlf)) {
        if (!piece.isEmpty())
            names.append(piece);
    }
    return names;
}

QString tidyPickListText(const QString& text) {
    QString t = text;
    t.remove(u'\t');
    // Each pass halves a run, rounding up, so ten passes bring up to 1024 equal characters down to
    // one. Blank CR LF lines stay, since "\r\n\r\n" holds neither pair; dropRepeatedLines removes
    // those.
    for (int pass = 0; pass < 10; ++pass) {
        t.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
        t.replace(QStringLiteral("\r\r"), QStringLiteral("\r"));
    }
    return trimSpaces(t);
}

QString dropRepeatedLines(const QString& text) {
    const QString crlf = QStringLiteral("\r\n");
    QStringList kept;
    QSet<QString> seen;
    for (const QString& piece : (text + crlf).split(crlf)) {
        // The split leaves an empty piece after the final CR LF: blank lines go with it.
        if (piece.isEmpty() || seen.contains(piece))
            continue;
        seen.insert(piece);
        kept.append(piece);
    }
    return trimSpaces(kept.join(crlf));
}

QString editorTextToCrLf(const QString& boxText) {
    QString t = boxText;
    // Pairs go first: turning each CR into LF before this would make one CR LF two line ends, and
    // so add a blank line.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return t;
}

QString crLfToEditorText(const QString& text) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}

bool writePickListText(const QString& path, const QString& text) {
    const QByteArray bytes = toGbk(text);
    return bool(writeWholeFile(path, bytes));
}

} // namespace qh
