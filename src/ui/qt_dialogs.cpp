#include "ui/qt_dialogs.h"

#include "ui/chinese_file_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QGridLayout>
#include <QMessageBox>

namespace qh {

QWidget* QtDialogs::owner() const {
    // Over the window the user is working in (a print dialog, a preview), so that window stays on
    // top; the main window when none of ours is active.
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return m_parent;
}

MessageAnswer QtDialogs::messageBox(const MessageBoxRequest& r) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    if (r.icon == MessageIcon::Question)
        icon = QMessageBox::Question;
    else if (r.icon == MessageIcon::Error)
        icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (r.buttons == MessageButtons::OkCancel)
        buttons |= QMessageBox::Cancel;
    QMessageBox box(icon, r.title, r.text, buttons, owner());
    box.setDefaultButton(QMessageBox::Ok);
    // A short text makes a box narrower than its title, which the title bar then cuts ("青…").
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int titleWidth = box.fontMetrics().horizontalAdvance(r.title) + 160;
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box.exec() == QMessageBox::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
}

std::optional<QString> QtDialogs::saveFileName(const FileDialogRequest& r) {
    QString start = r.folder;
    if (!r.name.isEmpty())
        start = r.folder.isEmpty() ? r.name : QDir(r.folder).filePath(r.name);
    const QString chosen = chineseSaveFileName(owner(), r.title, start, r.filter);
    if (chosen.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(chosen);
}

std::optional<FontChoice> QtDialogs::chooseFont(const FontDialogRequest& r) {
    bool ok = false;
    // The dialog lists installed families only: it opens on the one the name stands for here (a
    // substitute, or the nearest match), and that one chosen again keeps the name as it was.
    QFont initial(r.family, r.pointSize > 0 ? r.pointSize : -1);
    const QString shown = QFontInfo(initial).family();
    initial.setFamily(shown);
    const QFont chosen = QFontDialog::getFont(&ok, initial, owner());
    if (!ok)
        return std::nullopt;
    const double points = chosen.pointSizeF();
    const QString family = chosen.family() == shown ? r.family : chosen.family();
    return FontChoice{family, points > 0 ? qRound(points) : 0};
}

} // namespace qh
