/*
 * Plays the tracks of a list one after another, with a title strip and a control bar but no
 * picture. nextIndex() and previousIndex() work out the track from the play mode, openIndex()
 * stores it, and openPlayer() checks the entry and hands its URL to the player. The player's
 * callbacks then update the bars, and the end of a track leads back to playNext(), so the list
 * runs on unattended. One player is made for the first track and reused for the following ones
 * until it is stopped.
 */
#include "players/ZRMusicController.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QVBoxLayout>

#include "appkit/FormKeys.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialQueue.h"
#include "players/PlayerCommon.h"
#include "players/PlayerNotifications.h"
#include "players/ZRListenMouseView.h"
#include "players/ZRPlayerBars.h"
#include "players/ZRVolumeControl.h"
#include "players/logic/CrossAssistTool.h"
#include "tools/QVPrivateTools.h"

namespace {

// Shared by storedPlayMode() and the write behind the play type button; both must use the same
// key, or the chosen mode is not found again.
const char kMusicPlayModel[] = "musicPlayModel";

uint32_t drawRandom() {
    return QRandomGenerator::global()->generate();
}

}  // namespace

int64_t ZRMusicController::storedPlayMode() {
    return plat::Defaults::standard()->value(QString::fromLatin1(kMusicPlayModel), 0).toLongLong();
}

// Mode 0 walks the list and wraps: with 3 tracks, index 2 is followed by 0. Mode 2 draws at
// random, and any other value repeats the same track. An empty list gives -1, which openIndex()
// turns away.
int64_t ZRMusicController::nextIndex(int64_t mode, int64_t index, int64_t count,
                                     const std::function<uint32_t()> &draw) {
    if (count <= 0) return -1;  // an empty list has nothing to play (and no count to draw modulo)
    switch (mode) {
        case 0:
            return index + 1 >= count ? 0 : index + 1;
        case 2: {
            // With 4 tracks and index 1, a draw of 5 gives 5 % 4 = 1 and is thrown away, then a 6
            // gives 2. A single track has no alternative, so the count > 1 test keeps the redraw
            // from looping for ever.
            int64_t next = int64_t(draw() % uint64_t(count));
            while (count > 1 && next == index) next = int64_t(draw() % uint64_t(count));
            return next;
        }
        default:
            return index;
    }
}

// Only mode 0 has a real step back: index 0 of 3 goes to 2. In random mode this draws a new track,
// as no history of the played ones is kept.
int64_t ZRMusicController::previousIndex(int64_t mode, int64_t index, int64_t count,
                                         const std::function<uint32_t()> &draw) {
    if (count <= 0) return -1;
    if (mode == 0) return index - 1 < 0 ? count - 1 : index - 1;
    return nextIndex(mode, index, count, draw);
}

ZRMusicController::ZRMusicController(QWidget *parent)
    : QWidget(parent),
      m_titleBar(new ZRPlayerTitleBar(this)),
      m_controlBar(new ZRPlayerControlBar(this)),
      m_listen(new ZRListenMouseView(nullptr)) {
    setObjectName(QStringLiteral("ZRMusicController"));
    m_listen->setParent(this);
    m_listen->hide();  // never on screen: keys and the volume refresh only
    m_typeNumber = storedPlayMode();
    m_listen->listenForver();
    m_listen->keyDownBlock = [this](uint16_t code) { listenedKeyDownEvent(code); };
    m_listen->updateVolumeBlock = [this] {
        ZRFollowSystemOutput(m_player.get(),
                             [this](std::optional<double> v) { m_controlBar->setVolumeProgress(v); });
    };
    m_listen->setMediaProgressBlock = [this] { m_controlBar->setMediaProgress(); };
    m_listen->volumeKeyBlock = [](int key) { players::systemVolumeKey(key, volumeStep); };
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(143, 143, 143));
    setPalette(pal);
    QPalette titlePal = m_titleBar->palette();
    titlePal.setColor(QPalette::Window, QColor(143, 143, 143));
    m_titleBar->setPalette(titlePal);
    // 35 is the title strip's height in resizeEvent(); the two must change together, or the strip
    // and the control bar could overlap at the smallest size.
    setMinimumSize(ZRPlayerControlBar::kWidth, 35 + ZRPlayerControlBar::kHeight);

    m_controlBar->changeToMusicPlayerController();
    m_controlBar->changeToPlayType(m_typeNumber);
    m_controlBar->setVolumeProgress(ZRVolumeControl::settableVolume());
    m_controlBar->playOrPauseBlock = [this] {
        if (m_player && !m_isLoading) changePlayerStat();
    };
    m_controlBar->progressChangedBlock = [this](double f) {
        if (!m_player || m_isLoading) return;
        m_player->setTime(int64_t(double(m_player->length()) * f));
        if (!m_player->isPlaying()) {
            m_player->play();
            m_controlBar->changePlayOrPauseImage(true);
        }
    };
    m_controlBar->readMediaInfoBlock = [this] { return m_player.get(); };
    m_controlBar->proviousMovieBlock = [this] {
        if (!m_isLoading) playPrevious();
    };
    m_controlBar->nextMovieBlock = [this] {
        if (!m_isLoading) playNext();
    };
    m_controlBar->volumeProgressChangedBlock = [](double v) {
        ZRVolumeControl::setSystemVolumeValue(float(v));
    };
    m_controlBar->subTitleOrPlayTypeBlock = [this] {
        m_typeNumber = m_typeNumber + 1 > 2 ? 0 : m_typeNumber + 1;
        m_controlBar->changeToPlayType(m_typeNumber);
        // Copied so that the queued job does not reach into the controller, which may be gone when
        // it runs. The queue is static and so does not end with the controller either.
        const int64_t mode = m_typeNumber;
        // Stored off the main thread, in the order chosen: quick presses must leave the last mode stored.
        static plat::SerialQueue stores;
        stores.post([mode] {
            auto s = plat::Defaults::standard();
            s->setValue(QString::fromLatin1(kMusicPlayModel), qlonglong(mode));
            s->sync();
        });
    };
}

