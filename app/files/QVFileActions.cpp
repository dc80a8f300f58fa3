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
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "session/QVAccessData.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shares/logic/QVShareViewController.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVResultCodes.h"
#include "views/QVSelectPathWindowController.h"
#include "views/QVSetWindowController.h"

namespace {

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

void showOver(QWidget *w, const QString &kind, QWidget *opener, bool key) {
    appkit::WindowPlacement::place(w, kind, opener);
    w->show();
    w->raise();
    if (key) w->activateWindow();
}

void split(const QList<QVFileInfoPtr> &entries, QList<QVFileInfoPtr> &files, QList<QVFileInfoPtr> &folders) {
    for (const QVFileInfoPtr &e : entries) (e->isFolder ? folders : files) << e;
}

}  // namespace

QVFileActions::QVFileActions(QVFilesViewController *owner) : QObject(owner), m_owner(owner) {
    QPointer<QVFilesViewController> list(owner);
    QVMediaOpener::Source source;
    source.entries = [list] {
        QList<QVFileInfoPtr> out;
        if (!list || !list->model()) return out;
        for (int r = list->listing().publicCount(); r < list->model()->entryCount(); ++r)
            out << list->model()->entry(r);
        return out;
    };
    source.removeEntry = [list](const QVFileInfoPtr &e) {
        if (list && list->model()) list->model()->removeEntry(e->path, e->userId);
    };
    QPointer<QVFileActions> self(this);
    source.notice = [self](const QString &key) {
        if (self) self->showBrief(QVPrivateTools::localizedOrKey(key));
    };
    m_media = new QVMediaOpener(std::move(source), this);
}

QVFileActions::~QVFileActions() {
    *m_alive = false;
    if (m_operation) m_operation->setTaskOperateListener({}, {});
    if (m_delete) m_delete->setTaskOperateListener({}, {});
    if (m_selectPathWindowCtrl) m_selectPathWindowCtrl->deleteLater();
    if (m_setWindowController) m_setWindowController->deleteLater();
}

// ---------------------------------------------------------------------------------------------------
// Rows

QVFileInfoPtr QVFileActions::entryAtRow(int row) const {
    if (!m_owner || !m_owner->model()) return nullptr;
    if (row < m_owner->listing().publicCount()) return nullptr;  // the public space never takes part
    return m_owner->model()->entry(row);
}

QList<QVFileInfoPtr> QVFileActions::entriesForMenuAction(int clickedRow) const {
    if (!m_owner || !m_owner->tableView()) return {};
    std::set<int> selected;
    for (const QModelIndex &i : m_owner->tableView()->selectionModel()->selectedRows())
        selected.insert(i.row());
    std::set<int> rows;
    if (clickedRow < 0 || selected.count(clickedRow))
        rows = selected;
    else
        rows = {clickedRow};
    QList<QVFileInfoPtr> out;
    for (int r : rows)
        if (QVFileInfoPtr e = entryAtRow(r)) out << e;
    return out;
}

void QVFileActions::fileCellOperationMenuType(uint64_t type, int64_t row) {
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
    startHiddenSpaceFlow(entriesForMenuAction(clickedRow), "QV_Private_Error_Enable_State");
}

void QVFileActions::showBrief(const QString &message) {
    if (m_owner) m_owner->showProgressHUDAutoDismissWithOnlyInfo(message);
}

void QVFileActions::showReport(const QString &message) {
    if (!m_owner) return;
    if (m_report) m_report->deleteLater();
    m_report = appkit::openReportSheet(m_owner, QStringLiteral("files.report"), message,
                                       text("QV_Control_Definite"));
}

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
    if (m_owner->tableView()) m_owner->tableView()->clearSelection();
    if (m_owner->tableViewSelectedRowWithType) m_owner->tableViewSelectedRowWithType(0);
}

// ---------------------------------------------------------------------------------------------------
// Delete

void QVFileActions::announceParents(const QList<QVFileInfoPtr> &entries) {
    QList<QVFolderRef> folders;
    for (const QVFileInfoPtr &e : entries)
        if (e) folders.append(QVFolderRef::parentOf(e->userId, e->path));
    QVFolderChanges::shared().announce(folders);
}

