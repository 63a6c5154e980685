#include "base/app_paths.h"
#include "base/background.h"
#include "bulk/bulk_records.h"
#include "db/book_watcher.h"
#include "db/customer_database.h"
#include "db/sqlite_book.h"
#include "entry/customer_save.h"
#include "list/chinese_collation.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"

#include "base/date_text.h"
#include "base/number_text.h"
#include "database_fixture.h"
#include "foreign_lock.h"
#include "qt_printers.h"
#include "wait.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace qh {
namespace {

using namespace std::chrono_literals;

const QString kLoading = QStringLiteral("正在加载数据中，请稍等……");
const QString kLoaded = QStringLiteral("数据载入完成！");
const QString kEmptyTotals = QStringLiteral("当前共：0 个记录。总扣减：0.00 元，总金额：0.00 元。");

// Stands in for the main window: answers the search bar and writes down every call in order.
class RecordingHost : public ListLoadHost {
public:
    SearchCriteria bar;
    QStringList log;
    int busyOffCount = 0;
    // Told of each status text as it is written, on the loader's thread.
    std::function<void(const QString& entry)> onStatus;

    SearchCriteria readSearchBar() override {
        log << QStringLiteral("read");
        return bar;
    }
    void setBusyControlsEnabled(bool enabled) override {
        log << (enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"));
        if (!enabled)
            ++busyOffCount;
    }
    void setStatusText(int panel, const QString& text) override {
        log << QStringLiteral("status%1:%2").arg(panel).arg(text);
        if (onStatus)
            onStatus(log.back());
    }
};

// Collects the model tester's complaints so a test can fail on them instead of only printing.
class ModelTesterWarnings {
public:
    ModelTesterWarnings() {
        std::lock_guard lock(s_mutex);
        s_messages.clear();
        s_previous = qInstallMessageHandler(&handler);
    }
    ~ModelTesterWarnings() { qInstallMessageHandler(s_previous); }
    QStringList messages() const {
        std::lock_guard lock(s_mutex);
        return s_messages;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
        if (type != QtDebugMsg && ctx.category && QByteArrayView(ctx.category) == "qt.modeltest") {
            std::lock_guard lock(s_mutex);
            s_messages << msg;
        }
    }
    static inline std::mutex s_mutex;
    static inline QStringList s_messages;
    static inline QtMessageHandler s_previous = nullptr;
};

// Every cell of the model, row by row.
std::vector<QStringList> cells(const CustomerListModel& m) {
    std::vector<QStringList> out;
    for (int r = 0; r < m.rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < m.columnCount(); ++c)
            row << m.cellText(r, c);
        out.push_back(row);
    }
    return out;
}

struct Record {
    QString ttime, kf, xm, dz;
    SqlValue x1, x2, bs;
};

class ListLoadTest : public test::DatabaseFixture {
protected:
    void insert(const std::vector<Record>& records, qint64 firstId = 0) {
        ASSERT_TRUE(db.beginTransaction());
        qint64 id = firstId - 1;
        for (const Record& r : records) {
            ++id;
            ASSERT_TRUE(db.execute(
                QStringLiteral(
                    "INSERT INTO khlist_tolu (id, ttime, kf, bh, xm, dh, dz, cpname, x1, "
                    "x2, kddh, zt, bs) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {firstId ? SqlValue(id) : SqlValue(nullptr), r.ttime, r.kf,
                 QStringLiteral("BH%1").arg(id), r.xm, QStringLiteral("13912345678"), r.dz,
                 QStringLiteral("面膜"), r.x1, r.x2, QStringLiteral("SF%1").arg(id),
                 QStringLiteral("已签收"), r.bs}));
        }
        ASSERT_TRUE(db.commitTransaction());
    }

    // n records over several years; every third name has 张, amounts with two decimals.
    void insertMany(int n) {
        std::vector<Record> rs;
        rs.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            Record r;
            r.ttime = formatTradeDate(QDate(2018, 1, 1).addDays((i * 37) % 1800));
            r.kf = QStringLiteral("客服%1").arg(i % 3);
            r.xm = (i % 3 == 0 ? QStringLiteral("张") : QStringLiteral("李")) +
                   QStringLiteral("某%1").arg(i);
            r.dz = QStringLiteral("浙江省杭州市西湖区文三路%1号").arg(i);
            r.x1 = double((i * 7) % 1000) / 100.0;
            r.x2 = double((i * 7919) % 100000) / 100.0;
            r.bs = i % 10 < 7 ? SqlValue(nullptr) : SqlValue(QStringLiteral("备注%1").arg(i));
            rs.push_back(r);
        }
        insert(rs);
    }

    QString lastStatus(const RecordingHost& host, int panel) const {
        const QString prefix = QStringLiteral("status%1:").arg(panel);
        for (qsizetype i = host.log.size() - 1; i >= 0; --i) {
            if (host.log[i].startsWith(prefix))
                return host.log[i].mid(prefix.size());
        }
        return {};
    }
};

// A load as the window starts it, or on the calling thread as the command line has it.
enum class Where { Background, CallingThread };

void load(ListLoader& loader, Where where) {
    if (where == Where::Background) {
        loader.startListLoad();
        test::waitForIdle(loader);
    } else {
        loader.loadCustomerList();
    }
}

