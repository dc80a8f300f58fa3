#include "appkit/ImageNamed.h"

#include <QFile>
#include <QIcon>
#include <mutex>

// The resources live in a static library: nothing would pull their registration in by itself.
static void initAppkitResourcesOnce() {
    Q_INIT_RESOURCE(appkit);
}

namespace {

// Images the design names that come from the Breeze icon theme (drawn at `size` points).
struct ThemedImage {
    const char *name;
    const char *icon;
    int size;
};
const ThemedImage kThemedImages[] = {
    {"eyeOpen", "password-show-on", 22},
    {"eyeClose", "password-show-off", 22},
    {"loginSwitchQRCode", "view-barcode-qr", 32},
    {"loginSwitchPassword", "dialog-password", 32},
};

QPixmap themedImage(const QString &name) {
    for (const ThemedImage &t : kThemedImages) {
        if (name != QLatin1String(t.name)) continue;
        if (QIcon::themeName() != QLatin1String("breeze")) QIcon::setThemeName(QStringLiteral("breeze"));
        return QIcon::fromTheme(QString::fromLatin1(t.icon)).pixmap(t.size, t.size);
    }
    return QPixmap();
}

}  // namespace

namespace appkit {

void initResources() {
    static std::once_flag once;
    std::call_once(once, initAppkitResourcesOnce);
}

QPixmap imageNamed(const QString &name) {
    initResources();
    const QString path = QStringLiteral(":/images/%1.png").arg(name);
    if (!QFile::exists(path)) return themedImage(name);
    QPixmap p(path);
    const QString twice = QStringLiteral(":/images/%1@2x.png").arg(name);
    if (QFile::exists(twice)) {
        QPixmap hi(twice);
        hi.setDevicePixelRatio(2.0);
        return hi;
    }
    return p;
}

}  // namespace appkit
