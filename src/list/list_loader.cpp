#include "list/list_loader.h"

#include "base/background.h"
#include "base/failure_reason.h"
#include "base/freed_memory.h"
#include "base/number_text.h"
#include "db/customer_database.h"
#include "list/customer_list_model.h"
#include "list/list_sort.h"
#include "list/pinyin.h"
#include "list/pinyin_function.h"
#include "list/row_packer.h"
#include "list/search_statement.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <charconv>
#include <cmath>

namespace qh {

namespace {

// Between two tries on a database another program holds; SQLite's busy timeout does most of the
// waiting, this keeps a lock that fails at once from being asked again in a tight loop.
constexpr int kBusyRetryPauseMs = 200;
// Past this many rows the memory an ordering of them took is handed back to the system.
constexpr size_t kReturnMemoryRows = 262144;

// Runs fn on the loader's thread without waiting, in the order asked; inline, that thread is the
// caller's already: at once.
template <typename Fn> void toLoaderThread(QObject* loader, bool inline_, Fn&& fn) {
    if (inline_)
        fn();
    else
        postToObjectThread(loader, std::forward<Fn>(fn));
}

} // namespace

QString totalsLine(int rows, double deductions, double amounts) {
    return QStringLiteral("当前共：%1 个记录。总扣减：%2 元，总金额：%3 元。")
        .arg(rows)
        .arg(formatTotalText(deductions), formatTotalText(amounts));
}

QString loadFailedText(const QString& reason) {
    return QStringLiteral("数据载入失败：") + reason;
}

QString sortingText() {
    return QStringLiteral("正在排序，请稍等……");
}

QString loadingText() {
    return QStringLiteral("正在加载数据中，请稍等……");
}

ListLoader::ListLoader(CustomerDatabase& db, CustomerListModel& model, ListLoadHost& host,
                       QObject* parent)
    : QObject(parent), m_db(db), m_model(model), m_host(host) {
    m_pool.setMaxThreadCount(4);
}

void ListLoader::shutdown() {
    m_closing = true;
    ++m_generation;
}

ListLoader::~ListLoader() {
    shutdown();
    // No task waits for this thread: each ends at its next step, and what it posts here is dropped
    // with this object.
    m_pool.waitForDone();
}

void ListLoader::setBatchLimits(int rows, int milliseconds) {
    m_batchRows = std::max(1, rows);
    m_batchMs = std::max(0, milliseconds);
}

void ListLoader::taskEnded() {
    if (--m_running == 0)
        Q_EMIT idle();
}

ListLoader::Start ListLoader::beginLoad(bool reload) {
    // The newest request owns the list from the moment it is made, so a load asked for earlier
    // cannot take the list back from one asked for later.
    Start s;
    s.generation = ++m_generation;
    m_host.setBusyControlsEnabled(false);
    Q_EMIT loadStarted();
    // A reload is of the search the list shows, which a search that failed before it took the
    // list has not changed; the order is the one the list has now, a header click having sorted
    // the rows without a load.
    const bool again = reload && m_listGeneration != 0;
    s.criteria = again ? m_listCriteria : m_host.readSearchBar();
    s.listUntaken = m_listGeneration == 0;
    if (!again)
        s.criteria.searchMode = searchMode;
    s.criteria.sortColumn = sortColumn;
    s.criteria.sortAscending = sortAscending;
    return s;
}

void ListLoader::startListLoad() {
    startLoad(false);
}

void ListLoader::reloadList() {
    startLoad(true);
}

void ListLoader::startLoad(bool reload) {
    if (m_closing)
        return;
    const Start start = beginLoad(reload);
    ++m_running;
    // A reload is a load like any other: a header click meanwhile waits for its rows.
    ++m_loadsRunning;
    runInBackground(
        this, [this, start] { return runLoad(start, false); },
        [this, gen = start.generation](Outcome outcome) {
            --m_loadsRunning;
            endLoad(gen, std::move(outcome), false);
            taskEnded();
        },
        &m_pool);
}

void ListLoader::loadCustomerList() {
    if (m_closing)
        return;
    const Start start = beginLoad(false);
    ++m_running;
    Outcome outcome = runLoad(start, true);
    // What the load's helpers posted to this thread goes before the end.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    endLoad(start.generation, std::move(outcome), true);
    taskEnded();
}

void ListLoader::sortCustomerList() {
    if (m_closing || sortColumn <= 0)
        return;
    // The rows of a load still coming in are not all there to sort: the load starts again and
    // sorts them once read.
    if (m_loadsRunning > 0) {
        startListLoad();
        return;
    }
    const quint64 requested = ++m_generation;
    const int column = sortColumn;
    const bool ascending = sortAscending;
    m_host.setBusyControlsEnabled(false);
    m_model.setColumnTitles(sortedColumnTitles(column, ascending));
    m_host.setStatusText(1, sortingText());
    Q_EMIT sortStarted();
    sortInMemory(requested, column, ascending, false, [this] {
        // Panel 1 reads again what the last load wrote there: a sort changes no total (and rows
        // deleted since leave it as the delete did).
        if (m_lastSummary.ok) {
            m_host.setStatusText(1, totalsLine(m_lastSummary.rows, m_lastSummary.deductionSum,
                                               m_lastSummary.amountSum));
        } else {
            m_host.setStatusText(1, loadFailedText(m_lastSummary.reason));
        }
        m_host.setBusyControlsEnabled(true);
        Q_EMIT sortFinished();
    });
}

void ListLoader::sortInMemory(quint64 generation, int column, bool ascending, bool inline_,
                              std::function<void()> then) {
    if (!isCurrent(generation))
        return;
    // The rows as they are now, sorted beside the list, which may change meanwhile (a remark
    // given): then they are sorted again.
    CustomerListSnapshot rows = m_model.snapshot();
    const quint64 version = m_model.contentVersion();
    std::shared_ptr<const ColumnSortKeys> keys = m_model.sortKeys();
    auto current = [this, generation] { return isCurrent(generation); };
    auto apply = [this, generation, column, ascending, inline_, version,
                  then = std::move(then)](ListOrder order) mutable {
        if (!isCurrent(generation))
            return;
        if (m_model.contentVersion() != version) {
            sortInMemory(generation, column, ascending, inline_, std::move(then));
            return;
        }
        const size_t sorted = order.rows.size();
        m_model.applyOrder(std::move(order));
        // What the sort took is for the system again once it is over: off this thread.
        if (sorted >= kReturnMemoryRows)
            runInBackground([] { returnFreedMemory(); });
        then();
    };
    // The rows themselves are put in order beside the window too: its thread only takes them.
    auto sorted = [](const CustomerListSnapshot& rows, int column, bool ascending,
                     const std::shared_ptr<const ColumnSortKeys>& keys,
                     const std::function<bool()>& current) {
        ListOrder order = sortListRows(rows, column, ascending, keys, current);
        if (current())
            order.pointers = rows.reordered(order.rows);
        return order;
    };
    if (inline_) {
        apply(sorted(rows, column, ascending, keys, current));
        return;
    }
    ++m_running;
    runInBackground(
        this,
        [rows = std::move(rows), keys = std::move(keys), column, ascending, current, sorted] {
            return sorted(rows, column, ascending, keys, current);
        },
        [this, apply = std::move(apply)](ListOrder order) mutable {
            apply(std::move(order));
            taskEnded();
        },
        &m_pool);
}

void ListLoader::endLoad(quint64 generation, Outcome outcome, bool inline_) {
    if (!isCurrent(generation))
        return;
    switch (outcome.end) {
    case Outcome::End::Superseded:
        return;
    case Outcome::End::Unreachable: {
        // A server that cannot be reached leaves the list as it was: the rows shown stay for the
        // seller to work on, panel 1 says why, and the list loads again once the server is back.
        LoadSummary failed;
        failed.reason = outcome.sum.reason;
        m_lastSummary = failed;
        m_host.setStatusText(1, loadFailedText(failed.reason));
        m_host.setBusyControlsEnabled(true);
        Q_EMIT loadFinished();
        return;
    }
    case Outcome::End::Read:
        break;
    }
    // Read in the default order, the rows are put in the order of the kept sort.
    if (outcome.failure.isEmpty() && outcome.sortColumn > 0) {
        m_host.setStatusText(1, sortingText());
        sortInMemory(generation, outcome.sortColumn, outcome.sortAscending, inline_,
                     [this, generation, sum = outcome.sum] { finishLoad(generation, sum, {}); });
        return;
    }
    finishLoad(generation, outcome.sum, outcome.failure);
}

void ListLoader::finishLoad(quint64 generation, const LoadSummary& sum, const QString& failure) {
    if (!isCurrent(generation))
        return;
    LoadSummary shown = sum;
    if (failure.isEmpty()) {
        m_host.setStatusText(1, QStringLiteral("数据载入完成！"));
        shown.ok = true;
        shown.rows = m_model.rowCount();
        m_host.setStatusText(1, totalsLine(shown.rows, shown.deductionSum, shown.amountSum));
    } else {
        // Rows read before the failure are not the book: export, print or a count of them would
        // pass a part for the whole.
        m_model.clearRows();
        shown = LoadSummary{};
        shown.reason = sum.reason;
        m_host.setStatusText(1, failure);
    }
    m_lastSummary = shown;
    m_host.setBusyControlsEnabled(true);
    Q_EMIT loadFinished();
}

namespace {

// Rows are read this long before the first screenful is asked for on its own: a small book is
// read whole by then.
constexpr int kFirstRowsAfterMs = 30;
// Rows read whole are packed in buffers of this many.
constexpr int kCollectRows = 16384;

StoredDate storedDateOf(ResultSet::Stored stored) {
    switch (stored) {
    case ResultSet::Stored::Null:
        return StoredDate::Null;
    case ResultSet::Stored::Integer:
    case ResultSet::Stored::Real:
        return StoredDate::Number;
    case ResultSet::Stored::Text:
        return StoredDate::Text;
    case ResultSet::Stored::Blob:
        return StoredDate::Blob;
    }
    return StoredDate::Null;
}

} // namespace

bool ListLoader::streamRows(ResultSet& rs, RowPacker& packer, const std::function<bool()>& current,
                            LoadSummary& sum, bool inline_) {
    RowBatch batch;
    QElapsedTimer sinceFlush;
    sinceFlush.start();
    auto flush = [&] {
        if (batch.isEmpty())
            return;
        // The list keeps the batch's buffer as it is: give back the spare capacity first, and
        // while loading in the background do it here rather than on the window's thread.
        batch.squeeze();
        const qsizetype size = batch.bytes().size();
        toLoaderThread(this, inline_, [this, current, b = std::move(batch)] {
            if (current())
                m_model.appendBatch(b);
        });
        batch = RowBatch();
        // The next batch is likely as large: growing it step by step would copy it repeatedly.
        batch.reserve(size + size / 8);
        sinceFlush.restart();
    };
    while (!rs.atEnd()) {
        if (!packer.accepts(rs)) {
            rs.next();
            continue;
        }
        ++sum.rows;
        double x1 = 0, x2 = 0;
        const auto& cells = packer.pack(rs, sum.rows, &x1, &x2);
        batch.appendRow(cells, packer.storedNumbers());
        sum.deductionSum += x1;
        sum.amountSum += x2;
        rs.next();
        if (batch.rowCount() >= m_batchRows || sinceFlush.elapsed() >= m_batchMs) {
            flush();
            if (!current())
                return false;
        }
    }
    flush();
    return true;
}

bool ListLoader::collectRows(ResultSet& rs, const SearchStatement& st, RowPacker& packer,
                             const std::function<bool()>& current, LoadSummary& sum, bool inline_) {
    // The rows in the order read, packed in buffers the list takes over as they are.
    std::vector<QByteArray> buffers;
    std::vector<const char*> read;
    std::vector<DefaultOrderKey> keys;
    // Summed in the order the list shows them, as a statement reading them so would add them.
    std::vector<double> deductions, amounts;
    auto storedNumbers = std::make_shared<StoredNumbers>();
    RowBatch batch;
    std::vector<qsizetype> starts;
    auto seal = [&] {
        if (batch.isEmpty())
            return;
        batch.squeeze();
        const char* base = batch.bytes().constData();
        for (const qsizetype at : starts)
            read.push_back(base + at);
        storedNumbers->addBatch(batch, base);
        starts.clear();
        const qsizetype size = batch.bytes().size();
        buffers.push_back(batch.bytes());
        batch = RowBatch();
        batch.reserve(size + size / 8);
    };
    QElapsedTimer sinceStart;
    sinceStart.start();
    bool firstAsked = st.firstRowsSql.isEmpty();
    quint32 row = 0;
    constexpr int kTradeDate = field::kTradeDate;
    while (!rs.atEnd()) {
        if (!packer.accepts(rs)) {
            rs.next();
            continue;
        }
        // How the date is kept is asked first: reading it as text converts what SQLite holds.
        const ResultSet::Stored stored = rs.storedAt(kTradeDate);
        std::optional<qint64> integer;
        double number = 0;
        if (stored == ResultSet::Stored::Integer)
            integer = rs.integer64At(kTradeDate);
        else if (stored == ResultSet::Stored::Real)
            number = rs.doubleAt(kTradeDate);
        double x1 = 0, x2 = 0;
        const auto& cells = packer.pack(rs, 0, &x1, &x2);
        keys.push_back(defaultOrderKeyOf(storedDateOf(stored), cells[listColumnOf(kTradeDate)],
                                         number, integer, rs.integer64At(field::kId), row++));
        deductions.push_back(x1);
        amounts.push_back(x2);
        starts.push_back(batch.bytes().size());
        batch.appendRow(cells, packer.storedNumbers());
        rs.next();
        if (batch.rowCount() >= kCollectRows) {
            seal();
            if (!current())
                return false;
        }
        if (!firstAsked && (row & 0x3FF) == 0 && sinceStart.elapsed() >= kFirstRowsAfterMs) {
            firstAsked = true;
            showFirstRows(st, current, inline_);
        }
    }
    seal();
    if (rs.failed() || !current())
        return current();

    return orderAndHand(std::move(buffers), std::move(read), std::move(storedNumbers),
                        std::move(keys), std::move(deductions), std::move(amounts), st, current,
                        sum, inline_);
}

bool ListLoader::orderAndHand(std::vector<QByteArray> buffers, std::vector<const char*> read,
                              std::shared_ptr<const StoredNumbers> stored,
                              std::vector<DefaultOrderKey> keys, std::vector<double> deductions,
                              std::vector<double> amounts, const SearchStatement& st,
                              const std::function<bool()>& current, LoadSummary& sum,
                              bool inline_) {
    constexpr int kTradeDate = field::kTradeDate;
    CustomerListSnapshot arrived = CustomerListSnapshot::of(buffers, std::move(read), {});
    const std::vector<quint32> order = defaultListOrder(
        std::move(keys),
        [&arrived](quint32 r) { return arrived.cellUtf8(int(r), listColumnOf(kTradeDate)); },
        current);
    if (!current())
        return false;
    sum.rows = int(order.size());
    for (const quint32 r : order) {
        sum.deductionSum += deductions[r];
        sum.amountSum += amounts[r];
    }
    deductions = {};
    amounts = {};
    auto numbers = RowNumbers::counting(int(order.size()));
    CustomerListSnapshot rows =
        CustomerListSnapshot::of(buffers, arrived.reordered(order), numbers, stored);
    std::shared_ptr<const ColumnSortKeys> sortKeys;
    // In the default order, the rows are put in the order of the kept sort.
    if (st.memorySortColumn > 0) {
        toLoaderThread(this, inline_, [this, current] {
            if (current())
                m_host.setStatusText(1, sortingText());
        });
        ListOrder sorted =
            sortListRows(rows, st.memorySortColumn, st.memorySortAscending, {}, current);
        if (!current())
            return false;
        rows = CustomerListSnapshot::of(buffers, rows.reordered(sorted.rows), numbers, stored);
        sortKeys = std::move(sorted.keys);
    }
    // Laid out in the list's order, the rows are read through in it as they lie in memory (an
    // export, a sort, the edit window's fill), as rows read in that order would be; the buffers
    // they were read into are let go of here.
    rows = rows.packedInOrder();
    toLoaderThread(this, inline_, [this, current, rows = std::move(rows), sortKeys]() mutable {
        if (current())
            m_model.takeRows(std::move(rows), std::move(sortKeys));
    });
    // The buffers the rows were read into: the snapshots of them share them no more. Then what
    // ordering them took is needed no more either: for a large list tens of megabytes besides,
    // which the allocator would otherwise keep. (A small one's is left for reuse: handed back,
    // it would cost page faults to take again.)
    arrived = {};
    releaseGradually(std::move(buffers), order.size() >= kReturnMemoryRows);
    return true;
}

void ListLoader::showFirstRows(const SearchStatement& st, const std::function<bool()>& current,
                               bool inline_) {
    // Read beside the rows of the whole list, in their order: on a file on the same connection,
    // so from the same state of the book; where they are read apart, the list takes the whole
    // list's rows in their place only when they are the same records (takeRows).
    std::optional<PinyinMatcher> none;
    RowPacker packer(st, none);
    ResultSet rs = m_db.query(st.firstRowsSql, st.values);
    RowBatch first;
    int seq = 0;
    while (!rs.atEnd()) {
        double x1 = 0, x2 = 0;
        const auto& cells = packer.pack(rs, ++seq, &x1, &x2);
        first.appendRow(cells, packer.storedNumbers());
        rs.next();
    }
    if (rs.failed() || first.isEmpty())
        return;
    toLoaderThread(this, inline_, [this, current, b = std::move(first)] {
        if (current() && m_model.rowCount() == 0)
            m_model.appendBatch(b);
    });
}

ListLoader::Outcome ListLoader::runLoad(const Start& start, bool inline_) {
    const quint64 gen = start.generation;
    auto current = [this, gen] { return isCurrent(gen); };

    const SearchStatement st =
        buildSearchStatement(start.criteria, SortPlace::Memory, m_db.dialect());
    if (st.usesPinyin && !st.matchesNothing && st.pinyinColumn < 0)
        ensurePinyinFunction(m_db);
    // A book that cannot call the pinyin match reads the rows it is to choose from; the match is
    // made here.
    std::optional<PinyinMatcher> pinyin;
    if (st.pinyinColumn >= 0)
        pinyin.emplace(st.pinyinQuery);
    // Runs work on the loader's thread without waiting; the queue keeps the order. Inline, it is
    // that thread already: at once.
    auto toWindow = [&](auto fn) {
        if (inline_)
            fn();
        else
            postToObjectThread(this, std::move(fn));
    };
    // On the window's thread, where the rows are replaced: from then on the list is this load's,
    // and what tells which list it is (its criteria, the titles, panel 0) says so. Not earlier:
    // a load that fails before it replaces the rows leaves them as they were, and with them the
    // description they have.
    auto takeList = [this, gen, titles = st.titles, label = st.scopeLabel,
                     criteria = start.criteria] {
        if (m_listGeneration == gen)
            return;
        m_listGeneration = gen;
        m_listCriteria = criteria;
        m_model.setColumnTitles(titles);
        m_host.setStatusText(0, label);
    };
    // The statement's first step may take a while (a search through a large book): panel 1 tells
    // the user what the wait is for.
    toWindow([this, current, takeList, untaken = start.listUntaken] {
        if (!current())
            return;
        if (untaken)
            takeList();
        m_host.setStatusText(1, loadingText());
    });

    ResultSet rs;
    bool showsLoading = true;
    QElapsedTimer sinceFirstTry;
    sinceFirstTry.start();
    for (;;) {
        if (!st.matchesNothing)
            rs = m_db.query(st.sql, st.values);
        // A newer load may have started meanwhile; it owns the list now.
        if (!current())
            return {};
        if (!rs.failed() || !rs.status().isBusy() || sinceFirstTry.elapsed() >= m_busyRetryMs)
            break;
        // Another program holds the database. Say so instead of showing a list, and try again:
        // the list loads by itself once the other program lets go.
        toWindow([this, current, takeList, text = loadFailedText(rs.reason())] {
            if (!current())
                return;
            m_model.clearRows();
            takeList();
            m_host.setStatusText(1, text);
        });
        showsLoading = false;
        rs.close();
        for (int waited = 0; waited < kBusyRetryPauseMs && current(); waited += 10)
            QThread::msleep(10);
        if (!current())
            return {};
    }

    // A server that cannot be reached leaves the list as it was: the rows shown stay for the
    // seller to work on, panel 1 says why, and the list loads again once the server is back.
    if (rs.failed() && rs.status().kind == DbErrorKind::LostConnection) {
        Outcome unreachable;
        unreachable.end = Outcome::End::Unreachable;
        unreachable.sum.reason = rs.reason();
        return unreachable;
    }

    // Read while the statement's first row holds the file's state for it: the version of the rows
    // the list gets. (A statement that had no row has let go already; a list without rows names
    // no record.)
    const std::optional<qint64> dataVersion = rs.dataVersion();
    toWindow([this, current, takeList, showsLoading, dataVersion] {
        if (!current())
            return;
        m_model.clearRows();
        takeList();
        m_shownDataVersion = dataVersion;
        if (!showsLoading)
            m_host.setStatusText(1, loadingText());
    });

    LoadSummary sum;
    RowPacker packer(st, pinyin);
    if (st.memoryDefaultOrder) {
        if (!collectRows(rs, st, packer, current, sum, inline_))
            return {};
    } else if (!streamRows(rs, packer, current, sum, inline_)) {
        return {};
    }
    // A statement that cannot run, or a row that cannot be read, fails the load: panel 1 says why
    // (no message box), and the reason is kept for callers that must know.
    Outcome outcome;
    outcome.end = Outcome::End::Read;
    if (rs.failed()) {
        sum.reason = rs.reason();
        outcome.failure = loadFailedText(rs.reason());
    }
    rs.close();
    outcome.sum = sum;
    // Read in the default order, the rows are put in the order of the kept sort once they are all
    // in the list (rows read whole were given to it in that order).
    outcome.sortColumn = st.memoryDefaultOrder ? 0 : st.memorySortColumn;
    outcome.sortAscending = st.memorySortAscending;
    return outcome;
}

} // namespace qh
