// The application update check without widgets: the request address, the reply's reading and the download
// address that may be opened. The update host comes from QV_UPDATE_HOST, else the settings key
// "QVUpdateHost", else loopback; it is always HTTPS.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>

struct QVUpdateReply {
    enum Kind { Failed, NoNewVersion, NewVersion };
    Kind kind = Failed;
    QString version = QStringLiteral("-");
    int64_t size = 0;
    QString note = QStringLiteral("-");  // the first release note
    QString url;
};

class QVUpdateCheck final {
  public:
    QVUpdateCheck() = delete;
    static constexpr char kProductId[] = "NAS-Mac(C.01)";

    static QUrl updateHost();
    // https://<host>/ota/latestVersion?productId=NAS-Mac(C.01)&version=<v>&language=<l>
    static QUrl requestUrl(const QUrl &host, const QString &version, const QString &language);
    // `httpStatus` 0: no reply at all. Anything but a 2xx reply holding a JSON object with a "data" object
    // is a failed check.
    static QVUpdateReply parse(int httpStatus, const QByteArray &body);
    // The address to open: an https URL on the update host (blanks and other characters encoded once);
    // invalid for anything else.
    static QUrl downloadUrl(const QString &urlPath, const QUrl &host);
};
