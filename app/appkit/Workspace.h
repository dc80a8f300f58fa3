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
    // Shows a local file or folder selected in the desktop's file manager (its folder when the file
    // manager offers no selection); false when nothing is at the path.
    static bool selectFile(const QString &path);
    using Revealer = std::function<bool(const QString &)>;
    static void setRevealerForTests(Revealer revealer);
};

}  // namespace appkit
