// The load-more footers. Each watches the scrolling of the scroll area it sits in and runs the paged
// table's end-of-content test on it. QVFootRefreshView only reports its state changes; the auto footer adds
// a title line ("加载更多", "正在加载", "最后一页"), asks for the next page itself and widens the scroll
// area's bottom inset by its own height while loading. Created hidden; a table that attaches one decides when
// it shows.
#pragma once

#include <QLabel>
#include <QMarginsF>
#include <QMetaObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <cstdint>

#include "appkit/PlainWidgets.h"

class QAbstractScrollArea;
class QVFootRefreshView;

// The footers' delegate; every operation optional.
struct QVRefreshViewDelegate {
    virtual ~QVRefreshViewDelegate() = default;
    virtual void refreshViewDidChangeState(QVFootRefreshView *view, int32_t state) {
        (void)view;
        (void)state;
    }
    virtual void refreshViewDidLoading(QVFootRefreshView *view) { (void)view; }
};

struct LMRefreshView {
    virtual ~LMRefreshView() = default;
    virtual void finishedLoading() = 0;
    virtual QMarginsF targetViewOriginalEdgeInsets() const = 0;
    virtual void setTargetViewOriginalEdgeInsets(const QMarginsF &insets) = 0;
    virtual int32_t state() const = 0;
    virtual void setState(int32_t state) = 0;
    virtual QVRefreshViewDelegate *refreshDelegate() const = 0;
    virtual void setRefreshDelegate(QVRefreshViewDelegate *delegate, QObject *guard = nullptr) = 0;
};

class QVFootRefreshView : public QWidget, public LMRefreshView {
    Q_OBJECT
  public:
    static constexpr int kHeight = 40;
    explicit QVFootRefreshView(QWidget *parent = nullptr);
    QVFootRefreshView(QVRefreshViewDelegate *delegate, QObject *guard, QWidget *parent = nullptr);
    ~QVFootRefreshView() override;

    void finishedLoading() override { setState(1); }
    QMarginsF targetViewOriginalEdgeInsets() const override { return m_targetViewOriginalEdgeInsets; }
    void setTargetViewOriginalEdgeInsets(const QMarginsF &insets) override {
        m_targetViewOriginalEdgeInsets = insets;
    }
    int32_t state() const override { return m_state; }
    void setState(int32_t state) override;
    QVRefreshViewDelegate *refreshDelegate() const override { return m_delegate.get(); }
    void setRefreshDelegate(QVRefreshViewDelegate *delegate, QObject *guard = nullptr) override {
        m_delegate.set(delegate, guard);
    }
    virtual bool isLastPage() const { return m_isLastPage; }
    virtual void setIsLastPage(bool last) { m_isLastPage = last; }

    // The bounds-change handler: runs the end test on the observed scroll area.
    void prepareForNewDisplay();
    // The scroll area observed now (the nearest one from the parent up), or none.
    QAbstractScrollArea *observedScrollArea() const;

  protected:
    bool event(QEvent *e) override;

  private:
    void observe(QAbstractScrollArea *area);
    int32_t m_state = 1;
    bool m_isLastPage = false;
    QMarginsF m_targetViewOriginalEdgeInsets;
    appkit::DelegateRef<QVRefreshViewDelegate> m_delegate;
    // Held as a plain widget: a scroll area being destroyed is one no longer.
    QPointer<QWidget> m_scrollArea;
    QMetaObject::Connection m_valueConnection, m_rangeConnection;
};

class QVAutoFootRefreshView : public QVFootRefreshView {
    Q_OBJECT
  public:
    static constexpr int kTitleHeight = 30;
    explicit QVAutoFootRefreshView(QWidget *parent = nullptr);

    void setState(int32_t state) override;
    bool isLastPage() const override { return m_isLastPageAuto; }
    void setIsLastPage(bool last) override;
    QLabel *titleLabel() const { return m_titleLabel; }
    void setTitleLabel(QLabel *label) { m_titleLabel = label; }
    // Sets the content insets of the enclosing scroll area (a QVTableView; others have none).
    void setScrollViewContentInset(const QMarginsF &insets);

    // A paged list's own state, shown without asking for anything: the last page, a page under way, a page
    // that failed (a click on the footer then emits retryRequested), or idle. Opens the title band. A
    // failure reads `failedWords` when given (else the failed page's words), with `reason` as its tooltip.
    void showPaging(bool isLastPage, bool isLoading, bool loadFailed, const QString &failedWords = {},
                    const QString &reason = {});
    bool isLoadFailed() const { return m_loadFailed; }

  Q_SIGNALS:
    void retryRequested();

  protected:
    void resizeEvent(QResizeEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

  private:
    void openBand();
    QLabel *m_titleLabel = nullptr;
    bool m_isLastPageAuto = false;
    bool m_loadFailed = false;
};
