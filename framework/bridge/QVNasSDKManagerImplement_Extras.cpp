// The hidden space, share links and the recycle bin: one SDK call per operation, its results turned into
// models and freed before the answer. Passwords and verification codes are sent, never logged.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "bridge/QVNasSDKManagerImplement.h"
#include "bridge/TaskParams.h"
#include "model/QVClientSDKTools.h"
#include "model/QVNasDeviceUserInfo.h"
#include "model/QVNasShareFileInfo.h"
#include "platform/Log.h"

namespace {

using taskparam::intOf;

// N is deduced from the array itself, so the bound handed on is the field's own size and a field
// without a closing zero byte is not read past its end. A plain pointer does not compile here.
template <size_t N>
QString fieldText(const char (&field)[N]) {
    return QVClientSDKTools::qvFormatCharOrEmpty(field, N);
}

// For texts held by pointer, which carry no size. When qvFormatChar yields no value the result is
// an empty QString, so callers assign it without a test.
QString heapText(const char *text) {
    return QVClientSDKTools::qvFormatChar(text).value_or(QString());
}

// Both ends are included: 2147483647 passes, 2147483648 does not. Used before a 64-bit bucket id
// is narrowed, because the cast alone would silently turn it into another id.
bool fitsInt32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// The device's refusals of the hidden-space commands, named in the log.
const char *hideSpaceCodeText(int code) {
    // A code without a case of its own reads "failed". logHideSpace prints the number next to the
    // text, so such codes can still be told apart in the log.
    switch (code) {
        case 0:
            return "success";
        case QV_ERR_HIDE_SPACE_ON:
            return "the hidden space is already on";
        case QV_ERR_HIDE_PASSWORD_SET:
            return "the password is already set";
        case QV_ERR_VERIFY_CODE:
            return "the verification code is wrong";
        case QV_ERR_WRONG_PASSWORD:
            return "the password is wrong";
        case QV_ERR_HIDE_SPACE_LOCKED:
            return "the hidden space is not logged in";
        case QV_ERR_USER_NOT_FOUND:
            return "the user is not found";
        case QV_ERR_DEVICE_DATA:
            return "the device reports a data error";
        case QV_ERR_ARG:
            return "refused before sending (code or password missing or of the wrong length)";
        default:
            return "failed";
    }
}

// Takes the operation's name and the code, and no parameter of the task. Keep it that way: the
// callers hold passwords and verification codes when they call it.
void logHideSpace(const char *what, int result) {
    const QString line = QStringLiteral("hidden space %1: %2 (%3)")
                             .arg(QLatin1String(what))
                             .arg(result)
                             .arg(QLatin1String(hideSpaceCodeText(result)));
    // Zero goes to the debug log, any other code to the error log.
    if (result == 0)
        QVB_LOG_DEBUG(line);
    else
        QVB_LOG_ERROR(line);
}

// Copies one SDK record into a model. The texts are decoded into QStrings of their own, so the
// caller may free the record as soon as this returns.
QVNasShareFileInfoPtr shareOf(const share_info &s, bool withFileCount) {
    auto info = std::make_shared<QVNasShareFileInfo>();
    info->shareId = s.shareId;
    info->shareUserId = s.shareId;
    info->shareUrl = fieldText(s.shareUrl);
    info->sharePw = fieldText(s.sharePw);
    info->shareExpect = s.shareExpect;
    info->shareCreateTime = s.shareCreateTime;
    info->shareHasPw = s.shareHasPw != 0;
    info->shareStatus = s.shareStatus;
    info->shareName = fieldText(s.shareName);
    // Without the flag the count keeps the model's default. The listing passes true, the creation
    // false.
    if (withFileCount) info->shareFileCount = s.shareFileCount;
    return info;
}

// Takes the finished model rather than the SDK record, so it can be called whether or not the
// record still exists. For a created share the file count shown is the model's default.
void logShare(const char *what, const QVNasShareFileInfo &s) {
    // The link's password stays out of the log.
    QVB_LOG_DEBUG(QStringLiteral("share %1: id %2, name %3, expect %4, status %5, files %6")
                      .arg(QLatin1String(what))
                      .arg(s.shareId)
                      .arg(s.shareName)
                      .arg(s.shareExpect)
                      .arg(s.shareStatus)
                      .arg(s.shareFileCount));
}

// The key list of a restore or delete: a zeroed list record, count + 1 node slots (the last empty) and
// one zeroed node per entry carrying its key. Freed when this goes.
class RecycleKeyList {
  public:
    // Builds the list from C memory with calloc, because the record is a C structure; the zeroing
    // also supplies the closing empty slot and blanks the node fields that are not set here.
    explicit RecycleKeyList(const QList<QVNasRecycleFileInfoPtr> &entries) {
        m_list = static_cast<resyscle_list_info *>(std::calloc(1, sizeof(resyscle_list_info)));
        // A failed allocation ends the process. After the constructor the list and its array are
        // therefore never null, and neither the destructor nor get() tests for it.
        if (m_list == nullptr) std::abort();  // resyscleList != NULL
        const size_t n = static_cast<size_t>(entries.size());
        // Two entries give three slots: node, node, null. An empty list still gets one slot, so
        // the array exists and ends at once.
        m_list->rDnode = static_cast<resyscle_dnode **>(std::calloc(n + 1, sizeof(resyscle_dnode *)));
        if (m_list->rDnode == nullptr) std::abort();  // resyscleList->dnode != NULL
        for (size_t i = 0; i < n; ++i) {
            auto *node = static_cast<resyscle_dnode *>(std::calloc(1, sizeof(resyscle_dnode)));
            if (node == nullptr) std::abort();  // resyscleList->dnode[i] != NULL
            // A null pointer among the entries still gets a node, with key 0. Leaving its slot
            // empty would end the array there, for the destructor as well, and the nodes after it
            // would be lost.
            node->key =
                entries[static_cast<qsizetype>(i)] ? entries[static_cast<qsizetype>(i)]->resyscleKey : 0;
            m_list->rDnode[i] = node;
        }
    }
    // Walks to the empty slot instead of keeping a count, then frees the array and the record. The
    // order matters: the nodes are reached through the array, and the array through the record.
    ~RecycleKeyList() {
        for (resyscle_dnode **n = m_list->rDnode; *n != nullptr; ++n) std::free(*n);
        std::free(m_list->rDnode);
        std::free(m_list);
    }
    // A copy would hold the same pointer and free the nodes a second time.
    RecycleKeyList(const RecycleKeyList &) = delete;
    RecycleKeyList &operator=(const RecycleKeyList &) = delete;
    // Ownership stays here: the pointer is good as long as this object lives, so the object has to
    // outlast the SDK call that uses it.
    resyscle_list_info *get() { return m_list; }

