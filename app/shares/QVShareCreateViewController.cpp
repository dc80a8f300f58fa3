/*
 * Builds the share window and carries one share from its options to a link. openShareWindow
 * creates the window, lets viewDidLoad build the four pages, shows it and then hands over the
 * files. The sure button turns the check box pairs into two numbers, sends the request and brings
 * the answer back to the main queue, where showView fills the page that fits. m_shareFileInfo
 * holds the created link; it is cleared before a request goes out, and the copy buttons read it
 * rather than the text fields. viewDidLoad has to run before the pages are used, since it creates
 * their widgets.
 */
#include "shares/QVShareCreateViewController.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "appkit/PlainWidgets.h"
#include "appkit/WindowPlacement.h"
#include "jobs/QVRequestJob.h"
#include "platform/MainQueue.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shares/QVShareWindowController.h"
#include "shares/logic/QVShareTexts.h"
#include "shares/logic/QVShareViewController.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVReplyData.h"

namespace {
QString loc(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

QLabel *heading(QWidget *parent, const char *key) {
    auto *l = new QLabel(loc(key), parent);
    QFont f = l->font();
    f.setPixelSize(16);
    f.setBold(true);
    l->setFont(f);
    l->setWordWrap(true);
    return l;
}

// The line under a heading that names what is shared (filled in by setupSharedFilesWithArray).
QLabel *whatLabel(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setObjectName(QStringLiteral("shareWhat"));
    // A file name may hold angle brackets; as plain text the label does not read them as rich
    // text.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLineEdit *readOnlyField(QWidget *parent, const char *objectName) {
    auto *f = new QLineEdit(parent);
    f->setObjectName(QString::fromLatin1(objectName));
    f->setReadOnly(true);
    // Turns off the line edit's standard menu: the field then only reports where a menu was asked
    // for, in its own coordinates.
    f->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(f, &QLineEdit::customContextMenuRequested, f, [f](const QPoint &at) {
        QMenu *menu = QVShareCreateViewController::textFieldMenu(f);
        // A new menu is built for each request, so it deletes itself on closing; otherwise the
        // menus would pile up as children of the field.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // popup returns at once instead of running an event loop of its own, and it wants screen
        // coordinates.
        menu->popup(f->mapToGlobal(at));
    });
    return f;
}

QPushButton *button(QWidget *parent, const char *objectName, const char *key) {
    auto *b = new QPushButton(loc(key), parent);
    b->setObjectName(QString::fromLatin1(objectName));
    return b;
}

// The seam the file browser calls: each share action opens a new window.
class QVShareWindowOpener final : public QVShareViewController {
  public:
    // An owner that is not a widget turns into null in the cast, and the window then opens without
    // an owner.
    void setupSharedFilesWithArray(const QList<QVFileInfoPtr> &array) override {
        QVShareCreateViewController::openShareWindow(array, qobject_cast<QWidget *>(owner()));
    }
};

// The share window opened last. The QPointer turns null once that window is deleted, so a window
// the user has already closed is not touched again.
QPointer<QWidget> &lastShareWindow() {
    static QPointer<QWidget> w;
    return w;
}
}  // namespace

QVShareCreateViewController::QVShareCreateViewController(QWidget *parent) : QWidget(parent) {}

void QVShareCreateViewController::viewDidLoad() {
    setObjectName(QStringLiteral("QVShareViewController"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_views = new QStackedWidget(this);
    outer->addWidget(m_views);

    // Options.
    auto *first = new QWidget(m_views);
    first->setObjectName(QStringLiteral("firstShareView"));
    auto *fl = new QVBoxLayout(first);
    fl->setContentsMargins(32, 28, 32, 24);
    fl->setSpacing(12);
    fl->addWidget(heading(first, "QV_Share_Create_Title"));
    // The label of each page that names the files is collected here and filled later by
    // setupSharedFilesWithArray.
    m_whatLabels << whatLabel(first);
    fl->addWidget(m_whatLabels.last());
    fl->addWidget(new QLabel(loc("QV_Share_Kind"), first));
    m_firstSecretCheckBox = new QCheckBox(loc("QV_Share_With_Password"), first);
    m_firstSecretCheckBox->setObjectName(QStringLiteral("firstSecretCheckBox"));
    m_firstPublicCheckBox = new QCheckBox(loc("QV_Share_Public"), first);
    m_firstPublicCheckBox->setObjectName(QStringLiteral("firstPublicCheckBox"));
    fl->addWidget(m_firstSecretCheckBox);
    fl->addWidget(m_firstPublicCheckBox);
    fl->addSpacing(8);
    fl->addWidget(new QLabel(loc("QV_Share_Validity"), first));
    m_sevenInvalidCheckBox = new QCheckBox(loc("QV_Share_Seven_Days"), first);
    m_sevenInvalidCheckBox->setObjectName(QStringLiteral("sevenInvalidCheckBox"));
    m_forererInvalidCheckBox = new QCheckBox(loc("QV_Share_Permanent"), first);
    m_forererInvalidCheckBox->setObjectName(QStringLiteral("forererInvalidCheckBox"));
    fl->addWidget(m_sevenInvalidCheckBox);
    fl->addWidget(m_forererInvalidCheckBox);
    fl->addStretch(1);
    auto *fb = new QHBoxLayout;
    QPushButton *cancel0 = button(first, "firstCancelButton", "QV_Control_Cancel");
    QPushButton *sure = button(first, "firstSureButton", "QV_Share_Create");
    sure->setDefault(true);
    fb->addStretch(1);
    fb->addWidget(cancel0);
    fb->addWidget(sure);
    fl->addLayout(fb);
    // The pages must be added in the order of the View enum, because showView and shownView use
    // its values as stack indexes: options 0, password link 1, public link 2, failure 3.
    m_views->addWidget(first);
    // The safer choice first: a password and a limited time.
    m_firstSecretCheckBox->setChecked(true);
    m_sevenInvalidCheckBox->setChecked(true);

    // Link and password.
    auto *secret = new QWidget(m_views);
    secret->setObjectName(QStringLiteral("secretShareView"));
    auto *sl = new QVBoxLayout(secret);
    sl->setContentsMargins(32, 28, 32, 24);
    sl->setSpacing(10);
    sl->addWidget(heading(secret, "QV_Share_Created"));
    m_whatLabels << whatLabel(secret);
    sl->addWidget(m_whatLabels.last());
    sl->addWidget(new QLabel(loc("QV_Share_Link_Label"), secret));
    m_secretLinkTextField = readOnlyField(secret, "secretLinkTextField");
    sl->addWidget(m_secretLinkTextField);
    sl->addWidget(new QLabel(loc("QV_Share_Password_Label"), secret));
    m_secretPasswordTextField = readOnlyField(secret, "secretPasswordTextField");
    sl->addWidget(m_secretPasswordTextField);
    sl->addStretch(1);
    QPushButton *copyBoth = button(secret, "secretCopyButton", "QV_Share_Copy_Link_Password");
    copyBoth->setDefault(true);
    QPushButton *copyLink = button(secret, "secretCopyLinkOnlyButton", "QV_Share_Copy_Link_Only");
    QPushButton *cancel1 = button(secret, "secretCancelButton", "QV_Control_Close");
    auto *sb = new QHBoxLayout;
    sb->addWidget(cancel1);
    sb->addStretch(1);
    sb->addWidget(copyLink);
    sb->addWidget(copyBoth);
    sl->addLayout(sb);
    m_views->addWidget(secret);

    // Public link.
    auto *pub = new QWidget(m_views);
    pub->setObjectName(QStringLiteral("publicShareView"));
    auto *pl = new QVBoxLayout(pub);
    pl->setContentsMargins(32, 28, 32, 24);
    pl->setSpacing(10);
    pl->addWidget(heading(pub, "QV_Share_Created"));
    m_whatLabels << whatLabel(pub);
    pl->addWidget(m_whatLabels.last());
    pl->addWidget(new QLabel(loc("QV_Share_Link_Label"), pub));
    m_publicLinkTextField = readOnlyField(pub, "publicLinkTextField");
    pl->addWidget(m_publicLinkTextField);
    pl->addStretch(1);
    QPushButton *copyPublic = button(pub, "publicButton", "QV_Share_Copy_Link");
    copyPublic->setDefault(true);
    QPushButton *cancel2 = button(pub, "publicCancelButton", "QV_Control_Close");
    auto *pb = new QHBoxLayout;
    pb->addWidget(cancel2);
    pb->addStretch(1);
    pb->addWidget(copyPublic);
    pl->addLayout(pb);
    m_views->addWidget(pub);

    // Failure.
    auto *error = new QWidget(m_views);
    error->setObjectName(QStringLiteral("errorShareView"));
    auto *el = new QVBoxLayout(error);
    el->setContentsMargins(32, 28, 32, 24);
    el->addStretch(1);
    QLabel *message = heading(error, "QV_Share_Create_Failed");
    message->setAlignment(Qt::AlignCenter);
    el->addWidget(message);
    el->addStretch(1);
    QPushButton *cancel3 = button(error, "errorCancelButton", "QV_Control_Close");
    auto *eb = new QHBoxLayout;
    eb->addStretch(1);
    eb->addWidget(cancel3);
    el->addLayout(eb);
    m_views->addWidget(error);

    // clicked is not sent by setChecked, so an action that sets the other box of its pair does not
    // set off that box's action in turn.
    connect(m_firstSecretCheckBox, &QCheckBox::clicked, this, [this] { firstSecretCheckBoxAction(); });
    connect(m_firstPublicCheckBox, &QCheckBox::clicked, this, [this] { firstPublicCheckBoxAction(); });
    connect(m_forererInvalidCheckBox, &QCheckBox::clicked, this,
            [this] { firstForeverInvalidButtonAction(); });
    connect(m_sevenInvalidCheckBox, &QCheckBox::clicked, this, [this] { firstSevenInvalidButtonAction(); });
    connect(sure, &QPushButton::clicked, this, [this] { firstSureButtonAction(); });
    connect(copyBoth, &QPushButton::clicked, this, [this] { secretCopyButtonAction(); });
    // The public page shares the action of the password page; what gets copied depends on the
    // password held in m_shareFileInfo, not on the page.
    connect(copyPublic, &QPushButton::clicked, this, [this] { secretCopyButtonAction(); });
    connect(copyLink, &QPushButton::clicked, this, [this] { copyLinkOnlyAction(); });
    for (QPushButton *c : {cancel0, cancel1, cancel2, cancel3})
        connect(c, &QPushButton::clicked, this, [this] { cancelButtonAction(); });
    // 400 points square, wider where a language's buttons need it.
    setFixedSize(std::max(400, m_views->sizeHint().width()), 400);
    showView(OptionsView);
}

// Gives -1 until viewDidLoad has built the pages.
int QVShareCreateViewController::shownView() const {
    return m_views ? m_views->currentIndex() : -1;
}

// Call it after viewDidLoad, which creates the labels, and once the widget has its width, which
// decides how much of a name fits. A null entry is left out of the text but stays in
// m_sharedFiles, where the request skips it.
void QVShareCreateViewController::setupSharedFilesWithArray(const QList<QVFileInfoPtr> &array) {
    m_sharedFiles = array;
    QStringList names;
    for (const QVFileInfoPtr &e : array)
        if (e) names << e->name;
    for (QLabel *l : std::as_const(m_whatLabels)) {
        // A long name is cut in its middle, so that the line keeps its words and the count.
        const QFontMetrics fm = l->fontMetrics();
        // Building the text with the names emptied leaves just the words around them, and their
        // width is taken off the room for a name. With a widget 400 wide and words 120 wide, 400 -
        // 64 - 120 leaves 216. The 64 is the page's two side margins of 32, and a name gets at
        // least 60 however long the words are.
        const QString frame = sharetext::sharedWhat(names, [](const QString &) { return QString(); });
        const int room = std::max(60, width() - 64 - fm.horizontalAdvance(frame));
        l->setText(sharetext::sharedWhat(
            names, [&](const QString &n) { return fm.elidedText(n, Qt::ElideMiddle, room); }));
        // The tooltip holds the names uncut, one to a line.
        l->setToolTip(names.join(QLatin1Char('\n')));
    }
}

// The fields are filled from m_shareFileInfo at each switch, so a success without link data shows
// empty fields and not an earlier link. The options and failure pages need no data.
void QVShareCreateViewController::showView(int view) {
    if (view == SecretView) {
        m_secretLinkTextField->setText(m_shareFileInfo ? m_shareFileInfo->shareUrl : QString());
        m_secretPasswordTextField->setText(m_shareFileInfo ? m_shareFileInfo->sharePw : QString());
    } else if (view == PublicView) {
        m_publicLinkTextField->setText(m_shareFileInfo ? m_shareFileInfo->shareUrl : QString());
    }
    m_views->setCurrentIndex(view);
}

// The pairs act as radio buttons: a click sets the other of its pair to the opposite.
void QVShareCreateViewController::firstSecretCheckBoxAction() {
    // Clicking the box that is already ticked clears it and ticks the other, so exactly one of the
    // pair is on after a click.
    m_firstPublicCheckBox->setChecked(!m_firstSecretCheckBox->isChecked());
}
void QVShareCreateViewController::firstPublicCheckBoxAction() {
    m_firstSecretCheckBox->setChecked(!m_firstPublicCheckBox->isChecked());
}
void QVShareCreateViewController::firstForeverInvalidButtonAction() {
    m_sevenInvalidCheckBox->setChecked(!m_forererInvalidCheckBox->isChecked());
}
void QVShareCreateViewController::firstSevenInvalidButtonAction() {
    m_forererInvalidCheckBox->setChecked(!m_sevenInvalidCheckBox->isChecked());
}

// Starts the creation and returns; the outcome arrives through done, which takes down the load box
// and picks the page. A service that has not started goes the same way with a null reply, so there
// is one path for failures.
void QVShareCreateViewController::firstSureButtonAction() {
    const int64_t shape = sharetext::shapeType(m_firstSecretCheckBox->isChecked());
    const int64_t invalid = sharetext::invalidType(m_forererInvalidCheckBox->isChecked());
    // The old link goes first, so that a failed attempt leaves nothing behind for the copy
    // buttons.
    m_shareFileInfo.reset();
    QVPrivateTools::showLoadBoxWithShowText(QString(), this);
    // The service takes a list of the base type, so the entries are copied over one by one, and
    // null ones are dropped on the way.
    QList<QVNasFileInfoPtr> files;
    for (const QVFileInfoPtr &f : m_sharedFiles)
        if (f) files.append(f);
    // The user may close the window while the request runs, which deletes this object; self is
    // therefore tested again on the main queue.
    QPointer<QVShareCreateViewController> self(this);
    auto done = [self](const QVNasResponseInfoPtr &r) {
        // Widgets may only be touched on the main thread, so the answer is posted there whichever
        // thread delivers it.
        plat::MainQueue::post(self.data(), [self, r] {
            if (!self) return;
            QVPrivateTools::hideLoadBoxWithShowText(QString());
            // A missing reply and a non-zero code end on the same failure page.
            if (!r || r->responseCode != 0) return self->showView(ErrorView);
            self->m_shareFileInfo = qvReplyData<QVNasShareFileInfoPtr>(r);
            self->showView(self->m_firstSecretCheckBox->isChecked() ? SecretView : PublicView);
        });
    };
    // Before the SDK service has started the services throw: the creation fails as a request would.
    if (!QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().isStartService()) return done(nullptr);
    // The files and both numbers are captured by value, so the request needs nothing from this
    // widget once it is made.
    qvSendDeviceRequest(
        [files, shape, invalid](QVJobDone answered, auto) {
            return QVSingletonInterfaceManage::sharedManager()
                .qVNasStorageService()
                ->qvNasCreateShareByFileList(files, shape, invalid, std::move(answered));
        },
        std::move(done));
}

void QVShareCreateViewController::copyText(const QString &text) {
    // With nothing to copy the clipboard keeps what it held, and the user is told that the
    // operation failed.
    if (text.isEmpty()) {
        QVPrivateTools::showLoadBoxAutoDisappearWithShowText(loc("QV_SetUI_Failed_Operation"), this, false);
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    QVPrivateTools::showLoadBoxAutoDisappearWithShowText(loc("QV_SetUI_Success_Operation"), this, false);
}

void QVShareCreateViewController::secretCopyButtonAction() {
    const QString url = m_shareFileInfo ? m_shareFileInfo->shareUrl : QString();
    const QString pw = m_shareFileInfo ? m_shareFileInfo->sharePw : QString();
    copyText(sharetext::clipboardText(url, pw));
}

// Passes an empty password in place of the real one, so the password cannot end up in the copied
// text.
void QVShareCreateViewController::copyLinkOnlyAction() {
    const QString url = m_shareFileInfo ? m_shareFileInfo->shareUrl : QString();
    copyText(sharetext::clipboardText(url, QString()));
}

// As content of a share window this closes the whole window, which openShareWindow has marked for
// deletion on close. When the widget is itself the top level it is only hidden, so its creator
// still holds a live object.
void QVShareCreateViewController::cancelButtonAction() {
    QWidget *w = window();
    if (w != nullptr && w != this)
        w->close();
    else
        hide();
}

// The menu is returned without being shown and is a child of the field. It lives as long as the
// field unless the caller arranges otherwise, as readOnlyField does with WA_DeleteOnClose.
QMenu *QVShareCreateViewController::textFieldMenu(QLineEdit *field) {
    auto *menu = new QMenu(QStringLiteral("Copy"), field);
    QAction *copy = menu->addAction(loc("QV_Share_Field_Copy"));
    copy->setObjectName(QStringLiteral("copyAction"));
    copy->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    QPointer<QLineEdit> f(field);
    // Copies the whole text, whatever part is selected, and leaves the clipboard alone when the
    // field is empty.
    QObject::connect(copy, &QAction::triggered, menu, [f] {
        if (f && !f->text().isEmpty()) QGuiApplication::clipboard()->setText(f->text());
    });
    return menu;
}

QWidget *QVShareCreateViewController::openShareWindow(const QList<QVFileInfoPtr> &files, QWidget *owner) {
    // A new share replaces the window of the one before, which deletes itself on closing together
    // with its content.
    if (lastShareWindow()) lastShareWindow()->close();
    auto *window = new QVShareWindowController;
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto *content = new QVShareCreateViewController(window);
    content->viewDidLoad();
    window->setContentViewController(content);
    // Over the window it was asked from, which stays usable.
    appkit::tieToWindow(window, owner, Qt::NonModal);
    // The window is shown before the files are set, because the line that names them is cut to the
    // content's width.
    appkit::WindowPlacement::show(window, QStringLiteral("shareWindow"), owner);
    content->setupSharedFilesWithArray(files);
    lastShareWindow() = window;
    return window;
}

// The maker gives a new opener at each call. The opener keeps no data of its own; it passes the
// files straight on to openShareWindow.
void QVShareCreateViewController::installAsShareView() {
    QVShareViewController::setMaker([] { return std::make_shared<QVShareWindowOpener>(); });
}
