#pragma once

#include "print/free_print_report.h"

#include <QDialog>
#include <QPointer>

#include <array>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace qh {

class PrintPreviewWindow;
class StagingGrid;

// The free-print dialog "自由打印": which columns, title and title font, paper, orientation, rows
// per page, line style, body font height and row height; remembers them in print.ini and opens
// the print preview. Modeless; hidden while its preview is open and closed when that closes.
class FreePrintDialog : public QDialog {
    Q_OBJECT
public:
    explicit FreePrintDialog(QWidget* parent = nullptr);
    ~FreePrintDialog() override;

    // Handlers, public so that tests drive them as the toolkit would.
    void initFreePrintDialog();
    void fillColumnChoices();
    void loadFreePrintSettings();
    void applySavedColumnChoice();
    void toggleAllColumns();
    void chooseTitleFont();
    void startFreePrintPreview();
    void buildFreePrintReport(QWidget* sourceWindow, const StagingGrid* sourceGrid);

    // Line style 1..4 as the radio buttons stand; 1 when none is selected.
    int selectedLineStyle() const;
    QString settingsPath() const;

    QListWidget* columnList() const { return m_columns; }
    QCheckBox* selectAllBox() const { return m_selectAll; }
    QLineEdit* titleEdit() const { return m_title; }
    QLineEdit* fontEdit() const { return m_font; }
    QPushButton* fontButton() const { return m_fontButton; }
    QComboBox* paperCombo() const { return m_paper; }
    QComboBox* orientationCombo() const { return m_orientation; }
    QLineEdit* rowsEdit() const { return m_rows; }
    QRadioButton* lineStyleButton(int style) const { return m_lineStyles.at(size_t(style - 1)); }
    QLineEdit* fontSizeEdit() const { return m_fontSize; }
    QLineEdit* rowHeightEdit() const { return m_rowHeight; }
    QCheckBox* saveBox() const { return m_save; }
    QCheckBox* autoRowHeightBox() const { return m_autoRowHeight; }
    QCheckBox* contentWidthsBox() const { return m_contentWidths; }
    QPushButton* previewButton() const { return m_previewButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QLabel* busyLabel() const { return m_busy; }
    PrintPreviewWindow* previewWindow() const { return m_preview; }
    // The preview's table is being built, beside the dialog.
    bool isBuildingPreview() const { return m_building; }

private:
    void buildControls();
    void writeSetting(const char16_t* key, const QString& value);
    QString readSetting(const char16_t* key, const QString& fallback) const;

    QGroupBox* m_columnGroup = nullptr;
    QListWidget* m_columns = nullptr;
    QCheckBox* m_selectAll = nullptr;
    QLineEdit* m_title = nullptr;
    QLineEdit* m_font = nullptr;
    QPushButton* m_fontButton = nullptr;
    QComboBox* m_paper = nullptr;
    QComboBox* m_orientation = nullptr;
    QLineEdit* m_rows = nullptr;
    std::array<QRadioButton*, 4> m_lineStyles{};
    QLineEdit* m_fontSize = nullptr;
    QLineEdit* m_rowHeight = nullptr;
    QCheckBox* m_save = nullptr;
    QCheckBox* m_autoRowHeight = nullptr;
    QCheckBox* m_contentWidths = nullptr;
    QPushButton* m_previewButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QLabel* m_busy = nullptr;
    QPointer<PrintPreviewWindow> m_preview;
    // The preview's table is being built.
    bool m_building = false;
};

} // namespace qh
