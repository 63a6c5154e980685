#include "print/report_layout.h"

#include "base/safe_file.h"
#include "print/cell_text.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace qh {

namespace {

// Lines are 0.15 mm on paper, and never thinner than one pixel of the device.
constexpr double kLineWidth = 1.5;
constexpr int kPageNumberHeight = 40;
constexpr int kPageNumberGap = 40;

Qt::Alignment alignmentFor(int code) {
    static const Qt::Alignment table[9] = {
        Qt::AlignLeft | Qt::AlignTop,
        Qt::AlignHCenter | Qt::AlignTop,
        Qt::AlignRight | Qt::AlignTop,
        Qt::AlignLeft | Qt::AlignVCenter,
        Qt::AlignCenter,
        Qt::AlignRight | Qt::AlignVCenter,
        Qt::AlignLeft | Qt::AlignBottom,
        Qt::AlignHCenter | Qt::AlignBottom,
        Qt::AlignRight | Qt::AlignBottom,
    };
    return code >= 1 && code <= 9 ? table[code - 1] : table[0];
}

// Whether a rule draws the line between two rows shown one above the other on a page (0 stands
// for no row). Rows that meet on a page count as neighbours, so a frame closes at every page
// break and the repeated header joins the rows below it.
bool horizontalLine(const ReportTable::BorderRule& rule, int above, int below, int column) {
    const bool a = above > 0 && rule.range.contains(above, column);
    const bool b = below > 0 && rule.range.contains(below, column);
    return (a && b && (rule.bits & BorderInnerRows)) || (a && !b && (rule.bits & BorderBottom)) ||
           (!a && b && (rule.bits & BorderTop));
}

// The same for the line between two neighbouring columns (0 or columns + 1 stand for none).
bool verticalLine(const ReportTable::BorderRule& rule, int row, int left, int right) {
    const bool a = left > 0 && rule.range.contains(row, left);
    const bool b = rule.range.contains(row, right);
    return (a && b && (rule.bits & BorderInnerColumns)) || (a && !b && (rule.bits & BorderRight)) ||
           (!a && b && (rule.bits & BorderLeft));
}

// A cell's text in lines of exactly the font's height, as a font's cell height is meant: the
// WenQuanYi faces would otherwise space their lines a fifth wider than the fonts reports name.
// Lines break as breakTextLines says, the same breaks a report measures its rows by. A text with
// more lines than the cell holds shows the first ones from the top, the last of them ending in
// "…", so the beginning can be read and the cut is seen. text is the cell's room (without its
// padding), cell the whole cell: a line taller than the room still shows, centred in the cell.
void drawCellText(QPainter& painter, const QRectF& text, const QRectF& cell,
                  std::u32string_view chars, const QFont& font, GlyphAdvances& advances,
                  int lineHeight, Qt::Alignment align, std::vector<TextLine>& lines) {
    const double width = std::max(text.width(), 1.0);
    breakTextLines(chars, advances, width, lines);
    const int total = int(lines.size());
    const int fitting = int(std::floor((text.height() + 0.01) / lineHeight));
    const int drawn = std::clamp(fitting, 1, total);
    const double block = double(drawn) * lineHeight;
    double top = text.top();
    QRectF room = text;
    if (block > text.height() + 0.01)
        room = QRectF(text.left(), cell.top(), text.width(), cell.height());
    if (total <= drawn || block > text.height() + 0.01) {
        if (align & Qt::AlignVCenter)
            top = room.top() + (room.height() - block) / 2;
        else if (align & Qt::AlignBottom)
            top = room.bottom() - block;
        else
            top = room.top();
    }
    const QFontMetricsF metrics(font, painter.device());
    const double natural = metrics.ascent() + metrics.descent();
    // One character wider than the cell, or one line taller than it: cut at the cell's lines.
    bool clip = block > cell.height() + 0.01;
    for (int i = 0; i < drawn; ++i)
        clip = clip || lines[size_t(i)].width > width + 0.01;
    if (clip) {
        painter.save();
        painter.setClipRect(cell, Qt::IntersectClip);
    }
    painter.setFont(font);
    for (int i = 0; i < drawn; ++i) {
        const TextLine& line = lines[size_t(i)];
        std::u32string_view part = chars.substr(size_t(line.start), size_t(line.length));
        double lineWidth = line.width;
        QString shown;
        if (i + 1 == drawn && drawn < total) {
            // The last line shown of a text that goes on: as much as fits before "…".
            const double ellipsis = advances.of(U'…');
            while (!part.empty() && (lineWidth + ellipsis > width + 0.01 || part.back() == U' ' ||
                                     part.back() == 0x3000)) {
                lineWidth -= advances.of(part.back());
                part.remove_suffix(1);
            }
            lineWidth = std::max(lineWidth, 0.0) + ellipsis;
            shown = QString::fromUcs4(part.data(), qsizetype(part.size())) + QChar(0x2026);
        } else {
            shown = QString::fromUcs4(part.data(), qsizetype(part.size()));
        }
        double x = text.left();
        if (align & Qt::AlignRight)
            x += width - lineWidth;
        else if (align & Qt::AlignHCenter)
            x += (width - lineWidth) / 2;
        const double baseline =
            top + i * double(lineHeight) + (lineHeight - natural) / 2 + metrics.ascent();
        painter.drawText(QPointF(x, baseline), shown);
    }
    if (clip)
        painter.restore();
}

bool sameMerge(const ReportTable& t, int r1, int c1, int r2, int c2) {
    const CellRange* m = t.mergedRangeAt(r1, c1);
    return m && m->contains(r2, c2);
}

} // namespace

