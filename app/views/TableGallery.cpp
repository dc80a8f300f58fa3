/*
 * Builds sample windows that show a table with its load-more footer in one given state, and
 * registers a factory for each under a name. The short lists scroll to their end so that the
 * footer starts loading, and a one-time step then moves it on to the wanted state. The paged list
 * gets its footer state up front and only scrolls to a place, then marks itself ready. Both
 * scrolls are queued, so nothing is settled until the event loop has run.
 */
#include "views/TableGallery.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <utility>

#include "tools/QVPrivateTools.h"
#include "views/QVBlankLoadMoreCell.h"
#include "views/QVFootRefreshView.h"
#include "views/QVTableView.h"

namespace {

// Runs its step on the first loading report only. The step is queued, so it runs after the
// footer's own call has returned and may change the footer's state without re-entering it. With
// this object as the context, a step still waiting is dropped if the window is deleted first.
class LoadingStep final : public QObject, public QVRefreshViewDelegate {
  public:
    LoadingStep(QObject *parent, std::function<void()> step) : QObject(parent), m_step(std::move(step)) {}
    void refreshViewDidLoading(QVFootRefreshView *) override {
        // The exchange empties m_step as it takes the step out. A step that leads to another
        // loading report therefore finds nothing to run, and the state does not loop.
        if (auto step = std::exchange(m_step, nullptr))
            QMetaObject::invokeMethod(this, step, Qt::QueuedConnection);
    }

  private:
    std::function<void()> m_step;
};

// A file list of `rows` rows with an auto footer; `then` runs once the window is up and has reached the
// end of the list (the footer loading).
QWidget *footerTable(int rows, std::function<void(QVTableView *, QVAutoFootRefreshView *)> then) {
    // No parent is set, so the window belongs to the caller; the model, the table and the loading
    // step are its children and go with it.
    auto *w = new QWidget;
    w->setWindowTitle(QStringLiteral("List footer"));
    w->resize(520, 360);
    auto *model = new QStandardItemModel(rows, 3, w);
    model->setHorizontalHeaderLabels(
        {QVPrivateTools::localizedOrKey(QStringLiteral("QV_Files_Column_Name")),
         QVPrivateTools::localizedOrKey(QStringLiteral("QV_Files_Column_Modified")),
         QVPrivateTools::localizedOrKey(QStringLiteral("QV_Files_Column_Size"))});
    for (int r = 0; r < rows; ++r) {
        model->setItem(
            r, 0,
            new QStandardItem(QStringLiteral("Holiday photo %1.jpg").arg(r + 1, 3, 10, QLatin1Char('0'))));
        // The day wraps after 28 to stay a valid date: row 27 gives 28 and row 28 gives 01 again.
        model->setItem(
            r, 1,
            new QStandardItem(QStringLiteral("2026-12-%1 08:00").arg(1 + r % 28, 2, 10, QLatin1Char('0'))));
        model->setItem(r, 2, new QStandardItem(QStringLiteral("%1 MB").arg(1 + r % 9)));
    }
    auto *table = new QVTableView(w);
    table->setObjectName(QStringLiteral("gallery.table"));
    table->setModel(model);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnWidth(0, 240);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setColumnWidth(1, 160);
    auto *footer = new QVAutoFootRefreshView;
    table->setFooter(footer);
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(table);
    // Once the footer asks for the next page, the state's own step (the footer's delegate).
    auto *delegate = new LoadingStep(w, [table, footer, then] {
        // Without a step nothing answers the loading report, which is how the loading state is
        // made to stay.
        if (then) then(table, footer);
    });
    footer->setRefreshDelegate(delegate, delegate);
    // Queued because the scroll range is not final until the table has been laid out; read here,
    // the maximum could still be 0. An empty list has nowhere to scroll, and the value stays at 0.
    QMetaObject::invokeMethod(
        table, [table] { table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum()); },
        Qt::QueuedConnection);
    return w;
}

}  // namespace