TEST(NumberText, MatchesPrintfPercent13g) {
    const double values[] = {0,
                             12.5,
                             100,
                             2.5,
                             0.126,
                             -3.75,
                             1.0 / 3,
                             0.1 + 0.2,
                             1e15,
                             1e16,
                             123456789.123456,
                             1e-5,
                             99999.995,
                             -0.0,
                             5e-324,
                             1.7976931348623157e308};
    for (double v : values) {
        char ref[64];
        std::snprintf(ref, sizeof ref, "%.13g", v);
        EXPECT_EQ(formatNumberText(v), QString::fromLatin1(ref)) << ref;
    }
}

TEST(NumberText, TotalsAreRoundedToTwoDecimalsAndPadded) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0, "0.00"},
        {12.5, "12.50"},
        {100.126, "100.13"},
        {1234.56, "1234.56"},
        {10, "10.00"},
        {0.004, "0.00"},
        {-0.001, "0.00"},
        {-12.345, "-12.35"},
        {9999999.999, "10000000.00"},
        {0.1 + 0.2, "0.30"},
        {5e8 + 0.25, "500000000.25"},
        // Twelve digits before the point keep their cents.
        {999999999999.99, "999999999999.99"},
        {-123456789012.34, "-123456789012.34"},
        {20160138.41, "20160138.41"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatTotalText(c.value), QString::fromUtf8(c.text)) << c.value;
    EXPECT_EQ(totalsLine(3, 0, 1250.5),
              QStringLiteral("当前共：3 个记录。总扣减：0.00 元，总金额：1250.50 元。"));
}

// Whether a workbook needs more of a number than the list's 13 digits: only where its 15 digits
// read as another number. The quick answer for cents must be the one the digits give.
TEST(NumberText, TheListsTextLosesDigitsOnlyWhereASpreadsheetShowsMore) {
    const struct {
        double value;
        bool loses;
    } cases[] = {
        {0, false},
        {12.34, false},
        {-98.49, false},
        {0.07, false},
        {99999999999.99, false}, // thirteen digits
        {0.1 + 0.2, false},      // 0.30000000000000004: a spreadsheet shows 0.3 too
        {1e-7, false},
        {1e300, false},
        {std::nextafter(12.34, 13.0), false},
        {123456789012.345, true},
        {999999999999.99, true},
        {12345678901234.5, true},
        {-1234567.89012345, true},
        {1.23456789012345e-5, true},
        {std::numeric_limits<double>::infinity(), false},
        {std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listTextLosesDigits(c.value), c.loses) << formatNumberText(c.value).toStdString();

    auto byTheDigits = [](double v) {
        const QByteArray shown = formatNumberText(v).toLatin1();
        return shown.toDouble() != spreadsheetDigits(v);
    };
    std::mt19937_64 random(28);
    std::uniform_int_distribution<qint64> cents(-qint64(1e13) + 1, qint64(1e13) - 1);
    std::uniform_real_distribution<double> exponent(-12, 16);
    for (int i = 0; i < 200000; ++i) {
        const double fromCents = double(cents(random)) / 100;
        const double near = std::nextafter(fromCents, 1e300);
        const double any = std::pow(10.0, exponent(random)) * (i % 2 ? -1 : 1);
        for (const double v : {fromCents, near, any}) {
            ASSERT_EQ(listTextLosesDigits(v), byTheDigits(v))
                << QByteArray::number(v, 'g', 17).toStdString();
        }
    }
}

TEST_F(ListLoadTest, FillsTheFourteenColumnsWithNumbersTextsAndTotals) {
    // Ids chosen so that the display order (newest date first) is not the id order.
    std::vector<Record> recs = {
        {QStringLiteral("2019-05-01"), QStringLiteral("小王"), QStringLiteral("张三"),
         QStringLiteral("北京市"), 10.0, 100.0, QStringLiteral("老客户")},
        {QStringLiteral("2020-01-02"), QStringLiteral("小李"), QStringLiteral("李四"),
         QStringLiteral("上海市"), 2.5, 0.126, nullptr},
    };
    insert(recs, 40);

    for (const Where where : {Where::Background, Where::CallingThread}) {
        SCOPED_TRACE(where == Where::Background ? "background" : "calling thread");
        ModelTesterWarnings warnings;
        CustomerListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::Warning);
        RecordingHost host;
        ListLoader loader(db, model, host);
        load(loader, where);

        ASSERT_EQ(model.columnCount(), 14);
        const QStringList titles = {"id",       "序号",     "交易日期", "客服",     "编号",
                                    "客户姓名", "联系电话", "通讯地址", "产品名称", "扣减",
                                    "金额",     "单号",     "状态",     "备注"};
        const int widths[] = {0, 60, 150, 100, 100, 120, 135, 200, 200, 80, 90, 100, 100, 200};
        for (int c = 0; c < 14; ++c) {
            EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), titles[c]) << c;
            EXPECT_EQ(CustomerListModel::columnWidth(c), widths[c]) << c;
            const Qt::Alignment h =
                CustomerListModel::columnAlignment(c) & Qt::AlignHorizontal_Mask;
            const Qt::Alignment want = (c == 0 || c == 13)   ? Qt::AlignLeft
                                       : (c == 9 || c == 10) ? Qt::AlignRight
                                                             : Qt::AlignHCenter;
            EXPECT_EQ(h, want) << c;
        }
        const std::vector<QStringList> expected = {
            {"41", "1", "2020-01-02", "小李", "BH41", "李四", "13912345678", "上海市", "面膜",
             "2.5", "0.126", "SF41", "已签收", ""},
            {"40", "2", "2019-05-01", "小王", "BH40", "张三", "13912345678", "北京市", "面膜", "10",
             "100", "SF40", "已签收", "老客户"},
        };
        EXPECT_EQ(cells(model), expected);
        EXPECT_EQ(model.data(model.index(0, 9)).toString(), QStringLiteral("2.5"));
        EXPECT_EQ(lastStatus(host, 1),
                  QStringLiteral("当前共：2 个记录。总扣减：12.50 元，总金额：100.13 元。"));
        EXPECT_EQ(lastStatus(host, 0), QStringLiteral("所有记录"));
        EXPECT_EQ(loader.lastSummary().rows, 2);
        EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join('\n').toStdString();
    }
}

