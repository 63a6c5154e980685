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

// True when every character of the text has a GBK (two-byte or ASCII) form.
bool isGbkRepresentable(QStringView text);

// Replaces every character without a GBK form by '?', so code-page-936 readers accept it.
QString replaceNonGbk(QStringView text);

// Trims ASCII spaces and full-width spaces (U+3000) at both ends; nothing else is trimmed.
QString trimSpaces(QStringView text);

// False where the Qt build has no GB18030 codec (Qt built without ICU).
bool gbkCodecAvailable();

} // namespace qh
