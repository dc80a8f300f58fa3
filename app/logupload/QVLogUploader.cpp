/*
 * Takes one upload from the menu click to its closing words. The action checks the host and asks,
 * start() packs the logs and builds the body on the work pool, createZipFinish() posts it from the
 * main thread, and end() cleans up and reports. The settings are read once per click and handed
 * along by value, so the host named in the question is the one posted to. m_running is set before
 * the question and cleared by a refusal or by end(), which is why a failing step must still reach
 * end().
 */
#include "logupload/QVLogUploader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QSysInfo>

#include "appkit/PlainWidgets.h"
#include "logupload/logic/QVLogArchive.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"
#include "service/QVNasClientMacFramework.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"

#define QVL_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)

namespace {

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

// Returns a reference to the static pointer itself, so the setter can assign through it. Only the
// address is kept: the Settings object must live until the pointer is set back to null.
const QVLogUploader::Settings *&testSettings() {
    static const QVLogUploader::Settings *s = nullptr;
    return s;
}

}  // namespace

void QVLogUploader::setSettingsForTests(const Settings *settings) {
    testSettings() = settings;
}

QVLogUploader::Settings QVLogUploader::currentSettings() {
    if (testSettings() != nullptr) return *testSettings();
    Settings s;
    // The environment wins over the stored setting; a variable that is set but empty counts as
    // unset.
    QString host = qEnvironmentVariable("QV_LOG_UPLOAD_HOST");
    if (host.isEmpty())
        host = plat::Defaults::standard()->value(QStringLiteral("QVLogUploadHost")).toString();
    if (!host.isEmpty()) {
        // The value needs a scheme to parse as a host. A bare name becomes a path, host() stays
        // empty, and the action then reports that nothing is configured.
        s.host = QUrl(host);
        s.host.setScheme(QStringLiteral("https"));  // never in the clear
    }
    return s;
}

QVLogUploader::QVLogUploader(QObject *parent) : QObject(parent) {}

void QVLogUploader::setRunning(bool running) {
    m_running = running;
    if (menuItemEnabled) menuItemEnabled(!running);
}

void QVLogUploader::uploadApplicationLogButtonAction(QWidget *window) {
    // The menuItemEnabled callback is optional, so this check, not the disabled menu item, is what
    // keeps uploads to one at a time.
    if (m_running) return;
    m_window = window;
    const Settings s = currentSettings();
    if (!s.host.isValid() || s.host.host().isEmpty()) {
        report(QStringLiteral("logUpload.notConfigured"), text("QV_Log_Upload_Not_Configured"));
        return;
    }
    const QString folder = s.logFolder.isEmpty() ? QVNasClientMacFramework::logFolder() : s.logFolder;
    appkit::ConfirmSheet sheet;
    sheet.name = QStringLiteral("logUpload.confirm");
    sheet.text = text("QV_Log_Upload_Confirm_Title");
    // The size shown is that of the files before compression, measured now. The logs can still
    // grow while the question is up, so zip() measures again against the cap.
    sheet.details = internationalizationCopywriterProcessing(
        text("QV_Log_Upload_Confirm"),
        {QVPrivateTools::formattedFileSize(static_cast<uint64_t>(ZipFolder::folderSize(folder))),
         s.host.host()});
    sheet.okTitle = text("QV_Log_Upload_Send");
    sheet.cancelTitle = text("QV_Control_Cancel");
    setRunning(true);  // the question counts: the menu item stays off until it is answered
    // The answer can come after the uploader is gone; the QPointer then reads null and nothing
    // starts.
    QPointer<QVLogUploader> self(this);
    m_confirm = appkit::openConfirmSheet(window, sheet, [self, s](bool send) {
        if (!self) return;
        if (send)
            self->start(s);
        else
            self->setRunning(false);
    });
}

