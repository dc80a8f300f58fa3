/*
 * Shows the hidden space as a stack of pages: blank, password setting, lock view and folder
 * browser. User actions and device answers go to m_flow, and apply() carries out the Step it
 * returns: session data, notices, the page to show and last a QVHiddenLockJob, whose answer passes
 * through the flow and normally into apply() again. The folders are m_root plus the m_opened
 * stack, which the breadcrumb items mirror. viewDidLoad() must run before a page can be shown, and
 * a logout returns everything to the unloaded state.
 */
#include "hiddenspace/QVHiddenSpaceViewController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include "QVNotifications.h"
#include "appkit/FormKeys.h"
#include "appkit/ImageNamed.h"
#include "appkit/LoadingBubbles.h"
#include "appkit/PlainWidgets.h"
#include "appkit/WindowPlacement.h"
#include "hiddenspace/QVHiddenSpaceCell.h"
#include "hiddenspace/logic/QVHiddenLockJob.h"
#include "photos/logic/QVNasImageDownLibrary.h"
#include "platform/MainQueue.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVPrivateTools.h"

namespace {
QString text(const QString &key) {
    return QVPrivateTools::localizedOrKey(key);
}
QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

// A white box with a light grey frame, for the set panel and the lock view.
QWidget *framedBox(QWidget *parent, const char *name) {
    auto *box = new QWidget(parent);
    box->setObjectName(QString::fromLatin1(name));
    // A plain child widget does not paint its own background, so without this the white set in the
    // palette would not show.
    box->setAutoFillBackground(true);
    QPalette p = box->palette();
    p.setColor(QPalette::Window, Qt::white);
    box->setPalette(p);
    box->setFixedSize(380, 300);
    return box;
}

// Free height is shared 1 to 2, which puts the box above the middle: with 300 pixels to spare,
// about 100 go above it and 200 below. The returned page becomes the parent of the box through its
// layouts.
QWidget *centred(QWidget *parent, QWidget *box) {
    auto *page = new QWidget(parent);
    auto *l = new QVBoxLayout(page);
    l->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(box);
    row->addStretch(1);
    l->addLayout(row);
    l->addStretch(2);
    return page;
}
}  // namespace

QVHiddenSpaceViewController::QVHiddenSpaceViewController(QWidget *parent) : BaseViewController(parent) {}

QVHiddenSpaceViewController::~QVHiddenSpaceViewController() {
    // The entries and browsers are child widgets and are destroyed later, by the base class. Their
    // delegate is cleared here so that none of them calls into an object whose own part is already
    // gone. The tests cover a controller that was never loaded.
    destoryResetPasswordWindow();
    for (ZRActiveSecureTextField *f : {m_password, m_setPw, m_setPwAgain})
        if (f) f->setActiveSecureDelegate(nullptr);
    if (m_root) m_root->setSelectedDelegate(nullptr);
}

void QVHiddenSpaceViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setObjectName(QStringLiteral("QVHiddenSpaceViewController"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The top bar: lock and refresh act on the unlocked browser.
    m_top = new QWidget(this);
    m_top->setObjectName(QStringLiteral("hidden.topBar"));
    auto *bar = new QHBoxLayout(m_top);
    bar->setContentsMargins(12, 6, 12, 6);
    auto *title = new QLabel(text(QStringLiteral("QV_Private_Title")), m_top);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    bar->addWidget(title);
    bar->addStretch(1);
    m_refreshButton = new QPushButton(appkit::imageNamed(QStringLiteral("recycle_refresh")),
                                      text(QStringLiteral("QV_Me_RecycleBin_Btn_Refresh")), m_top);
    m_refreshButton->setObjectName(QStringLiteral("hidden.refresh"));
    m_lockButton = new QPushButton(appkit::imageNamed(QStringLiteral("hidden_lock")),
                                   text(QStringLiteral("QV_Private_Btn_Lock")), m_top);
    m_lockButton->setObjectName(QStringLiteral("hidden.lock"));
    m_downloadButton = new QPushButton(appkit::imageNamed(QStringLiteral("hidden_download")),
                                       text(QStringLiteral("QV_Task_Download_Mobile")), m_top);
    m_downloadButton->setObjectName(QStringLiteral("hidden.download"));
    m_deleteButton = new QPushButton(appkit::imageNamed(QStringLiteral("recycle_delete")),
                                     text(QStringLiteral("QV_Task_Delete")), m_top);
    m_deleteButton->setObjectName(QStringLiteral("hidden.delete"));
    m_moveOutButton = new QPushButton(appkit::imageNamed(QStringLiteral("hidden_move_out")),
                                      text(QStringLiteral("QV_Private_Out_To")), m_top);
    m_moveOutButton->setObjectName(QStringLiteral("hidden.moveOut"));
    m_moveWithinButton = new QPushButton(appkit::imageNamed(QStringLiteral("hidden_move")),
                                         text(QStringLiteral("QV_MAC_Private_Move")), m_top);
    m_moveWithinButton->setObjectName(QStringLiteral("hidden.moveWithin"));
    // These four need a selection, so they start disabled;
    // hiddenSpaceTableViewSelectedRowWithType() switches them when a browser reports one.
    for (QPushButton *b : {m_downloadButton, m_moveOutButton, m_moveWithinButton, m_deleteButton}) {
        b->setEnabled(false);
        bar->addWidget(b);
    }
    bar->addWidget(m_refreshButton);
    bar->addWidget(m_lockButton);
    // The browser is looked up at each click and not captured, because the folder in front changes
    // while these connections stay.
    connect(m_downloadButton, &QPushButton::clicked, this, [this] {
        if (QVHiddenSpaceDetailVC *b = frontBrowser()) b->menuDownloadItemAction(-1);
    });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] {
        if (QVHiddenSpaceDetailVC *b = frontBrowser()) b->menuDeleteItemAction(-1);
    });
    connect(m_moveOutButton, &QPushButton::clicked, this, [this] {
        if (QVHiddenSpaceDetailVC *b = frontBrowser()) b->menuMoveOutItemAction(-1);
    });
    connect(m_moveWithinButton, &QPushButton::clicked, this, [this] {
        if (QVHiddenSpaceDetailVC *b = frontBrowser()) b->menuMoveWithinItemAction(-1);
    });
    column->addWidget(m_top);
    connect(m_lockButton, &QPushButton::clicked, this, [this] { lockButtonAction(); });
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { refreshButtonAction(); });

    auto *facesHost = new QWidget(this);
    // The order of adding matters: blank is 0, the set panel 1, the lock view 2 and the browser 3,
    // and showFace() selects 1 and 2 by number.
    m_faces = new QStackedLayout(facesHost);
    column->addWidget(facesHost, 1);
    m_blank = new QWidget(facesHost);
    m_faces->addWidget(m_blank);

    // The set panel.
    m_setPanel = framedBox(facesHost, "hidden.setPanel");
    {
        auto *l = new QVBoxLayout(m_setPanel);
        l->setContentsMargins(40, 30, 40, 24);
        l->setSpacing(12);
        auto *icon = new QLabel(m_setPanel);
        icon->setPixmap(appkit::imageNamed(QStringLiteral("hidden_locked_big"))
                            .scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        icon->setAlignment(Qt::AlignCenter);
        l->addWidget(icon);
        auto *hint = new QLabel(text(QStringLiteral("QV_Private_Remind_Set_Password")), m_setPanel);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        l->addWidget(hint);
        m_setPw = new ZRActiveSecureTextField(QRect(0, 0, 300, 26), 0, m_setPanel);
        m_setPw->setObjectName(QStringLiteral("hidden.setPw"));
        m_setPw->setPlaceholderStr(text(QStringLiteral("QV_Private_Remind_Set_Tip_Password")));
        m_setPwAgain = new ZRActiveSecureTextField(QRect(0, 0, 300, 26), 0, m_setPanel);
        m_setPwAgain->setObjectName(QStringLiteral("hidden.setPwAgain"));
        m_setPwAgain->setPlaceholderStr(text(QStringLiteral("QV_Private_Remind_Confirm_Password")));
        for (ZRActiveSecureTextField *f : {m_setPw, m_setPwAgain}) {
            f->setFixedSize(300, 26);
            f->setActiveSecureDelegate(this);
            l->addWidget(f, 0, Qt::AlignHCenter);
        }
        m_setError = new QLabel(m_setPanel);
        m_setError->setObjectName(QStringLiteral("hidden.setError"));
        m_setError->setTextFormat(Qt::PlainText);
        QPalette red = m_setError->palette();
        red.setColor(QPalette::WindowText, QColor(0xE0, 0x30, 0x30));
        m_setError->setPalette(red);
        m_setError->hide();
        l->addWidget(m_setError, 0, Qt::AlignHCenter);
        auto *ok = new QPushButton(text(QStringLiteral("QV_Control_Definite")), m_setPanel);
        ok->setObjectName(QStringLiteral("hidden.setConfirm"));
        ok->setDefault(true);
        l->addWidget(ok, 0, Qt::AlignHCenter);
        l->addStretch(1);
        connect(ok, &QPushButton::clicked, this, [this] { complateSettingPW(); });
        // Return in either field presses the default button, as in a sheet (the lock view's entry unlocks
        // through its own field).
        appkit::FormKeys::install(m_setPanel)->setDefaultButton(ok);
    }
    // The page in the stack is the wrapper from centred(), not m_setPanel itself, so
    // setCurrentWidget(m_setPanel) would not find it.
    m_faces->addWidget(centred(facesHost, m_setPanel));

    // The lock view.
    m_lockView = framedBox(facesHost, "hidden.lockView");
    {
        auto *l = new QVBoxLayout(m_lockView);
        l->setContentsMargins(40, 30, 40, 24);
        l->setSpacing(12);
        auto *icon = new QLabel(m_lockView);
        icon->setPixmap(appkit::imageNamed(QStringLiteral("hidden_locked_big"))
                            .scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        icon->setAlignment(Qt::AlignCenter);
        l->addWidget(icon);
        auto *hint = new QLabel(text(QStringLiteral("QV_Private_Remind_Enter_Password")), m_lockView);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        l->addWidget(hint);
        m_password = new ZRActiveSecureTextField(QRect(0, 0, 300, 26), 0, m_lockView);
        m_password->setObjectName(QStringLiteral("hidden.password"));
        m_password->setFixedSize(300, 26);
        m_password->setPlaceholderStr(text(QStringLiteral("QV_Login_Remind_Enter_Password")));
        m_password->setActiveSecureDelegate(this);
        l->addWidget(m_password, 0, Qt::AlignHCenter);
        auto *enter = new QPushButton(text(QStringLiteral("QV_Private_Btn_Unlock")), m_lockView);
        enter->setObjectName(QStringLiteral("hidden.enter"));
        enter->setDefault(true);
        l->addWidget(enter, 0, Qt::AlignHCenter);
        auto *forget = new QPushButton(text(QStringLiteral("QV_Private_Btn_Forget_Password")), m_lockView);
        forget->setObjectName(QStringLiteral("hidden.forget"));
        forget->setFlat(true);
        l->addWidget(forget, 0, Qt::AlignHCenter);
        l->addStretch(1);
        connect(enter, &QPushButton::clicked, this, [this] { lockEnterButtonAction(); });
        connect(forget, &QPushButton::clicked, this, [this] { lockForgetButtonAction(); });
    }
    m_faces->addWidget(centred(facesHost, m_lockView));

    // The browser under its breadcrumb.
    m_browserPage = new QWidget(facesHost);
    m_browserPage->setObjectName(QStringLiteral("hidden.browser"));
    {
        auto *l = new QVBoxLayout(m_browserPage);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        m_breadcrumb = new RVBreadcrumbView(text(QStringLiteral("QV_Private_Title")),
                                            QRect(0, 0, 600, RVBreadcrumbView::kHeight), m_browserPage);
        m_breadcrumb->setObjectName(QStringLiteral("hidden.breadcrumb"));
        m_breadcrumb->setDelegate(this, this);
        m_breadcrumb->setFixedHeight(RVBreadcrumbView::kHeight);
        l->addWidget(m_breadcrumb);
        m_browsers = new QStackedWidget(m_browserPage);
        l->addWidget(m_browsers, 1);
    }
    m_faces->addWidget(m_browserPage);
    m_faces->setCurrentWidget(m_blank);

    m_logoutObserver = plat::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kNotif_com_qvNas_UserLogout), this,
        [this](const plat::Notification &) { loggedOut(); }, plat::Delivery::Main);
    // If the widget was already visible, its show event came before the pages existed and was
    // ignored. It is repeated by hand, with a null event that showEvent() keeps from the base
    // class.
    if (isVisible()) showEvent(nullptr);
}

