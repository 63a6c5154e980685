#pragma once

#include "base/result.h"
#include "list/search_statement.h"

#include <QObject>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qh {

class CustomerDatabase;
class CustomerListModel;
class ResultSet;
class RowPacker;
class StoredNumbers;
struct DefaultOrderKey;

// What a load needs of the window that shows the list. Called on the window's thread only.
class ListLoadHost {
public:
    virtual ~ListLoadHost() = default;
    // The six search-bar fields (field, mode, text, join, both dates); the rest is ignored.
    virtual SearchCriteria readSearchBar() = 0;
    // The toolbar and the two search buttons.
    virtual void setBusyControlsEnabled(bool enabled) = 0;
    virtual void setStatusText(int panel, const QString& text) = 0;
};

QString totalsLine(int rows, double deductions, double amounts);
// Panel 1 after a load whose statement failed: never a count, which would read as an empty book.
QString loadFailedText(const QString& reason);
QString sortingText();
QString loadingText();

// A load that read every row, with its count and sums; or why it failed.
struct LoadSummary : Result {
    int rows = 0;
    double deductionSum = 0;
    double amountSum = 0;
};

// Fills the customer list from the database. Lives on the window's thread, where it claims the
// list, reads the search bar and takes the rows; the statement and its rows are read in the
// background (runInBackground), which hands them over without ever waiting for the window. A
// newer load supersedes an older one: the older stops at its next batch and its remaining
// changes to the list are dropped, so two loads never interleave.
class ListLoader : public QObject {
    Q_OBJECT
public:
    ListLoader(CustomerDatabase& db, CustomerListModel& model, ListLoadHost& host,
               QObject* parent = nullptr);
    ~ListLoader() override;

    // Stops every load at its next step and drops its remaining changes; nothing starts after.
    void shutdown();

    // The criteria that persist between loads.
    SearchMode searchMode = SearchMode::All;
    int sortColumn = 0;
    bool sortAscending = false;

    // Starts a load as a background task and returns at once. On the loader's thread only, as
    // everything here but loadCustomerList.
    void startListLoad();
    // The same with the search of the list as it is shown (not what the search bar holds now,
    // which may have been typed since): for a list that is to show the data anew.
    void reloadList();
    // The database's data version the shown list was read at (CustomerDatabase::dataVersion):
    // a change made from the list's rows is refused once the data has moved on from it.
    std::optional<qint64> shownDataVersion() const { return m_shownDataVersion; }
    // Loads on the calling thread (the loader's) and returns with the list loaded: for the
    // command line and the benchmarks. The window never calls it: it would wait for the
    // database, and for a save's transaction.
    void loadCustomerList();
    // A header click's new order (sortColumn, sortAscending) for the rows the list holds: sorted
    // in memory off the window's thread, which gets the list back in the new order when the sort
    // has ended (sortFinished); returns at once. While a load runs, the load starts anew instead
    // and sorts what it reads. Rows are read in the default order and then sorted so by every
    // load as well, so the same rows come out in the same order whichever way the sort came
    // about.
    void sortCustomerList();

    // Rows are handed to the list when a batch holds this many, or when this much time passed.
    void setBatchLimits(int rows, int milliseconds);
    // A database held by another program is tried again until this much time has passed since
    // the load's first try.
    void setBusyRetryLimit(int milliseconds) { m_busyRetryMs = std::max(0, milliseconds); }

