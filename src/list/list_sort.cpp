#include "list/list_sort.h"

#include "base/customer_fields.h"
#include "list/chinese_collation.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>
#include <thread>

namespace qh {

namespace {

constexpr int kPrefixBytes = 16;
// Below this many rows one thread does it all: starting more costs more than it saves.
constexpr int kRowsPerThread = 65536;
constexpr int kMaxThreads = 4;

quint64 loadBigEndian(const unsigned char* p) {
    quint64 v;
    std::memcpy(&v, p, sizeof v);
    return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

// Doubles and integers as unsigned words in the same order.
quint64 orderedBits(double v) {
    const auto bits = std::bit_cast<quint64>(v == 0 ? 0.0 : v); // -0 is 0
    return (bits >> 63) ? ~bits : bits | (quint64(1) << 63);
}
quint64 orderedBits(qint64 v) {
    return quint64(v) ^ (quint64(1) << 63);
}

// The stored trade date ("2024-03-07", "999-1-5") as yyyymmdd; -1 for any other text.
qint64 storedDateValue(QByteArrayView text) {
    const char* p = text.data();
    const char* end = p + text.size();
    auto number = [&](int maxDigits, qint64* out) {
        const char* start = p;
        qint64 v = 0;
        while (p < end && *p >= '0' && *p <= '9' && p - start < maxDigits)
            v = v * 10 + (*p++ - '0');
        *out = v;
        return p > start;
    };
    qint64 year = 0, month = 0, day = 0;
    if (!number(9, &year) || p == end || *p++ != '-' || !number(2, &month) || p == end ||
        *p++ != '-' || !number(2, &day))
        return -1;
    // A time of day after the date does not count.
    if (p != end && *p != ' ' && *p != 'T')
        return -1;
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return -1;
    return year * 10000 + month * 100 + day;
}

// One collator per thread: ICU's are not to be shared while they work.
const ChineseCollator& threadCollator() {
    thread_local const ChineseCollator collator;
    return collator;
}

struct Keyed {
    SortKey key;
    quint32 row;
};

// A text key that fills its 16 bytes may go on past them.
bool mayGoOn(const SortKey& k) {
    return (k.low & 0xFF) != 0;
}

// Runs fn(begin, end) over [0, n) in a few slices on their own threads.
template <typename Fn> void inSlices(size_t n, int threads, Fn fn) {
    if (threads <= 1) {
        fn(size_t(0), n);
        return;
    }
    std::vector<std::thread> workers;
    const size_t step = (n + size_t(threads) - 1) / size_t(threads);
    for (int t = 1; t < threads; ++t) {
        const size_t b = std::min(n, step * size_t(t)), e = std::min(n, step * size_t(t + 1));
        workers.emplace_back([&fn, b, e] { fn(b, e); });
    }
    fn(0, std::min(n, step));
    for (std::thread& w : workers)
        w.join();
}

} // namespace

SortKind sortKindOf(int listColumn) {
    if (listColumn <= 0 || listColumn >= RowBatch::kColumns)
        return SortKind::Text;
    switch (fieldKind(fieldOfListColumn(listColumn))) {
    case FieldKind::Id:
        return SortKind::RecordId;
    case FieldKind::Date:
        return SortKind::Date;
    case FieldKind::Number:
        return SortKind::Number;
    case FieldKind::Text:
        break;
    }
    return SortKind::Text;
}

SortKey sortKeyOf(SortKind kind, QByteArrayView cell) {
    SortKey k;
    switch (kind) {
    case SortKind::Text: {
        unsigned char prefix[kPrefixBytes];
        threadCollator().keyPrefix(cell, prefix, kPrefixBytes);
        k.high = loadBigEndian(prefix);
        k.low = loadBigEndian(prefix + 8);
        break;
    }
    case SortKind::Date: {
        // Empty first, then texts that are no date (equal among themselves), then dates.
        if (cell.isEmpty())
            break;
        const qint64 date = storedDateValue(cell);
        k.high = date < 0 ? 1 : 2;
        k.low = date < 0 ? 0 : quint64(date);
        break;
    }
    case SortKind::Number:
    case SortKind::RecordId: {
        // The list's own number texts ("%.13g", the id in decimal); an empty or edited-in text
        // that is no number comes before every number.
        const char* begin = cell.data();
        const char* end = begin + cell.size();
        if (kind == SortKind::Number) {
            double v = 0;
            const auto r = std::from_chars(begin, end, v);
            if (r.ec == std::errc() && r.ptr == end && v == v) {
                k.high = 1;
                k.low = orderedBits(v);
            }
        } else {
            qint64 v = 0;
            const auto r = std::from_chars(begin, end, v);
            if (r.ec == std::errc() && r.ptr == end) {
                k.high = 1;
                k.low = orderedBits(v);
            }
        }
        break;
    }
    }
    return k;
}

ListOrder sortListRows(const CustomerListSnapshot& list, int column, bool ascending,
                       std::shared_ptr<const ColumnSortKeys> keys,
                       const std::function<bool()>& wanted) {
    const size_t n = size_t(list.rowCount());
    const SortKind kind = sortKindOf(column);
    // The running number sorts by the record id in the hidden column.
    const int keyColumn = kind == SortKind::RecordId ? 0 : column;
    const int threads = int(
        std::clamp<size_t>(n / kRowsPerThread, 1,
                           size_t(std::min<unsigned>(
                               kMaxThreads, std::max(1u, std::thread::hardware_concurrency())))));
    auto stillWanted = [&] { return !wanted || wanted(); };

    std::vector<Keyed> rows(n);
    const bool reuse = keys && keys->column == column && keys->keys.size() == n;
    inSlices(n, threads, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            rows[i].row = quint32(i);
            rows[i].key = reuse ? keys->keys[i] : sortKeyOf(kind, list.cellUtf8(int(i), keyColumn));
        }
    });
    keys.reset();
    if (!stillWanted())
        return {};