// ---- faces ----

void QVHiddenSpaceViewController::showEvent(QShowEvent *event) {
    if (event) BaseViewController::showEvent(event);
    // A show event can arrive before viewDidLoad() has built the pages; viewDidLoad() then makes
    // up for it.
    if (!m_faces) return;
    // The first showing starts the flow with load(), later ones use appear(). loggedOut() clears
    // the flag, so the next session starts with load() again. The space counts as unlocked only
    // when the session has both the flag and the folder.
    if (!m_loaded) {
        m_loaded = true;
        apply(m_flow.load(session().isLoginHideSpace && session().qvHiddenSpaceInfo));
        return;
    }
    apply(m_flow.appear(session().isLoginHideSpace && session().qvHiddenSpaceInfo));
}

void QVHiddenSpaceViewController::hideEvent(QHideEvent *event) {
    BaseViewController::hideEvent(event);
    // Typed passwords do not stay in the entries while the view is hidden. This may run before the
    // entries exist, hence the null tests in emptyEntries().
    emptyEntries();
}

void QVHiddenSpaceViewController::emptyEntries() {
    for (ZRActiveSecureTextField *f : {m_password, m_setPw, m_setPwAgain})
        if (f) f->emptyInputValue();
}

void QVHiddenSpaceViewController::showFace(QVHiddenLockFlow::Face face) {
    using Face = QVHiddenLockFlow::Face;
    // A waiting state shares the page of the state it came from: Setting keeps the set panel and
    // Unlocking the lock view, so the page does not jump while the device answers.
    switch (face) {
        case Face::SetPanel:
        case Face::Setting:
            m_faces->setCurrentIndex(1);
            break;
        case Face::Locked:
        case Face::Unlocking:
            m_faces->setCurrentIndex(2);
            m_password->textField()->setFocus();
            // When the entry has a secure field as well, that one is focused last and so ends up
            // with the keyboard.
            if (m_password->secureTextField()) m_password->secureTextField()->setFocus();
            break;
        case Face::Unlocked:
            m_faces->setCurrentWidget(m_browserPage);
            break;
        default:
            m_faces->setCurrentWidget(m_blank);
            break;
    }
    // The bar disappears only while checking. On the other faces it keeps its title, and the
    // buttons join it only when unlocked.
    m_top->setVisible(face != Face::Checking);
    for (QPushButton *b : {m_lockButton, m_refreshButton, m_downloadButton, m_moveOutButton,
                           m_moveWithinButton, m_deleteButton})
        b->setVisible(face == Face::Unlocked);
}

