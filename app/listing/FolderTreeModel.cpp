/*
 * Serves a lazily filled folder tree to a Qt view. reloadTop() and fetchMore() both go through
 * list(), which starts a listing job; the job's result handler passes the entries to answer(), and
 * that builds the nodes and announces the row changes. A node is owned by its parent's children
 * vector, while model indexes and running jobs hold it as a raw pointer, so a listing must be
 * ended before its node goes. Two flags on the node steer the flow: isLoading blocks a second
 * listing, isRequestChildren records a successful one.
 */
#include "listing/FolderTreeModel.h"

FolderTreeModel::FolderTreeModel(QObject *parent)
    : QAbstractItemModel(parent), m_topState(new QVListState(this)) {}

FolderTreeModel::~FolderTreeModel() {
    // The listings go first, quietly: their ends must not reach a half-destroyed tree.
    for (const QPointer<QVJob> &job : m_folderJobs)
        if (job) job->disconnect(this);
    m_topState->disconnect();
}

// An invalid index stands for the invisible root. Otherwise the internal pointer is the node that
// createIndex() stored, so an index of another model must not be passed in.
QVSelectTreeRootModel *FolderTreeModel::node(const QModelIndex &index) const {
    if (!index.isValid()) return const_cast<QVSelectTreeRootModel *>(&m_root);
    return static_cast<QVSelectTreeRootModel *>(index.internalPointer());
}

void FolderTreeModel::reloadTop(const QVNasPathInfoPtr &root,
                                std::unique_ptr<QVSelectTreeRootModel> fixedTop) {
    // The old tree's listings end first (their nodes go with it).
    const QList<QPointer<QVJob>> old = std::exchange(m_folderJobs, {});
    // The result handler edits m_folderJobs, so the loop walks a list taken out beforehand and
    // stays valid even if a kill delivers its result at once.
    for (const QPointer<QVJob> &job : old)
        if (job) job->kill(kQVSupersededCode);
    beginResetModel();
    m_root.children.clear();
    if (fixedTop) {
        fixedTop->parent = &m_root;
        m_root.children.push_back(std::move(fixedTop));
    }
    // While this is false, answer() takes whatever the root already holds for the fixed row and
    // keeps it.
    m_root.isRequestChildren = false;
    m_root.isLoading = false;
    endResetModel();
    list(&m_root, root);
}

void FolderTreeModel::list(QVSelectTreeRootModel *folder, const QVNasPathInfoPtr &path) {
    folder->isLoading = true;
    // Counted before the job runs: a top listing that replaces a running one takes the count from
    // 1 to 2 and back to 1, so loadingChanged stays silent.
    setLoadingCount(1);
    const int64_t bucket = path ? path->operateBucketId : 0;
    auto *job = new QVFolderListJob(path, m_hidden, m_lister, this);
    connect(job, &QVJob::result, this, [this, job, folder, bucket](qint64 code) {
        m_folderJobs.removeAll(job);
        // Superseded or cancelled: its folder may be gone with the old tree.
        if (code != kQVSupersededCode && code != kQVCancelledCode)
            answer(folder, bucket, code, job->entries());
        // Runs for superseded and cancelled listings too, since list() added one for them, and
        // after answer(), so the rows are in before loadingChanged(false).
        setLoadingCount(-1);
    });
    if (folder == &m_root) {
        m_topState->run(job, QVListState::Kind::Reload);  // supersedes the old tree's top listing
    } else {
        // Listed before the start, so a result that comes at once finds its entry to remove.
        m_folderJobs.append(job);
        job->start();
    }
}

