#include "views/QVTableView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "appkit/AppStyle.h"
#include "views/QVFootRefreshView.h"

QVTableView::QVTableView(QWidget *parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);  // the insets are measured in pixels
    setProperty(appkit::kDrawsOwnFocusProperty, true);         // one frame round the row, not a cell
    setTabKeyNavigation(false);  // Tab leaves the list for the next control; the arrows move in it
}

QRect QVTableView::focusedRowRect() const {
    const QModelIndex current = currentIndex();
    if (!hasFocus() || !current.isValid() || model() == nullptr) return QRect();
    QRect r;
    for (int c = 0; c < model()->columnCount(current.parent()); ++c)
        if (!isColumnHidden(c)) r |= visualRect(current.sibling(current.row(), c));
    return r;
}

void QVTableView::paintEvent(QPaintEvent *event) {
    QTableView::paintEvent(event);
    const QRect row = focusedRowRect();
    if (row.isEmpty()) return;
    QPainter p(viewport());
    appkit::drawFocusFrame(p, QRectF(row).adjusted(0, 0, 0, 0), 3);
}

void QVTableView::focusInEvent(QFocusEvent *event) {
    QTableView::focusInEvent(event);
    viewport()->update();
}

void QVTableView::focusOutEvent(QFocusEvent *event) {
    QTableView::focusOutEvent(event);
    viewport()->update();
}

void QVTableView::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    QTableView::currentChanged(current, previous);
    viewport()->update();  // the row frame moves with the current row
}

void QVTableView::setFooter(QVAutoFootRefreshView *footer) {
    QVAutoFootRefreshView *old = m_footer;
    if (old != nullptr) {
        old->setParent(nullptr);  // stops its watching, as a view leaving its superview
        if (old != footer) old->deleteLater();
    }
    m_footer = footer;
    if (footer == nullptr) return;
    footer->setParent(this);  // watches this table's scrolling from now on
    placeFooter();
    footer->show();
}

void QVTableView::footerFinishedLoading() {
    if (m_footer) m_footer->finishedLoading();
}

std::set<int> &QVTableView::mutableTempSelectedIndexSet() {
    m_mutableTempSelectedIndexSet.clear();
    if (QItemSelectionModel *sel = selectionModel())
        for (const QModelIndex &i : sel->selectedRows()) m_mutableTempSelectedIndexSet.insert(i.row());
    return m_mutableTempSelectedIndexSet;
}

void QVTableView::setContentInsets(const QMarginsF &insets) {
    m_contentInsets = insets;
    updateGeometries();
}

void QVTableView::updateGeometries() {
    // The viewport's resizes below come back here: the outer call finishes the work.
    if (m_applyingInsets) return;
    m_applyingInsets = true;
    // The base measures for a viewport without the insets, and the insets are added after it. The scroll
    // bars are shown or hidden by the ranges at the moment the margins change, and a range set after that
    // toggles them later (a posted layout) and resizes the viewport, which comes back here: with rows that
    // fit only without the insets that went round for ever. So the ranges for the inset viewport are set
    // before the margins. A vertical bar that still appears or goes changes the viewport's width the base
    // measured the columns for: one more pass, which then finds the bar as it stays.
    for (int pass = 0; pass < 2; ++pass) {
        QTableView::updateGeometries();  // the headers' margins, the headers and the scroll bars
        const QMargins insets = m_contentInsets.toMargins();
        if (insets.isNull()) break;
        const int width = viewport()->width();
        setVerticalRange(viewport()->height() - insets.top() - insets.bottom());
        setViewportMargins(viewportMargins() + insets);
        // The same height unless the horizontal bar came or went.
        setVerticalRange(viewport()->height());
        if (!verticalHeader()->isHidden()) {
            const QRect vh = verticalHeader()->geometry();
            verticalHeader()->setGeometry(vh.x(), vh.y(), vh.width(), viewport()->height());
        }
        if (viewport()->width() == width - insets.left() - insets.right()) break;
    }
    m_applyingInsets = false;
    placeFooter();
}

void QVTableView::setVerticalRange(int viewportHeight) {
    // The base measured the scroll bar for the viewport without the insets.
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, std::max(0, verticalHeader()->length() - viewportHeight));
    bar->setPageStep(std::max(0, viewportHeight));
}

void QVTableView::placeFooter() {
    if (!m_footer) return;
    const QRect vp = viewport()->geometry();
    m_footer->setGeometry(vp.x(), vp.bottom() + 1, vp.width(), int(m_contentInsets.bottom()));
}