// Carries out one step of the flow. The order counts: the space is stored before showBrowser()
// reads it, and the face is set before updateIndicator() decides about the bubbles. The request
// comes last, because its answer leads to another apply().
void QVHiddenSpaceViewController::apply(const QVHiddenLockFlow::Step &step) {
    using Request = QVHiddenLockFlow::Request;
    if (!step.panelError.isEmpty()) {
        m_setError->setText(text(step.panelError));
        // The error stays visible through later steps until a new SetPassword request hides it or
        // another error replaces its text.
        m_setError->show();
    } else if (step.request == Request::SetPassword) {
        m_setError->hide();
    }
    if (step.clearLockField) m_password->emptyInputValue();
    if (step.storeSpace) {
        // The root entry is built from the step's bucket and the path "/". showBrowser() copies
        // both into the folder it opens.
        auto root = std::make_shared<QVFileInfo>();
        root->userId = step.spaceUserId;
        root->path = QStringLiteral("/");
        root->name = text(QStringLiteral("QV_Private_Title"));
        root->isFolder = true;
        session().qvHiddenSpaceInfo = root;
    }
    if (step.unlockedNow) session().isLoginHideSpace = true;
    if (step.lockedNow) {
        session().isLoginHideSpace = false;
        purgeHiddenPictures();
    }
    if (!step.notice.isEmpty() || step.noticeCode != 0) {
        // An error code takes precedence over a text key when a step carries both.
        m_lastNotice =
            step.noticeCode != 0 ? QVPrivateTools::getErrorMessage(step.noticeCode) : text(step.notice);
        showProgressHUDAutoDismissWithOnlyInfo(m_lastNotice);
    }
    if (step.resetDone) destoryResetPasswordWindow();
    if (step.resetRefused != 0) {
        // Said where the user typed it; a window closed meanwhile leaves the words to a notice here.
        const QString words = QVPrivateTools::getErrorMessage(step.resetRefused);
        if (m_resetWindow) {
            m_resetWindow->contentViewController()->resetAnswered(words);
        } else {
            m_lastNotice = words;
            showProgressHUDAutoDismissWithOnlyInfo(m_lastNotice);
        }
    }
    showFace(step.face);
    if (step.showBrowser) showBrowser();

    QPointer<QVHiddenSpaceViewController> self(this);
    // Before the SDK service has started the services throw: a request fails as it would on the device.
    if (step.request != Request::None &&
        !QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().isStartService()) {
        // The failure is posted, not applied at once, so this apply() finishes before the next
        // begins, as it does with a real answer. The QPointer covers a controller destroyed in
        // between. This branch returns before m_waiting is raised, so it has no answered() to
        // match it.
        plat::MainQueue::post(this, [self, step] {
            if (!self) return;
            switch (step.request) {
                case Request::Status:
                    return self->apply(self->m_flow.statusReply(-1, false));
                case Request::SetPassword:
                    return self->apply(self->m_flow.setReply(-1));
                case Request::Login:
                    return self->apply(self->m_flow.loginReply(-1));
                case Request::Info:
                    return self->apply(self->m_flow.infoReply(-1, 0));
                case Request::Reset:
                    return self->apply(self->m_flow.resetReply(-1));
                case Request::Logout:
                    return self->apply(self->m_flow.logoutReply());
                default:
                    return;
            }
        });
        return;
    }
    // Only these four requests are counted as waiting; a reset or a logout runs without bubbles. A
    // login raises m_waiting from 0 to 1 and its answer lowers it to 0. Should the flow then ask
    // for Info, the next apply() raises it again.
    const bool busy = step.request == Request::Status || step.request == Request::SetPassword ||
                      step.request == Request::Login || step.request == Request::Info;
    if (busy) ++m_waiting;
    updateIndicator();
    if (step.request == Request::None) return;
    auto *job = new QVHiddenLockJob(step, this);
    connect(job, &QVJob::result, this, [this, job, busy](qint64, const QString &) {
        // The count is lowered before the next step is applied, so a follow-up request starts from
        // the right number. `busy` was captured when the request was sent and keeps the two sides
        // paired.
        if (busy) answered();
        // Both new-password entries are emptied whatever the device answered, so a failed attempt
        // has to be typed again.
        if (job->request() == Request::SetPassword) {
            m_setPw->emptyInputValue();
            m_setPwAgain->emptyInputValue();
        }
        const QVHiddenLockFlow::Step next = job->replyTo(m_flow);
        // A logout's answer changes the face only for the unlock that waited for it.
        if (job->request() == Request::Logout && next.request == Request::None) return;
        apply(next);
    });
    job->start();
}

