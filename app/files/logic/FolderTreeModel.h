// The picker's folder tree, filled lazily: a folder's sub-folders are listed (to the end of the folder)
// the first time the view asks for them through fetchMore, and inserted as rows when the answer comes.
// A folder is expandable until it has been listed, afterwards only when it has sub-folders. A reload
// drops the whole tree; answers for the old tree are dropped too. Main thread only.
#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "files/logic/QVSelectPathRules.h"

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
    using Lister = std::function<void(const QVNasPathInfoPtr &folder, QVFolderListCompletion completion)>;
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
    bool isTopLoading() const { return m_topLoading; }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // `completion` as it is on the main thread, posted there when a lister answers on another thread: the
    // tree and the widgets watching it (the loading animation among them) are only touched on main.
    static QVFolderListCompletion onMainThread(QVFolderListCompletion completion);

    // A listing began or ended (the picker shows its loading animation meanwhile).
    std::function<void(bool loading)> loadingChanged;
    // A listing failed: the tree is left as it was.
    std::function<void()> listingFailed;
    // A folder's sub-folders came in (the view expands it).
    std::function<void(const QModelIndex &index)> folderListed;

  private:
    void list(QVSelectTreeRootModel *folder, const QVNasPathInfoPtr &path);
    // `bucket`: the listed folder's.
    void answer(uint64_t generation, QVSelectTreeRootModel *folder, int64_t bucket, int64_t code,
                const QList<QVFileInfoPtr> &entries);
    QModelIndex indexOf(QVSelectTreeRootModel *n) const;
    void setLoadingCount(int delta);

    QVSelectTreeRootModel m_root;  // holds the top level
    Lister m_lister;
    bool m_hidden = false;
    bool m_topLoading = false;
    int64_t m_publicBucket = -1;
    uint64_t m_generation = 0;
    int m_loading = 0;
};