ZRMusicController::~ZRMusicController() {
    players::releaseLater(std::move(m_player));
}

void ZRMusicController::resizeEvent(QResizeEvent *) {
    m_titleBar->setGeometry(0, 0, width(), 35);
    m_controlBar->move((width() - ZRPlayerControlBar::kWidth) / 2, height() - ZRPlayerControlBar::kHeight);
    m_titleBar->setTitleStr(m_titleBar->titleStr());
}

ZRFileModelPtr ZRMusicController::currentEntry() const {
    if (m_musicIndex < 0 || m_musicIndex >= m_playMusics.size()) return nullptr;
    return m_playMusics[int(m_musicIndex)];
}

QUrl ZRMusicController::urlOf(const ZRFileModelPtr &entry) const {
    return QVPrivateTools::isStream(entry->path) ? QUrl(entry->path) : QUrl::fromLocalFile(entry->path);
}

void ZRMusicController::play() {
    if (const ZRFileModelPtr entry = currentEntry()) openPlayer(urlOf(entry));
}

// The current entry decides whether the track is accepted; a refusal shows in the title and
// returns before the player is touched. While a player is being made only the latest url is kept,
// so if two tracks are opened in that time, just the second is loaded.
void ZRMusicController::openPlayer(const QUrl &url) {
    if (url.isEmpty()) return;
    const ZRFileModelPtr entry = currentEntry();
    if (entry) window()->setWindowTitle(entry->name);
    if (!entry || !CrossAssistTool::musicPlayerAccepts(*entry)) {
        m_titleBar->setTitleStr(QVPrivateTools::localizedOrKey(QStringLiteral("QV_Remind_Share_No_Format")));
        return;
    }
    m_isLoading = true;
    if (m_player) return start(url);
    m_pendingUrl = url;
    if (m_creating) return;
    m_creating = true;
    QPointer<ZRMusicController> self(this);
    currentMediaPlayerMaker()(false, this, [self](MediaPlayerPtr p) {
        if (!self) return players::releaseLater(std::move(p));
        self->m_creating = false;
        self->m_player = std::move(p);
        QPointer<ZRMusicController> me = self;
        // The player can outlive the controller by way of releaseLater(), so its callbacks test a
        // QPointer first.
        self->m_player->stateChanged = [me](MediaPlayerState s) {
            if (me) me->stateChanged(s);
        };
        self->m_player->timeChanged = [me](int64_t) {
            if (!me) return;
            me->m_isLoading = false;
            me->m_controlBar->setMediaProgress();
        };
        self->m_player->setAudioPassthrough(true);
        self->start(self->m_pendingUrl);
    });
}

void ZRMusicController::start(const QUrl &url) {
    m_player->setMedia(url);
    m_player->play();
    players::postNotification(
        kNotif_MediaPlayerBegin, nullptr,
        {{QString::fromLatin1(kMediaPlayerFilenameKey), QFileInfo(url.path()).fileName()}});
}

