#include "gui/app/main_window.h"

#include "base/background.h"
#include "base/dialog_seam.h"
#include "base/one_shot_timer.h"
#include "base/settings.h"
#include "base/tab_separated.h"
#include "db/book_watcher.h"
#include "db/customer_database.h"
#include "db/network_wait.h"
#include "db/password_store.h"
#include "db/recycle_bin.h"
#include "db/schema.h"
#include "db/server_probe.h"
#include "db/server_trust.h"
#include "entry/entry_import.h"
#include "export/backup.h"
#include "export/restore.h"
#include "export/table_export.h"
#include "gui/app/auto_backup_runner.h"
#include "gui/app/column_widths.h"
#include "gui/app/list_cells.h"
#include "gui/app/list_refresh.h"
#include "gui/app/status_panels.h"
#include "gui/app/window_memory.h"
#include "gui/bulk/bulk_commands.h"
#include "gui/entry/entry_window.h"
#include "gui/export/export_progress_bar.h"
#include "gui/print/free_print.h"
#include "gui/server/password_prompt.h"
#include "gui/server/server_dialog.h"
#include "gui/stats/stats_window.h"
#include "gui/toolkit/date_box.h"
#include "gui/toolkit/list_selection.h"
#include "list/customer_list_model.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDateEdit>
#include <QDateTime>
#include <QDesktopServices>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cstdlib>

