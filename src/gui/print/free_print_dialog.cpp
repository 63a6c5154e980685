/*
 * Lets the user choose the columns and layout of a printout, builds the report table in the
 * background and opens its preview. Each initialisation reads the shared print request, lists the
 * grid's titles and then applies the saved settings, an order the saved column ticks depend on.
 * Starting the preview saves the choices if asked, copies them and the grid for the background
 * task, and on completion hides the dialog, which lives on until the preview closes.
 */
#include "gui/print/free_print_dialog.h"

#include "base/background.h"
#include "base/dialog_seam.h"
#include "base/gbk.h"
#include "base/number_text.h"
#include "base/typed_text.h"
#include "gui/print/free_print.h"
#include "gui/print/print_preview_window.h"
#include "print/private_profile.h"
#include "print/report_layout.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>

namespace qh {

namespace {

// The four line styles as the table shows them, in a 16 x 16 picture: a header row on top of two
// data rows, three columns.
QPixmap lineStylePicture(int style) {
    // Style 1 gets both kinds of inner line, 2 neither, 3 the horizontal one and 4 the vertical
    // ones. The outline is given as 15 because drawRect() with a one-pixel pen covers one pixel
    // more than the size passed, which fills the 16.
    QPixmap pm(16, 16);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setPen(QColor(40, 40, 40));
    p.drawRect(0, 0, 15, 15);
    p.drawLine(0, 5, 15, 5); // the header's lower edge, in every style
    if (style == 1 || style == 3)
        p.drawLine(0, 10, 15, 10);
    if (style == 1 || style == 4) {
        p.drawLine(5, 0, 5, 15);
        p.drawLine(10, 0, 10, 15);
    }
    return pm;
}

QPageSize printerDefaultPaper() {
    const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
    if (!printer.isNull() && printer.defaultPageSize().isValid())
        return printer.defaultPageSize();
    // Without a printer: a 210 mm wide sheet.
    return QPageSize(QPageSize::A4);
}

QLabel* label(const QString& text, QWidget* parent, int x, int y, int w, int h = 24) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, w, h);
    return l;
}

} // namespace

FreePrintDialog::FreePrintDialog(QWidget* parent) : QDialog(parent) {
    // close() destroys the dialog but hide() does not. It therefore has to be created with new,
    // and it can wait hidden while its preview is open.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    // A form of fixed size: a title and a close button, nothing to maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("自由打印"));
    setFixedSize(414, 283);
    // Before the font chooser opens on 黑体: the name is to stand for the face printing uses.
    installReportFontSubstitutes();
    // The controls hold no request data yet: the column list stays empty until
    // initFreePrintDialog() runs, which needs the request to be stored first.
    buildControls();
}

FreePrintDialog::~FreePrintDialog() = default;

