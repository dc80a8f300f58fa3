/*
 * Carries broker requests to the device SDK and turns the results into the app's own records. A
 * request method reads its arguments from task->requestDict, calls the object returned by
 * deviceSdk(), converts the C record and hands a result code to answer(), which stores the
 * response in the task and passes the task to the delegate. Starting the service stores the
 * context and the delegate that later calls rely on, and a login stores the session token in
 * m_srcToken. Events travel the other way: the SDK calls static functions on its own threads, and
 * these convert the record and call the delegate there.
 */
#include "bridge/QVNasSDKManagerImplement.h"

#include <limits>

#include "model/QVClientSDKTools.h"
#include "model/QVNasDeviceStatusInfo.h"
#include "model/QVNasDeviceUserInfo.h"
#include "model/QVNasRequestParams.h"
#include "model/QVNasUSBInfo.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"

namespace {

// How long a search that has just taken discovery's port waits for the first device to answer (the next
// discovery round searches, the device's details follow).
constexpr uint32_t kDiscoveryFirstDeviceMs = 5000;

// Guards the g_delegate pointer alone; the delegate's methods are called after this lock has been
// released.
std::mutex g_delegateMu;
std::shared_ptr<QVNasClientLibDelegate> g_delegate;  // set by the start, read by answers and callbacks

// For text in a fixed array inside an SDK record: width is the size of the array, so a field
// filled to its last byte without a terminator is not read past its end.
QString cText(const char *text, size_t width) {
    return QVClientSDKTools::qvFormatCharOrEmpty(text, width);
}

// For text reached through a pointer, where no width is known and the terminator has to end it.
// Text that cannot be converted becomes an empty string, so callers need not handle a missing
// value.
QString heapText(const char *text) {
    return QVClientSDKTools::qvFormatChar(text).value_or(QString());
}

}  // namespace

// Gives the broker the single bridge object through its abstract type, so that callers depend on
// the protocols and not on the implementing class.
QVNasSDKManager &QVNasSDKLibrary::shareSdkManager() {
    return QVNasSDKManagerImplement::shareManagerImplement();
}

// The language makes the first call initialise the local static exactly once, even when threads
// race. Because no destructor runs at exit, a static callback arriving while the program shuts
// down still finds the object and its mutexes.
QVNasSDKManagerImplement &QVNasSDKManagerImplement::shareManagerImplement() {
    static auto *const s = new QVNasSDKManagerImplement;  // never destroyed
    return *s;
}

// Replaces the SDK implementation used by later calls; a null pointer brings back
// DeviceSdk::real(). A method that has already fetched its pointer carries on with the one it has.
void QVNasSDKManagerImplement::setDeviceSdk(DeviceSdkPtr sdk) {
    std::lock_guard<std::mutex> lock(m_sdkMu);
    m_sdk = std::move(sdk);
}

// Returns the pointer by value under the lock. A method that allocates through the SDK and frees
// afterwards should fetch it once and keep it, since two calls here may return different
// implementations if setDeviceSdk runs in between.
DeviceSdkPtr QVNasSDKManagerImplement::deviceSdk() const {
    std::lock_guard<std::mutex> lock(m_sdkMu);
    return m_sdk ? m_sdk : DeviceSdk::real();
}

// Returns a copy of the shared pointer, so the delegate stays alive during the caller's use even
// if a new start replaces it. The lock ends with this call, so a delegate method may itself start
// the service without deadlocking on g_delegateMu.
std::shared_ptr<QVNasClientLibDelegate> QVNasSDKManagerImplement::delegate() {
    std::lock_guard<std::mutex> lock(g_delegateMu);
    return g_delegate;
}

// ---- answers ----

QVNasResponseInfoPtr QVNasSDKManagerImplement::qvGetResponseInfoByDict(const QVariantMap &dict) {
    // Keys absent from the dictionary read as 0, so a dictionary without "responseCode" produces a
    // success code.
    auto r = std::make_shared<QVNasResponseInfo>();
    r->clientCommand = static_cast<int32_t>(dict.value(QStringLiteral("DiskClientCommand")).toLongLong());
    const int64_t code = dict.value(QStringLiteral("responseCode")).toLongLong();
    // Positive codes are moved up by kQVNasDeviceCodeBase, while 0 and negative codes pass
    // unchanged: 5 becomes kQVNasDeviceCodeBase + 5, and -1 stays -1. The same rule is applied in
    // answer(), and the two must stay in step.
    r->responseCode = code > 0 ? code + kQVNasDeviceCodeBase : code;
    r->responseMessage = QStringLiteral("");
    // Looked up by iterator so that a missing "data" key leaves responseData untouched.
    const auto data = dict.constFind(QStringLiteral("data"));
    if (data != dict.constEnd()) r->responseData = *data;
    return r;
}

// Last step of an answer, run on whatever thread the caller chose. Without a delegate the response
// simply stays in the task.
void QVNasSDKManagerImplement::qvCommandResponseWithDict(const QVNasTaskInfoPtr &task) {
    const auto d = delegate();
    if (d) d->qvDiskClientResponse(task);
}