    // Equal keys keep their present order: the position is the last key.
    auto before = [ascending](const Keyed& a, const Keyed& b) {
        if (a.key.high != b.key.high)
            return ascending == (a.key.high < b.key.high);
        if (a.key.low != b.key.low)
            return ascending == (a.key.low < b.key.low);
        return a.row < b.row;
    };
    // Slices sorted side by side, then merged pairwise.
    const size_t slices = size_t(threads);
    const size_t step = (n + slices - 1) / std::max<size_t>(slices, 1);
    inSlices(n, threads,
             [&](size_t b, size_t e) { std::sort(rows.begin() + b, rows.begin() + e, before); });
    if (slices > 1) {
        std::vector<Keyed> merged(n);
        for (size_t width = step; width < n; width *= 2) {
            const size_t pairs = (n + 2 * width - 1) / (2 * width);
            std::vector<std::thread> workers;
            auto mergePair = [&](size_t p) {
                const size_t b = p * 2 * width, m = std::min(n, b + width),
                             e = std::min(n, b + 2 * width);
                std::merge(rows.begin() + b, rows.begin() + m, rows.begin() + m, rows.begin() + e,
                           merged.begin() + b, before);
            };
            for (size_t p = 1; p < pairs; ++p)
                workers.emplace_back(mergePair, p);
            mergePair(0);
            for (std::thread& w : workers)
                w.join();
            rows.swap(merged);
        }
    }
    if (!stillWanted())
        return {};

    // Texts whose 16 bytes tie are put in order by their whole keys.
    if (kind == SortKind::Text) {
        std::vector<std::pair<std::string, quint32>> run;
        for (size_t i = 0; i < n;) {
            size_t j = i + 1;
            while (j < n && rows[j].key == rows[i].key)
                ++j;
            if (j - i > 1 && mayGoOn(rows[i].key)) {
                run.resize(j - i);
                for (size_t r = i; r < j; ++r) {
                    threadCollator().fullKey(list.cellUtf8(int(rows[r].row), keyColumn),
                                             run[r - i].first);
                    run[r - i].second = rows[r].row;
                }
                std::sort(run.begin(), run.end(), [ascending](const auto& a, const auto& b) {
                    if (a.first != b.first)
                        return ascending == (a.first < b.first);
                    return a.second < b.second;
                });
                for (size_t r = i; r < j; ++r)
                    rows[r].row = run[r - i].second;
            }
            i = j;
        }
    }

    ListOrder order;
    order.rows.resize(n);
    auto sorted = std::make_shared<ColumnSortKeys>();
    sorted->column = column;
    sorted->keys.resize(n);
    for (size_t i = 0; i < n; ++i) {
        order.rows[i] = rows[i].row;
        sorted->keys[i] = rows[i].key;
    }
    rows = {};
    order.keys = std::move(sorted);
    order.numbers = RowNumbers::counting(int(n));
    return order;
}

} // namespace qh
