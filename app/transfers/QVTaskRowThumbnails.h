// The transfer rows' icons for files with a cached thumbnail: the thumbnail file is read by QImageReader
// with an allocation limit and scaled to the icon's size off the main thread, then kept only in
// QPixmapCache (bounded by its limit). Main thread only, except the decode.
#pragma once

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <functional>

#include "photos/logic/PhotoDecode.h"

class QVTaskRowThumbnails final {
  public:
    static constexpr int kAllocationLimitMb = kQVThumbnailAllocationLimitMb;
    static constexpr int kSide = 48;  // the row's 24 px icon at pixel ratio 2
    static QVTaskRowThumbnails &shared();

    // The decoded thumbnail at `path`, or a null pixmap while it is not in. A decode starts unless one
    // runs already or the file could not be read before; `ready` runs on the main thread once it ends.
    QPixmap pixmapFor(const QString &path, std::function<void()> ready);
    // The file at `path` changed: read it afresh next time.
    void forget(const QString &path);
    // Tests: decodes finished so far, and those that ran on the main thread.
    int decodes() const { return m_decodes; }
    int decodesOnMain() const { return m_decodesOnMain; }

  private:
    static QString keyOf(const QString &path) { return QStringLiteral("qv-task-thumb:") + path; }
    QHash<QString, QList<std::function<void()>>> m_pending;
    QSet<QString> m_unreadable;
    int m_decodes = 0;
    int m_decodesOnMain = 0;
};
