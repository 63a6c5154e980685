/*
 * Lists the bin's records in a table dialog where the user can search them, restore the selected
 * ones or empty the bin. A refresh reads a listing in the background, then hands it to
 * showListing, which fills the model and sets the message and the buttons. Restoring and emptying
 * are passed to the functions in Actions; when these report back, the window reads the listing
 * again instead of changing rows itself. Two flags, one for a read and one for a command in
 * progress, must both be clear before a new command starts.
 */
#include "gui/bulk/recycle_bin_window.h"

#include "base/background.h"
#include "base/number_text.h"
#include "bulk/bin_restore.h"
#include "db/customer_database.h"
#include "gui/toolkit/list_selection.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace qh {

namespace {

// Null becomes an empty cell. A whole number in a field of kind Number takes the same formatting
// as a double, so both storage forms look alike; in other fields its digits are printed as they
// are. Whatever is left must hold a QString, or std::get throws.
QString valueText(const SqlValue& v, int f) {
    if (std::holds_alternative<std::nullptr_t>(v))
        return {};
    if (const auto* d = std::get_if<double>(&v))
        return formatNumberText(*d);
    if (const auto* i = std::get_if<qint64>(&v))
        return fieldKind(f) == FieldKind::Number ? formatNumberText(double(*i))
                                                 : QString::number(*i);
    return std::get<QString>(v);
}

} // namespace

// ---------------------------------------------------------------- the model

void RecycleBinModel::setRecords(std::vector<BinRecord> records) {
    // The swap has to sit between the two reset calls: views drop their indexes and selection on a
    // reset, so no old row number is used against the new records.
    beginResetModel();
    m_records = std::move(records);
    endResetModel();
}

int RecycleBinModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_records.size());
}

int RecycleBinModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QString RecycleBinModel::restoreText(const BinRecord& r) {
    // The two optional states decide the text: both present means the record was changed, only
    // before means it was removed, and without before there is nothing to go back to, so restoring
    // takes the customer out.
    if (r.before && r.after)
        return QStringLiteral("改回原来的内容");
    if (r.before)
        return QStringLiteral("放回客户");
    return QStringLiteral("去掉这个客户");
}

QString RecycleBinModel::cellText(int row, int column) const {
    if (row < 0 || row >= rowCount())
        return {};
    const BinRecord& r = m_records[size_t(row)];
    switch (column) {
    case 0:
        return QDateTime::fromMSecsSinceEpoch(r.at).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case 1:
        return binActionText(r.action);
    case 2:
        return restoreText(r);
    default: {
        // Field 0 gets no column: column 3 gives 3 - 3 + 1 = field 1, and the last column,
        // kColumns - 1, gives field kCount - 1.
        const int f = column - kLeadColumns + 1;
        return f < field::kCount ? valueText(r.values[size_t(f)], f) : QString();
    }
    }
}

QVariant RecycleBinModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return cellText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole && index.column() >= kLeadColumns)
        return QVariant::fromValue(customerField(index.column() - kLeadColumns + 1).listAlignment |
                                   Qt::AlignVCenter);
    return {};
}

QVariant RecycleBinModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case 0:
        return QStringLiteral("时间");
    case 1:
        return QStringLiteral("操作");
    case 2:
        return QStringLiteral("恢复时");
    default:
        return fieldCaption(section - kLeadColumns + 1);
    }
}

// ---------------------------------------------------------------- the window

