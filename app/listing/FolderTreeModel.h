// The picker's folder tree, filled lazily: a folder's sub-folders are listed (to the end of the folder,
// one QVFolderListJob) the first time the view asks for them through fetchMore, and inserted as rows when
// the answer comes. A folder is expandable until it has been listed, afterwards only when it has
// sub-folders. A reload drops the whole tree and ends the listings of the old one. The top level's
// listing drives the tree's list state (loading, filled, empty, failed). Main thread only.
#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "jobs/QVListState.h"
#include "listing/QVFolderListJob.h"
#include "listing/QVSelectPathRules.h"

// One folder of the tree.
class QVSelectTreeRootModel {
  public:
    QString name;
    QString path;
    int64_t bucketId = 0;
    QString showPath;  // the text shown as the chosen path
    bool isRequestChildren = false;
    bool isLoading = false;
    QVSelectTreeRootModel *parent = nullptr;
    std::vector<std::unique_ptr<QVSelectTreeRootModel>> children;
};

class FolderTreeModel : public QAbstractItemModel {
  public:
    // Lists a folder to its end; the tests and the benchmark put their own in place.
    using Lister = QVFolderListJob::Lister;
    enum Role { PathRole = Qt::UserRole + 1, BucketRole, ShowPathRole, PublicRole };

    explicit FolderTreeModel(QObject *parent = nullptr);
    ~FolderTreeModel() override;

    // The hidden-space listing instead of the folder listing; its folders are in the listed folder's bucket.
    void setHidden(bool hidden) { m_hidden = hidden; }
    void setLister(Lister lister) { m_lister = std::move(lister); }
    // Folders in the public space get the public image.
    void setPublicBucketId(int64_t id) { m_publicBucket = id; }

    // Empties the tree; `fixedTop` (may be null) becomes its first row, then the folders of `root` are
    // listed into the top level.
    void reloadTop(const QVNasPathInfoPtr &root, std::unique_ptr<QVSelectTreeRootModel> fixedTop);
    QVSelectTreeRootModel *node(const QModelIndex &index) const;
    bool isTopLoading() const { return m_topState->isRunning(); }
    // Any listing of the tree runs.
    bool isLoading() const { return m_loading > 0; }
    // The state of the top level: what the picker draws over the tree when it shows no row. A failed
    // top listing counts only the rows it listed (a fixed top row alone is no listing).
    QVListState *topState() const { return m_topState; }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // A listing began or ended (the picker shows its loading animation meanwhile).
    std::function<void(bool loading)> loadingChanged;
    // A sub-folder's listing failed: the tree is left as it was (a failed top level is its state's).
    std::function<void()> listingFailed;
    // A folder's sub-folders came in (the view expands it).
    std::function<void(const QModelIndex &index)> folderListed;

  private:
    void list(QVSelectTreeRootModel *folder, const QVNasPathInfoPtr &path);
    // `bucket`: the listed folder's.
    void answer(QVSelectTreeRootModel *folder, int64_t bucket, int64_t code,
                const QList<QVFileInfoPtr> &entries);
    QModelIndex indexOf(QVSelectTreeRootModel *n) const;
    void setLoadingCount(int delta);

    QVSelectTreeRootModel m_root;  // holds the top level
    Lister m_lister;
    bool m_hidden = false;
    int64_t m_publicBucket = -1;
    QVListState *m_topState;
    QList<QPointer<QVJob>> m_folderJobs;  // the sub-folder listings under way
    int m_loading = 0;
};
