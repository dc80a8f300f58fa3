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
    QTableView::updateGeometries();  // the headers' margins, the headers and the scroll bars
    const QMargins insets = m_contentInsets.toMargins();
    if (!insets.isNull()) {
        setViewportMargins(viewportMargins() + insets);
        // The base measured the scroll bars and the row header for the viewport without the insets.
        QScrollBar *bar = verticalScrollBar();
        bar->setPageStep(viewport()->height());
        bar->setRange(0, std::max(0, verticalHeader()->length() - viewport()->height()));
        if (!verticalHeader()->isHidden()) {
            const QRect vh = verticalHeader()->geometry();
            verticalHeader()->setGeometry(vh.x(), vh.y(), vh.width(), viewport()->height());
        }
    }
    m_applyingInsets = false;
    placeFooter();
}

void QVTableView::placeFooter() {
    if (!m_footer) return;
    const QRect vp = viewport()->geometry();
    m_footer->setGeometry(vp.x(), vp.bottom() + 1, vp.width(), int(m_contentInsets.bottom()));
}
