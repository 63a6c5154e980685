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

namespace {

// Sorts v by before on up to threads threads: slices sorted side by side, then merged pairwise.
template <typename T, typename Before>
void parallelSort(std::vector<T>& v, int threads, const Before& before) {
    const size_t n = v.size();
    const size_t slices = size_t(std::max(1, threads));
    const size_t step = (n + slices - 1) / slices;
    inSlices(n, threads,
             [&](size_t b, size_t e) { std::sort(v.begin() + b, v.begin() + e, before); });
    if (slices <= 1)
        return;
    std::vector<T> merged(n);
    for (size_t width = step; width < n; width *= 2) {
        const size_t pairs = (n + 2 * width - 1) / (2 * width);
        std::vector<std::thread> workers;
        auto mergePair = [&](size_t p) {
            const size_t b = p * 2 * width, m = std::min(n, b + width),
                         e = std::min(n, b + 2 * width);
            std::merge(v.begin() + b, v.begin() + m, v.begin() + m, v.begin() + e,
                       merged.begin() + b, before);
        };
        for (size_t p = 1; p < pairs; ++p)
            workers.emplace_back(mergePair, p);
        mergePair(0);
        for (std::thread& w : workers)
            w.join();
        v.swap(merged);
    }
}

int sortThreads(size_t n) {
    return int(
        std::clamp<size_t>(n / kRowsPerThread, 1,
                           size_t(std::min<unsigned>(
                               kMaxThreads, std::max(1u, std::thread::hardware_concurrency())))));
}

// The running numbers 1, 2, 3 … of n rows: those the list has when they are that already.
std::shared_ptr<const RowNumbers> countingNumbers(const CustomerListSnapshot& list, size_t n) {
    const std::shared_ptr<const RowNumbers>& had = list.rowNumbers();
    if (had && had->isCounting() && size_t(had->size()) == n)
        return had;
    return RowNumbers::counting(int(n));
}

// The order of a list already sorted by the column its keys are of, the other way round: equal
// rows keep their order among themselves, as a stable sort the other way would leave them, and
// the rest comes in reverse. Linear.
ListOrder reversedOrder(const CustomerListSnapshot& list, const ColumnSortKeys& keys) {
    const size_t n = keys.keys.size();
    ListOrder order;
    order.rows.resize(n);
    auto turned = std::make_shared<ColumnSortKeys>();
    turned->column = keys.column;
    turned->ascending = !keys.ascending;
    turned->keys.resize(n);
    turned->tiesBefore.resize(n);
    size_t out = 0;
    for (size_t end = n; end > 0;) {
        size_t begin = end - 1;
        while (begin > 0 && keys.tiesBefore[begin])
            --begin;
        for (size_t r = begin; r < end; ++r, ++out) {
            order.rows[out] = quint32(r);
            turned->keys[out] = keys.keys[r];
            turned->tiesBefore[out] = r != begin;
        }
        end = begin;
    }
    order.keys = std::move(turned);
    order.numbers = countingNumbers(list, n);
    return order;
}

} // namespace