  private:
    resyscle_list_info *m_list = nullptr;
};

// The command whose progress the recycle callbacks report: set by the operation around its SDK call,
// which calls them on this thread.
thread_local int32_t t_recycleCommand = 0;

// Puts the command number in place for the length of a block and puts the former one back on every
// way out, an exception included. Nested scopes on one thread therefore unwind correctly.
class RecycleScope {
  public:
    // The initialiser runs before the body, so m_prev gets the old number before it is
    // overwritten.
    explicit RecycleScope(int32_t command) : m_prev(t_recycleCommand) { t_recycleCommand = command; }
    ~RecycleScope() { t_recycleCommand = m_prev; }
    RecycleScope(const RecycleScope &) = delete;
    RecycleScope &operator=(const RecycleScope &) = delete;

  private:
    int32_t m_prev;
};

// Shared by both recycle callbacks. It turns the SDK's task into a request model and passes the
// counters to the delegate; a null task is dropped without a report.
void recycleReport(client_file_task *task, const char *what, int32_t fallbackCommand) {
    if (task == nullptr) return;
    // Keeps the low 32 bits of the id. Going through the unsigned types makes the cut well
    // defined: an id of 4294967301 gives 5.
    const int32_t seq = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(task->id.load())));
    const int32_t status = task->status.load();
    // The counters are loaded once into locals, so the log line and the delegate's call show the
    // same figures even if the task moves on in between.
    const int64_t done = task->cur_progress.load(), total = task->total_progress.load();
    QVB_LOG_DEBUG(QStringLiteral("[STATUS] recycle %1 %2: status %3, %4/%5")
                      .arg(QLatin1String(what))
                      .arg(seq)
                      .arg(status)
                      .arg(done)
                      .arg(total));
    auto request = std::make_shared<QVNasRequestInfo>();
    // The scope's number wins. Emptying the bin runs through the delete callback, whose fallback
    // is 203, yet is reported as 204 because its scope is set. The fallback serves a call on a
    // thread without a scope, where the variable is 0.
    request->clientCommand = t_recycleCommand != 0 ? t_recycleCommand : fallbackCommand;
    request->clientCommandSeq = seq;
    // The delegate is fetched into a local, so the object tested is the one called. Without a
    // delegate the progress is dropped and the operation goes on.
    if (const auto d = QVNasSDKManagerImplement::delegate())
        d->qvDiskTransportRequest(request, status, done, total);
}

}  // namespace

