/*
 * Loads a pick-list file into a text box and, on save, cleans the text, shows the result and
 * writes it back. The box holds editor line ends and the file CR LF, so the text is converted at
 * each crossing. Closing without saving leaves the file untouched.
 */
#include "gui/entry/pick_list_editor.h"

#include "base/dialog_seam.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace qh {

PickListEditor::PickListEditor(const PickList& list, const AppPaths& paths, DialogSeam& dialogs,
                               QWidget* parent)
    : QDialog(parent), m_list(list), m_file(list.filePath(paths)), m_dialogs(dialogs) {
    setWindowTitle(list.name + QStringLiteral("管理"));
    setFixedSize(300, 452);
    m_label = new QLabel(QStringLiteral("一行一个") + list.name + QStringLiteral("："), this);
    m_label->setGeometry(8, 8, 264, 16);
    m_label->setAttribute(Qt::WA_TranslucentBackground);
    m_edit = new QPlainTextEdit(this);
    m_edit->setGeometry(2, 31, 290, 336);
    m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_edit->setPlainText(crLfToEditorText(readPickListText(m_file)));
    m_save = new QPushButton(QStringLiteral("保存"), this);
    m_save->setGeometry(99, 376, 96, 40);
    // With both off, Enter in the dialog cannot press this button and save a half-finished list.
    m_save->setDefault(false);
    m_save->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, [this] { onSaveClicked(); });
}

void PickListEditor::onSaveClicked() {
    // The box holds lines; the clean-ups and the file work on CR LF text.
    const QString tidied = tidyPickListText(editorTextToCrLf(m_edit->toPlainText()));
    m_edit->setPlainText(crLfToEditorText(tidied));
    // Repeats are dropped after the tidying, so two lines that tidying makes equal end up as one.
    const QString kept = dropRepeatedLines(tidied);
    m_edit->setPlainText(crLfToEditorText(kept));
    if (!writePickListText(m_file, kept))
        return; // the editor stays open with the cleaned names; the old file is whole
    m_dialogs.messageBox({QStringLiteral("保存") + m_list.name + QStringLiteral("成功！"),
                          QStringLiteral("青禾提醒您："), MessageButtons::Ok, MessageIcon::None});
    accept();
}

} // namespace qh
