/*
 * Connects the movie and music windows to the abstract controllers through which they are opened.
 * install() registers a maker for each kind; a maker builds a handle that owns a new window, and
 * the handle passes playing, showing and source checks on to it. Each of these calls checks the
 * window pointer first, so with no window it does nothing, or answers false for a source check.
 */
#include "players/ZRPlayers.h"

#include "appkit/Storyboard.h"
#include "appkit/WindowPlacement.h"
#include "players/ZRMoviePlayerController.h"
#include "players/ZRMusicController.h"
#include "players/logic/ZRMediaViewers.h"

namespace {

// The players' notifications carry their controller, a child of the window.
bool cameFrom(const QWidget *window, const QVariant &object) {
    // The cast gives null for an object that is no widget, and such a notification counts as
    // foreign. The window itself is compared separately because isAncestorOf() does not count a
    // widget as its own ancestor.
    auto *w = qobject_cast<QWidget *>(object.value<QObject *>());
    return window != nullptr && w != nullptr && (w == window || window->isAncestorOf(w));
}

class MovieWindowHandle final : public ZRMoviePlayerWindowController {
  public:
    MovieWindowHandle(const QList<ZRFileModelPtr> &movies, int64_t index)
        : m_window(new ZRMoviePlayerWindow(movies, index)) {}
    void playMovies(const QList<ZRFileModelPtr> &movies, int64_t index) override {
        if (m_window) m_window->playMovies(movies, index);
    }
    void setPlayerDelegate(ZRMoviePlayerDelegate *delegate) override {
        if (m_window) m_window->controller()->setMyDelegate(delegate);
    }
    void showWindow_() override {
        if (m_window) appkit::WindowPlacement::show(m_window.get(), QStringLiteral("moviePlayer"));
    }
    bool isSourceOf(const QVariant &object) const override { return cameFrom(m_window.get(), object); }

  private:
    appkit::WindowPtr<ZRMoviePlayerWindow> m_window;
};

class MusicWindowHandle final : public ZRMusicWindowController {
  public:
    MusicWindowHandle(const QList<ZRFileModelPtr> &musics, int64_t index)
        : m_window(new ZRMusicWindow(musics, index)) {}
    void playMusics(const QList<ZRFileModelPtr> &musics, int64_t index) override {
        if (m_window) m_window->playMusics(musics, index);
    }
    void showWindow_() override {
        if (m_window) appkit::WindowPlacement::show(m_window.get(), QStringLiteral("musicPlayer"));
    }
    bool isSourceOf(const QVariant &object) const override { return cameFrom(m_window.get(), object); }

  private:
    appkit::WindowPtr<ZRMusicWindow> m_window;
};

}  // namespace

// The makers capture nothing, so they outlive this call without trouble, and each use of one gives
// a separate handle with its own window.
void ZRPlayers::install() {
    ZRMoviePlayerWindowController::setMaker([](const QList<ZRFileModelPtr> &movies, int64_t index) {
        return std::make_shared<MovieWindowHandle>(movies, index);
    });
    ZRMusicWindowController::setMaker([](const QList<ZRFileModelPtr> &musics, int64_t index) {
        return std::make_shared<MusicWindowHandle>(musics, index);
    });
}
