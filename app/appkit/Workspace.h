// Opening addresses with the user's default handler (the browser): http and https only. Tests install a
// recording opener.
#pragma once

#include <QUrl>
#include <functional>

namespace appkit {

class Workspace final {
  public:
    Workspace() = delete;
    using Opener = std::function<bool(const QUrl &)>;
    // True when the handler took it; any other scheme is refused.
    static bool openURL(const QUrl &url);
    // Tests: replace the opener (empty: back to the desktop's).
    static void setOpenerForTests(Opener opener);
};

}  // namespace appkit
