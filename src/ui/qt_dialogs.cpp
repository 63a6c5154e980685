/*
 * Turns the dialog seam's requests into Qt's modal widgets and the user's reply back into the
 * seam's types. Each call blocks until the dialog closes. The file dialogs report a cancel as
 * nothing, and otherwise hand back the path with the platform's own separators.
 */
#include "ui/qt_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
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
    // A short text makes a box narrower than its title, which the title bar then cuts ("青…").
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int titleWidth = box.fontMetrics().horizontalAdvance(r.title) + 160;
        // The empty spacer takes a fresh row below the content and spans every column, so only the
        // box's minimum width grows; the layout owns it from here.
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    // Escape counts as Cancel when there is a Cancel button; with Ok alone it answers Ok.
    return box.exec() == QMessageBox::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
}

std::optional<QString> QtDialogs::saveFileName(const FileDialogRequest& r) {
    QString start = r.folder;
    // Folder "/a" with name "b.xls" starts at "/a/b.xls"; without a name the dialog just opens in
    // the folder.
    if (!r.name.isEmpty())
        start = r.folder.isEmpty() ? r.name : QDir(r.folder).filePath(r.name);
    const QString chosen = QFileDialog::getSaveFileName(m_parent, r.title, start, r.filter);
    if (chosen.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(chosen);
}

std::optional<QString> QtDialogs::openFileName(const FileDialogRequest& r) {
    QString start = r.folder;
    if (!r.name.isEmpty())
        start = r.folder.isEmpty() ? r.name : QDir(r.folder).filePath(r.name);
    const QString chosen = QFileDialog::getOpenFileName(m_parent, r.title, start, r.filter);
    if (chosen.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(chosen);
}

} // namespace qh
