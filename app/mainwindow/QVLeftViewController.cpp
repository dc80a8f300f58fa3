/*
 * Builds the panel at the left of the main window and turns its clicks into session state and
 * uploads. A click on an entry goes through leftButtonAction, which lights the button and stores
 * the selected type in the session. Transfer counts arrive by notification and are read again on
 * the main thread, while device queries answer later through callbacks that first check that the
 * panel still exists. Uploading runs from the file panel through a short delay to a folder picker
 * and then to the transport manager. viewDidLoad makes the widgets, so it has to run before the
 * other methods of the panel.
 */
#include "mainwindow/QVLeftViewController.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEnterEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "QVNotifications.h"
#include "appkit/ImageNamed.h"
#include "appkit/OpenPanel.h"
#include "appkit/PlainWidgets.h"
#include "appkit/QVColors.h"
#include "appkit/WindowPlacement.h"
#include "jobs/QVRequestJob.h"
#include "mainwindow/logic/QVMainWindowTexts.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVOperateTransportManage.h"
#include "views/QVSelectPathWindowController.h"

namespace {

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

// In the button and badge classes below, a bare text() means the widget's own text; this function
// is what the panel's methods reach, with a key as argument.
QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

// The services exist only while the SDK service runs (the gallery has none): a query then fails.
bool servicesReady() {
    return QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().isStartService();
}

// `image` is the name for the unlit state; the lit state adds "_w", so "Share" becomes "Share_w".
// The place in the table is the tag minus 330, and entries() and the assignments in viewDidLoad
// rely on the same order.
struct Entry {
    const char *objectName;
    const char *image;
    const char *titleKey;
    uint64_t selectedType;
};
// By tag order (330..336).
constexpr Entry kEntries[] = {
    {"main.allFileBtn", "16", "QV_Main_All_Files", QVSelectedTypeAllFiles},
    {"main.uploadingBtn", "leftpanel_upload", "QV_Main_Uploading", QVSelectedTypeUploading},
    {"main.downloadingBtn", "leftpanel_download", "QV_Main_Downloading", QVSelectedTypeDownloading},
    {"main.transportFinishedBtn", "leftpanel_done", "QV_Main_Transport_Finished", QVSelectedTypeFinished},
    {"main.recycleBtn", "Recycle", "QV_Main_Recycle", QVSelectedTypeRecycleBin},
    {"main.hiddenSpaceBtn", "Private", "QV_Main_Hidden_Space", QVSelectedTypeHiddenSpace},
    {"main.shareBtn", "Share", "QV_Main_Share", QVSelectedTypeShareList},
};

// The panel is 20 wider than this, which is taken up by the left and right margins of 10.
constexpr int kEntryWidth = 180;
// Rows are 36 apart, so a button of 32 leaves a gap of 4 to the next.
constexpr int kEntryButtonHeight = 32;

}  // namespace

// ---- QVLeftPanelButton ----

