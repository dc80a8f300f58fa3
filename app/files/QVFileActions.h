// What a file list does with its entries: delete, download, copy to, move to, share, move into the hidden
// space, and open in the viewers. Attached to one QVFilesViewController; the list's menus, top bar and
// hover menu call in here.
//  - Rows: a menu action started on a row that is not selected acts on that row alone, otherwise (or with
//    no clicked row, as from the top bar) on the selection; a hover action on its own row. The public-space
//    row and the load-more row never take part, and with no entry left nothing opens and nothing starts.
//    The entries are fixed when the action starts; later they are found again by identity (path and
//    space), so rows that arrived or went meanwhile do not matter.
//  - Progress shows in the list's overlay; copy, move and the hidden-space move have a Cancel that stops
//    the operation. Every end (done, failed, cancelled, not enough space) takes the overlay down and says
//    what happened.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "hiddenspace/logic/QVHiddenLockFlow.h"
#include "jobs/QVJob.h"
#include "model/QVFileInfo.h"
#include "model/QVNasPathInfo.h"
#include "operations/QVMediaOpener.h"
#include "operations/QVOperateCopyToManage.h"
#include "platform/Scheduler.h"
#include "views/QVSelectPathWindowController.h"
#include "views/QVSetWindowController.h"

class QVFilesViewController;

class QVFileActions final : public QObject {
    Q_OBJECT
  public:
    static constexpr int kOpenDelayMs = QVMediaOpener::kOpenDelayMs;
    static constexpr int kSubtitleMaxFiles = 50;
    static constexpr qint64 kSubtitleMaxBytes = 2 * 1024 * 1024;

    explicit QVFileActions(QVFilesViewController *owner);
    ~QVFileActions() override;

    // The entries a menu action started on `clickedRow` (-1: none) acts on, in row order.
    QList<QVFileInfoPtr> entriesForMenuAction(int clickedRow) const;
    // The entry of a row, or null for the public-space row and rows past the entries.
    QVFileInfoPtr entryAtRow(int row) const;

    // ---- menu and top-bar actions ----
    void menuDeleteItemAction(int clickedRow = -1);
    void menuDownloadItemAction(int clickedRow = -1);
    void menuCopyItemAction(int clickedRow = -1);
    void menuMoveItemAction(int clickedRow = -1);
    void menuShareItemAction(int clickedRow = -1);
    void menuHidenSpaceItemAction(int clickedRow = -1);
    // ---- hover menu: 0 download, 1 copy, 2 move, 3 delete, 5 hidden space, 6 share (4, rename, is the
    // list's own); a row without an entry is ignored ----
    void fileCellOperationMenuType(uint64_t type, int64_t row);

    // ---- the work steps ----
    // The delete sheet; its first button deletes the entries.
    void askToDelete(const QList<QVFileInfoPtr> &entries);
    void startDeleteTask(const QList<QVFileInfoPtr> &entries);
    void startMenuDownloadTask(const QList<QVFileInfoPtr> &entries);
    void startShareMenuTask(const QList<QVFileInfoPtr> &entries);
    // Opens the picker for a copy or a move of the entries.
    void startCopyOrMove(bool move, const QList<QVFileInfoPtr> &entries);
    // `confirmed`: names the user agreed to replace at that target.
    void copyFileOperateWithPathInfo(const QVNasPathInfoPtr &target, const QList<QVFileInfoPtr> &entries,
                                     const QStringList &confirmed = {});
    void moveFileOperateWithPathInfo(const QVNasPathInfoPtr &target, const QList<QVFileInfoPtr> &entries,
                                     const QStringList &confirmed = {});
    // After a move in the search results: the moved entries stay, with their new paths and space.
    static void searchFileCtrlMoveMenuModifyResultWithPathInfo(const QVNasPathInfoPtr &target,
                                                               const QList<QVFileInfoPtr> &entries);
    // The way into the hidden space as when the device says it is off: asks to switch it on, then for its
    // password, then moves the entries.
    void remindUserOpenHiddenSpaceAndSetPW(const QList<QVFileInfoPtr> &entries);
    // The hidden-space move once the space is on, has a password and its id is known.
    void startHiddenSpaceMenuWithSelectedIndexs(const QList<QVFileInfoPtr> &entries);

    // ---- opening (a double click on a row that is not a folder): in its viewer, or a brief "cannot
    // preview" ----
    void openEntry(const QVFileInfoPtr &entry);
    // Closes every viewer the list opened (the log-out does it through the opener).
    void clearPlayers() { m_media->closeViewers(QVMediaOpener::Closing::All); }
    // The photo and music entries of the list, in row order, as they are now.
    QList<QVFileInfoPtr> photoEntries() const { return m_media->photoEntries(); }
    QList<QVFileInfoPtr> musicEntries() const { return m_media->musicEntries(); }
    QVMediaOpener *media() const { return m_media; }

    // Told when the hidden space has just been switched on (the main window shows its entry).
    std::function<void()> refreshLeftHiddenSpace;

    // What is open now (tests, gallery).
    QVSelectPathWindowController *selectPathWindowCtrl() const { return m_selectPathWindowCtrl; }
    QVSetWindowController *setWindowController() const { return m_setWindowController; }
    QMessageBox *sheet() const { return m_sheet; }
    // The report of a copy or move that left items behind: shown in a sheet; the sheet while it is open.
    void showReport(const QString &message);
    QMessageBox *report() const { return m_report; }
    QVCopyMoveJob *currentOperation() const { return m_operation.data(); }
    const ZRMoviePlayerWindowControllerPtr &movieWindowController() const {
        return m_media->movieWindowController();
    }
    const ZRMusicWindowControllerPtr &musicWindowController() const {
        return m_media->musicWindowController();
    }
    const ZRPhotoShowWindowControllerPtr &photoShowVCWindow() const { return m_media->photoShowVCWindow(); }

  private:
    void runCopyMove(bool move, bool hidden, const QVNasPathInfoPtr &target,
                     const QList<QVFileInfoPtr> &entries, const QStringList &confirmed);
    void removeEntries(const QList<QVFileInfoPtr> &entries);
    void showBrief(const QString &text);
    void showSheet(const QString &message, const QString &first, std::function<void()> onFirst,
                   const QString &informative = {});
    // The way into the hidden space: the lock flow decides, this shows its questions and notices and sends
    // its requests as jobs; the move goes on once the space is open. `stateFailedKey`: the notice when
    // the space's switch cannot be read.
    void startHiddenSpaceFlow(const QList<QVFileInfoPtr> &entries, const char *stateFailedKey);
    void applyHidden(const QVHiddenLockFlow::Step &step);
    void askHidden(const QVHiddenLockFlow::Step &step);
    void sendHidden(const QVHiddenLockFlow::Step &step);

    QPointer<QVFilesViewController> m_owner;
    QPointer<QVSelectPathWindowController> m_selectPathWindowCtrl;
    QPointer<QVSetWindowController> m_setWindowController;
    QPointer<QMessageBox> m_sheet;
    QPointer<QMessageBox> m_report;
    QPointer<QVCopyMoveJob> m_operation;
    QVMediaOpener *m_media = nullptr;
    QVHiddenLockFlow m_hidden{QVHiddenLockFlow::Caller::FileAction};
    QList<QVFileInfoPtr> m_hiddenEntries;  // what the way in under way moves once the space is open
    QPointer<QVJob> m_hiddenJob;           // its request under way (a logout aside)
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
