/*
 * Lets the user pick a target folder from a tree and hands the choice to a callback. Setting up
 * stores the entries, the start folder and the callback, then loads the top of the tree; selecting
 * a row replaces the chosen path and cancels any running check. For copying, cutting and moving to
 * the hidden space, OK first rejects a forbidden target and then lists it for clashing names;
 * other types deliver at once. OK, Cancel, Escape and closing the window meet in finish(), which
 * gives up the callback so it runs at most once. viewDidLoad() must come before the set-up, which
 * writes into its widgets.
 */
#include "views/QVSelectPathWindowController.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "QVNotifications.h"
#include "appkit/FormKeys.h"
#include "appkit/ImageNamed.h"
#include "appkit/Make.h"
#include "appkit/PlainWidgets.h"
#include "appkit/QVColors.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "session/QVSingletonData.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "views/QVListStateView.h"
#include "views/RVBreadcrumbView.h"

namespace {

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

// A folder row: 25 points, the public or the private folder image, the name.
class QVSelectPathOutlineCell final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), 25};
    }

  protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Both icons are made on the first call and shared from then on, so painting a row does
        // not load images again.
        static const QIcon publicFolder(appkit::imageNamed(QStringLiteral("Folder-p")));
        static const QIcon folder(appkit::imageNamed(QStringLiteral("Folder")));
        option->icon = index.data(FolderTreeModel::PublicRole).toBool() ? publicFolder : folder;
        // The style draws the icon only when this flag is set, and the base class sets it only if
        // the model itself supplies a decoration.
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->decorationSize = QSize(18, 18);
        option->textElideMode = Qt::ElideMiddle;
    }
};

}  // namespace

QVSelectPathViewController::QVSelectPathViewController(QWidget *parent) : BaseViewController(parent) {}

