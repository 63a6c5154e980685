#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

// The folders of src/ are layers: a file may include its own folder's headers and those of lower
// layers, never a higher layer's and never a sibling's of the same height (so no two folders can
// include each other), whether it writes the include in quotes or in angle brackets.
namespace {

struct Layer {
    int height;
    QString library;   // the library src/CMakeLists.txt builds its files into
    QStringList qtUse; // the Qt modules of qtModules() it may include
};

// The Qt modules a layer may or may not use; the others (QtCore, QtConcurrent, …) are not
// checked here. Only the windows use widgets, only the page engine and the windows use QtGui,
// and the one program-wide thing a window needs a network for is the single instance's local
// socket.
const QStringList& qtModules() {
    static const QStringList modules = {
        QStringLiteral("QtGui"),    QStringLiteral("QtWidgets"), QStringLiteral("QtPrintSupport"),
        QStringLiteral("QtCharts"), QStringLiteral("QtNetwork"), QStringLiteral("QtDBus"),
        QStringLiteral("QtSvg")};
    return modules;
}

const std::map<QString, Layer>& layers() {
    const QString core = QStringLiteral("core");
    const QStringList windows = {QStringLiteral("QtGui"), QStringLiteral("QtWidgets"),
                                 QStringLiteral("QtPrintSupport"), QStringLiteral("QtCharts")};
    static const std::map<QString, Layer> table = {
        {QStringLiteral("base"), {0, core, {}}},
        {QStringLiteral("db"), {1, core, {}}},
        {QStringLiteral("list"), {2, core, {}}},
        {QStringLiteral("import"), {2, core, {}}},
        {QStringLiteral("bulk"), {3, core, {}}},
        {QStringLiteral("export"), {3, core, {}}},
        {QStringLiteral("stats"), {3, core, {}}},
        {QStringLiteral("print"), {3, QStringLiteral("print"), {QStringLiteral("QtGui")}}},
        {QStringLiteral("entry"), {4, core, {}}},
        {QStringLiteral("cli"), {5, QStringLiteral("cli"), {}}},
        {QStringLiteral("gui/toolkit"), {6, QStringLiteral("gui"), windows}},
        {QStringLiteral("gui/bulk"), {7, QStringLiteral("gui"), windows}},
        {QStringLiteral("gui/entry"), {7, QStringLiteral("gui"), windows}},
        {QStringLiteral("gui/export"), {7, QStringLiteral("gui"), windows}},
        {QStringLiteral("gui/print"), {7, QStringLiteral("gui"), windows}},
        {QStringLiteral("gui/stats"), {7, QStringLiteral("gui"), windows}},
        {QStringLiteral("gui/server"), {7, QStringLiteral("gui"), windows}},
        {QStringLiteral("gui/app"),
         {8, QStringLiteral("gui"), windows + QStringList{QStringLiteral("QtNetwork")}}},
    };
    return table;
}

// ------------------------------------------------------------ the libraries' boundaries
// A layer's height lets entry/ include print/ and the windows include cli/, but the libraries
// (src/CMakeLists.txt) do not link that way: a file includes only headers of its own library
// and of the libraries that one links. The program's main file is the program's, which links
// them all.
QString libraryOf(const QString& relativeFile, const Layer& layer) {
    return relativeFile == QLatin1String("gui/app/main.cpp") ? QStringLiteral("program")
                                                             : layer.library;
}

bool libraryLinks(const QString& library, const QString& other) {
    static const std::map<QString, QStringList> links = {
        {QStringLiteral("core"), {QStringLiteral("core")}},
        {QStringLiteral("print"), {QStringLiteral("print"), QStringLiteral("core")}},
        {QStringLiteral("cli"), {QStringLiteral("cli"), QStringLiteral("core")}},
        {QStringLiteral("gui"),
         {QStringLiteral("gui"), QStringLiteral("print"), QStringLiteral("core")}},
        {QStringLiteral("program"),
         {QStringLiteral("gui"), QStringLiteral("cli"), QStringLiteral("print"),
          QStringLiteral("core")}},
    };
    const auto l = links.find(library);
    return l != links.end() && l->second.contains(other);
}

// The files of a tree that can hold includes: headers and sources, whichever ending they have.
const QStringList& sourcePatterns() {
    static const QStringList patterns = {QStringLiteral("*.h"), QStringLiteral("*.hpp"),
                                         QStringLiteral("*.cpp"), QStringLiteral("*.cc")};
    return patterns;
}

// The headers a Qt module installs, by name: <QWidget> and <QtWidgets/QWidget> alike.
QStringList moduleHeaders(const QString& folder) {
    QStringList names;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files))
        names << f.fileName();
    return names;
}