QVLeftPanelButton::QVLeftPanelButton(QWidget *parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void QVLeftPanelButton::setImageName(const QString &name) {
    m_imageName = name;
    setIcon(QIcon(appkit::imageNamed(name)));
    update();
}

// Changes the colours but not the image; a caller that lights an entry also sets its "_w" image.
void QVLeftPanelButton::setOn(bool on) {
    m_on = on;
    update();
}

QSize QVLeftPanelButton::sizeHint() const {
    return {kEntryWidth, kEntryButtonHeight};
}

namespace {

// Painting and measuring both take their font from here. If they differed, textNeeds would report
// a size that is not the one drawn.
QFont entryTitleFont(const QFont &base) {
    QFont f = base;
    f.setPixelSize(14);
    return f;
}

// The image ends at 14 + 20 = 34, so the title starts 10 after it, and 8 stay free at the right:
// in a button 180 wide the title has 128, from 44 to 172.
QRect entryTitleRect(const QWidget *w) {
    return QRect(44, 0, w->width() - 52, w->height());
}

}  // namespace

QSize QVLeftPanelButton::textNeeds() const {
    const QFontMetrics fm(entryTitleFont(font()));
    return QSize(fm.horizontalAdvance(text()), fm.height());
}

QSize QVLeftPanelButton::textHas() const {
    return entryTitleRect(this).size();
}

void QVLeftPanelButton::enterEvent(QEnterEvent *event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void QVLeftPanelButton::leaveEvent(QEvent *event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Draws the whole button: background, image and title. The base class paints nothing here.
void QVLeftPanelButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // An entry that is on keeps the accent colour under the mouse as well. Hover and keyboard
    // focus share the lighter colour, which is also the sole sign of focus.
    if (m_on || m_hovered || hasFocus()) {
        QPainterPath path;
        path.addRoundedRect(r, 6, 6);
        p.fillPath(path, m_on ? QVColors::accent() : QVColors::selectedRow());
    }
    // Asking with the device pixel ratio gives an image with enough pixels for a dense screen; it
    // is still drawn 20 x 20 in logical units.
    const QPixmap pm = icon().pixmap(QSize(20, 20), devicePixelRatioF());
    const int iconY = (height() - 20) / 2;
    if (!pm.isNull()) p.drawPixmap(QRect(14, iconY, 20, 20), pm);
    p.setFont(entryTitleFont(font()));
    p.setPen(m_on ? QColor(Qt::white) : palette().color(QPalette::WindowText));
    const QRect textRect = entryTitleRect(this);
    // A title that is too long is cut in the middle, so its start and end stay readable.
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(text(), Qt::ElideMiddle, textRect.width()));
}

// ---- QVCountBadge ----

QVCountBadge::QVCountBadge(QWidget *parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    QFont f = font();
    f.setPixelSize(11);
    f.setBold(true);
    setFont(f);
}

// Takes over the drawing from QLabel; just the text, font and geometry of the label are used.
void QVCountBadge::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QVColors::accent());
    p.setPen(QPen(Qt::white, 1.5));  // stands out on a selected entry too
    // The inset of 0.75 is half the pen's width of 1.5, which keeps the white outline inside the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), kCornerRadius, kCornerRadius);
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- QVLeftViewController ----

QVLeftViewController::QVLeftViewController(QWidget *parent) : BaseViewController(parent) {}

QVLeftViewController::~QVLeftViewController() = default;

// In tag order, not in the order on screen, where share stands above hidden space and the recycle
// bin. The pointers are null until viewDidLoad has run.
QList<QVLeftPanelButton *> QVLeftViewController::entries() const {
    return {allFileBtn, uploadingBtn,   downloadingBtn, transportFinishedBtn,
            recycleBtn, hiddenSpaceBtn, shareBtn};
}

QVLeftPanelButton *QVLeftViewController::buttonForTag(int tag) const {
    // 330 gives index 0 and 336 gives index 6. Tags outside that range must stop here, because
    // at() requires a valid index.
    if (tag < kFirstTag || tag >= kFirstTag + kEntryCount) return nullptr;
    return entries().at(tag - kFirstTag);
}

