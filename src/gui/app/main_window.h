#pragma once

#include "db/commit_outcome.h"

#include "base/app_paths.h"
#include "db/server_address.h"
#include "db/server_login.h"
#include "entry/entry_state.h"
#include "list/list_loader.h"
#include "print/staging_grid.h"

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QDialog;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolBar;
class QTableView;

namespace qh {

class AutoBackupRunner;
class BookWatcher;
class BulkCommands;
class ColumnWidthKeeper;
class CustomerDatabase;
class CustomerListModel;
class DialogSeam;
class ListRefresher;
class OneShotTimer;
class PasswordStore;
class PasswordPromptDialog;
class ServerDialog;
class StatusPanels;

// The program's main window: search bar over the customer list, toolbar, right-click menu, tray
// icon and the three one-shot timers that carry work between windows.
class MainWindow : public QMainWindow, public ListLoadHost {
    Q_OBJECT
public:
    MainWindow(CustomerDatabase& db, DialogSeam& dialogs, const QString& programFolder,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // Before onMainWindowCreated: the book is the one on this PostgreSQL server (a postgresql://
    // URL), not the one settings.ini names or the data folder's file; password, when given,
    // before libpq's own sources, the keyring and the question.
    void useServerBook(const QString& url, const QString& password = {});

    // The start-up sequence. False when the data folder's file could not be opened: the message
    // has been shown and the program is to end with exit code 0. A server book is connected to
    // beside the window, which is up meanwhile and says so (isOpeningBook, bookOpenFinished);
    // when it cannot be opened the seller is told why and onStartFailed runs.
    bool onMainWindowCreated();
    // How the program ends when its server book could not be opened at start; tests replace it.
    std::function<void()> onStartFailed;
    // A server book is being connected to (at start, or for a switch).
    bool isOpeningBook() const { return m_openingBook; }
    // An export, backup or restore runs (the window does not close meanwhile).
    bool isRunningFileCommand() const { return m_exporting; }

    // ListLoadHost
    SearchCriteria readSearchBar() override;
    void setBusyControlsEnabled(bool enabled) override;
    void setStatusText(int panel, const QString& text) override;

    // Handlers, public so that tests can drive them as the toolkit would.
    void onTrayEvent(int kind);
    void toggleMainWindow();
    void layoutMainWindow();
    // 1..9 left to right as they always were; 10 is "统计分析", shown after "打印本页".
    void onToolbarButton(int button);
    void onColumnHeaderClick(int column);
    void onListDoubleClick();
    void onListRightClick();
    void onFieldChoiceChanged();
    void onSearchClicked();
    void onShowAllClicked();
    void startListLoad();

    // The commands of the toolbar and the right-click menu.
    void openEntryWindow(EntryMode mode);
    void runEditCommand();
    void deleteSelectedCustomers();
    // 撤销 (Ctrl+Z): the window's last change back, and the 回收站 window.
    void undoLastChange();
    void openRecycleBin();
    void openBatchRemark();
    void exportTable();
    void backupDatabase();
    void openFreePrint();
    void openHomePage();
    // "统计分析": the sales figures of the list as it stands, in a window of their own.
    void openSalesStats();
    // Ctrl+C and "复制": the selected rows' visible cells, tab-separated, to the clipboard.
    void copySelectedRows();

    // A second start of the program on the same data folder asks for the running window.
    void bringToFront();
    // The toolbar's "导入表格…" and the menu's "导入客户…": a file's rows into a new entry window.
    void importCustomers();
    // The toolbar's "恢复备份…".
    void restoreBackup();

    // Selected list rows, ascending.
    QList<int> selectedRows() const;

    const AppPaths& paths() const { return m_paths; }
    CustomerListModel& listModel() { return *m_model; }
    ListLoader& loader() { return *m_loader; }
    BulkCommands& bulk() { return *m_bulk; }
    AutoBackupRunner& autoBackup() { return *m_autoBackup; }
    QAction* undoAction() const { return m_undoAction; }
    QAction* recycleBinAction() const { return m_binAction; }
    // Changes made to the database beside the window, and the list's reload after them.
    BookWatcher& bookWatcher() { return *m_watcher; }
    ListRefresher& listRefresher() { return *m_refresher; }
    QToolBar* toolbar() const { return m_toolbar; }
    QTableView* listView() const { return m_list; }
    QMenu* contextMenu() const { return m_contextMenu; }
    QMenu* trayMenu() const { return m_trayMenu; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QComboBox* fieldCombo() const { return m_fieldCombo; }
    QComboBox* matchCombo() const { return m_matchCombo; }
    QComboBox* joinCombo() const { return m_joinCombo; }
    QLineEdit* searchEdit() const { return m_searchEdit; }
    QDateEdit* dateFromEdit() const { return m_dateFrom; }
    QDateEdit* dateToEdit() const { return m_dateTo; }
    QPushButton* searchButton() const { return m_searchButton; }
    QPushButton* showAllButton() const { return m_showAllButton; }
    QString statusText(int panel) const;
    StatusPanels* statusPanels() const { return m_status; }
    OneShotTimer& reloadTimer() { return *m_timer1; }
    OneShotTimer& remarkTimer() { return *m_timer2; }
    OneShotTimer& editTimer() { return *m_timer5; }
    EntryState& entryState() { return m_entryState; }
    // Tests look at the entry window while it is open (it is modal): called once it is shown.
    std::function<void(QDialog&)> onEntryWindowShown;
    // By button number (toolbarActions().at(n - 1) is button n), not by place.
    QList<QAction*> toolbarActions() const { return m_toolbarActions; }

    // How "退出软件" ends the process; tests replace it.
    std::function<void(int)> terminateProcess;

    // "连接共享账本…" (the menu of "备份数据"): the dialog that chooses a server book or the local
    // file. The keyring it remembers passwords in (the system's unless replaced), how it tries a
    // connection (nothing: "测试连接" is off), and what happens once a book was chosen: the
    // server's address and the password typed for this session, or nothing for the local file.
    void openServerDialog();
    PasswordStore* passwordStore = nullptr;
    ServerConnectTest testServerConnection;
    // Unless replaced: switchBook.
    std::function<void(const std::optional<ServerAddress>& server, const QString& password)>
        onBookChosen;
    // Tests answer the password question at start (it is modal): called once it is shown.
    std::function<void(PasswordPromptDialog&)> onPasswordPromptShown;
    // How many saves whose outcome the server could not tell are still being asked about; each is
    // told to the seller once the server answers (and the list read anew).
    int unansweredCommits() const {
        return int(std::count_if(
            m_outcomeWatches.begin(), m_outcomeWatches.end(),
            [](const std::unique_ptr<CommitOutcomeWatch>& w) { return !w->answered(); }));
    }
    // Goes over to the chosen book (a server's, or the local file for nothing) without a
    // restart: the list is emptied and read from it. Refused while a write or export runs; when
    // the chosen book cannot be opened the seller is told why and the book before stays.
    void switchBook(const std::optional<ServerAddress>& server, const QString& password);
    // Tests look at the dialog while it is open (it is modal): called once it is shown.
    std::function<void(ServerDialog&)> onServerDialogShown;
    // The status bar's "共享账本：host/database" while a server book is in use; nothing: the local
    // file, and the text goes.
    void showServerBook(const std::optional<ServerAddress>& server);
    QLabel* serverBookLabel() const { return m_serverBook; }

Q_SIGNALS:
    // The book being opened (at start or for a switch) is in use now, or could not be opened.
    void bookOpenFinished(bool opened);
    // An export, backup or restore is over.
    void fileCommandFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildFrame();
    void buildToolbar(QWidget* host);
    void buildSearchBar(QWidget* host);
    void buildList(QWidget* host);
    void buildMenus();
    void buildTray();
    void updateListCursor();
    // The menu arrows of "导出表格" and "备份数据".
    void addToolbarMenus();
    // Writes the column widths, the window's place and the list's sort for the next start.
    void rememberLayout();
    // Opens the data folder's file and watches it for changes made elsewhere. False, the seller
    // told why, when it cannot be opened.
    bool openFileBook();
    // Opens the book m_serverUrl names beside the window (asking for its password when it wants
    // one) and, once it is there, puts it in place of the book before and watches it; done gets
    // whether it was opened (the seller was told why not, and the book before stays).
    void openServerBook(std::function<void(bool opened)> done);
    void tellOpenFailure(const QString& text);
    void watchBook();
    // The status bar's label of the server book: its state in text (red while the server cannot be
    // reached).
    void showServerState(const ServerAddress& server, const QString& text);
    // Runs then once no load or sort of the list runs any more (at once when none does).
    void whenListIdle(std::function<void()> then);
    // 撤销's text, tooltip and state: what it takes back next.
    void updateUndoAction();
    // Asks the seller whether a server never met before is the shop's own (its certificate's
    // fingerprint against the administrator's); true to trust it.
    bool confirmServerCertificate(const ServerAddress& server, const QString& fingerprint);
    // A save whose commit went unanswered: its outcome is asked until known, then told.
    void watchUnansweredCommit(std::function<DbStatus()> lookUp);

    CustomerDatabase& m_db;
    QString m_serverUrl;
    QString m_serverPassword;
    DialogSeam& m_dialogs;
    QString m_programFolder;
    AppPaths m_paths;

    CustomerListModel* m_model = nullptr;
    std::unique_ptr<ListLoader> m_loader;
    std::unique_ptr<BulkCommands> m_bulk;
    std::unique_ptr<AutoBackupRunner> m_autoBackup;
    QAction* m_undoAction = nullptr;
    QAction* m_binAction = nullptr;
    BookWatcher* m_watcher = nullptr;
    ListRefresher* m_refresher = nullptr;
    std::vector<std::unique_ptr<CommitOutcomeWatch>> m_outcomeWatches;

    QToolBar* m_toolbar = nullptr;
    QList<QAction*> m_toolbarActions;
    QAction* m_statsAction = nullptr;
    QComboBox* m_fieldCombo = nullptr;
    QComboBox* m_matchCombo = nullptr;
    QLineEdit* m_searchEdit = nullptr;
    QComboBox* m_joinCombo = nullptr;
    QDateEdit* m_dateFrom = nullptr;
    QDateEdit* m_dateTo = nullptr;
    QPushButton* m_searchButton = nullptr;
    QPushButton* m_showAllButton = nullptr;
    QTableView* m_list = nullptr;
    StatusPanels* m_status = nullptr;
    QAction* m_copyAction = nullptr;
    ColumnWidthKeeper* m_columnWidths = nullptr;
    // From the start-up on: the layout is the data folder's to keep.
    bool m_remembersLayout = false;
    // The first items of the toolbar's menus, which carry their buttons' keys.
    QList<QAction*> m_toolbarMenuItems;
    bool m_listLoading = false;
    QMenu* m_contextMenu = nullptr;
    // The right-click commands that read the selection or reload the list.
    QList<QAction*> m_listCommands;
    QMenu* m_trayMenu = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    OneShotTimer* m_timer1 = nullptr;
    OneShotTimer* m_timer2 = nullptr;
    OneShotTimer* m_timer5 = nullptr;
    bool m_exporting = false;
    // An Edit window is reading the selected rows: a reload would take them away under it.
    bool m_entryFilling = false;
    EntryState m_entryState;
    // 高级表格1: the copy of the list a print is made from; never shown.
    StagingGrid m_printGrid;
    // The file the next entry window imports once it is open.
    QString m_importOnOpen;
    bool m_importChooseColumns = false;
    std::unique_ptr<PasswordStore> m_keychain;
    QLabel* m_serverBook = nullptr;
    // The server book the label is about, and whether its server answers.
    std::optional<ServerAddress> m_shownServer;
    bool m_reachable = true;
    bool m_openingBook = false;
};

// The status bar's label while the server book cannot be reached.
QString serverCutText();

} // namespace qh