void QVFileActions::askToDelete(const QList<QVFileInfoPtr> &entries) {
    if (entries.isEmpty()) return;
    // The device moves what it deletes into its recycle bin: the question says so.
    showSheet(
        text("QV_MAC_File_Delete_Remind"), text("QV_Control_Definite"),
        [this, entries] { startDeleteTask(entries); }, text("QV_Delete_To_Recycle_Bin"));
}

void QVFileActions::startDeleteTask(const QList<QVFileInfoPtr> &entries) {
    if (entries.isEmpty() || !m_owner) return;
    QList<QVFileInfoPtr> files, folders;
    split(entries, files, folders);
    m_owner->showProgressHUDWithProgerssWithInfo(text("QV_Remind_Operate_Delete_Wait"), QString(), {});
    auto op = QVOperateDeleteManage::create();
    m_delete = op;
    QPointer<QVFileActions> self(this);
    op->setTaskOperateListener(
        [self, entries](const QVNasTaskOperateStatusInfoPtr &s) {
            if (!s) return;
            // Ended either way: the folders of the entries may have changed, whoever shows them.
            if (s->status == 3 || s->status == 4) announceParents(entries);
            if (!self || !self->m_owner) return;
            if (s->status == 4) {
                self->m_owner->hideProgressHUDWithProgressWithInfo();
                self->removeEntries(entries);
                self->showBrief(text("QV_Remind_Operate_Delete_Success"));
            } else if (s->status == 3) {
                self->m_owner->hideProgressHUDWithProgressWithInfo();
                self->showBrief(text("QV_Remind_Operate_Delete_Failed"));
            }
        },
        [self](float fraction) {
            if (self && self->m_owner && self->m_owner->heldProgressHUD())
                self->m_owner->myProgressTaskWithProgress(fraction);
        });
    op->startDeleteFiles(files, folders);
}

// ---------------------------------------------------------------------------------------------------
// Download and share

void QVFileActions::startMenuDownloadTask(const QList<QVFileInfoPtr> &entries) {
    if (entries.isEmpty()) return;
    QPointer<QVFileActions> self(this);
    auto queue = [self, entries](const QString &folder) {
        if (folder.isEmpty()) return;
        auto target = std::make_shared<QVFileInfo>();
        target->path = folder;
        target->name = text("QV_Bottom_Bar_Button_MyDowmloads");
        target->userId = 0;
        QVTransferEnqueueJob *job = QVOperateTransportManage::shareTransportInstance().addTransfers(
            entries, target, QVTransferDirection::Download);
        if (self && self->m_owner) self->m_owner->showJobProgress(job, text("QV_Remind_Data_Processing"));
    };
    if (QVAccessData::getIsRememberDownloadPath()) {
        QString folder = QVAccessData::getDefaultDownloadPath();
        if (folder.isEmpty()) folder = QVFileManager::getSystemDownloadPath();
        queue(folder);
        return;
    }
    if (m_setWindowController) m_setWindowController->deleteLater();
    m_setWindowController = appkit::Storyboard::instantiateAs<QVSetWindowController>(
        QStringLiteral("QVSetWindow"), QStringLiteral("QVSetWindowController"));
    if (!m_setWindowController) return;
    showOver(m_setWindowController, QStringLiteral("settingsWindow"), m_owner, true);
    m_setWindowController->contentViewController()->setHaveDownloadFiles(entries, queue);
}

void QVFileActions::startShareMenuTask(const QList<QVFileInfoPtr> &entries) {
    if (entries.isEmpty()) return;
    if (QVShareViewControllerPtr share = QVShareViewController::create())
        share->setupSharedFilesWithArray(entries);
}

// ---------------------------------------------------------------------------------------------------
// Copy and move

