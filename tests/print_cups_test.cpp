// Printing through a real print system: a cupsd of the test's own with a CUPS-PDF queue, driven
// through the preview's print command and Qt's own print dialog, as a seller prints.

#include "gui/print/print_preview_window.h"
#include "print/free_print_report.h"
#include "print/report_layout.h"

#include "print_fixture.h"
#include "qt_printers.h"
#include "scripted_dialogs.h"
#include "wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace qh {
namespace {

const QString kQueue = QStringLiteral("QingheTest");

QString findProgram(const QString& name) {
    return QStandardPaths::findExecutable(
        name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin")});
}

bool writeText(const QString& path, const QString& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) >= 0;
}

// A cupsd with its configuration, spool and socket in a temporary folder and one CUPS-PDF queue,
// the system's default, that writes its PDFs into a folder of its own. Stopped when it goes.
class CupsPdfQueue {
public:
    ~CupsPdfQueue() {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(5000))
                m_daemon.kill();
            m_daemon.waitForFinished(2000);
        }
        if (!m_instanceConf.isEmpty())
            QFile::remove(m_instanceConf);
    }

    // Empty when the queue is up, else why it could not be.
    QString start() {
        const QString cupsd = findProgram(QStringLiteral("cupsd"));
        const QString lpadmin = findProgram(QStringLiteral("lpadmin"));
        if (cupsd.isEmpty() || lpadmin.isEmpty())
            return QStringLiteral("cupsd or lpadmin is not installed (scripts/bootstrap installs "
                                  "cups)");
        if (!QFileInfo::exists(QStringLiteral("/usr/lib/cups/backend/cups-pdf")))
            return QStringLiteral("CUPS-PDF is not installed (printer-driver-cups-pdf)");
        // CUPS-PDF runs only as root, under a cupsd started by root, and takes its
        // configuration from /etc/cups alone.
        if (geteuid() != 0)
            return QStringLiteral("CUPS-PDF writes its files only under a cupsd run as root");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        const QString d = m_dir.path();
        // The filters run as the user lp: the folders must be open to it.
        QFile::setPermissions(d, QFileDevice::Permissions(0x7755));
        for (const char* sub : {"conf", "spool", "cache", "state", "log", "tmp", "out", "pdfspool"})
            QDir(d).mkdir(QString::fromLatin1(sub));
        QFile::setPermissions(d + "/tmp", QFileDevice::Permissions(0x7777));
        QFile::setPermissions(d + "/out", QFileDevice::Permissions(0x7777));
        m_socket = d + "/cups.sock";
        m_out = d + "/out";
        const QString conf = d + "/conf/cupsd.conf";
        const QString files = d + "/conf/cups-files.conf";
        writeText(conf, QStringLiteral("Listen %1\nLogLevel warn\nBrowsing Off\nWebInterface No\n"
                                       "DefaultAuthType None\n<Location />\n  Order allow,deny\n"
                                       "  Allow all\n</Location>\n<Policy default>\n  <Limit All>\n"
                                       "    Order deny,allow\n    Allow all\n  </Limit>\n"
                                       "</Policy>\n")
                            .arg(m_socket));
        writeText(files,
                  QStringLiteral("ServerRoot %1/conf\nRequestRoot %1/spool\nCacheDir %1/cache\n"
                                 "StateDir %1/state\nTempDir %1/tmp\nErrorLog %1/log/error_log\n"
                                 "AccessLog %1/log/access_log\nPageLog %1/log/page_log\n"
                                 "SystemGroup root\nUser lp\nGroup lp\n")
                      .arg(d));
        // The queue's own CUPS-PDF instance, named for this process, writing into out/.
        const QString instance = QStringLiteral("qinghe-test-%1").arg(getpid());
        m_instanceConf = QStringLiteral("/etc/cups/cups-pdf-%1.conf").arg(instance);
        if (!writeText(m_instanceConf,
                       QStringLiteral("Out %1/out\nAnonDirName %1/out\nSpool %1/pdfspool\n"
                                      "Log %1/log\nUserUMask 0000\n")
                           .arg(d))) {
            m_instanceConf.clear();
            return QStringLiteral("cannot write the CUPS-PDF configuration into /etc/cups");
        }

        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        m_daemon.start(cupsd, {"-f", "-c", conf, "-s", files});
        if (!m_daemon.waitForStarted(5000))
            return QStringLiteral("cupsd did not start: %1").arg(m_daemon.errorString());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CUPS_SERVER"), m_socket);
        auto admin = [&](const QStringList& args, QString* output) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(lpadmin, args);
            const bool ok = p.waitForFinished(10000) && p.exitCode() == 0;
            *output = QString::fromLocal8Bit(p.readAll());
            return ok;
        };
        QString output;
        const QStringList add = {"-p",
                                 kQueue,
                                 "-v",
                                 "cups-pdf:/" + instance,
                                 "-E",
                                 "-m",
                                 "lsb/usr/cups-pdf/CUPS-PDF_opt.ppd"};
        // cupsd takes a moment before it answers on its socket.
        const bool added = test::waitUntil(
            [&] {
                return m_daemon.state() == QProcess::Running && QFileInfo::exists(m_socket) &&
                       admin(add, &output);
            },
            10000);
        if (!added)
            return QStringLiteral("cupsd did not take the queue: %1 %2")
                .arg(output, QString::fromLocal8Bit(m_daemon.readAll()));
        if (!admin({"-d", kQueue}, &output))
            return QStringLiteral("lpadmin -d failed: %1").arg(output);
        // Qt's print support asks the print system named here, from its first use on.
        qputenv("CUPS_SERVER", m_socket.toLocal8Bit());
        return {};
    }

    // The jobs the queue has finished (or has yet to finish), as lpstat lists them: a PDF is
    // written whole once its job is finished.
    int jobs(bool finished) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CUPS_SERVER"), m_socket);
        p.setProcessEnvironment(env);
        p.start(findProgram(QStringLiteral("lpstat")),
                {"-W", finished ? "completed" : "not-completed", "-o", kQueue});
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            return -1;
        return int(p.readAllStandardOutput().count('\n'));
    }

    // The PDFs CUPS-PDF has written so far.
    QStringList pdfs() const {
        QStringList out;
        for (const QFileInfo& f : QDir(m_out).entryInfoList({"*.pdf"}, QDir::Files, QDir::Time))
            out << f.absoluteFilePath();
        return out;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_socket;
    QString m_out;
    QString m_instanceConf;
};