double PageGeometry::width() const {
    const QSizeF mm = paper.size(QPageSize::Millimeter);
    return 10.0 * (orientation == QPageLayout::Landscape ? mm.height() : mm.width());
}

double PageGeometry::height() const {
    const QSizeF mm = paper.size(QPageSize::Millimeter);
    return 10.0 * (orientation == QPageLayout::Landscape ? mm.width() : mm.height());
}

QPageLayout PageGeometry::deviceLayout() const {
    return QPageLayout(paper, orientation, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

QPageSize paperForCode(int code, const QPageSize& printerPaper) {
    static const int windowsIds[8] = {8, 9, 11, 12, 13, 15, 93, 94};
    if (code >= 1 && code <= 8) {
        const QPageSize::PageSizeId id = QPageSize::id(windowsIds[code - 1]);
        if (id != QPageSize::Custom)
            return QPageSize(id);
    }
    return printerPaper.isValid() ? printerPaper : QPageSize(QPageSize::A4);
}

PageGeometry pageGeometryFor(const PrintSettings& s, const QPageSize& printerPaper) {
    PageGeometry g;
    g.paper = paperForCode(s.paper, printerPaper);
    g.orientation = s.orientation == 1 ? QPageLayout::Landscape : QPageLayout::Portrait;
    g.leftMargin = s.leftMargin;
    g.topMargin = s.topMargin;
    g.rightMargin = s.rightMargin;
    g.bottomMargin = s.bottomMargin;
    return g;
}

bool columnsWiderThanPage(const ReportTable& table, const PageGeometry& page) {
    return double(table.totalWidth()) > page.printableWidth();
}

ReportPagination paginateReport(const ReportTable& table, const PageGeometry& page) {
    ReportPagination p;
    const PrintSettings s = table.pageSettings();
    const long long total = table.totalWidth();
    if (s.zoom == -1)
        p.scale =
            total > 0 && page.printableWidth() > 0 ? page.printableWidth() / double(total) : 1.0;
    else if (s.zoom > 0)
        p.scale = s.zoom / 100.0;

    const int rows = table.rowCount();
    const int repeating = std::min(table.repeatingRows(), rows);
    long long repeatHeight = 0;
    for (int r = 1; r <= repeating; ++r)
        repeatHeight += std::max(table.rowHeight(r), 0);
    const double room = page.printableHeight() / p.scale - double(repeatHeight);

    p.endRow = rows + 1;
    int row = repeating + 1;
    if (row > rows) {
        p.firstRows.push_back(row); // the repeating rows alone
        return p;
    }
    p.firstRows.reserve(size_t(rows - repeating) / 16 + 1);
    // With rows per page r, a page takes r rows, or fewer when fewer fit: no row may run off the
    // sheet. Pages that took fewer than asked are counted, so the preview can say so.
    const int asked = s.rowsPerPage > 0 ? s.rowsPerPage : 0;
    while (row <= rows) {
        p.firstRows.push_back(row);
        long long used = 0;
        int taken = 0;
        bool full = false;
        while (row <= rows && (asked == 0 || taken < asked)) {
            const long long h = std::max(table.rowHeight(row), 0);
            if (taken > 0 && double(used + h) > room + 1e-6) {
                full = true;
                break;
            }
            used += h;
            ++row;
            ++taken;
        }
        if (asked > 0 && full) {
            p.askedRowsPerPage = asked;
            p.fewestFitting = p.fewestFitting == 0 ? taken : std::min(p.fewestFitting, taken);
            p.mostFitting = std::max(p.mostFitting, taken);
        }
    }
    return p;
}

void installReportFontSubstitutes() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Zen Hei Mono has half-width digits and Latin letters as 宋体 has: an 11-digit phone
        // number at height 40 is 22 mm wide, and fits a 26.5 mm column instead of wrapping.
        const QStringList song = {QStringLiteral("WenQuanYi Zen Hei Mono"),
                                  QStringLiteral("WenQuanYi Micro Hei Mono"),
                                  QStringLiteral("WenQuanYi Zen Hei")};
        const QStringList hei = {QStringLiteral("WenQuanYi Zen Hei"),
                                 QStringLiteral("WenQuanYi Micro Hei")};
        const QStringList songNames = {QStringLiteral("宋体"), QStringLiteral("新宋体"),
                                       QStringLiteral("SimSun"), QStringLiteral("NSimSun")};
        const QStringList heiNames = {QStringLiteral("黑体"), QStringLiteral("SimHei")};
        for (const QString& n : songNames) {
            if (!QFontDatabase::hasFamily(n))
                QFont::insertSubstitutions(n, song);
        }
        for (const QString& n : heiNames) {
            if (!QFontDatabase::hasFamily(n))
                QFont::insertSubstitutions(n, hei);
        }
    });
}