// Common exit of the request methods: builds the response, attaches it to the task and picks the
// thread for the delegate. The command number tells the receiver which request is being answered,
// so it must match the one the broker uses. No data means that responseData keeps its default.
void QVNasSDKManagerImplement::answer(const QVNasTaskInfoPtr &task, int result, int32_t command,
                                      const std::optional<QVariant> &data, Hop hop) {
    // The same response qvGetResponseInfoByDict makes of the dictionary, without the dictionary.
    auto r = std::make_shared<QVNasResponseInfo>();
    r->clientCommand = command;
    // Widened to 64 bits before the base is added, so a large positive result cannot overflow int.
    r->responseCode = result > 0 ? static_cast<int64_t>(result) + kQVNasDeviceCodeBase : result;
    r->responseMessage = QStringLiteral("");
    if (data) r->responseData = *data;
    // Must come before any of the dispatch paths below, because the delegate receives nothing but
    // the task and reads the response from it.
    task->responseInfo = std::move(r);
    // Hop::ThisThread answers before this function returns. A task with answerOnLane set gets the
    // same treatment when the hop is Hop::Main; the flag has no effect on the remaining kind of
    // hop.
    if (hop == Hop::ThisThread || (hop == Hop::Main && task->answerOnLane)) {
        qvCommandResponseWithDict(task);
        return;
    }
    // Tested before the main-thread shortcut, so once the queue is closed a Hop::Main answer is
    // dropped even on the main thread, unless answerOnLane already sent it off above.
    if (plat::MainQueue::isClosed()) {
        QVB_LOG_ERROR(QStringLiteral("answer of command %1 seq %2 dropped: main queue closed")
                          .arg(command)
                          .arg(task->commandSeq));
        return;
    }
    // On the main thread the answer runs at once (unless it must be queued). Elsewhere: one queued call to
    // main, and the worker goes back to its pool without waiting for the completion, so that it is awake for
    // the caller's next request. Answers reach main in the order they were posted.
    if (hop == Hop::Main && plat::isMainThread()) {
        qvCommandResponseWithDict(task);
        return;
    }
    // The task is captured by copy because the caller's reference may be gone when the queue gets
    // to it. Capturing this is fine since the singleton is never destroyed.
    plat::MainQueue::post([this, task] { qvCommandResponseWithDict(task); });
}

// ---- converters ----

std::optional<path_info> QVNasSDKManagerImplement::qvGetUserObj(const QVNasPathInfoPtr &pathInfo,
                                                                QByteArray &path) {
    // The returned record does not own its text: target.path points into the caller's path buffer.
    // The caller must keep that QByteArray alive and unchanged until the SDK call has returned,
    // which is why it is an output parameter and not a local here.
    path_info target{};
    if (!pathInfo) return std::nullopt;
    // The SDK record holds a 32-bit bucket id. Without this test 2147483648 would wrap to
    // -2147483648 in the cast below and address a different bucket; the request is refused
    // instead.
    if (pathInfo->operateBucketId < std::numeric_limits<int32_t>::min() ||
        pathInfo->operateBucketId > std::numeric_limits<int32_t>::max()) {
        QVB_LOG_ERROR(
            QStringLiteral("bucket id %1 does not fit the path record").arg(pathInfo->operateBucketId));
        // Callers then skip the device call and answer with their initial -1.
        return std::nullopt;
    }
    path = pathInfo->operatePath.toUtf8();
    target.path = path.constData();
    target.bucketId = static_cast<int32_t>(pathInfo->operateBucketId);
    return target;
}

QVNasFileInfoPtr QVNasSDKManagerImplement::qvGetNasFileInfoByDn(const file_dnode *node) {
    // A null node yields a default record, never a null pointer, so users of the list need no
    // check.
    auto info = std::make_shared<QVNasFileInfo>();
    if (node == nullptr) return info;
    info->size = static_cast<uint64_t>(node->size);
    info->date = static_cast<uint64_t>(node->date);
    info->isFolder = node->isFolder != 0;
    info->name = heapText(node->name);
    info->path = heapText(node->path);
    info->count = static_cast<uint32_t>(node->count);
    // The bucket id of the node is what the app sees as userId.
    info->userId = node->bucketId;
    info->GPS_latitude = node->latitude;
    info->GPS_longtitude = node->longtitude;
    return info;
}

// Walks the linked list of a page and converts its entries. The page stays the caller's to
// release, and a null page gives an empty record.
QVNasFileListInfoPtr QVNasSDKManagerImplement::fileListInfoFromPage(const file_list_page *page) {
    auto info = std::make_shared<QVNasFileListInfo>();
    if (page == nullptr) return info;
    // Both figures are taken from the device as they are. Entries skipped below are not
    // subtracted: a page with count 10 and two dot names gives count 10 but eight items in
    // fileList.
    info->count = page->count;
    info->totalCount = page->totalCount;
    for (const file_dnode *n = page->list; n != nullptr; n = n->next) {
        if (n->name != nullptr) {
            // Names beginning with a dot are left out of the listing. An entry whose name is null
            // or cannot be converted is kept and shows up with an empty name.
            const auto name = QVClientSDKTools::qvFormatChar(n->name);
            if (name && name->startsWith(QLatin1Char('.'))) continue;
        }
        info->fileList.append(qvGetNasFileInfoByDn(n));
    }
    return info;
}

// Shared by the device search and the add and remove callbacks, so a device looks the same
// whichever way it was reported. A null detail gives a default record.
QVNasDeviceInfoPtr QVNasSDKManagerImplement::getDeviceDictWithInfo(const qv_dev_detail *d) {
    auto info = std::make_shared<QVNasDeviceInfo>();
    if (d == nullptr) return info;
    info->ip = cText(d->ip, sizeof d->ip);
    info->mac = cText(d->mac, sizeof d->mac);
    info->dev_name = cText(d->device_name, sizeof d->device_name);
    info->device_id = cText(d->dev_uuid, sizeof d->dev_uuid);
    info->device_type = cText(d->type_name, sizeof d->type_name);
    info->device_p2p_uuid = cText(d->p2p_uuid, sizeof d->p2p_uuid);
    return info;
}

// ---- service ----