// The order matters: the entries come before the badges, and the badges before the observer and
// the setup calls that use these widgets.
void QVLeftViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setObjectName(QStringLiteral("main.leftPanel"));
    setFixedWidth(kEntryWidth + 20);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(247, 248, 250));
    setPalette(pal);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 24, 10, 16);
    column->setSpacing(12);

    deviceNameLabel = appkit::plainLabel(this, 18, true);
    deviceNameLabel->setObjectName(QStringLiteral("main.device"));
    deviceNameLabel->setMinimumWidth(kEntryWidth);
    deviceNameLabel->setMaximumWidth(kEntryWidth);
    column->addWidget(deviceNameLabel);

    auto *upload = new QVLeftPanelButton(this);
    upload->setObjectName(QStringLiteral("main.upload"));
    upload->setText(text("QV_Main_Upload"));
    upload->setImageName(QStringLiteral("main_upload"));
    upload->setFixedSize(kEntryWidth, kEntryButtonHeight);
    upload->setOn(true);  // the panel's one call to action, always on the accent colour
    // Must follow setImageName, which sets an icon of its own; a later setImageName on this button
    // would undo it. The button is not among entries(), so clearAllButtonStateToOff leaves it lit.
    upload->setIcon(QIcon(appkit::imageNamed(QStringLiteral("leftpanel_upload_w"))));
    uploadButton = upload;
    connect(upload, &QAbstractButton::clicked, this, &QVLeftViewController::uploadButtonAction);
    column->addWidget(upload);

    // The entries are placed by hand: the hidden-space entry shows only when the device has it switched on,
    // and the recycle entry moves up into its place when it does not (checkIsSupportHiddenSpace).
    m_entryArea = new QWidget(this);
    m_entryArea->setFixedSize(kEntryWidth, kEntryHeight * kEntryCount);
    column->addWidget(m_entryArea);
    // Top to bottom: all files, uploading, downloading, finished, share, hidden space, recycle bin.
    const int row[kEntryCount] = {0, 1, 2, 3, 6, 5, 4};
    QList<QVLeftPanelButton *> made;
    for (int i = 0; i < kEntryCount; ++i) {
        auto *b = new QVLeftPanelButton(m_entryArea);
        b->setObjectName(QLatin1String(kEntries[i].objectName));
        b->setText(text(kEntries[i].titleKey));
        b->setImageName(QLatin1String(kEntries[i].image));
        // leftButtonAction reads this property to find the entry's place in the table.
        b->setProperty("tag", kFirstTag + i);
        // The recycle bin (index 4) goes to row 6 at y = 216, hidden space (index 5) to row 5 at y
        // = 180 and share (index 6) to row 4 at y = 144.
        b->setGeometry(0, row[i] * kEntryHeight, kEntryWidth, kEntryButtonHeight);
        connect(b, &QAbstractButton::clicked, this, [this, b] { leftButtonAction(b); });
        made << b;
    }
    allFileBtn = made[0];
    uploadingBtn = made[1];
    downloadingBtn = made[2];
    transportFinishedBtn = made[3];
    recycleBtn = made[4];
    hiddenSpaceBtn = made[5];
    shareBtn = made[6];
    // Uses the selected type directly as the offset from the first tag, so the types must be
    // numbered in table order. A type without an entry gives null and nothing is lit.
    if (QVLeftPanelButton *b = buttonForTag(kFirstTag + static_cast<int>(session().selectedType()))) {
        b->setOn(true);
        b->setImageName(b->imageName() + QStringLiteral("_w"));
    }

    // The badges share their parent with the entries, so updateTaskNumLabelLayer can place them
    // with the buttons' own coordinates. They stay hidden until a count above zero is read.
    for (QPointer<QLabel> *badge : {&uploadingTaskNunLab, &downloadingTaskNunLab}) {
        auto *l = new QVCountBadge(m_entryArea);
        l->hide();
        *badge = l;
    }
    uploadingTaskNunLab->setObjectName(QStringLiteral("main.uploadingCount"));
    downloadingTaskNunLab->setObjectName(QStringLiteral("main.downloadingCount"));

    column->addStretch(1);
    appVersionLabel = appkit::plainLabel(this, 11, false, QColor(136, 136, 136));
    appVersionLabel->setObjectName(QStringLiteral("main.versions"));
    appVersionLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    appVersionLabel->setMinimumHeight(appVersionLabel->fontMetrics().lineSpacing() * 3 +
                                      4);  // up to three lines
    column->addWidget(appVersionLabel);

    // Registered after the badges exist, because the callback leads to code that writes into them.
    m_countObserver = plat::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kNotif_QVTransportCountChangeNotification), this,
        [this](const plat::Notification &) { qv_transportAnimationChange(); });
    setupTopLabelInfo();
    setupBottomLabelInfo();
    checkIsSupportHiddenSpace();
}

