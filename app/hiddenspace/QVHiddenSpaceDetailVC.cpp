#include "hiddenspace/QVHiddenSpaceDetailVC.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "appkit/ImageNamed.h"
#include "files/QVFileNameCell.h"
#include "neighbours/QVNasImageDownLibrary.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVPrivateTools.h"

namespace {
QString text(const QString &key) {
    return QVPrivateTools::localizedOrKey(key);
}
QVHiddenSpaceDetailVC::PageSource &pageSource() {
    static QVHiddenSpaceDetailVC::PageSource source;
    return source;
}
}  // namespace

void QVHiddenSpaceDetailVC::setPageSource(PageSource source) {
    pageSource() = std::move(source);
}

QVHiddenSpaceDetailVC::QVHiddenSpaceDetailVC(QVFileInfoPtr folder, QWidget *parent)
    : BaseViewController(parent),
      m_listing(std::make_unique<QVFileListing>(QVFileListing::Folder, std::move(folder))) {}

QVHiddenSpaceDetailVC::~QVHiddenSpaceDetailVC() {
    m_delegate = nullptr;
    delete m_table;
    delete m_model;
}

void QVHiddenSpaceDetailVC::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setObjectName(QStringLiteral("QVHiddenSpaceDetailVC"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_all = new QCheckBox(text(QStringLiteral("QV_Me_RecycleBin_Select_All")), this);
    m_all->setObjectName(QStringLiteral("hidden.selectAll"));
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 4, 12, 4);
    bar->addWidget(m_all);
    bar->addStretch(1);
    layout->addLayout(bar);
    m_table = new QVRefreshTableView(this);
    m_table->setObjectName(QStringLiteral("hidden.list"));
    m_model = new QVFileListModel(*m_listing, text, this);
    m_table->setModel(m_model);
    m_table->setItemDelegateForColumn(QVFileListModel::NameColumn, new QVFileNameCell(m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(40);
    m_table->horizontalHeader()->setSectionResizeMode(QVFileListModel::NameColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionsMovable(false);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->setColumnWidth(QVFileListModel::SizeColumn, 110);
    m_table->setColumnWidth(QVFileListModel::DateColumn, 170);
    m_table->setRefreshDelegate(this, this);
    m_table->addBoundChangedNotifi();
    layout->addWidget(m_table, 1);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionChanged(); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { selectionChanged(); });
    connect(m_table->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this] { m_table->clearSelection(); });
    connect(m_table, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &i) { openFolderAtRow(i.isValid() ? i.row() : -1); });
    connect(m_all, &QCheckBox::clicked, this, [this](bool on) {
        const int n = m_model->entryCount();
        if (!on || n == 0) return m_table->clearSelection();
        m_table->selectionModel()->select(QItemSelection(m_model->index(0, 0), m_model->index(n - 1, 0)),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
    if (m_delegate) m_delegate->hiddenSpaceTableViewSelectedRowWithType(0);
    loadFileListWithStartIndex(0);
}

QList<int> QVHiddenSpaceDetailVC::selectedRows() const {
    QList<int> rows;
    if (!m_table) return rows;
    for (const QModelIndex &i : m_table->selectionModel()->selectedRows())
        if (i.row() < m_model->entryCount()) rows.append(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void QVHiddenSpaceDetailVC::loadFileListWithStartIndex(int64_t start) {
    QVNasImageDownLibrary::shareImageDownloadLibrary().closeRemoveAllRequest();
    const int64_t order = QVFileListing::sequenceType(*plat::Defaults::standard());
    if (start == 0) {
        m_loadMore = {};
        send(m_listing->reload(order));
    } else {
        send(m_listing->loadMore(order));
    }
}

void QVHiddenSpaceDetailVC::send(const std::optional<QVFileListRequest> &request) {
    if (!request) {
        if (m_table) m_table->finishedLoading();
        return;
    }
    showAmazingLoading();
    const uint64_t generation = request->generation;
    QPointer<QVHiddenSpaceDetailVC> self(this);
    auto done = [self, generation](const QVNasResponseInfoPtr &response) {
        plat::MainQueue::post(self.data(), [self, generation, response] {
            if (self) self->handleReply(generation, response);
        });
    };
    if (pageSource()) return pageSource()(*request, std::move(done));
    if (!QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().isStartService()) return done(nullptr);
    QVSingletonInterfaceManage::sharedManager().qVNasStorageService()->qvNasGetHideSpaceFileListByStartIndex(
        request->start, request->count, QVNasPathInfo::sharePath(request->path, request->bucketId),
        request->sequenceType, std::move(done));
}

void QVHiddenSpaceDetailVC::handleReply(uint64_t generation, const QVNasResponseInfoPtr &response) {
    const int64_t code = response ? response->responseCode : -1;
    const auto page = response ? response->responseData.value<QVNasFileListInfoPtr>() : nullptr;
    const QVFileListChange change = m_model->handleReply(generation, code, page);
    if (change.stale) return;
    hiddenAmazingLoading();
    m_table->setIsLastPage(m_listing->isLastPage());
    m_table->finishedLoading();
    updateEmptyPicture();
    if (change.failed) {
        showProgressHUDAutoDismissWithOnlyInfo(text(QStringLiteral("QV_Mac_Error")));
        return;
    }
    if (m_delegate) {
        m_delegate->hiddenSpaceTableViewSelectedRowWithType(0);
        m_delegate->hiddenSpaceTableViewIsLoadingDataWithIsFinished(true);
    }
}

void QVHiddenSpaceDetailVC::refreshViewDidLoading(QVRefreshTableView *) {
    if (m_listing->isLastPage()) return;
    if (m_delegate) m_delegate->hiddenSpaceTableViewIsLoadingDataWithIsFinished(false);
    m_loadMore = plat::Scheduler::current().after(kLoadMoreDelayMs, this, [this] {
        QVNasImageDownLibrary::shareImageDownloadLibrary().closeRemoveAllRequest();
        send(m_listing->loadMore(QVFileListing::sequenceType(*plat::Defaults::standard())));
    });
}

void QVHiddenSpaceDetailVC::selectionChanged() {
    if (!m_table) return;
    const QList<int> rows = selectedRows();
    for (int r = 0; r < m_model->entryCount(); ++r) m_model->entry(r)->isSelected = false;
    for (int r : rows) m_model->entry(r)->isSelected = true;
    {
        const QSignalBlocker block(m_all);
        m_all->setChecked(m_model->entryCount() > 0 && rows.size() == m_model->entryCount());
    }
    if (m_delegate)
        m_delegate->hiddenSpaceTableViewSelectedRowWithType(rows.isEmpty() ? 0 : rows.size() == 1 ? 1 : 2);
    m_table->viewport()->update();
}

void QVHiddenSpaceDetailVC::clearSeletedRows() {
    if (m_table) m_table->clearSelection();
    updateEmptyPicture();
    if (m_delegate) m_delegate->hiddenSpaceTableViewSelectedRowWithType(0);
}

bool QVHiddenSpaceDetailVC::openFolderAtRow(int row) {
    const QVFileInfoPtr e = m_model ? m_model->entry(row) : nullptr;
    if (!e || !e->isFolder || m_openGuard.isActive()) return false;
    // One opening a second: a double click that repeats does not stack two browsers.
    m_openGuard = plat::Scheduler::current().after(kOpenGuardMs, this, [] {});
    auto *child = new QVHiddenSpaceDetailVC(e);
    child->setSelectedDelegate(this);
    clearSeletedRows();
    hiddenSpaceFileControllerDidPush(child);
    return true;
}

void QVHiddenSpaceDetailVC::dismiss() {
    m_delegate = nullptr;
    hide();
    deleteLater();
}

void QVHiddenSpaceDetailVC::updateEmptyPicture() {
    if (!m_listing->showsEmptyPicture()) {
        delete m_noData;
        m_noData = nullptr;
        return;
    }
    if (!m_noData) {
        m_noData = new QLabel(this);
        m_noData->setObjectName(QStringLiteral("noDataImageView"));
        m_noData->setAlignment(Qt::AlignCenter);
        m_noData->setAutoFillBackground(true);
        m_noData->setPixmap(appkit::imageNamed(QStringLiteral("Blank-page_no-content")));
    }
    m_noData->setGeometry(1, 1, width() - 2, height() - 4);
    m_noData->show();
    m_noData->raise();
}

void QVHiddenSpaceDetailVC::resizeEvent(QResizeEvent *event) {
    BaseViewController::resizeEvent(event);
    if (m_noData) m_noData->setGeometry(1, 1, width() - 2, height() - 4);
}

void QVHiddenSpaceDetailVC::hiddenSpaceTableViewSelectedRowWithType(uint64_t type) {
    if (m_delegate) m_delegate->hiddenSpaceTableViewSelectedRowWithType(type);
}
void QVHiddenSpaceDetailVC::hiddenSpaceTableViewIsLoadingDataWithIsFinished(bool finished) {
    if (m_delegate) m_delegate->hiddenSpaceTableViewIsLoadingDataWithIsFinished(finished);
}
void QVHiddenSpaceDetailVC::hiddenSpaceTableViewWillRename() {
    if (m_delegate) m_delegate->hiddenSpaceTableViewWillRename();
}
void QVHiddenSpaceDetailVC::hiddenSpaceTableViewDidFinishedRename() {
    if (m_delegate) m_delegate->hiddenSpaceTableViewDidFinishedRename();
}
void QVHiddenSpaceDetailVC::hiddenSpaceFileControllerDidPush(QVHiddenSpaceDetailVC *browser) {
    if (m_delegate)
        m_delegate->hiddenSpaceFileControllerDidPush(browser);
    else
        delete browser;  // nobody to show it
}