// ---- actions ----

void QVHiddenSpaceViewController::complateSettingPW() {
    // The two entries are not compared here: the flow judges them, and its objection comes back as
    // step.panelError.
    apply(m_flow.setPassword(m_setPw->inputStr(), m_setPwAgain->inputStr()));
}

void QVHiddenSpaceViewController::lockEnterButtonAction() {
    // The lock page and its button stay in place during Unlocking, so without this test a second
    // press or Return would ask for a second login.
    if (m_flow.face() != QVHiddenLockFlow::Face::Locked) return;
    apply(m_flow.unlock(m_password->inputStr()));
}

void QVHiddenSpaceViewController::activeSecureTextFieldDidEnter(ZRActiveSecureTextField *field) {
    // Return in the lock view's entry unlocks; Return in the set panel does nothing.
    if (field == m_password) lockEnterButtonAction();
}

void QVHiddenSpaceViewController::lockButtonAction() {
    // Lets a lock through only from the unlocked face, so a repeated click has no effect once the
    // flow has left it.
    if (m_flow.face() != QVHiddenLockFlow::Face::Unlocked) return;
    apply(m_flow.lock());
}

void QVHiddenSpaceViewController::refreshButtonAction() {
    if (QVHiddenSpaceDetailVC *b = frontBrowser()) b->loadFileListWithStartIndex(0);
}

