// The window on a shared book while the network carries nothing for a while:
//
//   qinghe-bench cut --server URL [TURNS]   URL's book (made by server-init) through a relay on
//                                           loopback, cut TURNS times (3): how soon the window says
//                                           "共享账本连接中断，正在重试……" (said_ms, the goal ≤
//                                           5000), how soon a 查看所有 made during the cut is
//                                           answered (showall_ms), how soon the window is back on
//                                           the book once the network is (back_ms), and the longest
//                                           the window did not answer meanwhile (max_stall_ms, and
//                                           max_key_ms for a key typed; the goal ≤ 100; worst_…
//                                           the worst turn's), and the rows shown before, during
//                                           (the fewest) and after the cuts.
//
// Figures are medians of the turns. The password comes from libpq's own sources (PGPASSWORD,
// ~/.pgpass). The window reaches the relay over TCP, so the server must speak TLS and be
// verified: give its certificate (or its authority's) in the URL, e.g.
// ?sslrootcert=/path/server.crt&sslmode=verify-ca.

#include "base/dialog_seam.h"
#include "db/customer_database.h"
#include "gui/app/list_refresh.h"
#include "gui/app/main_window.h"
#include "list/customer_list_model.h"
#include "list/list_loader.h"

#include "bench_util.h"
#include "responsiveness.h"
#include "scripted_dialogs.h"
#include "tcp_relay.h"
#include "wait.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextStream>
#include <QToolBar>
#include <QUrl>
#include <QUrlQuery>

#include <libpq-fe.h>

#include <algorithm>

namespace qh::bench {

int cut(const QString& url, const std::vector<QString>& rest, QTextStream& out, QTextStream& err) {
    const int turns = rest.empty() ? 3 : std::max(1, rest[0].toInt());
    // Where the relay sends the connections: the server the URL names.
    PGconn* probe = PQconnectdb(url.toUtf8().constData());
    if (PQstatus(probe) != CONNECTION_OK) {
        err << "cannot connect: " << PQerrorMessage(probe);
        PQfinish(probe);
        return 1;
    }
    QString host = QString::fromUtf8(PQhost(probe));
    const QString port = QString::fromUtf8(PQport(probe));
    const QString database = QString::fromUtf8(PQdb(probe));
    const QString user = QString::fromUtf8(PQuser(probe));
    PQfinish(probe);
    if (host == QLatin1String("localhost"))
        host = QStringLiteral("127.0.0.1");
    test::TcpRelay relay(host.startsWith(u'/') ? host + QStringLiteral("/.s.PGSQL.") + port
                                               : host + u':' + port);
    if (!relay.listening()) {
        err << "no relay\n";
        return 1;
    }
    // The URL's own options stay (the server's certificate authority, sslmode): the relay
    // carries TLS as it is.
    QUrl through(url);
    QUrlQuery options(through);
    options.removeAllQueryItems(QStringLiteral("host"));
    options.removeAllQueryItems(QStringLiteral("port"));
    through.setQuery(options);
    through.setHost(QStringLiteral("127.0.0.1"));
    through.setPort(relay.port());
    through.setUserName(user);
    through.setPath(u'/' + database);
    const QString relayed = through.toString();

    QTemporaryDir home;
    CustomerDatabase db;
    ScriptedDialogs dialogs;
    MainWindow window(db, dialogs, home.path());
    window.useServerBook(relayed);
    window.onStartFailed = [] {};
    window.onMainWindowCreated();
    window.show();
    test::waitUntil([&] { return !window.isOpeningBook(); }, 60000);
    test::waitForIdle(window.loader());
    if (!db.isOpen()) {
        err << "the window did not open the book: "
            << (dialogs.shownMessages.empty() ? QString() : dialogs.shownMessages.back().text)
            << "\n";
        return 1;
    }
    QLabel* label = window.serverBookLabel();
    const QString shown = label->text();
    std::vector<double> said, showAll, back, stall, key;
    const int rowsBefore = window.listModel().rowCount();
    int rowsInCut = rowsBefore;
    for (int t = 0; t < turns; ++t) {
        test::Responsiveness meter(window.searchEdit());
        meter.start();
        QElapsedTimer clock;
        clock.start();
        relay.setMode(test::TcpRelay::Mode::Drop);
        if (!test::waitUntil([&] { return label->text() == serverCutText(); }, 60000)) {
            err << "the cut was not said\n";
            return 1;
        }
        said.push_back(double(clock.elapsed()));
        QElapsedTimer load;
        load.start();
        window.toolbarActions().at(3)->trigger(); // 查看所有
        test::waitUntil([&] { return window.toolbar()->isEnabled(); }, 60000);
        showAll.push_back(double(load.elapsed()));
        // The rows shown stay through the cut, also once 查看所有 was refused.
        rowsInCut = std::min(rowsInCut, window.listModel().rowCount());
        // The cut lasts a while, as a router's restart does.
        test::waitUntil([&] { return clock.elapsed() >= 10000; }, 20000);
        bool refreshed = false;
        auto c = QObject::connect(&window.listRefresher(), &ListRefresher::refreshed,
                                  [&] { refreshed = true; });
        clock.restart();
        relay.setMode(test::TcpRelay::Mode::Forward);
        test::waitUntil([&] { return label->text() == shown && refreshed; }, 60000);
        back.push_back(double(clock.elapsed()));
        QObject::disconnect(c);
        test::waitForIdle(window.loader());
        meter.stop();
        stall.push_back(double(meter.maxStallMs()));
        key.push_back(meter.maxKeyMs());
    }
    out << "turns=" << turns << "\n";
    out << "rows_before=" << rowsBefore << "\n";
    out << "rows_in_cut_min=" << rowsInCut << "\n";
    out << "rows_after=" << window.listModel().rowCount() << "\n";
    out << "said_ms=" << QString::number(median(said), 'f', 0) << "\n";
    out << "showall_ms=" << QString::number(median(showAll), 'f', 0) << "\n";
    out << "back_ms=" << QString::number(median(back), 'f', 0) << "\n";
    out << "max_stall_ms=" << QString::number(median(stall), 'f', 0) << "\n";
    out << "max_key_ms=" << QString::number(median(key), 'f', 1) << "\n";
    // The worst turn, beside the medians.
    out << "worst_stall_ms="
        << QString::number(*std::max_element(stall.begin(), stall.end()), 'f', 0) << "\n";
    out << "worst_key_ms=" << QString::number(*std::max_element(key.begin(), key.end()), 'f', 1)
        << "\n";
    return 0;
}

} // namespace qh::bench
