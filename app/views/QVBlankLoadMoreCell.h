// The plain cell of a paged list that carries a load-more footer: its load-more row stays blank, since the
// footer stands in that row and says how the paging stands (two texts would disagree while a page loads). A
// QVTableView with this cell puts its footer in the place of that row.
#pragma once

#include <QStyledItemDelegate>

class QVBlankLoadMoreCell final : public QStyledItemDelegate {
  public:
    // `isLoadMoreRole`: the model's role that is true on its load-more row.
    QVBlankLoadMoreCell(int isLoadMoreRole, QObject *parent)
        : QStyledItemDelegate(parent), m_role(isLoadMoreRole) {}
    int loadMoreRole() const { return m_role; }

  protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(m_role).toBool()) option->text.clear();
    }

  private:
    int m_role;
};