// ---- hidden space ----

void QVNasSDKManagerImplement::qvFGetHideSpaceEnableByTask(const QVNasTaskInfoPtr &task) {
    // Starts at 0 so that it has a defined value even if the SDK does not write it.
    uint32_t flag = 0;
    const int result = deviceSdk()->ppc_HideSpaceIsEnable(&flag, m_srcToken.load());
    logHideSpace("enabled", result);
    // The flag is attached only on success. After a failure the answer has no data, so the initial
    // 0 cannot be mistaken for a state the device reported.
    answer(task, result, 175,
           result == 0 ? std::optional<QVariant>(static_cast<qlonglong>(flag)) : std::nullopt, Hop::Main);
}

// Needs nothing from the task but its identity for the answer. The result code is the whole
// answer, without data.
void QVNasSDKManagerImplement::qvFTurnOnHideSpaceByTask(const QVNasTaskInfoPtr &task) {
    const int result = deviceSdk()->ppc_HideSpaceEnable(m_srcToken.load());
    logHideSpace("turn on", result);
    answer(task, result, 176, std::nullopt, Hop::Main);
}

// Works like the enabled query: the flag is sent as a 64-bit number on success, and no data on
// failure.
void QVNasSDKManagerImplement::qvFGetHideSpacePasswordStatusByTask(const QVNasTaskInfoPtr &task) {
    uint32_t flag = 0;
    const int result = deviceSdk()->ppc_HideSpacePwdIsSet(&flag, m_srcToken.load());
    logHideSpace("password set", result);
    answer(task, result, 177,
           result == 0 ? std::optional<QVariant>(static_cast<qlonglong>(flag)) : std::nullopt, Hop::Main);
}

// The password comes from the task's dictionary and goes to the SDK as UTF-8. No length is tested
// here; a refusal comes back as the SDK's code.
void QVNasSDKManagerImplement::qvFSetHideSpacePasswordByTask(const QVNasTaskInfoPtr &task) {
    const QVariant pwd = task->requestDict.value(kParam_password);
    // A named local, because constData() points into it and the pointer has to stay valid until
    // the SDK call returns.
    const QByteArray bytes = pwd.toString().toUtf8();
    // A missing key goes down as a null pointer, while a password that is present but empty goes
    // down as an empty text. Testing the variant and not the bytes keeps the two apart.
    const int result =
        deviceSdk()->ppc_HideSpacePwdSet(pwd.isValid() ? bytes.constData() : nullptr, m_srcToken.load());
    logHideSpace("set password", result);
    answer(task, result, 178, std::nullopt, Hop::Main);
}

// Reads no parameter. The code that qvFResetHideSpacePasswordByTask needs comes back to this side
// as a parameter of that later task, not in this answer.
void QVNasSDKManagerImplement::qvFGetRouterSmsVerifyCodeByTask(const QVNasTaskInfoPtr &task) {
    const int result = deviceSdk()->ppc_RouterSmsVerifyCode(m_srcToken.load());
    logHideSpace("verification code", result);
    answer(task, result, 179, std::nullopt, Hop::Main);
}

// Needs two values, the verification code and the new password. Each is tested by itself, so a
// missing one goes down as null while the other still travels.
void QVNasSDKManagerImplement::qvFResetHideSpacePasswordByTask(const QVNasTaskInfoPtr &task) {
    const QVariant code = task->requestDict.value(kParam_verifyCode);
    const QVariant pwd = task->requestDict.value(kParam_password);
    // Both byte arrays are held in locals until the SDK call is over, since it receives pointers
    // into them.
    const QByteArray codeBytes = code.toString().toUtf8(), pwdBytes = pwd.toString().toUtf8();
    const int result =
        deviceSdk()->ppc_HideSpacePwdReset(code.isValid() ? codeBytes.constData() : nullptr,
                                           pwd.isValid() ? pwdBytes.constData() : nullptr, m_srcToken.load());
    logHideSpace("reset password", result);
    answer(task, result, 180, std::nullopt, Hop::Main);
}