namespace qh {

namespace {

QIcon themeIcon(const char* name) {
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
}

// "Ctrl+N", "F2, Enter" as Qt reads them; "" is none.
QList<QKeySequence> keysOf(const char* keys) {
    return *keys ? QKeySequence::listFromString(QLatin1String(keys)) : QList<QKeySequence>();
}

// "修改客户（F2、Enter）": a command's tooltip names the keys that run it too.
QString withKeys(const QString& text, const QList<QKeySequence>& keys) {
    QStringList names;
    for (const QKeySequence& k : keys)
        names << k.toString(QKeySequence::NativeText);
    return names.isEmpty() ? text
                           : QStringLiteral("%1（%2）").arg(text, names.join(QStringLiteral("、")));
}

} // namespace

MainWindow::MainWindow(CustomerDatabase& db, DialogSeam& dialogs, const QString& programFolder,
                       QWidget* parent)
    : QMainWindow(parent), m_db(db), m_dialogs(dialogs), m_programFolder(programFolder) {
    terminateProcess = [](int code) { std::_Exit(code); };
    onStartFailed = [] { QCoreApplication::exit(0); };
    // Every call that may wait for a server runs beside this thread; one that does not is told.
    setWindowThread(thread());
    // Asked from the log-in without waiting on this thread.
    m_keychain =
        std::make_unique<KeychainPasswordStore>(KeychainPasswordStore::kDefaultTimeoutMs, this);
    passwordStore = m_keychain.get();
    testServerConnection = probeServerBook;
    // Told on the saving thread, with the book's lock held: only posted from there.
    m_db.setUnknownOutcomeListener([this](std::function<DbStatus()> lookUp) {
        postToObjectThread(this, [this, lookUp = std::move(lookUp)]() mutable {
            watchUnansweredCommit(std::move(lookUp));
        });
    });
    onBookChosen = [this](const std::optional<ServerAddress>& server, const QString& password) {
        switchBook(server, password);
    };
    setWindowTitle(QStringLiteral("青禾客户管理系统"));
    setWindowIcon(themeIcon("app"));
    m_model = new CustomerListModel(this);
    m_loader = std::make_unique<ListLoader>(m_db, *m_model, *this);
    buildFrame();
    buildMenus();
    m_timer1 = new OneShotTimer([this] { startListLoad(); }, this);
    m_timer2 = new OneShotTimer([this] { m_bulk->applyBatchRemark(); }, this);
    m_timer5 = new OneShotTimer([this] { runEditCommand(); }, this);
    auto listDataVersion = [this] { return m_loader->shownDataVersion(); };
    m_bulk = std::make_unique<BulkCommands>(
        m_db, *m_model, m_dialogs,
        BulkCommands::Window{m_list, this, m_listCommands, m_timer2, listDataVersion,
                             [this](std::function<void()> then) {
                                 if (then)
                                     connect(m_refresher, &ListRefresher::refreshed, this,
                                             std::move(then), Qt::SingleShotConnection);
                                 m_refresher->bookChanged();
                             }});
    m_autoBackup = std::make_unique<AutoBackupRunner>(m_db);
    connect(m_autoBackup.get(), &AutoBackupRunner::backupFinished, this,
            [this](const AutoBackupResult& result) {
                // A backup that was written says nothing; one that failed says why.
                if (result.made && !result.written)
                    setStatusText(
                        0, QStringLiteral("今天的自动备份没有写成：%1").arg(result.written.reason));
            });
    // The day's first change is the other moment the day's backup is made.
    connect(m_bulk.get(), &BulkCommands::recordsChanged, this,
            [this] { m_autoBackup->startIfDue(); });
    connect(m_bulk.get(), &BulkCommands::undoChanged, this, [this] { updateUndoAction(); });
    updateUndoAction();
    // A change made beside the window (another program, a command-line job, another computer
    // on a server book) reloads the list; the watcher comes with the book (watchBook).
    m_refresher = new ListRefresher(
        m_list, *m_model, *m_loader,
        [this] { return m_exporting || m_entryFilling || m_bulk->isBusy(); }, this);
    connect(m_loader.get(), &ListLoader::loadStarted, this, [this] {
        m_listLoading = true;
        updateListCursor();
    });
    connect(m_loader.get(), &ListLoader::loadFinished, this, [this] {
        m_listLoading = false;
        updateListCursor();
    });
    setGeometry(50, 50, 960, 600);
}

MainWindow::~MainWindow() {
    setWindowThread(nullptr);
    m_db.setUnknownOutcomeListener({});
    m_outcomeWatches.clear();
    rememberLayout();
    m_loader.reset();
    m_bulk.reset();
    // A backup still being written ends before the book closes.
    m_autoBackup.reset();
    closeCustomerDatabase(m_db);
}

// ------------------------------------------------------------------ frame

void MainWindow::buildFrame() {
    // Ctrl+Z anywhere in the window but in a text being typed, which takes back its own typing.
    m_undoAction = new QAction(QStringLiteral("撤销"), this);
    m_undoAction->setShortcut(QKeySequence::Undo);
    connect(m_undoAction, &QAction::triggered, this, [this] { undoLastChange(); });
    addAction(m_undoAction);
    m_binAction = new QAction(themeIcon("restore"), QStringLiteral("回收站…"), this);
    connect(m_binAction, &QAction::triggered, this, [this] { openRecycleBin(); });
    auto* host = new QWidget(this);
    setCentralWidget(host);
    buildToolbar(host);
    addToolbarMenus();
    buildSearchBar(host);
    buildList(host);

    // Panel 0 ends at 500 px unless panel 1's text needs the room; both take the bar's width.
    m_status = new StatusPanels(this);
    statusBar()->addWidget(m_status, 1);
    m_serverBook = new QLabel(this);
    m_serverBook->hide();
    statusBar()->addPermanentWidget(m_serverBook);
    statusBar()->setSizeGripEnabled(true);
}

void MainWindow::buildToolbar(QWidget* host) {
    m_toolbar = new QToolBar(QStringLiteral("工具条1"), host);
    m_toolbar->setGeometry(0, 0, 957, 28);
    m_toolbar->setIconSize(QSize(16, 16));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toolbar->setMovable(false);
    struct Button {
        const char* icon;
        const char16_t* caption;
        bool separatorAfter;
        // The keys that run it anywhere in the window ("" none); "Delete" works on the list.
        const char* keys;
    };
    static const Button buttons[] = {
        {"add", u"添加新客户", false, "Ctrl+N"},  {"edit", u"修改客户", false, "F2"},
        {"delete", u"删除客户", true, ""},        {"all", u"查看所有", false, "F5"},
        {"remark", u"批量备注", true, ""},        {"export", u"导出表格", false, "Ctrl+E"},
        {"backup", u"备份数据", false, "Ctrl+B"}, {"print", u"打印本页", true, "Ctrl+P"},
        {"web", u"官方网站", false, ""},
    };
    int number = 1;
    for (const Button& b : buttons) {
        QAction* a = m_toolbar->addAction(themeIcon(b.icon), QString::fromUtf16(b.caption));
        connect(a, &QAction::triggered, this, [this, number] { onToolbarButton(number); });
        a->setShortcuts(keysOf(b.keys));
        QList<QKeySequence> shown = a->shortcuts();
        if (number == 2)
            shown.append(QKeySequence(Qt::Key_Enter)); // on the list
        else if (number == 3)
            shown.append(QKeySequence(QKeySequence::Delete));
        a->setToolTip(withKeys(a->text(), shown));
        m_toolbarActions.append(a);
        if (number == 8) {
            // Button 10 came later; it stands beside the other commands on the whole list.
            QAction* stats = m_toolbar->addAction(themeIcon("stats"), QStringLiteral("统计分析"));
            connect(stats, &QAction::triggered, this, [this] { onToolbarButton(10); });
            m_statsAction = stats;
        }
        if (b.separatorAfter)
            m_toolbar->addSeparator();
        ++number;
    }
    m_toolbarActions.append(m_statsAction);
}

void MainWindow::buildSearchBar(QWidget* host) {
    auto label = [host](const QString& text, int x, int y, int w, int h) {
        auto* l = new QLabel(text, host);
        l->setGeometry(x, y, w, h);
        l->setAttribute(Qt::WA_TranslucentBackground);
        return l;
    };
    auto combo = [host](const QStringList& items, int x, int y, int w, int h) {
        auto* c = new QComboBox(host);
        c->addItems(items);
        c->setCurrentIndex(0);
        // The form's combo boxes are 20 px; Qt's own minimum height is larger, keep it readable.
        c->setGeometry(x, y - 2, w, std::max(h, c->sizeHint().height()));
        return c;
    };
    auto dateBox = [host](int x, int y, int w, int h) {
        auto* d = new DateBox(host);
        d->setGeometry(x, y, w, h);
        return d;
    };

    label(QStringLiteral("根据："), 6, 65, 37, 24);
    m_fieldCombo = combo(fieldChoices(), 44, 67, 79, 20);
    m_matchCombo = combo(matchModes(), 126, 67, 68, 20);
    m_searchEdit = new QLineEdit(host);
    m_searchEdit->setGeometry(198, 65, 197, 24);
    m_searchEdit->setClearButtonEnabled(true);
    m_searchEdit->setPlaceholderText(QStringLiteral("可输入拼音或首字母"));
    m_joinCombo = combo(dateJoins(), 397, 67, 56, 20);
    label(QStringLiteral("交易日期从："), 459, 65, 72, 24);
    m_dateFrom = dateBox(531, 65, 128, 24);
    label(QStringLiteral("到"), 667, 65, 24, 24);
    m_dateTo = dateBox(688, 65, 128, 24);
    // A month back to today: a date search then shows the recent trade at once.
    const QDate today = QDate::currentDate();
    m_dateFrom->setDate(today.addMonths(-1));
    m_dateTo->setDate(today);

    m_searchButton = new QPushButton(themeIcon("search"), QStringLiteral("搜索"), host);
    m_searchButton->setGeometry(824, 61, 56, 32);
    m_searchButton->setToolTip(QStringLiteral("搜索（在搜索内容里按 Enter）"));
    m_showAllButton = new QPushButton(themeIcon("all"), QStringLiteral("所有"), host);
    m_showAllButton->setGeometry(881, 61, 56, 32);
    m_showAllButton->setToolTip(withKeys(QStringLiteral("查看所有"), {QKeySequence(Qt::Key_F5)}));

    // Ctrl+F: to the search text, ready to be typed over; with the field 无 the text is off, and
    // the field is where the search begins.
    auto* find = new QAction(QStringLiteral("搜索内容"), this);
    find->setShortcut(QKeySequence::Find);
    connect(find, &QAction::triggered, this, [this] {
        QWidget* to =
            m_searchEdit->isEnabled() ? static_cast<QWidget*>(m_searchEdit) : m_fieldCombo;
        to->setFocus(Qt::ShortcutFocusReason);
        m_searchEdit->selectAll();
    });
    addAction(find);
    m_searchEdit->setToolTip(withKeys(find->text(), find->shortcuts()));
    // The window's command keys go to their commands also while the search bar is typed in, where
    // a line edit would take some of them for its own (Ctrl+E: to the end of the line).
    for (QWidget* w : std::initializer_list<QWidget*>{m_searchEdit, m_dateFrom, m_dateTo})
        w->installEventFilter(this);

    connect(m_fieldCombo, &QComboBox::currentIndexChanged, this,
            [this] { onFieldChoiceChanged(); });
    connect(m_searchButton, &QPushButton::clicked, this, [this] { onSearchClicked(); });
    connect(m_showAllButton, &QPushButton::clicked, this, [this] { onShowAllClicked(); });
    connect(m_searchEdit, &QLineEdit::returnPressed, this, [this] {
        if (m_searchButton->isEnabled())
            onSearchClicked();
    });
}

void MainWindow::buildList(QWidget* host) {
    // A table view keeps appending cheap at a million rows: its rows are fixed-height header
    // sections, where a tree view lays out every item again on each insertion.
    m_list = new QTableView(host);
    m_list->setGeometry(0, 97, 944, 440);
    m_list->setModel(m_model);
    m_list->setShowGrid(false);
    m_list->setWordWrap(false);
    m_list->setCornerButtonEnabled(false);
    m_list->setAlternatingRowColors(true);
    m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* rows = m_list->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(m_list->fontMetrics().height() + 4);
    m_list->setItemDelegate(new ListCellDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSortingEnabled(false);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* header = m_list->horizontalHeader();
    header->setHighlightSections(false);
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setDefaultAlignment(Qt::AlignCenter);
    for (int c = 0; c < CustomerListModel::kColumns; ++c)
        header->resizeSection(c, CustomerListModel::columnWidth(c));
    m_list->setColumnHidden(0, true);
    // Widths the user drags to are kept once the data folder is known (at start-up).
    m_columnWidths = new ColumnWidthKeeper(header, this);
    m_copyAction = new QAction(QStringLiteral("复制"), this);
    m_copyAction->setShortcut(QKeySequence::Copy);
    m_copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_copyAction, &QAction::triggered, this, [this] { copySelectedRows(); });
    m_list->addAction(m_copyAction);
    // The Delete key deletes the selected customers as the toolbar's button does, question
    // included, whenever that button could be used.
    auto* deleteKey = new QAction(QStringLiteral("删除客户"), this);
    deleteKey->setShortcut(QKeySequence::Delete);
    deleteKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(deleteKey, &QAction::triggered, this, [this] {
        if (m_toolbar->isEnabled())
            deleteSelectedCustomers();
    });
    m_list->addAction(deleteKey);
    // Enter on the list opens the selected customers, as F2 and a double-click do.
    auto* editKey = new QAction(QStringLiteral("修改客户"), this);
    editKey->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    editKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(editKey, &QAction::triggered, this, [this] {
        if (m_toolbar->isEnabled())
            runEditCommand();
    });
    m_list->addAction(editKey);
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { updateListCursor(); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] { updateListCursor(); });
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int column) { onColumnHeaderClick(column); });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this] { onListRightClick(); });
    // The list's double-click is the whole list's, not only an item's.
    m_list->viewport()->installEventFilter(this);
}

