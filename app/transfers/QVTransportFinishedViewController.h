// The finished transfers of both directions, earliest first: reveal a record's file, delete one record or
// clear them all. Only the records go; the transferred files stay on disk.
#pragma once

#include <QPushButton>
#include <QTableView>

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
    void clearAllRecordListButtonAction();

    void didClickedTrasnportFileNameCellChexboxWithState(bool state, int64_t currentRow) override;
    void userDeleteFinishedTaskWithRow(int64_t row) override;

    QTableView *tableView() const { return m_tableView; }
    QVTransferTaskModel *model() const { return m_model; }
    QPushButton *topClearRecordButton() const { return m_topClearRecordButton; }

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    QTableView *m_tableView = nullptr;
    QVTransferTaskModel *m_model = nullptr;
    QPushButton *m_topClearRecordButton = nullptr;
    QPushButton *m_refreshButton = nullptr;
};
