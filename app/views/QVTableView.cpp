#include "views/QVTableView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <algorithm>

#include "views/QVFootRefreshView.h"

QVTableView::QVTableView(QWidget *parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);  // the insets are measured in pixels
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
