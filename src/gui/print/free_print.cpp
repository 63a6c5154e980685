#include "gui/print/free_print.h"

#include "gui/print/free_print_dialog.h"
#include "gui/print/print_preview_window.h"
#include "print/private_profile.h"
#include "list/customer_list_model.h"

#include <QDir>

namespace qh {

namespace {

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

QString freePrintSettingsPath(const FreePrintRequest& request) {
    QString relative = request.settingsFile;
    relative.replace(u'\\', u'/');
    // The doubled separator the two parts make is one, as the file system takes it.
    return QDir::cleanPath(request.programFolder + QLatin1Char('/') + relative);
}

FreePrintDialog* requestFreePrint(QWidget* sourceWindow, const StagingGrid* sourceGrid,
                                  const QString& settingsFile, const QString& caption,
                                  const QString& title, const QString& programFolder,
                                  DialogSeam& dialogs) {
    FreePrintRequest& r = freePrintRequest();
    r.sourceWindow = sourceWindow;
    r.sourceGrid = sourceGrid;
    r.settingsFile = settingsFile;
    r.caption = caption;
    r.title = title;
    r.programFolder = programFolder;
    r.dialogs = &dialogs;

    QPointer<FreePrintDialog>& open = openDialog();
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
    const QString settingsFile = QStringLiteral("\\data\\print.ini");
    FreePrintRequest where;
    where.programFolder = paths.programFolder;
    where.settingsFile = settingsFile;
    const QString title = readProfileString(freePrintSettingsPath(where), freePrintSection(),
                                            u"标题", QStringLiteral("青禾客户管理系统"));
    return requestFreePrint(mainWindow, &grid, settingsFile, QStringLiteral("打印本页设置"), title,
                            paths.programFolder, dialogs);
}

} // namespace qh
