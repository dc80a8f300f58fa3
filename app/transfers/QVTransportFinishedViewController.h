// The finished transfers of both directions, earliest first: reveal a record's file, delete one record or
// clear them all. Only the records go; the transferred files stay on disk. While shown, the list follows
// the scheduler: a transfer that finishes appears without a refresh (selection kept where records stay).
#pragma once

#include <QPushButton>
#include <QTableView>

#include "jobs/QVListState.h"
#include "platform/NotificationCenter.h"
#include "transfers/QVOperateCells.h"
#include "transfers/QVTransferTaskModel.h"
#include "views/BaseViewController.h"

class QVTransportFinishedViewController : public BaseViewController,
                                          public DidClickedTrasnportFileNameCellChexboxDelegate,
                                          public QVTrasnportFinishedTaskUserActionDelegate {
    Q_OBJECT
  public:
    explicit QVTransportFinishedViewController(QWidget *parent = nullptr);
    ~QVTransportFinishedViewController() override;
    void viewDidLoad() override;

    void reloadDataFromDB();
    void refreshButtonAction();
    // What F5 does: the records again.
    void refreshList() { refreshButtonAction(); }
    void clearAllRecordListButtonAction();

    void didClickedTrasnportFileNameCellChexboxWithState(bool state, int64_t currentRow) override;
    void userDeleteFinishedTaskWithRow(int64_t row) override;

    QTableView *tableView() const { return m_tableView; }
    QVTransferTaskModel *model() const { return m_model; }
    QPushButton *topClearRecordButton() const { return m_topClearRecordButton; }
    QVListState *listState() const { return m_listState; }
    bool isShown() const { return m_isShow; }

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // The list's viewport resized: the state column fits again.
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    // The records read again; `quiet`: the scheduler's change while shown, keeping the selected records.
    void load(bool quiet);
    // The state column as wide as its widest line (measured when the rows come, at most
    // kStateColumnMaxWidth): the names take the rest. In a narrow window the names keep kNameMinWidth and
    // the state's line gives way (its time cut first), down to the column title's width.
    void measureStateLines();
    void fitStateColumn();
    static constexpr int kStateColumnMaxWidth = 340;
    static constexpr int kNameMinWidth = 200;
    int m_stateLineWidth = 0;

    QTableView *m_tableView = nullptr;
    QVTransferTaskModel *m_model = nullptr;
    QPushButton *m_topClearRecordButton = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QVListState *m_listState = nullptr;
    bool m_isShow = false;
    plat::ObserverToken m_countObserver;
};