// A PDF's pages as pictures, through poppler.
std::vector<QImage> pdfPages(const QString& pdf, int dpi, const QString& folder) {
    QProcess p;
    p.start(QStringLiteral("pdftoppm"),
            {"-r", QString::number(dpi), "-gray", "-png", pdf, folder + "/printed"});
    std::vector<QImage> pages;
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return pages;
    const QStringList files =
        QDir(folder).entryList({QStringLiteral("printed*.png")}, QDir::Files, QDir::Name);
    for (const QString& f : files)
        pages.push_back(QImage(folder + "/" + f).convertToFormat(QImage::Format_Grayscale8));
    return pages;
}

QString pdfInfo(const QString& pdf, const QString& field) {
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    if (!p.waitForFinished(10000))
        return {};
    static const QRegularExpression line(QStringLiteral("^([^:]+):\\s*(.*)$"),
                                         QRegularExpression::MultilineOption);
    auto it = line.globalMatch(QString::fromLocal8Bit(p.readAll()));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(1) == field)
            return m.captured(2).trimmed();
    }
    return {};
}

// The dark pixels of a page picture, each grown by radius pixels.
std::vector<char> inkAround(const QImage& image, int radius) {
    const int w = image.width(), h = image.height();
    std::vector<char> out(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            if (line[x] >= 160)
                continue;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    const int yy = y + dy, xx = x + dx;
                    if (yy >= 0 && yy < h && xx >= 0 && xx < w)
                        out[size_t(yy) * size_t(w) + size_t(xx)] = 1;
                }
        }
    }
    return out;
}

