// The files tab: a band of action buttons and the breadcrumb bar above the file lists. It makes the root list
// once and keeps the lists shown over it (folders opened by a double click, search results) as a stack, one
// per breadcrumb level; every button acts on the front list (the last of the stack, else the root list).
#pragma once

#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>

#include "files/QVFilesViewController.h"
#include "platform/NotificationCenter.h"
#include "views/BaseViewController.h"
#include "views/RVBreadcrumbView.h"

class QVTopFilesViewController : public BaseViewController, public RVBreadcrumbViewDelegate {
    Q_OBJECT
  public:
    explicit QVTopFilesViewController(QWidget *parent = nullptr);
    ~QVTopFilesViewController() override;

    void viewDidLoad() override;

    QVFilesViewController *rootList() const { return m_root; }
    QList<QVFilesViewController *> stack() const;
    QVFilesViewController *frontList() const;
    RVBreadcrumbView *breadCrumbView() const { return m_bread; }

    // The band's buttons.
    enum Button {
        NewFolder,
        Download,
        Copy,
        Move,
        Delete,
        Share,
        HiddenSpace,
        CharSort,
        TimeSort,
        Refresh,
        ButtonCount
    };
    QToolButton *button(Button b) const { return m_buttons[b]; }

    // The file actions: the band's download, copy, move, delete, share and hidden-space buttons and every
    // list's menus end here (type as the hover menu numbers it; row -1 for the selection).
    void setFileActionHandler(
        std::function<void(QVFilesViewController *list, uint64_t type, int row)> handler);

    // Backspace or Alt+Up in a list: the breadcrumb goes up one level (search results close).
    void goUpOneLevel();

    // Sorting: 4 by name, 1 by time.
    void sortBy(int64_t sequenceType);

    // RVBreadcrumbViewDelegate
    void breadcrumbViewDidTapStartButton(RVBreadcrumbView *view) override;
    void breadcrumbViewDidTapItemAtIndex(RVBreadcrumbView *view, int index) override;

  private:
    void filesControllerDidPush(QVFilesViewController *list);
    void topCtrlShouldStartSearch();
    // The lists over the root go and the root list is in front again. `userLeaves`: the user left them
    // (the start button, "All files"), which closes a search they held; a new search starting does not.
    void backToRoot(bool userLeaves);
    void tableViewSelectedRowWithType(uint64_t type);
    void tableViewIsLoadingDataWithIsFinished(bool finished);
    void showBarFor(QVFilesViewController *list);
    void setCurrentPathFrom(QVFilesViewController *list);
    void wireList(QVFilesViewController *list);
    void act(uint64_t type);

    QVFilesViewController *m_root = nullptr;
    RVBreadcrumbView *m_bread = nullptr;
    QStackedWidget *m_lists = nullptr;
    QList<QPointer<QVFilesViewController>> m_stack;
    QToolButton *m_buttons[ButtonCount] = {};
    std::function<void(QVFilesViewController *, uint64_t, int)> m_actions;
    plat::ObserverToken m_pushObserver;
    plat::ObserverToken m_searchObserver;
    plat::ObserverToken m_searchClosedObserver;
};
