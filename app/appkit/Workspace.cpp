#include "appkit/Workspace.h"

#include <QDesktopServices>

namespace appkit {

bool Workspace::openURL(const QUrl &url) {
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) return false;
    return QDesktopServices::openUrl(url);
}

}  // namespace appkit
