#pragma once

#include "base/app_paths.h"
#include "print/staging_grid.h"

#include <QPointer>
#include <QString>
#include <QWidget>

namespace qh {

class CustomerListModel;
class DialogSeam;
class FreePrintDialog;

// What the free-print dialog is to print. One for the program, replaced by every print command;
// the dialog and the page engine read it while they run.
struct FreePrintRequest {
    QPointer<QWidget> sourceWindow;          // owns the grid; the preview opens over it
    const StagingGrid* sourceGrid = nullptr; // row 0 the titles, rows 1..n the rows to print
    QString settingsFile;                    // where the dialog keeps its choices (print.ini)
    QString caption;                         // the dialog's caption
    QString title;                           // initial report title; empty keeps the saved one
    // How the dialog and the preview ask the user.
    DialogSeam* dialogs = nullptr;
};

FreePrintRequest& freePrintRequest();

// The section of print.ini that holds the print settings.
QString freePrintSection();

// Stores the request and opens the free-print dialog modeless. A dialog that is still open (not
// showing a preview) is brought to the front and filled afresh from the new request.
FreePrintDialog* requestFreePrint(QWidget* sourceWindow, const StagingGrid* sourceGrid,
                                  const QString& settingsFile, const QString& caption,
                                  const QString& title, DialogSeam& dialogs);

// The print command: copies what the list shows into the grid, reads the saved title and opens
// the dialog for it.
FreePrintDialog* openFreePrint(QWidget* mainWindow, StagingGrid& grid,
                               const CustomerListModel& list, const AppPaths& paths,
                               DialogSeam& dialogs);

} // namespace qh
