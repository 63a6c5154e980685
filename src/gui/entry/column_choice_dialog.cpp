/*
 * Builds a table with one row per file column, each holding the column's title, its sample values
 * and a combo box of target fields. The combo boxes, kept in file-column order, are the only
 * record of the choice: fields() reads them back and nothing else stores it. Whenever a box
 * changes, checkChoice() rereads them all, rewrites the problem text, tints clashing rows and
 * switches the import button. The dialog writes no data itself; the caller takes fields() and
 * remember() from it.
 */
#include "gui/entry/column_choice_dialog.h"

#include "base/customer_fields.h"
#include "base/typed_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qh {

namespace {

// checkChoice() colours the first two columns by number, since those hold table items while the
// third holds combo boxes.
constexpr int kTitleColumn = 0, kSamplesColumn = 1, kFieldColumn = 2;

} // namespace

ColumnChoiceDialog::ColumnChoiceDialog(const FileHeader& header, const ColumnFields& proposed,
                                       const ColumnFields& initial, const QString& shownFile,
                                       QWidget* parent)
    : QDialog(parent), m_header(header) {
    setWindowTitle(QStringLiteral("选择各列导入到哪里"));
    auto* layout = new QVBoxLayout(this);

    // For row 3 this reads "第 3 行", and with a sheet named Sheet1 it becomes "工作表“Sheet1”第 3 行".
    // The two values go into one arg() call, which fills both places in a single pass, so a "%1"
    // inside a sheet name is not replaced by mistake. The same holds for the file name below.
    QString where = QStringLiteral("第 %1 行").arg(header.rowNumber);
    if (!header.sheetName.isEmpty())
        where = QStringLiteral("工作表“%1”%2").arg(header.sheetName, where);
    auto* intro =
        new QLabel(QStringLiteral("文件：%1\n标题行在%2。请为每一列选择它导入到哪个字段，不要的列选"
                                  "“不导入”。")
                       .arg(shownFile, where),
                   this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_table = new QTableWidget(int(header.columns.size()), 3, this);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("文件中的列"), QStringLiteral("前几行的内容"), QStringLiteral("导入到")});
    m_table->verticalHeader()->setVisible(false);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    for (size_t i = 0; i < header.columns.size(); ++i) {
        const FileColumn& c = header.columns[i];
        const int row = int(i);
        auto* title = new QTableWidgetItem(shownColumnName(c));
        // proposed may be shorter than the list of columns; a column past its end counts as -1,
        // not named, and gets no tooltip.
        const int named = i < proposed.size() ? proposed[i] : -1;
        // What the program made of the title, for the seller to check.
        if (named > 0 && !isFieldCaption(named, c.title))
            title->setToolTip(QStringLiteral("这个标题一般是“%1”").arg(fieldCaption(named)));
        m_table->setItem(row, kTitleColumn, title);
        auto* samples = new QTableWidgetItem(c.samples.join(QStringLiteral("、")));
        samples->setToolTip(c.samples.join(u'\n'));
        m_table->setItem(row, kSamplesColumn, samples);

        auto* box = new QComboBox(m_table);
        box->addItem(QStringLiteral("不导入"), -1);
        // The loop starts after kId, so the ID is never offered as a target. Each entry carries
        // its field number as item data, which is what fields() and findData() work with, not the
        // position in the list.
        for (int f = field::kId + 1; f < field::kCount; ++f)
            box->addItem(fieldCaption(f), f);
        const int chosen = i < initial.size() ? initial[i] : -1;
        // findData() gives -1 for a field that is not in the list, such as kId; max() turns that
        // into entry 0, "不导入".
        box->setCurrentIndex(std::max(0, box->findData(chosen)));
        // Connected only after the starting entry is set. An earlier connection would run
        // checkChoice() while m_problem and m_import are still null.
        connect(box, &QComboBox::currentIndexChanged, this, [this] { checkChoice(); });
        m_table->setCellWidget(row, kFieldColumn, box);
        // Pushed in the order of header.columns, so place i in m_boxes, in fields() and in
        // m_header.columns is the same column.
        m_boxes.push_back(box);
    }
    m_table->horizontalHeader()->setSectionResizeMode(kTitleColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(kSamplesColumn, QHeaderView::Stretch);
    // Wide enough for the longest field's name in its box.
    int boxWidth = 0;
    for (const QComboBox* box : m_boxes)
        boxWidth = std::max(boxWidth, box->sizeHint().width());
    m_table->horizontalHeader()->setSectionResizeMode(kFieldColumn, QHeaderView::Fixed);
    // A widest box of 150 pixels gives a column of 154; one of 80 gives 124, because 120 is the
    // least.
    m_table->setColumnWidth(kFieldColumn, std::max(boxWidth, 120) + 4);
    layout->addWidget(m_table, 1);

    m_problem = new QLabel(this);
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #b00020;"));
    layout->addWidget(m_problem);

    m_remember = new QCheckBox(QStringLiteral("以后导入标题相同的文件时照这样导入"), this);
    m_remember->setChecked(true);
    layout->addWidget(m_remember);

    auto* buttons = new QDialogButtonBox(this);
    m_import = buttons->addButton(QStringLiteral("导入"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The height grows by 34 pixels a column within limits: 3 columns give 302, raised to 360; 10
    // give 540; 20 give 880, cut to 640.
    resize(720, std::clamp(200 + 34 * int(header.columns.size()), 360, 640));
    // The starting choice sent no signal, so it is checked here, once the label and the button
    // exist.
    checkChoice();
}

// One entry per file column in file order, -1 where the column is not imported.
ColumnFields ColumnChoiceDialog::fields() const {
    ColumnFields out;
    for (const QComboBox* box : m_boxes)
        out.push_back(box->currentData().toInt());
    return out;
}

bool ColumnChoiceDialog::remember() const {
    return m_remember->isChecked();
}

// place must be a valid column index, as it is not checked. A changed entry reaches checkChoice()
// through the box's signal; choosing the entry already shown emits nothing, and the last check
// still holds.
void ColumnChoiceDialog::chooseField(int place, int field) {
    QComboBox* box = m_boxes[size_t(place)];
    box->setCurrentIndex(std::max(0, box->findData(field)));
}

void ColumnChoiceDialog::checkChoice() {
    const ColumnFields chosen = fields();
    QStringList problems;
    const std::vector<int> contested = contestedFields(chosen);
    for (const int f : contested) {
        // Gathers the titles of all columns that chose this field, so that one message names them
        // together.
        QStringList columns;
        for (size_t i = 0; i < chosen.size(); ++i) {
            if (chosen[i] == f)
                columns << shownColumnName(m_header.columns[i]);
        }
        problems << QStringLiteral("%1都选了“%2”，一个字段只能对应一列，请把其中一列改成别的字段"
                                   "或“不导入”。")
                        .arg(columns.join(QStringLiteral("和")), fieldCaption(f));
    }
    for (size_t i = 0; i < chosen.size(); ++i) {
        const bool clash =
            std::find(contested.begin(), contested.end(), chosen[i]) != contested.end();
        // The background is set on rows without a clash too: the empty brush removes the tint left
        // from an earlier choice.
        for (int c = 0; c < 2; ++c) {
            if (QTableWidgetItem* item = m_table->item(int(i), c))
                item->setBackground(clash ? QColor(0xFF, 0xE4, 0xE1) : QBrush());
        }
    }
    const bool named = std::find(chosen.begin(), chosen.end(), int(field::kName)) != chosen.end();
    if (!named)
        problems << QStringLiteral("没有一列导入到“客户姓名”：没有客户姓名的行不能保存。");
    m_problem->setText(problems.join(u'\n'));
    m_problem->setVisible(!problems.isEmpty());
    // Only a field chosen twice blocks the import. A missing customer name is shown as a problem,
    // yet the button stays on.
    m_import->setEnabled(contested.empty());
}

} // namespace qh
