// qinghe-bench save FILE [ROWS]: the entry window's save of ROWS (100,000) typed rows against a
// bare SQLite loop doing the same INSERTs, how long the window's thread is kept from its events
// meanwhile, and how long opening the edit grid on as many listed rows takes next to loading them.

#include "base/app_paths.h"
#include "base/date_text.h"
#include "base/dialog_seam.h"
#include "bench_util.h"
#include "db/customer_database.h"
#include "db/customer_rows.h"
#include "db/sqlite_book.h"
#include "entry/customer_save.h"
#include "entry/entry_grid_model.h"
#include "entry/entry_values.h"
#include "gui/entry/entry_window.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"
#include "scripted_dialogs.h"
#include "wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace qh::bench {

namespace {

constexpr int kRepeats = 5;

// Rows as a seller types them: every field filled, dates and amounts in the grid's own forms.
std::vector<EntryRow> typedRows(int n) {
    static const char16_t* const names[] = {u"张伟", u"王芳", u"李娜", u"刘洋", u"陈静",
                                            u"杨帆", u"赵磊", u"黄婷", u"周杰", u"吴敏"};
    static const char16_t* const products[] = {u"红茶礼盒", u"绿茶", u"普洱茶饼", u"乌龙茶"};
    std::vector<EntryRow> rows(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        namespace col = field;
        EntryRow& r = rows[size_t(i)];
        r[col::kId] = QString::number(i + 1);
        r[col::kTradeDate] = formatTradeDate(QDate(2023, 1, 1).addDays(i % 700));
        r[col::kAgent] = QStringLiteral("小美");
        r[col::kCode] = QStringLiteral("BH%1").arg(i, 6, 10, QLatin1Char('0'));
        r[col::kName] = QString::fromUtf16(names[i % 10]) + QString::number(i);
        r[col::kPhone] = QStringLiteral("1%1").arg(3800000000LL + i);
        r[col::kAddress] =
            QStringLiteral("浙江省杭州市西湖区文三路%1号阳光花园%2幢").arg(i % 900).arg(i % 30);
        r[col::kProduct] = QString::fromUtf16(products[i % 4]);
        r[col::kDeduction] = QString::number((i % 50) / 10.0);
        r[col::kAmount] = QString::number(100 + (i * 7919 % 100000) / 100.0);
        r[col::kOrder] = QStringLiteral("SF%1").arg(1000000000LL + i);
        r[col::kStatus] = QStringLiteral("已签收");
        r[col::kRemark] = i % 3 ? QString() : QStringLiteral("周末送货");
    }
    return rows;
}

// The longest the current thread went without serving its events, seen by a 1 ms timer.
class StallMeter {
public:
    StallMeter() {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { sample(); });
        m_since.start();
        m_tick.start();
    }
    double maxStallMs() {
        sample();
        return m_max;
    }

private:
    void sample() {
        m_max = std::max(m_max, m_since.nsecsElapsed() / 1e6 - 1.0);
        m_since.restart();
    }
    QTimer m_tick;
    QElapsedTimer m_since;
    double m_max = 0;
};

bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 600000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// A fresh copy of the database, so every run inserts into the same table.
QString freshCopy(const QString& source, const QTemporaryDir& dir, int run) {
    const QString target = dir.filePath(QStringLiteral("run%1/data/khb.qhdb").arg(run));
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    QFile::copy(source, target);
    return target;
}

EntryContext contextFor(CustomerDatabase& db, DialogSeam& dialogs, EntryState& state,
                        const QString& file) {
    EntryContext c;
    c.db = &db;
    c.dialogs = &dialogs;
    c.state = &state;
    c.paths = AppPaths::fromProgramFolder(QFileInfo(file).absolutePath() + QStringLiteral("/.."));
    return c;
}

struct SaveRun {
    double seconds = 0;
    double maxStallMs = 0;
    int saved = 0;
};

// The program: the rows in the entry window's grid, "保存数据" clicked, until the result shows.
SaveRun programSave(const QString& file, const std::vector<EntryRow>& rows) {
    SaveRun r;
    CustomerDatabase db;
    if (!db.open(file, false))
        return r;
    ScriptedDialogs dialogs;
    EntryState state;
    EntryWindow window(contextFor(db, dialogs, state, file));
    // Ready once the fill, its numbering and the pick-lists are done: the numbering starts from
    // a timer after the fill, so an idle moment in between is not the end.
    bool numbered = false;
    QObject::connect(&window.controller(), &EntryController::numberingFinished,
                     [&] { numbered = true; });
    window.show();
    waitFor([&] { return numbered && !window.controller().isBusy(); });
    window.grid().setRows(rows);
    state.entryRowCount = int(rows.size());
    bool done = false;
    QObject::connect(&window.controller(), &EntryController::saveFinished, [&](int saved) {
        r.saved = saved;
        done = true;
    });
    StallMeter meter;
    QElapsedTimer t;
    t.start();
    window.saveButton()->click();
    waitFor([&] { return done; });
    r.seconds = t.nsecsElapsed() / 1e9;
    r.maxStallMs = meter.maxStallMs();
    return r;
}

