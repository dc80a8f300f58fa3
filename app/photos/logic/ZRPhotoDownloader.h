// Fetches the full-size picture the photo viewer shows: from the disk cache when it is there (answered at
// once, on the caller's thread), else over HTTP, one download at a time and the newest asked first. A new
// request cancels every other download; a finished one is stored as the full picture and a small thumbnail.
// An address that failed for a reason other than a time-out or a cancel is refused until the failures are
// cleared. Main thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "players/logic/ZRFileModel.h"

class QNetworkAccessManager;
class QNetworkReply;

struct ZRDownloadError {
    QString domain;
    int code = 0;
};
inline constexpr int ZRDownloadErrorRefused = -1000;  // domain "下载失败过"
inline constexpr int ZRDownloadErrorTimedOut = -1001;
inline constexpr int ZRDownloadErrorCancelled = -999;
inline constexpr char ZRDownloadErrorDomain[] = "NSURLErrorDomain";

class ZRPhotoDownloader {
  public:
    using Progress = std::function<void(double)>;
    using Completion = std::function<void(QByteArray data, std::optional<ZRDownloadError> error)>;

    static ZRPhotoDownloader &shareSourceDonwnloader();
    explicit ZRPhotoDownloader(QNetworkAccessManager *network = nullptr);
    ~ZRPhotoDownloader();

    void downLoadImageWithModel(const ZRFileModelPtr &model, Progress progress, Completion completion);
    // Cancels every download whose address differs from `path`.
    void cancelAllWithout(const QString &path);
    void cancelAll();
    int downLoadCount() const { return static_cast<int>(m_tokens.size()); }
    void cleanStorageFailedDownload() { m_downloadErrorFiles.clear(); }
    bool hasFailed(const QString &path) const { return m_downloadErrorFiles.contains(path); }
    // The fraction received; an unknown total counts as 3 MiB (so it can pass 1).
    // The most a photo's body may take (512 MiB); a larger one fails. Tests lower it.
    static void setMaxPhotoBytes(qint64 bytes);
    // The most of a body main takes from the reply in one turn (1 MiB); the rest in the turns after.
    // Tests lower it.
    static void setReadPerTurn(qint64 bytes);
    static double progressFraction(int64_t got, int64_t total) {
        return static_cast<double>(got) / static_cast<double>(total > 0 ? total : 3145728);
    }

  private:
    struct Token {
        int id;
        ZRFileModelPtr model;
        Progress progress;
        Completion completion;
        QPointer<QNetworkReply> reply;  // null while waiting
        QList<QByteArray> chunks = {};  // what has come so far, as it came (joined off main)
        qint64 bytes = 0;
        bool tooLarge = false;     // the body passed the cap and was dropped
        bool takingLater = false;  // a turn is asked to take the rest of what has come
    };
    void startNext();
    // Takes what has come of the body of `id` (one turn's share) and asks a turn for the rest.
    void take(int id);
    void finished(int id);
    void cancelToken(Token token);

    QNetworkAccessManager *m_network;
    bool m_ownNetwork = false;
    QList<Token> m_tokens;  // in flight or waiting, oldest first
    QStringList m_downloadErrorFiles;
    int m_nextId = 1;
};
