// The login window's area-code choice: a small pop-up under the area-code button with a search field and
// the list of a few hundred codes, ordered by their names in the session's language. Typing filters the
// rows ("86", "+86", "China", or the name in the session's language: "中国"); the arrow keys move
// through the rows left, Return or a click takes the row, Escape closes without a change. The current code's
// row is selected when it opens. It fits on the screen of the button that opened it.
#pragma once

#include <QFrame>
#include <QLineEdit>
#include <QListWidget>

#include "login/logic/QVAreaCodeListInfo.h"

class QVAreaCodePicker : public QFrame {
    Q_OBJECT
  public:
    static constexpr int kWidth = 300;
    static constexpr int kListHeight = 320;  // about fourteen rows

    QVAreaCodePicker(const QList<QVAreaCodeInfoPtr> &rows, QWidget *parent);

    // Opens under `anchor` (kept within its screen), the row of `currentCode` selected and in view, the
    // search field empty and focused.
    void popUp(QWidget *anchor, int64_t currentCode);

    QLineEdit *searchField() const { return m_search; }
    QListWidget *list() const { return m_list; }
    // The rows the search leaves, in order (indices into the rows given).
    QList<int> shownRows() const;
    // The row now selected (index into the rows given), or -1.
    int currentRow() const;

  Q_SIGNALS:
    // A row was taken (index into the rows given); the pop-up has closed.
    void chosen(int row);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void filter(const QString &query);
    void moveSelection(int steps);
    void choose(QListWidgetItem *item);

    QList<QVAreaCodeInfoPtr> m_rows;
    QLineEdit *m_search = nullptr;
    QListWidget *m_list = nullptr;
};
