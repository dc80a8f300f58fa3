// Widget tests: whether a list's layout comes to rest. A layout that feeds itself through posted work (a
// resize that sets off a scroll bar that resizes again) would spin the event loop for ever; here its viewport
// resizes are counted and, past a bound no settling list comes near, eaten, so that the loop ends and the
// test can say so.
#pragma once

#include <QAbstractScrollArea>
#include <QEvent>
#include <QHeaderView>
#include <QObject>
#include <QPointer>
#include <QTableView>

#include "testing/app_test_util.h"

namespace apptest {

class ResizeBound : public QObject {
  public:
    static constexpr int kBound = 500;
    explicit ResizeBound(QWidget *viewport) : m_viewport(viewport) { viewport->installEventFilter(this); }
    ~ResizeBound() override {
        if (m_viewport) m_viewport->removeEventFilter(this);
    }
    int resizes() const { return m_resizes; }
    bool exceeded() const { return m_resizes > kBound; }

  protected:
    bool eventFilter(QObject *watched, QEvent *e) override {
        if (watched == m_viewport && e->type() == QEvent::Resize) return ++m_resizes > kBound;
        return false;
    }

  private:
    QPointer<QWidget> m_viewport;
    int m_resizes = 0;
};

// Resizes `window` so that `table`'s rows are `overhang` points taller than its viewport, then lets the
// posted work run. True when the table came to rest (a round of posted work without a viewport resize)
// inside the bound.
inline bool settlesWithRowsOverhanging(QWidget *window, QTableView *table, int overhang) {
    ResizeBound bound(table->viewport());
    const int rows = table->verticalHeader()->length();
    window->resize(window->width(), window->height() + rows - overhang - table->viewport()->height());
    int before = -1;
    for (int round = 0; round < 20 && before != bound.resizes() && !bound.exceeded(); ++round) {
        before = bound.resizes();
        drain();
    }
    return !bound.exceeded() && before == bound.resizes();
}

}  // namespace apptest
