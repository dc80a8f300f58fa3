// Base of the view controllers that show progress: a white view, a general overlay (HUD), a determinate
// overlay with an optional cancel button (progressHUD), an overlay for the window (windowHUD) and the
// loading animation. Main thread only. Made with appkit::make<T>(), which runs myInit() and viewDidLoad().
// Every overlay goes on screen through its window's message queue (appkit::MessageQueue): the waiting ones
// at once and until hidden, the self-dismissing ones in turn, one at a time, each for its whole 2 s.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "appkit/LoadingBubbles.h"
#include "appkit/ProgressOverlay.h"

class QMessageBox;
class QVJob;
class QVListState;
class QVListStateView;

using QVEmptyBlock = std::function<void()>;

class BaseViewController : public QWidget {
    Q_OBJECT
  public:
    explicit BaseViewController(QWidget *parent = nullptr);
    ~BaseViewController() override;

    virtual void myInit() {}
    virtual void viewDidLoad();

    // Getters: HUD and progressHUD make a fresh overlay for the view when none is held; the loading view's
    // getter makes it once and brings it to the front on every call.
    appkit::ProgressOverlay *HUD();
    appkit::ProgressOverlay *progressHUD();
    appkit::ProgressOverlay *windowHUD() const { return m_windowHUD; }
    appkit::LoadingBubbles *amazingLoadingView();
    // The held overlays without creating any (tests, gallery).
    appkit::ProgressOverlay *heldHUD() const { return m_HUD; }
    appkit::ProgressOverlay *heldProgressHUD() const { return m_progressHUD; }
    bool hasEmptyBlock() const { return static_cast<bool>(m_emptyBlock); }

    void showAmazingLoading();
    void hiddenAmazingLoading();
    void showNormalProgressHUD();
    void hideProgressHUD();
    void showProgressHUDWithInfo(const QString &info);
    void showProgressHUDWithBar();
    void showProgressHUDWithLabelDeterminate(const QString &info);
    void showProgressHUDTextOnlyWithText(const QString &text);
    void showProgressHUDAutoDismissWithLoadingInfo(const QString &info);
    // `kind`: the messages that replace each other in the queue (empty: the same text). The message's
    // overlay, shown when its turn comes (hidden or gone once it has been read).
    appkit::ProgressOverlay *showProgressHUDAutoDismissWithOnlyInfo(const QString &info,
                                                                    const QString &kind = {});
    // A waiting overlay with the text on this view for the life of `job`: it goes when the job emits
    // result(qint64, QString) or is destroyed.
    appkit::ProgressOverlay *showProgressHUDWhile(QObject *job, const QString &info);
    // A job's box and words: the waiting overlay with `info` while it runs, then its failure's words (its
    // result's text) on a sheet (showJobFailure) when it ends with one.
    void showJobProgress(QVJob *job, const QString &info);
    // Words of something that could not be done: a sheet on the window that stays until closed (object
    // name "job.failed").
    QMessageBox *showJobFailure(const QString &text);
    void showProgressHUDInWindow();
    void hideProgressHUDInWindow();
    void showProgressHUDWithProgerssWithInfo(const QString &info, const QString &withCancelButtonInfo,
                                             QVEmptyBlock withCancelBlock);
    void myProgressTaskWithProgress(float progress);
    void hideProgressHUDWithProgressWithInfo();

    // The list this window shows, bound once both exist. The one rule of every list's indicator: with no
    // rows its state view draws it, over rows this window's own bubbles (a view told not to draw it leaves
    // them to the window throughout). `alsoBusy` keeps the own bubbles on for the window's own waits.
    void bindListState(QVListState *state, QVListStateView *view, std::function<bool()> alsoBusy = {});
    // Applies the rule now (after a wait of the window's own began or ended).
    void updateListIndicator();
    // Whether a loading indicator of this window is on screen: its own bubbles or its state view's.
    bool isShowingIndicator() const;

  protected:
    void resizeEvent(QResizeEvent *event) override;
    // The overlays' callbacks: the cancel button, and the end of a hide.
    void hudButtonPressed();
    void hudWasHidden();

  private:
    void placeLoadingView();
    void dropHUD();
    appkit::ProgressOverlay *freshHUD(appkit::ProgressOverlay::Mode mode, const QString &label);
    QPointer<appkit::ProgressOverlay> m_HUD;
    QPointer<appkit::ProgressOverlay> m_progressHUD;
    QPointer<appkit::ProgressOverlay> m_windowHUD;
    QPointer<appkit::LoadingBubbles> m_amazingLoadingView;
    QPointer<QVListState> m_listState;
    QPointer<QVListStateView> m_listStateView;
    std::function<bool()> m_alsoBusy;
    QVEmptyBlock m_emptyBlock;
};
