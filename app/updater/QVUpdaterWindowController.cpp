/*
 * Builds the update window and runs its single check for a newer version. Loading the view creates
 * a stack of four pages, shows the checking page and sends the request. The finished reply is
 * parsed into a kind, and that kind picks the page shown next. The host used for the request is
 * kept in m_host, because the download address from the reply is later checked against it, both
 * when the page is filled and again on the click. The download itself is not done here: the
 * address is handed to the workspace to open.
 */
#include "updater/QVUpdaterWindowController.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QVBoxLayout>

#include "appkit/FormKeys.h"
#include "appkit/Make.h"
#include "appkit/PlainWidgets.h"
#include "appkit/Workspace.h"
#include "platform/Log.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"

#define QVU_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)

namespace {

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

// Returns a reference to the static pointer, so the setter can assign through it. Null means the
// built-in defaults are used.
const QVUpdaterViewController::Settings *&testSettings() {
    static const QVUpdaterViewController::Settings *s = nullptr;
    return s;
}

QLabel *label(QWidget *parent, int pixelSize, bool bold = false) {
    QLabel *l = appkit::plainLabel(parent, pixelSize, bold);
    l->setWordWrap(true);
    return l;
}

}  // namespace

// Keeps only the pointer, so the settings must outlive the checks that read them. They are read
// when the request starts, so set them before viewDidLoad; null restores the defaults.
void QVUpdaterViewController::setSettingsForTests(const Settings *settings) {
    testSettings() = settings;
}

QVUpdaterViewController::QVUpdaterViewController(QWidget *parent) : QWidget(parent) {}

// The labels, the button and the stack are created here and not in the constructor, so this must
// run before changeShowView or setNewVersionValue.
void QVUpdaterViewController::viewDidLoad() {
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(24, 20, 24, 20);
    m_stack = new QStackedWidget(this);
    l->addWidget(m_stack);

    auto *checking = new QWidget(m_stack);
    auto *cl = new QVBoxLayout(checking);
    auto *checkingText = label(checking, 14);
    checkingText->setText(text("QV_Update_Checking"));
    checkingText->setObjectName(QStringLiteral("updater.checking"));
    cl->addStretch(1);
    checkingText->setAlignment(Qt::AlignCenter);
    cl->addWidget(checkingText);
    cl->addStretch(1);

    auto *none = new QWidget(m_stack);
    auto *nl = new QVBoxLayout(none);
    auto *latest = label(none, 16, true);
    latest->setText(text("QV_Update_Latest"));
    latest->setObjectName(QStringLiteral("updater.latest"));
    nowVersionLabel = label(none, 13);
    nowVersionLabel->setObjectName(QStringLiteral("updater.nowVersion"));
    nl->addStretch(1);
    latest->setAlignment(Qt::AlignCenter);
    nl->addWidget(latest);
    nowVersionLabel->setAlignment(Qt::AlignCenter);
    nl->addWidget(nowVersionLabel);
    nl->addStretch(1);

    auto *have = new QWidget(m_stack);
    auto *hl = new QVBoxLayout(have);
    haveNewVersionLabel = label(have, 16, true);
    haveNewVersionLabel->setObjectName(QStringLiteral("updater.newVersion"));
    haveNewSizeLabel = label(have, 13);
    haveNewSizeLabel->setObjectName(QStringLiteral("updater.newSize"));
    haveNewDescriptionLabel = label(have, 13);
    haveNewDescriptionLabel->setObjectName(QStringLiteral("updater.notes"));
    haveNewDescriptionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    downloadButton = new QPushButton(text("QV_Update_Download"), have);
    downloadButton->setObjectName(QStringLiteral("updater.download"));
    downloadButton->setDefault(true);
    hl->addWidget(haveNewVersionLabel);
    hl->addWidget(haveNewSizeLabel);
    hl->addWidget(haveNewDescriptionLabel, 1);
    hl->addWidget(downloadButton, 0, Qt::AlignRight);
    connect(downloadButton, &QPushButton::clicked, this, &QVUpdaterViewController::startDownNewVersionApp);

    auto *failed = new QWidget(m_stack);
    auto *fl = new QVBoxLayout(failed);
    failedLabel = label(failed, 14);
    failedLabel->setObjectName(QStringLiteral("updater.failed"));
    failedLabel->setText(text("QV_Update_Check_Failed"));
    failedLabel->setAlignment(Qt::AlignCenter);
    fl->addStretch(1);
    fl->addWidget(failedLabel);
    fl->addStretch(1);

    // The order matters: changeShowView uses the View value directly as the stack index, so a page
    // added or moved here needs the same change in those constants.
    m_stack->addWidget(checking);
    m_stack->addWidget(none);
    m_stack->addWidget(have);
    m_stack->addWidget(failed);
    changeShowView(ViewChecking);
    startRequestNewVersion();
}