void MainWindow::buildMenus() {
    m_contextMenu = new QMenu(QStringLiteral("右键菜单"), this);
    // keys: those of the same command elsewhere in the window, shown beside the item. (The
    // menu is no part of the window, so its items never compete with the window for them.)
    auto item = [this](const QString& text, auto handler, const char* keys = "") {
        QAction* a = m_contextMenu->addAction(text);
        connect(a, &QAction::triggered, this, handler);
        a->setShortcuts(keysOf(keys));
        return a;
    };
    item(
        QStringLiteral("添加客户"), [this] { openEntryWindow(EntryMode::Add); }, "Ctrl+N");
    item(QStringLiteral("导入客户…"), [this] { importCustomers(); });
    m_listCommands << item(
        QStringLiteral("修改客户"), [this] { runEditCommand(); }, "F2");
    m_contextMenu->addSeparator();
    m_listCommands << item(
        QStringLiteral("删除客户"), [this] { deleteSelectedCustomers(); }, "Del");
    m_contextMenu->addAction(m_undoAction);
    m_contextMenu->addAction(m_binAction);
    m_contextMenu->addSeparator();
    m_listCommands << item(
        QStringLiteral("所有客户"),
        [this] {
            m_loader->searchMode = SearchMode::All;
            startListLoad();
        },
        "F5");
    m_listCommands << item(QStringLiteral("批量备注"), [this] { openBatchRemark(); });
    m_listCommands << item(QStringLiteral("统计分析"), [this] { openSalesStats(); });
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_copyAction);

    m_trayMenu = new QMenu(QStringLiteral("托盘菜单"), this);
    connect(m_trayMenu->addAction(QStringLiteral("显示/隐藏")), &QAction::triggered, this,
            [this] { toggleMainWindow(); });
    m_trayMenu->addSeparator();
    connect(m_trayMenu->addAction(QStringLiteral("退出软件")), &QAction::triggered, this, [this] {
        // The process ends at once; a column just dragged is still written first.
        rememberLayout();
        terminateProcess(0);
    });
}

