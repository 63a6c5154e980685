#include "base/numeric_locale.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextStream>

#include <cstring>
#include <memory>

namespace qh::bench {
int generate(int argc, char** argv);
int load(int argc, char** argv);
int exportFiles(int argc, char** argv);
int save(int argc, char** argv);
int printReport(int argc, char** argv);
int deleteRecords(int argc, char** argv);
int importFiles(int argc, char** argv);
int stats(int argc, char** argv);
int autoBackup(int argc, char** argv);
int duplicates(int argc, char** argv);
// load, save, import, fill, loadtest, remark, notice and cut with "--server URL": the shared
// book's benchmarks.
bool runServerBench(const char* command, int argc, char** argv, int* code);
} // namespace qh::bench

int main(int argc, char** argv) {
    // The entry window's save is measured with its real window (offscreen unless a platform is
    // named, like the others); printed pages need fonts, which need a GUI application (offscreen
    // unless a platform is named); the delete shows the list in a view (offscreen unless a platform
    // is named); the other figures need none of it.
    const bool removing = argc >= 2 && std::strcmp(argv[1], "delete") == 0;
    // The statistics window is measured as it is (offscreen unless a platform is named).
    const bool counting = argc >= 2 && std::strcmp(argv[1], "stats") == 0;
    // The shared book's save is measured through the storage layer: no window.
    const bool server = argc >= 3 && std::strcmp(argv[2], "--server") == 0;
    const bool saving = argc >= 2 && std::strcmp(argv[1], "save") == 0 && !server;
    // The header sorts of the load are measured on the list as a view shows it.
    const bool loading = argc >= 2 && std::strcmp(argv[1], "load") == 0 && !server;
    // A cut is measured on the window (offscreen unless a platform is named).
    const bool cutting = argc >= 2 && std::strcmp(argv[1], "cut") == 0;
    const bool widgets = removing || counting || saving || loading || cutting;
    const bool gui = argc >= 2 && std::strcmp(argv[1], "print") == 0;
    if ((gui || widgets) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app(widgets ? new QApplication(argc, argv)
                                          : gui   ? new QGuiApplication(argc, argv)
                                                  : new QCoreApplication(argc, argv));
    qh::keepPointDecimals();
    QTextStream err(stderr);
    if (argc < 2) {
        err << "usage: qinghe-bench generate N FILE | load FILE | export FILE | save FILE [ROWS] | "
               "print FILE | delete FILE | import FILE [ROWS] | duplicates FILE [ROWS] | stats "
               "FILE | autobackup FILE | fill|load|save|import|loadtest|remark|notice|cut --server "
               "URL …\n";
        return 2;
    }
    const char* cmd = argv[1];
    if (int code = 0; qh::bench::runServerBench(cmd, argc - 2, argv + 2, &code))
        return code;
    if (std::strcmp(cmd, "generate") == 0)
        return qh::bench::generate(argc - 2, argv + 2);
    if (std::strcmp(cmd, "load") == 0)
        return qh::bench::load(argc - 2, argv + 2);
    if (std::strcmp(cmd, "export") == 0)
        return qh::bench::exportFiles(argc - 2, argv + 2);
    if (std::strcmp(cmd, "save") == 0)
        return qh::bench::save(argc - 2, argv + 2);
    if (std::strcmp(cmd, "print") == 0)
        return qh::bench::printReport(argc - 2, argv + 2);
    if (std::strcmp(cmd, "delete") == 0)
        return qh::bench::deleteRecords(argc - 2, argv + 2);
    if (std::strcmp(cmd, "import") == 0)
        return qh::bench::importFiles(argc - 2, argv + 2);
    if (std::strcmp(cmd, "stats") == 0)
        return qh::bench::stats(argc - 2, argv + 2);
    if (std::strcmp(cmd, "autobackup") == 0)
        return qh::bench::autoBackup(argc - 2, argv + 2);
    if (std::strcmp(cmd, "duplicates") == 0)
        return qh::bench::duplicates(argc - 2, argv + 2);
    err << "unknown command: " << cmd << "\n";
    return 2;
}
