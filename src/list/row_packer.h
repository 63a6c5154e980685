#pragma once

#include "base/customer_fields.h"
#include "base/number_text.h"
#include "db/customer_database.h"
#include "list/customer_list_model.h"
#include "list/pinyin.h"
#include "list/search_statement.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

namespace qh {

// Turns the statement's rows into the list's packed rows: list column 0 the id, column 1 the
// running number, then each field in the column after its own place, numbers as the list
// writes them.
class RowPacker {
public:
    // pinyin: a server's search by pinyin, matched as the rows are read.
    RowPacker(const SearchStatement& st, const std::optional<PinyinMatcher>& pinyin)
        : m_st(st), m_pinyin(pinyin) {
        for (int f = 0; f < field::kCount; ++f)
            m_kinds[f] = fieldKind(f);
    }

    // Numbers in the shortest text that reads back as the stored double instead of the list's
    // "%.13g": for a workbook, whose cells keep the 15 digits a spreadsheet shows. Zero and what
    // is not finite keep the list's text.
    void setStoredNumbers(bool stored) { m_storedNumbers = stored; }

    // The row is one of the list's: a server's rows are a superset of a pinyin search's.
    bool accepts(const ResultSet& rs) const {
        if (!m_pinyin)
            return true;
        const bool accepted = m_st.pinyinAcceptColumn >= 0 &&
                              rs.utf8At(m_st.pinyinAcceptColumn) == QByteArrayView("t");
        return accepted || m_pinyin->matches(rs.utf8At(m_st.pinyinColumn)) != m_st.pinyinNegate;
    }

    // The cells of the row the statement is at, with running number seq (none for 0); valid
    // until the next step. x1 and x2 get the deduction and the amount.
    const std::array<QByteArrayView, RowBatch::kColumns>& pack(const ResultSet& rs, int seq,
                                                               double* x1, double* x2) {
        if (m_anyStored) {
            m_stored.fill({});
            m_anyStored = false;
        }
        const qint64 id = rs.integer64At(field::kId);
        m_cells[0] =
            QByteArrayView(m_idText, std::to_chars(m_idText, m_idText + 24, id).ptr - m_idText);
        m_cells[listColumnOf(field::kId)] =
            seq > 0 ? QByteArrayView(m_seqText,
                                     std::to_chars(m_seqText, m_seqText + 16, seq).ptr - m_seqText)
                    : QByteArrayView();
        for (int f = field::kId + 1; f < field::kCount; ++f) {
            if (m_kinds[f] != FieldKind::Number) {
                m_cells[listColumnOf(f)] = listCell(rs.utf8At(f), m_cut[f]);
                continue;
            }
            const double v = rs.doubleAt(f);
            const int length =
                m_storedNumbers && v != 0 && std::isfinite(v)
                    ? int(std::to_chars(m_numberText[f], m_numberText[f] + 40, v).ptr -
                          m_numberText[f])
                    : formatNumberChars(v, m_numberText[f], 40);
            m_cells[listColumnOf(f)] = QByteArrayView(m_numberText[f], length);
            if (!m_storedNumbers && listTextLosesDigits(v)) {
                m_stored[listColumnOf(f)] = QByteArrayView(
                    m_storedText[f],
                    std::to_chars(m_storedText[f], m_storedText[f] + 40, v).ptr - m_storedText[f]);
                m_anyStored = true;
            }
            if (f == field::kDeduction)
                *x1 = v;
            else if (f == field::kAmount)
                *x2 = v;
        }
        return m_cells;
    }

    // For the row last packed, by list column: the shortest text that reads back as the stored
    // number, where the list's text rounds away digits a spreadsheet keeps (the list keeps it
    // beside the row, see StoredNumbers); null for a row without one, as nearly all are. Valid
    // until the next row.
    const std::array<QByteArrayView, RowBatch::kColumns>* storedNumbers() const {
        return m_anyStored ? &m_stored : nullptr;
    }

private:
    const SearchStatement& m_st;
    const std::optional<PinyinMatcher>& m_pinyin;
    char m_idText[24], m_seqText[16];
    char m_numberText[field::kCount][40];
    char m_storedText[field::kCount][40];
    QByteArray m_cut[field::kCount]; // texts cut short for a list cell
    FieldKind m_kinds[field::kCount];
    bool m_storedNumbers = false;
    std::array<QByteArrayView, RowBatch::kColumns> m_cells;
    std::array<QByteArrayView, RowBatch::kColumns> m_stored;
    bool m_anyStored = false;
};

} // namespace qh