// The reference: the same INSERT prepared once and stepped per row in one transaction, on a
// connection opened the program's way, with values already in SQLite's form.
double referenceSave(const QString& file, const std::vector<EntryRow>& rows) {
    CustomerDatabase db;
    if (!db.open(file, false))
        return 0;
    struct Encoded {
        QByteArray text[10];
        double x1, x2;
    };
    std::vector<Encoded> values(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const SqlValues v = customerValues(rows[i]);
        int t = 0;
        for (size_t k = 0; k < v.size(); ++k) {
            if (const auto* s = std::get_if<QString>(&v[k]))
                values[i].text[t++] = s->toUtf8();
        }
        values[i].x1 = std::get<double>(v[7]);
        values[i].x2 = std::get<double>(v[8]);
    }
    return withSqliteConnection(db, [&](sqlite3* c) {
        QElapsedTimer t;
        t.start();
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(c, insertCustomerSql().toUtf8().constData(), -1, &stmt, nullptr);
        sqlite3_exec(c, "BEGIN IMMEDIATE TRANSACTION", nullptr, nullptr, nullptr);
        // Parameters 1-7 and 10-12 are texts, 8 and 9 the two numbers.
        static const int textParams[10] = {1, 2, 3, 4, 5, 6, 7, 10, 11, 12};
        for (const Encoded& e : values) {
            for (int k = 0; k < 10; ++k)
                sqlite3_bind_text(stmt, textParams[k], e.text[k].constData(), int(e.text[k].size()),
                                  SQLITE_STATIC);
            sqlite3_bind_double(stmt, 8, e.x1);
            sqlite3_bind_double(stmt, 9, e.x2);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(c, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
        return t.nsecsElapsed() / 1e9;
    });
}

} // namespace

int save(int argc, char** argv) {
    QTextStream out(stdout), err(stderr);
    if (argc < 1 || argc > 2) {
        err << "usage: qinghe-bench save FILE [ROWS]\n";
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[0]);
    const int n = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, kMaxEntryRows) : 100000;
    if (!QFileInfo(file).isFile()) {
        err << "no database file " << file << "\n";
        return 1;
    }
    QTemporaryDir dir;
    const std::vector<EntryRow> rows = typedRows(n);

    std::vector<double> saveS, refS;
    double stall = 0;
    int saved = 0;
    for (int i = 0; i < kRepeats; ++i) {
        const SaveRun run = programSave(freshCopy(file, dir, 2 * i), rows);
        saveS.push_back(run.seconds);
        stall = std::max(stall, run.maxStallMs);
        saved = run.saved;
        refS.push_back(referenceSave(freshCopy(file, dir, 2 * i + 1), rows));
    }

    // Opening the edit grid on n listed rows, next to loading those rows into the list.
    const QString listed = freshCopy(file, dir, 100);
    {
        CustomerDatabase db;
        db.open(listed, false);
        db.execute(QStringLiteral("DELETE FROM khlist_tolu"));
        saveEntryRows(db, EntryMode::Add, rows);
    }
    CustomerDatabase db;
    db.open(listed, false);
    CustomerListModel list;
    BenchHost host;
    ListLoader loader(db, list, host);
    QList<int> all(n);
    for (int i = 0; i < n; ++i)
        all[i] = i;
    ScriptedDialogs dialogs;
    std::vector<double> loadS, fillS;
    int filled = 0;
    for (int i = 0; i < kRepeats; ++i) {
        bool loaded = false;
        auto c = QObject::connect(&loader, &ListLoader::loadFinished, [&] { loaded = true; });
        QElapsedTimer t;
        t.start();
        loader.startListLoad();
        waitFor([&] { return loaded; });
        loadS.push_back(t.nsecsElapsed() / 1e9);
        QObject::disconnect(c);
        test::waitForIdle(loader);

        EntryState state;
        state.entryMode = EntryMode::Edit;
        EntryContext context = contextFor(db, dialogs, state, listed);
        context.list = &list;
        context.selectedListRows = [&] { return all; };
        t.restart();
        EntryWindow window(std::move(context));
        bool done = false;
        QObject::connect(&window.controller(), &EntryController::fillFinished,
                         [&] { done = true; });
        window.show();
        waitFor([&] { return done; });
        fillS.push_back(t.nsecsElapsed() / 1e9);
        filled = window.grid().rowCount();
    }

    const double save = median(saveS), ref = median(refS);
    const double load = median(loadS), fill = median(fillS);
    out << "rows=" << n << "\n";
    out << "repeats=" << kRepeats << "\n";
    out << "save_s=" << QString::number(save, 'f', 3) << "\n";
    out << "save_ref_s=" << QString::number(ref, 'f', 3) << "\n";
    out << "save_ratio=" << QString::number(save / ref, 'f', 3) << "\n";
    out << "save_max_stall_ms=" << QString::number(stall, 'f', 1) << "\n";
    out << "list_load_s=" << QString::number(load, 'f', 3) << "\n";
    out << "edit_fill_s=" << QString::number(fill, 'f', 3) << "\n";
    out << "edit_fill_ratio=" << QString::number(fill / load, 'f', 3) << "\n";
    if (saved != n || filled != n || list.rowCount() != n) {
        err << "saved " << saved << ", listed " << list.rowCount() << ", filled " << filled
            << " of " << n << " rows\n";
        return 1;
    }
    return 0;
}

} // namespace qh::bench
