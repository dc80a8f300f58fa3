// The text a transfer table shows in place of its rows while it has none. It lies over the table's
// viewport, lets the clicks through, and follows the model's row count and the viewport's size.
#pragma once

#include <QLabel>
#include <QPointer>

class QTableView;

class QVTransferEmptyText final : public QLabel {
    Q_OBJECT
  public:
    // `afterFirstLoad`: stays hidden until the model is first reset (a list loaded by a request says
    // nothing while the request runs).
    QVTransferEmptyText(QTableView *table, const QString &text, bool afterFirstLoad = false);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void follow();
    QPointer<QTableView> m_table;
    // Compared only, never used: while the table is destroyed its viewport still sends events, and the
    // table pointer must not be read then.
    const QObject *m_viewport = nullptr;
    bool m_waitsForLoad = false;
};
