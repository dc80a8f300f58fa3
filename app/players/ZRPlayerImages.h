// The players' pictures by their image names, drawn here (simple vector shapes, white by default and
// light blue on hover) unless the application's resources hold a picture of that name.
#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>

class ZRPlayerImages final {
  public:
    ZRPlayerImages() = delete;
    static QPixmap imageNamed(const QString &name);
    static QStringList knownNames();  // every name the players use
};
