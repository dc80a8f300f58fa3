/*
 * Carries out what the user does to the entries of a file list: delete, download, share, copy,
 * move, hide and open. Row numbers are turned into entries first, and every later step works on
 * those entries, because rows can shift while a sheet or job is open. Deletes, copies and moves
 * run as jobs whose signals drive the list's progress display and, at the end, bring its rows up
 * to date. Moving into the hidden space is a loop: applyHidden carries out one step of the lock
 * flow, and the user's answer or a job's reply yields the next, until a step lets the move start.
 * The list can go away meanwhile, so the owner is checked again when answers arrive.
 */
#include "files/QVFileActions.h"

#include <QItemSelectionModel>
#include <QPushButton>
#include <algorithm>
#include <set>
#include <utility>

#include "appkit/PlainWidgets.h"
#include "appkit/Storyboard.h"
#include "appkit/WindowPlacement.h"
#include "files/QVFilesViewController.h"
#include "hiddenspace/logic/QVHiddenLockJob.h"
#include "hiddenspace/logic/QVPasswordAlert.h"
#include "jobs/QVFolderChanges.h"
#include "operations/QVOperateDeleteBase.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "session/QVAccessData.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shares/logic/QVShareViewController.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVResultCodes.h"
#include "transfers/logic/QVOperateTransportManage.h"
#include "views/QVSelectPathWindowController.h"
#include "views/QVSetWindowController.h"

namespace {

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

// The window is placed before it is shown, so it does not appear somewhere else first. `key` only
// decides whether it is also activated.
void showOver(QWidget *w, const QString &kind, QWidget *opener, bool key) {
    appkit::WindowPlacement::place(w, kind, opener);
    w->show();
    w->raise();
    if (key) w->activateWindow();
}

// Appends to both lists without clearing them, and keeps the order of the entries within each. The
// entries must not be null.
void split(const QList<QVFileInfoPtr> &entries, QList<QVFileInfoPtr> &files, QList<QVFileInfoPtr> &folders) {
    for (const QVFileInfoPtr &e : entries) (e->isFolder ? folders : files) << e;
}

}  // namespace

QVFileActions::QVFileActions(QVFilesViewController *owner) : QObject(owner), m_owner(owner) {
    // The opener's callbacks can be called when the list is already gone, so they hold guarded
    // pointers and then give an empty result or do nothing.
    QPointer<QVFilesViewController> list(owner);
    QVMediaOpener::Source source;
    source.entries = [list] {
        QList<QVFileInfoPtr> out;
        if (!list || !list->model()) return out;
        // Starting at publicCount leaves out the public space's rows, as entryAtRow does: with 1
        // such row and 10 entries in the model, rows 1 to 9 are offered.
        for (int r = list->listing().publicCount(); r < list->model()->entryCount(); ++r)
            out << list->model()->entry(r);
        return out;
    };
    source.removeEntry = [list](const QVFileInfoPtr &e) {
        // The path alone does not identify an entry, since two spaces can hold the same path. The
        // user id tells them apart.
        if (list && list->model()) list->model()->removeEntry(e->path, e->userId);
    };
    QPointer<QVFileActions> self(this);
    source.notice = [self](const QString &key) {
        if (self) self->showBrief(QVPrivateTools::localizedOrKey(key));
    };
    m_media = new QVMediaOpener(std::move(source), this);
}

// runCopyMove switches off the job's automatic deletion, so the job has to be settled here: an
// ended one is deleted now, and a running one is told to delete itself when it ends.
QVFileActions::~QVFileActions() {
    *m_alive = false;
    // An operation under way runs to its end (and announces what it changed) without this list.
    if (m_operation && m_operation->hasEnded())
        delete m_operation.data();
    else if (m_operation)
        m_operation->setAutoDelete(true);
    // Both windows are separate from this object and would stay open without it. deleteLater lets
    // a handler of theirs that is still running return first.
    if (m_selectPathWindowCtrl) m_selectPathWindowCtrl->deleteLater();
    if (m_setWindowController) m_setWindowController->deleteLater();
}

// ---------------------------------------------------------------------------------------------------
// Rows

QVFileInfoPtr QVFileActions::entryAtRow(int row) const {
    // A null result means that the row takes no part in any action. Callers have to check for it.
    if (!m_owner || !m_owner->model()) return nullptr;
    if (row < m_owner->listing().publicCount()) return nullptr;  // the public space never takes part
    return m_owner->model()->entry(row);
}