void QVUpdaterViewController::startRequestNewVersion() {
    const Settings defaults{QVUpdateCheck::updateHost()};
    const Settings &s = testSettings() != nullptr ? *testSettings() : defaults;
    // Stored before the early return below, so that a reply given straight to setNewVersionValue
    // still has a host to check its address against. With ask off, no request is sent and the
    // checking page stays.
    m_host = s.host;
    if (!s.ask) return;
    QNetworkRequest request(QVUpdateCheck::requestUrl(s.host, QCoreApplication::applicationVersion(),
                                                      QVPrivateTools::getCurrentLanguage()));
    request.setSslConfiguration(s.tls);
    request.setTransferTimeout(s.timeoutMs);
    // Neither reads from nor writes to a cache, so an old answer can't hide a new version.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply *reply = m_network.get(request);
    QPointer<QVUpdaterViewController> self(this);
    connect(reply, &QNetworkReply::finished, this, [self, reply] {
        reply->deleteLater();
        if (!self) return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        // Status is 0 when no HTTP response arrived, for example on a refused connection or a
        // timeout, and only then is the error text logged. A 404 also sets an error, but its
        // status goes on to parse with the body.
        if (reply->error() != QNetworkReply::NoError && status == 0)
            QVU_LOG_INFO(QStringLiteral("update check failed: %1").arg(reply->errorString()));
        self->setNewVersionValue(QVUpdateCheck::parse(status, body));
    });
}

void QVUpdaterViewController::setNewVersionValue(const QVUpdateReply &reply) {
    QVU_LOG_INFO(QStringLiteral("NewVersionValue : %1 %2").arg(int(reply.kind)).arg(reply.version));
    switch (reply.kind) {
        case QVUpdateReply::NewVersion:
            // Must be stored before the page changes, since changeShowView fills the labels from
            // it.
            m_newVersionDict = reply;
            changeShowView(ViewNewVersion);
            break;
        case QVUpdateReply::NoNewVersion:
            changeShowView(ViewNoNewVersion);
            break;
        // Every other kind ends on the failed page, so the view never stays on checking once a
        // reply has been handled.
        default:
            changeShowView(ViewCheckFailed);
            break;
    }
}

void QVUpdaterViewController::changeShowView(int view) {
    if (view == ViewNoNewVersion)
        nowVersionLabel->setText(QStringLiteral("Version : %1").arg(QCoreApplication::applicationVersion()));
    if (view == ViewNewVersion) {
        m_urlPath = m_newVersionDict.url;
        haveNewVersionLabel->setText(internationalizationCopywriterProcessing(
            text("QV_setting_update_content1"), {m_newVersionDict.version}));
        // A negative size is raised to 0 before the cast; -1 would otherwise become
        // 18446744073709551615 bytes.
        haveNewSizeLabel->setText(internationalizationCopywriterProcessing(
            text("QV_More_Detail_Size"), {QVPrivateTools::formattedFileSize(static_cast<uint64_t>(
                                             qMax<int64_t>(0, m_newVersionDict.size)))}));
        haveNewDescriptionLabel->setText(m_newVersionDict.note);
        // Only an https address on the update host is offered; its host is shown.
        const QUrl url = QVUpdateCheck::downloadUrl(m_urlPath, m_host);
        // An invalid address leaves the version and notes readable but the button disabled, with
        // no tooltip.
        downloadButton->setEnabled(url.isValid());
        downloadButton->setToolTip(url.isValid() ? url.host() : QString());
    }
    m_stack->setCurrentIndex(view);
}

// Works the address out again from m_urlPath and m_host; if it is invalid, openURL isn't called.
// The outcome is only logged, and the page stays as it is.
void QVUpdaterViewController::startDownNewVersionApp() {
    const QUrl url = QVUpdateCheck::downloadUrl(m_urlPath, m_host);
    const bool ok = url.isValid() && appkit::Workspace::openURL(url);
    QVU_LOG_INFO(QStringLiteral("startDownNewVersionApp : %1").arg(ok ? "success" : "fail"));
}

// Qt::Window makes this a top-level window even when it has a parent, which still owns it.
QVUpdaterWindowController::QVUpdaterWindowController(QWidget *parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("updater.window"));
    m_content = appkit::make<QVUpdaterViewController>(this);
    appkit::setUpPlainWindow(this, text("QV_Update_Title"), m_content, QSize(480, 240));
    appkit::FormKeys::install(this, [this] { close(); });  // Return: Download; Escape closes
}
