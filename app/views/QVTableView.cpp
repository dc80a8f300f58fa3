#include "views/QVTableView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <algorithm>

#include "appkit/AppStyle.h"
#include "views/QVBlankLoadMoreCell.h"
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
    m_painting = true;
    m_paintRegion = event->region();
    QTableView::paintEvent(event);
    m_painting = false;
    m_paintRegion = QRegion();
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
    // Among the rows, so that it scrolls with them and is clipped where they are; it watches this table's
    // scrolling from now on.
    footer->setParent(viewport());
    updateGeometries();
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

int QVTableView::loadMoreRow() const {
    const auto *cell = dynamic_cast<const QVBlankLoadMoreCell *>(itemDelegate());
    if (cell == nullptr || model() == nullptr) return -1;
    const int last = model()->rowCount(rootIndex()) - 1;
    if (last < 0 || isRowHidden(last)) return -1;
    return model()->index(last, 0, rootIndex()).data(cell->loadMoreRole()).toBool() ? last : -1;
}

int QVTableView::spaceAfterRows() const {
    const int band = std::max(0, int(m_contentInsets.bottom()));
    const int row = loadMoreRow();
    return row >= 0 ? std::max(0, band - rowHeight(row)) : band;
}

QRect QVTableView::footerRect() const {
    if (!m_footer) return QRect();
    const int band = std::max(0, int(m_contentInsets.bottom()));
    const int row = loadMoreRow();
    const int top = row >= 0 ? rowViewportPosition(row) : verticalHeader()->length() - verticalOffset();
    const int height = row >= 0 ? std::max(rowHeight(row), band) : band;
    return QRect(0, top, viewport()->width(), height);
}

void QVTableView::updateGeometries() {
    QScrollBar *bar = verticalScrollBar();
    const int extra = spaceAfterRows();
    // A view resting at the end stays there when only the space after the rows grows, so that the footer
    // that just opened is seen (new rows, by contrast, come in below the rows the user is looking at).
    const bool stickToEnd = bar->maximum() > 0 && bar->value() >= bar->maximum() && extra > m_lastExtra &&
                            verticalHeader()->length() == m_lastRowsLength;
    m_lastExtra = extra;
    m_lastRowsLength = verticalHeader()->length();
    if (extra == 0 || verticalScrollMode() != QAbstractItemView::ScrollPerPixel) {
        QTableView::updateGeometries();
        placeFooter();
        return;
    }
    // The base measures the rows alone and clamps the position to them, which would pull a view resting in
    // the space after the rows up and down again (each time a scroll, and at the end a second ask for the
    // next page). So its range is set quietly, the position kept, and the range with the space announced
    // once: the scroll area shows or hides its bar by it, and the listeners see one change, no move.
    const int keep = bar->value();
    {
        const QSignalBlocker quiet(bar);
        QTableView::updateGeometries();
        const int max = std::max(0, verticalHeader()->length() + extra - viewport()->height());
        bar->setRange(0, max + 1);
        bar->setValue(stickToEnd ? max : std::min(keep, max));
    }
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, verticalHeader()->length() + extra - viewport()->height()));
    if (verticalHeader()->offset() != bar->value()) {
        verticalHeader()->setOffset(bar->value());
        viewport()->update();
    }
    placeFooter();
}

void QVTableView::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    placeFooter();
}

void QVTableView::placeFooter() {
    if (!m_footer) return;
    const QRect r = footerRect();
    m_footer->setGeometry(r);
    m_footer->setVisible(!r.isEmpty() && r.intersects(viewport()->rect()));
}
