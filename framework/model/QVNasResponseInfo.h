// The answer to every request.
#pragma once

#include <QDebug>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>

// A device's or the SDK's positive result reaches the caller with this added; 0 and negative results arrive
// as they are.
inline constexpr int64_t kQVNasDeviceCodeBase = 100000;
// The LAN device list (3) answers this, with its empty list, while LAN discovery's port is held by another
// program (another copy of this program on the computer): no device on this network can be found then.
inline constexpr int64_t kQVNasDeviceListPortHeld = kQVNasDeviceCodeBase + 2;

class QVNasResponseInfo {
  public:
    int32_t clientCommand = 0;
    int64_t responseCode = 0;
    QString responseMessage;
    QVariant responseData;  // a model held as its Ptr, a list of them, a number, a string; null when unset
    // A cloud reply's HTTP status (a server's failure page says 5xx); 0 when no reply came or for a device's
    // answer.
    int32_t httpStatus = 0;

    QString debugDescription() const;
};
using QVNasResponseInfoPtr = std::shared_ptr<QVNasResponseInfo>;

QDebug operator<<(QDebug d, const QVNasResponseInfo &info);
