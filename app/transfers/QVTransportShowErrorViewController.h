// The failed files of a failed folder task, in a popover beside the task list: name, size and error of
// each (asked of the transfer queue; the count and the table show once it has answered), and a button that
// drops a failed file from the task (by its key, never while the task is active, and stored).
#pragma once

#include <QAbstractTableModel>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QTableView>

#include "transfers/logic/QVTaskInfo.h"
#include "views/BaseViewController.h"

struct QVTransportShowErrorOperationCellDeleteFileTaskDelegate {
    virtual ~QVTransportShowErrorOperationCellDeleteFileTaskDelegate() = default;
    virtual void userDeleteFileTaskWithRow(int64_t row) = 0;
};

class QVTransportShowErrorModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { NameColumn = 0, SizeColumn, StatusColumn, OperationColumn, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // `folder`: the task's folder, whose files are named by their paths in it.
    void setRows(const QList<QVFolderTaskFileEntry> &rows, QVTaskFolderInfoPtr folder = nullptr);
    const QList<QVFolderTaskFileEntry> &rows() const { return m_rows; }

  private:
    QList<QVFolderTaskFileEntry> m_rows;
    QVTaskFolderInfoPtr m_folder;
};

// The delete button of a failed file; drawn disabled while the task may not change.
class QVTransportShowErrorOperationCell : public QStyledItemDelegate {
    Q_OBJECT
  public:
    QVTransportShowErrorOperationCell(QObject *parent,
                                      QVTransportShowErrorOperationCellDeleteFileTaskDelegate *delegate,
                                      std::function<bool()> enabled);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    static QRect buttonRect(const QRect &cell);

  private:
    QVTransportShowErrorOperationCellDeleteFileTaskDelegate *m_delegate;
    std::function<bool()> m_enabled;
};

class QVTransportShowErrorViewController : public BaseViewController,
                                           public QVTransportShowErrorOperationCellDeleteFileTaskDelegate {
    Q_OBJECT
  public:
    // A popover of `anchor`'s window: it closes when the user clicks elsewhere.
    explicit QVTransportShowErrorViewController(QWidget *anchor = nullptr);
    ~QVTransportShowErrorViewController() override;
    void viewDidLoad() override;

    QVTaskInfoPtr taskInfo() const { return m_taskInfo; }
    void setTaskInfo(const QVTaskInfoPtr &task);
    void refreshToplabel();
    void userDeleteFileTaskWithRow(int64_t row) override;

    QLabel *countLabel() const { return m_countLabel; }
  Q_SIGNALS:
    // The failed files were asked for and are shown.
    void rowsLoaded();

  public:
    QTableView *tableView() const { return m_tableView; }
    QVTransportShowErrorModel *model() const { return m_model; }

  private:
    void reloadRows();
    QVTaskInfoPtr m_taskInfo;
    bool m_rowsIn = false;  // the queue has answered with the task's failed files
    QLabel *m_countLabel = nullptr;
    QTableView *m_tableView = nullptr;
    QVTransportShowErrorModel *m_model = nullptr;
};