TEST_F(ListLoadTest, StatusTextsAndBusyControlsComeInOrder) {
    insertMany(30);
    struct SortCase {
        const char* what;
        int column;
        bool ascending;
        bool sortsInMemory;
    };
    // By 序号 the statement streams the rows in id order; by a text the rows are read in the
    // default order and then sorted, which panel 1 says while it lasts.
    for (const SortCase& sort :
         {SortCase{"by id", 1, true, false}, SortCase{"by address, descending", 7, false, true}}) {
        for (const Where where : {Where::Background, Where::CallingThread}) {
            SCOPED_TRACE(where == Where::Background ? "background" : "calling thread");
            SCOPED_TRACE(sort.what);
            CustomerListModel model;
            RecordingHost host;
            host.bar.fieldChoice = QStringLiteral("客户姓名");
            host.bar.searchText = QStringLiteral("张");
            ListLoader loader(db, model, host);
            loader.searchMode = SearchMode::Search;
            loader.sortColumn = sort.column;
            loader.sortAscending = sort.ascending;
            load(loader, where);
            QStringList waiting = {"status1:" + kLoading};
            if (sort.sortsInMemory)
                waiting << QStringLiteral("status1:正在排序，请稍等……");
            const QStringList expected =
                QStringList{
                    "disabled",
                    "read",
                    "status0:搜索结果",
                } +
                waiting +
                QStringList{
                    "status1:" + kLoaded,
                    "status1:当前共：10 个记录。总扣减：" +
                        formatTotalText(loader.lastSummary().deductionSum) + " 元，总金额：" +
                        formatTotalText(loader.lastSummary().amountSum) + " 元。",
                    "enabled",
                };
            EXPECT_EQ(host.log, expected);
            EXPECT_EQ(model.rowCount(), 10);
            EXPECT_EQ(model.columnTitle(sort.column),
                      baseColumnTitles()[size_t(sort.column - 1)] +
                          (sort.ascending ? QStringLiteral(" ↑") : QStringLiteral(" ↓")));
            const ChineseCollator collation;
            for (int r = 0; r < model.rowCount(); ++r) {
                EXPECT_TRUE(model.cellText(r, 5).startsWith(QStringLiteral("张")));
                EXPECT_EQ(model.cellText(r, 1), QString::number(r + 1));
                if (r == 0)
                    continue;
                if (sort.column == 1) {
                    EXPECT_GT(model.cellText(r, 0).toInt(), model.cellText(r - 1, 0).toInt());
                } else {
                    EXPECT_LT(collation.compare(model.cellUtf8(r, 7), model.cellUtf8(r - 1, 7)), 0);
                }
            }
        }
    }
}

TEST_F(ListLoadTest, BatchSizeDoesNotChangeTheResult) {
    insertMany(2500);
    std::vector<std::vector<QStringList>> lists;
    std::vector<QString> totals;
    for (const Where where : {Where::Background, Where::CallingThread}) {
        for (const int rows : {1, 10000}) {
            CustomerListModel model;
            RecordingHost host;
            ListLoader loader(db, model, host);
            // One row per hand-over versus everything at once.
            loader.setBatchLimits(rows, rows == 1 ? 0 : 1000000);
            load(loader, where);
            lists.push_back(cells(model));
            totals.push_back(lastStatus(host, 1));
        }
    }
    ASSERT_EQ(lists[0].size(), 2500u);
    for (size_t i = 1; i < lists.size(); ++i) {
        EXPECT_TRUE(lists[i] == lists[0]) << "load " << i << " differs";
        EXPECT_EQ(totals[i], totals[0]);
    }
    // Totals agree with what SQLite adds up on its own.
    ResultSet rs = db.query(QStringLiteral("SELECT total(x1), total(x2) FROM khlist_tolu"));
    EXPECT_EQ(totals[0], totalsLine(2500, rs.doubleAt(0), rs.doubleAt(1)));
}

TEST_F(ListLoadTest, NoMatchGivesZeroTotalsAndAStatementThatCannotRunSaysWhy) {
    insertMany(5);
    CustomerListModel model;
    RecordingHost host;
    ListLoader loader(db, model, host);
    loader.loadCustomerList();
    ASSERT_EQ(model.rowCount(), 5);

    struct Case {
        const char* what;
        bool damageFile;
        SearchMode mode;
        const char* number;
        QString status; // panel 1 at the end
    };
    // A failed statement is never told as an empty book.
    const Case cases[] = {
        {"number search with a non-number", false, SearchMode::Search, "12,5", kEmptyTotals},
        {"damaged database file", true, SearchMode::All, "",
         QStringLiteral("数据载入失败：数据库文件已损坏")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.damageFile) {
            db.close();
            QFile f(paths.databaseFile);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096 * 4, '\x5a'));
            f.close();
            ASSERT_TRUE(db.open(paths.databaseFile, false).ok);
        }
        for (const Where where : {Where::Background, Where::CallingThread}) {
            // A list left from before, which the load must clear.
            RowBatch stale;
            std::array<QByteArrayView, RowBatch::kColumns> row;
            row.fill(QByteArrayView("x"));
            stale.appendRow(row);
            model.appendBatch(stale);
            ASSERT_GT(model.rowCount(), 0);
            host.log.clear();
            host.bar.fieldChoice = QStringLiteral("扣减");
            host.bar.searchText = QString::fromUtf8(c.number);
            loader.searchMode = c.mode;
            load(loader, where);
            EXPECT_EQ(model.rowCount(), 0);
            EXPECT_EQ(lastStatus(host, 1), c.status);
            EXPECT_EQ(host.log.back(), QStringLiteral("enabled"));
            EXPECT_EQ(host.log.contains("status1:" + kLoaded), !c.damageFile);
            EXPECT_EQ(loader.lastSummary().reason.isEmpty(), !c.damageFile);
        }
    }
}