QFont reportFont(const QString& name, int height, int style) {
    installReportFontSubstitutes();
    QFont f(name.trimmed().isEmpty() ? QStringLiteral("宋体") : name.trimmed());
    f.setPixelSize(std::max(height, 1));
    f.setBold(style & FontBold);
    f.setItalic(style & FontItalic);
    f.setUnderline(style & FontUnderline);
    f.setStrikeOut(style & FontStrikeOut);
    // The same advances on screen, paper and PDF, so a text wraps alike everywhere.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

void paintReportPage(QPainter& painter, const ReportTable& table, const PageGeometry& page,
                     const ReportPagination& pages, int pageIndex) {
    if (pageIndex < 0 || pageIndex >= pages.pageCount())
        return;
    const int columns = table.columnCount();
    const int repeating = std::min(table.repeatingRows(), table.rowCount());

    // The rows this page shows, top to bottom, and where each begins.
    std::vector<int> shown;
    shown.reserve(size_t(repeating + pages.pageEndRow(pageIndex) - pages.pageFirstRow(pageIndex)));
    for (int r = 1; r <= repeating; ++r)
        shown.push_back(r);
    for (int r = pages.pageFirstRow(pageIndex); r < pages.pageEndRow(pageIndex); ++r)
        shown.push_back(r);
    std::vector<double> ys(shown.size() + 1, 0.0);
    for (size_t i = 0; i < shown.size(); ++i)
        ys[i + 1] = ys[i] + std::max(table.rowHeight(shown[i]), 0);
    std::vector<double> xs(size_t(columns) + 1, 0.0);
    for (int c = 1; c <= columns; ++c)
        xs[size_t(c)] = xs[size_t(c) - 1] + std::max(table.columnWidth(c), 0);

    painter.save();
    painter.translate(page.leftMargin, page.topMargin);
    painter.scale(pages.scale, pages.scale);
    painter.setPen(Qt::black);

    // Texts.
    CellFormat current;
    QFont font;
    GlyphAdvances* advances = nullptr;
    bool haveFont = false;
    std::u32string chars;
    std::vector<TextLine> lines;
    for (size_t i = 0; i < shown.size(); ++i) {
        const int r = shown[i];
        if (ys[i + 1] <= ys[i])
            continue; // a row of height 0 shows no text
        for (int c = 1; c <= columns; ++c) {
            int lastColumn = c;
            size_t lastShown = i;
            if (const CellRange* m = table.mergedRangeAt(r, c)) {
                if (m->row != r || m->column != c)
                    continue;
                lastColumn = m->lastColumn();
                while (lastShown + 1 < shown.size() &&
                       shown[lastShown + 1] == shown[lastShown] + 1 &&
                       shown[lastShown + 1] <= m->lastRow())
                    ++lastShown;
            }
            const QByteArrayView utf8 = table.cellUtf8(r, c);
            if (utf8.isEmpty())
                continue;
            const CellFormat f = table.cellFormat(r, c);
            if (f.fontHeight <= 0)
                continue;
            if (!haveFont || f.fontName != current.fontName || f.fontHeight != current.fontHeight ||
                f.fontStyle != current.fontStyle) {
                font = reportFont(f.fontName, f.fontHeight, f.fontStyle);
                advances = &glyphAdvancesFor(font);
                current = f;
                haveFont = true;
            }
            const QRectF cell(QPointF(xs[size_t(c) - 1], ys[i]),
                              QPointF(xs[size_t(lastColumn)], ys[lastShown + 1]));
            const QRectF inner =
                cell.adjusted(kCellPaddingX, kCellPaddingY, -kCellPaddingX, -kCellPaddingY);
            decodeUtf8(utf8, chars);
            drawCellText(painter, inner, cell, chars, font, *advances, f.fontHeight,
                         alignmentFor(f.alignment), lines);
        }
    }

    // Lines.
    const double devicePerUnit =
        std::hypot(painter.deviceTransform().m11(), painter.deviceTransform().m12());
    const double onePixel = devicePerUnit > 0 ? 1.0 / devicePerUnit : 1.0;
    QPen pen(Qt::black);
    pen.setWidthF(std::max(kLineWidth / pages.scale, onePixel));
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    const std::vector<ReportTable::BorderRule>& rules = table.borderRules();
    if (!rules.empty()) {
        std::vector<QLineF> lines;
        // Between shown rows (and above the first, below the last): runs of columns.
        double lastY = -1;
        std::vector<char> drawnAtY(size_t(columns) + 1, 0);
        for (size_t k = 0; k <= shown.size(); ++k) {
            const int above = k > 0 ? shown[k - 1] : 0;
            const int below = k < shown.size() ? shown[k] : 0;
            const double y = ys[k];
            if (y != lastY) {
                std::fill(drawnAtY.begin(), drawnAtY.end(), 0);
                lastY = y;
            }
            int runStart = 0;
            for (int c = 1; c <= columns + 1; ++c) {
                bool on = false;
                if (c <= columns && !drawnAtY[size_t(c)] &&
                    !(above && below && sameMerge(table, above, c, below, c))) {
                    for (const ReportTable::BorderRule& rule : rules) {
                        if (horizontalLine(rule, above, below, c)) {
                            on = true;
                            break;
                        }
                    }
                }
                if (on) {
                    drawnAtY[size_t(c)] = 1;
                    if (!runStart)
                        runStart = c;
                } else if (runStart) {
                    lines.emplace_back(xs[size_t(runStart) - 1], y, xs[size_t(c) - 1], y);
                    runStart = 0;
                }
            }
        }
        // Between columns (and left of the first, right of the last): runs of shown rows.
        for (int c = 0; c <= columns; ++c) {
            const double x = xs[size_t(c)];
            size_t runStart = 0;
            bool inRun = false;
            for (size_t i = 0; i <= shown.size(); ++i) {
                bool on = false;
                if (i < shown.size() && ys[i + 1] > ys[i]) {
                    const int r = shown[i];
                    if (!(c >= 1 && c < columns && sameMerge(table, r, c, r, c + 1))) {
                        for (const ReportTable::BorderRule& rule : rules) {
                            if (verticalLine(rule, r, c, c + 1)) {
                                on = true;
                                break;
                            }
                        }
                    }
                } else if (i < shown.size()) {
                    continue; // a row of height 0 neither starts nor ends a line
                }
                if (on && !inRun) {
                    runStart = i;
                    inRun = true;
                } else if (!on && inRun) {
                    lines.emplace_back(x, ys[runStart], x, ys[i]);
                    inRun = false;
                }
            }
        }
        painter.drawLines(lines.data(), int(lines.size()));
    }
    painter.restore();

    // The page number, in the margin, at the sheet's scale.
    const PrintSettings s = table.pageSettings();
    const int position = s.pageNumberPosition;
    if (position >= 1 && position <= 6) {
        painter.save();
        painter.setPen(Qt::black);
        const QFont font = reportFont(QStringLiteral("宋体"), kPageNumberHeight, 0);
        painter.setFont(font);
        const double lineHeight = QFontMetricsF(font, painter.device()).height();
        const double left = page.leftMargin;
        const double right = page.width() - page.rightMargin;
        const double top = position <= 3 ? page.topMargin - kPageNumberGap - lineHeight
                                         : page.height() - page.bottomMargin + kPageNumberGap;
        const int column = (position - 1) % 3;
        const Qt::Alignment h = column == 0   ? Qt::AlignLeft
                                : column == 1 ? Qt::AlignHCenter
                                              : Qt::AlignRight;
        painter.drawText(QRectF(left, top, right - left, lineHeight), int(h | Qt::AlignTop),
                         QStringLiteral("第 %1 页").arg(pageIndex + 1));
        painter.restore();
    }
}

WriteResult writeReportPdf(QIODevice& out, const ReportTable& table, const PageGeometry& page,
                           const ReportPagination& pages, const QString& title,
                           const std::function<bool(int, int)>& progress) {
    QPdfWriter writer(&out);
    writer.setResolution(1200);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("青禾客户管理系统"));
    writer.setPageLayout(page.deviceLayout());
    QPainter painter;
    if (!painter.begin(&writer))
        return {false, QStringLiteral("无法开始写入PDF")};
    const double unit = writer.resolution() / 254.0;
    const int total = pages.pageCount();
    for (int i = 0; i < total; ++i) {
        if (i > 0 && !writer.newPage()) {
            painter.end();
            return {false, QStringLiteral("无法开始新的一页")};
        }
        painter.save();
        painter.scale(unit, unit);
        paintReportPage(painter, table, page, pages, i);
        painter.restore();
        if (progress && !progress(i + 1, total)) {
            painter.end();
            return {false, QStringLiteral("已取消")};
        }
    }
    if (!painter.end())
        return {false, QStringLiteral("PDF没有写完")};
    return {true, {}};
}

WriteResult saveReportPdf(const QString& fileName, const ReportTable& table,
                          const PageGeometry& page, const ReportPagination& pages,
                          const QString& title, const std::function<bool(int, int)>& progress) {
    return saveWhole(fileName, [&](QIODevice& out) {
        return writeReportPdf(out, table, page, pages, title, progress);
    });
}

} // namespace qh