// Reads the counts again on each show, without waiting for the next notification. The recycle
// entry is the lowest row in either layout, so hiding it leaves no gap between the others.
void QVLeftViewController::showEvent(QShowEvent *event) {
    BaseViewController::showEvent(event);
    qv_transportAnimationChange();
    // Only a device with the recycle-bin module (type 4) has the entry; without services (no device to
    // ask) the entry stays as placed.
    if (servicesReady()) recycleBtn->setVisible(QVPrivateTools::getDeviceModuleIsSupportByType(4));
}

void QVLeftViewController::setupTopLabelInfo() {
    const QVNasDeviceInfoPtr dev = session().currentDeviceInfo();
    const QString name = dev ? dev->dev_name : QString();
    // Cut to the label's fixed width, with the full name in the tooltip. Without a device both are
    // empty.
    deviceNameLabel->setText(deviceNameLabel->fontMetrics().elidedText(name, Qt::ElideMiddle, kEntryWidth));
    deviceNameLabel->setToolTip(name);
}

// Works in two steps: the application's version is shown at once, and the device's line is added
// when the reply comes. A repeated call drops the device's line until the new reply is in.
void QVLeftViewController::setupBottomLabelInfo() {
    const QString appLine = mainwindowtext::titledLine(text("QV_MAC_Application_Version"),
                                                       QCoreApplication::applicationVersion());
    appVersionLabel->setText(mainwindowtext::versionLabelText(appLine, std::nullopt));
    if (!servicesReady()) return;
    // The reply may come after the panel is gone; the pointer is then null and the callback
    // returns before it touches a label.
    QPointer<QVLeftViewController> self(this);
    qvSendDeviceRequest(
        [](QVJobDone done, auto) {
            return QVSingletonInterfaceManage::sharedManager()
                .qvNasDeviceUserService()
                ->qvNasGetDeviceVersion(std::move(done));
        },
        [self, appLine](const QVNasResponseInfoPtr &r) {
            if (!self) return;
            // A missing reply and a code other than 0 count as failure, and the label keeps the
            // application's line alone.
            if (!r || r->responseCode != 0) {
                self->appVersionLabel->setText(mainwindowtext::versionLabelText(appLine, std::nullopt));
                return;
            }
            const QString deviceLine =
                mainwindowtext::titledLine(text("QV_Admin_About_Device_Version"), r->responseData.toString());
            self->appVersionLabel->setText(mainwindowtext::versionLabelText(appLine, deviceLine));
        });
}

// Asks the device whether hidden space is switched on and arranges the lower entries by the
// answer. Without services, or when the query fails, they stay where viewDidLoad put them.
void QVLeftViewController::checkIsSupportHiddenSpace() {
    if (!servicesReady()) return;
    QPointer<QVLeftViewController> self(this);
    qvSendDeviceRequest(
        [](QVJobDone done, auto) {
            return QVSingletonInterfaceManage::sharedManager().qVNasStorageService()->qvNasGetHideSpaceEnable(
                std::move(done));
        },
        [self](const QVNasResponseInfoPtr &r) {
            if (!self || !r || r->responseCode != 0) return;
            // Places are worked out from the share entry, which is not moved here, so a repeated
            // call gives the same result. With share at y = 144, hidden space goes to 180 and the
            // recycle bin to 216; with hidden space off, the recycle bin goes to 180.
            const QRect share = self->shareBtn->geometry();
            if (r->responseData.toLongLong() != 0) {
                self->hiddenSpaceBtn->show();
                session().isOpenHideSpace = true;
                self->hiddenSpaceBtn->setGeometry(share.translated(0, kEntryHeight));
                self->recycleBtn->setGeometry(share.translated(0, 2 * kEntryHeight));
            } else {
                self->hiddenSpaceBtn->hide();
                self->recycleBtn->setGeometry(share.translated(0, kEntryHeight));
            }
        });
}