void MainWindow::buildTray() {
    // Without a tray the window stays the only way in and out; it works the same otherwise.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    m_tray->setToolTip(QStringLiteral("青禾客户管理系统"));
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        switch (r) {
        case QSystemTrayIcon::Trigger:
            onTrayEvent(1);
            break;
        case QSystemTrayIcon::DoubleClick:
            onTrayEvent(2);
            break;
        case QSystemTrayIcon::Context:
            onTrayEvent(3);
            break;
        default:
            break;
        }
    });
    m_tray->show();
}

// ------------------------------------------------------------------ start-up and shutdown

void MainWindow::useServerBook(const QString& url, const QString& password) {
    m_serverUrl = url;
    m_serverPassword = password;
}

bool MainWindow::onMainWindowCreated() {
    m_paths = AppPaths::fromProgramFolder(m_programFolder);
    m_columnWidths->restore(m_paths.settingsFile);
    restoreWindowMemory(*this, *m_loader, m_paths.settingsFile);
    m_remembersLayout = true;
    buildTray();
    // The command line's server first, then the one the seller chose last time.
    if (m_serverUrl.isEmpty())
        m_serverUrl = Settings(m_paths).serverUrl();
    m_loader->searchMode = SearchMode::All;
    // The day's first start makes the day's backup, beside the window, once the list is there:
    // the list comes first.
    m_autoBackup->setPaths(m_paths);
    connect(
        m_loader.get(), &ListLoader::loadFinished, m_autoBackup.get(),
        [this] { m_autoBackup->startIfDue(); }, Qt::SingleShotConnection);
    if (!m_serverUrl.isEmpty()) {
        // The window is up meanwhile and says what it waits for; without the book the program
        // ends, as it does without its file.
        openServerBook([this](bool opened) {
            if (opened)
                startListLoad();
            else
                onStartFailed();
        });
        return true;
    }
    if (!openFileBook())
        return false;
    startListLoad();
    return true;
}

void MainWindow::tellOpenFailure(const QString& text) {
    m_dialogs.messageBox(
        {text, QStringLiteral("青禾提醒您"), MessageButtons::Ok, MessageIcon::Error});
}

bool MainWindow::openFileBook() {
    m_paths.serverUrl.clear();
    ensureDatabaseFile(m_paths);
    if (!openCustomerDatabase(m_db, m_paths)) {
        tellOpenFailure(QStringLiteral("数据库打开失败！请检查是否已被杀毒软件误杀了？"));
        return false;
    }
    // The 回收站 beside the book; without one (a file in WAL mode, a seller without its rights
    // on a server) the book works as before and the delete question says what is lost.
    m_db.setBinKeepDays(Settings(m_paths).binKeepDays());
    m_db.openBin(false);
    watchBook();
    showServerBook(std::nullopt);
    return true;
}

