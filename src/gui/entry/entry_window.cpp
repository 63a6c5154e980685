#include "gui/entry/entry_window.h"

#include "base/dialog_seam.h"
#include "db/customer_database.h"
#include "entry/entry_grid_model.h"
#include "entry/entry_import.h"
#include "gui/entry/column_choice_dialog.h"
#include "gui/entry/entry_grid_view.h"
#include "gui/entry/pick_list_editor.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>

namespace qh {

namespace {

QIcon icon(const char* name) {
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
}

} // namespace

EntryWindow::EntryWindow(EntryContext context, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("添加新客户"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);

    auto* label = new QLabel(QStringLiteral("表格行数："), this);
    label->setGeometry(16, 16, 72, 24);
    label->setAttribute(Qt::WA_TranslucentBackground);
    m_rowCount = new QLineEdit(QStringLiteral("20"), this);
    m_rowCount->setGeometry(80, 12, 72, 32);
    m_applyRows = new QPushButton(QStringLiteral("确定"), this);
    m_applyRows->setGeometry(181, 12, 64, 32);

    static const char* const icons[3] = {"agent", "product", "status"};
    static const int lefts[3] = {308, 434, 560};
    for (int i = 0; i < 3; ++i) {
        m_pickButtons[i] = new QPushButton(icon(icons[i]), pickLists()[size_t(i)].button, this);
        m_pickButtons[i]->setGeometry(lefts[i], 8, 120, 40);
        m_pickButtons[i]->setIconSize(QSize(20, 20));
    }
    m_save = new QPushButton(icon("save"), QStringLiteral("保存数据"), this);
    m_save->setGeometry(774, 8, 150, 40);
    m_save->setIconSize(QSize(20, 20));
    m_import = new QPushButton(QStringLiteral("导入表格"), this);
    m_import->setIconSize(QSize(20, 20));
    m_import->setToolTip(QStringLiteral("把表格文件（XLSX、XLS、CSV）中的客户放进下面的表格，"
                                        "核对后点“保存数据”保存"));
    m_import->setVisible(context.state && context.state->entryMode == EntryMode::Add);
    m_sharedBook = context.db && context.db->traits().shared;
    // Enter belongs to the grid (it moves down); no button of this window takes it, and a click
    // on one leaves the keyboard where the typing goes on.
    for (QPushButton* b :
         {m_applyRows, m_save, m_pickButtons[0], m_pickButtons[1], m_pickButtons[2], m_import}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setFocusPolicy(Qt::TabFocus);
    }

    m_model = new EntryGridModel(this);
    m_model->setDataRowCount(20);
    m_view = new EntryGridView(this);
    m_view->setGeometry(0, 57, 792, 496);
    m_view->setGridModel(m_model);

    m_statusBar = new QStatusBar(this);
    m_statusBar->setSizeGripEnabled(false);
    m_statusPanels[0] = new QLabel(QStringLiteral("欢迎使用《青禾客户管理系统》"), m_statusBar);
    m_statusPanels[1] = new QLabel(QStringLiteral("客户姓名为必填项"), m_statusBar);
    m_statusPanels[0]->setMinimumWidth(360);
    m_statusBar->addWidget(m_statusPanels[0]);
    m_statusBar->addWidget(m_statusPanels[1], 1);

    m_controller = std::make_unique<EntryController>(std::move(context), *m_model, *this);
    m_importer = std::make_unique<EntryImporter>(
        *m_model, *this, *m_controller->context().state, *m_controller->context().dialogs,
        m_controller->context().paths.settingsFile, [this] { return m_controller->isSaving(); },
        m_controller->context().db);
    m_importer->setColumnChooser([this](const FileHeader& header, const ColumnFields& proposed,
                                        const ColumnFields& initial, const QString& shownFile) {
        return chooseColumns(header, proposed, initial, shownFile);
    });
    connect(m_import, &QPushButton::clicked, this, [this] {
        m_view->commitEditing();
        m_importer->chooseAndImport();
    });
    // What this window saves after an import is the import's, in the 回收站 and for 撤销.
    connect(m_importer.get(), &EntryImporter::importFinished, this, [this](int added) {
        if (added > 0)
            m_controller->noteImported();
    });
    // Opened to import a file: its rows go in once the grid has its numbered rows.
    if (!m_controller->context().importFile.isEmpty())
        connect(
            m_controller.get(), &EntryController::numberingFinished, this,
            [this] {
                m_importer->importFile(m_controller->context().importFile,
                                       m_controller->context().importChooseColumns);
            },
            Qt::SingleShotConnection);
    connect(m_applyRows, &QPushButton::clicked, this, [this] {
        m_view->commitEditing();
        m_controller->applyEntryRowCount();
    });
    connect(m_rowCount, &QLineEdit::returnPressed, this, [this] {
        if (m_applyRows->isEnabled())
            m_controller->applyEntryRowCount();
    });
    connect(m_save, &QPushButton::clicked, this, [this] {
        m_view->commitEditing();
        m_controller->onSaveClicked();
    });
    for (int i = 0; i < 3; ++i)
        connect(m_pickButtons[i], &QPushButton::clicked, this,
                [this, i] { openPickListEditor(i); });
    connect(m_controller.get(), &EntryController::saveFinished, this, [this] {
        keepACurrentCell();
        if (m_closeAsked)
            close();
    });
    // The Edit fill replaces the rows, and the grid's current cell with them: without one,
    // typing would go nowhere until a cell is clicked.
    connect(m_controller.get(), &EntryController::fillFinished, this, [this] {
        keepACurrentCell();
        if (!m_rowCount->hasFocus())
            m_view->setFocus();
    });

    m_view->pasteRowsNeeded = [this](int needed) { return growForPaste(needed); };
    m_view->pasteDone = [this](int written, int dropped) {
        if (dropped > 0)
            setEntryStatusText(0, QStringLiteral("表格只有 %1 行，粘贴了 %2 行，另外 %3 行没有粘贴")
                                      .arg(m_model->rowCount())
                                      .arg(written)
                                      .arg(dropped));
    };

    setGeometry(50, 50, 950, 638);
    m_view->setFocus();
    m_view->setCurrentIndex(m_model->index(0, 1));
    m_controller->start();
}

EntryWindow::~EntryWindow() {
    m_importer->shutdown();
    // Tasks may still want this window's thread; they finish (and stop touching the controls)
    // before any control goes away.
    m_controller->shutdown();
    m_controller->onEntryWindowClosed();
    m_controller.reset();
}

void EntryWindow::setEntryTitle(const QString& title) {
    setWindowTitle(title);
}

QString EntryWindow::rowCountText() const {
    return m_rowCount->text();
}

void EntryWindow::setRowCountText(const QString& text) {
    m_rowCount->setText(text);
}

void EntryWindow::setRowCountControlsEnabled(bool enabled) {
    m_rowCount->setEnabled(enabled);
    m_applyRows->setEnabled(enabled);
}

void EntryWindow::setSaveControlsEnabled(bool enabled) {
    m_save->setEnabled(enabled);
    m_import->setEnabled(enabled);
    for (QPushButton* b : m_pickButtons)
        b->setEnabled(enabled);
}

void EntryWindow::setEntryStatusText(int panel, const QString& text) {
    if (panel == 0 || panel == 1)
        m_statusPanels[panel]->setText(text);
}

QString EntryWindow::statusText(int panel) const {
    return panel == 0 || panel == 1 ? m_statusPanels[panel]->text() : QString();
}

void EntryWindow::setDatabaseWaiting(bool waiting) {
    if (waiting && !m_textBeforeWait) {
        m_textBeforeWait = statusText(0);
        setEntryStatusText(0, databaseWaitText(m_sharedBook));
    } else if (!waiting && m_textBeforeWait) {
        setEntryStatusText(0, *m_textBeforeWait);
        m_textBeforeWait.reset();
    }
}

void EntryWindow::showCell(int dataRow, int column) {
    const QModelIndex at = m_model->index(dataRow, column);
    if (!at.isValid())
        return;
    m_view->commitEditing();
    m_view->setCurrentIndex(at);
    m_view->scrollTo(at);
    m_view->setFocus();
}

void EntryWindow::keepACurrentCell() {
    if (!m_view->currentIndex().isValid() && m_model->rowCount() > 0)
        m_view->setCurrentIndex(m_model->index(0, 1));
}

void EntryWindow::closeEntryWindow() {
    accept();
}

void EntryWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    layoutEntryWindow();
}