// Qt's headers by module, for qtModules(), from the folder that holds a folder per module.
std::map<QString, QStringList> qtHeadersIn(const QString& qtIncludes) {
    std::map<QString, QStringList> headers;
    for (const QString& module : qtModules())
        headers[module] = moduleHeaders(QDir(qtIncludes).filePath(module));
    return headers;
}

// The module of one of qtModules() an angled include belongs to, or nothing.
QString qtModuleOf(const QString& header, const std::map<QString, QStringList>& qtHeaders) {
    const QString first = header.section(u'/', 0, 0);
    const QString name = header.section(u'/', -1);
    for (const QString& module : qtModules()) {
        if (first == module)
            return module;
    }
    if (header.contains(u'/'))
        return {};
    for (const auto& [module, names] : qtHeaders) {
        if (names.contains(name))
            return module;
    }
    return {};
}

// Whether an include in angle brackets is one of the program's own (<db/x.h>): its first folder
// is that of a layer.
bool isProgramHeader(const QString& header) {
    const QString first = header.section(u'/', 0, 0);
    if (!header.contains(u'/'))
        return false;
    for (const auto& [folder, layer] : layers()) {
        if (folder.section(u'/', 0, 0) == first)
            return true;
    }
    return false;
}

// Every include of src/ (or of another tree laid out like it) that runs against the layers or
// the libraries, as "file:line: what is wrong".
QStringList layerViolations(const QString& root, const std::map<QString, QStringList>& qtHeaders) {
    static const QRegularExpression quoted(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""));
    static const QRegularExpression angled(QStringLiteral("^\\s*#\\s*include\\s*<([^>]+)>"));
    const QDir top(root);
    QStringList found;
    QDirIterator it(root, sourcePatterns(), QDir::Files, QDirIterator::Subdirectories);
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
        const QString library = libraryOf(relative, own->second);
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
            QString ours;
            QString header;
            if (const auto m = quoted.match(text); m.hasMatch()) {
                ours = m.captured(1);
            } else if (const auto a = angled.match(text); a.hasMatch()) {
                header = a.captured(1);
                if (isProgramHeader(header))
                    ours = header;
            }
            if (!ours.isEmpty()) {
                const QString target = QFileInfo(ours).path();
                if (target == QLatin1String(".") || target == folder)
                    continue;
                const auto other = layers().find(target);
                if (other == layers().end())
                    found << where + QStringLiteral("includes %1 from %2, which is no layer")
                                         .arg(ours, target);
                else if (other->second.height >= own->second.height)
                    found << where + QStringLiteral("%1 includes %2, a layer %3")
                                         .arg(folder, ours,
                                              other->second.height == own->second.height
                                                  ? QStringLiteral("of its own height")
                                                  : QStringLiteral("above it"));
                else if (!libraryLinks(library, other->second.library))
                    found << where + QStringLiteral("%1 (library %2) includes %3 of library %4, "
                                                    "which %2 does not link")
                                         .arg(folder, library, ours, other->second.library);
            } else if (!header.isEmpty()) {
                const QString module = qtModuleOf(header, qtHeaders);
                if (!module.isEmpty() && !own->second.qtUse.contains(module))
                    found << where +
                                 QStringLiteral("%1 uses %2 (<%3>)").arg(folder, module, header);
            }
        }
    }
    found.sort();
    return found;
}