void QVHiddenSpaceViewController::lockForgetButtonAction() {
    // A reset window still open is used again, but its user name and block are set anew each time.
    // WA_DeleteOnClose means that a closed window is gone, so the next request builds another.
    if (!m_resetWindow) {
        m_resetWindow = new QVResetPasswordWindowController;
        // Over the hidden space's window, which stays usable.
        appkit::tieToWindow(m_resetWindow, this, Qt::NonModal);
        m_resetWindow->setAttribute(Qt::WA_DeleteOnClose);
        m_resetWindow->resize(420, 300);
    }
    QPointer<QVHiddenSpaceViewController> self(this);
    QVTestViewController *content = m_resetWindow->contentViewController();
    content->showWithPhoneNum(session().userInfo ? session().userInfo->userName : QString());
    content->setCompleteBlock([self](const QString &c, const QString &pw) {
        if (!self) return;
        // A reset sent keeps its window open for the answer; a closing (nothing to send) lets it go.
        const QVHiddenLockFlow::Step step = self->m_flow.resetCompleted(c, pw);
        if (step.request != QVHiddenLockFlow::Request::Reset) self->destoryResetPasswordWindow();
        self->apply(step);
    });
    appkit::WindowPlacement::show(m_resetWindow, QStringLiteral("resetPasswordWindow"), this);
}

void QVHiddenSpaceViewController::destoryResetPasswordWindow() {
    if (!m_resetWindow) return;
    QPointer<QVResetPasswordWindowController> w = m_resetWindow;
    // The member is cleared and the block removed before close(), so that the closing cannot
    // report back into the flow or enter this method again. The local pointer keeps the window
    // reachable for these last calls.
    m_resetWindow = nullptr;
    w->contentViewController()->setCompleteBlock({});
    w->close();
}

// ---- browsers and breadcrumb ----

