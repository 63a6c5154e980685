#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>

#include <cstring>

namespace qh::bench {
int generate(int argc, char** argv);
int load(int argc, char** argv);
int exportFiles(int argc, char** argv);
int deleteRecords(int argc, char** argv);
} // namespace qh::bench

int main(int argc, char** argv) {
    // The delete benchmark shows the list in a view, which needs a widget application; without
    // a display it draws offscreen.
    if (argc >= 2 && std::strcmp(argv[1], "delete") == 0) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return qh::bench::deleteRecords(argc - 2, argv + 2);
    }
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc < 2) {
        err << "usage: qinghe-bench generate N FILE | load FILE | export FILE | delete FILE\n";
        return 2;
    }
    const char* cmd = argv[1];
    if (std::strcmp(cmd, "generate") == 0)
        return qh::bench::generate(argc - 2, argv + 2);
    if (std::strcmp(cmd, "load") == 0)
        return qh::bench::load(argc - 2, argv + 2);
    if (std::strcmp(cmd, "export") == 0)
        return qh::bench::exportFiles(argc - 2, argv + 2);
    err << "unknown command: " << cmd << "\n";
    return 2;
}
