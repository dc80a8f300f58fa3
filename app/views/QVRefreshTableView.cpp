/*
 * Turns movements of the vertical scroll bar into paging and scrolling reports for a delegate. A
 * change of the bar's value or range runs prepareForNewDisplay(), which passes the content
 * rectangle and its visible part to m_logic; the logic answers through the two callbacks set in
 * the constructor. The delegate is looked up at the moment of each callback, so a replaced or
 * vanished one is not called.
 */
#include "views/QVRefreshTableView.h"

#include <QHeaderView>
#include <QScrollBar>

#include "appkit/QVColors.h"

QVRefreshTableView::QVRefreshTableView(QWidget *parent) : QVTableView(parent) {
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    QPalette pal = palette();
    pal.setColor(QPalette::Highlight, QVColors::selectedRow());  // flat, square selected rows
    // Selected text takes the normal text colour, so selecting a row changes its background and
    // not its lettering.
    pal.setColor(QPalette::HighlightedText, pal.color(QPalette::Text));
    setPalette(pal);
    m_logic.refreshViewDidLoading = [this] {
        if (QVRefreshTableViewDelegate *d = refreshDelegate()) d->refreshViewDidLoading(this);
    };
    m_logic.setTableViewIsScrollAnimated = [this](bool animated, const QRectF &rect) {
        if (QVRefreshTableViewDelegate *d = refreshDelegate())
            d->setTableViewIsScrollAnimated(animated, rect);
    };
    addBoundChangedNotifi();
}

QVRefreshTableView::~QVRefreshTableView() {
    // Disconnecting here means the handler cannot run while m_logic and m_delegate are being
    // destroyed.
    removeBoundChangedNotifi();
}

void QVRefreshTableView::setRefreshDelegate(QVRefreshTableViewDelegate *delegate, QObject *guard) {
    m_delegate.set(delegate, guard);
}

QVRefreshTableViewDelegate *QVRefreshTableView::refreshDelegate() const {
    return m_delegate.get();
}

void QVRefreshTableView::addBoundChangedNotifi() {
    // Without this check a second call would connect the handler twice, and it would run twice for
    // each scroll step.
    if (m_isAddObserverNotify) return;
    m_isAddObserverNotify = true;
    m_valueConnection = connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
                                &QVRefreshTableView::prepareForNewDisplay);
    // Added rows or a resize can move the end of the content while the bar's value stays put, so
    // the range is watched as well.
    m_rangeConnection = connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
                                &QVRefreshTableView::prepareForNewDisplay);
}

void QVRefreshTableView::removeBoundChangedNotifi() {
    if (!m_isAddObserverNotify) return;
    m_isAddObserverNotify = false;
    disconnect(m_valueConnection);
    disconnect(m_rangeConnection);
}

QRectF QVRefreshTableView::documentRect() const {
    // A header's length is the sum of its section sizes: 1,000 rows of 20 pixels give a height of
    // 20,000.
    return QRectF(0, 0, horizontalHeader()->length(), verticalHeader()->length());
}

QRectF QVRefreshTableView::documentVisibleRect() const {
    // The vertical value can serve as a pixel offset because the constructor sets ScrollPerPixel;
    // with scrolling per item it would count rows.
    return QRectF(horizontalScrollBar()->value(), verticalScrollBar()->value(), viewport()->width(),
                  viewport()->height());
}

void QVRefreshTableView::prepareForNewDisplay() {
    m_logic.prepareForNewDisplay(documentRect(), documentVisibleRect());
}
