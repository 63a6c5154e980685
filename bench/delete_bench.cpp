// qinghe-bench delete FILE: deleting a tenth of the listed records, scattered through the list,
// and giving another tenth one remark, through the program's own commands with the whole table
// in the list and shown in a list view, against bare SQLite loops that step one prepared
// statement per record in one transaction. Also how long the window's thread is kept from its
// events meanwhile, and, last, deleting every record still listed after one select-all. The
// commands keep what they delete and replace in the 回收站 as the window does (a bin file beside
// FILE, made anew for the run); the reference loops keep nothing. FILE is changed (emptied): pass
// a copy.

#include "base/dialog_seam.h"
#include "base/one_shot_timer.h"
#include "bench_util.h"
#include "db/customer_database.h"
#include "db/recycle_bin.h"
#include "db/sqlite_book.h"
#include "gui/bulk/bulk_commands.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"
#include "scripted_dialogs.h"
#include "wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTextStream>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace qh::bench {

namespace {

// Turns of program and reference; each delete turn takes its own tenth of the records.
constexpr int kRepeats = 3;

class StatusHost : public ListLoadHost {
public:
    SearchCriteria readSearchBar() override { return {}; }
    void setBusyControlsEnabled(bool) override {}
    void setStatusText(int panel, const QString& text) override {
        if (panel == 0)
            status0 = text;
        else
            status1 = text;
    }
    QString status0, status1;
};

qint64 idOfRow(const CustomerListModel& model, int row) {
    const QByteArrayView t = model.cellUtf8(row, 0);
    qint64 id = 0;
    std::from_chars(t.data(), t.data() + t.size(), id);
    return id;
}

// Records whose id ends in the given digit: a tenth of the table, scattered through the list.
std::vector<qint64> idsEndingIn(CustomerDatabase& db, int digit) {
    std::vector<qint64> ids;
    ResultSet rs =
        db.query(QStringLiteral("SELECT id FROM khlist_tolu WHERE id % 10 = ?"), {qint64(digit)});
    for (; !rs.atEnd(); rs.next())
        ids.push_back(rs.integer64At(0));
    return ids;
}

// Selects, in one step, every list row whose id ends in the digit.
int selectRowsEndingIn(QTableView& view, const CustomerListModel& model, int digit) {
    QItemSelection selection;
    const int last = CustomerListModel::kColumns - 1;
    for (int r = 0; r < model.rowCount(); ++r) {
        if (idOfRow(model, r) % 10 == digit)
            selection.append(QItemSelectionRange(model.index(r, 0), model.index(r, last)));
    }
    view.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // The view paints the new selection before the command starts, as it would before a click:
    // with many scattered ranges Qt takes a long time over it, which is no part of the command.
    view.viewport()->repaint();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return int(selection.size());
}

struct Turn {
    double seconds = 0;
    double maxStallMs = 0;
};

// Runs start() and waits for done, with a 10 ms timer on this (the window's) thread whose
// lateness shows how long the thread was kept from its events.
template <typename Signal> Turn timedTurn(BulkCommands& bulk, Signal done, auto start) {
    Turn t;
    QEventLoop loop;
    QObject::connect(&bulk, done, &loop, &QEventLoop::quit);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QElapsedTimer sinceTick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        t.maxStallMs = std::max(t.maxStallMs, sinceTick.nsecsElapsed() / 1e6 - 10.0);
        sinceTick.restart();
    });
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    tick.start();
    // The command runs from the event loop, as a click would start it.
    QTimer::singleShot(0, [&] { start(); });
    loop.exec();
    t.seconds = clock.nsecsElapsed() / 1e9;
    t.maxStallMs = std::max(t.maxStallMs, sinceTick.nsecsElapsed() / 1e6 - 10.0);
    test::waitForIdle(bulk);
    return t;
}

