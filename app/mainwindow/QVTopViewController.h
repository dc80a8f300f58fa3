// The main window's top bar: the search field of the file browser (its text becomes the session's
// searchKey, announced with "com.qvNas.UserSearchInputEnd") and the button with the user's picture that
// opens the account pop-over (the picture, the nick name, the disk usage and the log-out).
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include "model/QVNasDeviceUserInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "views/BaseViewController.h"
#include "views/QVButton.h"

class QVUserInfoViewController : public BaseViewController {
    Q_OBJECT
  public:
    explicit QVUserInfoViewController(QWidget *parent = nullptr);
    ~QVUserInfoViewController() override;
    void viewDidLoad() override;
    // Fills the disk usage line with the device's figures; null (no answer, or a failed one) says that
    // they could not be read instead of showing zero sizes.
    void setDiskStorage(const QVNasDeviceUserSpaceInfoPtr &info);
    // Asks the device for the user's space unless its figures are shown already or a request is out:
    // the first opening asks, and every later opening asks again until an answer has been read.
    void requestDiskStorage();
    bool hasDiskStorage() const { return m_diskStorage != nullptr; }
    void userLogoutButtonAction();

    QLabel *userImageView = nullptr;
    QLabel *userNameLabel = nullptr;
    QLabel *detailLabel = nullptr;
    QVButton *logoutButton = nullptr;

  private:
    QVNasDeviceUserSpaceInfoPtr m_diskStorage;
    bool m_askingDiskStorage = false;
};

class QVTopViewController : public BaseViewController {
    Q_OBJECT
  public:
    static constexpr int kSearchDelayMs = 500;
    explicit QVTopViewController(QWidget *parent = nullptr);
    ~QVTopViewController() override;
    void viewDidLoad() override;

    void userLoginSuccessNotice() {}
    // The search was closed elsewhere (the breadcrumb's start, "All files"): the field and the search key
    // are emptied with it, without a search of their own.
    void userSearchCloseNotice();
    void tabChangeNotification();
    void viewControlDidClickAction();
    // The end of an editing of the search field (Return, focus gone, or cleared).
    void controlTextDidEndEditing();
    void userImageButtonAction();

    // The pop-over now shown (a fresh one on every click), or null.
    QWidget *popover() const { return m_popover; }
    QVUserInfoViewController *userInfoViewCtrl() const { return m_userInfoViewCtrl; }

    QPointer<QLineEdit> searchField;
    QPointer<QToolButton> userImageButton;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    void searchAfterDelay(const QString &remembered);
    plat::ObserverToken m_tabObserver, m_loginObserver, m_searchClosedObserver;
    QPointer<QWidget> m_popover;
    QPointer<QVUserInfoViewController> m_userInfoViewCtrl;
    plat::TimerHandle m_searchDelay;
    bool m_returnPressed = false;
};
