/*
 * Helpers that act on a player, its control bar and the system volume, and keep no state of their
 * own. Callers pass in what changes, such as the pause flag or the key actions. Both volume paths
 * read the current level from ZRVolumeControl, clamp the new one and write it back.
 */
#include "players/PlayerCommon.h"

#include <algorithm>

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "players/ZRPlayerBars.h"
#include "players/ZRVolumeControl.h"

namespace players {

void postNotification(const char *name, QObject *object, const QVariantMap &info) {
    plat::NotificationCenter::defaultCenter().post(QString::fromLatin1(name),
                                                   object ? QVariant::fromValue(object) : QVariant(), info);
}

// The callbacks are cleared at once, so the player cannot call into its old owner while it waits
// for deletion. Ownership moves to a raw pointer, which keeps the queued lambda copyable; a null
// player queues nothing.
void releaseLater(MediaPlayerPtr player) {
    if (!player) return;
    player->stateChanged = nullptr;
    player->timeChanged = nullptr;
    player->frameReady = nullptr;
    auto *raw = player.release();
    plat::MainQueue::post([raw] { delete raw; });
}

void togglePlay(MediaPlayer &player, bool &pauseByPauseBtn, ZRPlayerControlBar &bar) {
    if (player.isPlaying()) {
        // Set before pause(), so a state callback fired from inside that call already sees the
        // pause as the user's. Playing again leaves the flag as it is.
        pauseByPauseBtn = true;
        player.pause();
        bar.changePlayOrPauseImage(false);
    } else {
        player.play();
        bar.changePlayOrPauseImage(true);
    }
}

namespace {
void stepVolume(double delta) {
    const double now = ZRVolumeControl::getVolume();
    // With a step of 0.1, going down from 0.05 stops at 0.01 and going up from 0.95 stops at 1.
    // Only mute writes 0.
    const double v = delta < 0 ? std::max(0.01, now + delta) : std::min(1.0, now + delta);
    ZRVolumeControl::setSystemVolumeValue(float(v));
}
}  // namespace

void systemVolumeKey(int qtKey, double step) {
    switch (qtKey) {
        case Qt::Key_VolumeUp:
            stepVolume(step);
            break;
        case Qt::Key_VolumeDown:
            stepVolume(-step);
            break;
        case Qt::Key_VolumeMute:
            // Setting a volume unmutes; the volume itself stays as it was.
            if (ZRVolumeControl::volumeMute())
                ZRVolumeControl::setSystemVolumeValue(std::max(0.01f, ZRVolumeControl::getVolume()));
            else
                ZRVolumeControl::setSystemVolumeValue(0);
            break;
        default:
            break;
    }
}

// Loading blocks space and the two steps, while the volume keys keep working. An unset action is
// skipped.
void listenedKeyDown(uint16_t keyCode, const KeyActions &a, double step, ZRPlayerControlBar &bar) {
    auto volume = [&](double delta) {
        const double now = ZRVolumeControl::getVolume();
        const double v = delta < 0 ? std::max(0.01, now + delta) : std::min(1.0, now + delta);
        ZRVolumeControl::setSystemVolumeValue(float(v));
        bar.setVolumeProgress(ZRVolumeControl::settableVolume());
    };
    switch (keyCode) {
        case 49:
            if (a.hasPlayer && !a.loading && a.toggle) a.toggle();
            break;
        case 123:
            if (!a.loading && a.back) a.back();
            break;
        case 124:
            if (!a.loading && a.forward) a.forward();
            break;
        case 125:
            volume(-step);
            break;
        case 126:
            volume(step);
            break;
        default:
            break;
    }
}

}  // namespace players
