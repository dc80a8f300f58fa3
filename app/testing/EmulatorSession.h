// The end-to-end tests' device: the emulator in a process of its own on 127.0.0.2 serving a folder, the
// framework's service started and the device logged in through the broker; the reverse on stop().
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <utility>

#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "test_child.h"
#include "testing/app_test_util.h"

namespace apptest {

inline QVNasPrivateInterfaceProtocol &broker() {
    return QVNasPrivateInterfaceProtocol::defaultProtocolManager();
}

// Sends a request (`send` is given the completion) and spins until its completion ran, on whichever thread;
// null when none came within the guard.
template <class Send>
QVNasResponseInfoPtr answerOf(Send &&send, int guardMs = 60000) {
    auto state = std::make_shared<std::pair<std::mutex, QVNasResponseInfoPtr>>();
    send(QVNasCompletionBlock([state](const QVNasResponseInfoPtr &r) {
        std::lock_guard lock(state->first);
        state->second = r;
    }));
    spinUntil(
        [&] {
            std::lock_guard lock(state->first);
            return state->second != nullptr;
        },
        guardMs);
    std::lock_guard lock(state->first);
    return state->second;
}

class EmulatorSession {
  public:
    // Starts the emulator (`emulatorPath`) on `root` with `authCode` and any further arguments, then the
    // service and the device login. Empty when all of it succeeded, else what failed.
    QString start(const QString &emulatorPath, const QString &root, const char *authCode,
                  const QStringList &moreArgs = {}) {
        if (!emulator.start(
                emulatorPath,
                QStringList{"--root", root, "--addr", "127.0.0.2", "--auth-code", authCode} + moreArgs))
            return QStringLiteral("the emulator did not start");
        QByteArray line = "started";
        while (!line.isEmpty() && !line.startsWith("qv-device-emu: serving")) line = emulator.readLine();
        if (!line.startsWith("qv-device-emu: serving")) return QStringLiteral("emulator: ") + QString(line);
        const auto started =
            answerOf([](auto d) { broker().qvNasStartServiceWithGatewayIp("127.0.0.1", d); });
        if (!started || started->responseCode != 0) return QStringLiteral("the service did not start");
        const QString auth = QString::fromLatin1(authCode);
        const auto login =
            answerOf([&](auto d) { broker().qvNasLoginDeviceWithAuthCode(auth, "127.0.0.2", d); });
        if (!login || login->responseCode != 0) return QStringLiteral("the device login failed");
        m_started = true;
        return {};
    }
    bool isStarted() const { return m_started; }
    // Logs out and stops the service; the stop's answer (null when none came).
    QVNasResponseInfoPtr stop() {
        if (!m_started) return nullptr;
        m_started = false;
        answerOf([](auto d) { broker().qvNasLogoutDeviceWithCompletion(d); });
        return answerOf([](auto d) { broker().qvNasStopServiceWithCompletion(d); });
    }

    fwtest::ChildProcess emulator;

  private:
    bool m_started = false;
};

}  // namespace apptest
