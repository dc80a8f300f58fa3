// What the movie and the music player do alike: notifications, dropping a media player, play/pause, and
// the keys (space, the two steps, volume down and up).
#pragma once

#include <QObject>
#include <QVariantMap>
#include <cstdint>
#include <functional>

#include "players/MediaPlayer.h"

class ZRPlayerControlBar;

namespace players {

void postNotification(const char *name, QObject *object = nullptr, const QVariantMap &info = {});
// A media player is never destroyed inside one of its own callbacks: it goes at the next turn of the loop.
void releaseLater(MediaPlayerPtr player);
// Pauses a playing player (the pause is the user's), else plays; the button shows what a click does next.
void togglePlay(MediaPlayer &player, bool &pauseByPauseBtn, ZRPlayerControlBar &bar);

struct KeyActions {
    bool loading = false;
    bool hasPlayer = false;
    std::function<void()> toggle, back, forward;
};
// The players' key codes: 49 space, 123 left, 124 right, 125 down, 126 up; the volume keys move the system
// volume by `step` (not below 0.01, not above 1) and the slider follows.
void listenedKeyDown(uint16_t keyCode, const KeyActions &actions, double step, ZRPlayerControlBar &bar);
// A volume key the desktop left to the program: up and down move the system volume by `step` as the arrow
// keys do (and so unmute), mute toggles the system mute.
void systemVolumeKey(int qtKey, double step);

}  // namespace players
