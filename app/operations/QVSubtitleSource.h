// The subtitle files offered beside a movie: the entries of the movie's own list (one folder, nothing
// below it) named *.srt / *.SRT (SRT) or *.ass / *.ASS (ASS), at most 50, snapshotted on the main thread
// with their stream addresses; then fetched off the main thread, each cut off at 2 MiB (a larger file
// gives no text), and decoded by its byte-order mark or content (UTF-8, UTF-16). The answer comes back on
// the main thread. Addresses are never logged.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "model/QVFileInfo.h"
#include "players/logic/ZRFileModel.h"

class QVSubtitleSource final {
  public:
    QVSubtitleSource() = delete;
    static constexpr int kMaxFiles = 50;
    static constexpr qint64 kMaxBytes = 2 * 1024 * 1024;

    struct Item {
        QString name;
        uint64_t type = 0;  // 0 SRT, 1 ASS
        QString address;
    };
    // The subtitle type of a name, or none ("Srt" and other mixes of capitals are not subtitles).
    static std::optional<uint64_t> subtitleType(const QString &name);
    // The snapshot: taken on the main thread from the list's entries, in row order.
    static QList<Item> snapshot(const QList<QVFileInfoPtr> &entries,
                                const std::function<QString(const QVFileInfoPtr &)> &addressOf);
    // Reads at most `maxBytes` + 1 bytes of `address`; none when it cannot be read. Runs off the main
    // thread. Tests put their own in place.
    using Fetcher = std::function<std::optional<QByteArray>(const QString &address, qint64 maxBytes)>;
    static void setFetcher(Fetcher fetcher);  // null: plain HTTP
    // Fetches and decodes every item on a worker; `done` runs on the main thread with one model per item.
    static void load(const QList<Item> &items, ZRSubtitleCompleteBlock done);
    // The text of fetched bytes: null past the cap.
    static QString textOf(const std::optional<QByteArray> &bytes);
};
