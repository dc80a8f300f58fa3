// One list of the file browser: the root of the private space (with the public-space row first), a folder
// opened from a list, or search results. The rows and their paging live in QVFileListing and
// QVFileListModel; this view asks the storage service for the pages, shows them in the refreshing table
// and reports the selection. The load-more footer goes in through setLoadMoreFooter().
#pragma once

#include <QLabel>
#include <QPointer>
#include <functional>
#include <memory>

#include "files/logic/QVFileListModel.h"
#include "files/logic/QVFileListing.h"
#include "model/QVNasResponseInfo.h"
#include "platform/Scheduler.h"
#include "views/BaseViewController.h"
#include "views/QVRefreshTableView.h"

class QVFileActions;

class QVFilesViewController : public BaseViewController, public QVRefreshTableViewDelegate {
    Q_OBJECT
  public:
    static constexpr int64_t kLoadMoreDelayMs = 500;

    // `folder` as the list shows it; for a root list, the private space's "/".
    QVFilesViewController(QVFileListing::Kind kind, QVFileInfoPtr folder, QWidget *parent = nullptr);
    ~QVFilesViewController() override;

    void viewDidLoad() override;
    // Reload from the first page.
    void loadData();

    // The top bar (or the list that opened this one): selection type 0/1/2, and loading (false: a
    // further page is asked for, true: a page has arrived).
    std::function<void(uint64_t type)> tableViewSelectedRowWithType;
    std::function<void(bool finished)> tableViewIsLoadingDataWithIsFinished;
    // The seam for a load-more footer view: told whenever the load-more row's state may have changed.
    void setLoadMoreFooter(std::function<void(bool isLastPage, bool isLoading)> footer);

    QVFileListing &listing() { return *m_listing; }
    QVFileListModel *model() const { return m_model; }
    QVRefreshTableView *tableView() const { return m_table; }
    // Delete, download, copy, move, share, the hidden-space move and the viewers (made in viewDidLoad).
    QVFileActions *fileActions() const { return m_fileActions; }
    bool isShowingEmptyPicture() const { return m_noData != nullptr && m_noData->isVisible(); }

    // QVRefreshTableViewDelegate
    void refreshViewDidLoading(QVRefreshTableView *view) override;

    // Where pages come from: the storage service unless replaced (the gallery and benchmarks answer from
    // memory). The answer may come on any thread.
    using PageSource = std::function<void(const QVFileListRequest &request,
                                          std::function<void(const QVNasResponseInfoPtr &)>)>;
    static void setPageSource(PageSource source);  // null: the storage service again

    // The public-space row of a root list.
    static QVFileInfoPtr makePublicRow();

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    void send(const std::optional<QVFileListRequest> &request);
    void handleReply(uint64_t generation, const QVNasResponseInfoPtr &response);
    void selectionChangedAction();
    void updateEmptyPicture();
    void tellFooter();

    std::unique_ptr<QVFileListing> m_listing;
    QVFileListModel *m_model = nullptr;
    QVRefreshTableView *m_table = nullptr;
    QLabel *m_noData = nullptr;
    plat::TimerHandle m_loadMore;
    std::function<void(bool, bool)> m_footer;
    QVFileActions *m_fileActions = nullptr;
};