// Only what SQLite itself has to do: one prepared statement stepped per id in one transaction,
// on the program's own connection.
double referenceRun(CustomerDatabase& db, const char* sql, const QByteArray& remark,
                    const std::vector<qint64>& ids) {
    return withSqliteConnection(db, [&](sqlite3* c) {
        QElapsedTimer t;
        t.start();
        sqlite3_exec(c, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(c, sql, -1, &stmt, nullptr);
        const int idParameter = sqlite3_bind_parameter_count(stmt);
        for (const qint64 id : ids) {
            if (idParameter == 2)
                sqlite3_bind_text(stmt, 1, remark.constData(), int(remark.size()),
                                  SQLITE_TRANSIENT);
            sqlite3_bind_int64(stmt, idParameter, id);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(c, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
        return t.nsecsElapsed() / 1e9;
    });
}

int countOf(CustomerDatabase& db, const QString& where, const SqlValues& values = {}) {
    ResultSet rs =
        db.query(QStringLiteral("SELECT count(*) FROM khlist_tolu WHERE ") + where, values);
    return rs.atEnd() ? -1 : rs.integerAt(0);
}

} // namespace

int deleteRecords(int argc, char** argv) {
    QTextStream out(stdout), err(stderr);
    CustomerDatabase db;
    if (const int code =
            openBenchDatabase(argc, argv, "delete FILE   (FILE is changed: pass a copy)", db, err))
        return code;
    const QString file = QString::fromLocal8Bit(argv[0]);
    // A bin left by an earlier run would make this one's entries no cheaper or dearer, but its
    // size is no part of the figures.
    for (const QString& old : {binFileOf(file), binFileOf(file) + QStringLiteral("-journal")})
        QFile::remove(old);
    if (const DbStatus bin = db.openBin(); !bin) {
        err << "no 回收站 beside " << file << ": " << bin.reason << "\n";
        return 1;
    }
    const int records = countOf(db, QStringLiteral("1"));
    if (records < 10 || countOf(db, QStringLiteral("id % 10 < 6")) < 6) {
        err << "too few records in " << file << "\n";
        return 1;
    }

    // The list as the main window has it: the whole table, shown in a table view.
    CustomerListModel model;
    StatusHost host;
    ListLoader loader(db, model, host);
    QTableView view;
    view.setModel(&model);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->hide();
    view.setColumnHidden(0, true);
    view.resize(945, 440);
    view.show();
    loader.loadCustomerList();
    const int listed = model.rowCount();
    if (listed != records) {
        err << "the list holds " << listed << " of " << records << " records\n";
        return 1;
    }

    ScriptedDialogs dialogs;
    OneShotTimer remarkTimer([] {});
    BulkCommands bulk(db, model, dialogs, {&view, &host, {}, &remarkTimer, {}, {}});

    std::vector<double> deleteS, deleteRefS, remarkS, remarkRefS;
    double deleteStall = 0, remarkStall = 0;
    int deleteRows = 0, remarkRows = 0;
    qint64 deletedByReference = 0, remarkedByProgram = 0;
    bool checked = true;
    for (int turn = 0; turn < kRepeats; ++turn) {
        // Program: the records ending in 2·turn; reference: those ending in 2·turn + 1.
        const int before = model.rowCount();
        deleteRows = selectRowsEndingIn(view, model, 2 * turn);
        const Turn del =
            timedTurn(bulk, &BulkCommands::deleteFinished, [&] { bulk.deleteSelectedCustomers(); });
        deleteS.push_back(del.seconds);
        deleteStall = std::max(deleteStall, del.maxStallMs);
        checked = checked && model.rowCount() == before - deleteRows &&
                  countOf(db, QStringLiteral("id % 10 = ?"), {qint64(2 * turn)}) == 0 &&
                  host.status1 == QStringLiteral("删除成功！");
        const std::vector<qint64> others = idsEndingIn(db, 2 * turn + 1);
        deletedByReference += qint64(others.size());
        deleteRefS.push_back(referenceRun(db, "delete from khlist_tolu where id=?", {}, others));
    }
    for (int turn = 0; turn < kRepeats; ++turn) {
        // Program: the listed records ending in 8; reference: the stored ones ending in 9.
        const QString remark = QStringLiteral("送货上门周末%1").arg(turn);
        remarkRows = selectRowsEndingIn(view, model, 8);
        remarkedByProgram += remarkRows;
        bulk.pendingRemark = remark;
        const Turn rem =
            timedTurn(bulk, &BulkCommands::remarkFinished, [&] { bulk.applyBatchRemark(); });
        remarkS.push_back(rem.seconds);
        remarkStall = std::max(remarkStall, rem.maxStallMs);
        checked = checked &&
                  countOf(db, QStringLiteral("id % 10 = 8 AND bs = ?"), {remark}) == remarkRows;
        remarkRefS.push_back(referenceRun(db, "update khlist_tolu set bs=? where id=?",
                                          remark.toUtf8(), idsEndingIn(db, 9)));
    }
    for (int r = 0; r < model.rowCount(); ++r) {
        if (idOfRow(model, r) % 10 == 8 && model.cellText(r, 13) != bulk.pendingRemark) {
            checked = false;
            break;
        }
    }

    // Last, everything still listed, selected with one select-all (one range) as a user does.
    const int allRows = model.rowCount();
    // The remark's scattered selection goes first: Qt compares a new selection with the old one
    // range by range, which for 100,000 old ranges takes minutes.
    view.selectionModel()->reset();
    view.selectAll();
    QCoreApplication::processEvents();
    const Turn all =
        timedTurn(bulk, &BulkCommands::deleteFinished, [&] { bulk.deleteSelectedCustomers(); });
    checked = checked && model.rowCount() == 0 && countOf(db, QStringLiteral("1")) == 0;
    // Every record the commands deleted is in the bin, and what each remark replaced.
    qint64 kept = 0;
    {
        ResultSet rs = db.query(QStringLiteral("SELECT count(*) FROM %1 WHERE side = 0")
                                    .arg(QLatin1String(db.binTables()->records)));
        kept = rs.integer64At(0);
    }
    checked = checked && kept == records - deletedByReference + remarkedByProgram;

    const double del = median(deleteS), delRef = median(deleteRefS);
    const double rem = median(remarkS), remRef = median(remarkRefS);
    out << "records=" << records << "\n";
    out << "bin=1\n";
    out << "repeats=" << kRepeats << "\n";
    out << "delete_rows=" << deleteRows << "\n";
    out << "delete_s=" << QString::number(del, 'f', 3) << "\n";
    out << "delete_ref_s=" << QString::number(delRef, 'f', 3) << "\n";
    out << "delete_ratio=" << QString::number(del / delRef, 'f', 3) << "\n";
    out << "delete_max_stall_ms=" << QString::number(deleteStall, 'f', 1) << "\n";
    out << "remark_rows=" << remarkRows << "\n";
    out << "remark_s=" << QString::number(rem, 'f', 3) << "\n";
    out << "remark_ref_s=" << QString::number(remRef, 'f', 3) << "\n";
    out << "remark_ratio=" << QString::number(rem / remRef, 'f', 3) << "\n";
    out << "remark_max_stall_ms=" << QString::number(remarkStall, 'f', 1) << "\n";
    out << "delete_all_rows=" << allRows << "\n";
    out << "delete_all_s=" << QString::number(all.seconds, 'f', 3) << "\n";
    out << "delete_all_max_stall_ms=" << QString::number(all.maxStallMs, 'f', 1) << "\n";
    out << "bin_records_kept=" << kept << "\n";
    if (!checked) {
        err << "the commands did not leave the list and the table as expected\n";
        return 1;
    }
    return 0;
}

} // namespace qh::bench
