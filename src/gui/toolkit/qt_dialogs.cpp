#include "gui/toolkit/qt_dialogs.h"

#include "gui/toolkit/chinese_file_dialog.h"
#include "gui/toolkit/chinese_font_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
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

// The request's check box under the dialog's file list, and how its state goes back.
class DialogCheck {
public:
    DialogCheck(QFileDialog& dialog, const std::optional<FileDialogCheck>& check) : m_check(check) {
        if (!m_check)
            return;
        auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
        m_box = new QCheckBox(m_check->text, &dialog);
        m_box->setObjectName(QStringLiteral("fileDialogCheck"));
        m_box->setToolTip(m_check->toolTip);
        m_box->setChecked(m_check->checked);
        if (grid)
            grid->addWidget(m_box, grid->rowCount(), 0, 1, grid->columnCount());
        else if (dialog.layout())
            dialog.layout()->addWidget(m_box);
        if (m_check->suffixes.isEmpty())
            return;
        auto follow = [this](const QString& filter) {
            m_box->setEnabled(
                m_check->suffixes.contains(filterSuffix(filter), Qt::CaseInsensitive));
        };
        follow(dialog.selectedNameFilter());
        QObject::connect(&dialog, &QFileDialog::filterSelected, m_box, follow);
    }
    void accepted() const {
        if (m_check && m_check->result)
            *m_check->result = m_box->isChecked();
    }

private:
    std::optional<FileDialogCheck> m_check;
    QCheckBox* m_box = nullptr;
};

} // namespace

QWidget* QtDialogs::owner(QObject* requested) const {
    // A window that asks for a box gets it over itself, whichever window is active the moment the
    // box comes (after a file dialog has closed, that may be none, or the main window).
    if (auto* widget = qobject_cast<QWidget*>(requested))
        return widget->window();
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
    else if (r.buttons == MessageButtons::YesNo)
        buttons = QMessageBox::Yes | QMessageBox::No;
    QMessageBox box(icon, r.title, r.text, buttons, owner(r.owner));
    // A short text makes a box narrower than its title, which the title bar then cuts ("青…").
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int titleWidth = box.fontMetrics().horizontalAdvance(r.title) + 160;
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (r.buttons == MessageButtons::YesNo) {
        if (!r.yesText.isEmpty())
            box.button(QMessageBox::Yes)->setText(r.yesText);
        if (!r.noText.isEmpty())
            box.button(QMessageBox::No)->setText(r.noText);
        // Replacing a file is the choice to make on purpose, not by pressing Enter; where Yes is
        // the safe choice, Enter and closing the box take it.
        const QMessageBox::StandardButton safe =
            r.yesIsDefault ? QMessageBox::Yes : QMessageBox::No;
        box.setDefaultButton(safe);
        box.setEscapeButton(safe);
        return box.exec() == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
    }
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
}

std::optional<QString> QtDialogs::saveFileName(const FileDialogRequest& r) {
    if (!r.suffixFollowsFilter && !r.check) {
        QString start = r.folder;
        if (!r.name.isEmpty())
            start = r.folder.isEmpty() ? r.name : QDir(r.folder).filePath(r.name);
        const QString chosen = chineseSaveFileName(owner(r.owner), r.title, start, r.filter);
        if (chosen.isEmpty())
            return std::nullopt;
        return QDir::toNativeSeparators(chosen);
    }
    QFileDialog dialog(owner(r.owner), r.title, r.folder, r.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    prepareChineseFileDialog(dialog);
    if (!r.name.isEmpty())
        dialog.selectFile(r.name);
    // A name typed without an extension gets the chosen filter's; picking another filter changes
    // the extension of the name already there, so the file is what the filter says.
    dialog.setDefaultSuffix(filterSuffix(dialog.selectedNameFilter()));
    const DialogCheck check(dialog, r.check);
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
            const QString suffix = filterSuffix(filter);
            if (suffix.isEmpty())
                return;
            dialog.setDefaultSuffix(suffix);
            const QStringList typed = dialog.selectedFiles();
            const QString name = typed.isEmpty() ? QString() : QFileInfo(typed.first()).fileName();
            if (!name.isEmpty())
                dialog.selectFile(withFilterSuffix(name, dialog.nameFilters(), suffix));
        });
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return std::nullopt;
    check.accepted();
    return QDir::toNativeSeparators(chosen.first());
}

std::optional<FontChoice> QtDialogs::chooseFont(const FontDialogRequest& r) {
    ChineseFontDialog dialog(r.family, r.pointSize, owner(r.owner));
    if (dialog.exec() != QDialog::Accepted || dialog.family().isEmpty())
        return std::nullopt;
    return FontChoice{dialog.family(), std::max(dialog.pointSize(), 0)};
}

std::optional<QString> QtDialogs::openFileName(const FileDialogRequest& r) {
    QString start = r.folder;
    if (!r.name.isEmpty())
        start = r.folder.isEmpty() ? r.name : QDir(r.folder).filePath(r.name);
    // The same Chinese dialog as for saving, over the window in use.
    QFileDialog dialog(owner(r.owner), r.title, start, r.filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    prepareChineseFileDialog(dialog);
    std::optional<NewestFirst> newest;
    if (r.newestFirst)
        newest.emplace(dialog);
    const DialogCheck check(dialog, r.check);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QString chosen = dialog.selectedFiles().value(0);
    if (chosen.isEmpty())
        return std::nullopt;
    check.accepted();
    return QDir::toNativeSeparators(chosen);
}

} // namespace qh