void MainWindow::openServerBook(std::function<void(bool opened)> done) {
    QString reason;
    std::optional<ServerAddress> server = ServerAddress::fromUrl(m_serverUrl, &reason);
    if (!server) {
        tellOpenFailure(QStringLiteral("共享账本打开失败！") + reason);
        done(false);
        return;
    }
    m_openingBook = true;
    setBusyControlsEnabled(false);
    showServerState(*server, QStringLiteral("正在连接共享账本……"));
    auto failed = [this, done](const QString& why) {
        m_openingBook = false;
        tellOpenFailure(QStringLiteral("共享账本打开失败！") + why);
        done(false);
        Q_EMIT bookOpenFinished(false);
    };
    // The certificate the seller confirmed for that server, checked before any password.
    server->certificate = Settings(m_paths).serverCertificate(server->certificateKey());
    // Every try of the server runs beside the window; the keyring and the questions between them
    // are the window's.
    logInToServer(
        *server, m_serverPassword, testServerConnection, *passwordStore,
        passwordPrompt(this, onPasswordPromptShown),
        [this](const ServerAddress& at, const QString& fingerprint) {
            return confirmServerCertificate(at, fingerprint);
        },
        runAsideOf(this),
        [this, server = *server, done, failed](ServerLogin login) mutable {
            if (!login.confirmedCertificate.isEmpty()) {
                server.certificate = login.confirmedCertificate;
                Settings(m_paths).setServerCertificate(server.certificateKey(), server.certificate);
            }
            if (!login.result)
                return failed(login.result.reason);
            runInBackground(
                this,
                [url = server.connectionUrl(), password = login.password] {
                    return std::make_shared<OpenedBook>(
                        CustomerDatabase::openServerBook(url, password));
                },
                [this, server, done, failed, login](std::shared_ptr<OpenedBook> opened) {
                    if (!opened->status)
                        return failed(opened->status.reason);
                    // The book before (a switch) goes once nothing reads it any more.
                    whenListIdle([this, server, done, login, opened] {
                        if (m_watcher)
                            m_watcher->stop();
                        m_db.close();
                        // The rows of the book before name other records in this one: none
                        // may be acted on, nor may its changes be taken back here.
                        m_model->clearRows();
                        m_bulk->forgetChanges();
                        m_serverPassword = login.password;
                        m_paths.serverUrl = server.connectionUrl();
                        // Its 回收站 was looked for beside the window, with the book.
                        const DbStatus taken = m_db.take(std::move(*opened));
                        m_db.setBinKeepDays(Settings(m_paths).binKeepDays());
                        m_openingBook = false;
                        watchBook();
                        showServerBook(server);
                        setBusyControlsEnabled(true);
                        if (!login.warning.isEmpty())
                            m_dialogs.messageBox({login.warning, QStringLiteral("青禾提醒您"),
                                                  MessageButtons::Ok, MessageIcon::None});
                        done(taken.ok);
                        Q_EMIT bookOpenFinished(taken.ok);
                    });
                });
        });
}

void MainWindow::whenListIdle(std::function<void()> then) {
    if (!m_loader->isLoading()) {
        then();
        return;
    }
    connect(
        m_loader.get(), &ListLoader::idle, this,
        [this, then = std::move(then)] { whenListIdle(then); }, Qt::SingleShotConnection);
}

bool MainWindow::confirmServerCertificate(const ServerAddress& server, const QString& fingerprint) {
    return m_dialogs.messageBox(
               {QStringLiteral("第一次连接共享账本服务器 %1。它的证书指纹（SHA-256）是：\n\n%2\n\n"
                               "请与服务器管理员给的指纹（server-init 显示的）逐位核对：一致时点"
                               "“确定”，以后每次连接都会核对这个证书；不一致时点“取消”，密码不会"
                               "发给它。")
                    .arg(server.displayText(), fingerprintLines(fingerprint)),
                QStringLiteral("青禾提醒您："), MessageButtons::OkCancel, MessageIcon::Question}) ==
           MessageAnswer::Ok;
}

void MainWindow::watchUnansweredCommit(std::function<DbStatus()> lookUp) {
    m_outcomeWatches.push_back(
        std::make_unique<CommitOutcomeWatch>(std::move(lookUp), [this](const DbStatus& outcome) {
            // Not from inside its own answer: the watches told are let go afterwards.
            QTimer::singleShot(0, this, [this] {
                std::erase_if(m_outcomeWatches, [](const std::unique_ptr<CommitOutcomeWatch>& w) {
                    return w->answered();
                });
            });
            // The list shows the book as it is now, whichever way it went.
            m_refresher->bookChanged();
            m_dialogs.messageBox(
                {outcome
                     ? QStringLiteral("刚才无法确认是否已保存的修改：服务器现在答复，已经保存了。")
                     : QStringLiteral("刚才无法确认是否已保存的修改：服务器现在答复，没有保存"
                                      "（%1）。请重新保存。")
                           .arg(outcome.reason),
                 QStringLiteral("青禾提醒您："), MessageButtons::Ok,
                 outcome ? MessageIcon::None : MessageIcon::Error});
        }));
}

void MainWindow::watchBook() {
    if (m_watcher) {
        m_watcher->stop();
        m_watcher->deleteLater();
    }
    m_reachable = true;
    // The book decides how it is watched (a server tells of other computers' writes itself, a
    // file is asked for its data version).
    m_watcher = m_db.newWatcher(this);
    if (!m_watcher)
        return;
    connect(m_watcher, &BookWatcher::bookChanged, m_refresher, &ListRefresher::bookChanged);
    connect(m_watcher, &BookWatcher::reachableChanged, this, [this](bool reachable) {
        m_reachable = reachable;
        if (m_shownServer)
            showServerState(*m_shownServer,
                            reachable ? serverStatusText(*m_shownServer) : serverCutText());
    });
    m_watcher->start();
}

