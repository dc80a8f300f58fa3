#include "files/QVFileActions.h"

#include <QItemSelectionModel>
#include <QPushButton>
#include <algorithm>
#include <set>

#include "appkit/PlainWidgets.h"
#include "appkit/Storyboard.h"
#include "appkit/WindowPlacement.h"
#include "files/QVFilesViewController.h"
#include "hiddenspace/logic/QVPasswordAlert.h"
#include "jobs/QVFolderChanges.h"
#include "model/QVNasDeviceUserInfo.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "session/QVAccessData.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shares/logic/QVShareViewController.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVReplyData.h"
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
    // An operation under way runs to its end (and announces what it changed) without this list.
    if (m_operation && m_operation->hasEnded())
        delete m_operation.data();
    else if (m_operation)
        m_operation->setAutoDelete(true);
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
    QVJob *job = qvMakeDeleteJob(files, folders);
    // The job announces the folders of the entries, whoever shows them, whichever way it ends.
    connect(job, &QVJob::progress, this, [this](qint64 done, qint64 total) {
        if (m_owner && m_owner->heldProgressHUD() && total > 0)
            m_owner->myProgressTaskWithProgress(float(done) / float(total));
    });
    connect(job, &QVJob::result, this, [this, entries](qint64 code, const QString &) {
        if (!m_owner) return;
        m_owner->hideProgressHUDWithProgressWithInfo();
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
    auto to = std::make_shared<QVFileInfo>();
    to->path = target->operatePath;
    to->userId = target->operateBucketId;
    to->isFolder = true;
    if (m_operation && m_operation->hasEnded())
        delete m_operation.data();
    else if (m_operation)
        m_operation->setAutoDelete(true);
    auto *job = new QVCopyMoveJob(move, files, folders, to);
    job->setAutoDelete(false);  // kept as the current operation; deleted by the next
    m_operation = job;
    QPointer<QVCopyMoveJob> weak(job);
    m_owner->showProgressHUDWithProgerssWithInfo(
        text(hidden ? "QV_Private_Tip_In" : (move ? "QV_Remind_Moving" : "QV_Remind_Copying")),
        text("QV_Control_Cancel"), [weak] {
            if (weak) weak->kill();
        });
    // A name already at the target goes only where the user agreed to replace it; otherwise it fails.
    job->setConflictHandle(
        [confirmed](const QVFileInfoPtr &item, std::function<void(QVOperateConflictChoice)> answer) {
            answer(confirmed.contains(item->name) ? QVOperateConflictReplace : QVOperateConflictFail);
        });
    const bool isSearch = m_owner->listing().kind() == QVFileListing::Search;
    connect(job, &QVJob::progress, this, [this](qint64 done, qint64 total) {
        if (m_owner && m_owner->heldProgressHUD() && total > 0)
            m_owner->myProgressTaskWithProgress(std::min(float(done) / float(total), 0.98f));
    });
    connect(job, &QVJob::result, this,
            [this, job, move, hidden, isSearch, target](qint64 code, const QString &words) {
                if (!m_owner) return;
                m_owner->hideProgressHUDWithProgressWithInfo();
                // What went through is brought up to date, even when other items failed.
                const QList<QVFileInfoPtr> done = job->succeededItems();
                if (move && !done.isEmpty()) {
                    if (isSearch && !hidden) {
                        searchFileCtrlMoveMenuModifyResultWithPathInfo(target, done);
                        if (m_owner->model())
                            Q_EMIT m_owner->model()->dataChanged(
                                m_owner->model()->index(0, 0),
                                m_owner->model()->index(m_owner->model()->rowCount() - 1,
                                                        QVFileListModel::ColumnCount - 1));
                    } else {
                        removeEntries(done);
                    }
                }
                if (code == kQVSuccessCode)
                    showBrief(text("QV_SetUI_Success_Operation"));
                else if (code == kQVCancelledCode)
                    return;
                else if (!job->failedItems().isEmpty())
                    showReport(words);  // which items failed and why: to be read, not a flash
                else
                    showBrief(words.isEmpty() ? text("QV_SetUI_Failed_Operation") : words);
            });
    job->start();
}

// ---------------------------------------------------------------------------------------------------
// Into the hidden space

void QVFileActions::startHiddenSpaceFlow(const QList<QVFileInfoPtr> &entries, const char *enableFailedKey) {
    if (entries.isEmpty() || !m_owner) return;
    if (session().isLoginHideSpace) {
        hiddenSpaceItemAction(entries);
        return;
    }
    m_owner->showAmazingLoading();
    QPointer<QVFileActions> self(this);
    const QString failed = text(enableFailedKey);
    QVSingletonInterfaceManage::sharedManager().qVNasStorageService()->qvNasGetHideSpaceEnable(
        [self, entries, failed](const QVNasResponseInfoPtr &r) {
            if (!self || !self->m_owner) return;
            self->m_owner->hiddenAmazingLoading();
            if (!r || r->responseCode != 0) {
                self->showBrief(failed);
                return;
            }
            if (r->responseData.toLongLong() != 0)
                self->checkHideSpacePasswordStatus(entries);
            else
                self->remindUserOpenHiddenSpaceAndSetPW(entries);
        });
}

void QVFileActions::remindUserOpenHiddenSpaceAndSetPW(const QList<QVFileInfoPtr> &entries) {
    QPointer<QVFileActions> self(this);
    showSheet(text("QV_Private_Remind_Open"), text("QV_Private_Btn_Open"), [self, entries] {
        if (!self) return;
        QVSingletonInterfaceManage::sharedManager().qVNasStorageService()->qvNasTurnOnHideSpace(
            [self, entries](const QVNasResponseInfoPtr &r) {
                if (!self) return;
                if (!r || r->responseCode != 0) {
                    self->showBrief(text("QV_Private_Error_Turn_On"));
                    return;
                }
                session().isOpenHideSpace = true;
                self->askPassword(entries, true);
            });
    });
}

void QVFileActions::checkHideSpacePasswordStatus(const QList<QVFileInfoPtr> &entries) {
    session().isOpenHideSpace = true;
    if (m_owner) m_owner->showAmazingLoading();
    QPointer<QVFileActions> self(this);
    QVSingletonInterfaceManage::sharedManager().qVNasStorageService()->qvNasGetHideSpacePasswordStatus(
        [self, entries](const QVNasResponseInfoPtr &r) {
            if (!self || !self->m_owner) return;
            self->m_owner->hiddenAmazingLoading();
            if (!r || r->responseCode != 0) {
                self->showBrief(text("QV_Private_Error_State"));
                return;
            }
            if (r->responseData.toLongLong() != 0)
                self->getHideSpaceInfo(entries);
            else
                self->askPassword(entries, false);
        });
}

void QVFileActions::askPassword(const QList<QVFileInfoPtr> &entries, bool afterTurningOn) {
    QVPasswordAlertPtr alert = QVPasswordAlert::create();
    if (!alert) return;
    alert->setMessageText(text("QV_Private_Remind_Set_Password"));
    alert->addButtonWithTitle(text("QV_Private_Btn_Open"));
    alert->addButtonWithTitle(text("QV_Control_Cancel"));
    QPointer<QVFileActions> self(this);
    alert->passwordBeginSheetModalForWindowCompletionHandler(
        [self, entries, afterTurningOn, alert](int64_t code, const QString &answer) {
            QString password = answer;
            if (!self) return;
            // The space was just switched on: the main window shows its entry whatever the answer.
            if (afterTurningOn && self->refreshLeftHiddenSpace) self->refreshLeftHiddenSpace();
            // The alert's own rule, and no other: 6 to 32 characters.
            if (code != 1000 || password.size() < 6 || password.size() > 32) {
                if (afterTurningOn) self->showBrief(text("QV_Private_Error_Set_Password"));
                return;
            }
            QVSingletonInterfaceManage::sharedManager().qVNasStorageService()->qvNasSetHideSpacePassword(
                password, [self, entries](const QVNasResponseInfoPtr &r) {
                    if (!self) return;
                    if (!r || r->responseCode != 0) {
                        self->showBrief(text("QV_Private_Error_Set_Password"));
                        return;
                    }
                    self->hiddenSpaceItemAction(entries);
                });
            password.fill(QChar(0));
            password.clear();
        });
}

void QVFileActions::getHideSpaceInfo(const QList<QVFileInfoPtr> &entries) {
    QPointer<QVFileActions> self(this);
    QVSingletonInterfaceManage::sharedManager().qVNasStorageService()->qvNasGetHideSpaceInfo(
        [self, entries](const QVNasResponseInfoPtr &r) {
            if (!self || !self->m_owner) return;
            const auto info = qvReplyData<QVNasDeviceUserInfoPtr>(r);
            // A space locked on the device tells its details only once unlocked: its password, then on.
            if (!info && r && r->responseCode == kQVHiddenSpaceLockedCode) {
                self->askToUnlockHiddenSpace(entries, QString());
                return;
            }
            if (!info) {
                self->showBrief(text("QV_Private_Error_Info"));
                return;
            }
            auto hidden = std::make_shared<QVFileInfo>();
            hidden->path = QStringLiteral("/");
            hidden->userId = info->user_id;
            hidden->isFolder = true;
            session().qvHiddenSpaceInfo = hidden;
            self->hiddenSpaceItemAction(entries);
        });
}

void QVFileActions::askToUnlockHiddenSpace(const QList<QVFileInfoPtr> &entries, const QString &why) {
    QVPasswordAlertPtr alert = QVPasswordAlert::create();
    if (!alert) return;
    alert->setAsksExistingPassword(true);
    alert->setMessageText(text("QV_Private_Remind_Unlock_To_Move_In"));
    alert->setErrorText(why);
    alert->addButtonWithTitle(text("QV_Private_Btn_Unlock"));
    alert->addButtonWithTitle(text("QV_Control_Cancel"));
    QPointer<QVFileActions> self(this);
    alert->passwordBeginSheetModalForWindowCompletionHandler(
        [self, entries, alert](int64_t code, const QString &answer) {
            QString password = answer;
            // Cancelled: nothing moves.
            if (self && code == 1000) self->runUnlockStep(self->m_unlock.unlock(password), entries);
            password.fill(QChar(0));
            password.clear();
        });
}

void QVFileActions::runUnlockStep(const QVHiddenLockFlow::Step &step, const QList<QVFileInfoPtr> &entries) {
    using Request = QVHiddenLockFlow::Request;
    if (!m_owner) return;
    if (step.storeSpace) {
        auto hidden = std::make_shared<QVFileInfo>();
        hidden->path = QStringLiteral("/");
        hidden->userId = step.spaceUserId;
        hidden->isFolder = true;
        session().qvHiddenSpaceInfo = hidden;
    }
    if (step.unlockedNow) session().isLoginHideSpace = true;
    QVNasStorageServicePtr storage = QVSingletonInterfaceManage::sharedManager().qVNasStorageService();
    QPointer<QVFileActions> self(this);
    auto code = [](const QVNasResponseInfoPtr &r) { return r ? r->responseCode : kQVNoResponseCode; };
    switch (step.request) {
        case Request::Login:
            m_owner->showAmazingLoading();
            storage->qvNasLoginHideSpaceByPassword(
                step.password, [self, entries, code](const QVNasResponseInfoPtr &r) {
                    if (!self || !self->m_owner) return;
                    self->m_owner->hiddenAmazingLoading();
                    self->runUnlockStep(self->m_unlock.loginReply(code(r)), entries);
                });
            return;
        case Request::Info:
            m_owner->showAmazingLoading();
            storage->qvNasGetHideSpaceInfo([self, entries, code](const QVNasResponseInfoPtr &r) {
                if (!self || !self->m_owner) return;
                self->m_owner->hiddenAmazingLoading();
                const auto user = qvReplyDataAnyCode<QVNasDeviceUserInfoPtr>(r);
                const int64_t c = code(r) == kQVSuccessCode && !user ? kQVNoResponseCode : code(r);
                self->runUnlockStep(self->m_unlock.infoReply(c, user ? user->user_id : 0), entries);
            });
            return;
        case Request::Logout:
            storage->qvNasLogoutHideSpace([self](const QVNasResponseInfoPtr &) {
                if (self) self->runUnlockStep(self->m_unlock.logoutReply(), self->m_unlockEntries);
            });
            break;
        default:
            break;
    }
    if (step.face == QVHiddenLockFlow::Face::Unlocking) {
        m_unlockEntries = entries;  // an unlock that waits for the logout moves these once it is answered
        return;
    }
    if (step.unlockedNow) {
        hiddenSpaceItemAction(entries);  // unlocked: the move goes on
        return;
    }
    const QString why = step.noticeCode != 0    ? QVPrivateTools::getErrorMessage(step.noticeCode)
                        : step.notice.isEmpty() ? QString()
                                                : QVPrivateTools::localizedOrKey(step.notice);
    // A wrong password, or one of the wrong length, is asked again with the reason; any other refusal is
    // said and ends the move.
    const bool askAgain = step.face == QVHiddenLockFlow::Face::Locked && step.request == Request::None &&
                          (step.noticeCode == kQVWrongPasswordCode ||
                           step.notice == QLatin1String("QV_Private_Remind_Set_Tip_Password"));
    if (askAgain) return askToUnlockHiddenSpace(entries, why);
    if (!why.isEmpty()) showBrief(why);
}

void QVFileActions::hiddenSpaceItemAction(const QList<QVFileInfoPtr> &entries) {
    if (!session().qvHiddenSpaceInfo) {
        getHideSpaceInfo(entries);
        return;
    }
    startHiddenSpaceMenuWithSelectedIndexs(entries);
}

// ---------------------------------------------------------------------------------------------------
// Opening in the viewers

void QVFileActions::openEntry(const QVFileInfoPtr &entry) {
    if (!entry || entry->isFolder) return;
    if (!m_media->openEntry(entry)) showBrief(text("QV_MAC_Preview_Remind"));
}
