#pragma once

#include "base/app_paths.h"
#include "base/customer_fields.h"

#include <QString>
#include <QStringList>

#include <array>

namespace qh {

// One of the three name lists of the entry grid: agents, products, statuses. Each lives in a
// GBK text file in the data folder, one name per line (CR LF between names).
struct PickList {
    QString name;   // also the base of the file name and of the editor's texts
    int gridColumn; // the entry grid column whose drop-down shows the names
    QString button; // caption of the entry window's button that opens the editor
    QString filePath(const AppPaths& paths) const;
};

// The three lists, in load order.
const std::array<PickList, 3>& pickLists();

// The file as text: its bytes up to the first NUL byte, read as GBK. Missing or unreadable
// files give an empty text.
QString readPickListText(const QString& path);

// The names of a file's text: split at every CR LF, empty pieces left out, names unchanged
// (repeats included). A text whose lines end with LF alone is one name.
QStringList pickListNames(const QString& text);

// The editor's two clean-ups, on CR LF text.
// Removes TABs, collapses repeated LF LF and CR CR (ten passes), trims ASCII and full-width
// spaces at both ends of the whole text.
QString tidyPickListText(const QString& text);
// Drops blank lines and lines that repeat a line kept earlier (exactly, case-sensitive), joins
// the rest with CR LF and trims spaces at both ends.
QString dropRepeatedLines(const QString& text);

// The editor's box holds lines; the file and the clean-ups work on CR LF text.
QString editorTextToCrLf(const QString& boxText);
QString crLfToEditorText(const QString& text);

// Writes the text as GBK bytes (no terminator), replacing the file only once the new content is
// complete: a failed write leaves the old file whole. False when nothing was written.
bool writePickListText(const QString& path, const QString& text);

} // namespace qh
