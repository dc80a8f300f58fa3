// Where the cloud services are, when the environment says: a test or a private deployment names its own.
// Anything malformed is logged and ignored (the compiled-in endpoints stay).
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace cloud {

// An https base URL for the account services and the QR sign-in's service (scheme, host and port, no path).
inline constexpr char kCloudUrlVariable[] = "QV_CLOUD_URL";
// A PEM file of the CAs the cloud services' certificates must chain to (the account services and the QR
// sign-in's service alike), instead of the built-in trust.
inline constexpr char kCloudCaFileVariable[] = "QV_CLOUD_CA_FILE";
// The QR sign-in's broker, "ssl://host:port" (at most 32 characters: the messaging layer keeps no more).
inline constexpr char kQRBrokerVariable[] = "QV_QR_BROKER_URL";

// The base URL kCloudUrlVariable names, or nothing.
std::optional<QUrl> cloudBaseFromEnvironment();

// The QR sign-in's service host ("host:port" of the cloud base URL: the same service), broker and the CA file
// its service is checked against; empty members: the compiled-in ones.
struct QRLoginEndpoints {
    QString serviceHost;
    QString brokerUri;
    QString caFile;
};
QRLoginEndpoints qrLoginEndpoints();

}  // namespace cloud
