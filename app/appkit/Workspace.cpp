#include "appkit/Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace appkit {

namespace {
Workspace::Opener &opener() {
    static Workspace::Opener o;
    return o;
}
}  // namespace

bool Workspace::openURL(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) return false;
    if (opener()) return opener()(url);
    return QDesktopServices::openUrl(url);
}

void Workspace::setOpenerForTests(Opener o) {
    opener() = std::move(o);
}

namespace {
Workspace::Revealer &revealer() {
    static Workspace::Revealer r;
    return r;
}
}  // namespace

bool Workspace::selectFile(const QString &path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) return false;
    const QString absolute = info.absoluteFilePath();
    if (revealer()) return revealer()(absolute);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(absolute).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.send(call)) return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

void Workspace::setRevealerForTests(Revealer r) {
    revealer() = std::move(r);
}

}  // namespace appkit
