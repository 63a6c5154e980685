#pragma once

#include "base/dialog_seam.h"

#include <deque>
#include <optional>
#include <vector>

namespace qh {

// A seam that shows nothing: answers come from queues, every request is kept.
class ScriptedDialogs : public DialogSeam {
public:
    MessageAnswer messageBox(const MessageBoxRequest& request) override;
    std::optional<QString> saveFileName(const FileDialogRequest& request) override;
    std::optional<FontChoice> chooseFont(const FontDialogRequest& request) override;
    std::optional<QString> openFileName(const FileDialogRequest& request) override;

    // With empty queues a message box answers its default button (Ok, or No for Yes/No) and a
    // file or font dialog cancels.
    std::deque<MessageAnswer> messageAnswers;
    std::deque<std::optional<QString>> fileAnswers;
    std::deque<std::optional<FontChoice>> fontAnswers;

    std::vector<MessageBoxRequest> shownMessages;
    std::vector<FileDialogRequest> shownFileDialogs;
    std::vector<FontDialogRequest> shownFontDialogs;

    // The states a file dialog's check box is left in when the dialog is accepted; empty, it
    // keeps the state it opened with.
    std::deque<bool> checkAnswers;

    // The open-file dialogs have a queue of their own; empty, a dialog cancels.
    std::deque<std::optional<QString>> openFileAnswers;
    std::vector<FileDialogRequest> shownOpenFileDialogs;
};

} // namespace qh
