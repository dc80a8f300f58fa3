// Opening addresses with the user's default handler (the browser): http and https only; showing a local
// file in the desktop's file manager. Tests install a recording opener and revealer.
#pragma once

#include <QString>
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
    // Shows a local file or folder selected in the desktop's file manager (FileManager1.ShowItems on the
    // session bus); where no file manager answers, opens its folder with the desktop's program for folders
    // (xdg-open). The path is looked at on a worker (a stalled disk does not hold the window). `done` is
    // told once, on the main thread, whether something took it, and the folder shown (empty when nothing
    // is at the path): false when nothing is at the path, or no file manager answered and no program
    // opened the folder.
    using Shown = std::function<void(bool shown, const QString &folder)>;
    static void selectFile(const QString &path, Shown done = {});
    using Revealer = std::function<bool(const QString &)>;
    static void setRevealerForTests(Revealer revealer);
    // Tests: the program that opens a folder when no file manager answers (empty: xdg-open).
    static void setFolderProgramForTests(const QString &program);
};

}  // namespace appkit