// Passes the password the same way as setting it: null when the key is missing, otherwise UTF-8
// text. Success or refusal is told by the code alone.
void QVNasSDKManagerImplement::qvFLoginHideSpaceByTask(const QVNasTaskInfoPtr &task) {
    const QVariant pwd = task->requestDict.value(kParam_password);
    const QByteArray bytes = pwd.toString().toUtf8();
    const int result =
        deviceSdk()->ppc_HideSpaceLogin(pwd.isValid() ? bytes.constData() : nullptr, m_srcToken.load());
    logHideSpace("login", result);
    answer(task, result, 181, std::nullopt, Hop::Main);
}

// The counterpart of the login. It sends no password, only the token.
void QVNasSDKManagerImplement::qvFLogoutHideSpaceByTask(const QVNasTaskInfoPtr &task) {
    const int result = deviceSdk()->ppc_HideSpaceLogout(m_srcToken.load());
    logHideSpace("logout", result);
    answer(task, result, 182, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvFGetHideSpaceInfoByTask(const QVNasTaskInfoPtr &task) {
    hide_space_info *info = nullptr;
    const int result = deviceSdk()->ppc_GetHideSpaceInfo(m_srcToken.load(), &info);
    logHideSpace("information", result);
    std::optional<QVariant> data;
    // Success yields a user model even when the SDK gave no record: then the name is empty and the
    // id 0. A failure yields no model at all.
    if (result == 0) {
        auto user = std::make_shared<QVNasDeviceUserInfo>();
        user->nick_name = info != nullptr ? fieldText(info->nick_name) : QString(QStringLiteral(""));
        user->user_id = info != nullptr ? info->bucket_id : 0;
        data = QVariant::fromValue(user);
    }
    // Runs on each path, after the name has been copied out. free() accepts null, so no test is
    // needed when the SDK left the pointer empty.
    std::free(info);
    answer(task, result, 183, data, Hop::Main);
}

void QVNasSDKManagerImplement::qvFGetHideSpaceFileListByTask(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    // A missing key gives a null pointer here, which is handed on to qvGetUserObj; whether a
    // folder comes out of it is tested before the call.
    const auto pathInfo = req.value(kParam_searchPathInfo).value<QVNasPathInfoPtr>();
    // Filled by qvGetUserObj along with the record, and kept in this scope so that the text lasts
    // until the listing call has returned.
    QByteArray path;
    auto folder = qvGetUserObj(pathInfo, path);
    const DeviceSdkPtr sdk = deviceSdk();
    file_list_info *holder = nullptr;
    // Without a usable folder the SDK is not called: the result is -1 and holder stays null.
    const int result = folder ? sdk->ppc_hideSpaceFileGetList(
                                    &*folder, intOf(req, kParam_startIndex), intOf(req, kParam_count),
                                    intOf(req, kParam_sequenceType), &holder, m_srcToken.load())
                              : -1;
    // Counts as the device reported them; dot entries left out of the list.
    const QVNasFileListInfoPtr info = fileListInfoFromPage(holder);
    // Freed after the models are built. The nodes go first, through the SDK, because their address
    // is kept in the holder; the holder itself goes with free().
    if (holder != nullptr) {
        if (holder->list != nullptr) sdk->file_list_free(holder->list);
        std::free(holder);
    }
    // The list model is attached on failure too, so the receiver has to look at the code to tell
    // an empty folder from a failed read.
    answer(task, result, 184, QVariant::fromValue(info), Hop::Main);
}

// ---- share links ----

void QVNasSDKManagerImplement::qvFCreateShareByTask(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    const auto files = req.value(kParam_shareFileList).value<QList<QVNasFileInfoPtr>>();
    // Only 1026 asks for a password. Any other value, and a missing key, which reads as 0, gives
    // 0.
    const int32_t hasPw = req.value(kParam_shapeType).toLongLong() == 1026 ? 1 : 0;
    // Only 1027 sets a limit, as 604800; any other value or a missing key sends 0.
    const int32_t expect = req.value(kParam_invalidType).toLongLong() == 1027 ? 604800 : 0;
    // The array: one entry per file and a final empty slot. A bucket id the device's 32 bits cannot carry
    // refuses the whole request rather than share another user's file.
    std::vector<QByteArray> paths;
    // The two vectors run in step: paths[i] holds the text that items[i] points to. Both have to
    // outlive the SDK call.
    std::vector<share_file_item> items;
    paths.reserve(static_cast<size_t>(files.size()));
    items.reserve(static_cast<size_t>(files.size()));
    bool fits = true;
    for (const auto &f : files) {
        const int64_t bucket = f ? f->userId : 0;
        // Tested before the narrowing below: id 2147483648 stops the loop, 2147483647 goes
        // through. After a refusal the items collected so far are not sent.
        if (!fitsInt32(bucket)) {
            QVB_LOG_ERROR(QStringLiteral("share refused: bucket id %1 does not fit 32 bits").arg(bucket));
            fits = false;
            break;
        }
        paths.push_back(f ? f->path.toUtf8() : QByteArray());
        // The path pointer is left null for now. It is set once both vectors have their final
        // size, when nothing can move any more.
        items.push_back({nullptr, static_cast<int32_t>(bucket)});
    }
    // Addresses of items may be taken only now: a push_back that made the vector grow would have
    // left earlier addresses dangling.
    std::vector<share_file_item *> slots;
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].path = paths[i].constData();
        slots.push_back(&items[i]);
    }
    // The closing null is not part of the count: two files give three slots and a count of 2.
    slots.push_back(nullptr);
    share_info *record = nullptr;
    // A refused request does not reach the device; it answers -1 and leaves record null.
    const int result = fits ? deviceSdk()->ppc_createShare(slots.data(), static_cast<int32_t>(items.size()),
                                                           hasPw, expect, &record, m_srcToken.load())
                            : -1;
    // Made before the result is known, so that the answer carries a share object in every case, an
    // empty one after a failure.
    auto share = std::make_shared<QVNasShareFileInfo>();
    if (result == 0 && record != nullptr) {
        share = shareOf(*record, false);
        logShare("created", *share);
    } else if (result != 0) {
        QVB_LOG_ERROR(QStringLiteral("create share failed: %1").arg(result));
    }
    // The model has its own copies by now. The plain free() also covers a null record and one left
    // behind by a failed call.
    std::free(record);
    answer(task, result, 185, QVariant::fromValue(share), Hop::Main);
}