void MainWindow::switchBook(const std::optional<ServerAddress>& server, const QString& password) {
    if (m_exporting || m_bulk->isBusy() || m_openingBook) {
        m_dialogs.messageBox({QStringLiteral("正在导出、恢复或修改客户，请等它完成后再切换账本。"),
                              QStringLiteral("青禾提醒您"), MessageButtons::Ok, MessageIcon::None});
        return;
    }
    if (!server) {
        // The data folder's file opens at once, once nothing reads the book before.
        m_openingBook = true;
        setBusyControlsEnabled(false);
        if (m_watcher)
            m_watcher->stop();
        whenListIdle([this] {
            m_db.close();
            m_model->clearRows();
            m_bulk->forgetChanges();
            m_serverUrl.clear();
            m_serverPassword.clear();
            m_openingBook = false;
            setBusyControlsEnabled(true);
            const bool opened = openFileBook();
            if (opened)
                startListLoad();
            Q_EMIT bookOpenFinished(opened);
        });
        return;
    }
    // The book before stays open, and in the list, until the chosen one is there: a server that
    // cannot be reached leaves the seller on it.
    const QString urlBefore = m_serverUrl;
    const QString passwordBefore = m_serverPassword;
    const std::optional<ServerAddress> shownBefore = m_shownServer;
    const bool reachableBefore = m_reachable;
    m_serverUrl = server->settingsUrl();
    m_serverPassword = password;
    // The list stays as it is meanwhile: no reload of the book that is about to go.
    if (m_watcher)
        m_watcher->stop();
    openServerBook([this, urlBefore, passwordBefore, shownBefore, reachableBefore](bool opened) {
        if (opened) {
            startListLoad();
            return;
        }
        m_serverUrl = urlBefore;
        m_serverPassword = passwordBefore;
        m_reachable = reachableBefore;
        showServerBook(shownBefore);
        if (m_watcher)
            m_watcher->start();
        setBusyControlsEnabled(true);
    });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_exporting) {
        event->ignore();
        return;
    }
    event->accept();
    rememberLayout();
    if (m_watcher)
        m_watcher->stop();
    // Loads stop at their next step; the connection is closed when the window is destroyed,
    // after the event loop (and any load running in it on this thread) has unwound. Nothing
    // else needs saving: every change was written when it was made.
    m_loader->shutdown();
    if (m_tray)
        m_tray->hide();
    QCoreApplication::quit();
}

void MainWindow::rememberLayout() {
    m_columnWidths->saveNow();
    if (m_remembersLayout)
        saveWindowMemory(*this, *m_loader, m_paths.settingsFile);
}

void MainWindow::onTrayEvent(int kind) {
    if (kind == 3) {
        m_trayMenu->popup(QCursor::pos());
        return;
    }
    toggleMainWindow();
}

void MainWindow::bringToFront() {
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::toggleMainWindow() {
    if (isVisible()) {
        hide();
    } else {
        show();
        raise();
        activateWindow();
    }
}

// ------------------------------------------------------------------ layout and dispatch

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    layoutMainWindow();
}

void MainWindow::layoutMainWindow() {
    // The outer size, frame included, as the form's numbers are meant.
    const QSize outer = frameGeometry().size();
    m_list->resize(std::max(0, outer.width() - 15), std::max(0, outer.height() - 160));
}

void MainWindow::onToolbarButton(int button) {
    switch (button) {
    case 1:
        openEntryWindow(EntryMode::Add);
        break;
    case 2:
        runEditCommand();
        break;
    case 3:
        deleteSelectedCustomers();
        break;
    case 4:
        m_loader->searchMode = SearchMode::All;
        startListLoad();
        break;
    case 5:
        openBatchRemark();
        break;
    case 6:
        exportTable();
        break;
    case 7:
        backupDatabase();
        break;
    case 8:
        openFreePrint();
        break;
    case 9:
        openHomePage();
        break;
    case 10:
        openSalesStats();
        break;
    default:
        break;
    }
}

void MainWindow::runEditCommand() {
    // The rows a running delete takes out must not be opened for editing.
    if (m_bulk->isDeleting())
        return;
    openEntryWindow(selectedRows().isEmpty() ? EntryMode::Add : EntryMode::Edit);
}

void MainWindow::openEntryWindow(EntryMode mode) {
    if (m_openingBook)
        return;
    if (mode == EntryMode::Edit && selectedRows().size() > kMaxEntryRows) {
        m_dialogs.messageBox(
            {QStringLiteral("一次最多可修改 %1 个客户，请缩小选择范围。").arg(kMaxEntryRows),
             QStringLiteral("青禾提醒您："), MessageButtons::Ok, MessageIcon::None});
        return;
    }
    m_entryState.entryMode = mode;
    EntryContext context;
    context.db = &m_db;
    context.dialogs = &m_dialogs;
    context.paths = m_paths;
    context.state = &m_entryState;
    context.list = m_model;
    context.selectedListRows = [this] { return selectedRows(); };
    context.armReloadTimer = [this](int ms) { m_timer1->setInterval(ms); };
    context.importFile = std::exchange(m_importOnOpen, QString());
    context.importChooseColumns = std::exchange(m_importChooseColumns, false);
    context.listDataVersion = [this] { return m_loader->shownDataVersion(); };
    context.changeSaved = [this](qint64 entry, BinAction action, int records) {
        m_bulk->noteChange({entry, action, records});
        m_autoBackup->startIfDue();
    };
    EntryWindow window(std::move(context), this);
    // The Edit window reads the selected rows once it is open; a change heard from elsewhere
    // meanwhile reloads the list after that, not under it (it would open on no rows).
    m_entryFilling = mode == EntryMode::Edit;
    connect(&window.controller(), &EntryController::fillFinished, &window,
            [this] { m_entryFilling = false; });
    if (onEntryWindowShown) {
        window.show();
        onEntryWindowShown(window);
        if (window.isVisible())
            window.exec();
    } else {
        window.exec();
    }
    m_entryFilling = false;
}

void MainWindow::deleteSelectedCustomers() {
    m_bulk->deleteSelectedCustomers();
}

void MainWindow::undoLastChange() {
    m_bulk->undoLastChange();
}

void MainWindow::openRecycleBin() {
    if (m_exporting)
        return;
    m_bulk->openRecycleBin();
}

void MainWindow::updateUndoAction() {
    const QString next = m_bulk->nextUndoText();
    m_undoAction->setEnabled(!next.isEmpty());
    m_undoAction->setText(next.isEmpty() ? QStringLiteral("撤销")
                                         : QStringLiteral("撤销%1").arg(next));
    m_undoAction->setToolTip(withKeys(m_undoAction->text(), m_undoAction->shortcuts()));
}

