// The plain cell of a paged list that carries a load-more footer: its load-more row stays blank, since the
// footer under the rows says how the paging stands (two texts would disagree while a page loads).
#pragma once

#include <QStyledItemDelegate>

class QVBlankLoadMoreCell final : public QStyledItemDelegate {
  public:
    // `isLoadMoreRole`: the model's role that is true on its load-more row.
    QVBlankLoadMoreCell(int isLoadMoreRole, QObject *parent)
        : QStyledItemDelegate(parent), m_role(isLoadMoreRole) {}

  protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(m_role).toBool()) option->text.clear();
    }

  private:
    int m_role;
};
