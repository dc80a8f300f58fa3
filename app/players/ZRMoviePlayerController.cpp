/*
 * Plays one movie at a time from a list and keeps the widgets around the picture in step with the
 * player. play() turns the current entry into a URL, openPlayer() checks it and makes or reuses a
 * player, and start() sets it going. From then on the player's callbacks lead: stateChanged()
 * switches the spinner, bars, end picture and notifications, and timeChanged() moves the progress
 * and the subtitles. A set m_player means a movie is open, while m_isLoading holds back the
 * playback controls. List and index must be set before play().
 */
#include "players/ZRMoviePlayerController.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "appkit/FormKeys.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "players/PlayerCommon.h"
#include "players/PlayerNotifications.h"
#include "players/ZRKeepWake.h"
#include "players/ZRListenMouseView.h"
#include "players/ZRPlayerBars.h"
#include "players/ZRPlayerImages.h"
#include "players/ZRSubtitleBar.h"
#include "players/ZRVideoView.h"
#include "players/ZRVolumeControl.h"
#include "players/logic/CrossAssistTool.h"
#include "tools/QVPrivateTools.h"
#include "views/QVCircularIndicator.h"

namespace {}  // namespace

ZRMoviePlayerController::ZRMoviePlayerController(QWidget *parent)
    : QWidget(parent),
      m_listen(new ZRListenMouseView(this)),
      m_titleBar(new ZRPlayerTitleBar(this)),
      m_controlBar(new ZRPlayerControlBar(this)),
      m_subtitleBar(new ZRSubtitleBar(this)) {
    setObjectName(QStringLiteral("ZRMoviePlayerController"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setMinimumSize(560, 400);

    m_controlBar->setVolumeProgress(ZRVolumeControl::settableVolume());
    QPointer<ZRMoviePlayerController> self(this);
    m_controlBar->playOrPauseBlock = [this] {
        if (!m_player || m_isLoading) return;
        changePlayerStat();
        m_listen->resetListen();
    };
    m_controlBar->progressChangedBlock = [this](double f) {
        if (!m_player || m_isLoading) return;
        m_player->setTime(int64_t(double(m_player->length()) * f));
        afterSeek();
        m_listen->resetListen();
    };
    m_controlBar->readMediaInfoBlock = [this] { return m_player.get(); };
    m_controlBar->proviousMovieBlock = [this] {
        if (m_isLoading) return;
        seekBack();
        m_listen->resetListen();
    };
    m_controlBar->nextMovieBlock = [this] {
        if (m_isLoading) return;
        seekForward();
        m_listen->resetListen();
    };
    m_controlBar->volumeProgressChangedBlock = [](double v) {
        ZRVolumeControl::setSystemVolumeValue(float(v));
    };
    m_controlBar->subTitleOrPlayTypeBlock = [this] {
        if (m_subtitleBar->isHidden_()) {
            m_subtitleBar->setSubtitleDelegate(m_myDelegate);
            m_subtitleBar->showWithAnimation(true);
        } else {
            m_subtitleBar->hiddenWithAnimation(true);
        }
    };

    m_listen->dragFileBlock = [this](const QString &path) { openPlayer(QUrl::fromLocalFile(path)); };
    m_listen->showBarBlock = [this] { showBars(true); };
    m_listen->hideBarBlock = [this] { showBars(false); };
    m_listen->keyDownBlock = [this](uint16_t code) { listenedKeyDownEvent(code); };
    m_listen->updateVolumeBlock = [this] {
        ZRFollowSystemOutput(m_player.get(),
                             [this](std::optional<double> v) { m_controlBar->setVolumeProgress(v); });
    };
    m_listen->setMediaProgressBlock = [this] { m_controlBar->setMediaProgress(); };
    m_listen->volumeKeyBlock = [](int key) { players::systemVolumeKey(key, volumeStep); };
    m_listen->doubleClicked = [this] {
        m_subtitleBar->hiddenWithAnimation(false);
        QWidget *w = window();
        if (w->isFullScreen())
            w->showNormal();
        else
            w->showFullScreen();
    };
    m_listen->oneClicked = [this] {
        if (!m_subtitleBar->isHidden_()) m_subtitleBar->hiddenWithAnimation(true);
    };
    m_subtitleBar->setDisplayMovieView(
        [self] { return self ? static_cast<QWidget *>(self->m_videoView) : nullptr; });
    // The title strip lies over the picture's top and the control bar, while it shows, over its lower
    // part: a cue under either would lose its glyphs.
    m_subtitleBar->setCovered([self] {
        if (!self || !self->m_videoView) return QMargins();
        const QRect video = self->m_videoView->geometry();
        // QRect::bottom() is the last row inside the rectangle, hence the + 1. With the strip in
        // rows 0 to 34 and the picture starting at row 30, the inset is 34 + 1 - 30 = 5 rows.
        const int top = self->m_titleBar->geometry().bottom() + 1 - video.top();
        const int bottom =
            self->m_controlBar->isHidden_() ? 0 : video.bottom() + 1 - self->m_controlBar->geometry().top();
        // A bar wholly outside the picture gives a negative overlap, which counts as none: 35 -
        // 100 = -65 becomes 0.
        return QMargins(0, std::max(0, top), 0, std::max(0, bottom));
    });
    m_subtitleBar->setVisible(false);
}

// Gives the keep-awake request back only if a movie began and mediaEnd() has not done so already.
// The player leaves with its callbacks still set, so those hold a QPointer to the controller.
ZRMoviePlayerController::~ZRMoviePlayerController() {
    if (m_begun) ZRKeepWake::shareManager().setKeepWake(false);
    players::releaseLater(std::move(m_player));
    QVB_LOG_DEBUG("ZRMoviePlayerController dealloc");
}

// Returns null when the index lies outside the list, an empty list included, so callers must test
// the result.
ZRFileModelPtr ZRMoviePlayerController::currentEntry() const {
    if (m_movieIndex < 0 || m_movieIndex >= m_playMoives.size()) return nullptr;
    return m_playMoives[int(m_movieIndex)];
}

bool ZRMoviePlayerController::isStream(const QString &text) {
    return QVPrivateTools::isStream(text);
}

void ZRMoviePlayerController::play() {
    const ZRFileModelPtr entry = currentEntry();
    if (!entry) return;
    m_subtitleBar->setMovieModel(entry);
    // A local path goes through fromLocalFile() because a plain QUrl would read a # in a file name
    // as the start of a fragment and cut the path there.
    openPlayer(isStream(entry->path) ? QUrl(entry->path) : QUrl::fromLocalFile(entry->path));
}

// The current entry supplies the window title and the format check, and a refused entry leaves
// before the player is touched. An existing player is reused at once; otherwise the url waits in
// m_pendingUrl until the maker delivers one.
void ZRMoviePlayerController::openPlayer(const QUrl &url) {
    if (url.isEmpty()) return;
    m_subtitleBar->closeSwitchBtn();
    const ZRFileModelPtr entry = currentEntry();
    if (entry) window()->setWindowTitle(entry->name);
    if (!entry || !CrossAssistTool::moviePlayerAccepts(*entry)) {
        players::postNotification(kNotif_ZRMPMoviePlaybackErrorNotification, this);
        return;
    }
    showLoadingView();
    if (!m_videoView) {
        m_videoView = new ZRVideoView(this);
        // A child made this late would land on top of its siblings. This puts it below the title
        // bar, and so below the control bar and subtitle panel, which were created after that bar.
        m_videoView->stackUnder(m_titleBar);
        m_videoView->show();
        resizePlayerViewSize();
    }
    m_videoView->show();
    if (m_player) {
        start(url);
        return;
    }
    // Only the newest url is kept. If A is opened and then B before the player arrives, the second
    // call stops at m_creating and the callback starts B, so one player is made and A is never
    // loaded.
    m_pendingUrl = url;
    if (m_creating) return;
    m_creating = true;
    QPointer<ZRMoviePlayerController> self(this);
    currentMediaPlayerMaker()(true, this, [self](MediaPlayerPtr p) {
        if (!self) return players::releaseLater(std::move(p));
        self->m_creating = false;
        self->adopt(std::move(p));
        self->start(self->m_pendingUrl);
    });
}

void ZRMoviePlayerController::adopt(MediaPlayerPtr player) {
    m_player = std::move(player);
    QPointer<ZRMoviePlayerController> self(this);
    m_player->stateChanged = [self](MediaPlayerState s) {
        if (self) self->stateChanged(s);
    };
    m_player->timeChanged = [self](int64_t ms) {
        if (self) self->timeChanged(ms);
    };
    m_player->frameReady = [self](const QImage &frame) {
        if (!self || !self->m_videoView) return;
        // Compared before setFrame() replaces the old frame. The picture is laid out again only
        // when the size differs, so a steady stream costs no layout per frame.
        const bool resized = frame.size() != self->m_videoView->frame().size();
        self->m_videoView->setFrame(frame);
        if (resized) self->resizePlayerViewSize();
    };
}

void ZRMoviePlayerController::start(const QUrl &url) {
    m_player->setMedia(url);
    resizePlayerViewSize();
    m_player->play();
    mediaBegin(url.path());
}

void ZRMoviePlayerController::stateChanged(MediaPlayerState s) {
    switch (s) {
        case MediaPlayerState::Stopped:
            // After a failure the window stays open with the error as its title. Any other stop
            // ends here by dropping the player and telling listeners that the movie closed.
            if (m_isPlayError) {
                m_titleBar->setTitleStr(QVPrivateTools::localizedOrKey(QStringLiteral("QV_Mac_Error")));
                return;
            }
            dropPlayer();
            players::postNotification(kNotif_ZRMoviePlayerDidCloseNotification, this);
            return;
        case MediaPlayerState::Buffering:
            showLoadingView();
            return;
        case MediaPlayerState::Error:
            // Set before closePlayer(), so that a Stopped state caused by that stop() takes the
            // error branch above and posts no close notification.
            m_isPlayError = true;
            hiddenLoadingView();
            players::postNotification(kNotif_ZRMPMoviePlaybackErrorNotification, this);
            closePlayer();
            dropPlayer();
            mediaEnd();
            m_listen->removeMonitor();
            // The failure shows where the user looks: the bars come back with the error as the title.
            m_titleBar->setTitleStr(QVPrivateTools::localizedOrKey(QStringLiteral("QV_Mac_Error")));
            m_controlBar->changePlayOrPauseImage(false);
            showBars(true);
            return;
        case MediaPlayerState::Playing: {
            m_isPlayError = false;
            hiddenLoadingView();
            // The player itself runs at 100, because the volume bar sets the system volume and a
            // lower level here would reduce the sound a second time.
            m_player->setAudioVolume(100);
            if (const ZRFileModelPtr entry = currentEntry()) m_titleBar->setTitleStr(entry->name);
            if (m_playOverView) m_playOverView->hide();
            if (m_replayButton) m_replayButton->hide();
            m_controlBar->changePlayOrPauseImage(true);
            return;
        }
        case MediaPlayerState::Paused:
            // Only the end of the media ends the movie; any pause, asked for or not, is a pause.
            m_pauseByPauseBtn = false;
            m_controlBar->changePlayOrPauseImage(false);
            return;
        case MediaPlayerState::Ended:
            players::postNotification(kNotif_ZRMPMoviePlaybackEndedNotification, this);
            loadPlayOverView();
            // The picture is raised first and the symbol after it; the other way round, the
            // picture would cover the symbol.
            m_playOverView->show();
            m_playOverView->raise();
            m_replayButton->show();
            m_replayButton->raise();
            mediaEnd();
            closePlayer();
            dropPlayer();
            hiddenLoadingView();
            m_controlBar->changePlayOrPauseImage(false);
            m_titleBar->hiddenWithAnimation();
            m_controlBar->hiddenWithAnimation();
            return;
        default:
            return;
    }
}

// A tick shows that playback moves, so it also ends a Buffering spell that no Playing state
// follows. The subtitles get whole seconds: 61500 ms becomes 61.
void ZRMoviePlayerController::timeChanged(int64_t ms) {
    hiddenLoadingView();
    m_controlBar->setMediaProgress();
    m_subtitleBar->playTimeChangeWithTime(ms / 1000);
}

// This can run inside the player's own stateChanged callback. Deleting the player on the spot
// would destroy the function still being executed, so it is handed to releaseLater().
void ZRMoviePlayerController::dropPlayer() {
    players::releaseLater(std::move(m_player));
}

void ZRMoviePlayerController::changePlayerStat() {
    if (m_player) players::togglePlay(*m_player, m_pauseByPauseBtn, *m_controlBar);
}

// Shared last step of the three seeks: progress bar, back and forward. The subtitle bar resets its
// time point, and a paused movie starts again, so a seek also ends a pause.
void ZRMoviePlayerController::afterSeek() {
    m_subtitleBar->resetTimePoint();
    if (m_player && !m_player->isPlaying()) {
        m_player->play();
        m_controlBar->changePlayOrPauseImage(true);
    }
}

// Steps back 5000 ms but not past the start: from 12000 to 7000, from 3000 to 0.
void ZRMoviePlayerController::seekBack() {
    if (!m_player) return;
    const int64_t now = m_player->time();
    m_player->setTime(now < 5000 ? 0 : now - 5000);
    afterSeek();
}

// Steps ahead 5000 ms, but a step that would reach the end lands 3000 ms before it. In a 60000 ms
// movie 20000 goes to 25000, and 56000 goes to 57000. With a length under 3000 the difference is
// negative and becomes 0.
void ZRMoviePlayerController::seekForward() {
    if (!m_player) return;
    int64_t target = m_player->time() + 5000;
    const int64_t length = m_player->length();
    if (target >= length) target = length - 3000;
    m_player->setTime(std::max<int64_t>(target, 0));
    afterSeek();
}

void ZRMoviePlayerController::listenedKeyDownEvent(uint16_t keyCode) {
    players::listenedKeyDown(keyCode,
                             {m_isLoading, bool(m_player), [this] { changePlayerStat(); },
                              [this] { seekBack(); }, [this] { seekForward(); }},
                             volumeStep, *m_controlBar);
}

void ZRMoviePlayerController::closePlayer() {
    if (!m_player) return;
    m_player->stop();
    if (m_videoView) m_videoView->hide();
}

void ZRMoviePlayerController::mediaBegin(const QString &path) {
    m_begun = true;
    ZRKeepWake::shareManager().setKeepWake(true);
    players::postNotification(kNotif_MediaPlayerBegin, nullptr,
                              {{QString::fromLatin1(kMediaPlayerFilenameKey), QFileInfo(path).fileName()}});
}

void ZRMoviePlayerController::mediaEnd() {
    m_begun = false;
    ZRKeepWake::shareManager().setKeepWake(false);
    players::postNotification(kNotif_MediaPlayerEnd);
}

// With a player, the close notification is left to the Stopped state that follows the stop.
// Without one no such state will come, so it is posted here.
void ZRMoviePlayerController::windowWillClose() {
    if (m_player) {
        closePlayer();
        mediaEnd();
    } else {
        players::postNotification(kNotif_ZRMoviePlayerDidCloseNotification, this);
    }
    m_listen->removeMonitor();
}

void ZRMoviePlayerController::windowWillEnterOrExitFullScreen() {
    m_subtitleBar->hiddenWithAnimation(false);
}

bool ZRMoviePlayerController::endPictureShown() const {
    return m_playOverView && !m_playOverView->isHidden();
}

// Works only from the end picture, with no player left or on its way. A second click finds the
// picture hidden and returns, so a quick double click starts the movie once.
void ZRMoviePlayerController::replay() {
    if (!endPictureShown() || m_player || m_creating) return;
    m_playOverView->hide();
    m_replayButton->hide();
    play();  // a new player, from the start
}

// The flag is set on each call, but the spinner is built only if none is there; repeated Buffering
// states would otherwise pile up widgets.
void ZRMoviePlayerController::showLoadingView() {
    m_isLoading = true;
    if (m_loadingView) return;
    m_loadingView = new QWidget(this);
    m_loadingView->setObjectName(QStringLiteral("loadingView"));
    m_loadingView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_loadingView->setAutoFillBackground(true);
    QPalette pal = m_loadingView->palette();
    pal.setColor(QPalette::Window, QColor(0, 0, 0, 102));
    m_loadingView->setPalette(pal);
    m_loadingView->resize(50, 50);
    auto *ring = new QVCircularIndicator(m_loadingView);
    ring->setGeometry(10, 10, 30, 30);
    ring->startAnimation();
    m_loadingView->move((width() - 50) / 2, (height() - 50) / 2);
    m_loadingView->show();
    m_loadingView->raise();
}

// The pointer is cleared at once, although Qt deletes the widget later, so a showLoadingView() in
// between builds a new spinner instead of keeping the dying one.
void ZRMoviePlayerController::hiddenLoadingView() {
    m_isLoading = false;
    if (!m_loadingView) return;
    m_loadingView->deleteLater();
    m_loadingView = nullptr;
}

void ZRMoviePlayerController::loadPlayOverView() {
    if (m_playOverView) return;
    m_playOverView = new QWidget(this);
    m_playOverView->setObjectName(QStringLiteral("playOverView"));
    m_playOverView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_playOverView->setAutoFillBackground(true);
    QPalette pal = m_playOverView->palette();
    pal.setColor(QPalette::Window, QColor(242, 242, 242));
    m_playOverView->setPalette(pal);
    m_playOverView->setGeometry(rect());
    // The picture's play symbol plays again. Beside the picture, not in it: the picture lets the mouse
    // through (a double click still toggles full screen), the symbol takes its click.
    const QPixmap logo = ZRPlayerImages::imageNamed(QStringLiteral("playOverlogo"));
    auto *replay = new QToolButton(this);
    replay->setObjectName(QStringLiteral("playOverlogo"));
    replay->setIcon(QIcon(logo));
    replay->setIconSize(logo.deviceIndependentSize().toSize());
    replay->setAutoRaise(true);
    replay->setFocusPolicy(Qt::NoFocus);
    replay->setCursor(Qt::PointingHandCursor);
    replay->setToolTip(QVPrivateTools::localizedOrKey(QStringLiteral("QV_Video_Play_Again")));
    replay->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    replay->resize(replay->iconSize());
    connect(replay, &QToolButton::clicked, this, &ZRMoviePlayerController::replay);
    m_replayButton = replay;
    placeReplayButton();
    m_replayButton->hide();
}

void ZRMoviePlayerController::placeReplayButton() {
    if (!m_replayButton) return;
    m_replayButton->move((width() - m_replayButton->width()) / 2, (height() - m_replayButton->height()) / 2);
}

// Fits the video into the view and keeps its proportions. In a 960 x 600 view (1.6), a 1920 x 1080
// video (1.78) keeps width 960 and gets height 1080 * 960 / 1920 = 540. In a 960 x 400 view (2.4)
// it keeps height 400 and gets width 711. A zero video side or view height returns the view
// unchanged, which avoids a division by zero.
QSizeF ZRMoviePlayerController::getSuitableSize(QSizeF view, QSizeF video) {
    if (video.width() == 0 || video.height() == 0 || view.height() == 0) return view;
    QSizeF out = view;
    if (view.width() / view.height() >= video.width() / video.height())
        out.setWidth(video.width() * view.height() / video.height());
    else
        out.setHeight(video.height() * view.width() / video.width());
    return out;
}

void ZRMoviePlayerController::resizePlayerViewSize() {
    if (!m_videoView) return;
    const QSize video = m_player ? m_player->videoSize() : QSize();
    const QSizeF fit = getSuitableSize(QSizeF(size()), QSizeF(video));
    m_videoView->setGeometry(int((width() - fit.width()) / 2), int((height() - fit.height()) / 2),
                             int(fit.width()), int(fit.height()));
}

void ZRMoviePlayerController::layoutBars() {
    m_listen->setGeometry(rect());
    resizePlayerViewSize();
    m_controlBar->move((width() - ZRPlayerControlBar::kWidth) / 2,
                       height() - 45 - ZRPlayerControlBar::kHeight);
    m_subtitleBar->move(width() - ZRSubtitleBar::kWidth, (height() - ZRSubtitleBar::kHeight) / 2);
    m_titleBar->setGeometry(0, 0, width(), 35);
    if (m_loadingView) m_loadingView->move((width() - 50) / 2, (height() - 50) / 2);
    // Must follow the moves above, because the cue's margins are computed from the geometry of the
    // picture, the title strip and the control bar.
    m_subtitleBar->layoutCue();
    if (m_playOverView) m_playOverView->setGeometry(rect());
    placeReplayButton();
    m_titleBar->setTitleStr(m_titleBar->titleStr());
}

void ZRMoviePlayerController::resizeEvent(QResizeEvent *) {
    layoutBars();
}

void ZRMoviePlayerController::showBars(bool on) {
    if (on) {
        m_titleBar->showWithAnimation();
        m_controlBar->showWithAnimation();
    } else {
        m_titleBar->hiddenWithAnimation();
        m_controlBar->hiddenWithAnimation();
    }
    // The covered part of the picture depends on whether the control bar is hidden, so the cue is
    // placed anew after each change.
    m_subtitleBar->layoutCue();
}

// ---- window

ZRMoviePlayerWindow::ZRMoviePlayerWindow(const QList<ZRFileModelPtr> &movies, int64_t index)
    : m_controller(new ZRMoviePlayerController(this)) {
    setObjectName(QStringLiteral("ZRMoviePlayerWindowController"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(960, 600);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_controller);
    playMovies(movies, index);
}

// List and index come first, since play() reads the current entry from them. In a window that is
// already playing, the existing player is given the new movie.
void ZRMoviePlayerWindow::playMovies(const QList<ZRFileModelPtr> &movies, int64_t index) {
    m_controller->setPlayMoives(movies);
    m_controller->setMovieIndex(index);
    m_controller->play();
}

void ZRMoviePlayerWindow::keyPressEvent(QKeyEvent *e) {
    if (appkit::escapeLeavesFullScreenThenCloses(this, e)) return;
    QWidget::keyPressEvent(e);
}

void ZRMoviePlayerWindow::closeEvent(QCloseEvent *e) {
    m_controller->windowWillClose();
    QWidget::closeEvent(e);
}

void ZRMoviePlayerWindow::changeEvent(QEvent *e) {
    // Qt sends this event for minimising and maximising as well, so the subtitle panel closes on
    // those too.
    if (e->type() == QEvent::WindowStateChange) m_controller->windowWillEnterOrExitFullScreen();
    QWidget::changeEvent(e);
}