void MainWindow::openBatchRemark() {
    m_bulk->openBatchRemark();
}

void MainWindow::exportTable() {
    if (m_exporting)
        return;
    // The file is written in the background from the list as it was then; the window stays
    // open meanwhile and its commands wait, so the file is of the list the seller sees.
    m_exporting = true;
    setBusyControlsEnabled(false);
    auto progress = std::make_shared<ExportProgressBar>(statusBar());
    qh::exportTable(
        *m_model, m_dialogs, m_paths.settingsFile, QDate::currentDate(), progress->hook(),
        [progress] { progress->finish(); }, runAsideOf(this),
        [this, progress] {
            setBusyControlsEnabled(true);
            m_exporting = false;
            Q_EMIT fileCommandFinished();
        });
}

void MainWindow::backupDatabase() {
    if (m_exporting || m_openingBook)
        return;
    // Copied in the background; the window stays open until the copy is whole.
    m_exporting = true;
    qh::backupDatabase(m_db, m_paths, m_dialogs, QDateTime::currentDateTime(), runAsideOf(this),
                       [this] {
                           m_exporting = false;
                           Q_EMIT fileCommandFinished();
                       });
}

void MainWindow::openFreePrint() {
    qh::openFreePrint(this, m_printGrid, *m_model, m_paths, m_dialogs);
}

void MainWindow::openSalesStats() {
    qh::openSalesStats(
        this, *m_model, [this] { return m_loader->listCriteria(); },
        [this] { return m_loader->isLoading(); }, m_dialogs, m_paths.settingsFile);
}

void MainWindow::openHomePage() {
    QDesktopServices::openUrl(QUrl(Settings(m_paths).homePageUrl()));
}

// ------------------------------------------------------------------ search bar and list

SearchCriteria MainWindow::readSearchBar() {
    SearchCriteria c;
    c.fieldChoice = m_fieldCombo->currentText();
    c.matchMode = m_matchCombo->currentText();
    c.searchText = m_searchEdit->text();
    c.dateJoin = m_joinCombo->currentText();
    c.dateFrom = m_dateFrom->date();
    c.dateTo = m_dateTo->date();
    return c;
}

void MainWindow::setBusyControlsEnabled(bool enabled) {
    // Nothing is begun on a book that is being opened or put in place of another.
    enabled = enabled && !m_openingBook;
    m_toolbar->setEnabled(enabled);
    m_searchButton->setEnabled(enabled);
    m_showAllButton->setEnabled(enabled);
}

void MainWindow::setStatusText(int panel, const QString& text) {
    m_status->setText(panel, text);
}

QString MainWindow::statusText(int panel) const {
    return m_status->text(panel);
}

void MainWindow::updateListCursor() {
    // A list that is empty because a load or sort has not brought its rows yet is waiting, not
    // empty: the cursor over it says so.
    if (m_listLoading && m_model->rowCount() == 0)
        m_list->viewport()->setCursor(Qt::WaitCursor);
    else
        m_list->viewport()->unsetCursor();
}

void MainWindow::copySelectedRows() {
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    // The cells as the user sees them: shown columns only (not the hidden id), in their order.
    QList<int> columns;
    const QHeaderView* header = m_list->horizontalHeader();
    for (int v = 0; v < header->count(); ++v) {
        const int c = header->logicalIndex(v);
        if (!header->isSectionHidden(c))
            columns.append(c);
    }
    QGuiApplication::clipboard()->setText(tabSeparatedRows(*m_model, rows, columns));
}

QList<int> MainWindow::selectedRows() const {
    return selectedRowIndices(m_list->selectionModel());
}

void MainWindow::startListLoad() {
    if (m_loader)
        m_loader->startListLoad();
}

void MainWindow::onColumnHeaderClick(int column) {
    // No new order while an export reads the list or a delete takes rows out of it.
    if (m_exporting || m_bulk->isDeleting())
        return;
    if (column == m_loader->sortColumn)
        m_loader->sortAscending = !m_loader->sortAscending;
    else
        m_loader->sortAscending = false;
    m_loader->sortColumn = column;
    if (column > 0)
        m_loader->sortCustomerList();
}

void MainWindow::onListDoubleClick() {
    m_timer5->setInterval(100);
}

void MainWindow::onListRightClick() {
    if (!m_toolbar->isEnabled())
        return;
    m_contextMenu->popup(QCursor::pos());
}

void MainWindow::onFieldChoiceChanged() {
    const bool enabled = m_fieldCombo->currentText() != QStringLiteral("无");
    m_matchCombo->setEnabled(enabled);
    m_searchEdit->setEnabled(enabled);
    m_joinCombo->setEnabled(enabled);
}

void MainWindow::onSearchClicked() {
    m_loader->searchMode = SearchMode::Search;
    startListLoad();
}

void MainWindow::onShowAllClicked() {
    m_loader->searchMode = SearchMode::All;
    startListLoad();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && watched != m_list->viewport()) {
        // Left unaccepted, the key goes on to the window's command that has it.
        const QKeySequence key(static_cast<QKeyEvent*>(event)->keyCombination());
        for (const QAction* a : actions() + m_toolbar->actions() + m_toolbarMenuItems) {
            // Ctrl+Z in the search text takes back what was typed there.
            if (a != m_undoAction && a->shortcuts().contains(key))
                return true;
        }
    }
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        onListDoubleClick();
    }
    return QMainWindow::eventFilter(watched, event);
}

