// A scripted media player for the players' tests: it records calls and reports the states and times the
// test sets, on the calling (main) thread.
#pragma once

#include <QStringList>
#include <memory>

#include "platform/MainQueue.h"
#include "players/MediaPlayer.h"

class FakeMediaPlayer final : public MediaPlayer {
  public:
    void setMedia(const QUrl &url) override {
        calls << QStringLiteral("setMedia ") + url.toString();
        media = url;
    }
    void play() override { calls << QStringLiteral("play"); }
    void pause() override { calls << QStringLiteral("pause"); }
    void stop() override {
        calls << QStringLiteral("stop");
        // As libVLC does: the stop is reported later, on the main thread.
        if (reportsStop)
            plat::MainQueue::post([alive = std::weak_ptr<int>(m_alive), this] {
                if (alive.lock()) report(MediaPlayerState::Stopped);
            });
    }
    bool isPlaying() const override { return m_state == MediaPlayerState::Playing; }
    int64_t time() const override { return m_time; }
    void setTime(int64_t ms) override {
        calls << QStringLiteral("setTime %1").arg(ms);
        m_time = ms;
    }
    int64_t length() const override { return m_length; }
    int audioVolume() const override { return m_volume; }
    void setAudioVolume(int v) override {
        calls << QStringLiteral("volume %1").arg(v);
        m_volume = v;
    }
    QSize videoSize() const override { return m_videoSize; }
    void setAudioPassthrough(bool on) override { passthrough = on; }
    MediaPlayerState state() const override { return m_state; }

    // The test's side.
    void report(MediaPlayerState s) {
        m_state = s;
        if (stateChanged) stateChanged(s);
    }
    void reportTime(int64_t ms) {
        m_time = ms;
        if (timeChanged) timeChanged(ms);
    }
    void setLength(int64_t ms) { m_length = ms; }
    void setCurrentTime(int64_t ms) { m_time = ms; }
    void setVideoSize(QSize s) { m_videoSize = s; }
    void setState(MediaPlayerState s) { m_state = s; }

    QStringList calls;
    QUrl media;
    bool passthrough = false;
    bool reportsStop = false;  // stop() reports Stopped afterwards, as the real player does

  private:
    MediaPlayerState m_state = MediaPlayerState::Stopped;
    int64_t m_time = 0;
    int64_t m_length = 0;
    int m_volume = 100;
    QSize m_videoSize;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