TEST_F(ListLoadTest, ADamagedTableIsReportedToCallersThatAsk) {
    insertMany(3000);
    db.close();
    // Zero the middle third of the file (table and index pages alike): the schema still reads,
    // the rows do not.
    QFile f(paths.databaseFile);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const qint64 pages = f.size() / 4096;
    ASSERT_GT(pages, 10);
    ASSERT_TRUE(f.seek(4096 * (pages / 3)));
    f.write(QByteArray(4096 * (pages / 3), '\0'));
    f.close();
    ASSERT_TRUE(db.open(paths.databaseFile, false).ok);

    CustomerListModel model;
    RecordingHost host;
    ListLoader loader(db, model, host);
    loader.setBatchLimits(100, 1000);
    // In id order the rows stream from the table without a sort first, up to the damage.
    loader.sortColumn = 1;
    loader.sortAscending = true;
    int inserted = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    loader.loadCustomerList();
    // Rows came before the damaged pages; the part read is not left to pass for the whole.
    EXPECT_GT(inserted, 0);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(loader.lastSummary().reason.isEmpty());
    EXPECT_EQ(lastStatus(host, 1), QStringLiteral("数据载入失败：数据库文件已损坏"));
    EXPECT_EQ(host.log.back(), QStringLiteral("enabled"));
}

TEST_F(ListLoadTest, ADatabaseHeldByAnotherProgramIsTriedAgainUntilItLoads) {
    insertMany(40);
    db.setBusyTimeout(150);
    const QString busy = QStringLiteral("status1:数据载入失败：数据库正被其他程序使用");
    for (const Where where : {Where::Background, Where::CallingThread}) {
        SCOPED_TRACE(where == Where::Background ? "background" : "calling thread");
        CustomerListModel model;
        RecordingHost host;
        ListLoader loader(db, model, host);
        loader.loadCustomerList();
        ASSERT_EQ(model.rowCount(), 40);
        int finished = 0;
        QObject::connect(&loader, &ListLoader::loadFinished, [&] { ++finished; });
        host.log.clear();

        auto lock = std::make_unique<test::ForeignLock>(paths.databaseFile);
        ASSERT_TRUE(lock->held());
        // Looks at the load once it says it waits, then lets the other program go.
        bool sawWaiting = false;
        host.onStatus = [&](const QString& entry) {
            if (!lock || entry != busy)
                return;
            sawWaiting = model.rowCount() == 0 && !host.log.contains(QStringLiteral("enabled")) &&
                         finished == 0;
            lock.reset();
        };
        if (where == Where::Background)
            loader.startListLoad();
        else
            loader.loadCustomerList();
        test::waitUntil([&] { return !lock && finished > 0; });
        test::waitForIdle(loader);

        EXPECT_TRUE(sawWaiting) << host.log.join('\n').toStdString();
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(model.rowCount(), 40);
        EXPECT_TRUE(loader.lastSummary().reason.isEmpty());
        EXPECT_EQ(lastStatus(host, 1), totalsLine(40, loader.lastSummary().deductionSum,
                                                  loader.lastSummary().amountSum));
        EXPECT_EQ(host.log.count(QStringLiteral("disabled")), 1);
        EXPECT_EQ(host.log.back(), QStringLiteral("enabled"));
    }
}

TEST_F(ListLoadTest, ALockHeldLongerThanTheRetryLimitFailsTheLoad) {
    insertMany(10);
    db.setBusyTimeout(100);
    CustomerListModel model;
    RecordingHost host;
    ListLoader loader(db, model, host);
    loader.loadCustomerList();
    ASSERT_EQ(model.rowCount(), 10);
    loader.setBusyRetryLimit(350);
    int finished = 0;
    QObject::connect(&loader, &ListLoader::loadFinished, [&] { ++finished; });

    test::ForeignLock lock(paths.databaseFile);
    ASSERT_TRUE(lock.held());
    QElapsedTimer t;
    t.start();
    loader.startListLoad();
    test::waitForIdle(loader);
    // Tried until the limit (a busy timeout each, a pause between), then given up.
    EXPECT_GE(t.elapsed(), 350);
    EXPECT_LT(t.elapsed(), 30000);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(lastStatus(host, 1), QStringLiteral("数据载入失败：数据库正被其他程序使用"));
    EXPECT_FALSE(loader.lastSummary().reason.isEmpty());
    EXPECT_EQ(host.log.back(), QStringLiteral("enabled"));
}

