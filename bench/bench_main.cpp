#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextStream>

#include <cstring>
#include <memory>

namespace qh::bench {
int generate(int argc, char** argv);
int load(int argc, char** argv);
int exportFiles(int argc, char** argv);
int printReport(int argc, char** argv);
} // namespace qh::bench

int main(int argc, char** argv) {
    // Pages are painted with fonts, which need a GUI application; offscreen, it needs no display.
    const bool gui = argc >= 2 && std::strcmp(argv[1], "print") == 0;
    if (gui && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app(gui ? new QGuiApplication(argc, argv)
                                              : new QCoreApplication(argc, argv));
    QTextStream err(stderr);
    if (argc < 2) {
        err << "usage: qinghe-bench generate N FILE | load FILE | export FILE | print FILE\n";
        return 2;
    }
    const char* cmd = argv[1];
    if (std::strcmp(cmd, "generate") == 0)
        return qh::bench::generate(argc - 2, argv + 2);
    if (std::strcmp(cmd, "load") == 0)
        return qh::bench::load(argc - 2, argv + 2);
    if (std::strcmp(cmd, "export") == 0)
        return qh::bench::exportFiles(argc - 2, argv + 2);
    if (std::strcmp(cmd, "print") == 0)
        return qh::bench::printReport(argc - 2, argv + 2);
    err << "unknown command: " << cmd << "\n";
    return 2;
}
