/*
 * Lets the user name a shared book on a server, try the connection and keep the choice, or go back
 * to the local book. The fields are the working state: typedAddress() turns them into a checked
 * ServerAddress, and the test, the trust step and accept() all start from it. A test runs in the
 * background with m_testing set, which blocks closing and a second test until its answer arrives.
 * A certificate offered by a failed test is held in memory, and reaches the settings only through
 * accept(). Callers read choice(), chosenAddress() and password() after the dialog closes.
 */
#include "gui/server/server_dialog.h"

#include "base/background.h"
#include "base/dialog_seam.h"
#include "base/settings.h"
#include "db/server_trust.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qh {

namespace {

// "测试连接" must come back while the seller waits: a host that drops packets would otherwise
// hold the button for as long as the system's TCP timeout.
constexpr const char* kTestConnectTimeout = "10";

} // namespace

QString serverStatusText(const ServerAddress& address) {
    return QStringLiteral("共享账本：") + address.displayText();
}

ServerDialog::ServerDialog(Parts parts, QWidget* parent)
    : QDialog(parent), m_parts(std::move(parts)) {
    setWindowTitle(QStringLiteral("连接共享账本"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    auto* layout = new QVBoxLayout(this);
    m_current = new QLabel(this);
    m_current->setWordWrap(true);
    layout->addWidget(m_current);
    layout->addSpacing(6);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    // Adds a labelled row and returns its edit. Rows appear in the order of the calls below.
    auto field = [this, form](const QString& label, const QString& placeholder) {
        auto* edit = new QLineEdit(this);
        edit->setPlaceholderText(placeholder);
        form->addRow(label, edit);
        return edit;
    };
    m_host = field(QStringLiteral("服务器(&H)："),
                   QStringLiteral("如 192.168.1.10，或粘贴 postgresql:// 网址"));
    m_port = field(QStringLiteral("端口(&P)："), QString::number(ServerAddress::kDefaultPort));
    // The validator limits typing only: an empty field, or text set by code, still gets past it.
    // typedAddress() therefore checks the range again.
    m_port->setValidator(new QIntValidator(1, 65535, m_port));
    m_port->setText(QString::number(ServerAddress::kDefaultPort));
    // Five digits: a field as wide as a host name's would look like it wants one.
    m_port->setMaximumWidth(m_port->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 24);
    m_database = field(QStringLiteral("数据库(&D)："), QStringLiteral("如 qinghe"));
    m_user = field(QStringLiteral("用户名(&U)："), QStringLiteral("如 xiaomei"));
    m_password = field(QStringLiteral("密码(&W)："),
                       QStringLiteral("可不填：用 ~/.pgpass 或 PGPASSWORD 中的密码"));
    m_password->setEchoMode(QLineEdit::Password);
    m_remember = new QCheckBox(QStringLiteral("记住密码(&R)"), this);
    m_remember->setToolTip(QStringLiteral("密码保存在系统密码库中，不写入任何文件"));
    form->addRow(QString(), m_remember);
    layout->addLayout(form);

    auto* testRow = new QHBoxLayout;
    m_testButton = new QPushButton(QStringLiteral("测试连接(&T)"), this);
    // Without autoDefault this button does not become the default when it has the focus, so Enter
    // stays with "确定".
    m_testButton->setAutoDefault(false);
    testRow->addWidget(m_testButton, 0, Qt::AlignTop);
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    // Selectable, so that a fingerprint shown here can be copied for comparison.
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    testRow->addWidget(m_message, 1);
    layout->addLayout(testRow);
    m_trustButton = new QPushButton(QStringLiteral("信任此证书(&C)"), this);
    m_trustButton->setAutoDefault(false);
    m_trustButton->setToolTip(
        QStringLiteral("指纹与服务器管理员给的一致时才点：以后每次连接都核对这个证书"));
    m_trustButton->hide();
    layout->addWidget(m_trustButton, 0, Qt::AlignLeft);
    if (!m_parts.test) {
        m_testButton->setEnabled(false);
        m_testButton->setToolTip(QStringLiteral("这个版本的程序不能连接服务器"));
    }

    auto* buttons = new QHBoxLayout;
    m_local = new QPushButton(QStringLiteral("使用本机账本(&L)"), this);
    m_local->setAutoDefault(false);
    m_local->setToolTip(QStringLiteral("回到这台电脑数据文件夹中的账本"));
    buttons->addWidget(m_local);
    buttons->addStretch(1);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addSpacing(4);
    layout->addLayout(buttons);

    connect(m_testButton, &QPushButton::clicked, this, [this] { testConnection(); });
    connect(m_trustButton, &QPushButton::clicked, this, [this] { trustOfferedCertificate(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_local, &QPushButton::clicked, this, [this] { useLocalBook(); });
    // A URL is taken when it is pasted whole, or once typed when the field is left; not at each
    // key, where a URL typed half-way would already read and be torn apart under the typing.
    connect(m_host, &QLineEdit::textEdited, this, [this](const QString& t) {
        // One key adds one character, so growth by more than one means a paste: from 0, typing "p"
        // gives 1 > 1, false, while pasting 30 characters gives 30 > 1. A URL pasted over longer
        // text does not grow the field and is picked up by editingFinished instead. Other text
        // that passes this test is ignored by takePastedUrl().
        if (t.size() > m_hostLength + 1)
            takePastedUrl(t);
        // Read from the field, not from t, because takePastedUrl() may just have replaced the URL
        // with its host.
        m_hostLength = m_host->text().size();
    });
    connect(m_host, &QLineEdit::editingFinished, this, [this] { takePastedUrl(m_host->text()); });

    const QString savedUrl = Settings(m_parts.settingsFile).serverUrl();
    QString reason;
    // m_saved stays empty both when no URL is kept and when the kept one cannot be read; savedUrl
    // tells the two cases apart below, where reason explains the second.
    m_saved = savedUrl.isEmpty() ? std::nullopt : ServerAddress::fromUrl(savedUrl, &reason);
    if (m_saved) {
        m_current->setText(QStringLiteral("现在使用：共享账本 %1").arg(m_saved->displayText()));
        QString kept;
        if (m_parts.passwords) {
            // The password counts as remembered only when the lookup succeeded and found one. A
            // failed lookup leaves the field empty and the box unticked, and accept() then has
            // nothing to forget.
            const PasswordStore::Lookup lookup = m_parts.passwords->read(*m_saved);
            if (lookup.result && lookup.password) {
                kept = *lookup.password;
                m_savedRemembered = true;
            }
        }
        fill(*m_saved, kept);
        m_remember->setChecked(m_savedRemembered);
    } else if (!savedUrl.isEmpty()) {
        m_current->setText(
            QStringLiteral("现在使用：本机账本。设置中的共享账本网址读不出：%1").arg(reason));
    } else {
        m_current->setText(QStringLiteral("现在使用：本机账本（这台电脑数据文件夹中的文件）"));
    }
    // Depends on the kept URL, not on m_saved: an unreadable URL can also be cleared with this
    // button.
    m_local->setEnabled(!savedUrl.isEmpty());
    setMinimumWidth(460);
    (m_host->text().isEmpty() ? m_host : m_password)->setFocus();
}

ServerDialog::~ServerDialog() = default;

QString ServerDialog::password() const {
    return m_password->text();
}

// Goes through typedAddress(), so the result is also empty while the fields do not yet make a
// valid address.
QString ServerDialog::trustedCertificate() const {
    QString ignored;
    const std::optional<ServerAddress> address = typedAddress(&ignored);
    return address ? address->certificate : QString();
}

void ServerDialog::trustOfferedCertificate() {
    if (m_offered.isEmpty())
        return;
    // Filed under the server that was tested, not the one in the fields now, since these may have
    // been edited while the offer was showing.
    m_trusted[m_offeredFor] = m_offered;
    m_offered.clear();
    m_trustButton->hide();
    // Tried again with it: now the password may go there.
    testConnection();
}

// An empty password leaves the typed one in place, but the options are replaced even by an empty
// list, so those of an earlier URL do not linger. setText() does not emit textEdited, so filling
// the host does not start the paste check again.
void ServerDialog::fill(const ServerAddress& address, const QString& password) {
    m_host->setText(address.host);
    m_port->setText(QString::number(address.port));
    m_database->setText(address.database);
    m_user->setText(address.user);
    if (!password.isEmpty())
        m_password->setText(password);
    m_options = address.options;
}

// Also runs whenever the host field is left, so text without one of the two URL prefixes must pass
// through untouched. A URL that cannot be read leaves the fields as they are and shows the reason.
void ServerDialog::takePastedUrl(const QString& text) {
    const QString url = text.trimmed();
    if (!url.startsWith(QLatin1String("postgresql://")) &&
        !url.startsWith(QLatin1String("postgres://")))
        return;
    QString reason;
    QString password;
    const auto address = ServerAddress::fromUrl(url, &reason, &password);
    if (!address) {
        showMessage(reason, false);
        return;
    }
    fill(*address, password);
    // Needed when the call comes from editingFinished, which does not update the length itself. If
    // a typed URL of 40 characters became a host of 8 and the length stayed 40, a 35-character URL
    // pasted next would not count as a paste.
    m_hostLength = m_host->text().size();
    showMessage(QStringLiteral("已按网址填好。"), true);
}

std::optional<ServerAddress> ServerDialog::typedAddress(QString* reason) const {
    ServerAddress address;
    address.host = m_host->text().trimmed();
    // An IPv6 address may be typed in URL form: "[::1]" has 5 characters, and mid(1, 3) leaves
    // "::1".
    if (address.host.startsWith(u'[') && address.host.endsWith(u']'))
        address.host = address.host.mid(1, address.host.size() - 2);
    const QString port = m_port->text().trimmed();
    // Starts true because an empty port skips toInt() and takes the default.
    bool portOk = true;
    address.port = port.isEmpty() ? ServerAddress::kDefaultPort : port.toInt(&portOk);
    address.database = m_database->text().trimmed();
    address.user = m_user->text().trimmed();
    address.options = m_options;
    // Trusted in this dialog, or kept from before.
    const QString key = address.certificateKey();
    // Trust given in this dialog comes first, so a new certificate just accepted replaces the
    // older one in the settings before "确定" has saved it.
    address.certificate = m_trusted.contains(key)
                              ? m_trusted.value(key)
                              : Settings(m_parts.settingsFile).serverCertificate(key);
    // Only the first problem is reported, in the order of the fields. The address's own check
    // comes last, once the single fields have passed.
    QString problem;
    if (address.host.isEmpty())
        problem = QStringLiteral("请填写服务器：它的名称或 IP 地址。");
    else if (!portOk || address.port < 1 || address.port > 65535)
        problem = QStringLiteral("端口应是 1 到 65535 之间的数字。");
    else if (address.database.isEmpty())
        problem = QStringLiteral("请填写数据库名称。");
    else if (address.user.isEmpty())
        problem = QStringLiteral("请填写用户名。");
    else
        problem = address.problem();
    if (!problem.isEmpty()) {
        if (reason)
            *reason = problem;
        return std::nullopt;
    }
    return address;
}

void ServerDialog::showMessage(const QString& text, bool good) {
    m_message->setStyleSheet(good ? QStringLiteral("color: #1b7a2e;")
                                  : QStringLiteral("color: #c0282d;"));
    m_message->setText(text);
}

void ServerDialog::testConnection() {
    if (m_testing || !m_parts.test)
        return;
    // An offer from the previous test must not stay clickable: the fields may name another server
    // by now.
    m_offered.clear();
    m_trustButton->hide();
    QString reason;
    const std::optional<ServerAddress> address = typedAddress(&reason);
    if (!address) {
        showMessage(reason, false);
        return;
    }
    // The timeout goes into a copy, so it does not end up in the address shown with the result or
    // in the settings. A connect_timeout already among the options is kept.
    ServerAddress tried = *address;
    if (!tried.hasOption(QStringLiteral("connect_timeout")))
        tried.options.append(
            {QStringLiteral("connect_timeout"), QString::fromLatin1(kTestConnectTimeout)});
    const QString url = tried.connectionUrl();
    // URL and password are copied out of the widgets here, because the background task must not
    // touch them.
    const QString password = m_password->text();

    // Set before the work starts. "取消" stays enabled, but reject() ignores it while this flag is
    // on.
    m_testing = true;
    for (QWidget* w : {static_cast<QWidget*>(m_testButton), static_cast<QWidget*>(m_ok),
                       static_cast<QWidget*>(m_local)})
        w->setEnabled(false);
    const bool serverInUse = !Settings(m_parts.settingsFile).serverUrl().isEmpty();
    showMessage(QStringLiteral("正在连接 %1 …").arg(address->displayText()), true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The connection is tried in the background; the dialog goes on meanwhile, and takes the
    // answer when it comes.
    runInBackground(
        this, [test = m_parts.test, url, password] { return test(url, password); },
        [this, serverInUse, address = *address](Result result) {
            // Undoes the waiting state before the result is shown. Override cursors stack, so this
            // call must match the one setOverrideCursor() above. "使用本机账本" returns to its earlier
            // state instead of being simply enabled.
            QApplication::restoreOverrideCursor();
            m_testButton->setEnabled(true);
            m_ok->setEnabled(true);
            m_local->setEnabled(serverInUse);
            m_testing = false;
            showTestResult(address, result);
            // Comes last, so that a receiver finds the message in place and isTesting() already
            // false.
            Q_EMIT testFinished();
        });
}

void ServerDialog::showTestResult(const ServerAddress& address, const Result& result) {
    if (result) {
        showMessage(QStringLiteral("连接成功：%1 可以使用。").arg(address.displayText()), true);
        return;
    }
    // The fingerprint is taken out of the failure text. Both a certificate code and a fingerprint
    // are needed to offer trust; otherwise the result is shown as an ordinary failure.
    const QString fingerprint = fingerprintIn(result.reason);
    if ((result.code == kServerUnconfirmedCode || result.code == kServerChangedCode) &&
        !fingerprint.isEmpty()) {
        // Nothing of the login was sent: the seller compares before trusting it.
        m_offered = fingerprint;
        m_offeredFor = address.certificateKey();
        const bool changed = result.code == kServerChangedCode;
        m_trustButton->setText(changed ? QStringLiteral("信任新的证书(&C)")
                                       : QStringLiteral("信任此证书(&C)"));
        m_trustButton->show();
        showMessage(
            (changed ? QStringLiteral("服务器的证书与上次确认的不同，可能有别的电脑冒充服务器。只有"
                                      "服务器确实换了证书时才信任新的。")
                     : QStringLiteral("第一次连接这台服务器。")) +
                QStringLiteral("它的证书指纹（SHA-256）是：\n%1\n请与服务器管理员给的指纹（"
                               "server-init 显示的）逐位核对，一致时点“%2”。")
                    .arg(fingerprintLines(fingerprint),
                         changed ? QStringLiteral("信任新的证书") : QStringLiteral("信任此证书")),
            false);
        return;
    }
    showMessage(QStringLiteral("连接失败：%1").arg(result.reason), false);
}

// Nothing is stored until the address is valid; after that the URL, the certificate and the
// password are handled in turn. A password store failure is reported but does not stop the dialog
// from closing with the server chosen.
void ServerDialog::accept() {
    if (m_testing)
        return;
    QString reason;
    const std::optional<ServerAddress> address = typedAddress(&reason);
    if (!address) {
        showMessage(reason, false);
        return;
    }
    Settings(m_parts.settingsFile).setServerUrl(address->settingsUrl());
    if (!address->certificate.isEmpty())
        Settings(m_parts.settingsFile)
            .setServerCertificate(address->certificateKey(), address->certificate);
    const QString typed = m_password->text();
    if (m_parts.passwords) {
        auto tell = [this](const QString& text) {
            // Without a dialog seam the failure goes unreported.
            if (m_parts.dialogs)
                m_parts.dialogs->messageBox({text, QStringLiteral("青禾提醒您："),
                                             MessageButtons::Ok, MessageIcon::Error, this});
        };
        if (m_remember->isChecked() && !typed.isEmpty()) {
            const Result kept = m_parts.passwords->keep(*address, typed);
            if (!kept)
                tell(QStringLiteral(
                         "密码没有记住：%1\n这次仍用这个密码连接；下次启动时会再询问密码。")
                         .arg(kept.reason));
        } else if (m_savedRemembered) {
            // Unticked, or the password taken out: what was remembered goes too.
            const Result forgotten = m_parts.passwords->forget(*m_saved);
            if (!forgotten)
                tell(QStringLiteral("记住的密码没能删除：%1").arg(forgotten.reason));
        }
    }
    // The outcome is set before the base call, which closes the dialog and emits accepted(), so
    // receivers can already read it.
    m_chosen = address;
    m_choice = Choice::Server;
    QDialog::accept();
}

// Calls QDialog::accept() directly, because this class's own accept() would check the fields and
// save them as a server. Remembered passwords and trusted certificates are not touched here.
void ServerDialog::useLocalBook() {
    if (m_testing)
        return;
    Settings(m_parts.settingsFile).setServerUrl({});
    m_chosen.reset();
    m_choice = Choice::Local;
    QDialog::accept();
}

// Escape and the title bar's close button arrive here too, so the window stays open while a test
// is running.
void ServerDialog::reject() {
    // Not while a connection is tried: the answer is on its way.
    if (!m_testing)
        QDialog::reject();
}

} // namespace qh
