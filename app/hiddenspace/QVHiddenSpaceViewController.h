// The hidden-space tab: a panel to choose a first password, a lock view asking for it, or the unlocked
// browser under a breadcrumb bar and a top bar (lock, refresh). The decisions are QVHiddenLockFlow's;
// this view sends the requests, shows the faces and keeps the browsers (opened sub-folders stay open
// across a lock). Entries are emptied after every reply and whenever the tab hides.
#pragma once

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QStackedWidget>

#include "hiddenspace/QVHiddenSpaceDetailVC.h"
#include "hiddenspace/QVResetPasswordWindowController.h"
#include "hiddenspace/logic/QVHiddenLockFlow.h"
#include "platform/NotificationCenter.h"
#include "views/BaseViewController.h"
#include "views/RVBreadcrumbView.h"
#include "views/ZRActiveSecureTextField.h"

class QVHiddenSpaceViewController : public BaseViewController,
                                    public ZRActiveSecureTextFieldDelegate,
                                    public RVBreadcrumbViewDelegate,
                                    public QVHiddenSpaceViewControllerTableViewSelectedRowDelegate {
    Q_OBJECT
  public:
    explicit QVHiddenSpaceViewController(QWidget *parent = nullptr);
    ~QVHiddenSpaceViewController() override;

    void viewDidLoad() override;

    void complateSettingPW();
    void lockEnterButtonAction();
    void lockButtonAction();
    void refreshButtonAction();
    void lockForgetButtonAction();

    QVHiddenLockFlow::Face face() const { return m_flow.face(); }
    // The decisions and how one is carried out (requests, faces, texts); the gallery sets faces with them.
    QVHiddenLockFlow &flow() { return m_flow; }
    void apply(const QVHiddenLockFlow::Step &step);
    QWidget *setPwDeskView() const { return m_setPanel; }
    QWidget *lockView() const { return m_lockView; }
    QWidget *browserView() const { return m_browserPage; }
    QWidget *topOprateView() const { return m_top; }
    ZRActiveSecureTextField *passwordTextField() const { return m_password; }
    ZRActiveSecureTextField *setPwField() const { return m_setPw; }
    ZRActiveSecureTextField *setPwFieldAgain() const { return m_setPwAgain; }
    QLabel *pwSetErrorMsgField() const { return m_setError; }
    RVBreadcrumbView *breadCrumbView() const { return m_breadcrumb; }
    QVHiddenSpaceDetailVC *rootBrowser() const { return m_root; }
    QList<QVHiddenSpaceDetailVC *> openedBrowsers() const;
    QVHiddenSpaceDetailVC *frontBrowser() const;
    QVResetPasswordWindowController *resetWindow() const { return m_resetWindow; }
    QPushButton *lockButton() const { return m_lockButton; }
    QPushButton *refreshButton() const { return m_refreshButton; }
    QPushButton *downloadButton() const { return m_downloadButton; }
    QPushButton *deleteButton() const { return m_deleteButton; }
    QPushButton *moveOutButton() const { return m_moveOutButton; }
    QPushButton *moveWithinButton() const { return m_moveWithinButton; }
    // The text of the last notice shown.
    QString lastNotice() const { return m_lastNotice; }
    // The lock screen's own loading indicator is visible (only while a face waits for the device).
    // F5: the browser in front asks its rows again.
    Q_SLOT void refreshList() {
        if (QVHiddenSpaceDetailVC *b = frontBrowser()) b->refreshList();
    }

    // ZRActiveSecureTextFieldDelegate
    void activeSecureTextFieldDidEnter(ZRActiveSecureTextField *field) override;
    // RVBreadcrumbViewDelegate
    void breadcrumbViewDidTapStartButton(RVBreadcrumbView *view) override;
    void breadcrumbViewDidTapItemAtIndex(RVBreadcrumbView *view, int index) override;
    // The root browser's calls
    void hiddenSpaceTableViewSelectedRowWithType(uint64_t type) override;
    void hiddenSpaceTableViewIsLoadingDataWithIsFinished(bool finished) override;
    void hiddenSpaceTableViewWillRename() override {}
    void hiddenSpaceTableViewDidFinishedRename() override {}
    void hiddenSpaceFileControllerDidPush(QVHiddenSpaceDetailVC *browser) override;

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    void showFace(QVHiddenLockFlow::Face face);
    void showBrowser();
    void closeOpenedBrowsers(int keep);
    void wireBrowserKeys(QVHiddenSpaceDetailVC *browser);
    void purgeHiddenPictures();
    void loggedOut();
    void destoryResetPasswordWindow();
    void emptyEntries();
    void answered();
    void updateIndicator();

    QVHiddenLockFlow m_flow;
    QStackedLayout *m_faces = nullptr;
    QWidget *m_blank = nullptr;
    QWidget *m_setPanel = nullptr;
    QWidget *m_lockView = nullptr;
    QWidget *m_browserPage = nullptr;
    QWidget *m_top = nullptr;
    QPushButton *m_lockButton = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QPushButton *m_downloadButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_moveOutButton = nullptr;
    QPushButton *m_moveWithinButton = nullptr;
    ZRActiveSecureTextField *m_password = nullptr;
    ZRActiveSecureTextField *m_setPw = nullptr;
    ZRActiveSecureTextField *m_setPwAgain = nullptr;
    QLabel *m_setError = nullptr;
    RVBreadcrumbView *m_breadcrumb = nullptr;
    QStackedWidget *m_browsers = nullptr;
    QPointer<QVHiddenSpaceDetailVC> m_root;
    QList<QPointer<QVHiddenSpaceDetailVC>> m_opened;
    QPointer<QVResetPasswordWindowController> m_resetWindow;
    plat::ObserverToken m_logoutObserver;
    bool m_loaded = false;
    int m_waiting = 0;  // requests of a waiting face not answered yet
    QString m_lastNotice;
};
