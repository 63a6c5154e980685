#include "scripted_dialogs.h"

namespace qh {

MessageAnswer ScriptedDialogs::messageBox(const MessageBoxRequest& request) {
    shownMessages.push_back(request);
    if (messageAnswers.empty())
        return request.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    MessageAnswer a = messageAnswers.front();
    messageAnswers.pop_front();
    return a;
}

std::optional<QString> ScriptedDialogs::saveFileName(const FileDialogRequest& request) {
    shownFileDialogs.push_back(request);
    if (fileAnswers.empty())
        return std::nullopt;
    std::optional<QString> a;
    a.swap(fileAnswers.front());
    fileAnswers.pop_front();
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
    return a;
}

} // namespace qh
