#include "players/ZRVolumeControl.h"

#include <QSet>
#include <atomic>
#include <mutex>

#include "platform/Log.h"
#include "players/MediaPlayer.h"

namespace {

// Without an output device: nothing to read or set, and nothing that changes.
class NullVolumeBackend final : public ZRVolumeBackend {
  public:
    uint32_t defaultOutputDevice() override { return 0; }
    bool hasMute(uint32_t) override { return false; }
    bool muteSettable(uint32_t) override { return false; }
    std::optional<bool> mute(uint32_t) override { return std::nullopt; }
    bool setMute(uint32_t, bool) override { return false; }
    bool hasVolume(uint32_t) override { return false; }
    bool volumeSettable(uint32_t) override { return false; }
    std::optional<float> volume(uint32_t) override { return std::nullopt; }
    bool setVolume(uint32_t, float) override { return false; }
    std::optional<uint64_t> changeCount() override { return 0; }
};

std::atomic<ZRVolumeBackend *> g_installed{nullptr};

// What the control knows of the output between calls (main thread, but kept under a lock all the same).
struct OutputState {
    std::mutex mu;
    enum class Output { Unknown, Present, Missing } output = Output::Unknown;
    std::optional<uint64_t> missingSince;  // the backend's change count when the device was found missing
    QSet<QString> said;                    // the texts said since the output last came or went
    std::function<void(const QString &)> sink;
};

OutputState &state() {
    static auto *const s = new OutputState;  // never destroyed: players may ask at exit
    return *s;
}

// Back to knowing nothing (a new backend or sink).
void forget() {
    OutputState &st = state();
    std::lock_guard lock(st.mu);
    st.output = OutputState::Output::Unknown;
    st.missingSince.reset();
    st.said.clear();
}

// A text meant for standard output and the system log: once until the output comes or goes.
void say(const QString &text) {
    OutputState &st = state();
    std::function<void(const QString &)> sink;
    {
        std::lock_guard lock(st.mu);
        if (st.said.contains(text)) return;
        st.said.insert(text);
        sink = st.sink;
    }
    if (sink) return sink(text);
    QVB_LOG_DEBUG(text);
}

QString hex(uint32_t id) {
    return QString::asprintf("0x%0x", id);
}

}  // namespace

ZRVolumeBackend *makePulseVolumeBackend();  // ZRPulseVolume.cpp; null without a server

ZRVolumeBackend &ZRVolumeControl::backend() {
    if (ZRVolumeBackend *b = g_installed.load()) return *b;
    static ZRVolumeBackend *const fallback = [] {
        ZRVolumeBackend *pulse = makePulseVolumeBackend();
        return pulse ? pulse : static_cast<ZRVolumeBackend *>(new NullVolumeBackend);
    }();
    return *fallback;
}

void ZRVolumeControl::setBackend(ZRVolumeBackend *backend) {
    g_installed.store(backend);
    forget();
}

void ZRVolumeControl::setMessageSink(std::function<void(const QString &)> sink) {
    forget();
    OutputState &st = state();
    std::lock_guard lock(st.mu);
    st.sink = std::move(sink);
}

uint32_t ZRVolumeControl::getDefaultOutputDeviceID() {
    ZRVolumeBackend &b = backend();
    const std::optional<uint64_t> changes = b.changeCount();
    OutputState &st = state();
    {
        // Missing, and nothing changed since: the backend is not asked again.
        std::lock_guard lock(st.mu);
        if (st.output == OutputState::Output::Missing && changes && st.missingSince == changes) return 0;
    }
    const uint32_t id = b.defaultOutputDevice();
    const auto now = id ? OutputState::Output::Present : OutputState::Output::Missing;
    {
        std::lock_guard lock(st.mu);
        if (st.output != now) st.said.clear();  // the output came or went: each text may be said again
        st.output = now;
        st.missingSince = id ? std::nullopt : changes;
    }
    if (!id) say(QStringLiteral("Cannot find default output device!"));
    return id;
}

bool ZRVolumeControl::volumeMute() {
    const uint32_t id = getDefaultOutputDeviceID();
    if (!id) {
        say(QStringLiteral("Unknown device"));
        return false;
    }
    const auto m = backend().hasMute(id) ? backend().mute(id) : std::nullopt;
    if (!m) {
        say(QStringLiteral("No volume returned for device %1").arg(hex(id)));
        return false;
    }
    return *m;
}

namespace {

// The volume of the output `id` (0 when it tells none, or one out of range).
float volumeOf(uint32_t id) {
    ZRVolumeBackend &b = ZRVolumeControl::backend();
    const auto v = b.hasVolume(id) ? b.volume(id) : std::nullopt;
    if (!v) {
        say(QStringLiteral("No volume returned for device %1").arg(hex(id)));
        return 0;
    }
    return (*v > 1 || *v < 0) ? 0 : *v;
}

}  // namespace

float ZRVolumeControl::getVolume() {
    const uint32_t id = getDefaultOutputDeviceID();
    if (!id) {
        say(QStringLiteral("Unknown device"));
        return 0;
    }
    return volumeOf(id);
}

std::optional<double> ZRVolumeControl::settableVolume() {
    const uint32_t id = getDefaultOutputDeviceID();
    if (!id) {
        say(QStringLiteral("Unknown device"));
        return std::nullopt;
    }
    ZRVolumeBackend &b = backend();
    if (!b.hasVolume(id) || !b.volumeSettable(id)) return std::nullopt;
    return volumeOf(id);
}

void ZRVolumeControl::setSystemVolumeValue(float value) {
    if (value < 0 || value > 1) {
        say(QString::asprintf("Requested volume out of range (%.2f)", double(value)));
        return;
    }
    const bool muting = value < 0.001f;
    const uint32_t id = getDefaultOutputDeviceID();
    if (!id) {
        say(QStringLiteral("Unknown device"));
        return;
    }
    ZRVolumeBackend &b = backend();
    const bool supported =
        muting ? (b.hasMute(id) && b.muteSettable(id)) : (b.hasVolume(id) && b.volumeSettable(id));
    if (!supported) {
        say(QStringLiteral("Device %1 does not support volume control").arg(hex(id)));
        return;
    }
    if (muting) {
        if (!b.setMute(id, true)) say(QStringLiteral("Unable to set volume for device %1").arg(hex(id)));
        return;
    }
    if (!b.setVolume(id, value)) say(QStringLiteral("Unable to set volume for device %1").arg(hex(id)));
    if (b.hasMute(id) && b.muteSettable(id)) {
        if (!b.setMute(id, false)) say(QStringLiteral("Unable to set volume for device %1").arg(hex(id)));
    } else {
        say(QStringLiteral("Device %1 does not support muting").arg(hex(id)));
    }
}

void ZRFollowSystemOutput(MediaPlayer *player, const std::function<void(std::optional<double>)> &showVolume) {
    if (ZRVolumeControl::volumeMute()) {
        if (player) player->setAudioVolume(0);
    } else if (player && player->audioVolume() != 100) {
        player->setAudioVolume(100);
    }
    if (showVolume) showVolume(ZRVolumeControl::settableVolume());
}