void QVNasSDKManagerImplement::qvStartServiceWithTask(
    const QVNasTaskInfoPtr &task, const std::shared_ptr<QVNasClientLibDelegate> &delegate) {
    {
        // Set before the SDK is started, because the device callbacks passed to it look the
        // delegate up and may fire before the start call returns. It also means that a refused
        // start is answered to the delegate given here.
        std::lock_guard<std::mutex> lock(g_delegateMu);
        g_delegate = delegate;
    }
    if (m_clientContext.load() != nullptr) {
        // A second start would leave the running context behind.
        QVB_LOG_ERROR(QStringLiteral("start refused: the service is running"));
        // A refusal answers with -1 under the start's own command number, 1, so the caller sees it
        // as a failed start.
        answer(task, -1, 1, std::nullopt, Hop::Main);
        return;
    }
    // Both byte arrays are named locals because constData() points into them and they have to last
    // through the start call.
    const QByteArray gateway = task->requestDict.value(kParam_ipAddress).toString().toUtf8();
    const QByteArray caches = plat::Paths::cacheLocation().toUtf8();
    int error = 0;
    ppc_router_task *ctx =
        deviceSdk()->ppc_start_Service(caches.constData(), &onDeviceListAdd, &onDeviceListDel,
                                       &onUsbBackupInfoList, gateway.constData(), &error);
    // From here on other requests find a context. A failed start stores null, which leaves the way
    // open for another attempt.
    m_clientContext.store(ctx);
    if (ctx != nullptr) {
        // Sign-ins by QR are admitted again only after a context exists; the flag was set by the
        // stop and shares its lock with the release of the handle.
        std::lock_guard<std::mutex> life(m_qrLifeMu);
        m_qrClosed = false;
    }
    if (ctx == nullptr) QVB_LOG_ERROR(QStringLiteral("start service failed: %1").arg(error));
    answer(task, error, 1, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvStopServiceWithTask(const QVNasTaskInfoPtr &task) {
    {
        // A QR sign-in still open ends with the service: its broker connection and the threads behind it
        // would otherwise outlive the program's main. One asked while the service stops (the login page
        // shown as the program quits) is refused until the service starts again.
        std::lock_guard<std::mutex> life(m_qrLifeMu);
        m_qrClosed = true;
        // Done under the same lock as the flag, so code that checks m_qrClosed under m_qrLifeMu
        // cannot open a new sign-in between the two steps.
        qrReleaseHandle(*deviceSdk());
    }
    ppc_router_task *ctx = nullptr;
    {
        // No module-flag query holds the context once this is through.
        std::unique_lock<std::shared_mutex> lock(m_contextMu);
        // Emptying the slot under the exclusive lock waits for queries that hold the shared lock.
        // The lock is given up before the SDK stop, so a query arriving meanwhile sees null and
        // reports "not supported" without waiting for the stop to finish.
        ctx = m_clientContext.exchange(nullptr);
    }
    int result = -1;
    if (ctx == nullptr) {
        QVB_LOG_ERROR(QStringLiteral("stop service: no service context"));
    } else {
        result = deviceSdk()->ppc_stop_Service(ctx);
        // 0: the SDK released the context, which must not be used again; otherwise it still runs.
        if (result != 0) {
            // A failed stop puts the context back, so the service can be used or stopped again.
            // The exchange succeeds only while the slot is still null, so a context stored by a
            // start in the meantime is not overwritten.
            ppc_router_task *none = nullptr;
            m_clientContext.compare_exchange_strong(none, ctx);
        }
    }
    if (result != 0) QVB_LOG_ERROR(QStringLiteral("stop service: %1").arg(result));
    answer(task, result, 2, std::nullopt, Hop::Main);
}

// ---- session ----

void QVNasSDKManagerImplement::qvGetDeviceInfoListWithTask(const QVNasTaskInfoPtr &task) {
    // Fetched once, so that the list is freed by the same implementation that allocated it.
    const DeviceSdkPtr sdk = deviceSdk();
    // A search asks for discovery's port when another program holds it (a worker: this may wait for the
    // first device once the port is taken).
    const bool portHeld = sdk->ppc_discovery_retake_port(kDiscoveryFirstDeviceMs) == 1;
    // The answer's code depends on this count and not on the number of converted entries. With 0
    // devices it is 1, or 2 if the port is held; with 3 devices it is 0 even if the port is held.
    uint32_t count = 0;
    qv_dev_detail **list = sdk->ppc_get_dev_detail_list(&count);
    QList<QVNasDeviceInfoPtr> devices;
    // Stops at whichever comes first: a null list, the reported count or a null entry.
    for (uint32_t i = 0; list != nullptr && i < count && list[i] != nullptr; ++i)
        devices.append(getDeviceDictWithInfo(list[i]));
    // Conversion has to be complete by now, since the records in the list are gone after this.
    sdk->ppc_free_dev_detail_list(list);
    // An empty network answers 1 (kQVNasDeviceCodeBase + 1 for the caller) with the empty list; 2
    // (kQVNasDeviceListPortHeld) when it is empty because the port is held.
    answer(task, count == 0 ? (portHeld ? 2 : 1) : 0, 3, QVariant::fromValue(devices), Hop::Main);
}

void QVNasSDKManagerImplement::qvRSetGatewayWithTask(const QVNasTaskInfoPtr &task) {
    // A missing parameter becomes an empty string and is still passed to the SDK.
    const QByteArray gateway = task->requestDict.value(kParam_getwayIP).toString().toUtf8();
    ppc_router_task *ctx = m_clientContext.load();
    // The SDK wants the address of a context pointer. It gets that of the local copy, so a write
    // through it does not reach m_clientContext.
    const int result = ctx == nullptr ? -1 : deviceSdk()->ppc_set_Gateway(&ctx, gateway.constData());
    if (result != 0) QVB_LOG_ERROR(QStringLiteral("set gateway failed: %1").arg(result));
    answer(task, result, 5, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvRegisterDeviceWithTask(const QVNasTaskInfoPtr &task) {
    // For this command kParam_data holds a map of strings; the login by authorisation code expects
    // a device record under the same key.
    const QVariantMap data = task->requestDict.value(kParam_data).toMap();
    // Fixed fields of the record: cut at a character boundary, always terminated.
    char name[33], uuid[33];
    // A 33-byte field has room for 32 bytes of text and the terminator. Eleven characters of three
    // bytes each need 33, so ten of them, 30 bytes, are kept.
    QVClientSDKTools::copyToField(name, sizeof name, data.value(kParam_dev_name).toString().toUtf8());
    QVClientSDKTools::copyToField(uuid, sizeof uuid, data.value(kParam_dev_uuid).toString().toUtf8());
    // Only whether the pointer is null matters here: the registration has no error code of its
    // own, so failure is answered as -1.
    const exdev_dnode *listed = deviceSdk()->ppc_device_register(name, uuid, m_srcToken.load());
    if (listed == nullptr) QVB_LOG_ERROR(QStringLiteral("device register failed"));
    answer(task, listed != nullptr ? 0 : -1, 11, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvAuthCodeLoginDeviceWithTask(const QVNasTaskInfoPtr &task) {
    // A value of another type under this key yields a null pointer. The login is then not
    // attempted and -1 is answered, with empty texts standing in for the log.
    const auto device = task->requestDict.value(kParam_data).value<QVNasDeviceInfoPtr>();
    const QByteArray ip = device ? device->ip.toUtf8() : QByteArray();
    const QByteArray authCode = device ? device->device_authCode.toUtf8() : QByteArray();
    ppc_router_task *ctx = m_clientContext.load();
    // The SDK works on a local copy, so a failed login cannot leave a half-written value in
    // m_srcToken, which other workers may be reading.
    int64_t token = m_srcToken.load();
    int result = -1;
    if (ctx == nullptr) {
        QVB_LOG_ERROR(QStringLiteral("login: no service context"));
    } else if (device) {
        result = deviceSdk()->ppc_login_by_authcode(authCode.constData(), ip.constData(), &token, ctx);
    }
    if (result == 0) {
        // Publishes the new session: device calls made after this load the token from here.
        m_srcToken.store(token);
        QVB_LOG_DEBUG(
            QStringLiteral("login to %1 done, session token set (not logged)").arg(QString::fromUtf8(ip)));
    } else {
        QVB_LOG_ERROR(QStringLiteral("login to %1 failed: %2").arg(QString::fromUtf8(ip)).arg(result));
    }
    // Answers with the stored token on failure too. It is then whatever was held before the
    // attempt, so the caller must go by the response code and not by the presence of a token.
    answer(task, result, 13, QVariant::fromValue(static_cast<qlonglong>(m_srcToken.load())), Hop::Main);
}

void QVNasSDKManagerImplement::qvLogoutDeviceWithTask(const QVNasTaskInfoPtr &task) {
    ppc_router_task *ctx = m_clientContext.load();
    // Without a running service the SDK is not called and -1 is answered.
    const int result = ctx == nullptr ? -1 : deviceSdk()->ppc_logout(m_srcToken.load(), ctx);
    if (result != 0) QVB_LOG_ERROR(QStringLiteral("logout failed: %1").arg(result));
    answer(task, result, 14, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvGetUserInfoListWithTask(const QVNasTaskInfoPtr &task) {
    const DeviceSdkPtr sdk = deviceSdk();
    user_list_item **list = sdk->ppc_FileGetUserList(m_srcToken.load());
    QList<QVNasDeviceUserInfoPtr> users;
    // The array carries no count; a null entry ends it. An array whose first entry is null is a
    // valid answer with no users and gives code 0, unlike a null array.
    for (user_list_item **p = list; p != nullptr && *p != nullptr; ++p) {
        auto u = std::make_shared<QVNasDeviceUserInfo>();
        u->nick_name = cText((*p)->nick_name, sizeof(*p)->nick_name);
        u->user_id = (*p)->user_id;
        QVB_LOG_DEBUG(QStringLiteral("device user %1: %2").arg(u->user_id).arg(u->nick_name));
        users.append(u);
    }
    sdk->ppc_free_user_list(list);
    // No list at all is a failed call, not an empty device.
    if (list == nullptr) QVB_LOG_ERROR(QStringLiteral("device user list failed"));
    answer(task, list != nullptr ? 0 : -1, 50, QVariant::fromValue(users), Hop::Main);
}

void QVNasSDKManagerImplement::qvUserStatusChangedListenWithTask(const QVNasTaskInfoPtr &task) {
    const QByteArray userId = task->requestDict.value(kParam_userId).toString().toUtf8();
    ppc_router_task *ctx = m_clientContext.load();
    // Remains -1 on both paths that make no SDK call.
    int result = -1;
    // Without a user id or a running service the request still gets its answer.
    if (ctx == nullptr)
        QVB_LOG_ERROR(QStringLiteral("user status listen: no service context"));
    else if (userId.isEmpty())
        QVB_LOG_ERROR(QStringLiteral("user status listen: no user id"));
    else
        result = deviceSdk()->ppc_userStatusChangedListen(userId.constData(),
                                                          &qv_user_status_changed_listen_cb, ctx);
    QVB_LOG_DEBUG(QStringLiteral("user status listen: %1").arg(result));
    answer(task, result, 157, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvCancelUserStatusChangedListenWithTask(const QVNasTaskInfoPtr &task) {
    // Answered with 0 even when no service is running, as there is then nothing to cancel. The
    // SDK's own outcome is not reported.
    if (ppc_router_task *ctx = m_clientContext.load()) deviceSdk()->ppc_cancel_userStatusChangedListen(ctx);
    answer(task, 0, 158, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvGetDeviceStatusWithTask(const QVNasTaskInfoPtr &task) {
    const QByteArray ip = task->requestDict.value(kParam_ip).toString().toUtf8();
    qv_dev_status record{};
    const int result = deviceSdk()->ppc_DGetDeviceStatus(&record, ip.constData(), m_srcToken.load());
    // A failed query is answered without data, so receivers must check the code before reading a
    // status record.
    if (result != 0) {
        QVB_LOG_ERROR(QStringLiteral("device status failed: %1").arg(result));
        answer(task, result, 20, std::nullopt, Hop::Main);
        return;
    }
    auto info = std::make_shared<QVNasDeviceStatusInfo>();
    info->deviceStatus = record.status;
    // The status decides which part of the record has meaning and which type goes into
    // deviceStatusMessage. Status 3003, for example, produces a QVNasDeviceStatusSyncInfo holding
    // dataSyncTime, and the other fields are ignored.
    switch (record.status) {
        case 1000: {
            auto ota = std::make_shared<QVNasDeviceOtaInfo>();
            ota->setVersion(cText(record.version, sizeof record.version));
            ota->fileSize = record.size;
            ota->setOtaDescription(cText(record.description, sizeof record.description));
            info->deviceStatusMessage = QVariant::fromValue(ota);
            break;
        }
        case 3001: {
            auto init = std::make_shared<QVNasDeviceStatusInitInfo>();
            init->mode = record.initMode;
            info->deviceStatusMessage = QVariant::fromValue(init);
            break;
        }
        case 3003: {
            auto sync = std::make_shared<QVNasDeviceStatusSyncInfo>();
            sync->dataSyncTime = record.dataSyncTime;
            info->deviceStatusMessage = QVariant::fromValue(sync);
            break;
        }
        case 3005: {
            auto expan = std::make_shared<QVNasDeviceStatusExpanInfo>();
            expan->curDiskCapacity = record.curDiskCapacity;
            expan->expanCapacity = record.expanCapacity;
            expan->expanTime = record.expanTime;
            info->deviceStatusMessage = QVariant::fromValue(expan);
            break;
        }
        // Other statuses carry no detail: deviceStatus is still delivered, and deviceStatusMessage
        // stays at its default.
        default:
            break;
    }
    answer(task, 0, 20, QVariant::fromValue(info), Hop::Main);
}

void QVNasSDKManagerImplement::qvRouterDeviceExecWithTask(const QVNasTaskInfoPtr &task) {
    const QByteArray ip = task->requestDict.value(kParam_ip).toString().toUtf8();
    const auto deviceStatus = static_cast<int32_t>(task->requestDict.value(kParam_deviceStatus).toLongLong());
    // Loaded once, so the null test and the call use the same pointer. The task's commandSeq goes
    // along so that progress reports can be matched to this request in qv_routerDeviceExecListen.
    ppc_router_task *ctx = m_clientContext.load();
    // Blocks this worker until the operation has ended; progress arrives inside the call.
    const int result = ctx == nullptr ? -1
                                      : deviceSdk()->ppc_router_DeviceExec(task->commandSeq, deviceStatus,
                                                                           ip.constData(), m_srcToken.load(),
                                                                           &qv_routerDeviceExecListen, ctx);
    if (result == 0)
        QVB_LOG_DEBUG(QStringLiteral("device operation %1 done").arg(deviceStatus));
    else
        QVB_LOG_ERROR(QStringLiteral("device operation %1 failed: %2").arg(deviceStatus).arg(result));
    // Sent after the SDK call has returned, whereas progress goes straight to the delegate from
    // the callback. The answer hops to main, so the two may arrive on different threads.
    answer(task, result, 173, std::nullopt, Hop::Main);
}

// ---- device information ----

void QVNasSDKManagerImplement::qvDGetVersion(const QVNasTaskInfoPtr &task) {
    // Zeroed so that a call which writes nothing yields an empty text; the text is sent along
    // whatever the result.
    char version[32] = {};
    const int result = deviceSdk()->ppc_RouterGetFWVersion(version, m_srcToken.load());
    if (result < 0) QVB_LOG_ERROR(QStringLiteral("firmware version failed: %1").arg(result));
    answer(task, result, 18, cText(version, sizeof version), Hop::Main);
}

void QVNasSDKManagerImplement::qvDGetBindCode(const QVNasTaskInfoPtr &task) {
    const QByteArray ip = task->requestDict.value(kParam_ip).toString().toUtf8();
    // Read only when the call succeeds; after a failure the answer carries an empty text, whatever
    // the buffer may contain.
    char bindCode[33] = {};
    const int result = deviceSdk()->ppc_get_BindCode(ip.constData(), bindCode);
    if (result != 0)
        QVB_LOG_ERROR(QStringLiteral("bind code of %1 failed: %2").arg(QString::fromUtf8(ip)).arg(result));
    // Undecodable bytes give "" like a failure: the caller always gets a text.
    answer(task, result, 15, result == 0 ? cText(bindCode, sizeof bindCode) : QString(QStringLiteral("")),
           Hop::Main);
}

void QVNasSDKManagerImplement::qvDGetNasDeviceInfo(const QVNasTaskInfoPtr &task) {
    nas_device_info record{};
    const int result = deviceSdk()->ppc_GeNasDeviceInfo(&record, m_srcToken.load());
    // Created before the result is known, so the answer carries a record even on failure, then
    // with default fields.
    auto info = std::make_shared<QVNasDeviceAdvancedInfo>();
    if (result == 0) {
        // Every text field may fill its 32 bytes without a terminator: read within the field.
        info->device_model = cText(record.deviceModel, sizeof record.deviceModel);
        info->customCode = cText(record.customCode, sizeof record.customCode);
        info->versionCode = cText(record.versionCode, sizeof record.versionCode);
        info->mac = cText(record.mac, sizeof record.mac);
        info->wan_wired_ip = cText(record.wanWiredIP, sizeof record.wanWiredIP);
        info->wan_wired_mask = cText(record.wanWiredMask, sizeof record.wanWiredMask);
        info->version_flag = record.version_flag;
        info->stmVer = cText(record.stmVer, sizeof record.stmVer);
    } else {
        QVB_LOG_ERROR(QStringLiteral("device information failed: %1").arg(result));
    }
    answer(task, result, 118, QVariant::fromValue(info), Hop::Main);
}

void QVNasSDKManagerImplement::qvDGetUserListWithTaskInfo(const QVNasTaskInfoPtr &task) {
    auto info = std::make_shared<QVNasDeviceUserListInfo>();
    const DeviceSdkPtr sdk = deviceSdk();
    user_list_info **list = nullptr;
    const int result = sdk->ppc_GetUserList(&list, m_srcToken.load());
    if (result == 0) {
        // A reference into the record, so the loop fills the dictionary that is sent. It is keyed
        // by user id, and the order of the SDK's array is therefore not something receivers can
        // rely on.
        auto &dict = info->deviceUserDictionary();
        for (user_list_info **p = list; p != nullptr && *p != nullptr; ++p) {
            auto u = std::make_shared<QVNasDeviceUserInfo>();
            u->nick_name = cText((*p)->nickName, sizeof(*p)->nickName);
            u->user_id = (*p)->userId;
            u->imageUrl = cText((*p)->imagePath, sizeof(*p)->imagePath);
            QVB_LOG_DEBUG(QStringLiteral("user %1: %2 %3").arg(u->user_id).arg(u->nick_name, u->imageUrl));
            dict.insert(u->user_id, u);  // a later entry with the same id replaces the earlier one
        }
        // Freed only on the success path, through the same implementation that supplied the list.
        // The user records made above are separate objects.
        sdk->qv_user_list_free(list);
    } else {
        // The two wordings differ in the log only; the caller gets the same code and an empty
        // dictionary either way.
        QVB_LOG_ERROR(result == QV_ERR_USER_LIST ? QStringLiteral("user list request failed: %1").arg(result)
                                                 : QStringLiteral("user list: error %1").arg(result));
    }
    answer(task, result, 159, QVariant::fromValue(info), Hop::Main);
}

// Returns its result directly instead of through answer(). The shared lock is held across the SDK
// call so that qvStopServiceWithTask cannot take the context away in the middle; several queries
// may run side by side, and a slow one delays the stop.
bool QVNasSDKManagerImplement::qvDGetModuleSupportFlagByType(int64_t type) {
    std::shared_lock<std::shared_mutex> lock(m_contextMu);
    ppc_router_task *ctx = m_clientContext.load();
    // The SDK reports support with 0, hence the comparison. A missing service also gives false, so
    // the caller cannot tell it from an unsupported module.
    const bool supported =
        ctx != nullptr && deviceSdk()->ppc_isModuleSupport(ctx, static_cast<int32_t>(type)) == 0;
    QVB_LOG_DEBUG(QStringLiteral("module %1 supported: %2").arg(type).arg(supported));
    return supported;
}

void QVNasSDKManagerImplement::qvDGetP2PClientInfo(const QVNasTaskInfoPtr &task) {
    p2p_client_info record{};
    const int result = deviceSdk()->ppc_p2p_get_client_info(&record, m_srcToken.load());
    // Sent in both cases; after a failure its fields keep their defaults and the code tells the
    // difference.
    auto info = std::make_shared<QVNasPeerTunnelSessionInfo>();
    if (result == 0) {
        info->nSID = record.sid;
        info->nMode = record.mode;
        info->nNatType = record.nat_type;
        info->szRemoteIP = cText(record.remote_ip, sizeof record.remote_ip);
        info->nRemotePort = record.remote_port;
        info->nVersion = static_cast<int32_t>(record.version);
    } else {
        QVB_LOG_ERROR(QStringLiteral("p2p client information failed: %1").arg(result));
    }
    answer(task, result, 150, QVariant::fromValue(info), Hop::Main);
}

void QVNasSDKManagerImplement::qvDGetDeviceNickName(const QVNasTaskInfoPtr &task) {
    // The name is answered whatever the result. Because the buffer starts zeroed, it is empty if
    // the call wrote nothing.
    char name[64] = {};
    const int result = deviceSdk()->ppc_GetDeviceNickName(name, m_srcToken.load());
    if (result != 0) QVB_LOG_ERROR(QStringLiteral("nick name failed: %1").arg(result));
    // A 64-byte name has no terminator: read within the buffer (a cut last character is dropped).
    answer(task, result, 151, cText(name, sizeof name), Hop::Main);
}

void QVNasSDKManagerImplement::qvDSetDeviceNickName(const QVNasTaskInfoPtr &task) {
    const QByteArray name = task->requestDict.value(kParam_deviceNickName).toString().toUtf8();
    const int result = deviceSdk()->ppc_SetDeviceNickName(name.constData(), m_srcToken.load());
    if (result != 0) QVB_LOG_ERROR(QStringLiteral("set nick name failed: %1").arg(result));
    answer(task, result, 152, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvRGetStorageInfoWithTask(const QVNasTaskInfoPtr &task) {
    user_space_dnode record{};
    const int result = deviceSdk()->ppc_FileGetUserSpace(&record, m_srcToken.load());
    // Failure leaves early with no data, so a record of zeros cannot be mistaken for a full or
    // empty disk.
    if (result != 0) {
        QVB_LOG_ERROR(QStringLiteral("user space failed: %1").arg(result));
        answer(task, result, 117, std::nullopt, Hop::Main);
        return;
    }
    auto info = std::make_shared<QVNasDeviceUserSpaceInfo>();
    info->userName = cText(record.userName, sizeof record.userName);
    info->usedSpace = record.usedSpace;
    info->allocateSpace = record.allocateSpace;
    info->diskTotalSize = record.diskTotalSize;
    info->diskFreeSize = record.diskFreeSize;
    info->spaceLimitSet = record.limitSet;
    QVB_LOG_DEBUG(QStringLiteral("user space: used %1 of %2, free %3")
                      .arg(info->usedSpace)
                      .arg(info->diskTotalSize)
                      .arg(info->diskFreeSize));
    answer(task, 0, 117, QVariant::fromValue(info), Hop::Main);
}

// ---- files ----

void QVNasSDKManagerImplement::qvFGetFileListWithTask(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    const auto pathInfo = req.value(kParam_searchPathInfo).value<QVNasPathInfoPtr>();
    const int32_t sortType = static_cast<int32_t>(req.value(kParam_sequenceType).toLongLong());
    // Negative values are raised to 0 before they reach the SDK, and a missing value also reads as
    // 0: a start of -5 asks from the beginning. A count of 0 is passed on as it is.
    const int32_t start = std::max<int32_t>(0, req.value(kParam_startIndex).toInt());
    const int32_t count = std::max<int32_t>(0, req.value(kParam_count).toInt());
    // Owns the bytes target->path points to, so it has to stay in scope until the listing call is
    // over.
    QByteArray path;
    const auto target = qvGetUserObj(pathInfo, path);
    // Stays -1 when the path was missing or refused, in which case the device is not asked.
    int result = -1;
    file_list_page *raw = nullptr;
    const DeviceSdkPtr sdk = deviceSdk();
    // The user's own refresh asks the device whatever the command cache holds.
    const bool uncached = req.value(kParam_uncached).toBool();
    if (target)
        result = uncached
                     ? sdk->ppc_FileGetListUncached(*target, start, count, sortType, &raw, m_srcToken.load())
                     : sdk->ppc_FileGetList(*target, start, count, sortType, &raw, m_srcToken.load());
    // Covers a call that fails yet leaves a page behind. The nodes go back through the SDK and the
    // page record through std::free; clearing raw then leaves the owner below with nothing to
    // release twice.
    if (result != 0 && raw != nullptr) {
        sdk->file_list_free(raw->list);  // a page is handed over only with 0
        std::free(raw);
        raw = nullptr;
    }
    // Releases the page when the function ends, which is after the conversion and the answer. It
    // refers to *sdk, so the sdk pointer must be declared earlier and outlive it.
    SdkOwnedPage page(*sdk, raw);
    // Gives an empty list for a null page, so the receiver gets a list record on failure as well.
    QVNasFileListInfoPtr info = fileListInfoFromPage(page.get());
    if (result != 0) QVB_LOG_ERROR(QStringLiteral("file list failed: %1").arg(result));
    // The folder listing answers on its worker thread; the caller moves to main where it needs to.
    answer(task, result, 61, QVariant::fromValue(info), Hop::ThisThread);
}

void QVNasSDKManagerImplement::qvFIsExistedWithTask(const QVNasTaskInfoPtr &task) {
    // An absent or wrongly typed value becomes a null pointer, which qvGetUserObj refuses; the
    // answer is then -1 without a device call.
    const auto pathInfo = task->requestDict.value(kParam_existPathInfo).value<QVNasPathInfoPtr>();
    QByteArray path;
    const auto target = qvGetUserObj(pathInfo, path);
    // Runs on the broker's caller, the main thread included: the exchange then blocks it. The answer runs
    // there too, before the call returns; no thread waits for main, the caller moves to main where it needs
    // to.
    const int result = target ? deviceSdk()->ppc_FileIsExist(*target, m_srcToken.load()) : -1;
    // The code alone carries the outcome; there is no data to read.
    answer(task, result, 64, std::nullopt, Hop::ThisThread);
}

// ---- transport streams ----

void QVNasSDKManagerImplement::addTransportStream(int32_t seq, const std::shared_ptr<QIODevice> &stream) {
    // Files a stream under a request number for qvReadFileStreamBuffer to find. Ownership is
    // shared, so a reader that has already fetched the stream keeps the object alive after it is
    // taken off the list.
    std::lock_guard<std::mutex> lock(m_streamMu);
    m_streams.insert(seq, stream);
}

void QVNasSDKManagerImplement::removeTransportStreamWithSeq(int32_t seq) {
    std::shared_ptr<QIODevice> stream;
    {
        std::lock_guard<std::mutex> lock(m_streamMu);
        // An unknown number gives a null pointer and the call does nothing, so removing twice is
        // harmless. Closing waits until the lock is released, so a slow close does not hold up
        // lookups of other streams.
        stream = m_streams.take(seq);
    }
    if (stream) stream->close();
}

// Static because it receives only a number, from which it finds the stream through the singleton.
// Returns the bytes placed in buffer, or 0 when there are none to give.
int32_t QVNasSDKManagerImplement::qvReadFileStreamBuffer(int32_t seq, char *buffer, uint64_t maxLength) {
    auto &self = shareManagerImplement();
    std::shared_ptr<QIODevice> stream;
    {
        std::lock_guard<std::mutex> lock(self.m_streamMu);
        // Only the lookup is locked. The read below may take time, and other transfers must be
        // able to find their streams meanwhile.
        stream = self.m_streams.value(seq);
    }
    if (!stream) {
        QVB_LOG_DEBUG(
            QStringLiteral("no transport stream for seq %1 (%2 filed)").arg(seq).arg(self.m_streams.size()));
        return 0;
    }
    // The return type is 32-bit, so the request is capped at 2147483647 bytes: a maxLength of
    // 3000000000 is cut to that, and the returned length always fits. A short read is normal and
    // the caller has to ask again.
    const qint64 want =
        static_cast<qint64>(std::min<uint64_t>(maxLength, std::numeric_limits<int32_t>::max()));
    const qint64 got = stream->read(buffer, want);
    if (got < 1)
        QVB_LOG_DEBUG(QStringLiteral("stream read %1, bytes remain: %2").arg(got).arg(!stream->atEnd()));
    // QIODevice reports an error as -1, which becomes 0 here. The caller therefore sees an error,
    // the end of the data and an unknown number alike; the log lines tell them apart.
    return static_cast<int32_t>(std::max<qint64>(got, 0));
}

// ---- callbacks from the SDK's threads ----

void QVNasSDKManagerImplement::onDeviceListAdd(const qv_dev_detail *detail) noexcept {
    // An exception leaving a noexcept function would end the program, so everything is caught and
    // logged here, as in the other callbacks. The delegate is called on the SDK's thread, without
    // a hop to main, so its methods must cope with that.
    try {
        const QVNasDeviceInfoPtr info = getDeviceDictWithInfo(detail);
        QVB_LOG_DEBUG(QStringLiteral("device add: %1").arg(info->debugDescription()));
        if (const auto d = delegate()) d->qvDiskClientDeviceAdd(info);
    } catch (...) {
        QVB_LOG_ERROR(QStringLiteral("device add callback failed"));
    }
}

void QVNasSDKManagerImplement::onDeviceListDel(const qv_dev_detail *detail) noexcept {
    try {
        const QVNasDeviceInfoPtr info = getDeviceDictWithInfo(detail);
        QVB_LOG_DEBUG(QStringLiteral("device del: %1").arg(info->debugDescription()));
        // Receives a full device record, converted like the one for an added device, so the
        // receiver can match the two by their identifiers.
        if (const auto d = delegate()) d->qvDiskClientDeviceDel(info);
    } catch (...) {
        QVB_LOG_ERROR(QStringLiteral("device del callback failed"));
    }
}

void QVNasSDKManagerImplement::onUsbBackupInfoList(const qv_usb_status *list, int count) noexcept {
    try {
        QList<QVNasUSBInfoPtr> infos;
        // A null list or a count of 0 or less produces an empty list, which is still delivered
        // below. Unlike the user lists, this is a contiguous array of records and not an array of
        // pointers.
        for (int i = 0; list != nullptr && i < count; ++i) {
            const qv_usb_status &s = list[i];
            auto u = std::make_shared<QVNasUSBInfo>();
            u->status = s.status;
            u->dev_name = cText(s.device_name, sizeof s.device_name);
            u->dev_uuid = cText(s.device_uuid, sizeof s.device_uuid);
            u->backup_state = s.backup_state;
            u->scan_cnt_dev = s.scan_cnt_dev;
            u->scan_bytes_dev = s.scan_bytes_dev;
            // The SDK's "all", "already" and "seek" figures map to total, already and skip, once
            // for file counts and again for bytes; keep the pairs aligned when adding fields.
            u->total_cnt_dev = s.count_all;
            u->already_cnt_dev = s.count_already;
            u->skip_cnt_dev = s.count_seek;
            u->total_bytes_dev = s.bytes_all;
            u->already_bytes_dev = s.bytes_already;
            u->skip_bytes_dev = s.bytes_seek;
            u->is_scan_over = s.is_scan_over != 0;
            u->tm_curent_s = s.tm_now;
            u->tm_start_s = s.tm_start;
            u->remain_time = s.remain_time;
            u->speed_byte = s.speed;
            u->version = s.version;
            infos.append(u);
        }
        // One call delivers the whole batch, so the receiver gets the devices of one report
        // together.
        if (const auto d = delegate()) d->qvDiskMqttGetUSBInfoList(infos);
    } catch (...) {
        QVB_LOG_ERROR(QStringLiteral("usb status callback failed"));
    }
}

// The first argument is ignored; the status is derived from the message text alone.
void QVNasSDKManagerImplement::qv_user_status_changed_listen_cb(const char *, const char *message) noexcept {
    try {
        const QString text =
            message != nullptr ? QVClientSDKTools::qvFormatChar(message).value_or(QString()) : QString();
        // A plain, case-sensitive substring search, not a parse of the message: text containing
        // PasswordChanged anywhere gives 1, and other text, including a null or unconvertible
        // message, gives 0. The delegate is told in both cases.
        const int64_t status = text.contains(QLatin1String("PasswordChanged")) ? 1 : 0;
        QVB_LOG_DEBUG(QStringLiteral("user status changed: %1").arg(status));
        if (const auto d = delegate()) d->qvNasUserStatusChangedListen(status);
    } catch (...) {
        QVB_LOG_ERROR(QStringLiteral("user status callback failed"));
    }
}

void QVNasSDKManagerImplement::qv_routerDeviceExecListen(client_file_task *task) noexcept {
    try {
        if (task == nullptr) return;
        // Each atomic is read once, so the log and the delegate get the same numbers. They are
        // separate loads, so done and total may come from slightly different moments.
        const int32_t status = task->status.load();
        const int64_t done = task->cur_progress.load(), total = task->total_progress.load();
        // Names for the log, indexed by status: 1 prints "executing", while 3 or -1 prints
        // "unknown" thanks to the range test below. The delegate gets the raw number.
        static const char *const kStates[] = {"computing", "executing", "finished"};
        QVB_LOG_DEBUG(QStringLiteral("[STATUS] device operation %1: %2 %3/%4")
                          .arg(task->dev_status)
                          .arg(QLatin1String(status >= 0 && status <= 2 ? kStates[status] : "unknown"))
                          .arg(done)
                          .arg(total));
        // The request's own number, so that each operation's reports reach its own handler.
        const auto seq = static_cast<int32_t>(task->id.load());
        if (const auto d = delegate())
            d->qvNasRouterDeviceExecListen(seq, task->dev_status, status, done, total);
    } catch (...) {
        QVB_LOG_ERROR(QStringLiteral("device operation callback failed"));
    }
}
