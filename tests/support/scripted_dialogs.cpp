/*
 * Answers dialog requests from queues filled beforehand, storing each request before looking for
 * an answer. An empty queue gives a default answer or a cancel. Open and save dialogs have
 * separate answer queues but share the check box states, which must therefore be queued in the
 * order the dialogs are accepted.
 */
#include "scripted_dialogs.h"

namespace qh {

namespace {

// An accepted dialog leaves its check box as the script says.
void answerCheck(const FileDialogRequest& request, const std::optional<QString>& answer,
                 std::deque<bool>& checks) {
    // A cancelled dialog uses up no state: after a cancel, a queued true still waits for the next
    // accepted dialog with a check box.
    if (!request.check || !answer)
        return;
    bool state = request.check->checked;
    if (!checks.empty()) {
        state = checks.front();
        checks.pop_front();
    }
    if (request.check->result)
        *request.check->result = state;
}

} // namespace

MessageAnswer ScriptedDialogs::messageBox(const MessageBoxRequest& request) {
    shownMessages.push_back(request);
    if (messageAnswers.empty()) {
        // Unscripted, a Yes/No box follows the request's own default.
        if (request.buttons == MessageButtons::YesNo)
            return request.yesIsDefault ? MessageAnswer::Yes : MessageAnswer::No;
        return MessageAnswer::Ok;
    }
    MessageAnswer a = messageAnswers.front();
    messageAnswers.pop_front();
    return a;
}

std::optional<QString> ScriptedDialogs::saveFileName(const FileDialogRequest& request) {
    shownFileDialogs.push_back(request);
    if (fileAnswers.empty())
        return std::nullopt;
    std::optional<QString> a;
    // A queued nullopt scripts a cancel, letting later answers stay in line behind it.
    a.swap(fileAnswers.front());
    fileAnswers.pop_front();
    answerCheck(request, a, checkAnswers);
    return a;
}

std::optional<FontChoice> ScriptedDialogs::chooseFont(const FontDialogRequest& request) {
    shownFontDialogs.push_back(request);
    if (fontAnswers.empty())
        return std::nullopt;
    std::optional<FontChoice> a;
    a.swap(fontAnswers.front());
    fontAnswers.pop_front();
    return a;
}

std::optional<QString> ScriptedDialogs::openFileName(const FileDialogRequest& request) {
    shownOpenFileDialogs.push_back(request);
    if (openFileAnswers.empty())
        return std::nullopt;
    std::optional<QString> a;
    a.swap(openFileAnswers.front());
    openFileAnswers.pop_front();
    answerCheck(request, a, checkAnswers);
    return a;
}

} // namespace qh
