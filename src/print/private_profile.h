#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qh {

// Settings files in the Windows INI form, read and written one key at a time, their text in GBK.
// Reading follows the rules such files have always been read by: whitespace around a value is not
// part of it, one pair of matching quotes around it is dropped, section and key names compare
// without regard to case, the first section of a name and the first key of a name in it count.
// Writing changes the one line of the key (or adds one) and keeps every other byte of the file:
// other sections, comments, the order of keys and the line ends.

// The value of key in section, or nothing when the section or the key is missing. A key that is
// present with nothing after "=" gives an empty text.
std::optional<QString> findProfileValue(QByteArrayView file, QStringView section, QStringView key);

// The file's bytes with key set to value: the key's line rewritten after its "=", or a new line
// at the end of the section, or a new section at the end of the file.
QByteArray withProfileValue(QByteArrayView file, QStringView section, QStringView key,
                            QStringView value);

// The value from the file at path, or fallback when the file, the section or the key is missing
// or the file cannot be read.
QString readProfileString(const QString& path, QStringView section, QStringView key,
                          const QString& fallback);

// Sets one key in the file at path (creating the file when it is missing) and replaces the file
// through a temporary one. False when the file could not be written; the old file then stays.
bool writeProfileString(const QString& path, QStringView section, QStringView key,
                        QStringView value);

} // namespace qh