// A click inside the selection acts on the whole selection, a click outside it on the clicked row
// alone, and a negative row on the selection. With rows 2, 3 and 5 selected, a click on 3 gives
// all three, a click on 7 gives only 7, and -1 gives all three again.
QList<QVFileInfoPtr> QVFileActions::entriesForMenuAction(int clickedRow) const {
    if (!m_owner || !m_owner->tableView()) return {};
    std::set<int> selected;
    for (const QModelIndex &i : m_owner->tableView()->selectionModel()->selectedRows())
        selected.insert(i.row());
    // The set is ordered, so the entries come out in list order, whatever order the rows were
    // selected in.
    std::set<int> rows;
    if (clickedRow < 0 || selected.count(clickedRow))
        rows = selected;
    else
        rows = {clickedRow};
    QList<QVFileInfoPtr> out;
    // Public space rows drop out here. If nothing else was selected the result is empty, and the
    // action that receives it does nothing.
    for (int r : rows)
        if (QVFileInfoPtr e = entryAtRow(r)) out << e;
    return out;
}

// Acts on the given row alone and ignores the selection, unlike the menu actions below. Types
// without a case, such as 4, do nothing.
void QVFileActions::fileCellOperationMenuType(uint64_t type, int64_t row) {
    // The row arrives as 64 bits, so its range is checked before it is narrowed to int. Otherwise
    // a huge value could wrap round to a valid row.
    const QVFileInfoPtr e = row >= 0 && row <= INT32_MAX ? entryAtRow(int(row)) : nullptr;
    if (!e) return;
    switch (type) {
        case 0:
            startMenuDownloadTask({e});
            break;
        case 1:
            startCopyOrMove(false, {e});
            break;
        case 2:
            startCopyOrMove(true, {e});
            break;
        case 3:
            askToDelete({e});
            break;
        case 5:
            startHiddenSpaceFlow({e}, "QV_Private_Error_State");
            break;
        case 6:
            startShareMenuTask({e});
            break;
        default:
            break;
    }
}

void QVFileActions::menuDeleteItemAction(int clickedRow) {
    askToDelete(entriesForMenuAction(clickedRow));
}
void QVFileActions::menuDownloadItemAction(int clickedRow) {
    startMenuDownloadTask(entriesForMenuAction(clickedRow));
}
void QVFileActions::menuCopyItemAction(int clickedRow) {
    startCopyOrMove(false, entriesForMenuAction(clickedRow));
}
void QVFileActions::menuMoveItemAction(int clickedRow) {
    startCopyOrMove(true, entriesForMenuAction(clickedRow));
}
void QVFileActions::menuShareItemAction(int clickedRow) {
    startShareMenuTask(entriesForMenuAction(clickedRow));
}
void QVFileActions::menuHidenSpaceItemAction(int clickedRow) {
    // The same flow as from the row itself (type 5). Only the message key passed along differs.
    startHiddenSpaceFlow(entriesForMenuAction(clickedRow), "QV_Private_Error_Enable_State");
}

void QVFileActions::showBrief(const QString &message) {
    if (m_owner) m_owner->showProgressHUDAutoDismissWithOnlyInfo(message);
}

void QVFileActions::showReport(const QString &message) {
    if (!m_owner) return;
    // One report at a time: a newer one replaces the one still open.
    if (m_report) m_report->deleteLater();
    m_report = appkit::openReportSheet(m_owner, QStringLiteral("files.report"), message,
                                       text("QV_Control_Definite"));
}

// Opens a warning with a confirm and a cancel button, replacing an earlier one that is still open.
// The call returns at once. `onFirst` runs later, only on confirmation and only while this object
// still exists, so it may use the object without a check of its own. Cancelling runs nothing.
void QVFileActions::showSheet(const QString &message, const QString &first, std::function<void()> onFirst,
                              const QString &informative) {
    if (!m_owner) return;
    if (m_sheet) m_sheet->deleteLater();
    appkit::ConfirmSheet sheet;
    sheet.name = QStringLiteral("files.sheet");
    sheet.text = message;
    sheet.okTitle = first;
    sheet.cancelTitle = text("QV_Control_Cancel");
    sheet.okName = QStringLiteral("files.sheet.ok");
    sheet.cancelName = QStringLiteral("files.sheet.cancel");
    sheet.details = informative;
    sheet.icon = QMessageBox::Warning;
    QPointer<QVFileActions> self(this);
    m_sheet = appkit::openConfirmSheet(m_owner, sheet, [self, onFirst = std::move(onFirst)](bool confirmed) {
        if (self && confirmed && onFirst) onFirst();
    });
}

