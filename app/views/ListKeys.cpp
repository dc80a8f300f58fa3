#include "views/ListKeys.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QList>
#include <QWidget>

namespace {

struct RefreshEntry {
    QPointer<QWidget> list;
    QVRefreshableList *target;
};

QList<RefreshEntry> &refreshEntries() {
    static QList<RefreshEntry> entries;
    return entries;
}

// Sees F5 before any widget of the application: the list in front of the key's window takes it.
class RefreshKeyFilter final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        const auto *k = static_cast<QKeyEvent *>(event);
        if (k->key() != Qt::Key_F5 || (k->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        QVRefreshableList *target = ListKeys::refreshTarget(static_cast<QWidget *>(watched)->window());
        if (!target) return false;
        target->refreshList();
        return true;
    }
};

}  // namespace

void ListKeys::registerRefresh(QWidget *list, QVRefreshableList *target) {
    static RefreshKeyFilter *filter = nullptr;
    if (!filter && qApp) {
        filter = new RefreshKeyFilter(qApp);
        qApp->installEventFilter(filter);
    }
    QList<RefreshEntry> &entries = refreshEntries();
    entries.removeIf([](const RefreshEntry &e) { return e.list.isNull(); });
    entries.append({list, target});
}

QVRefreshableList *ListKeys::refreshTarget(const QWidget *window) {
    if (!window) return nullptr;
    QList<RefreshEntry> &entries = refreshEntries();
    entries.removeIf([](const RefreshEntry &e) { return e.list.isNull(); });
    const QWidget *focus = QApplication::focusWidget();
    QVRefreshableList *front = nullptr;
    const RefreshEntry *focused = nullptr;
    for (const RefreshEntry &e : entries) {
        if (e.list->window() != window || !e.list->isVisible()) continue;
        // The innermost list holding the focus (a list may sit inside another).
        if (focus && (focus == e.list || e.list->isAncestorOf(focus)) &&
            (!focused || focused->list->isAncestorOf(e.list)))
            focused = &e;
        front = e.target;
    }
    return focused ? focused->target : front;
}

ListKeys::ListKeys(QAbstractItemView *view, ListKeyActions actions)
    : QObject(view), m_view(view), m_actions(std::move(actions)) {}

ListKeys *ListKeys::install(QAbstractItemView *view, ListKeyActions actions) {
    auto *keys = new ListKeys(view, std::move(actions));
    view->installEventFilter(keys);
    view->viewport()->installEventFilter(keys);  // sees what an editor in the list passes on
    return keys;
}

ListKeys::Action ListKeys::actionFor(const QKeyEvent &key) {
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    const int k = key.key();
    if (mods == Qt::NoModifier) {
        switch (k) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                return Open;
            case Qt::Key_Backspace:
                return Parent;
            case Qt::Key_Delete:
                return Remove;
            case Qt::Key_F2:
                return Rename;
            case Qt::Key_F5:
                return Refresh;
            case Qt::Key_Escape:
                return ClearSelection;
            default:
                return None;
        }
    }
    if (mods == Qt::AltModifier && k == Qt::Key_Up) return Parent;
    if (mods == Qt::ControlModifier && k == Qt::Key_A) return SelectAll;
    if (mods == Qt::ControlModifier && k == Qt::Key_F) return Search;
    return None;
}

bool ListKeys::has(Action a) const {
    switch (a) {
        case Open:
            return bool(m_actions.open);
        case Parent:
            return bool(m_actions.parent);
        case Remove:
            return bool(m_actions.remove);
        case Rename:
            return bool(m_actions.rename);
        case SelectAll:
            return true;
        case ClearSelection:
            return m_view->selectionModel() && m_view->selectionModel()->hasSelection();
        case Search:
            return bool(m_actions.search);
        case Refresh:
            return bool(m_actions.refresh);
        case None:
            break;
    }
    return false;
}

void ListKeys::run(Action a) {
    switch (a) {
        case Open: {
            QModelIndex i = m_view->currentIndex();
            // No current row: the first selected one.
            if (!i.isValid() && m_view->selectionModel() && m_view->selectionModel()->hasSelection())
                i = m_view->selectionModel()->selectedIndexes().value(0);
            if (i.isValid()) m_actions.open(i.row());
            break;
        }
        case Parent:
            m_actions.parent();
            break;
        case Remove:
            m_actions.remove();
            break;
        case Rename:
            m_actions.rename();
            break;
        case SelectAll:
            if (m_actions.selectAll)
                m_actions.selectAll();
            else
                m_view->selectAll();
            break;
        case ClearSelection:
            if (m_actions.clearSelection)
                m_actions.clearSelection();
            else
                m_view->clearSelection();
            break;
        case Search:
            m_actions.search();
            break;
        case Refresh:
            m_actions.refresh();
            break;
        case None:
            break;
    }
}

bool ListKeys::eventFilter(QObject *watched, QEvent *event) {
    // Keys only: the view's other events include those of its destruction, when it is a view no more.
    const bool override = event->type() == QEvent::ShortcutOverride;
    if (!override && event->type() != QEvent::KeyPress) return false;
    if (!m_view) return false;
    // A key reaching the viewport came from an editor inside it (the rename field); when it goes on to
    // the list, it is still the editor's (the editor may have given the focus back to the list already).
    if (watched == m_view->viewport()) {
        m_passedOn = event;
        return false;
    }
    if (watched != m_view) return false;
    if (event == m_passedOn) {
        m_passedOn = nullptr;
        return false;
    }
    // A key that an editor in the list passed on (Return in the rename field) is not the list's.
    const QWidget *focus = QApplication::focusWidget();
    if (focus != nullptr && focus != m_view && m_view->isAncestorOf(focus)) return false;
    auto *k = static_cast<QKeyEvent *>(event);
    const Action a = actionFor(*k);
    if (a == None || !has(a)) return false;
    if (override) {
        // The list takes the key before any window shortcut with the same key.
        k->accept();
        return true;
    }
    run(a);
    return true;
}