void FolderTreeModel::answer(QVSelectTreeRootModel *folder, int64_t bucket, int64_t code,
                             const QList<QVFileInfoPtr> &entries) {
    folder->isLoading = false;
    if (code != kQVSuccessCode) {
        if (folder == &m_root)
            m_topState->setRowCount(0);  // the fixed row alone: the state tells the failure
        else if (listingFailed)
            listingFailed();
        // isRequestChildren stays false and isLoading is already cleared, so canFetchMore() lets
        // the view ask for this folder again.
        return;
    }
    std::vector<std::unique_ptr<QVSelectTreeRootModel>> fresh;
    for (const QVFileInfoPtr &e : entries) {
        if (!e || !e->isFolder) continue;
        auto n = std::make_unique<QVSelectTreeRootModel>();
        n->name = e->name;
        n->path = e->path;
        // A hidden-space folder is in the space's bucket, whatever bucket the device lists it with.
        n->bucketId = m_hidden ? bucket : e->userId;
        // Joined without a double slash: "/" and "Movies" give "/Movies", "Public" and "x" give
        // "Public/x".
        n->showPath = folder == &m_root ? e->path
                                        : (folder->showPath.endsWith('/') ? folder->showPath + e->name
                                                                          : folder->showPath + '/' + e->name);
        n->parent = folder;
        fresh.push_back(std::move(n));
    }
    const QModelIndex parentIndex = indexOf(folder);
    // A folder listed again is replaced as a whole; the fixed top row stays.
    const int keep = folder == &m_root && !folder->isRequestChildren ? int(folder->children.size()) : 0;
    if (int(folder->children.size()) > keep) {
        beginRemoveRows(parentIndex, keep, int(folder->children.size()) - 1);
        folder->children.resize(size_t(keep));
        endRemoveRows();
    }
    // Set before the rows are announced: a view that reacts to the insertion by asking
    // canFetchMore() must get false, or it would list the folder again.
    folder->isRequestChildren = true;
    if (!fresh.empty()) {
        // With a fixed row and two folders, keep is 1 and the new rows are 1 to 2.
        beginInsertRows(parentIndex, keep, keep + int(fresh.size()) - 1);
        for (auto &n : fresh) folder->children.push_back(std::move(n));
        endInsertRows();
    } else if (folder != &m_root) {
        // No sub-folders: the disclosure control goes.
        Q_EMIT dataChanged(parentIndex, parentIndex);
    }
    if (folder == &m_root) m_topState->setRowCount(rowCount());
    // Called last, when the rows are in place, and for a folder without sub-folders as well.
    if (folder != &m_root && folderListed) folderListed(parentIndex);
}

void FolderTreeModel::setLoadingCount(int delta) {
    const bool was = m_loading > 0;
    m_loading += delta;
    const bool now = m_loading > 0;
    if (was != now && loadingChanged) loadingChanged(now);
}

QModelIndex FolderTreeModel::indexOf(QVSelectTreeRootModel *n) const {
    if (!n || n == &m_root || !n->parent) return {};
    const auto &siblings = n->parent->children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == n) return createIndex(int(i), 0, n);
    return {};
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex &parent) const {
    if (column != 0 || row < 0) return {};
    QVSelectTreeRootModel *p = node(parent);
    if (!p || row >= int(p->children.size())) return {};
    return createIndex(row, 0, p->children[size_t(row)].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex &child) const {
    if (!child.isValid()) return {};
    return indexOf(node(child)->parent);
}

int FolderTreeModel::rowCount(const QModelIndex &parent) const {
    if (parent.column() > 0) return 0;
    QVSelectTreeRootModel *p = node(parent);
    return p ? int(p->children.size()) : 0;
}

int FolderTreeModel::columnCount(const QModelIndex &) const {
    return 1;
}

QVariant FolderTreeModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid()) return {};
    const QVSelectTreeRootModel *n = node(index);
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return n->name;
        case PathRole:
            return n->path;
        case BucketRole:
            return QVariant::fromValue<qint64>(n->bucketId);
        case ShowPathRole:
            return n->showPath;
        case PublicRole:
            return n->bucketId == m_publicBucket;
        default:
            return {};
    }
}

bool FolderTreeModel::hasChildren(const QModelIndex &parent) const {
    if (!parent.isValid()) return !m_root.children.empty();
    const QVSelectTreeRootModel *n = node(parent);
    // An unlisted folder claims children although rowCount() is 0; that lets the view offer to
    // expand it, which leads to fetchMore().
    return !n->isRequestChildren || !n->children.empty();
}

bool FolderTreeModel::canFetchMore(const QModelIndex &parent) const {
    if (!parent.isValid()) return false;
    const QVSelectTreeRootModel *n = node(parent);
    return !n->isRequestChildren && !n->isLoading;
}

void FolderTreeModel::fetchMore(const QModelIndex &parent) {
    if (!canFetchMore(parent)) return;
    QVSelectTreeRootModel *n = node(parent);
    list(n, QVNasPathInfo::sharePath(n->path, n->bucketId));
}