void QVFileActions::removeEntries(const QList<QVFileInfoPtr> &entries) {
    if (!m_owner || !m_owner->model()) return;
    m_owner->model()->removeEntries(entries);
    // Cleared after the removal, because the entries the selection was made for are gone.
    if (m_owner->tableView()) m_owner->tableView()->clearSelection();
    // The callback is optional, so it is tested before the call.
    if (m_owner->tableViewSelectedRowWithType) m_owner->tableViewSelectedRowWithType(0);
}

// ---------------------------------------------------------------------------------------------------
// Delete

void QVFileActions::askToDelete(const QList<QVFileInfoPtr> &entries) {
    if (entries.isEmpty()) return;
    // The question names what it deletes; the device moves it into its recycle bin: the question says so.
    QStringList names;
    for (const QVFileInfoPtr &e : entries)
        if (e) names.append(e->name);
    // The entries are copied into the callback. What gets deleted is therefore what the question
    // named, even if the selection changes while the sheet is open.
    showSheet(
        text("QV_MAC_File_Delete_Remind"), text("QV_Control_Definite"),
        [this, entries] { startDeleteTask(entries); },
        QVPrivateTools::itemsTitle(names) + QStringLiteral("\n\n") + text("QV_Delete_To_Recycle_Bin"));
}

void QVFileActions::startDeleteTask(const QList<QVFileInfoPtr> &entries) {
    if (entries.isEmpty() || !m_owner) return;
    QList<QVFileInfoPtr> files, folders;
    split(entries, files, folders);
    // No cancel title and no handler are passed: once confirmed, a delete is not offered for
    // cancelling here.
    m_owner->showProgressHUDWithProgerssWithInfo(text("QV_Remind_Operate_Delete_Wait"), QString(), {});
    QVJob *job = qvMakeDeleteJob(files, folders);
    // The job announces the folders of the entries, whoever shows them, whichever way it ends.
    connect(job, &QVJob::progress, this, [this](qint64 done, qint64 total) {
        // The total can be 0, which must not be divided by, and progress may arrive when no
        // progress display is held. The casts come before the division: 3 of 4 gives 0.75, where
        // whole numbers would give 0.
        if (m_owner && m_owner->heldProgressHUD() && total > 0)
            m_owner->myProgressTaskWithProgress(float(done) / float(total));
    });
    connect(job, &QVJob::result, this, [this, entries](qint64 code, const QString &) {
        if (!m_owner) return;
        m_owner->hideProgressHUDWithProgressWithInfo();
        // Any other code leaves all the rows in place, and only success takes the entries out of
        // the list.
        if (code != kQVSuccessCode) {
            showBrief(text("QV_Remind_Operate_Delete_Failed"));
            return;
        }
        removeEntries(entries);
        showBrief(text("QV_Remind_Operate_Delete_Success"));
    });
    job->start();
}

// ---------------------------------------------------------------------------------------------------
// Download and share

