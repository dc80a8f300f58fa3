// Where the cloud services are, when the environment says: a test or a private deployment names its own.
// Anything malformed is logged and ignored (the compiled-in endpoints stay).
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace cloud {

// An https base URL for the account services and the QR sign-in's service (scheme, host and port, no path).
inline constexpr char kCloudUrlVariable[] = "QV_CLOUD_URL";
// The QR sign-in's broker, "ssl://host:port" (at most 32 characters: the messaging layer keeps no more).
inline constexpr char kQRBrokerVariable[] = "QV_QR_BROKER_URL";

// The base URL kCloudUrlVariable names, or nothing.
std::optional<QUrl> cloudBaseFromEnvironment();

// The QR sign-in's service host ("host:port" of the cloud base URL: the same service) and broker; empty
// members: the compiled-in ones.
struct QRLoginEndpoints {
    QString serviceHost;
    QString brokerUri;
};
QRLoginEndpoints qrLoginEndpoints();

}  // namespace cloud