void QVHiddenSpaceViewController::showBrowser() {
    // The root browser is made once and survives a lock; later unlocks reload its list from the
    // start. Delegate and keys are set before viewDidLoad(), so that reports made while loading
    // already have a receiver.
    if (!m_root) {
        const QVFileInfoPtr space = session().qvHiddenSpaceInfo;
        auto folder = std::make_shared<QVFileInfo>();
        // Without a stored space the root falls back to "/" in bucket 0.
        folder->path = space ? space->path : QStringLiteral("/");
        folder->userId = space ? space->userId : 0;
        folder->name = text(QStringLiteral("QV_Private_Title"));
        folder->isFolder = true;
        m_root = new QVHiddenSpaceDetailVC(folder, m_browsers);
        m_root->setSelectedDelegate(this);
        wireBrowserKeys(m_root);
        m_root->viewDidLoad();
        m_browsers->addWidget(m_root);
    } else {
        m_root->loadFileListWithStartIndex(0);
    }
    // This need not be the root: folders opened before a lock are still in m_opened, and the
    // deepest of them comes back to the front.
    m_browsers->setCurrentWidget(frontBrowser());
}

QList<QVHiddenSpaceDetailVC *> QVHiddenSpaceViewController::openedBrowsers() const {
    QList<QVHiddenSpaceDetailVC *> out;
    for (const auto &b : m_opened)
        if (b) out.append(b);
    return out;
}

QVHiddenSpaceDetailVC *QVHiddenSpaceViewController::frontBrowser() const {
    // Searches from the last folder opened towards the first and skips pointers whose browser is
    // gone. The root is the answer when none is left, and null when there is no root either.
    for (int i = int(m_opened.size()) - 1; i >= 0; --i)
        if (m_opened[i]) return m_opened[i];
    return m_root;
}

void QVHiddenSpaceViewController::hiddenSpaceFileControllerDidPush(QVHiddenSpaceDetailVC *browser) {
    if (!browser) return;
    // A folder opened from a focused list (Return) keeps the keyboard in the lists.
    QWidget *focus = QApplication::focusWidget();
    // Focus is read before the stack switches, because hiding the old list moves the focus
    // elsewhere.
    const bool listFocused = focus != nullptr && m_browsers->isAncestorOf(focus);
    browser->setParent(m_browsers);
    wireBrowserKeys(browser);
    browser->viewDidLoad();
    m_browsers->addWidget(browser);
    m_browsers->setCurrentWidget(browser);
    // Each append here is matched by one breadcrumb item below, so item i names m_opened[i].
    // breadcrumbViewDidTapItemAtIndex() depends on the two staying in step.
    m_opened.append(browser);
    if (listFocused && browser->tableView()) browser->tableView()->setFocus();
    QList<RVBreadcrumbItemPtr> items = m_breadcrumb->items();
    auto item = std::make_shared<RVBreadcrumbItem>();
    item->title = browser->globalFileInfo()->name;
    items.append(item);
    m_breadcrumb->setItemsAnimated(items, true);
}

void QVHiddenSpaceViewController::wireBrowserKeys(QVHiddenSpaceDetailVC *browser) {
    QPointer<QVHiddenSpaceViewController> self(this);
    // The browser keeps this callback, so it holds the controller weakly. Whether the list has the
    // keyboard is noted before going up, and the front browser is asked for again afterwards,
    // because by then another one may be in front.
    browser->goToParent = [self] {
        if (!self) return;
        QVHiddenSpaceDetailVC *front = self->frontBrowser();
        const bool focused = front && front->tableView() && front->tableView()->hasFocus();
        if (!self->m_breadcrumb->goUpOneLevel()) return;
        if (QVHiddenSpaceDetailVC *now = self->frontBrowser(); focused && now && now->tableView())
            now->tableView()->setFocus();
    };
}

