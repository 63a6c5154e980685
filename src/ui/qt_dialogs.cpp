#include "ui/qt_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFontDialog>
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
    const QString chosen = QFileDialog::getSaveFileName(m_parent, r.title, start, r.filter);
    if (chosen.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(chosen);
}

std::optional<FontChoice> QtDialogs::chooseFont(const FontDialogRequest& r) {
    bool ok = false;
    const QFont initial(r.family, r.pointSize > 0 ? r.pointSize : -1);
    const QFont chosen = QFontDialog::getFont(&ok, initial, m_parent);
    if (!ok)
        return std::nullopt;
    const double points = chosen.pointSizeF();
    return FontChoice{chosen.family(), points > 0 ? qRound(points) : 0};
}

} // namespace qh
