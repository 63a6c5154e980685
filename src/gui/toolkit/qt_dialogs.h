#pragma once

#include "base/dialog_seam.h"

#include <QPointer>
#include <QWidget>

namespace qh {

// The seam as the program shows it: real Qt dialogs over the given window.
class QtDialogs : public DialogSeam {
public:
    explicit QtDialogs(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }

    MessageAnswer messageBox(const MessageBoxRequest& request) override;
    std::optional<QString> saveFileName(const FileDialogRequest& request) override;
    std::optional<FontChoice> chooseFont(const FontDialogRequest& request) override;
    std::optional<QString> openFileName(const FileDialogRequest& request) override;

private:
    // The request's own window, else the window in use, else the main window.
    QWidget* owner(QObject* requested) const;

    QPointer<QWidget> m_parent;
};

} // namespace qh