void QVNasSDKManagerImplement::qvFGetShareListByTask(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    const DeviceSdkPtr sdk = deviceSdk();
    share_list *list = nullptr;
    const int result = sdk->ppc_getShareList(intOf(req, kParam_startIndex), intOf(req, kParam_count), &list,
                                             m_srcToken.load());
    QList<QVNasShareFileInfoPtr> shares;
    // The ring ends where it began, at the link inside the list head, so a head linked to itself
    // gives no shares. Shares A, B, C from the device lie in the ring as C, B, A; starting at prev
    // reads A first.
    if (result == 0 && list != nullptr) {
        // The parser puts each share in front of the ones before it: walking back from the last node
        // gives the device's order, so that pages follow one another.
        for (share_ring_link *l = list->link.prev; l != &list->link; l = l->prev) {
            // share_info_of leads from the link back to the share that contains it. The share's
            // texts are copied before the ring is released below.
            shares.append(shareOf(*share_info_of(l), true));
            logShare("listed", *shares.last());
        }
    } else if (result != 0) {
        QVB_LOG_ERROR(QStringLiteral("share list failed: %1").arg(result));
    }
    // Released through the SDK, which frees the ring with its head, and also after a failure if a
    // list was handed over.
    if (list != nullptr) sdk->share_list_free(list);
    answer(task, result, 186, QVariant::fromValue(shares), Hop::Main);
}

void QVNasSDKManagerImplement::qvFCancelShareByTask(const QVNasTaskInfoPtr &task) {
    const auto share = task->requestDict.value(kParam_shareInfo).value<QVNasShareFileInfoPtr>();
    // Stands for the two refusals below, which answer without calling the device: no share in the
    // task, or an id above 2147483647.
    int result = -1;
    if (!share) {
        QVB_LOG_ERROR(QStringLiteral("cancel share without a share"));
    } else if (share->shareId > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        // The device takes the id as a 32-bit number: a cut id would cancel another link.
        QVB_LOG_ERROR(QStringLiteral("cancel share refused: id %1 does not fit 32 bits").arg(share->shareId));
    } else {
        // Keeps the UTF-8 bytes of the link alive during the call. The id and the link are both
        // sent.
        const QByteArray url = share->shareUrl.toUtf8();
        result = deviceSdk()->ppc_cancelShare(static_cast<int32_t>(share->shareId), url.constData(),
                                              m_srcToken.load());
        if (result == 0)
            QVB_LOG_DEBUG(QStringLiteral("share %1 cancelled").arg(share->shareId));
        else
            QVB_LOG_ERROR(QStringLiteral("cancel share %1 failed: %2").arg(share->shareId).arg(result));
    }
    answer(task, result, 187, std::nullopt, Hop::Main);
}

