// The keys of a file list (files, search results, the hidden space, the recycle bin): Return or Enter opens
// the current row, Backspace or Alt+Up goes to the parent folder, Delete asks to delete the selection, F2
// renames in place, Ctrl+A selects every row, Escape clears the selection (and is left to the window when
// nothing is selected), Ctrl+F goes to the search field and F5 reloads the list. A
// list gives the actions it has; a key without an action is left to the window. Keys typed into an
// editor inside the list (the rename field) stay the editor's.
// F5 reaches the list in front wherever the focus is in its window (the search field, a button of the
// bar): every list window implements QVRefreshableList and registers itself once with registerRefresh.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QAbstractItemView;
class QKeyEvent;
class QWidget;

// A list window that F5 refreshes while it is the list in front.
class QVRefreshableList {
  public:
    virtual ~QVRefreshableList() = default;
    virtual void refreshList() = 0;
};

struct ListKeyActions {
    std::function<void(int row)> open;  // the current row
    std::function<void()> parent;
    std::function<void()> remove;
    std::function<void()> rename;
    std::function<void()> selectAll;       // empty: the view selects all its rows
    std::function<void()> clearSelection;  // empty: the view clears its selection
    std::function<void()> search;
    std::function<void()> refresh;
};

class ListKeys : public QObject {
    Q_OBJECT
  public:
    enum Action { None, Open, Parent, Remove, Rename, SelectAll, ClearSelection, Search, Refresh };
    // The action of a key press.
    static Action actionFor(const QKeyEvent &key);

    // Watches `view`; owned by it. The view also draws a frame around its current row while it has focus.
    static ListKeys *install(QAbstractItemView *view, ListKeyActions actions);
    ListKeyActions &actions() { return m_actions; }

    // F5 in `list`'s window refreshes it while it is the list in front: the registered list holding the
    // focus, else the visible one registered last (a folder opened over another is in front of it).
    static void registerRefresh(QWidget *list, QVRefreshableList *target);
    // The list F5 would refresh in `window` now, or null.
    static QVRefreshableList *refreshTarget(const QWidget *window);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    ListKeys(QAbstractItemView *view, ListKeyActions actions);
    bool has(Action a) const;
    void run(Action a);

    QPointer<QAbstractItemView> m_view;
    ListKeyActions m_actions;
    const QEvent *m_passedOn = nullptr;  // the key event an editor in the list passed on
};