// Unlike in the movie player, an error keeps the player here, so another track can be opened with
// it. A Stopped without an error counts as closing: the player is released and the close reported.
void ZRMusicController::stateChanged(MediaPlayerState s) {
    switch (s) {
        case MediaPlayerState::Stopped:
            if (m_isPlayError) {
                // The error is used up by this one stop; the next one counts as a close again.
                m_isPlayError = false;
                const ZRFileModelPtr entry = currentEntry();
                m_titleBar->setTitleStr(QStringLiteral("%1 %2").arg(
                    entry ? entry->name : QString(),
                    QVPrivateTools::localizedOrKey(QStringLiteral("QV_Mac_Error"))));
                return;
            }
            players::releaseLater(std::move(m_player));
            players::postNotification(kNotif_ZRMusicPlayerDidCloseNotification, this);
            return;
        case MediaPlayerState::Buffering:
            m_isLoading = true;
            return;
        case MediaPlayerState::Error:
            m_isPlayError = true;
            m_isLoading = false;
            players::postNotification(kNotif_ZRMusicPlaybackErrorNotification, this);
            if (const ZRFileModelPtr entry = currentEntry())
                m_titleBar->setTitleStr(QStringLiteral("%1 %2").arg(
                    entry->name, QVPrivateTools::localizedOrKey(QStringLiteral("QV_Mac_Error"))));
            return;
        case MediaPlayerState::Playing:
            m_isPlayError = false;
            m_isLoading = false;
            if (const ZRFileModelPtr entry = currentEntry()) m_titleBar->setTitleStr(entry->name);
            m_controlBar->changePlayOrPauseImage(true);
            return;
        case MediaPlayerState::Paused:
            // Only the end of a track moves on; any pause is a pause.
            m_pauseByPauseBtn = false;
            m_controlBar->changePlayOrPauseImage(false);
            return;
        case MediaPlayerState::Ended:
            players::postNotification(kNotif_ZRMusicPlaybackEndedNotification, this);
            // The finished player is reused for the next track. In the repeat mode nextIndex()
            // returns the same index, so the same track is loaded again.
            playNext();
            return;
        default:
            return;
    }
}

// Turns away the -1 of an empty list. The index is stored before opening, because openPlayer()
// takes the title and the format check from currentEntry().
void ZRMusicController::openIndex(int64_t index) {
    if (index < 0) return;
    m_musicIndex = index;
    if (const ZRFileModelPtr entry = currentEntry()) openPlayer(urlOf(entry));
}

void ZRMusicController::playNext() {
    openIndex(nextIndex(storedPlayMode(), m_musicIndex, m_playMusics.size(), drawRandom));
}

void ZRMusicController::playPrevious() {
    openIndex(previousIndex(storedPlayMode(), m_musicIndex, m_playMusics.size(), drawRandom));
}

void ZRMusicController::changePlayerStat() {
    if (m_player) players::togglePlay(*m_player, m_pauseByPauseBtn, *m_controlBar);
}

// Same key handling as for movies, but the last two actions change the track instead of seeking.
void ZRMusicController::listenedKeyDownEvent(uint16_t keyCode) {
    players::listenedKeyDown(keyCode,
                             {m_isLoading, bool(m_player), [this] { changePlayerStat(); },
                              [this] { playPrevious(); }, [this] { playNext(); }},
                             volumeStep, *m_controlBar);
}

void ZRMusicController::closePlayer() {
    if (m_player) m_player->stop();
}

// The stop leads to the Stopped state, which posts the close notification. With no player that
// state never comes, so the notification is posted here directly.
void ZRMusicController::windowWillClose() {
    if (m_player) {
        closePlayer();
        players::postNotification(kNotif_MediaPlayerEnd);
    } else {
        players::postNotification(kNotif_ZRMusicPlayerDidCloseNotification, this);
    }
    m_listen->removeMonitor();
}

ZRMusicWindow::ZRMusicWindow(const QList<ZRFileModelPtr> &musics, int64_t index)
    : m_controller(new ZRMusicController(this)) {
    setObjectName(QStringLiteral("ZRMusicWindowController"));
    resize(520, 240);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_controller);
    playMusics(musics, index);
}

// The controller needs list and index before play(), which looks up the entry from both. A player
// left from an earlier list is reused for the new track.
void ZRMusicWindow::playMusics(const QList<ZRFileModelPtr> &musics, int64_t index) {
    m_controller->setPlayMusics(musics);
    m_controller->setMusicIndex(index);
    m_controller->play();
}

void ZRMusicWindow::keyPressEvent(QKeyEvent *e) {
    // The music window is never full screen: Esc closes it.
    if (appkit::escapeLeavesFullScreenThenCloses(this, e)) return;
    QWidget::keyPressEvent(e);
}

void ZRMusicWindow::closeEvent(QCloseEvent *e) {
    // The controller hears of the close first, so that the music does not play on behind a closed
    // window.
    m_controller->windowWillClose();
    QWidget::closeEvent(e);
}