void QVFileActions::startMenuDownloadTask(const QList<QVFileInfoPtr> &entries) {
    if (entries.isEmpty()) return;
    QPointer<QVFileActions> self(this);
    // Used in two ways: called directly when a download folder is remembered, or handed to the
    // settings window, which can call it later. An empty folder queues nothing.
    auto queue = [self, entries](const QString &folder) {
        if (folder.isEmpty()) return;
        auto target = std::make_shared<QVFileInfo>();
        target->path = folder;
        target->name = text("QV_Bottom_Bar_Button_MyDowmloads");
        target->userId = 0;
        // The transfer is queued even if the list has closed in the meantime. Only showing its
        // progress needs the list, hence the check below.
        QVTransferEnqueueJob *job = QVOperateTransportManage::shareTransportInstance().addTransfers(
            entries, target, QVTransferDirection::Download);
        if (self && self->m_owner) self->m_owner->showJobProgress(job, text("QV_Remind_Data_Processing"));
    };
    // With a remembered choice nothing is asked. If the stored path is empty, the system's
    // download folder takes its place.
    if (QVAccessData::getIsRememberDownloadPath()) {
        QString folder = QVAccessData::getDefaultDownloadPath();
        if (folder.isEmpty()) folder = QVFileManager::getSystemDownloadPath();
        queue(folder);
        return;
    }
    // The old window goes because it holds the entries of an earlier request.
    if (m_setWindowController) m_setWindowController->deleteLater();
    m_setWindowController = appkit::Storyboard::instantiateAs<QVSetWindowController>(
        QStringLiteral("QVSetWindow"), QStringLiteral("QVSetWindowController"));
    if (!m_setWindowController) return;
    appkit::tieToWindow(m_setWindowController, m_owner);
    showOver(m_setWindowController, QStringLiteral("settingsWindow"), m_owner, true);
    // The entries and the queueing function go in together, so the download starts only once the
    // window calls back with a folder.
    m_setWindowController->contentViewController()->setHaveDownloadFiles(entries, queue);
}

void QVFileActions::startShareMenuTask(const QList<QVFileInfoPtr> &entries) {
    if (entries.isEmpty()) return;
    if (QVShareViewControllerPtr share = QVShareViewController::create()) {
        // The owner is set before the files, so it is already known when the sharing is set up.
        share->setOwner(m_owner);
        share->setupSharedFilesWithArray(entries);
    }
}

// ---------------------------------------------------------------------------------------------------
// Copy and move

void QVFileActions::startCopyOrMove(bool move, const QList<QVFileInfoPtr> &entries) {
    // Opens a new folder picker and returns. The copy or move itself starts from the picker's
    // callback, once a target has been chosen.
    if (entries.isEmpty()) return;
    if (m_selectPathWindowCtrl) {
        // deleteLater only takes effect back in the event loop. Hiding the old picker first keeps
        // two from being on screen together.
        m_selectPathWindowCtrl->hide();
        m_selectPathWindowCtrl->deleteLater();
    }
    m_selectPathWindowCtrl = appkit::Storyboard::instantiateAs<QVSelectPathWindowController>(
        QStringLiteral("QVSelectPath"), QStringLiteral("QVSelectPathWindowController"));
    if (!m_selectPathWindowCtrl) return;
    // Over the list's window, which stays usable meanwhile.
    appkit::tieToWindow(m_selectPathWindowCtrl, m_owner, Qt::NonModal);
    // `move` serves as the `key` argument: the picker for a move is activated, the one for a copy
    // is only shown and raised.
    showOver(m_selectPathWindowCtrl, QStringLiteral("folderPicker"), m_owner, move);
    QPointer<QVFileActions> self(this);
    // The callback below is handed to this same picker, so it refers to it through a guarded
    // pointer and copes with its being gone.
    QPointer<QVSelectPathViewController> picker = m_selectPathWindowCtrl->contentViewController();
    picker->setupWithOperationType(move ? QVSelectPathOperationCut : QVSelectPathOperationCopy, entries,
                                   QVNasPathInfo::sharePath(QStringLiteral("/"), session().privateUserId),
                                   [self, picker, move, entries](const QVNasPathInfoPtr &target) {
                                       // A null target means that no folder was chosen, so nothing
                                       // starts.
                                       if (!self || !target) return;
                                       // These are the names the user was warned about in the
                                       // picker. If the picker is gone the list is empty, and a
                                       // name conflict then fails instead of replacing anything.
                                       const QStringList confirmed =
                                           picker ? picker->warnedNames() : QStringList();
                                       if (move)
                                           self->moveFileOperateWithPathInfo(target, entries, confirmed);
                                       else
                                           self->copyFileOperateWithPathInfo(target, entries, confirmed);
                                   });
}

void QVFileActions::copyFileOperateWithPathInfo(const QVNasPathInfoPtr &target,
                                                const QList<QVFileInfoPtr> &entries,
                                                const QStringList &confirmed) {
    runCopyMove(false, false, target, entries, confirmed);
}

void QVFileActions::moveFileOperateWithPathInfo(const QVNasPathInfoPtr &target,
                                                const QList<QVFileInfoPtr> &entries,
                                                const QStringList &confirmed) {
    runCopyMove(true, false, target, entries, confirmed);
}