// ------------------------------------------------------------------ import and restore

void MainWindow::addToolbarMenus() {
    // The buttons keep their place and their click; the arrow beside each opens its menu.
    auto withMenu = [this](int index, const QString& first, std::function<void()> firstAction,
                           const QString& second, const char* secondIcon,
                           std::function<void()> secondAction) {
        QAction* button = m_toolbarActions.at(index);
        auto* menu = new QMenu(this);
        QAction* firstItem = menu->addAction(button->icon(), first);
        connect(firstItem, &QAction::triggered, this, std::move(firstAction));
        // The button's key goes to the first item, which runs the same command: the menu shows
        // it, and the button and its menu never compete for it.
        firstItem->setShortcuts(button->shortcuts());
        button->setShortcuts({});
        m_toolbarMenuItems.append(firstItem);
        connect(menu->addAction(themeIcon(secondIcon), second), &QAction::triggered, this,
                std::move(secondAction));
        button->setMenu(menu);
        if (auto* tool = qobject_cast<QToolButton*>(m_toolbar->widgetForAction(button)))
            tool->setPopupMode(QToolButton::MenuButtonPopup);
    };
    withMenu(
        2, QStringLiteral("删除客户"), [this] { deleteSelectedCustomers(); },
        QStringLiteral("回收站…"), "restore", [this] { openRecycleBin(); });
    // Its menu: 删除客户, 撤销 (Ctrl+Z), 回收站….
    QMenu* deleting = m_toolbarActions.at(2)->menu();
    deleting->insertAction(deleting->actions().at(1), m_undoAction);
    withMenu(
        5, QStringLiteral("导出表格…"), [this] { exportTable(); }, QStringLiteral("导入表格…"),
        "import", [this] { importCustomers(); });
    withMenu(
        6, QStringLiteral("备份数据…"), [this] { backupDatabase(); }, QStringLiteral("恢复备份…"),
        "restore", [this] { restoreBackup(); });
    // Which book the window works on belongs with its backups.
    QMenu* book = m_toolbarActions.at(6)->menu();
    book->addSeparator();
    connect(book->addAction(QStringLiteral("连接共享账本…")), &QAction::triggered, this,
            [this] { openServerDialog(); });
}

// ------------------------------------------------------------------ the shared book

void MainWindow::openServerDialog() {
    ServerDialog dialog({m_paths.settingsFile, passwordStore, testServerConnection, &m_dialogs},
                        this);
    if (onServerDialogShown) {
        dialog.show();
        onServerDialogShown(dialog);
        if (dialog.isVisible())
            dialog.exec();
    } else {
        dialog.exec();
    }
    if (!onBookChosen)
        return;
    if (dialog.choice() == ServerDialog::Choice::Server)
        onBookChosen(dialog.chosenAddress(), dialog.password());
    else if (dialog.choice() == ServerDialog::Choice::Local)
        onBookChosen(std::nullopt, {});
}

void MainWindow::showServerBook(const std::optional<ServerAddress>& server) {
    m_shownServer = server;
    if (!server) {
        m_serverBook->clear();
        m_serverBook->setToolTip({});
        m_serverBook->hide();
        return;
    }
    showServerState(*server, m_reachable ? serverStatusText(*server) : serverCutText());
}

void MainWindow::showServerState(const ServerAddress& server, const QString& text) {
    m_serverBook->setText(text);
    // Said in red while the server cannot be reached.
    m_serverBook->setStyleSheet(text == serverCutText() ? QStringLiteral("color: #c0282d;")
                                                        : QString());
    // The whole address, as settings.ini keeps it (no password), for the seller who asks.
    m_serverBook->setToolTip(server.settingsUrl());
    m_serverBook->show();
}

QString serverCutText() {
    return QStringLiteral("共享账本连接中断，正在重试……");
}

void MainWindow::importCustomers() {
    bool chooseColumns = false;
    const std::optional<QString> file =
        chooseImportFile(m_dialogs, m_paths.settingsFile, &chooseColumns);
    if (!file)
        return;
    // The rows go into the grid, where the user checks them before the normal save.
    m_importOnOpen = *file;
    m_importChooseColumns = chooseColumns;
    openEntryWindow(EntryMode::Add);
    m_importOnOpen.clear();
}

void MainWindow::restoreBackup() {
    if (m_exporting || m_openingBook)
        return;
    // The list stays as it is until the restore is over: no load, no header sort, no edit of
    // rows that are about to be replaced, and the window stays open.
    m_exporting = true;
    setBusyControlsEnabled(false);
    m_list->setEnabled(false);
    auto release = [this] {
        m_list->setEnabled(true);
        setBusyControlsEnabled(true);
        m_exporting = false;
        Q_EMIT fileCommandFinished();
    };
    // The checks and copies of a large database take seconds: they run beside the window.
    RunAside aside = [this](std::function<void()> work, std::function<void()> then) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        runInBackground(this, std::move(work), [then = std::move(then)] {
            QApplication::restoreOverrideCursor();
            then();
        });
    };
    // A load under way ends first: the restore replaces what it reads.
    whenListIdle([this, aside, release] {
        qh::restoreBackup(
            m_db, m_paths, m_dialogs, QDateTime::currentDateTime(), aside,
            // Restored: the list reloads at once, so it shows the restored records behind the
            // message.
            [this, release] {
                release();
                startListLoad();
            },
            [this, release](bool replaced) {
                if (!replaced)
                    release();
            });
    });
}

} // namespace qh
