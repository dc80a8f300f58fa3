#include "appkit/ImageNamed.h"

#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>
#include <mutex>

#include "appkit/ThemedImages.h"

// The resources live in a static library: nothing would pull their registration in by itself.
static void initAppkitResourcesOnce() {
    Q_INIT_RESOURCE(appkit);
    Q_INIT_RESOURCE(themed);
}

namespace appkit {

void initResources() {
    static std::once_flag once;
    std::call_once(once, initAppkitResourcesOnce);
}

namespace {

// Qt's own dialogs take their icons from the theme: Breeze where it is installed, whatever the desktop uses.
void useOwnTheme() {
    static std::once_flag once;
    std::call_once(once, [] {
        QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
        QIcon::setThemeName(QStringLiteral("breeze"));
    });
}

const ThemedImage *themed(const QString &name) {
    for (const ThemedImage &t : kThemedImages)
        if (name == QLatin1String(t.name)) return &t;
    return nullptr;
}

// Our pictures are PNG files: read as such. A reader left to guess the format asks every image format
// plugin Qt has first, loading them all (and the libraries behind them) before the first window shows.
// Kept in the pixmap cache by path, as QPixmap's own load does.
QPixmap readPng(const QString &path) {
    QPixmap p;
    if (QPixmapCache::find(path, &p)) return p;
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    p = QPixmap::fromImage(reader.read());
    if (!p.isNull()) QPixmapCache::insert(path, p);
    return p;
}

QPixmap white(const QPixmap &p) {
    QPixmap out = p;
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), Qt::white);
    return out;
}

// The picture the build baked from the theme (at twice its size), never the installed theme's.
QPixmap themedImage(const QString &name) {
    const bool selected = name.endsWith(QLatin1String("_w"));
    const ThemedImage *t = themed(selected ? name.chopped(2) : name);
    if (t == nullptr) return QPixmap();
    useOwnTheme();
    QPixmap p = readPng(QLatin1String(kThemedPrefix) + QLatin1String(t->name) + QLatin1String(".png"));
    if (p.isNull()) return QPixmap();
    p.setDevicePixelRatio(2.0);
    return selected ? white(p) : p;
}

}  // namespace

QString themeIconName(const QString &name) {
    const ThemedImage *t = themed(name.endsWith(QLatin1String("_w")) ? name.chopped(2) : name);
    return t != nullptr ? QLatin1String(t->icon) : QString();
}

QStringList themedImageNames() {
    QStringList out;
    for (const ThemedImage &t : kThemedImages) out << QLatin1String(t.name);
    return out;
}

QPixmap imageNamed(const QString &name) {
    initResources();
    const QString path = QStringLiteral(":/images/%1.png").arg(name);
    if (!QFile::exists(path)) return themedImage(name);
    const QString twice = QStringLiteral(":/images/%1@2x.png").arg(name);
    if (QFile::exists(twice)) {
        QPixmap hi = readPng(twice);
        hi.setDevicePixelRatio(2.0);
        return hi;
    }
    return readPng(path);
}

}  // namespace appkit
