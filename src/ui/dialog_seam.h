#pragma once

#include <QString>

#include <deque>
#include <optional>
#include <vector>

namespace qh {

enum class MessageButtons { Ok, OkCancel };
enum class MessageIcon { None, Question, Error };
enum class MessageAnswer { Ok, Cancel };

struct MessageBoxRequest {
    QString text;
    QString title;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
};

struct FileDialogRequest {
    QString title;
    QString filter; // Qt's form: "XLS表格 (*.xls);;CSV表格 (*.csv)"
    QString folder;
    QString name;
};

// Every message box and file dialog of the program goes through this seam: the program shows
// real dialogs, tests queue the answers and read back what was shown.
class DialogSeam {
public:
    virtual ~DialogSeam() = default;
    virtual MessageAnswer messageBox(const MessageBoxRequest& request) = 0;
    // The chosen file name for saving, or nothing when the user cancels.
    virtual std::optional<QString> saveFileName(const FileDialogRequest& request) = 0;
    // The chosen existing file to open, or nothing when the user cancels.
    virtual std::optional<QString> openFileName(const FileDialogRequest& request) = 0;
};

// A seam that shows nothing: answers come from queues, every request is kept.
class ScriptedDialogs : public DialogSeam {
public:
    MessageAnswer messageBox(const MessageBoxRequest& request) override;
    std::optional<QString> saveFileName(const FileDialogRequest& request) override;
    std::optional<QString> openFileName(const FileDialogRequest& request) override;

    // With empty queues a message box answers Ok and a file dialog cancels.
    std::deque<MessageAnswer> messageAnswers;
    std::deque<std::optional<QString>> fileAnswers;

    std::vector<MessageBoxRequest> shownMessages;
    std::vector<FileDialogRequest> shownFileDialogs;

    // The open-file dialogs have a queue of their own; empty, a dialog cancels.
    std::deque<std::optional<QString>> openFileAnswers;
    std::vector<FileDialogRequest> shownOpenFileDialogs;
};

} // namespace qh
