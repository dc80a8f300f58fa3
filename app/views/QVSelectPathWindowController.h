// The target-folder picker: what is being done to which entries, a lazily filled folder tree (the public
// folder first, then the private space's top folders; the hidden space's for a move inside it), the
// chosen path with a crumb per choice, and an error line. It answers the chosen folder (OK) or nothing
// (Cancel, or the window closed) once.
// For copy and move, OK first checks the choice: a target inside a chosen entry is refused, and never
// delivered; a target that already holds one of the names is warned about, and a second OK on that same
// folder delivers it (the operation then replaces those names). Choosing another folder needs its own
// warning.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>
#include <functional>
#include <optional>

#include "listing/FolderTreeModel.h"
#include "listing/QVSelectPathRules.h"
#include "model/QVFileInfo.h"
#include "model/QVNasPathInfo.h"
#include "views/BaseViewController.h"

class QVListStateView;
class RVBreadcrumbView;
class RVBreadcrumbItem;

using QVSelectPathBlock = std::function<void(const QVNasPathInfoPtr &)>;

class QVSelectPathViewController : public BaseViewController {
    Q_OBJECT
  public:
    explicit QVSelectPathViewController(QWidget *parent = nullptr);
    void viewDidLoad() override;
    // The operation type (QVSelectPathOperationType), the entries, the folder chosen at first, and the
    // completion (called once, with the folder or null).
    void setupWithOperationType(int64_t type, const QList<QVFileInfoPtr> &withOperationDetailFiles,
                                const QVNasPathInfoPtr &withDefaultPath, QVSelectPathBlock witComplate);
    // OK, Cancel and the tree again.
    void sureButtonAction();
    void cancelButtonAction();
    void modifyButtonAction();
    // Chooses the tree's folder at `index`, as a click on it does.
    void selectOperateTreeMode(const QModelIndex &index);
    // The window goes away: delivers the choice (OK) or nothing.
    void finish(bool chosen);
    // Where folders are listed (tree and checks): the storage service unless replaced (gallery).
    void setLister(FolderTreeModel::Lister lister);

    int64_t operationType() const { return m_type; }
    QList<QVFileInfoPtr> operationFiles() const { return m_files; }
    QVNasPathInfoPtr selectedPathInfo() const { return m_selectedPathInfo; }
    FolderTreeModel *treeModel() const { return m_model; }
    // The names the last warning was about (the operation may replace them).
    QStringList warnedNames() const { return m_warnedNames; }
    bool isChecking() const { return m_checking; }
    // Over the tree while its top level shows no row: "No folders here", or the failure and "Try again".
    QVListStateView *listStateView() const { return m_listStateView; }
    // The tree's top level again (F5).
    void refreshList() { modifyButtonAction(); }

    QLabel *topOperationNameLabel = nullptr;
    QLabel *middleOperationNameLabel = nullptr;
    QLabel *detailImageView = nullptr;
    QLabel *detailLabel = nullptr;
    QLabel *selectedInfoLabel = nullptr;
    QLabel *errorInfoLabel = nullptr;
    QTreeView *outlineView = nullptr;
    RVBreadcrumbView *breadCrumbView = nullptr;
    QPushButton *okButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *modifyButton = nullptr;

  private:
    void loadTop();
    void showError(const QString &text);
    void checkAndDeliver();
    void stopChecking();
    // The loading animation: while a listing of the tree or the check runs, never after.
    bool isHiddenMove() const { return m_type == QVSelectPathOperationHiddenMove; }

    int64_t m_type = 0;
    QList<QVFileInfoPtr> m_files;
    QVNasPathInfoPtr m_defaultPath;
    QVNasPathInfoPtr m_selectedPathInfo;
    QVSelectPathBlock m_complete;
    FolderTreeModel *m_model = nullptr;
    FolderTreeModel::Lister m_lister;
    QList<std::shared_ptr<RVBreadcrumbItem>> m_crumbs;
    // The folder a name-clash warning was shown for: a second OK on it delivers it.
    std::optional<std::pair<QString, int64_t>> m_warnedTarget;
    QStringList m_warnedNames;
    bool m_checking = false;
    QPointer<QVJob> m_checkJob;
    QVListStateView *m_listStateView = nullptr;
};

class QVSelectPathWindowController : public QWidget {
    Q_OBJECT
  public:
    explicit QVSelectPathWindowController(QWidget *parent = nullptr);
    QVSelectPathViewController *contentViewController() const { return m_content; }

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    QVSelectPathViewController *m_content;
};
