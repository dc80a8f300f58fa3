/*
 * Reads the cloud endpoints from environment variables and passes on only those URLs that have
 * exactly the expected shape. qrLoginEndpoints gets its host through cloudBaseFromEnvironment and
 * checks the broker separately, so one malformed value does not discard the other. The variables
 * are read anew on each call.
 */
#include "platform/CloudEndpoints.h"

#include "platform/Log.h"

namespace cloud {

std::optional<QUrl> cloudBaseFromEnvironment() {
    const QString base = qEnvironmentVariable(kCloudUrlVariable).trimmed();
    if (base.isEmpty()) return std::nullopt;
    const QUrl u(base, QUrl::StrictMode);
    // A path of a single slash counts as no path.
    if (u.isValid() && u.scheme() == QLatin1String("https") && !u.host().isEmpty() &&
        (u.path().isEmpty() || u.path() == QLatin1String("/")) && !u.hasQuery() && !u.hasFragment() &&
        u.userInfo().isEmpty())
        return u;
    QVF_LOG_ERROR(QStringLiteral("%1 ignored: not an https base URL").arg(QLatin1String(kCloudUrlVariable)));
    return std::nullopt;
}

QRLoginEndpoints qrLoginEndpoints() {
    QRLoginEndpoints e;
    if (const std::optional<QUrl> u = cloudBaseFromEnvironment())
        e.serviceHost = u->authority();  // host and port; a user part was refused above
    e.caFile = qEnvironmentVariable(kCloudCaFileVariable);
    const QString broker = qEnvironmentVariable(kQRBrokerVariable).trimmed();
    if (!broker.isEmpty()) {
        const QUrl u(broker, QUrl::StrictMode);
        // QUrl::port() is -1 when the text names no port, so this test makes the port mandatory.
        // The length is that of the trimmed text.
        if (broker.size() <= 32 && u.isValid() && u.scheme() == QLatin1String("ssl") && !u.host().isEmpty() &&
            u.port() > 0 && u.path().isEmpty() && !u.hasQuery() && !u.hasFragment() && u.userInfo().isEmpty())
            e.brokerUri = broker;
        else
            QVF_LOG_ERROR(QStringLiteral("%1 ignored: not ssl://host:port of at most 32 characters")
                              .arg(QLatin1String(kQRBrokerVariable)));
    }
    return e;
}

}  // namespace cloud