void EntryWindow::layoutEntryWindow() {
    // The outer size, frame included, as the form's numbers are meant.
    const QSize outer = frameGeometry().size();
    m_view->resize(std::max(0, outer.width() - 8), std::max(0, outer.height() - 110));
    m_save->move(outer.width() - 200, m_save->y());
    // "导入表格" sits in the gap between the pick-list buttons and "保存数据": at the form's width
    // there is room for its text only, a wider window gives it its icon as well.
    const int importRight = m_save->x() - 4;
    const int room = importRight - (m_pickButtons[2]->geometry().right() + 5);
    const int withIcon = m_import->fontMetrics().horizontalAdvance(m_import->text()) + 20 + 36;
    if ((room >= withIcon) == m_import->icon().isNull())
        m_import->setIcon(room >= withIcon ? icon("import") : QIcon());
    const int importWidth = std::clamp(room, 0, std::max(withIcon, 120));
    m_import->setGeometry(importRight - importWidth, m_save->y(), importWidth, m_save->height());
    const int h = m_statusBar->sizeHint().height();
    m_statusBar->setGeometry(0, height() - h, width(), h);
}

bool EntryWindow::mayClose() {
    if (m_controller->isSaving()) {
        // Closing now would leave the save's result nowhere to go: close once it is shown.
        m_closeAsked = true;
        setEntryStatusText(0, QStringLiteral("正在保存，保存完毕后关闭窗口……"));
        return false;
    }
    m_closeAsked = false;
    // What was typed is not thrown away without a word.
    const int unsaved = m_model->unsavedRowCount(m_model->rowCount());
    if (unsaved == 0)
        return true;
    const MessageAnswer answer = m_controller->context().dialogs->messageBox(
        {QStringLiteral("表格中还有 %1 行没有保存，确定要关闭吗？").arg(unsaved),
         QStringLiteral("青禾提醒您："), MessageButtons::YesNo, MessageIcon::Question});
    if (answer == MessageAnswer::Yes)
        return true;
    m_view->setFocus();
    return false;
}