TEST_F(ListLoadTest, ALoadTheWindowStartsNeverWaitsOnATransactionThatWaitsOnTheWindow) {
    insertMany(3000);
    CustomerListModel model;
    RecordingHost host;
    ListLoader loader(db, model, host);
    loader.setBatchLimits(1, 0);
    // A save-like task: begins a transaction once the load has begun, and holds it until the
    // window's thread has served an event posted to it, which a window waiting for the
    // connection never would.
    std::atomic<bool> served{false};
    std::atomic<bool> committed{false};
    std::atomic<bool> begun{false};
    std::atomic<bool> saved{false};
    QObject::connect(&loader, &ListLoader::loadStarted, [&] { begun = true; });
    std::thread saver([&] {
        const struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = true; }
        } done{saved};
        while (!begun)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(db.beginTransaction().ok);
        EXPECT_TRUE(db.execute(QStringLiteral("UPDATE khlist_tolu SET bs = ? WHERE id = 1"),
                               {QStringLiteral("改")})
                        .ok);
        postToObjectThread(&loader, [&] { served = true; });
        while (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        committed = db.commitTransaction().ok;
        saved = true;
    });
    // A deadlock here would hang the test until CTest's timeout.
    loader.sortColumn = 10;
    loader.startListLoad();
    EXPECT_TRUE(test::waitForIdle(loader));
    // The saver may still want this thread when the load is done (the load can be over before
    // the saver asks it): joined before that, both would wait for good.
    EXPECT_TRUE(test::waitUntil([&] { return saved.load(); }));
    saver.join();
    EXPECT_TRUE(committed);
    EXPECT_EQ(model.rowCount(), 3000);
}

// Slows down every SQLite step on the shared connection while armed, so a load can be caught in
// the middle.
class SlowSteps {
public:
    explicit SlowSteps(CustomerDatabase& db) : m_db(db) {
        withSqliteConnection(m_db, [this](sqlite3* c) {
            sqlite3_progress_handler(c, 200, &SlowSteps::tick, this);
            return 0;
        });
    }
    ~SlowSteps() {
        withSqliteConnection(m_db, [](sqlite3* c) {
            sqlite3_progress_handler(c, 0, nullptr, nullptr);
            return 0;
        });
    }
    std::atomic<bool> armed{true};

private:
    static int tick(void* self) {
        if (static_cast<SlowSteps*>(self)->armed)
            std::this_thread::sleep_for(1ms);
        return 0;
    }
    CustomerDatabase& m_db;
};

// Writes down, in one sequence, the host's calls and the model's resets and inserted rows.
struct ChangeLog {
    struct Entry {
        QString host;       // a host call, or empty
        bool reset = false; // the model was cleared
        QStringList names;  // rows inserted (column 5)
    };
    std::vector<Entry> entries;

    void attach(CustomerListModel& model) {
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] {
            entries.push_back({{}, true, {}});
        });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this, &model](const QModelIndex&, int first, int last) {
                             Entry e;
                             for (int r = first; r <= last; ++r)
                                 e.names << model.cellText(r, 5);
                             entries.push_back(e);
                         });
    }
};