// How far two page pictures differ: the share of ink in either that has no ink of the other
// within two pixels. The print system rasterises with another engine than the preview and may
// place a page a pixel off; a digit, a line or a row that is not on the other page counts.
double pictureDistance(const QImage& a, const QImage& b) {
    const QImage y = b.size() == a.size()
                         ? b
                         : b.scaled(a.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const std::vector<char> nearA = inkAround(a, 2), nearB = inkAround(y, 2);
    long long ink = 0, lone = 0;
    for (int r = 0; r < a.height(); ++r) {
        const uchar* p = a.constScanLine(r);
        const uchar* q = y.constScanLine(r);
        for (int c = 0; c < a.width(); ++c) {
            const size_t at = size_t(r) * size_t(a.width()) + size_t(c);
            if (p[c] < 160) {
                ++ink;
                lone += !nearB[at];
            }
            if (q[c] < 160) {
                ++ink;
                lone += !nearA[at];
            }
        }
    }
    return ink > 0 ? 100.0 * double(lone) / double(ink) : 0;
}

// A preview page as the preview paints it, at dpi.
QImage previewPage(const PrintPreviewWindow& w, int page, int dpi) {
    QImage image(qRound(w.page().width() * dpi / 254.0), qRound(w.page().height() * dpi / 254.0),
                 QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(dpi / 254.0, dpi / 254.0);
    paintReportPage(p, w.table(), w.page(), w.pagination(), page);
    p.end();
    return image;
}

// Answers the print dialogs as they come: f gets each modal dialog once it is up.
class DialogDriver {
public:
    explicit DialogDriver(std::function<void(QDialog*)> f) : m_f(std::move(f)) {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                if (d != m_last || d->isVisible()) {
                    m_last = d;
                    m_f(d);
                }
        });
        m_poll.start(20);
    }

private:
    std::function<void(QDialog*)> m_f;
    QTimer m_poll;
    QDialog* m_last = nullptr;
};

// Drives Qt's print dialog as a seller does: first "属性" (its page settings, which onSettings
// gets), then back in the dialog onPrint.
class PrintDialogDriver : public DialogDriver {
public:
    PrintDialogDriver(std::function<void(QDialog*)> onSettings,
                      std::function<void(QPrintDialog*)> onPrint)
        : DialogDriver([this, onSettings, onPrint](QDialog* d) {
              if (auto* print = qobject_cast<QPrintDialog*>(d)) {
                  if (!m_askedSettings) {
                      m_askedSettings = true;
                      if (auto* button =
                              print->findChild<QPushButton*>(QStringLiteral("properties")))
                          QTimer::singleShot(0, button, &QPushButton::click);
                      return;
                  }
                  onPrint(print);
              } else if (d->findChild<QComboBox*>(QStringLiteral("pageSizeCombo"))) {
                  onSettings(d);
              }
          }) {}

private:
    bool m_askedSettings = false;
};

// The page settings of Qt's print dialog ("属性"): their paper and orientation as they show.
QString shownSheet(QDialog* properties) {
    auto* sizes = properties->findChild<QComboBox*>(QStringLiteral("pageSizeCombo"));
    auto* landscape = properties->findChild<QRadioButton*>(QStringLiteral("landscape"));
    if (!sizes || !landscape)
        return QStringLiteral("?");
    return sizes->currentData().value<QPageSize>().name() +
           (landscape->isChecked() ? QStringLiteral(" 横向") : QStringLiteral(" 纵向"));
}

void choosePaper(QDialog* properties, QPageSize::PageSizeId id) {
    auto* sizes = properties->findChild<QComboBox*>(QStringLiteral("pageSizeCombo"));
    ASSERT_NE(sizes, nullptr);
    for (int i = 0; i < sizes->count(); ++i) {
        if (sizes->itemData(i).value<QPageSize>().isEquivalentTo(QPageSize(id)))
            sizes->setCurrentIndex(i);
    }
}

void choosePages(QDialog* print, int from, int to) {
    auto* range = print->findChild<QRadioButton*>(QStringLiteral("printRange"));
    auto* first = print->findChild<QSpinBox*>(QStringLiteral("from"));
    auto* last = print->findChild<QSpinBox*>(QStringLiteral("to"));
    ASSERT_TRUE(range && first && last);
    range->setChecked(true);
    first->setValue(from);
    last->setValue(to);
}