RecycleBinWindow::RecycleBinWindow(CustomerDatabase& db, Actions actions, QWidget* parent)
    : QDialog(parent), m_db(db), m_actions(std::move(actions)) {
    m_readers.setMaxThreadCount(1);
    setWindowTitle(QStringLiteral("回收站"));
    resize(960, 520);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("搜索："), this));
    m_search = new QLineEdit(this);
    m_search->setClearButtonEnabled(true);
    m_search->setPlaceholderText(QStringLiteral("客户姓名、电话、地址、单号、备注……"));
    bar->addWidget(m_search, 1);
    auto* find = new QPushButton(QStringLiteral("搜索"), this);
    // An auto-default button in a dialog is also clicked by Enter; with this off, Enter in the
    // search box starts one search through returnPressed and nothing else.
    find->setAutoDefault(false);
    bar->addWidget(find);
    layout->addLayout(bar);

    m_model = new RecycleBinModel(this);
    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setShowGrid(false);
    m_table->verticalHeader()->hide();
    // Fixed rows of one height derived from the font spare the view from measuring the contents of
    // thousands of rows.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->horizontalHeader()->resizeSection(0, 140);
    m_table->horizontalHeader()->resizeSection(1, 64);
    m_table->horizontalHeader()->resizeSection(2, 100);
    // The inverse of the mapping in cellText: field f sits in column kLeadColumns + f - 1.
    for (int f = field::kId + 1; f < field::kCount; ++f)
        m_table->horizontalHeader()->resizeSection(RecycleBinModel::kLeadColumns + f - 1,
                                                   customerField(f).listWidth);
    layout->addWidget(m_table, 1);

    m_info = new QLabel(this);
    m_info->setWordWrap(true);
    layout->addWidget(m_info);
    auto* buttons = new QHBoxLayout;
    m_restore = new QPushButton(QStringLiteral("恢复所选"), this);
    m_empty = new QPushButton(QStringLiteral("清空回收站"), this);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    for (QPushButton* b : {m_restore, m_empty, close})
        b->setAutoDefault(false);
    buttons->addWidget(m_restore);
    buttons->addStretch(1);
    buttons->addWidget(m_empty);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(find, &QPushButton::clicked, this, [this] { refresh(); });
    connect(m_search, &QLineEdit::returnPressed, this, [this] { refresh(); });
    connect(m_restore, &QPushButton::clicked, this, [this] { restoreSelected(); });
    connect(m_empty, &QPushButton::clicked, this, [this] { emptyAll(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Connected only after setModel, because setModel gives the view a new selection model and a
    // connection to the earlier one would miss the changes.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateButtons(); });
    connect(m_table, &QTableView::doubleClicked, this, [this] { restoreSelected(); });
    updateButtons();
    refresh();
}

RecycleBinWindow::~RecycleBinWindow() {
    // A listing still being read posts to nothing once the window is gone.
    m_readers.waitForDone();
}

void RecycleBinWindow::refresh() {
    // Numbers the read so that only the newest is shown: if a second search starts while read 1
    // runs, m_reads is 2 when read 1 reports, its listing is dropped, and m_reading stays set
    // until read 2 arrives.
    const quint64 read = ++m_reads;
    m_reading = true;
    updateButtons();
    m_info->setText(QStringLiteral("正在读取回收站……"));
    // Copied here because the background task must not touch the widgets.
    const QString search = m_search->text();
    runInBackground(
        this, [&db = m_db, search] { return listBin(db, search, kShownRecords); },
        [this, read](const BinListing& listing) {
            // A later search has started meanwhile: its listing is the one to show.
            if (read != m_reads)
                return;
            m_reading = false;
            showListing(listing);
        },
        &m_readers);
}

void RecycleBinWindow::showListing(const BinListing& listing) {
    m_found = listing.found;
    m_model->setRecords(listing.records);
    if (!listing.status.ok) {
        m_info->setText(QStringLiteral("回收站不可用：%1").arg(listing.status.reason));
        // A failed read counts as nothing found, which keeps the empty button disabled.
        m_found = 0;
    } else if (listing.found == 0) {
        m_info->setText(
            m_search->text().trimmed().isEmpty()
                ? QStringLiteral("回收站是空的。删除、修改、批量备注和导入过的客户在这里"
                                 "保留 %1 天。")
                      .arg(m_db.binKeepDays())
                : QStringLiteral("回收站中没有找到“%1”。").arg(m_search->text().trimmed()));
    } else {
        QString text =
            QStringLiteral("回收站中有 %1 个客户（保留 %2 天）。选择后点“恢复所选”找回。")
                .arg(listing.found)
                .arg(m_db.binKeepDays());
        // With 7200 found and 5000 listed, the text gives both numbers, so the seller knows that
        // older records need a search.
        if (listing.found > qint64(listing.records.size()))
            text += QStringLiteral("这里显示最新的 %1 个，请用搜索找其他的。")
                        .arg(listing.records.size());
        m_info->setText(text);
    }
    // Needed even if the user selected nothing: a model reset clears the selection without
    // emitting selectionChanged.
    updateButtons();
    Q_EMIT refreshed();
}

void RecycleBinWindow::updateButtons() {
    const bool idle = !m_reading && !m_working;
    m_restore->setEnabled(idle && m_table->selectionModel()->hasSelection());
    m_empty->setEnabled(idle && m_found > 0);
}

void RecycleBinWindow::restoreSelected() {
    // A double click arrives here without passing the button, so its disabled state is no
    // protection and the check is repeated.
    if (isBusy() || !m_actions.restore)
        return;
    // The rows are turned into entry and record id pairs at once; row numbers would mean other
    // records after the next listing.
    std::vector<BinItem> items;
    for (const int row : selectedRowIndices(m_table->selectionModel()))
        items.push_back({m_model->record(row).entry, m_model->record(row).id});
    if (items.empty())
        return;
    m_working = true;
    updateButtons();
    m_info->setText(QStringLiteral("正在恢复，请稍等……"));
    // Told only while this window is there: the restore goes on when it is closed.
    m_actions.restore(std::move(items),
                      [this, alive = QPointer(this)](const RestoreOutcome& outcome) {
                          // Must precede any use of a member, since this may be destroyed by the
                          // time the outcome arrives.
                          if (!alive)
                              return;
                          m_working = false;
                          // The outcome goes out through tell because refresh overwrites the info
                          // label.
                          if (m_actions.tell)
                              m_actions.tell(restoredText(outcome));
                          refresh();
                      });
}

void RecycleBinWindow::emptyAll() {
    if (isBusy() || !m_actions.empty)
        return;
    // Without an ask function the emptying starts directly.
    if (m_actions.ask &&
        !m_actions.ask(
            QStringLiteral("确定要清空回收站吗？\n回收站中的 %1 个客户将被永久删除，不能再"
                           "找回。")
                .arg(m_found)))
        return;
    m_working = true;
    updateButtons();
    m_actions.empty([this, alive = QPointer(this)](const DbStatus& st) {
        if (!alive)
            return;
        m_working = false;
        if (!st.ok && m_actions.tell)
            m_actions.tell(QStringLiteral("回收站没有清空：%1").arg(st.reason));
        // Runs after a failure too: the buttons were disabled above, and they come back when the
        // new listing is shown.
        refresh();
    });
}

} // namespace qh
