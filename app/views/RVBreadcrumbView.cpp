/*
 * Shows a path as a row of buttons: a lasting start button, then one button per level, rebuilt
 * whenever the levels or the width change. Title widths are measured here and the fitting helper
 * turns them into positions, so measuring and drawing must use the same font. A tap first shortens
 * the list and rebuilds the row, and only then tells the delegate, which therefore finds the new
 * path already in place.
 */
#include "views/RVBreadcrumbView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "appkit/AppStyle.h"
#include "appkit/ImageNamed.h"
#include "appkit/QVColors.h"
#include "tools/RVBreadcrumbFitting.h"

namespace {

QFont titleFont() {
    QFont f;
    f.setPixelSize(12);
    return f;
}

}  // namespace

// ---- QVBreadCrumbsButton ----

QVBreadCrumbsButton::QVBreadCrumbsButton(QWidget *parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFont(titleFont());
}

QVBreadCrumbsButton *QVBreadCrumbsButton::qv_buttonWithTitle(const QString &title, const QPixmap &image,
                                                             const QRect &frame, QWidget *parent) {
    auto *b = new QVBreadCrumbsButton(parent);
    b->setGeometry(frame);
    b->setBreadCrumbsImage(image);
    b->setBreadCrumbsTitle(title);
    return b;
}

void QVBreadCrumbsButton::setBreadCrumbsImage(const QPixmap &image) {
    m_image = image;
    update();
}

// The tooltip and the accessible name keep the full title, since painting may shorten it or show
// other text.
void QVBreadCrumbsButton::setBreadCrumbsTitle(const QString &title) {
    m_title = title;
    setToolTip(title);
    setAccessibleName(title);
    update();
}

void QVBreadCrumbsButton::paintEvent(QPaintEvent *) {
    QPainter p(this);  // on the bar's white, leaving its border lines visible
    // The image takes at most 11 pixels, so a label starting at 13 stays at least 2 clear of it.
    const int labelX = hasBreadCrumbsImage() ? 13 : 0;
    if (hasBreadCrumbsImage()) {
        const QSizeF s = m_image.deviceIndependentSize();
        // The whole image is drawn into this rectangle, so one wider than 11 is squeezed, not
        // cropped.
        p.drawPixmap(QRectF(0, (height() - s.height()) / 2.0, std::min(11.0, s.width()), s.height()), m_image,
                     QRectF(m_image.rect()));
    }
    p.setFont(font());
    p.setPen(isDown() ? QVColors::accent() : QColor(68, 68, 68));
    const QRect label(labelX, 0, width() - labelX, height());
    p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(shownText(), Qt::ElideMiddle, label.width()));
    if (appkit::showsKeyboardFocus(this)) appkit::drawFocusFrame(p, QRectF(rect()), 3);
}

// ---- RVBreadcrumbView ----

RVBreadcrumbView::RVBreadcrumbView(const QString &startButtonTitle, const QRect &frame, QWidget *parent)
    : QWidget(parent) {
    setGeometry(frame);
    m_containerView = new QVBorderView(this);
    m_containerView->setObjectName(QStringLiteral("12"));  // lines along the top and left edges
    m_containerView->setGeometry(rect());
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    startButtonWithTitle(startButtonTitle);
}

// Rounded up so that a fraction of a pixel does not cost the title its last letters.
double RVBreadcrumbView::titleWidth(const QString &title) {
    return std::ceil(QFontMetricsF(titleFont()).horizontalAdvance(title));
}

void RVBreadcrumbView::startButtonWithTitle(const QString &title) {
    const QString shown = title.isEmpty() ? QStringLiteral("Tessera") : title;
    // The 20 is room beyond the text: a title measuring 42 gives a button of 62. The fitting
    // helper gets this same width to place the levels.
    m_rootTitleWidth = titleWidth(shown) + 20;
    m_startButton = QVBreadCrumbsButton::qv_buttonWithTitle(
        shown, QPixmap(), QRect(5, 0, static_cast<int>(m_rootTitleWidth), kHeight), m_containerView);
    m_startButton->setObjectName(QStringLiteral("breadcrumb.start"));
    connect(m_startButton, &QAbstractButton::clicked, this, &RVBreadcrumbView::didTapStartButton);
}

void RVBreadcrumbView::setDelegate(RVBreadcrumbViewDelegate *delegate, QObject *guard) {
    m_delegate.set(delegate, guard);
}

RVBreadcrumbViewDelegate *RVBreadcrumbView::delegate() const {
    return m_delegate.get();
}

