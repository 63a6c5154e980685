#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace qh {

// Every length of a report (row heights, column widths, font heights, margins) is in 0.1 mm.

// A block of cells: its first row and column (both counted from 1) and how many of each.
struct CellRange {
    int row = 1;
    int column = 1;
    int rowCount = 1;
    int columnCount = 1;

    int lastRow() const { return row + rowCount - 1; }
    int lastColumn() const { return column + columnCount - 1; }
    bool isEmpty() const { return rowCount <= 0 || columnCount <= 0; }
    bool contains(int r, int c) const {
        return r >= row && r <= lastRow() && c >= column && c <= lastColumn();
    }
    bool operator==(const CellRange&) const = default;
};

enum FontStyleBit { FontBold = 1, FontItalic = 2, FontUnderline = 4, FontStrikeOut = 8 };

// Border bits of a range: its four outer edges, and the lines inside it.
enum BorderBit {
    BorderLeft = 1,
    BorderTop = 2,
    BorderRight = 4,
    BorderBottom = 8,
    BorderInnerRows = 16,
    BorderInnerColumns = 32,
};

// The page settings of a report, in the order the print settings have always been kept.
struct PrintSettings {
    int paper = 0; // 1..8: A3, A4, A5, B4, B5, 四开, 十六开, 三十二开; else the printer's own
    int orientation = 0; // 1 landscape, anything else portrait
    int leftMargin = 230;
    int topMargin = 230;
    int rightMargin = 230;
    int bottomMargin = 230;
    int pageNumberPosition = 0; // 0 none; 1..3 top left, centre, right; 4..6 bottom left .. right
    // Options of the print dialog a table was saved with; kept as they are, nothing here uses them.
    int option8 = 0;
    int option9 = 0;
    int option10 = 0;
    QString option11;
    int option12 = 0;
    int option13 = 0;
    int whichPages = 0; // 0 all, 1 odd only, 2 even only
    int rangeKind = 0;  // 0 everything, 1 pages from..to, 2 rows from..to
    int rangeFrom = 0;
    int rangeTo = 0;
    int rowsPerPage = 0; // body rows on a page after the repeating rows; 0 = as many as fit
    int zoom = 100;      // percent; -1 = scaled so that all columns fill the printable width

    bool operator==(const PrintSettings&) const = default;
};

// How one cell's text is drawn.
struct CellFormat {
    QString fontName;
    int fontHeight = 40; // the font's cell height
    int fontStyle = 0;   // FontStyleBit
    int alignment = 1;   // 1..9: three rows of left, centre, right; top, middle, bottom
    bool operator==(const CellFormat&) const = default;
};

// Which rows and columns of a report follow their texts instead of keeping the sizes set on them;
// fitReportToPage applies it for the sheet the report is laid out on.
struct ContentFit {
    CellRange cells{1, 1, 0, 0}; // the cells whose texts count (none by default)
    bool rowHeights = false;   // each row as tall as its tallest cell needs, minRowHeight at least
    bool columnWidths = false; // the printable width shared out by the columns' content
    int minRowHeight = 0;
    bool operator==(const ContentFit&) const = default;
};

// A report as a grid of cells with texts, fonts, alignment, border lines, row heights, column
// widths, merged ranges, repeating top rows and page settings. A plain value: copies are
// independent. Rows and columns are counted from 1; a range reaching past the table is cut off at
// its edge when it is applied.
//
// Built for a million rows: each row's texts are one packed UTF-8 block, and formats and borders
// are kept as the ranges they were set on (a report sets a dozen), not per cell.
class ReportTable {
public:
    static constexpr int kDefaultColumnWidth = 200;
    static constexpr int kDefaultRowHeight = 50;

    ReportTable() = default;
    ReportTable(int rows, int columns);
    ReportTable(const ReportTable& other);
    ReportTable& operator=(const ReportTable& other);
    ReportTable(ReportTable&&) noexcept = default;
    ReportTable& operator=(ReportTable&&) noexcept = default;

    int rowCount() const { return int(m_rows.size()); }
    int columnCount() const { return int(m_widths.size()); }

    // New empty columns before column `before` (columnCount() + 1 appends); cells, widths,
    // formats, borders and merges right of them move along.
    void insertColumns(int before, int count);
    void appendRows(int count = 1);
    void reserveRows(int rows);

    void setCellText(int row, int column, QStringView text);
    // Texts of cells column, column + 1, ... of one row in one go: how a report fills its rows.
    void setRowTextsUtf8(int row, int column, const QByteArrayView* texts, int count);
    QString cellText(int row, int column) const;
    QByteArrayView cellUtf8(int row, int column) const;

    // One cell over the range, showing the text of the range's first cell.
    void merge(CellRange range);
    const std::vector<CellRange>& mergedRanges() const { return m_merges; }
    const CellRange* mergedRangeAt(int row, int column) const;

    void setFontName(CellRange range, const QString& name);
    void setFontHeight(CellRange range, int height);
    void setFontStyle(CellRange range, int bits);
    void setAlignment(CellRange range, int code);
    void setDefaultFormat(const CellFormat& format) { m_defaultFormat = format; }
    const CellFormat& defaultFormat() const { return m_defaultFormat; }
    CellFormat cellFormat(int row, int column) const;

    void setColumnWidth(int first, int count, int width);
    int columnWidth(int column) const;
    long long totalWidth() const;
    void setRowHeight(int first, int count, int height);
    int rowHeight(int row) const;

    // Lines are added: bits not given leave the lines already set as they were.
    void setBorders(CellRange range, int bits);
    struct BorderRule {
        CellRange range;
        int bits = 0;
    };
    const std::vector<BorderRule>& borderRules() const { return m_borders; }

    void setRepeatingRows(int count) { m_repeatingRows = count < 0 ? 0 : count; }
    int repeatingRows() const { return m_repeatingRows; }

    void setContentFit(const ContentFit& fit) { m_fit = fit; }
    const ContentFit& contentFit() const { return m_fit; }

    // Rows (from 1, ascending) from which on the format of some cell may differ from the row
    // above: where a format rule begins or where one has ended.
    std::vector<int> formatBreaks() const;

    PrintSettings pageSettings() const { return m_settings; }
    void setPageSettings(const PrintSettings& settings) { m_settings = settings; }

    // Bytes the table holds: texts, row index, heights, widths, ranges.
    size_t memoryBytes() const;

private:
    enum class FormatKind { FontName, FontHeight, FontStyle, Alignment };
    struct FormatRule {
        CellRange range;
        FormatKind kind;
        int value = 0;
        QString text;
    };

    std::optional<CellRange> clipped(CellRange range) const;
    void addFormat(CellRange range, FormatKind kind, int value, const QString& text = {});
    const char* storeRow(int firstColumn, const QByteArrayView* cells, int count);
    void shiftColumns(CellRange& range, int before, int count) const;

    // Per row: its packed texts, or null while the row is empty.
    std::vector<const char*> m_rows;
    std::vector<int> m_heights;
    std::vector<int> m_widths;
    // The blocks the rows are packed into; shared (never written again) between copies.
    std::vector<std::shared_ptr<char[]>> m_blocks;
    size_t m_blockBytes = 0;
    char* m_cursor = nullptr;
    size_t m_left = 0;

    std::vector<CellRange> m_merges;
    std::vector<FormatRule> m_formats;
    std::vector<BorderRule> m_borders;
    CellFormat m_defaultFormat{QStringLiteral("宋体"), 40, 0, 1};
    int m_repeatingRows = 0;
    PrintSettings m_settings;
    ContentFit m_fit;
};

} // namespace qh