// Rewrites the entries in place, which everyone holding the same shared pointers sees. This keeps
// later actions on a moved search result pointing at its new location.
void QVFileActions::searchFileCtrlMoveMenuModifyResultWithPathInfo(const QVNasPathInfoPtr &target,
                                                                   const QList<QVFileInfoPtr> &entries) {
    if (!target) return;
    // Avoids a double slash: "a.jpg" moved to "/Backup" becomes "/Backup/a.jpg", and moved to "/"
    // it becomes "/a.jpg".
    const QString folder =
        target->operatePath.endsWith('/') ? target->operatePath : target->operatePath + QLatin1Char('/');
    for (const QVFileInfoPtr &e : entries) {
        e->path = folder + e->name;
        e->userId = target->operateBucketId;
    }
}

// Does nothing until the session knows the hidden space, which applyHidden stores when a step says
// so.
void QVFileActions::startHiddenSpaceMenuWithSelectedIndexs(const QList<QVFileInfoPtr> &entries) {
    const QVFileInfoPtr hidden = session().qvHiddenSpaceInfo;
    if (!hidden || entries.isEmpty()) return;
    // The list of confirmed names is empty because no picker was shown, so an item whose name is
    // already taken there fails and is not replaced.
    runCopyMove(true, true, QVNasPathInfo::sharePath(hidden->path, hidden->userId), entries, {});
}

// The common path for copies, moves and moves into the hidden space. `hidden` changes only the
// waiting text and what happens to the rows of a search.
void QVFileActions::runCopyMove(bool move, bool hidden, const QVNasPathInfoPtr &target,
                                const QList<QVFileInfoPtr> &entries, const QStringList &confirmed) {
    if (!m_owner || !target || entries.isEmpty()) return;
    QList<QVFileInfoPtr> files, folders;
    split(entries, files, folders);
    auto to = std::make_shared<QVFileInfo>();
    to->path = target->operatePath;
    to->userId = target->operateBucketId;
    to->isFolder = true;
    // Only one job is kept as the current operation. An ended one is deleted here, while one still
    // running goes on and deletes itself at its end.
    if (m_operation && m_operation->hasEnded())
        delete m_operation.data();
    else if (m_operation)
        m_operation->setAutoDelete(true);
    auto *job = new QVCopyMoveJob(move, files, folders, to);
    job->setAutoDelete(false);  // kept as the current operation; deleted by the next
    m_operation = job;
    // The cancel button can outlast the job, so its handler must not hold a plain pointer.
    QPointer<QVCopyMoveJob> weak(job);
    m_owner->showProgressHUDWithProgerssWithInfo(
        text(hidden ? "QV_Private_Tip_In" : (move ? "QV_Remind_Moving" : "QV_Remind_Copying")),
        text("QV_Control_Cancel"), [weak] {
            if (weak) weak->kill();
        });
    // A name already at the target goes only where the user agreed to replace it; otherwise it fails.
    job->setConflictHandle(
        [confirmed](const QVFileInfoPtr &item, std::function<void(QVOperateConflictChoice)> answer) {
            // The comparison is by name alone: if only "Report 3.pdf" was confirmed, it is
            // replaced, and a clash on "Holiday.jpg" makes that item fail.
            answer(confirmed.contains(item->name) ? QVOperateConflictReplace : QVOperateConflictFail);
        });
    const bool isSearch = m_owner->listing().kind() == QVFileListing::Search;
    connect(job, &QVJob::progress, this, [this](qint64 done, qint64 total) {
        // Capped at 0.98 so that the bar does not look finished before the result is in: 99 of 100
        // still shows 0.98.
        if (m_owner && m_owner->heldProgressHUD() && total > 0)
            m_owner->myProgressTaskWithProgress(std::min(float(done) / float(total), 0.98f));
    });
    connect(job, &QVJob::result, this,
            [this, job, move, hidden, isSearch, target](qint64 code, const QString &words) {
                if (!m_owner) return;
                m_owner->hideProgressHUDWithProgressWithInfo();
                // What went through is brought up to date, even when other items failed.
                const QList<QVFileInfoPtr> done = job->succeededItems();
                // A copy leaves its sources where they were, so only a move changes the rows.
                if (move && !done.isEmpty()) {
                    // Search results come from many folders, so a moved one keeps its row and only
                    // its location changes. In a folder list, or when it went into the hidden
                    // space, the row has to go.
                    if (isSearch && !hidden) {
                        searchFileCtrlMoveMenuModifyResultWithPathInfo(target, done);
                        // The entries were changed behind the model's back, and the moved rows may
                        // be scattered, so the whole table is announced as changed.
                        if (m_owner->model())
                            Q_EMIT m_owner->model()->dataChanged(
                                m_owner->model()->index(0, 0),
                                m_owner->model()->index(m_owner->model()->rowCount() - 1,
                                                        QVFileListModel::ColumnCount - 1));
                    } else {
                        removeEntries(done);
                    }
                }
                // The order of the tests matters: a cancelled job is handled before the failed
                // items are looked at, so cancelling shows the cancel report and not a list of
                // failures. A failure without failed items shows the job's own words, or a general
                // text if there are none.
                if (code == kQVSuccessCode)
                    showBrief(text("QV_SetUI_Success_Operation"));
                else if (code == kQVCancelledCode && job->anySent())
                    showReport(job->cancelReport());  // what the device keeps of it: to be read
                else if (code == kQVCancelledCode)
                    showBrief(job->cancelReport());
                else if (!job->failedItems().isEmpty())
                    showReport(words);  // which items failed and why: to be read, not a flash
                else
                    showBrief(words.isEmpty() ? text("QV_SetUI_Failed_Operation") : words);
            });
    job->start();
}

