#include "appkit/Workspace.h"

#include <QDesktopServices>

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

}  // namespace appkit
