/*
 * Fills the program-wide print request and puts a free-print dialog on screen for it.
 * openFreePrint() stages the list and picks the title, then hands over to requestFreePrint(),
 * which stores the request before a dialog is initialised, because initialisation reads it back.
 */
#include "gui/print/free_print.h"

#include "gui/print/free_print_dialog.h"
#include "gui/print/print_preview_window.h"
#include "list/customer_list_model.h"
#include "print/private_profile.h"

namespace qh {

namespace {

// The dialog deletes itself when closed; the QPointer then turns null, so the next request creates
// a new one.
QPointer<FreePrintDialog>& openDialog() {
    static QPointer<FreePrintDialog> dialog;
    return dialog;
}

} // namespace

FreePrintRequest& freePrintRequest() {
    static FreePrintRequest request;
    return request;
}

QString freePrintSection() {
    return QStringLiteral("高级表格打印");
}

FreePrintDialog* requestFreePrint(QWidget* sourceWindow, const StagingGrid* sourceGrid,
                                  const QString& settingsFile, const QString& caption,
                                  const QString& title, DialogSeam& dialogs) {
    FreePrintRequest& r = freePrintRequest();
    r.sourceWindow = sourceWindow;
    r.sourceGrid = sourceGrid;
    r.settingsFile = settingsFile;
    r.caption = caption;
    r.title = title;
    r.dialogs = &dialogs;

    QPointer<FreePrintDialog>& open = openDialog();
    // A dialog that has a preview is hidden and stays as it is; this command then gets a new
    // dialog, which openDialog() tracks from here on.
    if (open && open->isVisible() && !open->previewWindow()) {
        open->initFreePrintDialog();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto* dialog = new FreePrintDialog(sourceWindow);
    open = dialog;
    dialog->initFreePrintDialog();
    dialog->show();
    return dialog;
}

FreePrintDialog* openFreePrint(QWidget* mainWindow, StagingGrid& grid,
                               const CustomerListModel& list, const AppPaths& paths,
                               DialogSeam& dialogs) {
    grid.copyFromList(list);
    const QString title = readProfileString(paths.printSettingsFile, freePrintSection(), u"标题",
                                            QStringLiteral("青禾客户管理系统"));
    return requestFreePrint(mainWindow, &grid, paths.printSettingsFile,
                            QStringLiteral("打印本页设置"), title, dialogs);
}

} // namespace qh
