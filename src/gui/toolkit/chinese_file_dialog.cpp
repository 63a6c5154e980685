#include "gui/toolkit/chinese_file_dialog.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

namespace qh {

namespace {

// The columns of QFileSystemModel: name, size, type, date modified.
enum Column { SizeColumn = 1, TypeColumn = 2, DateColumn = 3 };

const QLocale& chinese() {
    static const QLocale locale(QLocale::Chinese, QLocale::China);
    return locale;
}

QString sizeText(qint64 bytes) {
    if (bytes < 1024)
        return QStringLiteral("%1 字节").arg(bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

class ChineseFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || index.column() < SizeColumn ||
            index.column() > DateColumn)
            return QIdentityProxyModel::data(index, role);
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!files)
            return QIdentityProxyModel::data(index, role);
        const QFileInfo info = files->fileInfo(mapToSource(index));
        switch (index.column()) {
        case SizeColumn:
            if (info.isDir())
                return QString();
            return sizeText(info.size());
        case TypeColumn:
            if (info.isRoot())
                return QStringLiteral("磁盘");
            if (info.isDir())
                return QStringLiteral("文件夹");
            // A file's type is its MIME comment, which Qt already gives in the program's locale.
            return QIdentityProxyModel::data(index, role);
        default:
            return chinese().toString(info.lastModified(), QStringLiteral("yyyy/M/d HH:mm"));
        }
    }
};

} // namespace

void prepareChineseFileDialog(QFileDialog& dialog) {
    // The system's own dialog speaks the system's language; ours speaks Chinese.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new ChineseFileColumns(&dialog));
    // Qt sizes the date column for its own shorter dates: the whole date and time gets its
    // room, and the dialog is made wide enough that no column is out of sight.
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!details || details->header()->count() <= DateColumn)
        return;
    QHeaderView* header = details->header();
    const int margin = 4 * details->style()->pixelMetric(QStyle::PM_HeaderMargin);
    const int date = details->fontMetrics().horizontalAdvance(QStringLiteral("2026/12/30 23:59"));
    header->resizeSection(DateColumn, std::max(header->sectionSize(DateColumn), date + margin));
    constexpr int kNameWidth = 240;
    header->resizeSection(0, std::min(header->sectionSize(0), kNameWidth));
    int columns = 0;
    for (int c = 0; c < header->count(); ++c)
        columns += header->sectionSize(c);
    // The sidebar, the frames and the scroll bar beside the list.
    const int besides = 200;
    dialog.resize(std::max(dialog.width(), columns + besides), dialog.height());
}

NewestFirst::NewestFirst(QFileDialog& dialog) : m_dialog(dialog), m_viewMode(dialog.viewMode()) {
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (details)
        m_header = details->header()->saveState();
    dialog.setViewMode(QFileDialog::Detail);
    if (details)
        details->sortByColumn(DateColumn, Qt::DescendingOrder);
}

NewestFirst::~NewestFirst() {
    if (auto* details = m_dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        details && !m_header.isEmpty())
        details->header()->restoreState(m_header);
    m_dialog.setViewMode(QFileDialog::ViewMode(m_viewMode));
}

QString chineseSaveFileName(QWidget* parent, const QString& title, const QString& start,
                            const QString& filter) {
    QFileDialog dialog(parent, title, start, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    prepareChineseFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

} // namespace qh