// Builds the widgets from top to bottom and connects them last, when the objects that the handlers
// use exist.
void QVSelectPathViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(20, 16, 20, 16);
    l->setSpacing(8);

    topOperationNameLabel = appkit::plainLabel(this, 15, true);
    topOperationNameLabel->setObjectName(QStringLiteral("selectPath.title"));
    l->addWidget(topOperationNameLabel);

    auto *detail = new QHBoxLayout;
    detailImageView = new QLabel(this);
    detailImageView->setFixedSize(32, 32);
    detailImageView->setScaledContents(true);
    detailLabel = appkit::plainLabel(this, 13);
    detailLabel->setObjectName(QStringLiteral("selectPath.detail"));
    detailLabel->setWordWrap(true);
    detail->addWidget(detailImageView);
    detail->addWidget(detailLabel, 1);
    l->addLayout(detail);

    auto *middle = new QHBoxLayout;
    middleOperationNameLabel = appkit::plainLabel(this, 13, true);
    middleOperationNameLabel->setObjectName(QStringLiteral("selectPath.middle"));
    modifyButton = new QPushButton(text("QV_Select_Path_Modify"), this);
    modifyButton->setObjectName(QStringLiteral("selectPath.modify"));
    modifyButton->setAutoDefault(false);
    middle->addWidget(middleOperationNameLabel, 1);
    middle->addWidget(modifyButton);
    l->addLayout(middle);

    breadCrumbView =
        new RVBreadcrumbView(QStringLiteral("Tessera"), QRect(0, 0, 360, RVBreadcrumbView::kHeight), this);
    breadCrumbView->setObjectName(QStringLiteral("selectPath.crumbs"));
    breadCrumbView->setFixedHeight(RVBreadcrumbView::kHeight);
    l->addWidget(breadCrumbView);

    m_model = new FolderTreeModel(this);
    outlineView = new QTreeView(this);
    outlineView->setObjectName(QStringLiteral("selectPath.tree"));
    outlineView->setHeaderHidden(true);
    // Rows can be treated as equal in height because the cell delegate fixes them at 25 points;
    // the tree then need not measure each one.
    outlineView->setUniformRowHeights(true);
    outlineView->setItemDelegate(new QVSelectPathOutlineCell(outlineView));
    outlineView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    outlineView->setSelectionMode(QAbstractItemView::SingleSelection);
    outlineView->setExpandsOnDoubleClick(true);
    outlineView->setModel(m_model);
    l->addWidget(outlineView, 1);
    // Made right after the tree: its "Try again" follows the tree in the tab order.
    m_listStateView = new QVListStateView(m_model->topState(), outlineView->viewport());
    m_listStateView->setEmptyLook(QStringLiteral("Blank-page_no-content"), text("QV_Select_Path_No_Folders"));
    m_listStateView->setDrawsIndicator(false);  // the picker's own animation
    // Trying again and the modify button share one slot, since both simply load the top of the
    // tree again.
    connect(m_listStateView, &QVListStateView::retryRequested, this,
            &QVSelectPathViewController::modifyButtonAction);

    selectedInfoLabel = appkit::plainLabel(this, 13);
    selectedInfoLabel->setObjectName(QStringLiteral("selectPath.path"));
    selectedInfoLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(selectedInfoLabel);
    errorInfoLabel = appkit::plainLabel(this, 12, false, QColor(220, 53, 69));
    errorInfoLabel->setObjectName(QStringLiteral("selectPath.error"));
    errorInfoLabel->setWordWrap(true);
    // A hidden label takes no room in the layout, so the tree has that space until showError()
    // needs it.
    errorInfoLabel->setVisible(false);
    l->addWidget(errorInfoLabel);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancelButton = new QPushButton(text("QV_Control_Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("selectPath.cancel"));
    cancelButton->setAutoDefault(false);
    okButton = new QPushButton(text("QV_Control_Definite"), this);
    okButton->setObjectName(QStringLiteral("selectPath.ok"));
    okButton->setDefault(true);
    buttons->addWidget(cancelButton);
    buttons->addWidget(okButton);
    l->addLayout(buttons);

    // The picker counts as busy during a target check as well as during a tree listing. That is
    // why changes of m_checking are followed by updateListIndicator().
    bindListState(m_model->topState(), m_listStateView,
                  [this] { return m_checking || m_model->isLoading(); });
    m_model->loadingChanged = [this](bool) { updateListIndicator(); };
    m_model->listingFailed = [this] { showProgressHUDAutoDismissWithOnlyInfo(text("QV_Mac_Error")); };
    // The rows below a folder exist once its listing has arrived, so the folder is opened at that
    // point.
    m_model->folderListed = [this](const QModelIndex &index) { outlineView->expand(index); };
    // Listening for the current row, not for clicks, also covers moving through the tree with the
    // arrow keys.
    connect(outlineView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { selectOperateTreeMode(current); });
    connect(okButton, &QPushButton::clicked, this, &QVSelectPathViewController::sureButtonAction);
    connect(cancelButton, &QPushButton::clicked, this, &QVSelectPathViewController::cancelButtonAction);
    connect(modifyButton, &QPushButton::clicked, this, &QVSelectPathViewController::modifyButtonAction);
}

// Prepares the picker for one operation and starts loading the tree. Call it after viewDidLoad().
// The callback is later given the chosen path, or null on cancel.
void QVSelectPathViewController::setupWithOperationType(int64_t type,
                                                        const QList<QVFileInfoPtr> &withOperationDetailFiles,
                                                        const QVNasPathInfoPtr &withDefaultPath,
                                                        QVSelectPathBlock witComplate) {
    m_type = type;
    switch (type) {
        case QVSelectPathOperationUpload:
            topOperationNameLabel->setText(text("QV_Bottom_Bar_Btn_Upload"));
            middleOperationNameLabel->setText(text("QV_Bottom_Bar_Btn_Upload"));
            break;
        case QVSelectPathOperationCopy:
            topOperationNameLabel->setText(text("QV_Task_Copy"));
            middleOperationNameLabel->setText(text("QV_MAC_Copy_To"));
            break;
        case QVSelectPathOperationCut:
            topOperationNameLabel->setText(text("QV_Task_Cut"));
            middleOperationNameLabel->setText(text("QV_MAC_Cut_To"));
            break;
        case QVSelectPathOperationHiddenMove:
            topOperationNameLabel->setText(text("QV_Select_Path_Hidden_Space"));
            middleOperationNameLabel->setText(text("QV_Select_Path_Hidden_Move"));
            break;
        default:
            topOperationNameLabel->clear();
            break;
    }
    // An upload keeps the title that the window already has. The comparison with this skips the
    // case where the controller is itself the top-level widget.
    if (QWidget *w = window(); w != this && type != QVSelectPathOperationUpload)
        w->setWindowTitle(topOperationNameLabel->text());
    // The first crumb's title is given to the constructor, so a different one needs a new bar. It
    // takes over the old bar's name, height and place in the layout.
    if (isHiddenMove()) {
        auto *old = breadCrumbView;
        breadCrumbView = new RVBreadcrumbView(text("QV_Select_Path_Hidden_Space"), old->geometry(), this);
        breadCrumbView->setObjectName(old->objectName());
        breadCrumbView->setFixedHeight(RVBreadcrumbView::kHeight);
        delete layout()->replaceWidget(old, breadCrumbView);  // the old item is ours
        old->deleteLater();
    }
    // Without a start folder the root of the private space is used, so OK has a valid target even
    // before a row is chosen.
    m_defaultPath = withDefaultPath ? withDefaultPath
                                    : QVNasPathInfo::sharePath(QStringLiteral("/"), session().privateUserId);
    m_selectedPathInfo = m_defaultPath;
    selectedInfoLabel->setText(m_selectedPathInfo->operatePath);
    if (withOperationDetailFiles.isEmpty()) {
        if (type != QVSelectPathOperationUpload) return;  // nothing to place: no tree, no answer
        detailLabel->setText(text("QV_Select_Path_Upload_No_Files"));
    } else {
        const QVFileInfoPtr &first = withOperationDetailFiles.first();
        detailImageView->setPixmap(appkit::imageNamed(first->default_imageName()));
        // Two entries are named in full, for example a.png and b.png; with three, the helper gives
        // the first name and the count. A single entry uses its own sentence.
        detailLabel->setText(
            withOperationDetailFiles.size() >= 2
                ? QVPrivateTools::severalItemsTitle(first->name, withOperationDetailFiles.value(1)->name,
                                                    withOperationDetailFiles.size())
                : internationalizationCopywriterProcessing(text("QV_Select_Path_One_Item"), {first->name}));
        detailLabel->setToolTip(first->name);
    }
    m_files = withOperationDetailFiles;
    // A set callback also marks the picker as open: modifyButtonAction() does nothing without it.
    // It is stored before the tree starts loading.
    m_complete = std::move(witComplate);
    loadTop();
}

// The hidden variant lists from the start folder and has no public row. Otherwise the tree starts
// at the private root with the public folder on top, whatever the start folder is; that one
// remains the choice until a row is selected.
void QVSelectPathViewController::loadTop() {
    outlineView->setVisible(true);
    // The model has to know the space and the public bucket before reloadTop() starts a listing.
    m_model->setHidden(isHiddenMove());
    m_model->setPublicBucketId(session().publicUserId);
    if (isHiddenMove()) {
        m_model->reloadTop(m_defaultPath, nullptr);
        return;
    }
    // This row is made by hand because it belongs to another bucket than the listing below it; its
    // ownership passes to the model.
    auto top = std::make_unique<QVSelectTreeRootModel>();
    top->path = QStringLiteral("/");
    top->bucketId = session().publicUserId;
    top->name = top->showPath = text("QV_All_Folder_Public");
    m_model->reloadTop(QVNasPathInfo::sharePath(QStringLiteral("/"), session().privateUserId),
                       std::move(top));
}

void QVSelectPathViewController::selectOperateTreeMode(const QModelIndex &index) {
    // The current row can become invalid, for instance when rows are removed; the last choice then
    // stands.
    if (!index.isValid()) return;
    const QVSelectTreeRootModel *n = m_model->node(index);
    errorInfoLabel->setVisible(false);
    selectedInfoLabel->setText(n->showPath);
    m_selectedPathInfo = QVNasPathInfo::sharePath(n->path, n->bucketId);
    // A warning holds for the folder it was shown for only.
    m_warnedTarget.reset();
    m_warnedNames.clear();
    // A running check belongs to the folder chosen before, and its result must not deliver or warn
    // about the new one.
    stopChecking();
    // One crumb per level of the chosen folder.
    QList<RVBreadcrumbItemPtr> items;
    // Walks upwards and stops at the node without a parent, which gets no crumb. For /Movies/2024
    // it meets 2024, then Movies, and prepending turns them into Movies, 2024.
    for (const QVSelectTreeRootModel *p = n; p && p->parent; p = p->parent) {
        auto item = std::make_shared<RVBreadcrumbItem>();
        item->title = p->name;
        items.prepend(item);
    }
    breadCrumbView->setItemsAnimated(items, true);
}

void QVSelectPathViewController::showError(const QString &message) {
    errorInfoLabel->setVisible(true);
    errorInfoLabel->setText(message);
}

// Handles OK. Presses during a check are ignored, so two checks cannot run side by side.
void QVSelectPathViewController::sureButtonAction() {
    if (m_checking) return;
    // An upload, or a type not known here, is delivered without looking into the target folder.
    if (m_type != QVSelectPathOperationCopy && m_type != QVSelectPathOperationCut && !isHiddenMove()) {
        finish(true);
        return;
    }
    // This rule needs no listing, so it is tested before any request is made.
    if (!QVSelectPathRules::isLegalTarget(m_files, m_selectedPathInfo)) {
        // Never overridable: a folder cannot go into itself.
        showError(text("QV_Remind_CopyTo_Error_1"));
        return;
    }
    checkAndDeliver();
}

// Lists the target and compares its names with the entries to be placed. No clash delivers, a
// first clash warns, and another OK on the same folder delivers. OK is disabled until the result
// is in.
void QVSelectPathViewController::checkAndDeliver() {
    m_checking = true;
    okButton->setEnabled(false);
    updateListIndicator();
    // The handler keeps this pointer, so the result is judged against the folder that was listed.
    const QVNasPathInfoPtr target = m_selectedPathInfo;
    auto *job = new QVFolderListJob(target, isHiddenMove(), m_lister, this);
    m_checkJob = job;
    connect(job, &QVJob::result, this, [this, job, target](qint64 code) {
        // Whoever stopped the job has already reset the state, and a newer check may be running by
        // now, so nothing may be touched here.
        if (code == kQVCancelledCode || code == kQVSupersededCode) return;  // another folder, or gone
        m_checkJob = nullptr;
        m_checking = false;
        okButton->setEnabled(true);
        updateListIndicator();
        // With an unreadable folder nobody can tell whether names clash, so nothing is delivered.
        // OK is enabled again, and pressing it repeats the check.
        if (code != kQVSuccessCode) {
            showError(text("QV_Select_Path_Check_Failed"));
            return;
        }
        const QStringList clash = QVSelectPathRules::clashingNames(m_files, job->entries());
        if (clash.isEmpty()) {
            finish(true);
            return;
        }
        // The path alone is not enough: /a in bucket 5 and /a in bucket 4 are different folders,
        // and a warning for one must not count for the other. Normalizing gives the paths one
        // spelling before they are compared.
        const std::pair<QString, int64_t> key{QVSelectPathRules::normalized(target->operatePath),
                                              target->operateBucketId};
        // The match is on the folder, not on the list of names. The second OK has listed the
        // folder again, so a clash that is gone by then delivers through the branch above.
        if (m_warnedTarget == key) {
            finish(true);  // the second OK on the folder just warned about
            return;
        }
        m_warnedTarget = key;
        m_warnedNames = clash;
        showError(internationalizationCopywriterProcessing(text("QV_Select_Path_Same_Name"),
                                                           {clash.join(QStringLiteral(", "))}));
    });
    job->start();
}

// Drops a running check and makes OK usable again. It may be called when nothing is running, as
// finish() and a new selection do.
void QVSelectPathViewController::stopChecking() {
    if (m_checkJob) m_checkJob->kill();
    m_checkJob = nullptr;
    if (!m_checking) return;
    m_checking = false;
    okButton->setEnabled(true);
    updateListIndicator();
}

void QVSelectPathViewController::setLister(FolderTreeModel::Lister lister) {
    // The tree and the target check get the same lister, so both see the same folders; the copy
    // has to be made before the argument is moved.
    m_lister = lister;
    m_model->setLister(std::move(lister));
}

void QVSelectPathViewController::cancelButtonAction() {
    finish(false);
}

void QVSelectPathViewController::modifyButtonAction() {
    // The callback is missing before the set-up and after the picker has finished, and in both
    // cases there is nothing to reload for.
    if (!m_complete) return;
    loadTop();
}

// Ends the picker, with the chosen path or with null for a cancel. A running check is stopped
// first, so its result cannot arrive after the answer.
void QVSelectPathViewController::finish(bool chosen) {
    stopChecking();
    // The callback is taken out of the member before anything else can run. If it closes the
    // window, closeEvent() calls finish() again, finds no callback and delivers nothing.
    QVSelectPathBlock complete = std::move(m_complete);
    m_complete = nullptr;
    // Hiding sends no close event, so this path does not come back as a cancel. A controller that
    // is its own window is left alone.
    if (QWidget *w = window(); w && w != this) w->hide();
    if (!complete) return;
    if (!chosen) {
        complete(nullptr);
        return;
    }
    complete(m_selectedPathInfo ? m_selectedPathInfo
                                : QVNasPathInfo::sharePath(QStringLiteral("/"), session().privateUserId));
}

QVSelectPathWindowController::QVSelectPathWindowController(QWidget *parent) : QWidget(parent, Qt::Window) {
    m_content = appkit::make<QVSelectPathViewController>(this);
    appkit::setUpPlainWindow(this, text("QV_Main_Upload_Target"), m_content, QSize(460, 520));
    setMinimumSize(380, 420);
    appkit::FormKeys::install(this);  // Return presses the default button, wherever the focus is
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The shortcut belongs to the window, so Escape works whichever of its widgets has the focus.
    connect(escape, &QShortcut::activated, m_content, &QVSelectPathViewController::cancelButtonAction);
}

void QVSelectPathWindowController::closeEvent(QCloseEvent *event) {
    // Closing the window is a cancel, whatever was pressed before.
    m_content->finish(false);
    event->accept();
    // Told once the window has gone; nothing in the application listens.
    plat::MainQueue::post([] {
        plat::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(kNotif_com_qvNas_selectWindowClose));
    });
}
