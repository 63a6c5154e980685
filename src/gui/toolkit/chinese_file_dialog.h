#pragma once

#include <QByteArray>
#include <QString>

class QFileDialog;
class QWidget;

namespace qh {

// Qt's own file dialog, reading Chinese throughout. Qt writes a folder's type and the
// modification dates of its file list in the system's locale, and has no Chinese for "Folder":
// on a system that is not set to Chinese the list would read "Folder" and "30 Dec…". The dialog
// shows its columns through a model of ours that writes them in the program's Chinese instead.
void prepareChineseFileDialog(QFileDialog& dialog);

// The dialog's list in detail, sorted by date, the newest first, while this lives: Qt keeps a
// dialog's view for the next one, which goes back to the view it had.
class NewestFirst {
public:
    explicit NewestFirst(QFileDialog& dialog);
    ~NewestFirst();
    NewestFirst(const NewestFirst&) = delete;
    NewestFirst& operator=(const NewestFirst&) = delete;

private:
    QFileDialog& m_dialog;
    int m_viewMode = 0;
    QByteArray m_header;
};

// QFileDialog::getSaveFileName with the dialog above; empty when the user cancels.
QString chineseSaveFileName(QWidget* parent, const QString& title, const QString& start,
                            const QString& filter);

} // namespace qh
