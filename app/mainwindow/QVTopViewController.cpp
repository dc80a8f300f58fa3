/*
 * Builds the bar with the search field and the account button, and the content of the account
 * pop-over. An edit of the field ends in controlTextDidEndEditing, which either empties the
 * session's search key at once or starts a delayed check that takes the selected text as the new
 * key; both announce the change with a post. The session singleton holds the key, the selected tab
 * and the user, so the bar reads them there and keeps no copy. The pop-over's widget is replaced
 * on each click while its content controller moves along, which keeps disk figures once read. In
 * both controllers viewDidLoad must run first, because it creates the widgets the other methods
 * use.
 */
#include "mainwindow/QVTopViewController.h"

#include <QAction>
#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "QVNotifications.h"
#include "appkit/ImageNamed.h"
#include "appkit/Make.h"
#include "appkit/PlainWidgets.h"
#include "appkit/QVColors.h"
#include "jobs/QVRequestJob.h"
#include "mainwindow/logic/QVMainWindowTexts.h"
#include "platform/Log.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "session/QVWindowSwitch.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVReplyData.h"
#include "transfers/logic/QVOperateTransportManage.h"

#define QVM_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)

namespace {

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

// The signed-in user's picture from the image cache, cut round; null when there is none.
QPixmap userPicture(int side) {
    // Each early return gives a null pixmap, which both callers test for in order to show the
    // default picture instead.
    const QVUserInfoPtr user = session().userInfo;
    if (!user) return {};
    const QString path = QVFileManager::getUserHeaderImageCachePath(user->userName);
    if (path.isEmpty() || !QFile::exists(path)) return {};
    QImage img(path);
    if (img.isNull()) return {};
    // Expanding makes the shorter side fit exactly and lets the longer one stick out. With side 16
    // a 400x200 picture becomes 64x32; drawn from the top left into the 32x32 pixmap, its left
    // half stays.
    img = img.scaled(side * 2, side * 2, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPixmap round(side * 2, side * 2);
    // A new pixmap has undefined content, and the corners outside the circle are not painted
    // later.
    round.fill(Qt::transparent);
    QPainter p(&round);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addEllipse(QRectF(0, 0, side * 2, side * 2));
    p.setClipPath(clip);
    p.drawImage(QPoint(0, 0), img);
    // The painter has to let go of the pixmap before its pixel ratio is changed and it is
    // returned.
    p.end();
    // Twice the pixels at ratio 2 keep the logical size: side 32 gives 64 pixels shown as 32,
    // sharp on a high-density screen.
    round.setDevicePixelRatio(2.0);
    return round;
}

}  // namespace

// ---- QVUserInfoViewController ----

QVUserInfoViewController::QVUserInfoViewController(QWidget *parent) : BaseViewController(parent) {}

QVUserInfoViewController::~QVUserInfoViewController() {
    QVM_LOG_INFO(QStringLiteral("QVUserInfoViewController dealloc"));
}

void QVUserInfoViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setObjectName(QStringLiteral("main.userInfo"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(20, 20, 20, 16);
    l->setSpacing(10);
    userImageView = new QLabel(this);
    userImageView->setAlignment(Qt::AlignCenter);
    const QPixmap pic = userPicture(32);
    userImageView->setPixmap(pic.isNull() ? appkit::imageNamed(QStringLiteral("user_header_default")) : pic);
    userImageView->setFixedHeight(68);
    userNameLabel = appkit::plainLabel(this, 15, true);
    userNameLabel->setObjectName(QStringLiteral("main.userName"));
    userNameLabel->setAlignment(Qt::AlignCenter);
    userNameLabel->setText(session().userInfo ? session().userInfo->nickName : QString());
    detailLabel = appkit::plainLabel(this, 12);
    detailLabel->setObjectName(QStringLiteral("main.diskUsage"));
    detailLabel->setAlignment(Qt::AlignCenter);
    logoutButton = new QVButton(this);
    logoutButton->setObjectName(QStringLiteral("main.logout"));
    logoutButton->setText(text("QV_Main_Logout"));
    logoutButton->setMinimumSize(200, 32);
    logoutButton->setCornerRadius(6);
    logoutButton->setBackgroundColor(QVColors::accent());
    logoutButton->setHighlightColor(QVColors::accent().darker(115));
    logoutButton->setTextColor(Qt::white);
    logoutButton->setHighlightTextColor(Qt::white);
    l->addWidget(userImageView);
    l->addWidget(userNameLabel);
    l->addWidget(detailLabel);
    l->addSpacing(6);
    l->addWidget(logoutButton, 0, Qt::AlignHCenter);
    connect(logoutButton, &QAbstractButton::clicked, this, &QVUserInfoViewController::userLogoutButtonAction);
    // Comes after the labels are made, since the request writes into detailLabel at once, with or
    // without a running service.
    requestDiskStorage();
}

void QVUserInfoViewController::requestDiskStorage() {
    if (m_diskStorage || m_askingDiskStorage) return;
    if (!QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().isStartService()) {
        // Leaves both the figures and the asking flag unset, so the guard above lets the next call
        // through.
        setDiskStorage(nullptr);  // no service to ask now; the next opening asks
        return;
    }
    detailLabel->setText(text("QV_Me_Disk_Reading"));
    // Set before sending, so that an answer arriving immediately would clear the flag rather than
    // leave it set and block later requests.
    m_askingDiskStorage = true;
    // The answer may come after the controller is gone; the guarded pointer is then null and the
    // answer is dropped.
    QPointer<QVUserInfoViewController> self(this);
    qvSendDeviceRequest(
        [](QVJobDone done, auto) {
            return QVSingletonInterfaceManage::sharedManager()
                .qvNasDeviceUserService()
                ->qvNasGetUserSpaceInfo(std::move(done));
        },
        [self](const QVNasResponseInfoPtr &r) {
            if (!self) return;
            // Cleared for good and bad answers alike. After a bad one m_diskStorage stays null, so
            // the next opening asks again.
            self->m_askingDiskStorage = false;
            // Null for a failed answer and also for one of code 0 that carries no figures; the log
            // shows -1 when there is no response object at all.
            const auto info = qvReplyData<QVNasDeviceUserSpaceInfoPtr>(r);
            if (!info) QVM_LOG_INFO(QStringLiteral("user space not read: %1").arg(r ? r->responseCode : -1));
            self->setDiskStorage(info);
        });
}

void QVUserInfoViewController::setDiskStorage(const QVNasDeviceUserSpaceInfoPtr &info) {
    // The stored pointer doubles as the mark that the figures were read: once it is set,
    // requestDiskStorage returns without asking.
    m_diskStorage = info;
    if (!info) {
        detailLabel->setText(text("QV_Me_Disk_Unreadable"));
        return;
    }
    detailLabel->setText(
        mainwindowtext::diskStorageText(text("QV_Me_Disk_Capacity"), text("QV_Backup_USB_To_Myspace"),
                                        info->diskTotalSize, info->diskFreeSize, info->usedSpace));
}

void QVUserInfoViewController::userLogoutButtonAction() {
    logoutButton->setEnabled(false);  // one log-out
    // Transfers are stopped before the session logs out.
    QVOperateTransportManage::shareTransportInstance().quitTransportLifeCycle();
    // The callback ignores its result, so the login window is shown whether or not the log-out
    // succeeded. It captures nothing of this controller and therefore does not depend on the
    // pop-over still existing.
    session().singletonLogoutDevice([](bool) {
        // The session data is cleared before the switch, so the login window does not start with
        // the old user's state.
        session().restoreSingletonData(true);
        if (QVWindowSwitch *d = QVWindowSwitch::shared()) d->setShowWindowType(QVShowWindowTypeLogin);
    });
}

// ---- QVTopViewController ----

QVTopViewController::QVTopViewController(QWidget *parent) : BaseViewController(parent) {}

QVTopViewController::~QVTopViewController() = default;

void QVTopViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setObjectName(QStringLiteral("main.topBar"));
    setFixedHeight(56);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(12);
    row->addStretch(1);
    searchField = new QLineEdit(this);
    searchField->setObjectName(QStringLiteral("main.search"));
    searchField->setPlaceholderText(text("QV_Main_Search"));
    searchField->setClearButtonEnabled(true);
    searchField->addAction(QIcon(appkit::imageNamed(QStringLiteral("search_find"))),
                           QLineEdit::LeadingPosition);
    searchField->setFixedWidth(260);
    row->addWidget(searchField);
    userImageButton = new QToolButton(this);
    userImageButton->setObjectName(QStringLiteral("main.userImage"));
    userImageButton->setAutoRaise(true);
    userImageButton->setIconSize(QSize(32, 32));
    userImageButton->setToolTip(text("QV_Main_Account"));
    const QPixmap pic = userPicture(16);
    userImageButton->setIcon(
        QIcon(pic.isNull() ? appkit::imageNamed(QStringLiteral("user_header_default")) : pic));
    row->addWidget(userImageButton);

    // Qt emits returnPressed before editingFinished, so the text is already selected when the
    // delayed search is set up.
    connect(searchField, &QLineEdit::returnPressed, this, [this] {
        m_returnPressed = true;
        // The delayed search takes its text from the selection; without this line, typing a word
        // and pressing Return would search nothing.
        searchField->selectAll();  // as the platform's field editor does after Return
    });
    // Fires on Return and on loss of focus. Both start the delay, but a field left for another
    // widget loses its selection, so that check ends without a search.
    connect(searchField, &QLineEdit::editingFinished, this, [this] {
        m_returnPressed = false;
        controlTextDidEndEditing();
    });
    // The clear button ends the editing with an empty text; Escape in the field does the same.
    connect(searchField, &QLineEdit::textChanged, this, [this](const QString &t) {
        if (t.isEmpty()) controlTextDidEndEditing();
    });
    QLineEdit *field = searchField.data();
    // The widget context limits Escape to the time the field itself has the focus. Clearing emits
    // textChanged, which ends the search through the handler above.
    auto *clearKey =
        new QShortcut(QKeySequence(Qt::Key_Escape), field, field, &QLineEdit::clear, Qt::WidgetShortcut);
    clearKey->setObjectName(QStringLiteral("main.search.clearKey"));
    connect(userImageButton, &QToolButton::clicked, this, &QVTopViewController::userImageButtonAction);

    plat::NotificationCenter &center = plat::NotificationCenter::defaultCenter();
    m_loginObserver = center.addObserver(QString::fromLatin1(kNotif_com_qvNas_loginSuccess), this,
                                         [this](const plat::Notification &) { userLoginSuccessNotice(); });
    m_tabObserver = center.addObserver(
        QString::fromLatin1(kNotif_com_qvNas_TabChanged), this,
        [this](const plat::Notification &) { tabChangeNotification(); }, plat::Delivery::Main);
    m_searchClosedObserver =
        center.addObserver(QString::fromLatin1(kNotif_com_qvNas_UserSearchClosed), this,
                           [this](const plat::Notification &) { userSearchCloseNotice(); });
    // Notifications tell of later changes only, so the tab already selected is applied here once.
    tabChangeNotification();
}

void QVTopViewController::paintEvent(QPaintEvent *event) {
    BaseViewController::paintEvent(event);
    QPainter p(this);
    p.fillRect(QRect(0, height() - 1, width(), 1), QVColors::borderLine());  // the line above the tabs
}

void QVTopViewController::tabChangeNotification() {
    const uint64_t type = session().selectedType();
    // A type beyond the known tabs leaves both widgets as they were.
    if (type > QVSelectedTypeShareList) return;
    const bool files = type == QVSelectedTypeAllFiles;
    searchField->setVisible(files);
    userImageButton->setVisible(files);
}

void QVTopViewController::userSearchCloseNotice() {
    // A search still waiting would otherwise set the key again after the close.
    m_searchDelay.cancel();
    {
        // With signals on, clear() would reach controlTextDidEndEditing and post a search end;
        // blocked, the field empties silently and the key is reset directly below.
        const QSignalBlocker block(searchField);
        searchField->clear();
    }
    session().searchKey = QString();
}

void QVTopViewController::viewControlDidClickAction() {
    // Signals stay on here, unlike in userSearchCloseNotice, so a key that is set is emptied and
    // the change is posted.
    searchField->clear();
}

void QVTopViewController::controlTextDidEndEditing() {
    const QString t = searchField->text();
    if (t.isEmpty()) {
        m_searchDelay.cancel();
        // One clearing can lead here twice, by the text change and again when the focus leaves.
        // The first call empties "holiday" and posts; the second finds no key and stops.
        if (session().searchKey.isEmpty()) return;
        // Emptied before the post, so observers read the new state and a nested call ends at the
        // check above.
        session().searchKey = QString();
        plat::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(kNotif_com_qvNas_UserSearchInputEnd), QVariant(t));
        return;
    }
    searchAfterDelay(t);
}