void QVHiddenSpaceViewController::closeOpenedBrowsers(int keep) {
    // Closes from the deepest folder upwards until `keep` remain; a negative value counts as 0.
    // With three open and keep 1, the third and second go and m_opened[0] comes to the front. Each
    // is taken off the list first, so frontBrowser() no longer finds it while it is being
    // dismissed.
    while (m_opened.size() > std::max(keep, 0)) {
        QPointer<QVHiddenSpaceDetailVC> b = m_opened.takeLast();
        if (b) {
            m_browsers->removeWidget(b);
            b->dismiss();
        }
    }
    QVHiddenSpaceDetailVC *front = frontBrowser();
    if (!front) return;
    m_browsers->setCurrentWidget(front);
    // The bar shows what the browser now in front has: its selection and whether it loads a page.
    const int selected = int(front->selectedRows().size());
    // The count is folded into the codes 0, 1 and 2, where 2 stands for two or more: five selected
    // rows give 2.
    hiddenSpaceTableViewSelectedRowWithType(selected == 0 ? 0 : selected == 1 ? 1 : 2);
    const QVListState *state = front->listState();
    // Loading counts as unfinished only when a state exists, is running and is not a Refresh.
    // Without a state, or during a Refresh, the button stays enabled.
    hiddenSpaceTableViewIsLoadingDataWithIsFinished(
        !(state && state->isRunning() && state->runningKind() != QVListState::Kind::Refresh));
}

void QVHiddenSpaceViewController::breadcrumbViewDidTapStartButton(RVBreadcrumbView *view) {
    view->setItemsAnimated({}, true);
    closeOpenedBrowsers(0);
}

void QVHiddenSpaceViewController::breadcrumbViewDidTapItemAtIndex(RVBreadcrumbView *, int index) {
    // Item 0 is the first folder below the root, so tapping index 0 keeps one browser and index 2
    // keeps three.
    closeOpenedBrowsers(index + 1);
}

void QVHiddenSpaceViewController::hiddenSpaceTableViewSelectedRowWithType(uint64_t type) {
    // Codes above 2 are ignored and leave the buttons as they were. One row and several rows
    // enable the same four actions.
    if (type > 2) return;
    for (QPushButton *b : {m_downloadButton, m_moveOutButton, m_moveWithinButton, m_deleteButton})
        b->setEnabled(type != 0);
}

void QVHiddenSpaceViewController::hiddenSpaceTableViewIsLoadingDataWithIsFinished(bool finished) {
    m_refreshButton->setEnabled(finished);
}

void QVHiddenSpaceViewController::answered() {
    // A logout sets the count to 0 while jobs may still be running; their late answers would take
    // it to -1, and the next request would then show no bubbles.
    m_waiting = std::max(0, m_waiting - 1);
    updateIndicator();
}

void QVHiddenSpaceViewController::updateIndicator() {
    // Only a face that waits for the device shows the bubbles, and only while it waits: never over the
    // password form, the lock view or the browser (which draws its own).
    using Face = QVHiddenLockFlow::Face;
    // The face decides together with the count, so an answer still owed does not cover a page the
    // user can work with.
    const Face f = m_flow.face();
    if (m_waiting > 0 && (f == Face::Checking || f == Face::Setting || f == Face::Unlocking))
        showAmazingLoading();
    else
        hiddenAmazingLoading();
}

void QVHiddenSpaceViewController::purgeHiddenPictures() {
    // Thumbnails and pictures of the hidden space outlive neither its unlocking nor the session.
    QVNasImageDownLibrary::purgeHiddenSpaceCache();
    QVHiddenSpaceCell::purgeThumbnails();
}

void QVHiddenSpaceViewController::loggedOut() {
    // The session has forgotten the space; nothing of it stays on screen or in memory.
    destoryResetPasswordWindow();
    purgeHiddenPictures();
    // The opened folders go before the root, because closeOpenedBrowsers() brings the root to the
    // front and reads its state. With m_root null afterwards, the next unlock builds a new browser
    // from the new session's space.
    closeOpenedBrowsers(0);
    if (m_root) {
        m_browsers->removeWidget(m_root);
        m_root->dismiss();
        m_root = nullptr;
    }
    m_breadcrumb->setItems({});
    emptyEntries();
    m_flow.loggedOut();
    // Returns the controller to its state before the first showing, so the next show event calls
    // load(). The count is cleared because answers from the old session no longer matter.
    m_loaded = false;
    m_waiting = 0;
    // Face::None falls to the default case: the blank page, with the bar visible but its buttons
    // hidden.
    showFace(QVHiddenLockFlow::Face::None);
    updateIndicator();
}