void RVBreadcrumbView::setItems(const QList<RVBreadcrumbItemPtr> &items) {
    m_items = items;
    if (!m_items.isEmpty()) operateButtonFrameWithTitle();
}

// The flag is ignored; the change is immediate.
void RVBreadcrumbView::setItemsAnimated(const QList<RVBreadcrumbItemPtr> &items, bool) {
    setItems(items);
}

// Deletion is deferred because this can run inside the click of one of these very buttons. Hiding
// them first keeps the old row from showing along with the new one until then.
void RVBreadcrumbView::removeItemViews() {
    while (!m_itemViews.isEmpty()) {
        QVBreadCrumbsButton *b = m_itemViews.takeLast();
        b->hide();
        b->deleteLater();
    }
}

void RVBreadcrumbView::operateButtonFrameWithTitle() {
    removeItemViews();
    QList<double> widths;
    // A null item still gets a width, that of an empty title, so positions in this list match
    // those in m_items.
    for (const RVBreadcrumbItemPtr &item : m_items)
        widths << RVBreadcrumbFitting::levelWidth(titleWidth(item ? item->title : QString()));
    const QPixmap arrow = appkit::imageNamed(QStringLiteral("arrow_down"));
    for (const RVBreadcrumbFitButton &fit : RVBreadcrumbFitting::fit(widths, width(), m_rootTitleWidth)) {
        const RVBreadcrumbItemPtr &item = m_items.at(fit.index);
        auto *b = QVBreadCrumbsButton::qv_buttonWithTitle(
            item ? item->title : QString(), arrow,
            QRect(static_cast<int>(fit.x), 0, static_cast<int>(fit.width), kHeight), m_containerView);
        b->setIsHideStringValue(fit.collapsed);
        // The tag carries the level's index, not the button's place in the row; the click handler
        // takes kFirstTag off again to find the item.
        b->setProperty("tag", kFirstTag + fit.index);
        b->setObjectName(QStringLiteral("breadcrumb.level%1").arg(fit.index));
        connect(b, &QAbstractButton::clicked, this,
                [this, b] { didTapItemAtIndex(b->property("tag").toInt() - kFirstTag); });
        // A child added to a parent already on screen stays hidden until it is shown.
        b->show();
        // Tab goes along the levels, after the start button, as they read.
        QWidget::setTabOrder(
            m_itemViews.isEmpty() ? static_cast<QWidget *>(m_startButton) : m_itemViews.last(), b);
        // Appended only after the tab order is set, as last() above must still be the previous
        // button.
        m_itemViews << b;
    }
}

void RVBreadcrumbView::didTapStartButton() {
    m_items.clear();
    removeItemViews();
    if (RVBreadcrumbViewDelegate *d = delegate()) d->breadcrumbViewDidTapStartButton(this);
}

// With three levels, 0 and 1 respond and 2, the current one, does not.
void RVBreadcrumbView::didTapItemAtIndex(int index) {
    if (index < 0 || index >= m_items.size() - 1) return;  // the last level (or none): nothing
    returnAllTitleWithIndex(index);
    if (RVBreadcrumbViewDelegate *d = delegate()) d->breadcrumbViewDidTapItemAtIndex(this, index);
}

// Acts like a tap on the parent: from three levels it taps index 1, from one level the start
// button, so the delegate is told either way. False means there was no level to leave.
bool RVBreadcrumbView::goUpOneLevel() {
    const int n = int(m_items.size());
    if (n == 0) return false;
    if (n == 1)
        didTapStartButton();
    else
        didTapItemAtIndex(n - 2);
    return true;
}

// Keeps the tapped level and those before it: index 1 of four items leaves two.
void RVBreadcrumbView::returnAllTitleWithIndex(int index) {
    while (m_items.size() > index + 1) m_items.removeLast();
    operateButtonFrameWithTitle();
}

void RVBreadcrumbView::setupBorderWithState(const QString &state) {
    m_containerView->setObjectName(state);
    // A new object name does not cause a repaint by itself.
    m_containerView->update();
}

QSize RVBreadcrumbView::sizeHint() const {
    double w = m_rootTitleWidth;
    for (const QVBreadCrumbsButton *b : m_itemViews) w += b->width();
    return {static_cast<int>(std::ceil(w)), kHeight};
}

// The container has no layout to stretch it, and the fit depends on the width, so both are redone
// here.
void RVBreadcrumbView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    m_containerView->setGeometry(rect());
    if (!m_items.isEmpty()) operateButtonFrameWithTitle();
}