void EntryWindow::reject() {
    // Esc, Esc again after an edit was given up, and the title bar's close all come here.
    m_view->commitEditing();
    if (mayClose())
        QDialog::reject();
}

void EntryWindow::closeEvent(QCloseEvent* event) {
    // The dialog's own handling closes through reject(), which asks; the event is ignored when
    // the window stays.
    QDialog::closeEvent(event);
}

void EntryWindow::openPickListEditor(int list) {
    if (list < 0 || list > 2)
        return;
    m_view->commitEditing();
    PickListEditor editor(pickLists()[size_t(list)], m_controller->context().paths,
                          *m_controller->context().dialogs, this);
    if (showPickListEditor)
        showPickListEditor(editor);
    else
        editor.exec();
    // Saved or not, the drop-downs show the files as they are now.
    m_controller->loadPickLists();
    m_view->setFocus();
}

std::optional<ColumnChoice> EntryWindow::chooseColumns(const FileHeader& header,
                                                       const ColumnFields& proposed,
                                                       const ColumnFields& initial,
                                                       const QString& shownFile) {
    ColumnChoiceDialog dialog(header, proposed, initial, shownFile, this);
    const bool accepted =
        showColumnChoice ? showColumnChoice(dialog) : dialog.exec() == QDialog::Accepted;
    m_view->setFocus();
    if (!accepted)
        return std::nullopt;
    return ColumnChoice{dialog.fields(), dialog.remember()};
}

int EntryWindow::growForPaste(int rowsNeeded) {
    EntryState& state = *m_controller->context().state;
    if (state.entryMode != EntryMode::Add || m_controller->isSaving())
        return m_model->rowCount();
    const int rows = std::min(rowsNeeded, kMaxEntryRows);
    if (rows > m_model->rowCount()) {
        m_model->setDataRowCount(rows);
        state.entryRowCount = rows;
        setRowCountText(QString::number(rows));
        m_model->setCentredRows(rows);
        m_model->numberRows(rows);
    }
    return m_model->rowCount();
}

} // namespace qh