class LoggingHost : public RecordingHost {
public:
    ChangeLog* changes = nullptr;
    void setBusyControlsEnabled(bool enabled) override {
        RecordingHost::setBusyControlsEnabled(enabled);
        changes->entries.push_back(
            {enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"), false, {}});
    }
};

// The rows the newer load must end with, from a load of its own.
std::vector<QStringList> referenceList(CustomerDatabase& db, const SearchCriteria& bar,
                                       SearchMode mode, int sortColumn) {
    CustomerListModel model;
    RecordingHost host;
    host.bar = bar;
    ListLoader loader(db, model, host);
    loader.searchMode = mode;
    loader.sortColumn = sortColumn;
    loader.loadCustomerList();
    return cells(model);
}

TEST_F(ListLoadTest, NewerLoadSupersedesARunningBackgroundLoad) {
    insertMany(3000);
    SearchCriteria zhang;
    zhang.fieldChoice = QStringLiteral("客户姓名");
    zhang.searchText = QStringLiteral("张");
    struct Case {
        const char* what;
        Where newer;
    };
    for (const Case& c :
         {Case{"background after background", Where::Background},
          Case{"the command line's load on the calling thread", Where::CallingThread}}) {
        SCOPED_TRACE(c.what);
        const std::vector<QStringList> expected =
            referenceList(db, zhang, SearchMode::Search, c.newer == Where::CallingThread ? 1 : 0);
        ASSERT_EQ(expected.size(), 1000u);

        ModelTesterWarnings warnings;
        CustomerListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::Warning);
        ChangeLog changes;
        changes.attach(model);
        LoggingHost host;
        host.changes = &changes;
        ListLoader loader(db, model, host);
        loader.setBatchLimits(5, 1000);
        int finished = 0;
        QObject::connect(&loader, &ListLoader::loadFinished, [&] { ++finished; });

        auto slow = std::make_unique<SlowSteps>(db);
        loader.startListLoad(); // the older load: every record, a few rows per batch
        test::waitUntil([&] { return model.rowCount() >= 20; });
        ASSERT_GE(model.rowCount(), 20);
        ASSERT_EQ(finished, 0) << "the older load ended before the newer one began";

        host.bar = zhang;
        loader.searchMode = SearchMode::Search;
        if (c.newer == Where::Background) {
            loader.startListLoad();
            test::waitUntil([&] { return host.busyOffCount >= 2; });
            ASSERT_EQ(host.busyOffCount, 2);
            slow->armed = false; // let the older one run on: what it hands over now is stale
            test::waitForIdle(loader);
        } else {
            loader.sortColumn = 1;
            slow->armed = false;
            loader.loadCustomerList();
            test::waitForIdle(loader);
        }
        slow.reset();

        EXPECT_EQ(finished, 1);
        EXPECT_TRUE(cells(model) == expected) << "final list is not the newer load's result";
        EXPECT_EQ(host.log.back(), QStringLiteral("enabled"));
        EXPECT_EQ(lastStatus(host, 1), totalsLine(1000, loader.lastSummary().deductionSum,
                                                  loader.lastSummary().amountSum));

        // From the newer load's claim on: one reset, then only the newer load's rows, in order.
        size_t i = 0;
        int disabledSeen = 0;
        for (; i < changes.entries.size(); ++i) {
            if (changes.entries[i].host == QStringLiteral("disabled") && ++disabledSeen == 2)
                break;
        }
        ASSERT_LT(i, changes.entries.size());
        QStringList after;
        int resets = 0;
        for (++i; i < changes.entries.size(); ++i) {
            const ChangeLog::Entry& e = changes.entries[i];
            if (e.reset) {
                ++resets;
                EXPECT_TRUE(after.isEmpty()) << "rows inserted before the newer load cleared";
                after.clear();
            }
            after << e.names;
        }
        EXPECT_EQ(resets, 1);
        QStringList expectedNames;
        for (const QStringList& row : expected)
            expectedNames << row[5];
        EXPECT_EQ(after, expectedNames);
        EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join('\n').toStdString();
    }
}

// The list reads the rows in the order the book reads fastest and orders them itself: the result
// must be the book's own ORDER BY ttime DESC, id DESC, whatever the dates hold (the column takes
// numbers as numbers, and other programs write what they like into it).
TEST_F(ListLoadTest, TheDefaultOrderIsTheBooksOwnWhateverTheDatesHold) {
    // (id, the stored date as SQL), ids in no order, so that the table's order tells nothing.
    const std::vector<std::pair<int, const char*>> dates = {
        {17, "'2024-01-05'"},
        {3, "'2024-01-05'"},
        {40, "'2024-01-05'"},
        {8, "NULL"},
        {21, "NULL"},
        {5, "'2024-1-5'"},
        {30, "'999-01-01'"},
        {12, "''"},
        {26, "'20240105'"}, // an integer, as the column keeps it
        {2, "2024.5"},
        {33, "-3"},
        {9, "1152921504606846977"}, // integers a double cannot tell apart
        {10, "1152921504606846976"},
        {11, "9223372036854775807"},   // the largest integer ...
        {14, "9223372036854775808.0"}, // ... and the double just above it
        {15, "1e19"},
        {50, "'2024-01-05 10:00:00'"}, // past the 16 bytes the list compares first
        {51, "'2024-01-05 10:00:00'"},
        {52, "'2024-01-05 10:00:00x'"},
        {53, "'2024-01-05 09:59:59'"},
        {60, "CAST(x'3230323400' AS TEXT)"}, // a zero byte inside
        {61, "CAST(x'32303234' AS TEXT)"},
        {62, "CAST(x'320030' AS TEXT)"},
        {70, "x'3230323430'"}, // blobs come after every text
        {71, "x'00'"},
        {72, "x''"},
        {80, "'张三'"},
        {81, "' 2024-01-05'"},
    };
    for (const auto& [id, sql] : dates) {
        ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO khlist_tolu (id, ttime, kf, xm, x1, x2) "
                                              "VALUES (?, %1, '客服', '某人', 1.5, 2)")
                                   .arg(QLatin1String(sql)),
                               {qint64(id)}));
    }
    struct Case {
        const char* what;
        SearchMode mode;
        int sortColumn;
    };
    for (const Case& c :
         {Case{"all records", SearchMode::All, 0}, Case{"a search", SearchMode::Search, 0},
          Case{"kept sort by agent (all equal)", SearchMode::All, 3}}) {
        SCOPED_TRACE(c.what);
        CustomerListModel model;
        RecordingHost host;
        host.bar.fieldChoice = QStringLiteral("客服");
        host.bar.searchText = QStringLiteral("客");
        ListLoader loader(db, model, host);
        loader.searchMode = c.mode;
        loader.sortColumn = c.sortColumn;
        load(loader, Where::Background);
        QStringList expected, listed;
        ResultSet rs = db.query(QStringLiteral(
            "SELECT id, ttime FROM khlist_tolu WHERE id > 0 ORDER BY ttime DESC, id DESC"));
        for (; !rs.atEnd(); rs.next())
            expected << rs.textAt(0) + QLatin1Char(' ') +
                            QString::fromLatin1(rs.utf8At(1).toByteArray().toHex());
        for (int r = 0; r < model.rowCount(); ++r) {
            listed << model.cellText(r, 0) + QLatin1Char(' ') +
                          QString::fromLatin1(model.cellUtf8(r, 2).toByteArray().toHex());
            EXPECT_EQ(model.cellText(r, 1), QString::number(r + 1));
        }
        EXPECT_EQ(listed.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
        EXPECT_EQ(lastStatus(host, 1),
                  QStringLiteral("当前共：%1 个记录。总扣减：%2 元，总金额：%3 元。")
                      .arg(dates.size())
                      .arg(formatTotalText(1.5 * double(dates.size())),
                           formatTotalText(2.0 * double(dates.size()))));
    }
}

