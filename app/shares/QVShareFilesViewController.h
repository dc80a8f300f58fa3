// The share tab: the links the signed-in user made on the device, with name, link and password, creation
// time and time left; copy, open, cancel one or the selected ones (one after the other, then one reload
// that tells which were not cancelled), refresh, and the account's share traffic.
#pragma once

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <functional>

#include "jobs/QVListState.h"
#include "model/QVNasResponseInfo.h"
#include "model/QVNasShareFileInfo.h"
#include "platform/NotificationCenter.h"
#include "views/BaseViewController.h"

class QVListStateView;

struct QVShareFileNameCellDelegate {
    virtual ~QVShareFileNameCellDelegate() = default;
    virtual void shareFileNameCellClickedCheckBoxWithState(QObject *cell, bool state, int64_t rowIndex) {
        (void)cell;
        (void)state;
        (void)rowIndex;
    }
    // type 0: cancel the share, 1: copy its link.
    virtual void shareFileNameCellClickedOparateMenuWithType(QObject *cell, int64_t type, int64_t rowIndex) {
        (void)cell;
        (void)type;
        (void)rowIndex;
    }
};

class QVShareFilesModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { NameColumn = 0, CreateTimeColumn, StateColumn, ColumnCount };
    enum Role { ShareRole = Qt::UserRole + 1, ExpiredRole };
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void setRows(const QList<QVNasShareFileInfoPtr> &rows);
    const QList<QVNasShareFileInfoPtr> &rows() const { return m_rows; }

  private:
    QList<QVNasShareFileInfoPtr> m_rows;
};

class QVShareFileNameCell : public QStyledItemDelegate {
    Q_OBJECT
  public:
    QVShareFileNameCell(QAbstractItemView *view, QVShareFileNameCellDelegate *delegate);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    static QRect checkBoxRect(const QRect &cell);

  private:
    QPointer<QAbstractItemView> m_view;
    QVShareFileNameCellDelegate *m_delegate;
};

class QVShareFileSingleTextCell : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};

class QVShareFilesViewController : public BaseViewController, public QVShareFileNameCellDelegate {
    Q_OBJECT
  public:
    explicit QVShareFilesViewController(QWidget *parent = nullptr);
    ~QVShareFilesViewController() override;
    void viewDidLoad() override;

    // Asks the device for the list (a job of this list, superseding one under way); `block` runs when it
    // has answered, before the rows are taken.
    void loadDataComplate(std::function<void()> block);
    // What the refresh button and F5 do: the list again, with the loading animation.
    void refreshList() { refreshAction(); }
    void refreshUserNetworkFlowState();
    void refreshAction();
    void selectedAllAction();
    void cancelShareAction();
    void moreAboutShareAction();
    void tableviewCellDoubleClickedAction(const QModelIndex &index);

    void shareFileNameCellClickedCheckBoxWithState(QObject *cell, bool state, int64_t rowIndex) override;
    void shareFileNameCellClickedOparateMenuWithType(QObject *cell, int64_t type, int64_t rowIndex) override;

    bool inCancelShareFile() const { return m_inCancelShareFile; }
    QList<int> selectedIndexs() const { return m_selectedIndexs; }
    QTableView *tableView() const { return m_tableView; }
    QVShareFilesModel *model() const { return m_model; }
    QPushButton *cancelShareBtn() const { return m_cancelShareBtn; }
    QCheckBox *selectedAllBtn() const { return m_selectedAllBtn; }
    QPushButton *refreshBtn() const { return m_refreshBtn; }
    QLabel *networkFlowStateLab() const { return m_networkFlowStateLab; }
    QLabel *moreAboutShareLab() const { return m_moreAboutShareLab; }
    QWidget *operateMenuView() const { return m_operateMenuView; }
    QVListState *listState() const { return m_listState; }
    QVListStateView *listStateView() const { return m_listStateView; }
    QToolButton *menuCancelButton() const { return m_menuCancel; }
    QToolButton *menuCopyButton() const { return m_menuCopy; }
    // Shows the hover menu over a row (what the mouse entering the row does).
    void showOperateMenuAt(int row);

    // The host of the help page (a configuration value; https only).
    static QString helpHost();
    // Where the list comes from: the storage service unless replaced (the gallery answers from memory).
    using ListSource = std::function<void(std::function<void(const QVNasResponseInfoPtr &)>)>;
    static void setListSource(ListSource source);

  protected:
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void tableViewSelectionDidChange();
    void askToCancel(std::function<void()> yes, std::function<void()> no);
    void cancelOne(const QVNasShareFileInfoPtr &share);
    void cancelNext();
    void endCancelRun();
    void copyShare(const QVNasShareFileInfoPtr &share);
    void hideOperateMenu();
    // The rows of a successful answer.
    void handleReply(const QList<QVNasShareFileInfoPtr> &rows);
    // The loading animation: while the list's job runs or a cancel run goes on, never after.

    QTableView *m_tableView = nullptr;
    QVShareFilesModel *m_model = nullptr;
    QPushButton *m_cancelShareBtn = nullptr;
    QCheckBox *m_selectedAllBtn = nullptr;
    QPushButton *m_refreshBtn = nullptr;
    QLabel *m_networkFlowStateLab = nullptr;
    // The share traffic was refused for the account's token: asked again when a new one is in place.
    bool m_flowWaitsForToken = false;
    plat::ObserverToken m_tokenObserver;
    QLabel *m_moreAboutShareLab = nullptr;
    QWidget *m_operateMenuView = nullptr;
    QToolButton *m_menuCancel = nullptr;
    QToolButton *m_menuCopy = nullptr;
    QVListState *m_listState = nullptr;
    QVListStateView *m_listStateView = nullptr;
    QObject *m_viewport = nullptr;  // the table's viewport, watched for the mouse leaving
    int m_menuRow = -1;
    bool m_inCancelShareFile = false;
    bool m_syncingSelection = false;
    QList<int> m_selectedIndexs;
    QList<QVNasShareFileInfoPtr> m_cancelQueue;  // the run's links, in row order
    QList<QVNasShareFileInfoPtr> m_cancelAsked;  // every link asked to go in this run
    // The session back (the reconnect's state says connected): a load an outage cut is asked again.
    void sessionStateChanged();
    plat::ObserverToken m_sessionObserver;
};
