#pragma once

#include <QByteArray>
#include <QString>

namespace qh {

// Files the program exchanges with the world are GBK. GB18030 is byte-identical to GBK for every
// GBK character and can still represent everything else, so it is used in both directions.
QByteArray toGbk(QStringView text);
QString fromGbk(QByteArrayView bytes);

// Byte length of a text once written as GBK (what file formats count).
qsizetype gbkByteLength(QStringView text);

// True when GBK itself holds the character (ASCII or one of GBK's two-byte codes), so every
// code-page-936 reader decodes its bytes. Stricter than toGbk's two-byte forms, which are
// GB18030's and include about 2,150 codes GBK lacks.
bool isGbkChar(char16_t u);

// True when every character of the text is a GBK character in that strict sense.
bool isGbkRepresentable(QStringView text);

// Replaces every character that is not a GBK character by '?', so code-page-936 readers accept
// the bytes toGbk then writes.
QString replaceNonGbk(QStringView text);

// False where the Qt build has no GB18030 codec (Qt built without ICU).
bool gbkCodecAvailable();

} // namespace qh