// A large book shows its first screenful while the rest is read, and the rest comes after it:
// the rows already shown stay where they are, so a view keeps its place.
TEST_F(ListLoadTest, TheFirstScreenfulShowsFirstAndTheRestFollowsIt) {
    insertMany(3000);
    SearchCriteria all;
    const std::vector<QStringList> expected = referenceList(db, all, SearchMode::All, 0);
    ASSERT_EQ(expected.size(), 3000u);

    ModelTesterWarnings warnings;
    CustomerListModel model;
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    ChangeLog changes;
    changes.attach(model);
    RecordingHost host;
    ListLoader loader(db, model, host);
    {
        // Long enough a read that the first rows are asked for on their own.
        SlowSteps slow(db);
        load(loader, Where::Background);
    }
    EXPECT_TRUE(cells(model) == expected);
    ASSERT_EQ(changes.entries.size(), 3u);
    EXPECT_TRUE(changes.entries[0].reset);
    QStringList first, rest;
    for (size_t r = 0; r < expected.size(); ++r)
        (r < size_t(kFirstScreenRows) ? first : rest) << expected[r][5];
    EXPECT_EQ(changes.entries[1].names, first);
    EXPECT_EQ(changes.entries[2].names, rest);
    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join('\n').toStdString();
}

TEST_F(ListLoadTest, DestroyingTheLoaderStopsARunningLoad) {
    insertMany(3000);
    CustomerListModel model;
    RecordingHost host;
    auto loader = std::make_unique<ListLoader>(db, model, host);
    loader->setBatchLimits(5, 1000);
    {
        SlowSteps slow(db);
        loader->startListLoad();
        test::waitUntil([&] { return model.rowCount() >= 10; });
        ASSERT_GE(model.rowCount(), 10);
        loader.reset(); // waits for the task, serving it meanwhile
    }
    const int rows = model.rowCount();
    EXPECT_LT(rows, 3000);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowCount(), rows); // nothing arrives afterwards
    EXPECT_FALSE(host.log.contains(QStringLiteral("enabled")));
}

TEST_F(ListLoadTest, EditsOfALoadedListKeepTheOtherCells) {
    insertMany(50);
    ModelTesterWarnings warnings;
    CustomerListModel model;
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    RecordingHost host;
    ListLoader loader(db, model, host);
    loader.loadCustomerList();
    std::vector<QStringList> before = cells(model);

    model.setCellText(3, 13, QStringLiteral("统一备注"));
    before[3][13] = QStringLiteral("统一备注");
    model.setCellText(0, 5, QString()); // a cell made empty
    before[0][5] = QString();
    model.removeRowAt(7);
    before.erase(before.begin() + 7);
    model.removeRowAt(model.rowCount() - 1);
    before.pop_back();
    model.removeRowAt(-1);          // ignored
    model.setCellText(500, 1, "x"); // ignored
    // Texts about as long as a row's narrow form holds, and longer (each cell's length then
    // takes four bytes), in and out again.
    for (const int length : {254, 255, 300, 70000, 3}) {
        SCOPED_TRACE(length);
        const QString long1(length, u'长'), long2(length, u'x');
        model.setCellText(2, 7, long1);
        before[2][7] = long1;
        model.setColumnText({1, 2, 4}, 12, long2);
        for (const int r : {1, 2, 4})
            before[size_t(r)][12] = long2;
        EXPECT_TRUE(cells(model) == before);
        const RowBatch copied = model.copyRows({2, 4});
        std::vector<QStringList> back;
        copied.forEachRow([&](const std::array<QByteArrayView, RowBatch::kColumns>& row) {
            QStringList texts;
            for (const QByteArrayView cell : row)
                texts << QString::fromUtf8(cell);
            back.push_back(texts);
        });
        ASSERT_EQ(back.size(), 2u);
        EXPECT_TRUE(back[0] == before[2] && back[1] == before[4]);
    }
    EXPECT_TRUE(cells(model) == before);
    EXPECT_EQ(model.cellText(0, 99), QString());
    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join('\n').toStdString();
}

// The one way the program runs work beside the window: the work on a pool thread, its result
// on the asking object's thread through its events, never to an object that is gone.
TEST(Background, TheResultComesBackOnTheObjectsThreadAndNeverToAGoneObject) {
    const auto mainThread = QThread::currentThread();
    QObject target;
    std::atomic<bool> workOnMain{true};
    std::optional<int> result;
    bool doneOnMain = false;
    QFuture<int> future = runInBackground(
        &target,
        [&] {
            workOnMain = QThread::currentThread() == mainThread;
            return 42;
        },
        [&](int r) {
            result = r;
            doneOnMain = QThread::currentThread() == mainThread;
        });
    future.waitForFinished();
    // Heard through the events only, never while the caller waits.
    EXPECT_FALSE(result.has_value());
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }, 10000));
    EXPECT_EQ(*result, 42);
    EXPECT_FALSE(workOnMain);
    EXPECT_TRUE(doneOnMain);

    // Work that cannot be copied, a result that can only move, and a pool of one thread, which
    // runs its work in the order given.
    QThreadPool inOrder;
    inOrder.setMaxThreadCount(1);
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        runInBackground(
            &target, [owned = std::make_unique<int>(i)] { return std::make_unique<int>(*owned); },
            [&](std::unique_ptr<int> r) { order.push_back(*r); }, &inOrder);
    }
    ASSERT_TRUE(test::waitUntil([&] { return order.size() == 5; }, 10000));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

    // The asking object goes while the work runs: the work ends, nothing is heard.
    auto* gone = new QObject;
    std::atomic<bool> release{false};
    bool heard = false;
    QFuture<void> late = runInBackground(
        gone,
        [&] {
            while (!release)
                std::this_thread::sleep_for(1ms);
        },
        [&] { heard = true; });
    delete gone;
    release = true;
    late.waitForFinished();
    QCoreApplication::processEvents();
    EXPECT_FALSE(heard);

    // Posted without waiting, then the object is destroyed before its thread gets to it.
    bool ran = false;
    auto* other = new QObject;
    postToObjectThread(other, [&] { ran = true; });
    delete other;
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

