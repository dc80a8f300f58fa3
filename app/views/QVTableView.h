// A table with an attachable load-more footer and a snapshot of its selected rows. The footer is part of the
// scrolled content, right below the last row: in the place of the model's load-more row when the table's
// cells are a QVBlankLoadMoreCell (that row stays blank under it), else in a band after the rows as high as
// the table's bottom content inset (none until the footer first loads). It is on screen only when that place
// is, so never over a row and never while rows remain below the visible part.
#pragma once

#include <QMarginsF>
#include <QPointer>
#include <QRegion>
#include <QTableView>
#include <set>

#include "views/QVFootRefreshView.h"

class QVTableView : public QTableView {
    Q_OBJECT
  public:
    explicit QVTableView(QWidget *parent = nullptr);

    QVAutoFootRefreshView *footer() const { return m_footer; }
    // Attaches a footer (the table owns it and shows it) or, with none, drops the current one. An earlier,
    // different footer is deleted.
    void setFooter(QVAutoFootRefreshView *footer);
    void footerFinishedLoading();

    // A fresh snapshot of the selected rows, in the same set at every read.
    std::set<int> &mutableTempSelectedIndexSet();
    void setMutableTempSelectedIndexSet(const std::set<int> &rows) { m_mutableTempSelectedIndexSet = rows; }

    // Space kept after the rows, as a scroll view's bottom content inset: it scrolls with them and the footer
    // lives in it. (The other three sides are kept but not applied; no list asks for them.)
    QMarginsF contentInsets() const { return m_contentInsets; }
    void setContentInsets(const QMarginsF &insets);
    // The model's last row when it is the load-more row the footer stands in, else -1.
    int loadMoreRow() const;
    // The footer's place in the viewport (whether or not any of it is visible); empty without a footer.
    QRect footerRect() const;
    // The current row's rectangle in the viewport while the table has focus (the frame drawn round it),
    // else empty.
    QRect focusedRowRect() const;
    // Whether the paint under way draws all of `rect` (viewport coordinates); false outside a paint.
    bool paintsWhole(const QRect &rect) const {
        return m_painting && QRegion(rect).subtracted(m_paintRegion).isEmpty();
    }

  protected:
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

  private:
    void placeFooter();
    // The scroll space past the last row: what of the band the load-more row does not already hold.
    int spaceAfterRows() const;
    QPointer<QVAutoFootRefreshView> m_footer;
    std::set<int> m_mutableTempSelectedIndexSet;
    QMarginsF m_contentInsets;
    int m_lastExtra = 0;
    int m_lastRowsLength = 0;
    bool m_painting = false;
    QRegion m_paintRegion;  // the paint under way's
};
