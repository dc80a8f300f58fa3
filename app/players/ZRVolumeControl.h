// The system output volume and mute state of the default output device, as the players' volume slider and
// keys set it. The device is reached through a backend: PulseAudio's default sink when a server answers,
// else none (volume 0, never muted, nothing set). Tests install a fake.
//
// Without an output device the players' sliders stand at 0 and their once-a-second refresh asks the backend
// again only after it reported a change of the outputs; each text below is said once until the output comes
// or goes (whether media can be heard at all is the player's to say: LibVlcPlayer).
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class ZRVolumeBackend {
  public:
    virtual ~ZRVolumeBackend() = default;
    virtual uint32_t defaultOutputDevice() = 0;  // 0 for none
    virtual bool hasMute(uint32_t device) = 0;
    virtual bool muteSettable(uint32_t device) = 0;
    virtual std::optional<bool> mute(uint32_t device) = 0;
    virtual bool setMute(uint32_t device, bool on) = 0;
    virtual bool hasVolume(uint32_t device) = 0;
    virtual bool volumeSettable(uint32_t device) = 0;
    virtual std::optional<float> volume(uint32_t device) = 0;
    virtual bool setVolume(uint32_t device, float v) = 0;
    // A count that moves whenever the machine's outputs may have changed (a sink or the server came or
    // went); none when the backend cannot tell, and then every call asks it again.
    virtual std::optional<uint64_t> changeCount() { return std::nullopt; }
};

class ZRVolumeControl final {
  public:
    ZRVolumeControl() = delete;
    static uint32_t getDefaultOutputDeviceID();
    static bool volumeMute();
    static float getVolume();
    // The volume the slider shows and sets (0-1), or none when there is no output whose volume can be set
    // (no sound server): the slider then says so instead of standing at 0.
    static std::optional<double> settableVolume();
    static void setSystemVolumeValue(float value);

    // The backend in use: the installed one, else PulseAudio's when a server answers, else none.
    static ZRVolumeBackend &backend();
    static void setBackend(ZRVolumeBackend *backend);  // not owned; null: back to the default
    // Where the texts meant for standard output and the system log go (tests capture them).
    static void setMessageSink(std::function<void(const QString &)> sink);
};

// The players' volume refresh: the player's own volume follows the system mute state (0 muted, else 100),
// and the slider shows the system volume (none: nothing to set, see settableVolume).
class MediaPlayer;
void ZRFollowSystemOutput(MediaPlayer *player, const std::function<void(std::optional<double>)> &showVolume);
