// The desktop's workspace: web pages open in the default browser (http and https only).
#pragma once

#include <QUrl>

namespace appkit {

class Workspace final {
  public:
    Workspace() = delete;
    // False for any other scheme, or when the desktop could not open it.
    static bool openURL(const QUrl &url);
};

}  // namespace appkit
