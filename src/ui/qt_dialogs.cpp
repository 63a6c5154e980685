#include "ui/qt_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>

namespace qh {

namespace {

// The extension of a filter such as "CSV表格 (*.csv)", without its dot.
QString filterSuffix(const QString& filter) {
    static const QRegularExpression pattern(QStringLiteral("\\(\\*\\.([^ ;)]+)"));
    return pattern.match(filter).captured(1);
}

// A name with its extension replaced by that of the filter, when it has one of the filters'.
QString withFilterSuffix(QString name, const QStringList& filters, const QString& suffix) {
    for (const QString& filter : filters) {
        const QString known = QLatin1Char('.') + filterSuffix(filter);
        if (known.size() > 1 && name.endsWith(known, Qt::CaseInsensitive)) {
            name.chop(known.size());
            return name + QLatin1Char('.') + suffix;
        }
    }
    return name;
}

} // namespace

MessageAnswer QtDialogs::messageBox(const MessageBoxRequest& r) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    if (r.icon == MessageIcon::Question)
        icon = QMessageBox::Question;
    else if (r.icon == MessageIcon::Error)
        icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (r.buttons == MessageButtons::OkCancel)
        buttons |= QMessageBox::Cancel;
    else if (r.buttons == MessageButtons::YesNo)
        buttons = QMessageBox::Yes | QMessageBox::No;
    QMessageBox box(icon, r.title, r.text, buttons, m_parent);
    if (r.buttons == MessageButtons::YesNo) {
        // Replacing a file is the choice to make on purpose, not by pressing Enter.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
    }
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
}

std::optional<QString> QtDialogs::saveFileName(const FileDialogRequest& r) {
    QFileDialog dialog(m_parent, r.title, r.folder, r.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!r.name.isEmpty())
        dialog.selectFile(r.name);
    if (r.suffixFollowsFilter) {
        // A name typed without an extension gets the chosen filter's; picking another filter
        // changes the extension of the name already there, so the file is what the filter says.
        dialog.setDefaultSuffix(filterSuffix(dialog.selectedNameFilter()));
        QObject::connect(
            &dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
                const QString suffix = filterSuffix(filter);
                if (suffix.isEmpty())
                    return;
                dialog.setDefaultSuffix(suffix);
                const QStringList typed = dialog.selectedFiles();
                const QString name =
                    typed.isEmpty() ? QString() : QFileInfo(typed.first()).fileName();
                if (!name.isEmpty())
                    dialog.selectFile(withFilterSuffix(name, dialog.nameFilters(), suffix));
            });
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(chosen.first());
}

} // namespace qh
