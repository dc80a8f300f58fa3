// A table with an attachable load-more footer and a snapshot of its selected rows. The footer sits in a
// band below the rows whose height is the table's bottom content inset (none until the footer first loads).
#pragma once

#include <QMarginsF>
#include <QPointer>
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

    // Space kept around the rows, as a scroll view's content insets; the footer lives in the bottom one.
    QMarginsF contentInsets() const { return m_contentInsets; }
    void setContentInsets(const QMarginsF &insets);
    // The current row's rectangle in the viewport while the table has focus (the frame drawn round it),
    // else empty.
    QRect focusedRowRect() const;

  protected:
    void updateGeometries() override;
    void paintEvent(QPaintEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

  private:
    void placeFooter();
    void setVerticalRange(int viewportHeight);
    QPointer<QVAutoFootRefreshView> m_footer;
    std::set<int> m_mutableTempSelectedIndexSet;
    QMarginsF m_contentInsets;
    bool m_applyingInsets = false;
};