void QVFileActions::startCopyOrMove(bool move, const QList<QVFileInfoPtr> &entries) {
    if (entries.isEmpty()) return;
    if (m_selectPathWindowCtrl) {
        m_selectPathWindowCtrl->hide();
        m_selectPathWindowCtrl->deleteLater();
    }
    m_selectPathWindowCtrl = appkit::Storyboard::instantiateAs<QVSelectPathWindowController>(
        QStringLiteral("QVSelectPath"), QStringLiteral("QVSelectPathWindowController"));
    if (!m_selectPathWindowCtrl) return;
    showOver(m_selectPathWindowCtrl, QStringLiteral("folderPicker"), m_owner, move);
    QPointer<QVFileActions> self(this);
    QPointer<QVSelectPathViewController> picker = m_selectPathWindowCtrl->contentViewController();
    picker->setupWithOperationType(move ? QVSelectPathOperationCut : QVSelectPathOperationCopy, entries,
                                   QVNasPathInfo::sharePath(QStringLiteral("/"), session().privateUserId),
                                   [self, picker, move, entries](const QVNasPathInfoPtr &target) {
                                       if (!self || !target) return;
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

void QVFileActions::searchFileCtrlMoveMenuModifyResultWithPathInfo(const QVNasPathInfoPtr &target,
                                                                   const QList<QVFileInfoPtr> &entries) {
    if (!target) return;
    const QString folder =
        target->operatePath.endsWith('/') ? target->operatePath : target->operatePath + QLatin1Char('/');
    for (const QVFileInfoPtr &e : entries) {
        e->path = folder + e->name;
        e->userId = target->operateBucketId;
    }
}

void QVFileActions::startHiddenSpaceMenuWithSelectedIndexs(const QList<QVFileInfoPtr> &entries) {
    const QVFileInfoPtr hidden = session().qvHiddenSpaceInfo;
    if (!hidden || entries.isEmpty()) return;
    runCopyMove(true, true, QVNasPathInfo::sharePath(hidden->path, hidden->userId), entries, {});
}

void QVFileActions::runCopyMove(bool move, bool hidden, const QVNasPathInfoPtr &target,
                                const QList<QVFileInfoPtr> &entries, const QStringList &confirmed) {
    if (!m_owner || !target || entries.isEmpty()) return;
    QList<QVFileInfoPtr> files, folders;
    split(entries, files, folders);
    QVOperateCopyMoveManagePtr op;
    if (move)
        op = QVOperateMoveToManage::create();
    else
        op = QVOperateCopyToManage::create();
    m_operation = op;
    std::weak_ptr<QVOperateCopyMoveManage> weakOp = op;
    m_owner->showProgressHUDWithProgerssWithInfo(
        text(hidden ? "QV_Private_Tip_In" : (move ? "QV_Remind_Moving" : "QV_Remind_Copying")),
        text("QV_Control_Cancel"), [weakOp] {
            if (auto o = weakOp.lock()) o->cancelTaskOperate();
        });
    // A name already at the target goes only where the user agreed to replace it; otherwise it fails.
    op->setConflictHandle(
        [confirmed](const QVFileInfoPtr &item, std::function<void(QVOperateConflictChoice)> answer) {
            answer(confirmed.contains(item->name) ? QVOperateConflictReplace : QVOperateConflictFail);
        });
    QPointer<QVFileActions> self(this);
    const bool isSearch = m_owner->listing().kind() == QVFileListing::Search;
    op->setTaskOperateListener(
        [self, weakOp, move, hidden, isSearch, target](const QVNasTaskOperateStatusInfoPtr &s) {
            auto o = weakOp.lock();
            if (!self || !self->m_owner || !s || !o) return;
            const int64_t status = s->status;
            if (status != 3 && status != 4 && status != 5 && status != 7) return;
            self->m_owner->hideProgressHUDWithProgressWithInfo();
            // What went through is brought up to date, even when other items failed.
            if (move && (status == 3 || status == 4) && !o->succeededItems().isEmpty()) {
                if (isSearch && !hidden) {
                    searchFileCtrlMoveMenuModifyResultWithPathInfo(target, o->succeededItems());
                    if (self->m_owner->model())
                        Q_EMIT self->m_owner->model()->dataChanged(
                            self->m_owner->model()->index(0, 0),
                            self->m_owner->model()->index(self->m_owner->model()->rowCount() - 1,
                                                          QVFileListModel::ColumnCount - 1));
                } else {
                    self->removeEntries(o->succeededItems());
                }
            }
            if (status == 4)
                self->showBrief(text("QV_SetUI_Success_Operation"));
            else if (status == 3 && !o->failedItems().isEmpty())
                self->showReport(s->statusMessage());  // which items failed and why: to be read, not a flash
            else if (status == 3)
                self->showBrief(s->statusMessage().isEmpty() ? text("QV_SetUI_Failed_Operation")
                                                             : s->statusMessage());
            else if (status == 7)
                self->showBrief(s->statusMessage());
        },
        [self](float fraction) {
            if (self && self->m_owner && self->m_owner->heldProgressHUD())
                self->m_owner->myProgressTaskWithProgress(std::min(fraction, 0.98f));
        });
    auto to = std::make_shared<QVFileInfo>();
    to->path = target->operatePath;
    to->userId = target->operateBucketId;
    to->isFolder = true;
    if (move)
        std::static_pointer_cast<QVOperateMoveToManage>(op)->startMoveFiles(files, folders, to);
    else
        std::static_pointer_cast<QVOperateCopyToManage>(op)->startCopyFiles(files, folders, to);
}

// ---------------------------------------------------------------------------------------------------
// Into the hidden space

void QVFileActions::startHiddenSpaceFlow(const QList<QVFileInfoPtr> &entries, const char *stateFailedKey) {
    if (entries.isEmpty() || !m_owner) return;
    // A newer way in takes the place of one under way.
    if (m_hiddenJob && m_hiddenJob->isRunning()) {
        m_hiddenJob->disconnect(this);
        m_hiddenJob->kill();
        m_owner->hiddenAmazingLoading();
    }
    m_hiddenEntries = entries;
    applyHidden(m_hidden.openForAction(session().isLoginHideSpace, session().qvHiddenSpaceInfo != nullptr,
                                       QString::fromLatin1(stateFailedKey)));
}

void QVFileActions::remindUserOpenHiddenSpaceAndSetPW(const QList<QVFileInfoPtr> &entries) {
    if (entries.isEmpty() || !m_owner) return;
    m_hiddenEntries = entries;
    m_hidden.openForAction(false, session().qvHiddenSpaceInfo != nullptr, QString());
    applyHidden(m_hidden.enabledReply(kQVSuccessCode, false));
}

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
    if (step.ask != QVHiddenLockFlow::Ask::None) {
        askHidden(step);
    } else if (step.noticeCode != 0) {
        showBrief(QVJob::textForCode(step.noticeCode));
    } else if (!step.notice.isEmpty()) {
        showBrief(QVPrivateTools::localizedOrKey(step.notice));
    }
    if (step.goesOn) startHiddenSpaceMenuWithSelectedIndexs(std::exchange(m_hiddenEntries, {}));
}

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
    alert->passwordBeginSheetModalForWindowCompletionHandler(
        [self, unlock, alert](int64_t code, const QString &answer) {
            QString password = answer;
            if (self) {
                const bool confirmed = code == 1000;
                self->applyHidden(unlock ? self->m_hidden.unlockAnswer(confirmed, password)
                                         : self->m_hidden.newPasswordAnswer(confirmed, password));
            }
            password.fill(QChar(0));
            password.clear();
        });
}

void QVFileActions::sendHidden(const QVHiddenLockFlow::Step &step) {
    auto *job = new QVHiddenLockJob(step, this);
    // The logout goes its own way: a newer way in does not stop it, and an unlock may wait for its answer.
    const bool logout = step.request == QVHiddenLockFlow::Request::Logout;
    if (!logout) {
        m_hiddenJob = job;
        m_owner->showAmazingLoading();
    }
    connect(job, &QVJob::result, this, [this, job, logout](qint64, const QString &) {
        if (!logout && m_owner) m_owner->hiddenAmazingLoading();
        applyHidden(job->replyTo(m_hidden));
    });
    job->start();
}

// ---------------------------------------------------------------------------------------------------
// Opening in the viewers

void QVFileActions::openEntry(const QVFileInfoPtr &entry) {
    if (!entry || entry->isFolder) return;
    if (!m_media->openEntry(entry)) showBrief(text("QV_MAC_Preview_Remind"));
}
