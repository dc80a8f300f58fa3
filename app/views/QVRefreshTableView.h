// The table of the paged lists: asks its delegate for the next page when the user reaches the end of the
// content, and tells it when scrolling starts and when it has settled (so that thumbnails can wait). The
// selected row is painted in one flat colour. A list may attach a load-more
// footer to show its paging below the rows (QVTableView).
#pragma once

#include <QPointer>

#include "appkit/PlainWidgets.h"
#include "tools/QVRefreshTableLogic.h"
#include "views/QVTableView.h"

class QVRefreshTableView;

// Every operation optional.
struct QVRefreshTableViewDelegate {
    virtual ~QVRefreshTableViewDelegate() = default;
    virtual void refreshViewDidLoading(QVRefreshTableView *view) { (void)view; }
    virtual void setTableViewIsScrollAnimated(bool isScrollAnimated, const QRectF &endRect) {
        (void)isScrollAnimated;
        (void)endRect;
    }
};

class QVRefreshTableView : public QVTableView {
    Q_OBJECT
  public:
    explicit QVRefreshTableView(QWidget *parent = nullptr);
    ~QVRefreshTableView() override;

    int32_t state() const { return m_logic.state(); }
    void setState(int32_t state) { m_logic.setState(state); }
    void finishedLoading() { m_logic.finishedLoading(); }
    bool isLastPage() const { return m_logic.isLastPage(); }
    void setIsLastPage(bool last) { m_logic.setIsLastPage(last); }
    // Not owned; `guard` (optional) is the QObject whose end makes the delegate gone.
    void setRefreshDelegate(QVRefreshTableViewDelegate *delegate, QObject *guard = nullptr);
    QVRefreshTableViewDelegate *refreshDelegate() const;

    void addBoundChangedNotifi();
    void removeBoundChangedNotifi();
    // The bounds-change handler: the content's rectangle and its visible part, in content pixels.
    void prepareForNewDisplay();
    QRectF documentRect() const;
    QRectF documentVisibleRect() const;

  private:
    QVRefreshTableLogic m_logic;
    appkit::DelegateRef<QVRefreshTableViewDelegate> m_delegate;
    bool m_isAddObserverNotify = false;
    QMetaObject::Connection m_valueConnection, m_rangeConnection;
};
