#pragma once

#include "entry/entry_controller.h"
#include "entry/entry_import.h"

#include <QDialog>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace qh {

class ColumnChoiceDialog;
class EntryGridModel;
class EntryGridView;
class EntryImporter;

// The modal window in which customers are added ("添加新客户") or the selected ones edited
// ("修改客户信息"): a row count, three pick-list buttons, "保存数据", the grid and a status bar.
class EntryWindow : public QDialog, public EntryControls {
    Q_OBJECT
public:
    explicit EntryWindow(EntryContext context, QWidget* parent = nullptr);
    ~EntryWindow() override;

    // EntryControls
    void setEntryTitle(const QString& title) override;
    QString rowCountText() const override;
    void setRowCountText(const QString& text) override;
    void setRowCountControlsEnabled(bool enabled) override;
    void setSaveControlsEnabled(bool enabled) override;
    void setEntryStatusText(int panel, const QString& text) override;
    void setDatabaseWaiting(bool waiting) override;
    void showCell(int dataRow, int column) override;
    void closeEntryWindow() override;

    // Handlers, public so that tests drive them as the toolkit would.
    void layoutEntryWindow();
    void openPickListEditor(int list); // 0 agents, 1 products, 2 statuses

    EntryController& controller() { return *m_controller; }
    EntryGridModel& grid() { return *m_model; }
    EntryGridView* gridView() const { return m_view; }
    QLineEdit* rowCountEdit() const { return m_rowCount; }
    QPushButton* rowCountButton() const { return m_applyRows; }
    QPushButton* saveButton() const { return m_save; }
    // "导入表格", shown in Add mode only.
    QPushButton* importButton() const { return m_import; }
    EntryImporter& importer() { return *m_importer; }
    QPushButton* pickListButton(int list) const { return m_pickButtons[list]; }
    QString statusText(int panel) const;

    // Tests replace how the pick-list editor is shown (it is modal).
    std::function<void(QDialog&)> showPickListEditor;
    // ... and how the choice of a file's columns is shown: true when the seller chose "导入".
    std::function<bool(ColumnChoiceDialog&)> showColumnChoice;

public Q_SLOTS:
    void reject() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // A wait for the book is another computer's save (databaseWaitText).
    bool m_sharedBook = false;
    // True when the window may close now: no save runs (otherwise it closes once the save has
    // ended) and no row holds what is not saved, or the user said to close all the same.
    bool mayClose();
    // After the rows were replaced or removed: typing goes to a cell again.
    void keepACurrentCell();
    // Grows the grid for a paste in Add mode; returns the rows it has then.
    int growForPaste(int rowsNeeded);
    std::optional<ColumnChoice> chooseColumns(const FileHeader& header,
                                              const ColumnFields& proposed,
                                              const ColumnFields& initial,
                                              const QString& shownFile);

    EntryGridModel* m_model = nullptr;
    EntryGridView* m_view = nullptr;
    QLineEdit* m_rowCount = nullptr;
    QPushButton* m_applyRows = nullptr;
    QPushButton* m_pickButtons[3] = {nullptr, nullptr, nullptr};
    QPushButton* m_save = nullptr;
    QPushButton* m_import = nullptr;
    QStatusBar* m_statusBar = nullptr;
    QLabel* m_statusPanels[2] = {nullptr, nullptr};
    bool m_closeAsked = false;
    // Panel 0 as it was before a wait for the database took it over.
    std::optional<QString> m_textBeforeWait;
    std::unique_ptr<EntryController> m_controller;
    std::unique_ptr<EntryImporter> m_importer;
};

} // namespace qh