void QVTopViewController::searchAfterDelay(const QString &remembered) {
    QPointer<QVTopViewController> self(this);
    m_searchDelay = plat::Scheduler::current().after(kSearchDelayMs, this, [self, remembered] {
        if (!self || !self->searchField) return;
        QLineEdit *field = self->searchField;
        // Only a field still being edited has a selection; one that lost the focus has none. The field of a
        // window that is no longer the active one is still the one edited in it (its text stays selected).
        QString part;
        if (field->window()->focusWidget() == field && field->hasSelectedText()) {
            // The selection counts in the field's present text, while remembered is the text from
            // when the delay began, so both ends are clamped to it. With "beach" remembered and
            // "beach house" now fully selected, 0 to 11 becomes 0 to 5 and gives "beach";
            // selecting just "house", 6 to 11, gives 5 to 5, an empty part and no search.
            const int start = qBound(0, field->selectionStart(), static_cast<int>(remembered.size()));
            const int end = qBound(start, field->selectionEnd(), static_cast<int>(remembered.size()));
            part = remembered.mid(start, end - start);
        }
        // Pressing Return again on an unchanged text stops here, so the same search is not
        // announced twice.
        if (part.isEmpty() || part == session().searchKey) return;
        session().searchKey = part;
        plat::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(kNotif_com_qvNas_UserSearchInputEnd), QVariant(field->text()));
    });
}

