#pragma once

#include "base/customer_fields.h"
#include "list/customer_list_model.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <vector>

namespace qh::test {

// A row of the list as the statistics read it: the list's own texts ("%.13g" numbers).
struct StatsRow {
    const char* date = "2024-01-01";
    const char* agent = "";
    const char* name = "";
    const char* phone = "";
    const char* product = "";
    const char* deduction = "0";
    const char* amount = "0";
    const char* status = "";
};

// The rows put into a list as a load puts them.
inline void fillList(CustomerListModel& list, const std::vector<StatsRow>& rows) {
    RowBatch batch;
    int n = 0;
    for (const StatsRow& r : rows) {
        std::array<QByteArray, RowBatch::kColumns> cells;
        cells[0] = QByteArray::number(++n);
        cells[1] = QByteArray::number(n);
        cells[size_t(listColumnOf(field::kTradeDate))] = r.date;
        cells[size_t(listColumnOf(field::kAgent))] = r.agent;
        cells[size_t(listColumnOf(field::kName))] = r.name;
        cells[size_t(listColumnOf(field::kPhone))] = r.phone;
        cells[size_t(listColumnOf(field::kProduct))] = r.product;
        cells[size_t(listColumnOf(field::kDeduction))] = r.deduction;
        cells[size_t(listColumnOf(field::kAmount))] = r.amount;
        cells[size_t(listColumnOf(field::kStatus))] = r.status;
        std::array<QByteArrayView, RowBatch::kColumns> views;
        for (size_t c = 0; c < cells.size(); ++c)
            views[c] = cells[c];
        batch.appendRow(views);
    }
    list.appendBatch(batch);
}

} // namespace qh::test
