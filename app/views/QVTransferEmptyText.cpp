/*
 * Keeps a centred label over a table's viewport and shows it only while the model has no rows.
 * Model signals and viewport resizes all lead to one method, which sets both the place and the
 * visibility afresh.
 */
#include "views/QVTransferEmptyText.h"

#include <QEvent>
#include <QTableView>

#include "appkit/QVColors.h"

QVTransferEmptyText::QVTransferEmptyText(QTableView *table, const QString &text, bool afterFirstLoad)
    : QLabel(text, table->viewport()),
      m_table(table),
      m_viewport(table->viewport()),
      m_waitsForLoad(afterFirstLoad) {
    setObjectName(QStringLiteral("transfers.emptyText"));
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QVColors::emptyListText());
    setPalette(p);
    // The viewport hands its children the Text role; the label's own colour is WindowText.
    setForegroundRole(QPalette::WindowText);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    table->viewport()->installEventFilter(this);
    // The signals are bound to the model the table has now, so it must be set before this label is
    // built.
    QAbstractItemModel *model = table->model();
    // Only a reset ends the wait; rows inserted or removed before it leave the label hidden.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        m_waitsForLoad = false;
        follow();
    });
    connect(model, &QAbstractItemModel::rowsInserted, this, &QVTransferEmptyText::follow);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &QVTransferEmptyText::follow);
    follow();
}

bool QVTransferEmptyText::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Resize && watched == m_viewport) follow();
    return QLabel::eventFilter(watched, event);
}

void QVTransferEmptyText::follow() {
    if (!m_table || !m_table->model()) return;
    // A viewport of 300 by 200 gives a label of 268 by 168, which keeps wrapped text off the
    // edges.
    setGeometry(m_table->viewport()->rect().adjusted(16, 16, -16, -16));
    setVisible(!m_waitsForLoad && m_table->model()->rowCount() == 0);
}