TEST(Layers, NoIncludeOfSrcRunsAgainstTheLayers) {
    const std::map<QString, QStringList> qt = qtHeadersIn(QStringLiteral(QH_QT_HEADERS));
    ASSERT_TRUE(qt.at(QStringLiteral("QtWidgets")).contains(QStringLiteral("QWidget")))
        << QH_QT_HEADERS;
    ASSERT_TRUE(qt.at(QStringLiteral("QtGui")).contains(QStringLiteral("QPainter")))
        << QH_QT_HEADERS;
    ASSERT_TRUE(qt.at(QStringLiteral("QtNetwork")).contains(QStringLiteral("QLocalSocket")))
        << QH_QT_HEADERS;
    const QStringList found = layerViolations(QStringLiteral(QH_SOURCE_DIR), qt);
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
        // In angle brackets, the program's own headers are held to the same layers.
        {"db/q.cpp", "#include <list/x.h>", false},
        {"list/r.cpp", "#include <db/x.h>", true},
        {"base/s.cpp", "#include <gui/app/x.h>", false},
        {"import/t.cpp", "#include <QtCore/QString>", true},
        {"db/u.cpp", "#include <sqlite3.h>", true}, // another library's: not this guard's
        // Below in height, but in a library that is not linked.
        {"entry/v.cpp", "#include \"print/x.h\"", false},
        {"cli/w.cpp", "#include <print/x.h>", false},
        {"gui/entry/x.cpp", "#include \"cli/x.h\"", false},
        {"gui/app/main.cpp", "#include \"cli/jobs.h\"", true}, // the program links both
        {"gui/toolkit/y.cpp", "#include \"print/x.h\"", true},
        // Network, D-Bus and SVG only where a layer may use them.
        {"export/z.cpp", "#include <QtNetwork/QLocalSocket>", false},
        {"gui/entry/aa.cpp", "#include <QLocalSocket>", false},
        {"gui/app/ab.cpp", "#include <QLocalServer>", true},
        {"db/ac.cpp", "#include <QtDBus/QDBusConnection>", false},
        {"gui/app/ad.cpp", "#include <QDBusInterface>", false},
        {"gui/toolkit/ae.cpp", "#include <QtSvg/QSvgRenderer>", false},
        {"print/af.cpp", "#include <QSvgRenderer>", false},
        // Every ending a header or a source may have.
        {"stats/ag.hpp", "#include \"gui/stats/x.h\"", false},
        {"import/ah.cc", "#include \"export/x.h\"", false},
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
    const std::map<QString, QStringList> qt = {
        {QStringLiteral("QtGui"), {QStringLiteral("QPainter")}},
        {QStringLiteral("QtWidgets"), {QStringLiteral("QWidget"), QStringLiteral("QDialog")}},
        {QStringLiteral("QtCharts"), {QStringLiteral("QChartView")}},
        {QStringLiteral("QtNetwork"),
         {QStringLiteral("QLocalSocket"), QStringLiteral("QLocalServer")}},
        {QStringLiteral("QtDBus"), {QStringLiteral("QDBusInterface")}},
        {QStringLiteral("QtSvg"), {QStringLiteral("QSvgRenderer")}},
    };
    const QStringList found = layerViolations(tree.path(), qt);
    for (const Case& c : cases) {
        const QString file = QString::fromUtf8(c.file);
        const bool named = std::any_of(found.begin(), found.end(),
                                       [&](const QString& v) { return v.startsWith(file + u':'); });
        EXPECT_EQ(named, !c.allowed) << c.file << " " << c.include;
    }
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const QString& v) {
        return v.startsWith(QStringLiteral("base/g.cpp:2: "));
    })) << found.join(u'\n').toStdString();
    EXPECT_TRUE(found.contains(QStringLiteral("entry/v.cpp:2: entry (library core) includes "
                                              "print/x.h of library print, which core does not "
                                              "link")))
        << found.join(u'\n').toStdString();
    EXPECT_TRUE(found.contains(QStringLiteral("gui/entry/aa.cpp:2: gui/entry uses QtNetwork "
                                              "(<QLocalSocket>)")))
        << found.join(u'\n').toStdString();
}

} // namespace