class CupsPrinting : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        queue = new CupsPdfQueue;
        whyNot = new QString(queue->start());
    }
    static void TearDownTestSuite() {
        delete queue;
        delete whyNot;
    }
    void SetUp() override {
        if (!whyNot->isEmpty())
            GTEST_SKIP() << "no print system for this test: " << whyNot->toStdString();
        ASSERT_TRUE(scratch.isValid());
    }

    // A report of rows customers on A5 landscape, rows per page as given. Every tenth row on the
    // remark grows by one "田", so pages of ten rows look apart even in a picture.
    std::unique_ptr<PrintPreviewWindow> preview(int rows, const QString& perPage) {
        std::vector<test::ListRow> all;
        for (int i = 1; i <= rows; ++i)
            all.push_back(test::sampleRow(i, QString((i - 1) / 10 + 1, u'田')));
        test::fillList(list, all);
        grid.copyFromList(list);
        FreePrintChoices c = test::choicesFor(grid, test::allColumns(grid));
        c.paper = 3; // A5
        c.orientation = 1;
        c.rowsPerPage = perPage;
        auto w = std::make_unique<PrintPreviewWindow>(
            buildFreePrintTable(c, grid, QPageSize(QPageSize::A4)), QPageSize(QPageSize::A4),
            QStringLiteral("客户清单"), dialogs);
        w->show();
        return w;
    }

    static CupsPdfQueue* queue;
    static QString* whyNot;
    QTemporaryDir scratch;
    CustomerListModel list;
    StagingGrid grid;
    ScriptedDialogs dialogs;
};

CupsPdfQueue* CupsPrinting::queue = nullptr;
QString* CupsPrinting::whyNot = nullptr;

TEST_F(CupsPrinting, PagesTwoAndThreeOfAnA5LandscapeReportComeOutAsThePreviewShowsThem) {
    // 40 rows, 10 a page: four pages in the preview.
    auto window = preview(40, QStringLiteral("10"));
    ASSERT_EQ(window->pageCount(), 4);
    const QStringList before = queue->pdfs();
    const int finishedBefore = queue->jobs(true);
    ASSERT_GE(finishedBefore, 0) << "lpstat does not answer";

    QString properties; // what the print dialog's page settings showed
    PrintDialogDriver driver(
        [&](QDialog* settings) {
            properties = shownSheet(settings);
            settings->accept();
        },
        [](QPrintDialog* print) {
            choosePages(print, 2, 3);
            print->accept();
        });
    window->printReport();

    // The printer was given the report's paper: its page settings showed it.
    EXPECT_EQ(properties, QStringLiteral("A5 横向"));
    EXPECT_TRUE(dialogs.shownMessages.empty());
    // The preview was not laid out again: the A5 pages are those that print.
    EXPECT_EQ(window->pageCount(), 4);
    EXPECT_EQ(window->noteText(), QString());

    // Written whole once CUPS has finished the job.
    ASSERT_TRUE(test::waitUntil([&] { return queue->jobs(true) > finishedBefore; }, 60000))
        << "CUPS did not finish the job";
    QString printed;
    for (const QString& f : queue->pdfs()) {
        if (!before.contains(f))
            printed = f;
    }
    ASSERT_FALSE(printed.isEmpty()) << "CUPS-PDF wrote no file";

    EXPECT_EQ(pdfInfo(printed, QStringLiteral("Pages")), QStringLiteral("2"));
    // A5, 148 x 210 mm: 420 x 595 points (CUPS-PDF turns landscape pages onto upright sheets).
    const QString sheet = pdfInfo(printed, QStringLiteral("Page size"));
    EXPECT_TRUE(sheet.startsWith(QStringLiteral("420")) ||
                sheet.startsWith(QStringLiteral("421")) || sheet.startsWith(QStringLiteral("595")))
        << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(QStringLiteral("(A5)"))) << sheet.toStdString();

    // The printed pages are the preview's pages 2 and 3: each printed picture is nearest to that
    // preview page of the four, and near it.
    const int dpi = 100;
    std::vector<QImage> pages = pdfPages(printed, dpi, scratch.path());
    ASSERT_EQ(pages.size(), 2u);
    std::vector<QImage> shown;
    for (int p = 0; p < 4; ++p)
        shown.push_back(previewPage(*window, p, dpi));
    for (size_t i = 0; i < pages.size(); ++i) {
        QImage page = pages[i];
        // An upright sheet holding a landscape page: turned back the way that matches.
        if ((page.width() < page.height()) != (shown[0].width() < shown[0].height())) {
            const QImage left = page.transformed(QTransform().rotate(90));
            const QImage right = page.transformed(QTransform().rotate(-90));
            page = pictureDistance(left, shown[1 + i]) < pictureDistance(right, shown[1 + i])
                       ? left
                       : right;
        }
        std::vector<double> distance;
        for (const QImage& s : shown)
            distance.push_back(pictureDistance(page, s));
        const size_t nearest =
            size_t(std::min_element(distance.begin(), distance.end()) - distance.begin());
        EXPECT_EQ(nearest, 1 + i) << "printed page " << i + 1 << ": distances " << distance[0]
                                  << " " << distance[1] << " " << distance[2] << " " << distance[3];
        std::printf("printed page %d: distances to the preview's pages %.3f %.3f %.3f %.3f\n",
                    int(i) + 1, distance[0], distance[1], distance[2], distance[3]);
        EXPECT_LT(distance[1 + i], 0.6) << "printed page " << i + 1;
        if (qEnvironmentVariableIsSet("QH_KEEP_PRINTED")) {
            page.save(QStringLiteral("%1/printed-page-%2.png")
                          .arg(qEnvironmentVariable("QH_KEEP_PRINTED"))
                          .arg(i + 2));
            shown[1 + i].save(QStringLiteral("%1/preview-page-%2.png")
                                  .arg(qEnvironmentVariable("QH_KEEP_PRINTED"))
                                  .arg(i + 2));
        }
    }
    window->close();
}

