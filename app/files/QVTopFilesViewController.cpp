/*
 * Runs the files screen as a stack of lists kept in step with a breadcrumb bar and a row of
 * buttons. viewDidLoad() has to run first, since it makes the buttons, the bar and the root list
 * that the other methods use. A folder or search list comes in through the DidPush notification to
 * filesControllerDidPush(), which adds a page, a stack entry and a crumb; taps on the bar take
 * them away again. After such a change the buttons are set for the list now in front, and its path
 * goes into the shared QVSingletonData.
 */
#include "files/QVTopFilesViewController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "QVNotifications.h"
#include "appkit/ImageNamed.h"
#include "listing/QVFileListing.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "session/QVSingletonData.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"

namespace {
QString text(const QString &key) {
    return QVPrivateTools::localizedOrKey(key);
}
}  // namespace

QVTopFilesViewController::QVTopFilesViewController(QWidget *parent) : BaseViewController(parent) {}

QVTopFilesViewController::~QVTopFilesViewController() {
    m_pushObserver.reset();
    m_searchObserver.reset();
}

void QVTopFilesViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setObjectName(QStringLiteral("QVTopFilesViewController"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *band = new QWidget(this);
    band->setObjectName(QStringLiteral("files.band"));
    auto *row = new QHBoxLayout(band);
    row->setContentsMargins(12, 4, 12, 0);
    row->setSpacing(4);
    // The rows stand in on-screen order, while b picks the slot in m_buttons. A Button without a
    // row would leave its slot null, and the code below uses the slots unchecked.
    struct B {
        Button b;
        const char *image;
        const char *key;
        const char *name;
    };
    const B buttons[] = {
        {NewFolder, "toolbar_btn_newfolder", "QV_Task_Build_NewFolder", "files.newFolder"},
        {Download, "toolbar_btn_download", "QV_Task_Download_Mobile", "files.download"},
        {Copy, "toolbar_btn_copy", "QV_MAC_Copy_To", "files.copy"},
        {Move, "toolbar_btn_move", "QV_MAC_Cut_To", "files.move"},
        {Delete, "toolbar_btn_delete", "QV_Task_Delete", "files.delete"},
        {Share, "toolbar_btn_share", "QV_Task_Share", "files.share"},
        {HiddenSpace, "toolbar_btn_hidden", "QV_Private_Title", "files.hiddenSpace"},
        {CharSort, "toolbar_btn_sort_name", "QV_Files_Sort_Name", "files.sortByName"},
        {TimeSort, "toolbar_btn_sort_time", "QV_Files_Sort_Time", "files.sortByTime"},
        {Refresh, "toolbar_btn_refresh", "QV_Files_Refresh", "files.refresh"},
    };
    for (const B &b : buttons) {
        if (b.b == CharSort) row->addStretch(1);
        auto *t = new QToolButton(band);
        t->setObjectName(QString::fromLatin1(b.name));
        t->setIcon(QIcon(appkit::imageNamed(QString::fromLatin1(b.image))));
        t->setIconSize(QSize(20, 20));
        t->setAutoRaise(true);
        t->setToolTip(text(QString::fromLatin1(b.key)));
        if (b.b == NewFolder) {
            t->setText(text(QString::fromLatin1(b.key)));
            t->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
        row->addWidget(t);
        m_buttons[b.b] = t;
    }
    m_buttons[CharSort]->setCheckable(true);
    m_buttons[TimeSort]->setCheckable(true);
    const bool byTime =
        QVFileListing::sequenceType(*plat::Defaults::standard()) == QVFileListing::kSequenceByTime;
    m_buttons[CharSort]->setChecked(!byTime);
    m_buttons[TimeSort]->setChecked(byTime);
    column->addWidget(band);

    m_bread = new RVBreadcrumbView(QString(), QRect(0, 0, 600, RVBreadcrumbView::kHeight), this);
    m_bread->setObjectName(QStringLiteral("files.breadcrumb"));
    m_bread->setDelegate(this, this);
    auto *breadRow = new QHBoxLayout;
    breadRow->setContentsMargins(12, 2, 12, 2);
    breadRow->addWidget(m_bread, 1);
    column->addLayout(breadRow);

    m_lists = new QStackedWidget(this);
    column->addWidget(m_lists, 1);

    connect(m_buttons[Refresh], &QToolButton::clicked, this, [this] { frontList()->refreshList(); });
    connect(m_buttons[NewFolder], &QToolButton::clicked, this,
            [this] { frontList()->addNewFolderOperation(); });
    // The two sort buttons are a pair: a click on the chosen one keeps it chosen and reloads nothing.
    for (Button b : {CharSort, TimeSort})
        connect(m_buttons[b], &QToolButton::clicked, this, [this, b](bool checked) {
            if (!checked) {
                m_buttons[b]->setChecked(true);
                return;
            }
            sortBy(b == TimeSort ? QVFileListing::kSequenceByTime : QVFileListing::kSequenceByName);
        });
    const std::pair<Button, uint64_t> actions[] = {
        {Download, QVFilesViewController::Download}, {Copy, QVFilesViewController::Copy},
        {Move, QVFilesViewController::Move},         {Delete, QVFilesViewController::Delete},
        {Share, QVFilesViewController::Share},       {HiddenSpace, QVFilesViewController::HiddenSpace}};
    // Button and QVFilesViewController number their actions separately, so the pairs translate one
    // into the other. type = type makes a plain copy, as a structured binding can't be captured
    // directly before C++20.
    for (const auto &[b, type] : actions)
        connect(m_buttons[b], &QToolButton::clicked, this, [this, type = type] { act(type); });
    tableViewSelectedRowWithType(0);

    auto &center = plat::NotificationCenter::defaultCenter();
    QPointer<QVTopFilesViewController> self(this);
    m_pushObserver = center.addObserver(
        QString::fromLatin1(kNotif_com_qvNas_filesController_DidPush), this,
        [self](const plat::Notification &n) {
            auto *list = qobject_cast<QVFilesViewController *>(n.object.value<QObject *>());
            if (self && list) self->filesControllerDidPush(list);
        },
        plat::Delivery::Main);
    m_searchObserver = center.addObserver(
        QString::fromLatin1(kNotif_com_qvNas_UserSearchInputEnd), this,
        [self](const plat::Notification &) {
            if (self) self->topCtrlShouldStartSearch();
        },
        plat::Delivery::Main);
    // The search closed elsewhere ("All files"): lists over search results go, back to the top.
    m_searchClosedObserver = center.addObserver(
        QString::fromLatin1(kNotif_com_qvNas_UserSearchClosed), this,
        [self](const plat::Notification &) {
            if (!self) return;
            // stack() returns a copy, so m_stack may be emptied during the call; the loop ends at
            // the first search list.
            for (QVFilesViewController *l : self->stack())
                if (l->listing().kind() == QVFileListing::Search) return self->m_bread->didTapStartButton();
        },
        plat::Delivery::Main);

    // The root list of the private space, made once.
    auto root = std::make_shared<QVFileInfo>();
    root->path = QStringLiteral("/");
    root->isFolder = true;
    // Read once for the root list, so privateUserId has to be set before the view loads.
    root->userId = QVSingletonData::sharedManager().privateUserId;
    // m_root is set and wired before its viewDidLoad(), because a loading report from there ends
    // in frontList(), which would be null without it.
    m_root = new QVFilesViewController(QVFileListing::Root, root, m_lists);
    wireList(m_root);
    m_root->viewDidLoad();
    m_lists->addWidget(m_root);
    setCurrentPathFrom(nullptr);
}

// Assigns the list's callbacks, so calling it again replaces them rather than adding more;
// setFileActionHandler() and the push of a search list both depend on that. The QPointers turn a
// late call into nothing once the controller is gone.
void QVTopFilesViewController::wireList(QVFilesViewController *list) {
    QPointer<QVTopFilesViewController> self(this);
    list->goToParent = [self] {
        if (self) self->goUpOneLevel();
    };
    list->tableViewSelectedRowWithType = [self](uint64_t type) {
        if (self) self->tableViewSelectedRowWithType(type);
    };
    list->tableViewIsLoadingDataWithIsFinished = [self](bool finished) {
        if (self) self->tableViewIsLoadingDataWithIsFinished(finished);
    };
    QPointer<QVFilesViewController> l(list);
    // Without a handler of its own, each list acts on its rows through its file actions.
    if (!m_actions) {
        list->fileActionHandler = nullptr;
        return;
    }
    list->fileActionHandler = [self, l](uint64_t type, int row) {
        if (self && l && self->m_actions) self->m_actions(l, type, row);
    };
}

void QVTopFilesViewController::setFileActionHandler(
    std::function<void(QVFilesViewController *, uint64_t, int)> handler) {
    // Works before viewDidLoad() too: no list exists yet, and wireList() reads m_actions when the
    // root is made. An empty handler gives the lists their own actions back.
    m_actions = std::move(handler);
    for (QVFilesViewController *l : stack()) wireList(l);
    if (m_root) wireList(m_root);
}

// Lists deleted elsewhere are left out, so the result can be shorter than m_stack: with the middle
// one of three gone it holds two. Its positions therefore needn't match the breadcrumb's.
QList<QVFilesViewController *> QVTopFilesViewController::stack() const {
    QList<QVFilesViewController *> out;
    for (const auto &p : m_stack)
        if (p) out.append(p.data());
    return out;
}

// Searches from the newest entry down and passes over deleted lists; before viewDidLoad() has made
// the root, the result is null.
QVFilesViewController *QVTopFilesViewController::frontList() const {
    for (auto it = m_stack.crbegin(); it != m_stack.crend(); ++it)
        if (*it) return it->data();
    return m_root;
}

void QVTopFilesViewController::act(uint64_t type) {
    if (m_actions)
        m_actions(frontList(), type, -1);
    else if (QVFilesViewController *list = frontList())
        list->performMenuAction(type, -1);
}

void QVTopFilesViewController::goUpOneLevel() {
    // The list going away had the focus: the list now in front takes it.
    const bool focused = frontList()->tableView() && frontList()->tableView()->hasFocus();
    if (!m_bread->goUpOneLevel()) return;
    if (QVFilesViewController *front = frontList(); focused && front->tableView())
        front->tableView()->setFocus();
}

void QVTopFilesViewController::setCurrentPathFrom(QVFilesViewController *list) {
    QVSingletonData &s = QVSingletonData::sharedManager();
    if (!list)
        s.currentPresentCtrlPathInfo = QVNasPathInfo::sharePath(QStringLiteral("/"), s.privateUserId);
    else
        s.currentPresentCtrlPathInfo =
            QVNasPathInfo::sharePath(list->listing().folder()->path, list->listing().folder()->userId);
}

void QVTopFilesViewController::filesControllerDidPush(QVFilesViewController *list) {
    // A repeated push would add a second crumb and stack entry for the same list, and the root has
    // neither.
    if (m_stack.contains(list) || list == m_root) return;
    const bool search = list->listing().kind() == QVFileListing::Search;
    // The folder list reports to the bar directly, and the bar's actions reach it.
    wireList(list);
    list->setParent(m_lists);
    m_lists->addWidget(list);
    // A folder opened from a focused list (Return) keeps the keyboard in the lists.
    QWidget *focus = QApplication::focusWidget();
    // Asked before the page changes, because hiding the old page moves the focus away.
    const bool listFocused = focus != nullptr && m_lists->isAncestorOf(focus);
    m_lists->setCurrentWidget(list);
    list->show();
    m_stack.append(list);
    if (listFocused && !search && list->tableView()) list->tableView()->setFocus();
    auto item = std::make_shared<RVBreadcrumbItem>();
    item->title = list->listing().folder()->name;
    // Folders extend the bar and search results start it afresh: with A and B shown, opening C
    // gives A, B, C, while a search leaves the single result crumb. That matches m_stack, which
    // backToRoot() emptied before the search list was made.
    QList<RVBreadcrumbItemPtr> items = search ? QList<RVBreadcrumbItemPtr>{} : m_bread->items();
    items.append(item);
    m_bread->setItemsAnimated(items, true);
    m_buttons[NewFolder]->setEnabled(!search);
    m_buttons[Refresh]->setVisible(!search);
    m_buttons[CharSort]->setVisible(!search);
    m_buttons[TimeSort]->setVisible(!search);
    setCurrentPathFrom(list);
}

void QVTopFilesViewController::breadcrumbViewDidTapStartButton(RVBreadcrumbView *view) {
    (void)view;
    backToRoot(true);
}

void QVTopFilesViewController::backToRoot(bool userLeaves) {
    QVSingletonData &s = QVSingletonData::sharedManager();
    PLAT_LOG(::plat::LogLevel::Info, "QV_APP",
             QStringLiteral("breadcrumb start: search key set %1, %2 lists")
                 .arg(s.searchKey.isNull() ? 0 : 1)
                 .arg(m_stack.size()));
    // The stack is copied and closesSearch worked out before anything is removed; afterwards
    // neither the lists nor their kind could be reached through m_stack.
    const QList<QVFilesViewController *> lists = stack();
    // Only a user leaving the results closes the search (the search field empties with it); a new search
    // taking their place keeps the key just typed.
    const bool closesSearch = userLeaves && !s.searchKey.isNull() && lists.size() == 1 &&
                              lists.front()->listing().kind() == QVFileListing::Search;
    m_bread->setItemsAnimated({}, true);
    for (QVFilesViewController *l : lists) {
        // removeWidget() takes the page out of the layout but leaves it a child of m_lists, so
        // dismiss() must follow.
        m_lists->removeWidget(l);
        l->dismiss();
    }
    m_stack.clear();
    m_lists->setCurrentWidget(m_root);
    showBarFor(m_root);
    setCurrentPathFrom(nullptr);
    // Said once the lists are gone: whoever hears it finds no search left to close.
    if (closesSearch)
        plat::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(kNotif_com_qvNas_UserSearchClosed));
}

void QVTopFilesViewController::showBarFor(QVFilesViewController *list) {
    // The bar shows what the list in front has: its selection and whether it is loading a page.
    if (!list) return;
    tableViewSelectedRowWithType(list->selectionType());
    // This reads the kind from frontList(), so m_stack has to be trimmed before showBarFor() is
    // called.
    tableViewIsLoadingDataWithIsFinished(!list->isLoadingPage());
}

void QVTopFilesViewController::breadcrumbViewDidTapItemAtIndex(RVBreadcrumbView *view, int index) {
    (void)view;
    // Index 0 is the first level above the root, so index + 1 entries remain: with three open, a
    // tap on 0 removes two and a tap on 2 removes none. A deleted list still takes up an entry and
    // is popped without a dismiss.
    while (m_stack.size() > index + 1) {
        QPointer<QVFilesViewController> l = m_stack.takeLast();
        if (l) {
            m_lists->removeWidget(l);
            l->dismiss();
        }
    }
    QVFilesViewController *front = frontList();
    m_lists->setCurrentWidget(front);
    showBarFor(front);
    setCurrentPathFrom(front == m_root ? nullptr : front);
}

void QVTopFilesViewController::topCtrlShouldStartSearch() {
    backToRoot(false);
    // An empty key ends here, after the old lists have gone, so the root stays in front.
    if (::isEmpty(QVSingletonData::sharedManager().searchKey)) return;
    auto result = std::make_shared<QVFileInfo>();
    result->name = text(QStringLiteral("QV_Search_Remind_Result"));
    auto *list = new QVFilesViewController(QVFileListing::Search, result, m_lists);
    wireList(list);
    list->viewDidLoad();
    // Goes through the same notification as a folder list, so filesControllerDidPush() does the
    // page, stack entry and crumb for both.
    plat::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(kNotif_com_qvNas_filesController_DidPush), QVariant::fromValue<QObject *>(list));
}