// ---------------------------------------------------------------- the engines stay in db/
// The storage engines (SQLite, PostgreSQL) sit behind the customer book of db/: outside db/ no
// file includes an engine's header, nor a header of db/ that brings one in, and no code names an
// engine (its API, or a type named after it). Comments and the texts a user reads may name them.
namespace {

bool isEngineHeader(const QString& header) {
    static const QRegularExpression engine(QStringLiteral(
        "^(sqlite3(ext)?\\.h|libpq-fe\\.h|libpq/.*|postgresql/.*|pg_config.*\\.h)$"));
    return engine.match(header).hasMatch();
}

// The source with its comments and string and character literals blanked out (line breaks
// kept), so that what is left is code.
QString codeOnly(const QString& text) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = text[i];
        const QChar next = i + 1 < n ? text[i + 1] : QChar();
        if (c == u'/' && next == u'/') {
            while (i < n && text[i] != u'\n')
                ++i;
        } else if (c == u'/' && next == u'*') {
            i += 2;
            while (i < n && !(text[i] == u'*' && i + 1 < n && text[i + 1] == u'/')) {
                if (text[i] == u'\n')
                    out += u'\n';
                ++i;
            }
            i += 2;
            out += u' ';
        } else if (c == u'R' && next == u'"' && (i == 0 || !text[i - 1].isLetterOrNumber())) {
            // A raw string: R"delim( … )delim".
            const qsizetype open = text.indexOf(u'(', i + 2);
            const QString end = u')' + text.mid(i + 2, open - i - 2) + u'"';
            const qsizetype close = open < 0 ? -1 : text.indexOf(end, open);
            for (qsizetype k = i; k < (close < 0 ? n : close + end.size()); ++k) {
                if (text[k] == u'\n')
                    out += u'\n';
            }
            i = close < 0 ? n : close + end.size();
            out += QStringLiteral("\"\"");
        } else if (c == u'"' || c == u'\'') {
            ++i;
            while (i < n && text[i] != c && text[i] != u'\n') {
                if (text[i] == u'\\')
                    ++i;
                ++i;
            }
            ++i;
            out += c;
            out += c;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Every include of an engine and every engine named in the code outside db/, in src/ or another
// tree laid out like it, as "file:line: what is wrong".
QStringList engineViolations(const QString& root) {
    static const QRegularExpression include(
        QStringLiteral("^\\s*#\\s*include\\s*[<\"]([^>\"]+)[>\"]"),
        QRegularExpression::MultilineOption);
    // The engines' APIs and types, and names of the program's own that name an engine.
    static const QRegularExpression named(QStringLiteral(
        "\\b(\\w*(?:[Ss][Qq][Ll][Ii][Tt][Ee]|[Pp][Oo][Ss][Tt][Gg][Rr][Ee][Ss]|[Ll][Ii][Bb][Pp][Qq])"
        "\\w*"
        "|PQ[a-z]\\w*|PG(?:conn|result|notify|cancel|RES_\\w+)|Pg[A-Z]\\w*|StorageEngine)\\b"
        "|(?:\\.|->)\\s*engine\\s*\\("));
    const QDir top(root);
    const QStringList patterns = {QStringLiteral("*.h"), QStringLiteral("*.hpp"),
                                  QStringLiteral("*.cpp"), QStringLiteral("*.cc")};
    // The headers of db/ that bring an engine in, by themselves or through another of db/.
    std::map<QString, QStringList> dbIncludes;
    std::set<QString> engineBringers;
    for (QDirIterator it(root + QStringLiteral("/db"), patterns, QDir::Files); it.hasNext();) {
        const QString path = it.next();
        const QString name = QStringLiteral("db/") + QFileInfo(path).fileName();
        for (auto m = include.globalMatch(readText(path)); m.hasNext();) {
            const QString header = m.next().captured(1);
            if (isEngineHeader(header))
                engineBringers.insert(name);
            else
                dbIncludes[name] << (header.contains(u'/') ? header
                                                           : QStringLiteral("db/") + header);
        }
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [name, headers] : dbIncludes) {
            if (engineBringers.count(name))
                continue;
            for (const QString& h : headers) {
                if (engineBringers.count(h)) {
                    engineBringers.insert(name);
                    grew = true;
                    break;
                }
            }
        }
    }

    QStringList found;
    for (QDirIterator it(root, patterns, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        const QString relative = top.relativeFilePath(path);
        if (relative.startsWith(QLatin1String("db/")))
            continue;
        const QString text = readText(path);
        const QStringList lines = text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const auto m = include.match(lines[i]);
            if (!m.hasMatch())
                continue;
            const QString header = m.captured(1);
            const QString where = QStringLiteral("%1:%2: ").arg(relative).arg(i + 1);
            if (isEngineHeader(header))
                found << where + QStringLiteral("includes the engine's header <%1>").arg(header);
            else if (engineBringers.count(header))
                found << where +
                             QStringLiteral("includes %1, which brings an engine in").arg(header);
        }
        const QStringList code = codeOnly(text).split(u'\n');
        for (qsizetype i = 0; i < code.size(); ++i) {
            if (include.match(code[i]).hasMatch())
                continue;
            for (auto m = named.globalMatch(code[i]); m.hasNext();) {
                found << QStringLiteral("%1:%2: names an engine (%3)")
                             .arg(relative)
                             .arg(i + 1)
                             .arg(m.next().captured(0).trimmed());
            }
        }
    }
    found.sort();
    return found;
}

TEST(EnginesStayInDb, NoFileOutsideDbIncludesOrNamesAnEngine) {
    const QStringList found = engineViolations(QStringLiteral(QH_SOURCE_DIR));
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// The guard itself: a small tree with one way of reaching an engine in each file.
TEST(EnginesStayInDb, TheGuardNamesEachEngineOutsideDb) {
    struct Case {
        const char* file;
        const char* text;
        bool allowed;
    };
    const Case cases[] = {
        {"db/a_book.h", "#include <sqlite3.h>\nstruct ABook { sqlite3* db; };", true},
        {"db/b.cpp", "#include <libpq-fe.h>\nvoid f(PGconn* c) { PQexec(c, \"\"); }", true},
        {"db/c.h", "#include \"db/a_book.h\"", true}, // brings the engine in, through a_book.h
        {"db/d.h", "struct Book { bool shared = false; };", true},
        {"bulk/e.cpp", "#include \"db/d.h\"\nint n = 0;", true},
        {"list/f.cpp", "// SQLite puts NULLs first; the server is told\nint g();", true},
        {"cli/g.cpp", "auto t = QStringLiteral(\"使用 PostgreSQL 服务器：postgresql://\");", true},
        {"base/h.cpp", "/* what libpq reads\n   from ~/.pgpass */ int x = 0;", true},
        {"list/i.cpp", "#include <sqlite3.h>", false},
        {"export/j.cpp", "#include <libpq-fe.h>", false},
        {"import/k.cpp", "#include \"db/c.h\"", false},
        {"entry/l.cpp", "bool s = db.engine() == Kind::Server;", false},
        {"entry/m.cpp", "if (x == StorageEngine::Postgres) {}", false},
        {"gui/app/n.cpp", "auto* w = new SqliteBookWatcher(db, this);", false},
        {"cli/o.cpp", "void p(PGconn* c) { PQclear(PQexec(c, \"SELECT 1\")); }", false},
        {"export/q.cpp", "int rc = SQLITE_BUSY;", false},
        {"stats/r.hpp", "struct R { sqlite3* handle; };", false},
        {"print/s.cpp", "const char* t = \"a \\\" quote\"; PgBook* b = nullptr;", false},
    };
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    for (const Case& c : cases) {
        const QString path = tree.filePath(QString::fromUtf8(c.file));
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("// a comment line first\n");
        f.write(c.text);
        f.write("\n");
    }
    const QStringList found = engineViolations(tree.path());
    for (const Case& c : cases) {
        const QString file = QString::fromUtf8(c.file);
        const bool named = std::any_of(found.begin(), found.end(),
                                       [&](const QString& v) { return v.startsWith(file + u':'); });
        EXPECT_EQ(named, !c.allowed) << c.file << " " << c.text << "\n"
                                     << found.join(u'\n').toStdString();
    }
    EXPECT_TRUE(found.contains(
        QStringLiteral("import/k.cpp:2: includes db/c.h, which brings an engine in")))
        << found.join(u'\n').toStdString();
}

} // namespace
