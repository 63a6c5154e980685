#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>

// The folders of src/ are layers: a file may include its own folder's headers and those of lower
// layers, never a higher layer's and never a sibling's of the same height (so no two folders can
// include each other). Only the windows may use widgets, and only the page engine and the windows
// may use QtGui.
namespace {

struct Layer {
    int height;
    bool gui;     // may include QtGui headers
    bool widgets; // may include QtWidgets headers
};

const std::map<QString, Layer>& layers() {
    static const std::map<QString, Layer> table = {
        {QStringLiteral("base"), {0, false, false}},
        {QStringLiteral("db"), {1, false, false}},
        {QStringLiteral("list"), {2, false, false}},
        {QStringLiteral("import"), {2, false, false}},
        {QStringLiteral("bulk"), {3, false, false}},
        {QStringLiteral("export"), {3, false, false}},
        {QStringLiteral("stats"), {3, false, false}},
        {QStringLiteral("print"), {3, true, false}},
        {QStringLiteral("entry"), {4, false, false}},
        {QStringLiteral("cli"), {5, false, false}},
        {QStringLiteral("gui/toolkit"), {6, true, true}},
        {QStringLiteral("gui/bulk"), {7, true, true}},
        {QStringLiteral("gui/entry"), {7, true, true}},
        {QStringLiteral("gui/export"), {7, true, true}},
        {QStringLiteral("gui/print"), {7, true, true}},
        {QStringLiteral("gui/stats"), {7, true, true}},
        {QStringLiteral("gui/server"), {7, true, true}},
        {QStringLiteral("gui/app"), {8, true, true}},
    };
    return table;
}

// The headers a Qt module installs, by name: <QWidget> and <QtWidgets/QWidget> alike.
QStringList moduleHeaders(const QString& folder) {
    QStringList names;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files))
        names << f.fileName();
    return names;
}

// Every include of src/ (or of another tree laid out like it) that runs against the layers, as
// "file:line: what is wrong".
QStringList layerViolations(const QString& root, const QStringList& guiHeaders,
                            const QStringList& widgetHeaders) {
    static const QRegularExpression quoted(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""));
    static const QRegularExpression angled(QStringLiteral("^\\s*#\\s*include\\s*<([^>]+)>"));
    const QDir top(root);
    QStringList found;
    QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = top.relativeFilePath(path);
        const QString folder = QFileInfo(relative).path();
        const auto own = layers().find(folder);
        if (own == layers().end()) {
            found << QStringLiteral("%1: its folder %2 is no layer of the program")
                         .arg(relative, folder);
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            found << QStringLiteral("%1: cannot be read").arg(relative);
            continue;
        }
        int line = 0;
        while (!file.atEnd()) {
            const QString text = QString::fromUtf8(file.readLine());
            ++line;
            const QString where = QStringLiteral("%1:%2: ").arg(relative).arg(line);
            if (const auto m = quoted.match(text); m.hasMatch()) {
                const QString target = QFileInfo(m.captured(1)).path();
                if (target == QLatin1String(".") || target == folder)
                    continue;
                const auto other = layers().find(target);
                if (other == layers().end())
                    found << where + QStringLiteral("includes %1 from %2, which is no layer")
                                         .arg(m.captured(1), target);
                else if (other->second.height >= own->second.height)
                    found << where + QStringLiteral("%1 includes %2, a layer %3")
                                         .arg(folder, m.captured(1),
                                              other->second.height == own->second.height
                                                  ? QStringLiteral("of its own height")
                                                  : QStringLiteral("above it"));
            } else if (const auto a = angled.match(text); a.hasMatch()) {
                const QString header = a.captured(1);
                const QString module = header.section(u'/', 0, 0);
                const QString name = header.section(u'/', -1);
                const bool widgets = module == QLatin1String("QtWidgets") ||
                                     module == QLatin1String("QtPrintSupport") ||
                                     module == QLatin1String("QtCharts") ||
                                     widgetHeaders.contains(name);
                const bool gui = module == QLatin1String("QtGui") || guiHeaders.contains(name);
                if (widgets && !own->second.widgets)
                    found << where + QStringLiteral("%1 uses widgets (<%2>)").arg(folder, header);
                else if (gui && !own->second.gui)
                    found << where + QStringLiteral("%1 uses QtGui (<%2>)").arg(folder, header);
            }
        }
    }
    found.sort();
    return found;
}

QStringList qtHeaders(const char* folder) {
    return moduleHeaders(QString::fromUtf8(folder));
}

TEST(Layers, NoIncludeOfSrcRunsAgainstTheLayers) {
    const QStringList widgets = qtHeaders(QH_QT_WIDGETS_HEADERS) + qtHeaders(QH_QT_PRINT_HEADERS) +
                                qtHeaders(QH_QT_CHARTS_HEADERS);
    ASSERT_TRUE(widgets.contains(QStringLiteral("QWidget"))) << QH_QT_WIDGETS_HEADERS;
    const QStringList gui = qtHeaders(QH_QT_GUI_HEADERS);
    ASSERT_TRUE(gui.contains(QStringLiteral("QPainter"))) << QH_QT_GUI_HEADERS;
    const QStringList found = layerViolations(QStringLiteral(QH_SOURCE_DIR), gui, widgets);
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// The guard itself: a small tree with one include of each kind.
TEST(Layers, TheGuardNamesEachWrongInclude) {
    struct Case {
        const char* file;
        const char* include;
        bool allowed;
    };
    const Case cases[] = {
        {"db/a.cpp", "#include \"base/x.h\"", true},
        {"db/b.cpp", "#include \"db/x.h\"", true},
        {"gui/app/c.cpp", "#include \"gui/entry/x.h\"", true},
        {"entry/d.cpp", "#include \"import/x.h\"", true},
        {"print/e.cpp", "#include <QPainter>", true},
        {"gui/print/f.cpp", "#include <QtWidgets/QDialog>", true},
        {"base/g.cpp", "#include \"db/x.h\"", false},        // upward
        {"import/h.cpp", "#include \"list/x.h\"", false},    // a sibling of its height
        {"export/i.cpp", "#include \"gui/app/x.h\"", false}, // headless into the windows
        {"list/j.cpp", "#include <QWidget>", false},
        {"stats/n.cpp", "#include <QtCharts/QChart>", false}, // charts are widgets
        {"stats/o.cpp", "#include <QChartView>", false},
        {"gui/stats/p.cpp", "#include <QChartView>", true},
        {"cli/k.cpp", "#include <QtWidgets/QApplication>", false},
        {"export/l.cpp", "#include <QPainter>", false},
        {"ui/m.cpp", "#include <QString>", false}, // a folder that is no layer
    };
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    for (const Case& c : cases) {
        const QString path = tree.filePath(QString::fromUtf8(c.file));
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("// a comment line first\n");
        f.write(c.include);
        f.write("\n");
    }
    const QStringList found = layerViolations(
        tree.path(), {QStringLiteral("QPainter")},
        {QStringLiteral("QWidget"), QStringLiteral("QDialog"), QStringLiteral("QChartView")});
    for (const Case& c : cases) {
        const QString file = QString::fromUtf8(c.file);
        const bool named = std::any_of(found.begin(), found.end(),
                                       [&](const QString& v) { return v.startsWith(file + u':'); });
        EXPECT_EQ(named, !c.allowed) << c.file << " " << c.include;
    }
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const QString& v) {
        return v.startsWith(QStringLiteral("base/g.cpp:2: "));
    })) << found.join(u'\n').toStdString();
}

} // namespace
