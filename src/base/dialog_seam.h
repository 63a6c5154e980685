#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace qh {

enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageIcon { None, Question, Error };
enum class MessageAnswer { Ok, Cancel, Yes, No };

struct MessageBoxRequest {
    QString text;
    QString title;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
    // The window the box belongs to: it is shown over that one. Nothing: the window in use.
    QObject* owner = nullptr;
    // Captions of the Yes and No buttons in place of 是 and 否 ("跳过重复", "仍然导入").
    QString yesText = {};
    QString noText = {};
    // Yes rather than No is the default button, and the answer when the box is closed.
    bool yesIsDefault = false;
};

// A check box of a file dialog, under its file list.
struct FileDialogCheck {
    QString text;
    QString toolTip;
    bool checked = false; // when the dialog opens
    // When given, the box can be changed only while a filter of one of these suffixes is chosen.
    QStringList suffixes;
    // Where its state is written when the dialog is accepted.
    bool* result = nullptr;
};

struct FileDialogRequest {
    QString title;
    QString filter; // Qt's form: "XLS表格 (*.xls);;CSV表格 (*.csv)"
    QString folder;
    QString name;
    // When the user picks another filter, the name's extension becomes that filter's.
    bool suffixFollowsFilter = false;
    // The files are listed with their dates, the newest first (backups to choose from).
    bool newestFirst = false;
    QObject* owner = nullptr; // as for message boxes
    std::optional<FileDialogCheck> check = {};
};

// The font chooser opens on a font named and sized as the program keeps fonts ("黑体,22").
struct FontDialogRequest {
    QString family;
    int pointSize = 0;
    QObject* owner = nullptr; // as for message boxes
};

struct FontChoice {
    QString family;
    int pointSize = 0; // a whole number of points
};

// Every message box and file dialog of the program goes through this seam: the program shows
// real dialogs, tests queue the answers and read back what was shown.
class DialogSeam {
public:
    virtual ~DialogSeam() = default;
    virtual MessageAnswer messageBox(const MessageBoxRequest& request) = 0;
    // The chosen file name for saving, or nothing when the user cancels.
    virtual std::optional<QString> saveFileName(const FileDialogRequest& request) = 0;
    // The chosen font, or nothing when the user cancels.
    virtual std::optional<FontChoice> chooseFont(const FontDialogRequest& request) = 0;
    // The chosen existing file to open, or nothing when the user cancels.
    virtual std::optional<QString> openFileName(const FileDialogRequest& request) = 0;
};

} // namespace qh