void QVLogUploader::start(const Settings &s) {
    QVPrivateTools::showLoadBoxWithShowText(text("QV_Remind_Data_Processing"), nullptr);
    const QString folder = s.logFolder.isEmpty() ? QVNasClientMacFramework::logFolder() : s.logFolder;
    const QString archives = s.archiveFolder.isEmpty() ? plat::Paths::cacheLocation() : s.archiveFolder;
    QDir().mkpath(archives);
    // Read once for both the archive's name and the form field, so the two agree.
    const QString version = QCoreApplication::applicationVersion();
    // Each upload keeps its own path: its end removes its own archive, never another's.
    const QString path = QVLogArchive::archivePath(archives, QSysInfo::currentCpuArchitecture(), version,
                                                   QDateTime::currentMSecsSinceEpoch() / 1000.0);
    QVL_LOG_INFO(QStringLiteral("log folder %1").arg(folder));
    QPointer<QVLogUploader> self(this);
    // The worker holds only copies and calls static functions; self is not looked at until the
    // code is back on the main thread.
    plat::WorkPool::global().async([self, folder, path, version, s] {
        QString error;
        const bool ok = ZipFolder::zip(folder, path, s.capBytes, &error);
        QByteArray body;
        // If the archive cannot be opened again the body stays empty, which is passed on below as
        // a failure even though the packing succeeded.
        if (ok) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                body =
                    QVLogArchive::body({{QStringLiteral("productId"), QByteArray(QVLogArchive::kProductId)},
                                        {QStringLiteral("version"), version.toUtf8()}},
                                       QFileInfo(path).fileName(), f.readAll());
        }
        plat::MainQueue::post([self, ok, path, body, error, s] {
            if (self) {
                self->createZipFinish(ok && !body.isEmpty(), path, body, error, s);
            } else {
                QFile::remove(path);
            }
        });
    });
}

void QVLogUploader::createZipFinish(bool ok, const QString &path, const QByteArray &body,
                                    const QString &error, const Settings &s) {
    if (!ok) {
        QVL_LOG_INFO(QStringLiteral("log archive failed: %1").arg(error));
        end(false, path, text("QV_Log_Upload_Zip_Failed"));
        return;
    }
    QVPrivateTools::showLoadBoxWithShowText(text("QV_About_Remind_Sending_Log"), nullptr);
    QUrl url = s.host;
    // Replaces a path given with the host; a port in the setting is kept.
    url.setPath(QLatin1String(QVLogArchive::kPath));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QVLogArchive::contentType());
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    request.setSslConfiguration(s.tls);
    // Running out of time also ends in finished(), with an error, so a silent server cannot leave
    // m_running set.
    request.setTransferTimeout(s.timeoutMs);
    QNetworkReply *reply = m_network.post(request, body);
    connect(reply, &QNetworkReply::finished, this, [this, reply, path] {
        reply->deleteLater();
        // With no HTTP answer the attribute is empty and this gives 0, outside the 2xx range.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QVL_LOG_INFO(QStringLiteral("statusCode : %1").arg(status));
        // Only a 2xx answer means the service took the logs.
        const bool sent = reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299;
        if (!sent) QVL_LOG_INFO(QStringLiteral("log upload failed: %1").arg(reply->errorString()));
        end(sent, path, text(sent ? "QV_About_Remind_Send_Done" : "QV_Tasklist_Error_File_Upload"));
    });
}

// The common end of a started upload. The callback comes last, when m_running is already false, so
// it may begin another upload.
void QVLogUploader::end(bool sent, const QString &path, const QString &closing) {
    QFile::remove(path);
    // Sent: the waiting box closes with the words; not sent: it goes, and a sheet says why.
    QVPrivateTools::hideLoadBoxWithShowText(sent ? closing : QString());
    if (!sent) report(QStringLiteral("logUpload.failed"), closing);
    setRunning(false);
    if (finished) finished(sent);
}

void QVLogUploader::report(const QString &name, const QString &words) {
    // Closes the earlier sheet first, so that m_report refers to the only one up.
    if (m_report) m_report->close();
    m_report = appkit::openReportSheet(m_window, name, words, text("QV_Control_Definite"));
}