void QVTopFilesViewController::sortBy(int64_t sequenceType) {
    QToolButton *chosen = m_buttons[sequenceType == QVFileListing::kSequenceByTime ? TimeSort : CharSort];
    QToolButton *other = m_buttons[sequenceType == QVFileListing::kSequenceByTime ? CharSort : TimeSort];
    // setChecked() emits toggled but not clicked, so the click handlers that call sortBy() don't
    // run again.
    chosen->setChecked(true);
    other->setChecked(false);
    // Stored before the reload so the new order is in place when the list loads; viewDidLoad()
    // reads the same setting to check the right button next time. Lists further down aren't
    // reloaded here.
    QVFileListing::setSequenceType(*plat::Defaults::standard(), sequenceType);
    frontList()->loadData();
}

void QVTopFilesViewController::tableViewSelectedRowWithType(uint64_t type) {
    // 0 hides the six file actions, 1 and 2 show them, and a larger value leaves them as they are.
    if (type > 2) return;
    const bool show = type != 0;
    for (Button b : {Download, Copy, Move, Delete, Share, HiddenSpace}) m_buttons[b]->setVisible(show);
}

// While a page loads, sorting and Refresh are hidden and New Folder is disabled; a search in front
// keeps them so even once loading has finished.
void QVTopFilesViewController::tableViewIsLoadingDataWithIsFinished(bool finished) {
    const bool search = frontList()->listing().kind() == QVFileListing::Search;
    m_buttons[CharSort]->setVisible(finished && !search);
    m_buttons[TimeSort]->setVisible(finished && !search);
    m_buttons[Refresh]->setVisible(finished && !search);
    m_buttons[NewFolder]->setEnabled(finished && !search);
}