// Clears the entries before it looks up the tag. A null sender counts as tag 0, which has no
// entry: nothing is lit then, and the session keeps its type.
void QVLeftViewController::leftButtonAction(QAbstractButton *sender) {
    clearAllButtonStateToOff();
    const int tag = sender != nullptr ? sender->property("tag").toInt() : 0;
    QVLeftPanelButton *b = buttonForTag(tag);
    if (b == nullptr) return;
    b->setOn(true);
    b->setImageName(QLatin1String(kEntries[tag - kFirstTag].image) + QStringLiteral("_w"));
    // Stored before the notification below is posted, so whoever hears that the search closed
    // already finds the new type.
    session().setSelectedType(kEntries[tag - kFirstTag].selectedType);
    // "All files" is no search: the search closes (its field empties), and the files leave search results
    // (also a folder opened from them) for the space's top.
    if (kEntries[tag - kFirstTag].selectedType == QVSelectedTypeAllFiles)
        plat::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(kNotif_com_qvNas_UserSearchClosed));
}

// Walks entries() and kEntries with one index, so the two orders must agree. Taking the image from
// the table removes the "_w".
void QVLeftViewController::clearAllButtonStateToOff() {
    for (int i = 0; i < kEntryCount; ++i) {
        QVLeftPanelButton *b = entries().at(i);
        b->setOn(false);
        b->setImageName(QLatin1String(kEntries[i].image));
    }
}

void QVLeftViewController::qv_transportAnimationChange() {
    // The count may be posted from any thread; the labels change on the main thread.
    QPointer<QVLeftViewController> self(this);
    // The rows are read when the posted call runs, not when the notification came, so several
    // calls in a row show the current count and not an old one.
    plat::MainQueue::post(this, [self] {
        if (!self) return;
        QVOperateTransportManage &t = QVOperateTransportManage::shareTransportInstance();
        const std::pair<QLabel *, qsizetype> counts[] = {
            {self->uploadingTaskNunLab, t.rows(QVTransportTaskTypeUpload).size()},
            {self->downloadingTaskNunLab, t.rows(QVTransportTaskTypeDownload).size()}};
        for (const auto &[label, count] : counts) {
            label->setText(mainwindowtext::taskCountText(count));
            label->setVisible(count > 0);
        }
        // Has to come after setText, because the width of a badge follows from its text.
        self->updateTaskNumLabelLayer();
    });
}

void QVLeftViewController::updateTaskNumLabelLayer() {
    const std::pair<QLabel *, QVLeftPanelButton *> pairs[] = {{uploadingTaskNunLab, uploadingBtn},
                                                              {downloadingTaskNunLab, downloadingBtn}};
    for (const auto &[label, button] : pairs) {
        // At least 20 wide, as wide as it is high; longer text gets 12 extra. Text 6 wide gives 18
        // and so 20, text 22 wide gives 34.
        const int w = qMax(20, label->fontMetrics().horizontalAdvance(label->text()) + 12);
        const QRect g = button->geometry();
        // For the uploading entry at y = 36, right() is 179 and the centre is 51, so a badge 20
        // wide lands at x = 179 - 20 - 8 = 151 and y = 41.
        label->setGeometry(g.right() - w - 8, g.center().y() - 10, w, 20);
        label->raise();
    }
}

