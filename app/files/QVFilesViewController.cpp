#include "files/QVFilesViewController.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "appkit/ImageNamed.h"
#include "files/QVFileActions.h"
#include "files/QVFileNameCell.h"
#include "files/logic/QVFileTableRules.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVPrivateTools.h"

namespace {
QString text(const QString &key) {
    return QVPrivateTools::localizedOrKey(key);
}

QVFilesViewController::PageSource &pageSource() {
    static QVFilesViewController::PageSource source;
    return source;
}
}  // namespace

void QVFilesViewController::setPageSource(PageSource source) {
    pageSource() = std::move(source);
}

QVFileInfoPtr QVFilesViewController::makePublicRow() {
    auto p = std::make_shared<QVFileInfo>();
    p->path = QStringLiteral("/");
    p->name = text(QStringLiteral("QV_All_Folder_Public"));
    p->isFolder = true;
    p->type = 6;
    p->userId = QVSingletonData::sharedManager().publicUserId;
    p->setModify_time(QString());
    p->setDefault_imageName(QStringLiteral("Folder-p"));
    return p;
}

QVFilesViewController::QVFilesViewController(QVFileListing::Kind kind, QVFileInfoPtr folder, QWidget *parent)
    : BaseViewController(parent) {
    QVFileInfoPtr publicRow;
    // The root of the private space lists the public space first.
    if (kind == QVFileListing::Root && folder && folder->path == QStringLiteral("/") &&
        folder->userId == QVSingletonData::sharedManager().privateUserId)
        publicRow = makePublicRow();
    m_listing = std::make_unique<QVFileListing>(kind, std::move(folder), std::move(publicRow));
}

QVFilesViewController::~QVFilesViewController() {
    // The table asks the model, and the model reads the listing, until they are gone: they go first.
    delete m_table;
    delete m_model;
}

void QVFilesViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setObjectName(QStringLiteral("QVFilesViewController"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table = new QVRefreshTableView(this);
    m_table->setObjectName(QStringLiteral("files.list"));
    m_model = new QVFileListModel(*m_listing, text, this);
    m_table->setModel(m_model);
    m_table->setItemDelegateForColumn(QVFileListModel::NameColumn, new QVFileNameCell(m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setShowGrid(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(40);
    m_table->horizontalHeader()->setSectionResizeMode(QVFileListModel::NameColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionsMovable(false);
    m_table->setWordWrap(false);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->setColumnWidth(QVFileListModel::SizeColumn, 110);
    m_table->setColumnWidth(QVFileListModel::DateColumn, 170);
    m_table->setRefreshDelegate(this, this);
    m_table->addBoundChangedNotifi();
    layout->addWidget(m_table);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionChangedAction(); });
    m_fileActions = new QVFileActions(this);
    // Files open in the viewers; folders are the list's own.
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (QVFileInfoPtr e = m_fileActions->entryAtRow(index.row()); e && !e->isFolder)
            m_fileActions->openEntry(e);
    });
    if (tableViewSelectedRowWithType) tableViewSelectedRowWithType(0);
    loadData();
}

void QVFilesViewController::setLoadMoreFooter(std::function<void(bool, bool)> footer) {
    m_footer = std::move(footer);
    tellFooter();
}

void QVFilesViewController::tellFooter() {
    if (m_footer) m_footer(m_listing->isLastPage(), m_listing->isRequesting());
}

void QVFilesViewController::loadData() {
    m_loadMore = {};
    if (m_table) m_table->clearSelection();
    send(m_listing->reload(QVFileListing::sequenceType(*plat::Defaults::standard())));
}

void QVFilesViewController::send(const std::optional<QVFileListRequest> &request) {
    if (!request) return;
    showAmazingLoading();
    tellFooter();
    const uint64_t generation = request->generation;
    QPointer<QVFilesViewController> self(this);
    auto done = [self, generation](const QVNasResponseInfoPtr &response) {
        // Answered on a worker: the rows change on the main thread only, and not after the list is gone.
        plat::MainQueue::post(self.data(), [self, generation, response] {
            if (self) self->handleReply(generation, response);
        });
    };
    if (pageSource()) return pageSource()(*request, std::move(done));
    // Before the SDK service has started the services throw: the page fails as a request would.
    if (!QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().isStartService()) return done(nullptr);
    QVSingletonInterfaceManage::sharedManager().qVNasStorageService()->qvNasGetFileListWithStartIndex(
        request->start, request->count, QVNasPathInfo::sharePath(request->path, request->bucketId),
        request->sequenceType, std::move(done));
}

void QVFilesViewController::handleReply(uint64_t generation, const QVNasResponseInfoPtr &response) {
    const int64_t code = response ? response->responseCode : -1;
    const auto page = response ? response->responseData.value<QVNasFileListInfoPtr>() : nullptr;
    const QVFileListChange change = m_model->handleReply(generation, code, page);
    if (change.stale) return;
    hiddenAmazingLoading();
    m_table->setIsLastPage(m_listing->isLastPage());
    m_table->finishedLoading();
    if (change.failed) showProgressHUDAutoDismissWithOnlyInfo(text(QStringLiteral("QV_Mac_Error")));
    if (tableViewSelectedRowWithType && change.reset) tableViewSelectedRowWithType(0);
    if (tableViewIsLoadingDataWithIsFinished) tableViewIsLoadingDataWithIsFinished(true);
    updateEmptyPicture();
    tellFooter();
}

void QVFilesViewController::refreshViewDidLoading(QVRefreshTableView *view) {
    (void)view;
    if (m_listing->isLastPage() || m_listing->kind() == QVFileListing::Search) return;
    if (tableViewIsLoadingDataWithIsFinished) tableViewIsLoadingDataWithIsFinished(false);
    m_loadMore = plat::Scheduler::current().after(kLoadMoreDelayMs, this, [this] {
        const auto r = m_listing->loadMore(QVFileListing::sequenceType(*plat::Defaults::standard()));
        if (r)
            send(r);
        else
            m_table->finishedLoading();  // nothing asked for: the table may ask again
    });
}

void QVFilesViewController::selectionChangedAction() {
    QList<int> rows;
    for (const QModelIndex &i : m_table->selectionModel()->selectedRows()) rows.append(i.row());
    const QList<int> entries = filetable::entryRows(m_listing->kind(), rows);
    for (int r = m_listing->publicCount(); r < m_model->entryCount(); ++r)
        m_model->entry(r)->isSelected = false;
    for (int r : entries)
        if (auto e = m_model->entry(r)) e->isSelected = true;
    if (tableViewSelectedRowWithType)
        tableViewSelectedRowWithType(filetable::selectionType(m_listing->kind(), rows));
    m_table->viewport()->update();
}

void QVFilesViewController::updateEmptyPicture() {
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

void QVFilesViewController::resizeEvent(QResizeEvent *event) {
    BaseViewController::resizeEvent(event);
    if (m_noData) m_noData->setGeometry(1, 1, width() - 2, height() - 4);
}
