// A second photo viewer built as a pager: an ordered list of page objects (the photo indexes, or the single
// -1 for "no photo"), one selected at a time, sliding sideways to the next or previous one. Each page is a
// photo page; the button bar and the input view sit over it. Its photos come from a data source.
// Nothing in the program opens it yet: the file lists, the hidden space and the search results open their
// photos in ZRPhotoShowWindow with ZRNewPhotoWidget (through QVMediaOpener), and no window is a data source
// of this pager. It is kept, with its behaviour tested, as the viewer a window that pages photos would use.
#pragma once

#include <QList>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "platform/Scheduler.h"
#include "players/logic/ZRFileModel.h"

class ZROnePageViewController;
class ZRPhotoControlBar;
class ZRListenMousePicView;
class ZRPhotoShowController;

// The pager's data source; every call is optional (a count of none means the source does not answer).
struct ZRPhotoShowVCDelegate {
    virtual ~ZRPhotoShowVCDelegate() = default;
    virtual std::optional<int64_t> numberOfPhotosInPhotoShowVC(ZRPhotoShowController *) {
        return std::nullopt;
    }
    virtual ZRFileModelPtr photoShowVCFileModelForIndex(ZRPhotoShowController *, int64_t) { return nullptr; }
    virtual void photoShowVCConformDeleteBtnDidClickedWithIndex(ZRPhotoShowController *, int64_t) {}
    // As above, with the model the page shows, so that the source can check that the entry at the index is
    // still that one before deleting it. The pager calls this one.
    virtual void photoShowVCConformDeleteModel(ZRPhotoShowController *sender, int64_t index,
                                               const ZRFileModelPtr &model) {
        (void)model;
        photoShowVCConformDeleteBtnDidClickedWithIndex(sender, index);
    }
    virtual void photoShowVCDownLoadBtnDidClickedWithIndex(ZRPhotoShowController *, int64_t) {}
    virtual void photoShowVCWillClose(ZRPhotoShowController *) {}
    // The pictures are the hidden space's: what is deleted there does not go to the recycle bin.
    virtual bool photoShowVCShowsHiddenSpace(ZRPhotoShowController *) { return false; }
};

class ZRPhotoShowController final : public QWidget {
  public:
    explicit ZRPhotoShowController(QWidget *parent = nullptr);
    ~ZRPhotoShowController() override;

    void setShowVCDelegate(ZRPhotoShowVCDelegate *delegate) { m_delegate = delegate; }  // not owned
    // Stores the index and reloads at it.
    void setShowIndex(int64_t index);
    int64_t showIndex() const { return m_selectedIndex; }
    int64_t currentShowIndex() const { return m_selectedIndex; }
    // Asks the data source again 0.3 s later and shows `index`.
    void reloadDataWithIndex(int64_t index);
    void showBar();
    void hiddenBar();

    // The page objects in order (the indexes, or -1 alone).
    const QList<int64_t> &displayPhotoIndexs() const { return m_displayPhotoIndexs; }
    ZROnePageViewController *selectedPage() const { return m_current; }
    ZRPhotoControlBar *controlBar() const { return m_controlBar; }
    ZRListenMousePicView *listenActionView() const { return m_listen; }
    bool isAnimating() const { return m_animating; }

  protected:
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *) override;

  private:
    void loadControlBar();
    void listenAction();
    // Slides the selection to `index` of the arranged objects (at once when animations are off).
    void selectIndex(int64_t index, bool animated);
    void completeTransition();
    void goNext();
    void goPrevious();
    void preparePage(ZROnePageViewController *page, int64_t object);
    void loadSelected(const ZRFileModelPtr &model);
    void didTransition();
    void setFourButtons(bool on);
    void deletePhoto();
    void downloadPhoto();
    void toggleFullScreen();
    void fullScreenChanged(bool full);
    void placePages(double progress);
    std::optional<int64_t> count();
    ZRFileModelPtr modelAt(int64_t index);

    ZRPhotoShowVCDelegate *m_delegate = nullptr;
    bool m_isFirstShow = true;
    bool m_canHiddenControllBar = false;
    bool m_loaded = false;  // the first load has made the page list
    int64_t m_showIndex = 0;
    int64_t m_selectedIndex = 0;
    int64_t m_targetIndex = 0;
    QList<int64_t> m_displayPhotoIndexs;
    ZROnePageViewController *m_current;
    ZROnePageViewController *m_incoming;
    ZRPhotoControlBar *m_controlBar = nullptr;
    ZRListenMousePicView *m_listen = nullptr;
    QVariantAnimation m_animation;
    bool m_animating = false;
    bool m_forward = true;
    plat::TimerHandle m_barTimer;
    plat::TimerHandle m_reloadTimer;
    QPointer<QWidget> m_watchedWindow;
    bool m_wasFullScreen = false;
};