// ---------------------------------------------------------------------------------------------------
// Into the hidden space

void QVFileActions::startHiddenSpaceFlow(const QList<QVFileInfoPtr> &entries, const char *stateFailedKey) {
    if (entries.isEmpty() || !m_owner) return;
    // A newer way in takes the place of one under way.
    if (m_hiddenJob && m_hiddenJob->isRunning()) {
        // Disconnected before it is killed, so that its result cannot feed an outdated reply into
        // the flow that starts now. The disconnected handler would also have ended the loading
        // display, so that is done by hand.
        m_hiddenJob->disconnect(this);
        m_hiddenJob->kill();
        m_owner->hiddenAmazingLoading();
    }
    // The entries wait here through all questions and replies until a step goes on. A newer
    // request overwrites them.
    m_hiddenEntries = entries;
    applyHidden(m_hidden.openForAction(session().isLoginHideSpace, session().qvHiddenSpaceInfo != nullptr,
                                       QString::fromLatin1(stateFailedKey)));
}

void QVFileActions::remindUserOpenHiddenSpaceAndSetPW(const QList<QVFileInfoPtr> &entries) {
    if (entries.isEmpty() || !m_owner) return;
    m_hiddenEntries = entries;
    // The step returned here is dropped, so nothing is sent for it. The flow is instead handed a
    // successful reply of `false` directly, and continues from there.
    m_hidden.openForAction(false, session().qvHiddenSpaceInfo != nullptr, QString());
    applyHidden(m_hidden.enabledReply(kQVSuccessCode, false));
}

// Carries out one step of the flow. The session is updated first, because the move at the end
// reads the hidden space from it and would do nothing if it were still missing.
void QVFileActions::applyHidden(const QVHiddenLockFlow::Step &step) {
    if (!m_owner) return;
    if (step.switchedOnNow) session().isOpenHideSpace = true;
    if (step.storeSpace) {
        auto hidden = std::make_shared<QVFileInfo>();
        hidden->path = QStringLiteral("/");
        hidden->userId = step.spaceUserId;
        hidden->isFolder = true;
        session().qvHiddenSpaceInfo = hidden;
    }
    if (step.unlockedNow) session().isLoginHideSpace = true;
    // The space was just switched on: the main window shows its entry.
    if (step.spaceShown && refreshLeftHiddenSpace) refreshLeftHiddenSpace();
    if (step.request != QVHiddenLockFlow::Request::None) sendHidden(step);
    // Only one message is shown. A question takes precedence over a notice, since the unlock
    // question shows the notice as its error line, and a notice code takes precedence over a
    // notice key.
    if (step.ask != QVHiddenLockFlow::Ask::None) {
        askHidden(step);
    } else if (step.noticeCode != 0) {
        showBrief(QVJob::textForCode(step.noticeCode));
    } else if (!step.notice.isEmpty()) {
        showBrief(QVPrivateTools::localizedOrKey(step.notice));
    }
    // The exchange empties the waiting list as it hands it over, so a later step cannot move the
    // same entries again.
    if (step.goesOn) startHiddenSpaceMenuWithSelectedIndexs(std::exchange(m_hiddenEntries, {}));
}