    // A load or a sort is running, or a superseded one has not yet ended.
    bool isLoading() const { return m_running > 0; }
    LoadSummary lastSummary() const { return m_lastSummary; }
    // The search bar and kept criteria of the load that last took the list: what the list is.
    // A load that fails before it replaces the rows (a server out of reach) leaves it as it was.
    const SearchCriteria& listCriteria() const { return m_listCriteria; }

Q_SIGNALS:
    // On the window's thread: a load has taken the list; the newest load has ended (whole or
    // failed). A superseded load ends without a signal of its own.
    void loadStarted();
    void loadFinished();
    // On the window's thread: a header click's sort has begun (titles and panel 1 say so), and
    // has put the rows in their new order (not when a newer load or sort took over).
    void sortStarted();
    void sortFinished();
    // On the window's thread: the last load or sort there was has ended (isLoading is false).
    void idle();

private:
    // What a load starts with, taken on the loader's thread when it is asked for.
    struct Start {
        quint64 generation = 0;
        SearchCriteria criteria;
        // No load has taken the list yet: there are no rows the titles and panel 0 could
        // misdescribe, so this one says at once what it loads.
        bool listUntaken = false;
    };
    // How the reading of a load ended.
    struct Outcome {
        enum class End { Superseded, Unreachable, Read } end = End::Superseded;
        LoadSummary sum;
        QString failure; // panel 1 for a load whose rows could not all be read
        // The rows read are to be put in the order of the kept sort (sortColumn > 0) first.
        int sortColumn = 0;
        bool sortAscending = false;
    };
    // Claims the list for a new load: disables the busy controls, reads the search bar (or, for
    // a reload, the list's own search again). On the loader's thread.
    Start beginLoad(bool reload);
    // startListLoad and reloadList: the load begun as a background task.
    void startLoad(bool reload);
    // Reads the rows, handing them to the list through the loader's thread. On a pool thread, or
    // on the loader's own for loadCustomerList (inline: what goes to the list is done at once).
    Outcome runLoad(const Start& start, bool inline_);
    // The rows of a load as the statement gives them, into the list as they come; false once
    // the load is superseded.
    bool streamRows(ResultSet& rs, RowPacker& packer, const std::function<bool()>& current,
                    LoadSummary& sum, bool inline_);
    // The rows of a statement without an order, read whole and then given to the list in the
    // default order (and the kept sort's): SQLite would have sorted them before the first came
    // out. The first screenful is read on its own meanwhile. False once superseded.
    bool collectRows(ResultSet& rs, const SearchStatement& st, RowPacker& packer,
                     const std::function<bool()>& current, LoadSummary& sum, bool inline_);
    // ... the rows read put in order and given to the list.
    bool orderAndHand(std::vector<QByteArray> buffers, std::vector<const char*> read,
                      std::shared_ptr<const StoredNumbers> stored,
                      std::vector<DefaultOrderKey> keys, std::vector<double> deductions,
                      std::vector<double> amounts, const SearchStatement& st,
                      const std::function<bool()>& current, LoadSummary& sum, bool inline_);
    void showFirstRows(const SearchStatement& st, const std::function<bool()>& current,
                       bool inline_);
    // On the loader's thread once the rows are read: the sort, the totals, the busy controls.
    void endLoad(quint64 generation, Outcome outcome, bool inline_);
    void finishLoad(quint64 generation, const LoadSummary& sum, const QString& failure);
    // Sorts the list in memory off the loader's thread, then runs then() on it with the rows in
    // the new order; nothing once the list belongs to a newer load or sort. Inline: here.
    void sortInMemory(quint64 generation, int column, bool ascending, bool inline_,
                      std::function<void()> then);
    bool isCurrent(quint64 generation) const {
        return !m_closing && m_generation.load() == generation;
    }
    // A task of this loader has ended (on its thread).
    void taskEnded();

    CustomerDatabase& m_db;
    CustomerListModel& m_model;
    ListLoadHost& m_host;
    QThreadPool m_pool;
    std::atomic<quint64> m_generation{0};
    // Loads and sorts started and not yet ended, on the loader's thread.
    int m_running = 0;
    // Of those, the loads (a sort is not one).
    int m_loadsRunning = 0;
    // Read by the loading tasks while the window's thread may set it.
    std::atomic<bool> m_closing{false};
    int m_batchRows = 4096;
    int m_batchMs = 20;
    int m_busyRetryMs = 30000;
    LoadSummary m_lastSummary;
    SearchCriteria m_listCriteria;
    // The load m_listCriteria is of, the one that last replaced the rows; 0 before any did, when
    // a reload reads the search bar instead.
    quint64 m_listGeneration = 0;
    std::optional<qint64> m_shownDataVersion;
};

} // namespace qh