// A paged list of `rows` entries and its load-more row (blank: the footer stands in it), the last page in,
// scrolled to `fraction` of its height (1: the end). Ready once it rests there.
QWidget *pagedListAt(int rows, double fraction) {
    // Marks the load-more row. The model sets it and the item delegate is given the same role, so
    // the two uses must agree.
    constexpr int kIsLoadMoreRole = Qt::UserRole + 1;
    auto *w = new QWidget;
    w->setWindowTitle(QStringLiteral("Paged list"));
    w->resize(640, 420);
    // Stays false until the queued scroll below has run; a reader that waits for true does not
    // catch the list at its top.
    w->setProperty("galleryReady", false);
    auto *model = new QStandardItemModel(rows + 1, 3, w);
    model->setHorizontalHeaderLabels(
        {QVPrivateTools::localizedOrKey(QStringLiteral("QV_Files_Column_Name")),
         QVPrivateTools::localizedOrKey(QStringLiteral("QV_Files_Column_Size")),
         QVPrivateTools::localizedOrKey(QStringLiteral("QV_Files_Column_Modified"))});
    for (int r = 0; r < rows; ++r) {
        model->setItem(r, 0,
                       new QStandardItem(QStringLiteral("Scan %1.pdf").arg(r + 1, 4, 10, QLatin1Char('0'))));
        model->setItem(r, 1, new QStandardItem(QStringLiteral("%1 KB").arg(120 + r % 700)));
        model->setItem(
            r, 2,
            new QStandardItem(QStringLiteral("2026-11-%1 09:30").arg(1 + r % 28, 2, 10, QLatin1Char('0'))));
    }
    auto *loadMore = new QStandardItem;
    loadMore->setData(true, kIsLoadMoreRole);
    // The entries take rows 0 to rows - 1, so this one lands on the extra last row: row 4000 for
    // 4,000 entries.
    model->setItem(rows, 0, loadMore);
    auto *table = new QVTableView(w);
    table->setObjectName(QStringLiteral("gallery.table"));
    table->setModel(model);
    table->setItemDelegate(new QVBlankLoadMoreCell(kIsLoadMoreRole, table));
    table->verticalHeader()->hide();
    // A set row height makes the length of the list predictable: 4,001 rows of 40 come to 160,040
    // pixels.
    table->verticalHeader()->setDefaultSectionSize(40);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnWidth(0, 300);
    table->setColumnWidth(1, 120);
    table->setShowGrid(false);
    table->setWordWrap(false);
    auto *footer = new QVAutoFootRefreshView;
    table->setFooter(footer);
    footer->showPaging(true, false, false);
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(table);
    QMetaObject::invokeMethod(
        table,
        [w, table, fraction] {
            QScrollBar *bar = table->verticalScrollBar();
            // The conversion drops the fraction: a maximum of 101 at 0.5 gives 50. A fraction of
            // 1.0 gives the maximum itself.
            bar->setValue(int(bar->maximum() * fraction));
            w->setProperty("galleryReady", true);
        },
        Qt::QueuedConnection);
    return w;
}

// Stores functions, not widgets: nothing is built until an entry is called, and each call builds a
// new window. An entry already in the map under the same name is replaced.
void addTableGalleryStates(QMap<QString, std::function<QWidget *()>> &m) {
    // 4,000 rows: the footer under the last one at the end, nowhere in the middle.
    m["table-footer-long-list-end"] = [] { return pagedListAt(4000, 1.0); };
    m["table-footer-long-list-middle"] = [] { return pagedListAt(4000, 0.5); };
    m["table-footer-loading"] = [] { return footerTable(60, nullptr); };
    // A page came (or a failure): the user scrolls on to ask again.
    m["table-footer-load-more"] = [] {
        return footerTable(60, [](QVTableView *t, QVAutoFootRefreshView *) {
            // The new rows go in behind the last one and stay blank. The list has 80 rows by the
            // time loading is reported as finished.
            t->model()->insertRows(t->model()->rowCount(), 20);  // the next page
            t->footerFinishedLoading();
        });
    };
    m["table-footer-last-page"] = [] {
        return footerTable(60, [](QVTableView *, QVAutoFootRefreshView *f) { f->setIsLastPage(true); });
    };
    m["table-footer-empty"] = [] { return footerTable(0, nullptr); };
}