void FreePrintDialog::buildControls() {
    m_columnGroup = new QGroupBox(QStringLiteral("打印列选择"), this);
    m_columnGroup->setObjectName(QStringLiteral("分组框1"));
    m_columnGroup->setGeometry(8, 4, 124, 234);
    m_columns = new QListWidget(m_columnGroup);
    m_columns->setObjectName(QStringLiteral("选择列表框"));
    m_columns->setGeometry(10, 24, 104, 200);
    m_selectAll = new QCheckBox(QStringLiteral("全选"), this);
    m_selectAll->setObjectName(QStringLiteral("全部选择框"));
    m_selectAll->setGeometry(18, 246, 100, 24);

    // Labels start at lx; fields start at ex and are ew wide, so they end at 208 + 196 = 404, ten
    // pixels inside the 414 of the form.
    const int lx = 146, ex = 208, ew = 196;
    label(QStringLiteral("打印标题"), this, lx, 8, 60)->setObjectName(QStringLiteral("标签1"));
    m_title = new QLineEdit(this);
    m_title->setObjectName(QStringLiteral("标题编辑框"));
    m_title->setGeometry(ex, 8, ew, 24);

    label(QStringLiteral("标题字体"), this, lx, 38, 60)->setObjectName(QStringLiteral("标签5"));
    m_font = new QLineEdit(this);
    m_font->setObjectName(QStringLiteral("字体编辑框"));
    m_font->setGeometry(ex, 38, ew - 30, 24);
    m_fontButton = new QPushButton(QStringLiteral("…"), this);
    m_fontButton->setObjectName(QStringLiteral("按钮3"));
    m_fontButton->setToolTip(QStringLiteral("选择标题字体"));
    m_fontButton->setGeometry(ex + ew - 26, 38, 26, 24);

    label(QStringLiteral("打印纸型"), this, lx, 68, 60)->setObjectName(QStringLiteral("标签2"));
    m_paper = new QComboBox(this);
    m_paper->setObjectName(QStringLiteral("纸型组合框"));
    const char16_t* papers[] = {u"#A3纸", u"#A4纸", u"#A5纸",   u"#B4纸",
                                u"#B5纸", u"#四开", u"#十六开", u"#三十二开"};
    // The item data, 1 to 8, is what the report gets, while the settings file keeps the index, 0
    // to 7. A4 is index 1 with data 2, so a change in the order of the items changes the meaning
    // of saved settings.
    for (int i = 0; i < 8; ++i)
        m_paper->addItem(QString::fromUtf16(papers[i]), i + 1);
    m_paper->setGeometry(ex, 68, 110, 24);

    label(QStringLiteral("打印方向"), this, lx, 98, 60)->setObjectName(QStringLiteral("标签4"));
    m_orientation = new QComboBox(this);
    m_orientation->setObjectName(QStringLiteral("打印方向组合框"));
    m_orientation->addItem(QStringLiteral("#纵向"), 0);
    m_orientation->addItem(QStringLiteral("#横向"), 1);
    m_orientation->setGeometry(ex, 98, 72, 24);

    label(QStringLiteral("每页行数"), this, lx, 128, 60)->setObjectName(QStringLiteral("标签3"));
    m_rows = new QLineEdit(this);
    m_rows->setObjectName(QStringLiteral("行数编辑框"));
    m_rows->setGeometry(ex, 128, 72, 24);

    // Cells whose text does not fit are cut (with "…") unless the seller chooses one of these.
    m_contentWidths = new QCheckBox(QStringLiteral("按内容分配列宽"), this);
    m_contentWidths->setObjectName(QStringLiteral("按内容分配列宽"));
    m_contentWidths->setToolTip(
        QStringLiteral("按各列内容的长短分配纸张的宽度：序号、扣减窄，通讯地址宽"));
    m_contentWidths->setGeometry(ex + 78, 98, ew - 78, 24);
    m_autoRowHeight = new QCheckBox(QStringLiteral("自动行高"), this);
    m_autoRowHeight->setObjectName(QStringLiteral("自动行高"));
    m_autoRowHeight->setToolTip(
        QStringLiteral("每行按其中最长的内容加高，不截断任何文字；“行高”为最小行高"));
    m_autoRowHeight->setGeometry(ex + 78, 128, ew - 78, 24);

    auto* lines = new QGroupBox(QStringLiteral("线条类别:"), this);
    lines->setObjectName(QStringLiteral("分组框2"));
    lines->setGeometry(lx, 156, 258, 46);
    auto* group = new QButtonGroup(this);
    // Each style takes 62 pixels: the buttons stand at 10, 72, 134 and 196, each picture 22 to the
    // right of its button. Array index i holds style i + 1.
    for (int i = 0; i < 4; ++i) {
        auto* b = new QRadioButton(lines);
        b->setObjectName(QStringLiteral("线型%1").arg(i + 1));
        b->setGeometry(10 + 62 * i, 20, 20, 20);
        group->addButton(b, i + 1);
        m_lineStyles[size_t(i)] = b;
        auto* picture = new QLabel(lines);
        picture->setObjectName(QStringLiteral("图片框%1").arg(i + 1));
        picture->setPixmap(lineStylePicture(i + 1));
        picture->setGeometry(32 + 62 * i, 22, 16, 16);
    }
    // The group is exclusive, so with one button checked from the start some style is chosen at
    // all times.
    m_lineStyles[0]->setChecked(true);

    label(QStringLiteral("字体大小:"), this, lx, 210, 62)->setObjectName(QStringLiteral("标签6"));
    m_fontSize = new QLineEdit(this);
    m_fontSize->setObjectName(QStringLiteral("字体大小"));
    m_fontSize->setGeometry(ex, 210, 46, 24);
    label(QStringLiteral("(可为空)"), this, ex + 48, 210, 52)
        ->setObjectName(QStringLiteral("标签14"));
    label(QStringLiteral("行高"), this, ex + 110, 210, 28)->setObjectName(QStringLiteral("标签8"));
    m_rowHeight = new QLineEdit(this);
    m_rowHeight->setObjectName(QStringLiteral("编辑框1"));
    m_rowHeight->setGeometry(ex + 140, 210, ew - 140, 24);

    m_busy = label(QStringLiteral("正在生成打印预览>>"), this, lx, 236, 200, 14);
    m_busy->setObjectName(QStringLiteral("标签7"));
    m_busy->hide();

    m_save = new QCheckBox(QStringLiteral("保存配置"), this);
    m_save->setObjectName(QStringLiteral("保存配置"));
    m_save->setGeometry(lx, 252, 80, 24);
    m_previewButton = new QPushButton(QStringLiteral("打印预览(&P)"), this);
    m_previewButton->setObjectName(QStringLiteral("按钮1"));
    m_previewButton->setGeometry(232, 250, 90, 28);
    // Enter in one of the text fields starts the preview.
    m_previewButton->setDefault(true);
    m_cancelButton = new QPushButton(QStringLiteral("取消(&E)"), this);
    m_cancelButton->setObjectName(QStringLiteral("按钮2"));
    m_cancelButton->setGeometry(326, 250, 78, 28);

    // clicked, not toggled: it fires for the user's action and not for setChecked(), so loading
    // the saved box does not overwrite the saved column ticks.
    connect(m_selectAll, &QCheckBox::clicked, this, [this] { toggleAllColumns(); });
    connect(m_fontButton, &QPushButton::clicked, this, [this] { chooseTitleFont(); });
    connect(m_previewButton, &QPushButton::clicked, this, [this] { startFreePrintPreview(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { close(); });
}

// Looked up in the shared request at each call, so a refilled dialog reads and writes the file
// named by the newest request.
QString FreePrintDialog::settingsPath() const {
    return freePrintRequest().settingsFile;
}

QString FreePrintDialog::readSetting(const char16_t* key, const QString& fallback) const {
    return readProfileString(settingsPath(), freePrintSection(), QStringView(key), fallback);
}

void FreePrintDialog::writeSetting(const char16_t* key, const QString& value) {
    // A settings file that cannot be written costs the remembered choices only; the print goes on.
    writeProfileString(settingsPath(), freePrintSection(), QStringView(key), value);
}

void FreePrintDialog::initFreePrintDialog() {
    const FreePrintRequest& request = freePrintRequest();
    setWindowTitle(request.caption);
    // The columns come first because loadFreePrintSettings() ends by ticking them. The request's
    // title comes last, so it replaces the saved one that was just loaded.
    fillColumnChoices();
    loadFreePrintSettings();
    if (!request.title.isEmpty())
        m_title->setText(request.title);
}

void FreePrintDialog::fillColumnChoices() {
    m_columns->clear();
    const StagingGrid* grid = freePrintRequest().sourceGrid;
    if (!grid)
        return;
    // List row i stands for grid column i, with no gaps; buildFreePrintReport() uses the row
    // number as the source column.
    for (int j = 1; j <= grid->columnCount(); ++j) {
        auto* item = new QListWidgetItem(grid->cellText(0, j - 1), m_columns);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The check state is needed for more than the default: a list item shows no box until it
        // has one, even with the checkable flag.
        item->setCheckState(Qt::Checked);
    }
}

void FreePrintDialog::loadFreePrintSettings() {
    m_title->setText(readSetting(u"标题", QStringLiteral("高级表格自由打印")));
    m_font->setText(readSetting(u"字体", QStringLiteral("黑体,22")));
    // An index outside the items leaves the list without a current item.
    const int paper = roundedNumber(readSetting(u"纸型", QStringLiteral("1")));
    m_paper->setCurrentIndex(paper >= 0 && paper < m_paper->count() ? paper : -1);
    // The fallback 1 is landscape; portrait is 0.
    const int orientation = roundedNumber(readSetting(u"打印方向", QStringLiteral("1")));
    m_orientation->setCurrentIndex(
        orientation >= 0 && orientation < m_orientation->count() ? orientation : -1);
    m_rows->setText(readSetting(u"行数", QString()));
    m_rowHeight->setText(readSetting(u"行高", QStringLiteral("100")));
    const QString style = readSetting(u"线型", QStringLiteral("1"));
    int chosen = 1;
    // The text has to match exactly: "3" chooses style 3, while "9" or an empty value leaves style
    // 1.
    for (int i = 1; i <= 4; ++i) {
        if (style == QString::number(i))
            chosen = i;
    }
    m_lineStyles[size_t(chosen - 1)]->setChecked(true);
    m_fontSize->setText(readSetting(u"字体大小", QString()));
    m_save->setChecked(readSetting(u"保存配置", QStringLiteral("假")) == QStringLiteral("真"));
    // Setting the box is not a click: the column ticks stay as they are.
    m_selectAll->setChecked(readSetting(u"全选", QStringLiteral("假")) == QStringLiteral("真"));
    m_autoRowHeight->setChecked(readSetting(u"自动行高", QStringLiteral("假")) ==
                                QStringLiteral("真"));
    m_contentWidths->setChecked(readSetting(u"按内容分配列宽", QStringLiteral("假")) ==
                                QStringLiteral("真"));
    // Runs after the list is filled, as it compares the number of saved flags with the number of
    // rows. Without usable flags every column stays ticked.
    applySavedColumnChoice();
}

void FreePrintDialog::applySavedColumnChoice() {
    const QString saved = readSetting(u"打印字段", QString());
    if (saved.isEmpty())
        return;
    const QStringList flags = saved.split(u',');
    // Flags saved for another set of columns say nothing about these.
    if (flags.size() != m_columns->count())
        return;
    // Just "0" clears a tick; other text sets it. "1,0,1" on three columns leaves the middle one
    // out.
    for (int i = 0; i < m_columns->count(); ++i)
        m_columns->item(i)->setCheckState(flags[i] == QStringLiteral("0") ? Qt::Unchecked
                                                                          : Qt::Checked);
}

void FreePrintDialog::toggleAllColumns() {
    const Qt::CheckState state = m_selectAll->isChecked() ? Qt::Checked : Qt::Unchecked;
    for (int i = 0; i < m_columns->count(); ++i)
        m_columns->item(i)->setCheckState(state);
}

void FreePrintDialog::chooseTitleFont() {
    DialogSeam* dialogs = freePrintRequest().dialogs;
    if (!dialogs)
        return;
    // The field reads "family,size". "黑体,22" gives that family at 22 points; a family without a
    // size gives 0 here and falls back to 22 below, as does a size of zero or less.
    const QStringList parts = m_font->text().split(u',');
    FontDialogRequest request;
    request.family = parts.value(0).trimmed();
    request.pointSize = parts.size() > 1 ? roundedNumber(parts[1]) : 0;
    if (request.pointSize <= 0)
        request.pointSize = 22;
    request.owner = this;
    // Without a choice the field keeps its text. A choice is written back in the same
    // "family,size" form, so it can be parsed again.
    if (const std::optional<FontChoice> chosen = dialogs->chooseFont(request))
        m_font->setText(chosen->family + QLatin1Char(',') + QString::number(chosen->pointSize));
}

int FreePrintDialog::selectedLineStyle() const {
    for (int i = 0; i < 4; ++i) {
        if (m_lineStyles[size_t(i)]->isChecked())
            return i + 1;
    }
    return 1;
}

// Saving comes before the report is checked, so the choices are remembered even when
// buildFreePrintReport() then stops because no column is ticked.
void FreePrintDialog::startFreePrintPreview() {
    const QString style = QString::number(selectedLineStyle());
    if (m_save->isChecked()) {
        writeSetting(u"标题", trimSpaces(m_title->text()));
        QString flags;
        for (int i = 0; i < m_columns->count(); ++i)
            flags += m_columns->item(i)->checkState() == Qt::Checked ? QStringLiteral("1,")
                                                                     : QStringLiteral("0,");
        // Drops the last comma. Three columns with the middle one off give "1,0,1," and then
        // "1,0,1"; with the comma left on, splitting would yield four flags for three columns and
        // applySavedColumnChoice() would ignore them.
        flags.chop(1);
        writeSetting(u"打印字段", flags);
        writeSetting(u"字体", trimSpaces(m_font->text()));
        // The index is saved, not the item data, because loading passes it to setCurrentIndex().
        // With nothing selected it is -1, which loads as no selection again.
        writeSetting(u"纸型", QString::number(m_paper->currentIndex()));
        writeSetting(u"打印方向", QString::number(m_orientation->currentIndex()));
        writeSetting(u"行数", trimSpaces(m_rows->text()));
        writeSetting(u"线型", style);
        writeSetting(u"字体大小", trimSpaces(m_fontSize->text()));
        writeSetting(u"行高", trimSpaces(m_rowHeight->text()));
        writeSetting(u"保存配置", QStringLiteral("真"));
        writeSetting(u"全选",
                     m_selectAll->isChecked() ? QStringLiteral("真") : QStringLiteral("假"));
        writeSetting(u"自动行高",
                     m_autoRowHeight->isChecked() ? QStringLiteral("真") : QStringLiteral("假"));
        writeSetting(u"按内容分配列宽",
                     m_contentWidths->isChecked() ? QStringLiteral("真") : QStringLiteral("假"));
    } else {
        // Just the box itself is recorded. Values saved earlier stay in the file and are loaded
        // the next time.
        writeSetting(u"保存配置", QStringLiteral("假"));
    }
    const FreePrintRequest& request = freePrintRequest();
    buildFreePrintReport(request.sourceWindow, request.sourceGrid);
}

void FreePrintDialog::buildFreePrintReport(QWidget* sourceWindow, const StagingGrid* sourceGrid) {
    DialogSeam* dialogs = freePrintRequest().dialogs;
    if (!dialogs || !sourceGrid)
        return; // no print command asked for this dialog
    // The disabled button stops clicks, but this method can also be called directly; the flag
    // keeps a second build from starting before the first has ended.
    if (m_building)
        return;

    FreePrintChoices choices;
    for (int i = 0; i < m_columns->count(); ++i) {
        if (m_columns->item(i)->checkState() == Qt::Checked) {
            choices.titles << m_columns->item(i)->text();
            // Titles and source columns grow together, so entry k of both describes the same
            // printed column. With the first and third of three ticked, the source columns are 0
            // and 2.
            choices.sourceColumns.push_back(i);
        }
    }
    if (choices.sourceColumns.empty()) {
        dialogs->messageBox({QStringLiteral("当前没有可打印的内容，请选择要打印的列。"),
                             QStringLiteral("青禾提醒您："), MessageButtons::Ok, MessageIcon::None,
                             this});
        return;
    }

    // The trimmed title becomes the dialog's caption, and the report's title is read from there.
    setWindowTitle(trimSpaces(m_title->text()));
    choices.title = windowTitle();
    choices.titleFont = m_font->text();
    // 0 stands for no paper selected, which is why the item data starts at 1. Orientation already
    // uses 0 for portrait, so there -1 marks the missing selection.
    choices.paper = m_paper->currentIndex() >= 0 ? m_paper->currentData().toInt() : 0;
    choices.orientation =
        m_orientation->currentIndex() >= 0 ? m_orientation->currentData().toInt() : -1;
    // These three go on as typed, as text, so an empty field stays distinct from a number.
    choices.rowsPerPage = m_rows->text();
    choices.fontSize = m_fontSize->text();
    choices.rowHeight = m_rowHeight->text();
    choices.autoRowHeight = m_autoRowHeight->isChecked();
    choices.contentWidths = m_contentWidths->isChecked();
    choices.lineStyle = 0;
    for (int i = 0; i < 4; ++i) {
        if (m_lineStyles[size_t(i)]->isChecked())
            choices.lineStyle = i + 1;
    }
    // Asked once, so the table is laid out for the same paper that the preview is given.
    const QPageSize printerPaper = printerDefaultPaper();
    // The table of a long list takes a while: it is built beside the dialog, which says so
    // meanwhile and takes no second click.
    m_building = true;
    // The completion handler below undoes these steps one by one; a step added here needs its
    // counterpart there. The override cursor applies to the whole application and stays until it
    // is restored.
    m_previewButton->setEnabled(false);
    m_busy->show();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The first function works on its own copies of the choices, the grid and the paper and
    // touches no widget. The grid has to be copied because another print command may refill it
    // while the table is being built.
    runInBackground(
        this,
        [choices, grid = *sourceGrid, printerPaper] {
            return std::make_shared<ReportTable>(buildFreePrintTable(choices, grid, printerPaper));
        },
        [this, dialogs, sourceWindow = QPointer<QWidget>(sourceWindow), printerPaper,
         title = choices.title](std::shared_ptr<ReportTable> table) {
            // Cleared before anything is shown, so the dialog is out of its busy state by the time
            // the preview opens.
            m_building = false;
            m_previewButton->setEnabled(true);
            m_busy->hide();
            QApplication::restoreOverrideCursor();
            // Hidden rather than closed: closing would delete the dialog, and with it the
            // connection that waits for the preview's end.
            hide();
            // The table is moved out, as nothing else reads it afterwards. The source window is
            // held through a QPointer, so if it has gone by now the preview gets null instead of a
            // dangling pointer. Once m_preview is set, requestFreePrint() no longer reuses this
            // dialog.
            m_preview = new PrintPreviewWindow(std::move(*table), printerPaper, title, *dialogs,
                                               sourceWindow);
            // The preview says when it has gone; the dialog goes with it.
            connect(m_preview, &PrintPreviewWindow::previewClosed, this, [this] { close(); });
            m_preview->show();
            m_preview->raise();
            m_preview->activateWindow();
        });
}

} // namespace qh