// ---- recycle bin ----

void QVNasSDKManagerImplement::qvFRecycleGetSpaceInfoByTask(const QVNasTaskInfoPtr &task) {
    const DeviceSdkPtr sdk = deviceSdk();
    resyscle_info *raw = nullptr;
    const int result = sdk->ppc_RecycleGetInfo(&raw, m_srcToken.load());
    // The empty model is the answer's data when the call fails or brings no record.
    auto info = std::make_shared<QVNasRecycleInfo>();
    if (result == 0 && raw != nullptr) {
        // The array ends with a null pointer, and may itself be null. Testing s before *s covers
        // both, and the record's count is not relied on.
        for (resyscle_space **s = raw->spaceDnode; s != nullptr && *s != nullptr; ++s) {
            auto space = std::make_shared<QVNasRecycleSpaceTypeInfo>();
            space->bucket_id = (*s)->bucket_id;
            space->recycleSpaceType = (*s)->type;
            QVB_LOG_DEBUG(QStringLiteral("recycle bucket %1 type %2")
                              .arg(space->bucket_id)
                              .arg(space->recycleSpaceType));
            info->recycleSpaceTypeInfoList.append(space);
        }
        info->defaultSurviveTime = raw->survive_time;
        QVB_LOG_DEBUG(QStringLiteral("recycle survive time %1").arg(info->defaultSurviveTime));
    } else if (result != 0) {
        QVB_LOG_ERROR(QStringLiteral("recycle settings failed: %1").arg(result));
    }
    // Once the fields are copied, the record goes back to the SDK's own release function, which
    // frees the array and its entries too.
    if (raw != nullptr) sdk->ppc_free_resyscle_info(raw);
    answer(task, result, 200, QVariant::fromValue(info), Hop::Main);
}

void QVNasSDKManagerImplement::qvFRecycleGetFileListByTask(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    const DeviceSdkPtr sdk = deviceSdk();
    resyscle_list_info *raw = nullptr;
    const int result = sdk->ppc_RecycleGetList(intOf(req, kParam_startIndex), intOf(req, kParam_count), &raw,
                                               m_srcToken.load());
    auto page = std::make_shared<QVNasRecycleFileListInfo>();
    if (result == 0 && raw != nullptr) {
        // The entries are counted by walking to the empty slot, not taken from raw->count, so the
        // copy loop cannot run past the array if the two differ. A null array counts as no
        // entries.
        qsizetype entries = 0;
        while (raw->rDnode != nullptr && raw->rDnode[entries] != nullptr) ++entries;
        page->recycleFileList.reserve(entries);
        for (qsizetype i = 0; i < entries; ++i) {
            const resyscle_dnode &e = *raw->rDnode[i];
            auto f = std::make_shared<QVNasRecycleFileInfo>();
            f->bucketId = e.bucketId;
            f->resyscleKey = e.key;
            f->size = e.size;
            f->date = e.date;
            f->isFolder = e.isFolder != 0;
            // Name and path are pointers here, not fixed arrays, hence heapText; a text that
            // cannot be formatted becomes empty and the entry is kept.
            f->name = heapText(e.name);
            f->fullName = heapText(e.path);
            f->deleteTime = e.delete_time;
            f->remainSurvivalTime = e.remain_time;
            page->recycleFileList.append(std::move(f));
        }
        // The paging numbers are passed on as reported. They are not derived from the entries
        // copied above, and stay at the model's defaults after a failure.
        page->startIndex = raw->start;
        page->count = raw->count;
        page->totalCount = raw->totalCount;
    } else if (result != 0) {
        QVB_LOG_ERROR(QStringLiteral("recycle page failed: %1").arg(result));
    }
    // Must come after the copy loop, since the nodes and their texts go with it.
    if (raw != nullptr) sdk->ppc_free_resyscle_list(raw);
    answer(task, result, 201, QVariant::fromValue(page), Hop::Main);
}