ListOrder sortListRows(const CustomerListSnapshot& list, int column, bool ascending,
                       std::shared_ptr<const ColumnSortKeys> keys,
                       const std::function<bool()>& wanted) {
    const size_t n = size_t(list.rowCount());
    const SortKind kind = sortKindOf(column);
    // The running number sorts by the record id in the hidden column.
    const int keyColumn = kind == SortKind::RecordId ? 0 : column;
    const int threads = sortThreads(n);
    auto stillWanted = [&] { return !wanted || wanted(); };

    const bool reuse =
        keys && keys->column == column && keys->keys.size() == n && keys->tiesBefore.size() == n;
    if (reuse && keys->ascending == ascending) {
        // Sorted so already: a stable sort leaves every row where it is.
        ListOrder order;
        order.rows.resize(n);
        for (size_t i = 0; i < n; ++i)
            order.rows[i] = quint32(i);
        order.keys = std::move(keys);
        order.numbers = countingNumbers(list, n);
        return order;
    }
    if (reuse)
        return reversedOrder(list, *keys);

    std::vector<Keyed> rows(n);
    inSlices(n, threads, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            rows[i].row = quint32(i);
            rows[i].key = sortKeyOf(kind, list.cellUtf8(int(i), keyColumn));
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
    parallelSort(rows, threads, before);
    if (!stillWanted())
        return {};

    // Rows equal to the one before them (for the reverse click); texts whose 16 bytes tie are
    // put in order by their whole keys, and are equal only when those are.
    std::vector<bool> ties(n);
    for (size_t i = 1; i < n; ++i)
        ties[i] = rows[i].key == rows[i - 1].key;
    if (kind == SortKind::Text) {
        // Slices of whole runs, side by side.
        std::vector<size_t> bounds = {0};
        for (int t = 1; t < threads; ++t) {
            size_t at = std::max(bounds.back(), n * size_t(t) / size_t(threads));
            while (at > 0 && at < n && rows[at].key == rows[at - 1].key)
                ++at;
            bounds.push_back(at);
        }
        bounds.push_back(n);
        std::vector<std::thread> workers;
        // Rows found unequal to the row before them, by slice: one vector<bool> word may hold
        // the flags of two slices, so they are set once the slices are done.
        std::vector<std::vector<size_t>> unequal(bounds.size() - 1);
        auto settle = [&](size_t slice) {
            const size_t from = bounds[slice], to = bounds[slice + 1];
            std::vector<std::pair<std::string, quint32>> run;
            for (size_t i = from; i < to;) {
                size_t j = i + 1;
                while (j < to && rows[j].key == rows[i].key)
                    ++j;
                if (j - i > 1 && mayGoOn(rows[i].key)) {
                    // The same text throughout (the same name many times over) is equal
                    // throughout, and already in the order the rows had.
                    const QByteArrayView first = list.cellUtf8(int(rows[i].row), keyColumn);
                    bool same = true;
                    for (size_t r = i + 1; r < j && same; ++r)
                        same = list.cellUtf8(int(rows[r].row), keyColumn) == first;
                    if (!same) {
                        run.resize(j - i);
                        for (size_t r = i; r < j; ++r) {
                            threadCollator().fullKey(list.cellUtf8(int(rows[r].row), keyColumn),
                                                     run[r - i].first);
                            run[r - i].second = rows[r].row;
                        }
                        std::sort(run.begin(), run.end(),
                                  [ascending](const auto& a, const auto& b) {
                                      if (a.first != b.first)
                                          return ascending == (a.first < b.first);
                                      return a.second < b.second;
                                  });
                        for (size_t r = i; r < j; ++r) {
                            rows[r].row = run[r - i].second;
                            if (r > i && run[r - i].first != run[r - i - 1].first)
                                unequal[slice].push_back(r);
                        }
                    }
                }
                i = j;
            }
        };
        for (size_t b = 1; b + 1 < bounds.size(); ++b)
            workers.emplace_back(settle, b);
        settle(0);
        for (std::thread& w : workers)
            w.join();
        for (const std::vector<size_t>& rowsOfSlice : unequal) {
            for (const size_t r : rowsOfSlice)
                ties[r] = false;
        }
    }

    ListOrder order;
    order.rows.resize(n);
    auto sorted = std::make_shared<ColumnSortKeys>();
    sorted->column = column;
    sorted->ascending = ascending;
    sorted->keys.resize(n);
    for (size_t i = 0; i < n; ++i) {
        order.rows[i] = rows[i].row;
        sorted->keys[i] = rows[i].key;
    }
    sorted->tiesBefore = std::move(ties);
    rows = {};
    order.keys = std::move(sorted);
    order.numbers = countingNumbers(list, n);
    return order;
}

DefaultOrderKey defaultOrderKeyOf(StoredDate stored, QByteArrayView text, double number,
                                  std::optional<qint64> integer, qint64 id, quint32 row) {
    DefaultOrderKey k;
    k.stored = stored;
    k.id = id;
    k.row = row;
    switch (stored) {
    case StoredDate::Null:
        break;
    case StoredDate::Number: {
        // A double holds every integer up to 2^53 exactly.
        constexpr qint64 kExact = qint64(1) << 53;
        if (integer) {
            k.high = orderedBits(double(*integer));
            k.partial = *integer > kExact || *integer < -kExact;
        } else {
            k.high = orderedBits(number);
        }
        break;
    }
    case StoredDate::Text:
    case StoredDate::Blob: {
        unsigned char prefix[kPrefixBytes] = {};
        const size_t size = size_t(text.size());
        if (size > 0)
            std::memcpy(prefix, text.data(), std::min<size_t>(size, kPrefixBytes));
        k.high = loadBigEndian(prefix);
        k.low = loadBigEndian(prefix + 8);
        k.partial = size >= size_t(kPrefixBytes) ||
                    std::memchr(prefix, 0, std::min<size_t>(size, kPrefixBytes)) != nullptr;
        break;
    }
    }
    return k;
}

namespace {

// The double whose ordered bits these are (orderedBits undone).
double fromOrderedBits(quint64 bits) {
    return std::bit_cast<double>((bits >> 63) ? bits & ~(quint64(1) << 63) : ~bits);
}

// -1, 0 or 1 as a's date orders before, with or after b's in ascending order, for two keys of
// the same kind whose words tie.
int compareWholeDates(const DefaultOrderKey& a, const DefaultOrderKey& b,
                      const std::function<QByteArrayView(quint32)>& dateText) {
    if (a.stored == StoredDate::Number) {
        // An integer past 2^53 against a number its double rounds to: exactly, as long doubles
        // hold both.
        auto value = [&](const DefaultOrderKey& k) -> long double {
            if (k.partial) {
                const QByteArrayView t = dateText(k.row);
                qint64 v = 0;
                std::from_chars(t.data(), t.data() + t.size(), v);
                return static_cast<long double>(v);
            }
            return static_cast<long double>(fromOrderedBits(k.high));
        };
        const long double x = value(a), y = value(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const QByteArrayView x = dateText(a.row), y = dateText(b.row);
    const int c = std::memcmp(x.data(), y.data(), size_t(std::min(x.size(), y.size())));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
}

} // namespace

std::vector<quint32> defaultListOrder(std::vector<DefaultOrderKey> keys,
                                      const std::function<QByteArrayView(quint32)>& dateText,
                                      const std::function<bool()>& wanted) {
    auto before = [&dateText](const DefaultOrderKey& a, const DefaultOrderKey& b) {
        if (a.stored != b.stored)
            return a.stored > b.stored;
        if (a.high != b.high)
            return a.high > b.high;
        if (a.low != b.low)
            return a.low > b.low;
        if (a.partial || b.partial) {
            if (const int c = compareWholeDates(a, b, dateText); c != 0)
                return c > 0;
        }
        return a.id > b.id;
    };
    parallelSort(keys, sortThreads(keys.size()), before);
    if (wanted && !wanted())
        return {};
    std::vector<quint32> order(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        order[i] = keys[i].row;
    return order;
}

} // namespace qh
