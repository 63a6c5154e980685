#include "ui/qt_dialogs.h"

#include "ui/chinese_file_dialog.h"

#include <QDir>
#include <QMessageBox>

namespace qh {

MessageAnswer QtDialogs::messageBox(const MessageBoxRequest& r) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    if (r.icon == MessageIcon::Question)
        icon = QMessageBox::Question;
    else if (r.icon == MessageIcon::Error)
        icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (r.buttons == MessageButtons::OkCancel)
        buttons |= QMessageBox::Cancel;
    QMessageBox box(icon, r.title, r.text, buttons, m_parent);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
}

std::optional<QString> QtDialogs::saveFileName(const FileDialogRequest& r) {
    QString start = r.folder;
    if (!r.name.isEmpty())
        start = r.folder.isEmpty() ? r.name : QDir(r.folder).filePath(r.name);
    const QString chosen = chineseSaveFileName(m_parent, r.title, start, r.filter);
    if (chosen.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(chosen);
}

} // namespace qh
