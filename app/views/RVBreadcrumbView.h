// The breadcrumb bar: a start button for the root, then one button per folder level, fitted to the width
// (RVBreadcrumbFitting). Taps are reported to the delegate; the bar itself only trims its own levels.
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>

#include "appkit/PlainWidgets.h"
#include "views/NSView_Border.h"

class RVBreadcrumbItem {
  public:
    QString title;
};
using RVBreadcrumbItemPtr = std::shared_ptr<RVBreadcrumbItem>;

// One level's button: the arrow on its left (when it has an image) and its title, cut in the middle; the
// collapsed button shows "..." instead.
class QVBreadCrumbsButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit QVBreadCrumbsButton(QWidget *parent = nullptr);
    static QVBreadCrumbsButton *qv_buttonWithTitle(const QString &title, const QPixmap &image,
                                                   const QRect &frame, QWidget *parent);
    void setBreadCrumbsImage(const QPixmap &image);
    void setBreadCrumbsTitle(const QString &title);
    QString breadCrumbsTitle() const { return m_title; }
    bool hasBreadCrumbsImage() const { return !m_image.isNull(); }
    bool isHideStringValue() const { return m_isHideStringValue; }
    void setIsHideStringValue(bool hide) { m_isHideStringValue = hide; }
    // What the label shows: "..." on the collapsed button, else the title.
    QString shownText() const { return m_isHideStringValue ? QStringLiteral("...") : m_title; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QPixmap m_image;
    QString m_title;
    bool m_isHideStringValue = false;
};

class RVBreadcrumbView;

struct RVBreadcrumbViewDelegate {
    virtual ~RVBreadcrumbViewDelegate() = default;
    virtual void breadcrumbViewDidTapStartButton(RVBreadcrumbView *view) { (void)view; }
    virtual void breadcrumbViewDidTapItemAtIndex(RVBreadcrumbView *view, int index) {
        (void)view;
        (void)index;
    }
};

class RVBreadcrumbView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kFirstTag = 3423;
    static constexpr int kHeight = 30;
    // A start title of none shows "Tessera".
    RVBreadcrumbView(const QString &startButtonTitle, const QRect &frame, QWidget *parent = nullptr);

    void setItems(const QList<RVBreadcrumbItemPtr> &items);
    void setItemsAnimated(const QList<RVBreadcrumbItemPtr> &items, bool animated);
    QList<RVBreadcrumbItemPtr> items() const { return m_items; }
    // Not owned; `guard` (optional) is the QObject whose end makes the delegate gone.
    void setDelegate(RVBreadcrumbViewDelegate *delegate, QObject *guard = nullptr);
    RVBreadcrumbViewDelegate *delegate() const;

    void didTapStartButton();
    void didTapItemAtIndex(int index);
    // One level up, as a tap on the level before the last (or on the start button from the first level);
    // false at the start already.
    bool goUpOneLevel();
    void returnAllTitleWithIndex(int index);
    void operateButtonFrameWithTitle();
    void setupBorderWithState(const QString &state);
    QSize sizeHint() const override;

    QVBreadCrumbsButton *startButton() const { return m_startButton; }
    QList<QVBreadCrumbsButton *> itemViews() const { return m_itemViews; }
    double rootTitleWidth() const { return m_rootTitleWidth; }
    static double titleWidth(const QString &title);

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    void startButtonWithTitle(const QString &title);
    void removeItemViews();
    QVBorderView *m_containerView = nullptr;
    QVBreadCrumbsButton *m_startButton = nullptr;
    QList<RVBreadcrumbItemPtr> m_items;
    QList<QVBreadCrumbsButton *> m_itemViews;
    appkit::DelegateRef<RVBreadcrumbViewDelegate> m_delegate;
    double m_rootTitleWidth = 0;
};
