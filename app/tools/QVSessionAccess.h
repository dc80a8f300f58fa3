// What the toolbox needs of the signed-in session: the current device's address and MAC, the storage
// service's signed URI of a device path, and the device's module flags. The session's locator installs
// its answers when it is made (tools/ sits below session/ and includes nothing of it); before that every
// answer is empty.
#pragma once

#include <QString>
#include <cstdint>

class QVSessionAccess {
  public:
    virtual ~QVSessionAccess() = default;
    virtual QString deviceAddress() const = 0;  // the current device's IP, "" without one
    virtual QString deviceMac() const = 0;      // its MAC, "" without one
    // The storage service's URI of a path in the space `userId` ("" when it gives none).
    virtual QString fileUri(const QString &path, int64_t userId) const = 0;
    virtual bool moduleSupported(int64_t type) const = 0;

    // The installed answers (null before the locator is made); `access` outlives its use.
    static const QVSessionAccess *current();
    static void install(const QVSessionAccess *access);
};