// Opens the file panel and returns at once; the choice is handled in the finished signal.
// Cancelling ends the upload there and leaves the stored folder unchanged.
void QVLeftViewController::uploadButtonAction() {
    auto *panel = new appkit::OpenPanel(window());
    panel->setObjectName(QStringLiteral("main.openPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // The folder the user chose from last time, while it is still there; the home folder at first.
    const QString last = plat::Defaults::standard()->value(QString::fromLatin1(kUploadFolderKey)).toString();
    panel->setDirectory(!last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath());
    panel->setLabelText(QFileDialog::Accept, text("QV_Control_Definite"));
    panel->setWindowModality(Qt::WindowModal);
    // A QPointer, so openPanel() gives null again once the panel has deleted itself on close.
    m_openPanel = panel;
    QPointer<QVLeftViewController> self(this);
    connect(panel, &QDialog::finished, this, [self, panel](int result) {
        if (!self || result != QDialog::Accepted) return;
        plat::Defaults::standard()->setValue(QString::fromLatin1(kUploadFolderKey),
                                             panel->directory().absolutePath());
        // Access to a chosen item needs no bookmark here (plat::LocalAccess stores nothing).
        const QStringList paths = panel->chosenPaths();
        // The paths are copied into the delayed call because the panel deletes itself on close and
        // may be gone 500 ms later. The timer's handle is kept in a member, since it must outlast
        // this function.
        self->m_pickerDelay = plat::Scheduler::current().after(kUploadPickerDelayMs, self, [self, paths] {
            if (self) self->startSelectUploadTargetPath(paths);
        });
    });
    panel->open();
}

// Describes the chosen files and folders, then lets the user pick a target folder. Nothing is
// queued until the picker calls back with one.
void QVLeftViewController::startSelectUploadTargetPath(const QStringList &paths) {
    QList<QVFileInfoPtr> files;
    for (const QString &path : paths) {
        const QFileInfo fi(path);
        auto f = std::make_shared<QVFileInfo>();
        f->path = fi.absoluteFilePath();
        // A file dated before 1970 has negative seconds; without the lower limit of 0, -1 would
        // turn into the largest unsigned value.
        f->date = static_cast<uint64_t>(qMax<qint64>(0, fi.lastModified().toSecsSinceEpoch()));
        const QVariantMap kind = QVPrivateTools::JudgeFileType(fi.fileName(), fi.absolutePath());
        f->type = kind.value(QStringLiteral("FileType")).toLongLong();
        f->setDefault_imageName(kind.value(QStringLiteral("imagePath")).toString());
        f->name = QVFileManager::returnFileName(fi.fileName());
        // Rests on the type found above, which therefore has to be set first.
        f->isFolder = f->type == QVFileTypeFolder;
        // A folder counts as 0, because the size the system reports for a directory is not that of
        // its contents.
        f->size = f->isFolder ? 0 : static_cast<uint64_t>(fi.size());
        files << f;
    }
    // The member keeps the picker alive after this method returns; a picker from an earlier upload
    // is replaced.
    m_selectPathWindowCtrl.reset(appkit::Storyboard::instantiateAs<QVSelectPathWindowController>(
        QStringLiteral("QVSelectPath"), QStringLiteral("QVSelectPathWindowController")));
    if (!m_selectPathWindowCtrl) return;
    QWidget *w = m_selectPathWindowCtrl.get();
    appkit::tieToWindow(w, this, Qt::NonModal);
    appkit::WindowPlacement::show(w, QStringLiteral("folderPicker"), this);
    // The picker starts in the folder now presented, or at the top of the private user's space
    // when there is none.
    const QVNasPathInfoPtr start =
        session().currentPresentCtrlPathInfo
            ? session().currentPresentCtrlPathInfo
            : QVNasPathInfo::sharePath(QStringLiteral("/"), session().privateUserId);
    QPointer<QVLeftViewController> self(this);
    m_selectPathWindowCtrl->contentViewController()->setupWithOperationType(
        0, files, start, [self, files](const QVNasPathInfoPtr &chosen) {
            // No chosen folder means no transfer.
            if (!chosen) return;
            auto target = std::make_shared<QVFileInfo>();
            target->path = chosen->operatePath;
            target->userId = chosen->operateBucketId;
            // Runs even if the panel is gone by now: the files are held by the callback and the
            // manager is a shared instance. The panel is needed just to show the progress.
            QVTransferEnqueueJob *job = QVOperateTransportManage::shareTransportInstance().addTransfers(
                files, target, QVTransferDirection::Upload);
            if (self) self->showJobProgress(job, text("QV_Remind_Data_Processing"));
        });
}