// Another program's connection to the same file, as a command-line job beside the window has.
class OtherProgram {
public:
    explicit OtherProgram(const QString& path) { EXPECT_TRUE(m_db.open(path, false).ok); }
    // A script of statements.
    void run(const char* sql) {
        const int rc = withSqliteConnection(
            m_db, [sql](sqlite3* d) { return sqlite3_exec(d, sql, nullptr, nullptr, nullptr); });
        EXPECT_EQ(rc, SQLITE_OK) << sql;
    }

private:
    CustomerDatabase m_db;
};

TEST_F(ListLoadTest, TheWatcherHearsOtherProgramsCommitsAndNeverWaits) {
    insertMany(3);
    SqliteBookWatcher watcher(db, 1000000); // looked at by hand below
    QSignalSpy changed(&watcher, &BookWatcher::bookChanged);
    watcher.start();
    OtherProgram other(paths.databaseFile);

    struct Step {
        const char* what;
        std::function<void()> change;
        int signals; // bookChanged heard at the next look
    };
    const Step steps[] = {
        {"nothing happened", [] {}, 0},
        {"the program's own commit",
         [&] { ASSERT_TRUE(db.execute(QStringLiteral("UPDATE khlist_tolu SET bs = '本程序'"))); },
         0},
        {"another program's commit", [&] { other.run("UPDATE khlist_tolu SET bs = '别的程序'"); },
         1},
        {"another program's transaction that was rolled back",
         [&] { other.run("BEGIN; DELETE FROM khlist_tolu; ROLLBACK"); }, 0},
        {"two commits between two looks",
         [&] {
             other.run("DELETE FROM khlist_tolu WHERE id = 1");
             other.run("DELETE FROM khlist_tolu WHERE id = 2");
         },
         1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        changed.clear();
        s.change();
        watcher.poll();
        EXPECT_EQ(changed.count(), s.signals);
    }

    // A look never waits: not for a writer that holds the file (that wait would last a minute),
    // nor for a thread that holds the connection (that one until the end of the test). The change
    // is heard at the first look after they let go.
    db.setBusyTimeout(60000);
    changed.clear();
    {
        test::ForeignLock lock(paths.databaseFile);
        ASSERT_TRUE(lock.held());
        QElapsedTimer t;
        t.start();
        watcher.poll();
        EXPECT_LT(t.elapsed(), 30000);
    }
    other.run("INSERT INTO khlist_tolu (xm) VALUES ('新客户')");
    std::atomic<bool> release{false}, holding{false};
    std::thread holder([&] {
        withSqliteConnection(db, [&](sqlite3*) {
            holding = true;
            while (!release)
                std::this_thread::sleep_for(1ms);
            return 0;
        });
    });
    while (!holding)
        std::this_thread::sleep_for(1ms);
    watcher.poll();
    EXPECT_EQ(changed.count(), 0);
    release = true;
    holder.join();
    watcher.poll();
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ListLoadTest, AChangeMadeFromAListOlderThanTheDataIsRefused) {
    insertMany(3);
    OtherProgram other(paths.databaseFile);
    EntryRow edited;
    edited[field::kId] = QStringLiteral("3");
    edited[field::kName] = QStringLiteral("改过的名字");
    const std::vector<EntryRow> rows{edited};
    // The writes of the list's commands, each given the data version its list was read at.
    struct Write {
        const char* what;
        std::function<DbStatus(std::optional<qint64>)> write;
    };
    const Write writes[] = {
        {"a delete",
         [&](std::optional<qint64> v) {
             return writeEachRecord(db, QString::fromLatin1(kDeleteCustomerSql), {}, {3}, v)
                 .failure;
         }},
        {"a remark",
         [&](std::optional<qint64> v) {
             return writeEachRecord(db, QString::fromLatin1(kUpdateRemarkSql),
                                    {QStringLiteral("已回访")}, {3}, v)
                 .failure;
         }},
        {"an edit",
         [&](std::optional<qint64> v) {
             return saveEntryRows(db, EntryMode::Edit, rows, v).failure.value_or(DbStatus{});
         }},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.what);
        // Another program gave the record's id to another customer after the list was read.
        const std::optional<qint64> listed = db.dataVersion();
        ASSERT_TRUE(listed);
        other.run("DELETE FROM khlist_tolu WHERE id = 3; INSERT INTO khlist_tolu (id, xm) VALUES "
                  "(3, '别人的客户')");
        const DbStatus refused = w.write(listed);
        EXPECT_EQ(refused.kind, DbErrorKind::ChangedElsewhere);
        EXPECT_TRUE(refused.reason.contains(QStringLiteral("被其他程序改变过")))
            << refused.reason.toStdString();
        EXPECT_EQ(test::storedColumn(db, "xm").value(2), QStringLiteral("别人的客户"));
        EXPECT_EQ(test::storedColumn(db, "coalesce(bs, '')").value(2), QString());
        EXPECT_FALSE(db.inTransaction());
        // The program's own writes since its list was read are no reason to refuse.
        const std::optional<qint64> reread = db.dataVersion();
        ASSERT_TRUE(db.execute(QStringLiteral("UPDATE khlist_tolu SET kf = '小王'")));
        EXPECT_EQ(w.write(reread).reason, QString());
        other.run("DELETE FROM khlist_tolu WHERE id = 3; INSERT INTO khlist_tolu (id, xm) VALUES "
                  "(3, '别人的客户')");
    }
}

} // namespace
} // namespace qh