TEST_F(CupsPrinting, PageSetupOpensOnTheReportsSheet) {
    auto window = preview(40, QStringLiteral("10"));
    QString shown;
    DialogDriver driver([&](QDialog* d) {
        if (d->findChild<QComboBox*>(QStringLiteral("pageSizeCombo"))) {
            shown = shownSheet(d);
            d->reject();
        }
    });
    window->pageSetup();
    EXPECT_EQ(shown, QStringLiteral("A5 横向"));
    EXPECT_EQ(window->pageCount(), 4);
    window->close();
}

TEST_F(CupsPrinting, AnotherPaperChosenInTheDialogLaysTheReportOutAgainBeforeThePagesAreRead) {
    // 40 rows as many as fit: three pages on A5 landscape, two on A3 landscape.
    auto window = preview(40, QString());
    ASSERT_EQ(window->pageCount(), 3);
    const QStringList before = queue->pdfs();
    const int jobsBefore = queue->jobs(true) + queue->jobs(false);
    ASSERT_GE(jobsBefore, 0) << "lpstat does not answer";

    PrintDialogDriver driver(
        [](QDialog* settings) {
            choosePaper(settings, QPageSize::A3);
            settings->accept();
        },
        [](QPrintDialog* print) {
            // Page 3 of the A5 layout, which A3 does not have.
            choosePages(print, 3, 3);
            print->accept();
        });
    window->printReport();

    EXPECT_NEAR(window->page().width(), 4200, 1);
    EXPECT_EQ(window->pageCount(), 2);
    EXPECT_TRUE(window->noteText().startsWith(QStringLiteral("已按打印机的纸张（A3，横向）")))
        << window->noteText().toStdString();
    ASSERT_EQ(dialogs.shownMessages.size(), 1u);
    EXPECT_EQ(dialogs.shownMessages[0].text,
              QStringLiteral("没有打印：所选的页（3）不在报表里，报表现在共 2 页。"));
    // Nothing went to the printer: the print system has no job more (a print hands its job over
    // before it returns).
    EXPECT_EQ(queue->jobs(true) + queue->jobs(false), jobsBefore);
    EXPECT_EQ(queue->pdfs(), before);
    window->close();
}

} // namespace
} // namespace qh