// Switching the space on needs only a yes, so it uses the plain sheet. The other questions need a
// password. Each answer goes back into the flow, and the step it gives goes through applyHidden
// again.
void QVFileActions::askHidden(const QVHiddenLockFlow::Step &step) {
    using Ask = QVHiddenLockFlow::Ask;
    QPointer<QVFileActions> self(this);
    if (step.ask == Ask::SwitchOn) {
        // Declined: nothing is sent.
        showSheet(text("QV_Private_Remind_Open"), text("QV_Private_Btn_Open"), [self] {
            if (self) self->applyHidden(self->m_hidden.switchOnAnswer(true));
        });
        return;
    }
    QVPasswordAlertPtr alert = QVPasswordAlert::create();
    if (!alert) return;
    alert->setOwner(m_owner);
    const bool unlock = step.ask == Ask::Password;
    if (unlock) {
        // The space is locked on the device: its own password; the error line says why it asks again.
        alert->setAsksExistingPassword(true);
        alert->setMessageText(text("QV_Private_Remind_Unlock_To_Move_In"));
        alert->setErrorText(step.noticeCode != 0    ? QVJob::textForCode(step.noticeCode)
                            : step.notice.isEmpty() ? QString()
                                                    : QVPrivateTools::localizedOrKey(step.notice));
        alert->addButtonWithTitle(text("QV_Private_Btn_Unlock"));
    } else {
        alert->setMessageText(text("QV_Private_Remind_Set_Password"));
        alert->addButtonWithTitle(text("QV_Private_Btn_Open"));
    }
    alert->addButtonWithTitle(text("QV_Control_Cancel"));
    // The handler does not use `alert`, but capturing it keeps a reference to it for as long as
    // the handler exists.
    alert->passwordBeginSheetModalForWindowCompletionHandler(
        [self, unlock, alert](int64_t code, const QString &answer) {
            QString password = answer;
            if (self) {
                // Any code other than 1000 counts as declined. The flow is told that too, so it
                // can leave the state in which it waits for an answer.
                const bool confirmed = code == 1000;
                self->applyHidden(unlock ? self->m_hidden.unlockAnswer(confirmed, password)
                                         : self->m_hidden.newPasswordAnswer(confirmed, password));
            }
            // Overwritten before it is cleared, because clearing alone would not blank the
            // characters.
            password.fill(QChar(0));
            password.clear();
        });
}

// Sends the request of one step. The job is a child of this object. All requests except a logout
// are remembered in m_hiddenJob, where startHiddenSpaceFlow finds and stops them.
void QVFileActions::sendHidden(const QVHiddenLockFlow::Step &step) {
    auto *job = new QVHiddenLockJob(step, this);
    // The logout goes its own way: a newer way in does not stop it, and an unlock may wait for its answer.
    const bool logout = step.request == QVHiddenLockFlow::Request::Logout;
    if (!logout) {
        m_hiddenJob = job;
        m_owner->showAmazingLoading();
    }
    connect(job, &QVJob::result, this, [this, job, logout](qint64, const QString &) {
        // The loading display ends before the reply is applied, because the next step may send a
        // request that shows it again.
        if (!logout && m_owner) m_owner->hiddenAmazingLoading();
        // The reply is turned into the flow's next step, which closes the loop. The job works out
        // the outcome itself, so the signal's code is not used.
        applyHidden(job->replyTo(m_hidden));
    });
    job->start();
}

// ---------------------------------------------------------------------------------------------------
// Opening in the viewers

void QVFileActions::openEntry(const QVFileInfoPtr &entry) {
    // Folders are not opened here, and a missing entry is ignored without a message.
    if (!entry || entry->isFolder) return;
    // The opener returns false when it does not open the entry, and the user is then told so.
    if (!m_media->openEntry(entry)) showBrief(text("QV_MAC_Preview_Remind"));
}
