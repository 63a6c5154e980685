#pragma once

#include <QString>
#include <QStringView>

namespace qh {

// Trims ASCII spaces and full-width spaces (U+3000) at both ends; nothing else is trimmed.
QString trimSpaces(QStringView text);

// Chinese input methods type full-width digits, letters and signs (１２３, －, ．); they mean the
// same as their ASCII forms. The text with every such character (and the full-width space) in its
// ASCII form, trimmed of whitespace at both ends. Texts without them, nearly all, are returned as
// a view of themselves: scratch is used only when something had to be changed.
QStringView halfWidthTrimmed(QStringView text, QString& scratch);

} // namespace qh