void QVNasSDKManagerImplement::qvFRecycleRestoreFileListByTask(const QVNasTaskInfoPtr &task) {
    // A local that lives to the end of the method, so the nodes remain valid throughout the SDK
    // call and its callbacks, and are freed on every way out.
    RecycleKeyList keys(
        task->requestDict.value(kParam_recycleRestoreList).value<QList<QVNasRecycleFileInfoPtr>>());
    // Has to be in place before the SDK call, because the progress callbacks run during it and
    // read the number from this thread's variable.
    const RecycleScope scope(202);
    const int result = deviceSdk()->ppc_RecycleRestoreFileList(task->commandSeq, keys.get(),
                                                               &qv_recycle_restore_event, m_srcToken.load());
    if (result != 0)
        QVB_LOG_ERROR(QStringLiteral("recycle restore %1 failed: %2").arg(task->commandSeq).arg(result));
    // The final result goes out after the SDK call has returned, and so after the progress reports
    // made on this thread during the call.
    answer(task, result, 202, std::nullopt, Hop::Main);
}

// Same course as the restore, with its own key list, the command number 203 and the delete
// callback.
void QVNasSDKManagerImplement::qvFRecycleDeleteFileListByTask(const QVNasTaskInfoPtr &task) {
    RecycleKeyList keys(
        task->requestDict.value(kParam_recycleDeleteList).value<QList<QVNasRecycleFileInfoPtr>>());
    const RecycleScope scope(203);
    const int result = deviceSdk()->ppc_RecycleDeleteFileList(task->commandSeq, keys.get(),
                                                              &qv_recycle_delete_event, m_srcToken.load());
    if (result != 0)
        QVB_LOG_ERROR(QStringLiteral("recycle delete %1 failed: %2").arg(task->commandSeq).arg(result));
    answer(task, result, 203, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvFRecycleEmptyByTask(const QVNasTaskInfoPtr &task) {
    // Essential here: the callback below is shared with the deletion and would otherwise report
    // 203. No key list is built, as the whole bin is meant.
    const RecycleScope scope(204);
    const int result =
        deviceSdk()->ppc_RecycleEmpty(task->commandSeq, &qv_recycle_delete_event, m_srcToken.load());
    if (result != 0)
        QVB_LOG_ERROR(QStringLiteral("recycle empty %1 failed: %2").arg(task->commandSeq).arg(result));
    answer(task, result, 204, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvFRecycleSetInfoByTask(const QVNasTaskInfoPtr &task) {
    const auto info = task->requestDict.value(kParam_recycleInfo).value<QVNasRecycleInfoPtr>();
    // Only the survive time is sent; the per-bucket list stays on this side.
    resyscle_info record{};
    // No array and a count of 0 go together. The record lives on the stack and owns nothing, so
    // nothing is released after the call.
    record.spaceDnode = nullptr;
    record.count = 0;
    // A task without the model sends a survive time of 0.
    record.survive_time = info ? info->defaultSurviveTime : 0;
    const int result = deviceSdk()->ppc_RecycleSetInfo(&record, m_srcToken.load());
    if (result != 0) QVB_LOG_ERROR(QStringLiteral("recycle settings not set: %1").arg(result));
    answer(task, result, 205, std::nullopt, Hop::Main);
}

// ---- progress of restore, delete and empty ----

void QVNasSDKManagerImplement::qv_recycle_restore_event(client_file_task *task) noexcept {
    // The caller is the SDK, and the method is noexcept: an exception that got out would end the
    // process. It is caught and logged, and the restore itself continues.
    try {
        recycleReport(task, "restore", 202);
    } catch (...) {
        QVB_LOG_ERROR(QStringLiteral("recycle restore progress callback failed"));
    }
}

// Serves both the deletion and the emptying of the bin; recycleReport tells them apart by the
// scope set on this thread.
void QVNasSDKManagerImplement::qv_recycle_delete_event(client_file_task *task) noexcept {
    try {
        // 203 is the number used when no scope is set; during an emptying 204 takes its place.
        recycleReport(task, "delete", 203);
    } catch (...) {
        QVB_LOG_ERROR(QStringLiteral("recycle delete progress callback failed"));
    }
}
