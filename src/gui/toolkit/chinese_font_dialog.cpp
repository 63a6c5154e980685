/*
 * Fills a list of font families and a list of sizes, and redraws a bold sample when the family or
 * size changes. Each family row carries two names: its text, which goes back to the caller, and
 * under kFaceRole the installed face the sample is drawn in. The size edit alone holds the size;
 * the size list only writes into it. The constructor fills both lists and picks the opening family
 * and size before it connects their signals, so it draws the first sample itself.
 */
#include "gui/toolkit/chinese_font_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qh {

namespace {

constexpr int kFaceRole = Qt::UserRole;

// The names reports print in, and the face the system shows each one with: the first face it is
// given in place of the name, when no font of that name is installed.
// (Qt keeps substitutes in lower case, and lists a family under its name in the user's language:
// 文泉驿正黑 in a Chinese desktop. The face is named as the family list names it.)
QList<QPair<QString, QString>> standInNames() {
    QList<QPair<QString, QString>> out;
    for (const QString& name : {QStringLiteral("黑体"), QStringLiteral("宋体")}) {
        if (QFontDatabase::hasFamily(name))
            continue;
        const QStringList substitutes = QFont::substitutes(name);
        // The first installed substitute wins: with A missing and B and C installed, the name is
        // paired with B. A name with no installed substitute gets no pair, and so no row.
        for (const QString& substitute : substitutes) {
            if (QFontDatabase::hasFamily(substitute)) {
                // The constructor looks this name up among the listed families by exact text, so
                // it has to be spelled as the family list spells it.
                out.append({name, QFontInfo(QFont(substitute)).family()});
                break;
            }
        }
    }
    return out;
}

} // namespace

ChineseFontDialog::ChineseFontDialog(const QString& family, int pointSize, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("选择字体"));

    m_families = new QListWidget(this);
    m_families->setObjectName(QStringLiteral("字体列表"));
    const QList<QPair<QString, QString>> standIns = standInNames();
    QStringList faces;
    for (const auto& [name, face] : standIns) {
        auto* item = new QListWidgetItem(name, m_families);
        item->setData(kFaceRole, face);
        faces << face;
    }
    QStringList others;
    for (const QString& f : QFontDatabase::families(QFontDatabase::SimplifiedChinese)) {
        // A face already listed under a report name is left out here, so it does not get a second
        // row.
        if (!QFontDatabase::isPrivateFamily(f) && !faces.contains(f))
            others << f;
    }
    std::sort(others.begin(), others.end());
    for (const QString& f : others) {
        auto* item = new QListWidgetItem(f, m_families);
        item->setData(kFaceRole, f);
    }

    m_size = new QLineEdit(this);
    m_size->setObjectName(QStringLiteral("字号"));
    m_size->setValidator(new QIntValidator(1, 512, m_size));
    m_sizes = new QListWidget(this);
    m_sizes->setObjectName(QStringLiteral("字号列表"));
    for (int s : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72})
        m_sizes->addItem(QString::number(s));

    auto* sampleBox = new QGroupBox(QStringLiteral("示例"), this);
    m_sample = new QLabel(QStringLiteral("青禾客户管理系统 AaBb 123"), sampleBox);
    m_sample->setObjectName(QStringLiteral("示例"));
    m_sample->setAlignment(Qt::AlignCenter);
    m_sample->setMinimumHeight(64);
    auto* sampleLayout = new QVBoxLayout(sampleBox);
    sampleLayout->addWidget(m_sample);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("字体(&F)："), this), 0, 0);
    grid->addWidget(m_families, 1, 0, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("大小(&S)："), this), 0, 1);
    grid->addWidget(m_size, 1, 1);
    grid->addWidget(m_sizes, 2, 1);
    grid->addWidget(sampleBox, 3, 0, 1, 2);
    grid->addWidget(buttons, 4, 0, 1, 2);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 1);
    resize(420, 380);

    // Opens on the family named, or on the one the system would show for that name.
    int chosen = -1;
    const QString face = QFontInfo(QFont(family)).family();
    for (int i = 0; i < m_families->count() && chosen < 0; ++i) {
        if (m_families->item(i)->text().compare(family, Qt::CaseInsensitive) == 0)
            chosen = i;
    }
    for (int i = 0; i < m_families->count() && chosen < 0; ++i) {
        if (m_families->item(i)->data(kFaceRole).toString() == face)
            chosen = i;
    }
    // With no match the first row is taken.
    m_families->setCurrentRow(std::max(chosen, 0));
    m_size->setText(QString::number(pointSize > 0 ? pointSize : 22));
    // A size outside the list, such as 13, stays in the edit with no row picked for it.
    const QList<QListWidgetItem*> sized = m_sizes->findItems(m_size->text(), Qt::MatchExactly);
    if (!sized.isEmpty())
        m_sizes->setCurrentItem(sized.first());

    connect(m_families, &QListWidget::currentRowChanged, this, [this] { updateSample(); });
    // Setting the edit's text sets off its textChanged, which redraws the sample.
    connect(m_sizes, &QListWidget::currentTextChanged, this, [this](const QString& text) {
        if (!text.isEmpty())
            m_size->setText(text);
    });
    connect(m_size, &QLineEdit::textChanged, this, [this] { updateSample(); });
    updateSample();
}

QString ChineseFontDialog::family() const {
    const QListWidgetItem* item = m_families->currentItem();
    return item ? item->text() : QString();
}

int ChineseFontDialog::pointSize() const {
    // Text that is not a number, an empty edit included, gives 0.
    return m_size->text().toInt();
}

void ChineseFontDialog::updateSample() {
    const QListWidgetItem* item = m_families->currentItem();
    QFont f(item ? item->data(kFaceRole).toString() : QString());
    // Large sizes are shown as large as the sample's room allows.
    f.setPointSize(std::clamp(pointSize(), 6, 28));
    f.setBold(true);
    m_sample->setFont(f);
}

} // namespace qh