void QVTopViewController::userImageButtonAction() {
    if (m_popover) {
        // The old pop-over goes; the content controller is kept and moves to the new one.
        if (m_userInfoViewCtrl) m_userInfoViewCtrl->setParent(nullptr);
        // Deleting a widget deletes its children, which is why the content controller is detached
        // first.
        m_popover->deleteLater();
    }
    auto *pop = new QWidget(this, Qt::Popup);  // transient: a click outside closes it
    pop->setObjectName(QStringLiteral("main.popover"));
    // Closing merely hides the pop-over. Its child, the content controller, survives until the
    // next click with the figures it has read.
    pop->setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette pal = pop->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pop->setPalette(pal);
    pop->setAutoFillBackground(true);
    auto *l = new QVBoxLayout(pop);
    l->setContentsMargins(0, 0, 0, 0);
    // A new controller asks for the figures in its own viewDidLoad, so just the kept one is asked
    // here.
    if (!m_userInfoViewCtrl)
        m_userInfoViewCtrl = appkit::make<QVUserInfoViewController>(pop);
    else
        m_userInfoViewCtrl->requestDiskStorage();  // figures not read yet: ask again
    m_userInfoViewCtrl->setParent(pop);
    l->addWidget(m_userInfoViewCtrl);
    // Changing a widget's parent hides it, so the moved controller has to be shown again.
    m_userInfoViewCtrl->show();
    m_popover = pop;
    pop->adjustSize();
    // At least 280 wide; the button's minimum of 200 and the two margins of 20 need 240, and
    // longer texts may widen it further.
    pop->resize(qMax(pop->width(), 280), pop->height());
    // Below the button, right edges aligned.
    const QPoint anchor =
        userImageButton->mapToGlobal(QPoint(userImageButton->width(), userImageButton->height() + 4));
    // Uses the final width, so it must follow the resize: with the button's right edge at 1180 and
    // a width of 280, the left edge lands at 900.
    pop->move(anchor.x() - pop->width(), anchor.y());
    pop->show();
}
