// The upload and download task lists: a row per unfinished task of one direction, kept as a copy of the
// scheduler's list, with start all, pause all, delete all and refresh above the table. The rows follow the
// scheduler's notifications while the list is on screen; a hidden list catches up when shown. A double
// click on a failed folder task opens its failed files in a popover.
#pragma once

#include <QFont>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <cstdint>
#include <map>

#include "jobs/QVListState.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "transfers/QVOperateCells.h"
#include "transfers/QVTransferTaskModel.h"
#include "transfers/QVTransportShowErrorViewController.h"
#include "transfers/logic/QVTransferRows.h"
#include "views/BaseViewController.h"

class QVTransferListViewController : public BaseViewController,
                                     public DidClickedTrasnportFileNameCellChexboxDelegate,
                                     public QVTrasnportTaskUserActionDelegate {
    Q_OBJECT
  public:
    // A task waiting for the device that tries it again is shown trying once the try has lasted this long:
    // a device that refuses at once leaves the row (its cells, the bulk buttons) as it was until the try's
    // end, its next "retry at".
    static constexpr int64_t kShowTryAfterMs = 1000;

    // `type`: 1 upload, 2 download.
    explicit QVTransferListViewController(int64_t type, QWidget *parent = nullptr);
    ~QVTransferListViewController() override;
    void viewDidLoad() override;

    int64_t transportType() const { return m_type; }
    QTableView *tableView() const { return m_tableView; }
    QVTransferTaskModel *model() const { return m_model; }
    QPushButton *allStartButton() const { return m_allStartButton; }
    QPushButton *allSupposedButton() const { return m_allSupposedButton; }
    QPushButton *allDeleteButton() const { return m_allDeleteButton; }
    QPushButton *refreshButton() const { return m_refreshButton; }
    QVTransportShowErrorViewController *showErrorCtrl() const { return m_showErrorCtrl; }
    QList<int> selectedRowS() const;
    bool isShown() const { return m_isShow; }
    QVListState *listState() const { return m_listState; }

    void allStartAction();
    void allSuspendAction();
    void allDeleteAction();
    void refreshButtonAction();
    // What F5 does: the rows again from the scheduler.
    void refreshList() { refreshButtonAction(); }
    void checkTopButtonsStatus();
    void showErrorFileTaskInfo(const QModelIndex &index);
    void clearSelecteS();

    // The cells' reports.
    void didClickedTrasnportFileNameCellChexboxWithState(bool state, int64_t currentRow) override;
    void trasnportTaskStatus(int64_t status, int64_t row) override;
    void transportDeleteTaskWithRow(int64_t row) override;

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // The list's viewport resized: the columns fit again.
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void qv_transportFilesFinishChange(const QVariant &object);
    // Repaints the row of `task` (and the bulk buttons) with its values now.
    void showRowOf(const QVTaskInfoPtr &task);
    void qv_transportAnimationChange();
    void copyRows();
    // The rows from the scheduler, after `command` (a bulk command, run on the next turn of the main
    // thread with the loading animation shown meanwhile) when one is given; a job of this list.
    void load(std::function<void()> command);
    void runBulk(std::function<void()> command) { load(std::move(command)); }
    // The loading animation: while a bulk command runs, never after.

    // The size and state columns as wide as the texts of the rows on screen want, the names the rest; when
    // they do not all fit, the names give way first, down to kNameMinWidth, then the state's texts, down to
    // kStateColumnMinWidth; the sizes never (operatecell::listColumnWidths). A failure's reason, drawn on
    // two lines, wants kStateColumnWrapWidth at most. Fitted again on the next turn after the rows, their
    // texts or the list's size changed; a column is set only when its width changes. A change of texts alone
    // (`mayNarrow` false: a task's state or progress) only widens a column whose texts no longer fit, never
    // narrows one: a task that tries the device every few seconds, its line going from one text to another
    // and back, redraws only its cells, not the whole table and header at each column resize. Rows coming or
    // going, a scroll and a resize fit both ways.
    void fitColumnsSoon(bool mayNarrow = true);
    void fitColumns(bool mayNarrow = true);
    static constexpr int kSizeColumnStartWidth = 150;
    static constexpr int kStateColumnMinWidth = 150;
    static constexpr int kStateColumnWrapWidth = 270;
    static constexpr int kNameMinWidth = 200;
    // Text widths measured by the fit, by kind and text: a row's name and size do not change as it waits
    // and tries again. Dropped when the font changes or it grows past kWidthCacheSize.
    int cachedWidth(QChar kind, const QString &text, const std::function<int()> &measure);
    static constexpr qsizetype kWidthCacheSize = 512;
    QHash<QString, int> m_widths;
    QFont m_widthsFont;
    // By task id, the tries at the device not shown yet (kShowTryAfterMs).
    std::map<int64_t, plat::TimerHandle> m_triesNotShown;
    bool m_fitPending = false;
    bool m_fitMayNarrow = false;  // one of the changes waiting for the fit may narrow the columns

    int64_t m_type;
    QTableView *m_tableView = nullptr;
    QVTransferTaskModel *m_model = nullptr;
    QPushButton *m_allStartButton = nullptr;
    QPushButton *m_allSupposedButton = nullptr;
    QPushButton *m_allDeleteButton = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QPointer<QVTransportShowErrorViewController> m_showErrorCtrl;
    bool m_isShow = false;
    bool m_bulkRunning = false;
    QVListState *m_listState = nullptr;
    plat::ObserverToken m_filesObserver, m_countObserver;
};

class QVUploadViewController : public QVTransferListViewController {
    Q_OBJECT
  public:
    explicit QVUploadViewController(QWidget *parent = nullptr)
        : QVTransferListViewController(QVTransportTaskTypeUpload, parent) {}
};

class QVDownloadViewController : public QVTransferListViewController {
    Q_OBJECT
  public:
    explicit QVDownloadViewController(QWidget *parent = nullptr)
        : QVTransferListViewController(QVTransportTaskTypeDownload, parent) {}
};
