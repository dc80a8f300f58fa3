// The media player the movie and music players drive: open a URL, play, pause, stop, seek in whole
// milliseconds, its own volume 0-100, the video size and the decoded pictures. States and times arrive on
// the main thread through the callbacks. The end of a media is its own state (Ended), never a pause.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>

enum class MediaPlayerState { Opening, Buffering, Playing, Paused, Stopped, Ended, Error };
const char *mediaPlayerStateName(MediaPlayerState s);

class MediaPlayer {
  public:
    virtual ~MediaPlayer() = default;
    virtual void setMedia(const QUrl &url) = 0;  // a new media item, with an empty option set
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    virtual int64_t time() const = 0;  // ms
    virtual void setTime(int64_t ms) = 0;
    virtual int64_t length() const = 0;  // ms, 0 while unknown
    virtual int audioVolume() const = 0;
    virtual void setAudioVolume(int volume) = 0;
    virtual QSize videoSize() const = 0;
    virtual void setAudioPassthrough(bool on) = 0;
    virtual MediaPlayerState state() const = 0;

    std::function<void(MediaPlayerState)> stateChanged;  // main thread
    std::function<void(int64_t)> timeChanged;            // main thread, ms
    std::function<void(const QImage &)> frameReady;      // main thread; players with a video view only
};
using MediaPlayerPtr = std::unique_ptr<MediaPlayer>;

// Makes a media player, off the main thread when that is slow; `done` runs on the main thread (dropped when
// `context` is gone by then).
using MediaPlayerMaker =
    std::function<void(bool withVideo, QObject *context, std::function<void(MediaPlayerPtr)> done)>;

// The maker players use: libVLC's unless a test installed another.
MediaPlayerMaker &currentMediaPlayerMaker();
void setMediaPlayerMaker(MediaPlayerMaker maker);  // empty: back to libVLC
