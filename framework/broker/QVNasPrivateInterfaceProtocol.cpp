/*
 * Numbers requests, files their callbacks under the number and runs the bridge call on a pool, on
 * a lane the caller owns or on the calling thread. Request methods put their parameters in a
 * dictionary and go through submitRequest; 64 and 173 take the same steps by hand. The bridge
 * answers through qvDiskClientResponse, which takes the completion out of its table and calls it,
 * while the report methods find the progress callback by the same number. The tables and stored
 * handlers share m_mu, which is released before a callback runs, because a callback may call back
 * into the broker. A progress entry has its own mutex, so a removal can wait for a running call
 * without holding up other requests.
 */
#include "broker/QVNasPrivateInterfaceProtocol.h"

#include <exception>

#include "broker/QVNasLaneRequests.h"
#include "broker/QVNotifications.h"
#include "model/QVClientSDKTools.h"
#include "model/QVKeyChain.h"
#include "model/QVNasRequestParams.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkLane.h"
#include "platform/WorkPool.h"

namespace qvbroker {
bool dropQueuedOnLane(const QVNasRequestInfo &handle) {
    // The handle holds the task weakly. Nothing comes back when the task has been released, or
    // when submitRequest never linked it: a request on the Mark or Caller lane, or one on the pool
    // without progress.
    const std::shared_ptr<QVNasTaskInfo> task = handle.inFlight.lock();
    if (!task) return false;
    // Set by the drop callback that submitRequest gives the lane, so a second cancel of the same
    // handle also answers true and does not go on to flag a task that will never run.
    if (task->takenBack.load()) return true;
    // The drop marks the request and answers it through the main queue.
    if (const auto lane = task->lane.lock(); lane && lane->dropQueued(task->commandSeq)) return true;
    // Started: the flag is set before the device's cancel walks its list, so that a task listed after the
    // walk finds it in its first report.
    task->cancelAsked.store(true);
    // False tells the caller that the request may have reached the device, so taking it off the
    // lane was not enough.
    return false;
}
}  // namespace qvbroker

QVNasPrivateInterfaceProtocol &QVNasPrivateInterfaceProtocol::defaultProtocolManager() {
    // Initialisation of a function-local static is thread-safe, so first calls from two threads
    // still build one broker. Jobs capture `this` and may outlast main(), which is why the object
    // is never deleted.
    static auto *const s = new QVNasPrivateInterfaceProtocol;  // never destroyed
    return *s;
}

QVNasPrivateInterfaceProtocol::QVNasPrivateInterfaceProtocol()
    : m_clientLib(&QVNasSDKLibrary::shareSdkManager()) {}

// The aliasing constructor yields a non-null pointer with no control block: copies count nothing
// and releasing the last one deletes nothing. A weak_ptr made from this handle is expired from the
// start, so it has to be held as a shared_ptr.
std::shared_ptr<QVNasClientLibDelegate> QVNasPrivateInterfaceProtocol::selfAsDelegate() {
    // The broker lives for the whole process: a handle that owns nothing.
    return std::shared_ptr<QVNasClientLibDelegate>(std::shared_ptr<void>(), this);
}

QVNasTaskInfoPtr QVNasPrivateInterfaceProtocol::createQVNasTaskInfoWithCommand(int32_t command) {
    auto task = std::make_shared<QVNasTaskInfo>();
    // fetch_add returns the value before the addition, hence the + 1: the counter starts at 10240,
    // so the first request gets 10241 and lastSequenceNumber() then reads 10241 too. Two threads
    // can't draw the same number.
    task->commandSeq = m_requestCount.fetch_add(1) + 1;  // one indivisible step
    task->commandStatus = command;
    QVF_LOG_INFO(QStringLiteral("request command %1 seq %2").arg(command).arg(task->commandSeq));
    return task;
}

// Copies only the command and the number, which is enough for a report to find its callback.
// inFlight stays empty here; submitRequest fills it for the requests whose cancel has to reach the
// task.
QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::createRequestInfoWithTask(const QVNasTaskInfoPtr &task) {
    auto r = std::make_shared<QVNasRequestInfo>();
    r->clientCommand = task->commandStatus;
    r->clientCommandSeq = task->commandSeq;
    return r;
}

// The order matters: number the task, file its callbacks, then hand over the operation. A worker
// may answer before this method returns, and on Lane::Caller the answer can come inside the call
// below; callbacks filed later would be missed.
QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::submitRequest(
    int32_t command, const QVariantMap &requestDict, QVNasCompletionBlock completion,
    QVNasProgressHandel progress, BridgeOperation operation, Lane lane, const QVNasLane &own) {
    QVNasTaskInfoPtr task = createQVNasTaskInfoWithCommand(command);
    task->requestDict = requestDict;
    // Set before the hand-over, since the answer path reads it on another thread to choose between
    // answering in place and going through main.
    task->answerOnLane = own != nullptr;
    // Both flags are read before the moves below, after which `completion` and `progress` no
    // longer tell whether the caller gave one.
    const bool answerExpected = static_cast<bool>(completion);
    const bool reports = !std::holds_alternative<std::monostate>(progress);
    {
        // The scope ends before the operation runs. On Lane::Caller the operation may answer at
        // once, and qvDiskClientResponse locks m_mu again; std::mutex is not recursive, so holding
        // it here would deadlock.
        std::lock_guard<std::mutex> lock(m_mu);
        if (completion) m_completionDict.insert(task->commandSeq, std::move(completion));
        if (reports) {
            auto entry = std::make_shared<ProgressEntry>();
            entry->handel = std::move(progress);
            m_progressHandelDict.insert(task->commandSeq, std::move(entry));
        }
    }
    QVNasSDKManager *lib = m_clientLib;
    if (lane == Lane::Caller) {
        // As on a pool, no exception leaves the operation.
        try {
            operation(*lib, task);
        } catch (const std::exception &e) {
            QVF_LOG_ERROR(QStringLiteral("command %1 threw: %2").arg(command).arg(QLatin1String(e.what())));
        } catch (...) {
            QVF_LOG_ERROR(QStringLiteral("command %1 threw").arg(command));
        }
        // This handle carries no inFlight: the operation has already run, so there is nothing left
        // to take back from a queue.
        return createRequestInfoWithTask(task);
    }
    // The job shares ownership of the task, which therefore lives until the operation has run,
    // even if the caller throws the handle away.
    auto job = [lib, task, operation = std::move(operation)] { operation(*lib, task); };
    if (own) {
        // On the caller's lane: a cancel of its handle while it is still queued there takes it back, and it
        // answers 120008 without reaching the device.
        task->lane = own;
        // The sequence number is the key by which dropQueuedOnLane later finds this job on the
        // lane. The second function replaces the job when it is taken back, so the request still
        // gets an answer.
        own->async(task->commandSeq, std::move(job), [this, task] {
            // Marked before the answer goes out, so a completion that cancels the same handle
            // again already sees it as taken back.
            task->takenBack.store(true);
            answerWithoutDevice(task, qvbroker::kCancelledCode);
        });
        auto handle = createRequestInfoWithTask(task);
        // The job may already have finished by now. That does no harm: the local `task` keeps the
        // object alive for this assignment, and the weak link expires once its last owner lets go.
        handle->inFlight = task;
        return handle;
    }
    (lane == Lane::Mark ? plat::WorkPool::markLane() : plat::WorkPool::global()).async(std::move(job));
    // Announced only when a completion was filed, and only for the two pools; requests on the
    // caller's thread or own lane have returned above.
    if (answerExpected) plat::MainQueue::expectAnswer();
    auto handle = createRequestInfoWithTask(task);
    // A request that reports progress (a transfer, an operation): a cancel of its handle flags it once it
    // has left the pool's queue.
    if (lane == Lane::Work && reports) handle->inFlight = task;
    return handle;
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasStartServiceWithGatewayIp(
    const QString &gatewayIp, QVNasCompletionBlock completion) {
    QVariantMap dict;
    dict.insert(kParam_ipAddress, gatewayIp);
    // The broker passes itself along as the delegate whose methods receive the answers and
    // reports. The lambda keeps the handle by value because it runs later, on a worker.
    auto self = selfAsDelegate();
    return submitRequest(1, dict, std::move(completion), {},
                         [self](QVNasSDKManager &lib, const QVNasTaskInfoPtr &task) {
                             lib.qvStartServiceWithTask(task, self);
                         });
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasStopServiceWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(
        2, {}, std::move(completion), {},
        [](QVNasSDKManager &lib, const QVNasTaskInfoPtr &task) { lib.qvStopServiceWithTask(task); });
}

namespace {

// The registration's "data": this client's uuid, kept in the keychain store, and the machine's name. Both
// reads may block (keyring, files): only on a worker.
QVariantMap registrationData() {
    static std::mutex mu;  // two first registrations save one uuid
    std::lock_guard<std::mutex> lock(mu);
    // A missing entry and an empty one are treated alike: both are replaced by the machine's id
    // below.
    std::optional<QString> uuid = QVKeyChainDataManager::readUUID();
    if (!uuid || uuid->isEmpty()) {
        uuid = QVClientSDKTools::getHardwareUUID();
        // A failed save does not stop the registration: it goes on with the id just read, and the
        // next one finds nothing stored and asks for the hardware id again.
        if (!QVKeyChainDataManager::saveUUID(*uuid))
            QVF_LOG_ERROR(QStringLiteral("the client uuid was not saved"));
    }
    return {{kParam_dev_name, QVClientSDKTools::deviceString()}, {kParam_dev_uuid, *uuid}};
}

// Turns a bridge method into an operation for submitRequest. The three overloads differ only in
// the class the method belongs to, so the address passed picks the right one:
// &QVNasSDKManagerDevice::qvDGetVersion selects the second. The static_cast is not checked at run
// time, so the shared manager object must really have that class as part of its type.
QVNasPrivateInterfaceProtocol::BridgeOperation call(
    void (QVNasSDKManagerService::*op)(const QVNasTaskInfoPtr &)) {
    return [op](QVNasSDKManager &lib, const QVNasTaskInfoPtr &task) {
        (static_cast<QVNasSDKManagerService &>(lib).*op)(task);
    };
}
QVNasPrivateInterfaceProtocol::BridgeOperation call(
    void (QVNasSDKManagerDevice::*op)(const QVNasTaskInfoPtr &)) {
    return [op](QVNasSDKManager &lib, const QVNasTaskInfoPtr &task) {
        (static_cast<QVNasSDKManagerDevice &>(lib).*op)(task);
    };
}
QVNasPrivateInterfaceProtocol::BridgeOperation call(
    void (QVNasSDKManagerRouter::*op)(const QVNasTaskInfoPtr &)) {
    return [op](QVNasSDKManager &lib, const QVNasTaskInfoPtr &task) {
        (static_cast<QVNasSDKManagerRouter &>(lib).*op)(task);
    };
}

}  // namespace

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetDeviceInfoListWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(3, {}, std::move(completion), {},
                         call(&QVNasSDKManagerService::qvGetDeviceInfoListWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasDynamicSetGatewayWithGatewayIp(
    const QString &gatewayIp, QVNasCompletionBlock completion) {
    return submitRequest(5, {{kParam_getwayIP, gatewayIp}}, std::move(completion), {},
                         call(&QVNasSDKManagerService::qvRSetGatewayWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasRegisterDeviceWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(11, {}, std::move(completion), {},
                         [](QVNasSDKManager &lib, const QVNasTaskInfoPtr &task) {
                             // Read here and not before submitRequest, because the keychain and
                             // file reads may block and this lambda runs on a pool thread. The
                             // entry has to be in the dictionary before the bridge call that
                             // follows, as the request was submitted with an empty one.
                             task->requestDict.insert(kParam_data, registrationData());
                             lib.qvRegisterDeviceWithTask(task);
                         });
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasLoginDeviceWithAuthCode(
    const QString &authCode, const QString &ip, QVNasCompletionBlock completion) {
    // The login parameters travel as a device object in which only the address and the auth code
    // are set; the other fields keep their defaults.
    auto device = std::make_shared<QVNasDeviceInfo>();
    device->ip = ip;
    device->device_authCode = authCode;
    return submitRequest(13, {{kParam_data, QVariant::fromValue(device)}}, std::move(completion), {},
                         call(&QVNasSDKManagerService::qvAuthCodeLoginDeviceWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasLogoutDeviceWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(14, {}, std::move(completion), {},
                         call(&QVNasSDKManagerService::qvLogoutDeviceWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetDeviceBindCodeByIP(
    const QString &ip, QVNasCompletionBlock completion) {
    // Qt tells a null QString from an empty one. A null address is stored as "", so the entry is a
    // non-null string in either case; a given address goes in unchanged.
    return submitRequest(15, {{kParam_ip, ip.isNull() ? QStringLiteral("") : ip}}, std::move(completion), {},
                         call(&QVNasSDKManagerDevice::qvDGetBindCode));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetDeviceVersionWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(18, {}, std::move(completion), {}, call(&QVNasSDKManagerDevice::qvDGetVersion));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetDeviceStatus(const QString &ip,
                                                                        QVNasCompletionBlock completion) {
    // A null address becomes "" here as well, as for the bind code.
    return submitRequest(20, {{kParam_ip, ip.isNull() ? QStringLiteral("") : ip}}, std::move(completion), {},
                         call(&QVNasSDKManagerService::qvGetDeviceStatusWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetDeviceUserInfoListWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(50, {}, std::move(completion), {},
                         call(&QVNasSDKManagerService::qvGetUserInfoListWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetUserSpaceWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(117, {}, std::move(completion), {},
                         call(&QVNasSDKManagerRouter::qvRGetStorageInfoWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetDeviceInfoWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(118, {}, std::move(completion), {},
                         call(&QVNasSDKManagerDevice::qvDGetNasDeviceInfo));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetP2PClientInfoWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(150, {}, std::move(completion), {},
                         call(&QVNasSDKManagerDevice::qvDGetP2PClientInfo));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetDeviceNickNameWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(151, {}, std::move(completion), {},
                         call(&QVNasSDKManagerDevice::qvDGetDeviceNickName));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasSetDeviceNickNameWithName(
    const QString &name, QVNasCompletionBlock completion) {
    return submitRequest(152, {{kParam_deviceNickName, name}}, std::move(completion), {},
                         call(&QVNasSDKManagerDevice::qvDSetDeviceNickName));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAddUserStatusChangedListenWithServiceUserId(
    const QString &userId, QVNasCompletionBlock completion) {
    // The completion gets only the answer to this request. Status reports arrive separately in
    // qvNasUserStatusChangedListen and go out as notifications.
    return submitRequest(157, {{kParam_userId, userId}}, std::move(completion), {},
                         call(&QVNasSDKManagerService::qvUserStatusChangedListenWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasExitUserStatusChangedListenWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(158, {}, std::move(completion), {},
                         call(&QVNasSDKManagerService::qvCancelUserStatusChangedListenWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetUserListWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(159, {}, std::move(completion), {},
                         call(&QVNasSDKManagerDevice::qvDGetUserListWithTaskInfo));
}

// Does not use submitRequest, because the execution handler is not one of the types
// QVNasProgressHandel can hold; it has a table of its own, cleared by the answer.
QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasRouterDeviceExec(const QString &ip,
                                                                         int64_t deviceStatus,
                                                                         QVNasExecProgressBlock handler,
                                                                         QVNasCompletionBlock completion) {
    QVNasTaskInfoPtr task = createQVNasTaskInfoWithCommand(173);
    task->requestDict.insert(kParam_ip, ip.isNull() ? QStringLiteral("") : ip);
    // QVariant has no constructor for long, which is what int64_t is on 64-bit Linux; without the
    // cast the call would be ambiguous there.
    task->requestDict.insert(kParam_deviceStatus, static_cast<qlonglong>(deviceStatus));
    {
        std::lock_guard<std::mutex> lock(m_mu);
        // Copied here before the next line moves it into the table; in the opposite order the
        // stored field would get an emptied function. A null `handler` clears the stored field and
        // files nothing under the number.
        m_nasRouterDeviceExecHandel = handler;
        if (handler) m_execHandelDict.insert(task->commandSeq, std::move(handler));
        if (completion) m_completionDict.insert(task->commandSeq, std::move(completion));
    }
    QVNasSDKManager *lib = m_clientLib;
    plat::WorkPool::global().async([lib, task] { lib->qvRouterDeviceExecWithTask(task); });
    return createRequestInfoWithTask(task);
}

bool QVNasPrivateInterfaceProtocol::qvNasGetModuleSupportFlag(int64_t moduleType) {
    // Goes straight to the bridge, with no number, task or lane, so the calling thread waits for
    // as long as the bridge takes.
    return m_clientLib->qvDGetModuleSupportFlagByType(moduleType);
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetFileListWithStartIndex(
    int32_t startIndex, int32_t count, const QVNasPathInfoPtr &searchPathInfo, int64_t sequenceType,
    QVNasCompletionBlock completion, bool uncached) {
    QVariantMap dict;
    dict.insert(kParam_startIndex, startIndex);
    dict.insert(kParam_count, count);
    dict.insert(kParam_searchPathInfo, QVariant::fromValue(searchPathInfo));
    dict.insert(kParam_sequenceType, static_cast<qlonglong>(sequenceType));
    // The key is present only when the cache is to be bypassed; an ordinary page request carries
    // no such entry at all.
    if (uncached) dict.insert(kParam_uncached, true);
    return submitRequest(
        61, dict, std::move(completion), {},
        [](QVNasSDKManager &lib, const QVNasTaskInfoPtr &task) { lib.qvFGetFileListWithTask(task); });
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasIsExistedWithPathInfo(
    const QVNasPathInfoPtr &existPathInfo, QVNasCompletionBlock completion) {
    QVNasTaskInfoPtr task = createQVNasTaskInfoWithCommand(64);
    task->requestDict.insert(kParam_existPathInfo, QVariant::fromValue(existPathInfo));
    {
        // The completion must be filed before the bridge call, which answers inside itself, and
        // the lock must be gone by then, because the answer takes it again.
        std::lock_guard<std::mutex> lock(m_mu);
        if (completion) m_completionDict.insert(task->commandSeq, std::move(completion));
    }
    // On the caller's thread: callers read what their completion recorded right after this returns.
    m_clientLib->qvFIsExistedWithTask(task);
    return createRequestInfoWithTask(task);
}

void QVNasPrivateInterfaceProtocol::setOtaUpgradeProgressToOtherUserHandel(QVNasFirmwareProgressBlock h) {
    // This handler serves only reports that carry number 0; an update or follow-up started here
    // reports to the callback filed under its own number. Passing an empty function turns it off.
    std::lock_guard<std::mutex> lock(m_mu);
    m_otaUpgradeProgressToOtherUserHandel = std::move(h);
}

void QVNasPrivateInterfaceProtocol::setNasRouterDeviceExecHandel(QVNasExecProgressBlock h) {
    // qvNasRouterDeviceExec overwrites the same field with each new operation, so a handler set
    // here lasts only until the next one.
    std::lock_guard<std::mutex> lock(m_mu);
    m_nasRouterDeviceExecHandel = std::move(h);
}

void QVNasPrivateInterfaceProtocol::setQvQrcodeSendRefreshTokenHandel(QVNasRefreshTokenBlock h) {
    // Replaces a handler still waiting for its event; the replaced one is not called.
    std::lock_guard<std::mutex> lock(m_mu);
    m_qvQrcodeSendRefreshTokenHandel = std::move(h);
}

void QVNasPrivateInterfaceProtocol::setQvQrcodeSendUserHandel(QVNasServiceUserBlock h) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_qvQrcodeSendUserHandel = std::move(h);
}

int QVNasPrivateInterfaceProtocol::completionCount() const {
    // An entry leaves the table only through its answer, so a count that stays above 0 when
    // nothing is in flight points to a request that was never answered.
    std::lock_guard<std::mutex> lock(m_mu);
    return static_cast<int>(m_completionDict.size());
}

int QVNasPrivateInterfaceProtocol::progressCount() const {
    // For requests not answered on a lane this falls later than completionCount(): the entry is
    // removed by a job queued to main after the answer, so the main queue has to run first.
    std::lock_guard<std::mutex> lock(m_mu);
    return static_cast<int>(m_progressHandelDict.size());
}

// Returns a copy of the callback, empty when the number is unknown or removed. The copy is not
// guarded against a removal that comes between this return and the call; where that matters,
// withProgress is the one to use.
QVNasProgressHandel QVNasPrivateInterfaceProtocol::progressFor(int32_t seq) const {
    ProgressEntryPtr entry;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        entry = m_progressHandelDict.value(seq);
    }
    if (!entry) return {};
    std::lock_guard<std::mutex> lock(entry->mu);
    return entry->removed ? QVNasProgressHandel{} : entry->handel;
}

// Marks the entry busy, then calls `fn` with neither mutex held. The callback may therefore submit
// or cancel requests itself, while removeProgressWaiting can still see that a call is running.
void QVNasPrivateInterfaceProtocol::withProgress(
    int32_t seq, const std::function<void(const QVNasProgressHandel &)> &fn) const {
    ProgressEntryPtr entry;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        entry = m_progressHandelDict.value(seq);
    }
    if (!entry) return;
    {
        std::lock_guard<std::mutex> lock(entry->mu);
        // Needed although the entry was found: a removal may have come between the table lookup
        // and this lock.
        if (entry->removed) return;
        ++entry->inCall;
        // Lets removeProgressWaiting recognise a callback that removes itself, which would
        // otherwise wait for its own end.
        entry->callThread = std::this_thread::get_id();
    }
    // Leaves the entry in a destructor, so the count also drops when the callback throws. When it
    // goes from 1 to 0, a waiting removal is woken. `leave` is declared after `entry` and so is
    // destroyed first, while the entry still exists.
    struct Leave {
        ProgressEntry &e;
        ~Leave() {
            std::lock_guard<std::mutex> lock(e.mu);
            if (--e.inCall == 0) e.idle.notify_all();
        }
    } leave{*entry};
    fn(entry->handel);  // the handel never changes once filed
}

void QVNasPrivateInterfaceProtocol::removeProgressWaiting(int32_t seq) {
    ProgressEntryPtr entry;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        // Once it is out of the table, later reports find nothing. A report that fetched the entry
        // just before is stopped by the `removed` flag below.
        entry = m_progressHandelDict.take(seq);
    }
    if (!entry) return;
    // A unique_lock, because wait_for has to release the mutex while it sleeps; the running call
    // needs it to count itself out.
    std::unique_lock<std::mutex> lock(entry->mu);
    entry->removed = true;
    // A removal from inside the callback itself does not wait for its own call. A callback that waits for
    // the thread removing it (a progress handler blocked on the main queue while main cancels) would never
    // end: the wait is bounded and says so.
    if (entry->inCall > 0 && entry->callThread != std::this_thread::get_id() &&
        !entry->idle.wait_for(lock, std::chrono::seconds(2), [&] { return entry->inCall == 0; }))
        QVF_LOG_ERROR(QStringLiteral("progress of seq %1 still running after its removal").arg(seq));
}

// ---- answers and reports ----

void QVNasPrivateInterfaceProtocol::answerWithoutDevice(const QVNasTaskInfoPtr &task, int64_t code) {
    // Builds the kind of answer the bridge would give, so the completion sees a normal response
    // with the given code and an empty message. The task keeps its number, by which
    // qvDiskClientResponse finds the callbacks.
    auto response = std::make_shared<QVNasResponseInfo>();
    response->clientCommand = task->commandStatus;
    response->responseCode = code;
    response->responseMessage = QStringLiteral("");
    task->responseInfo = std::move(response);
    // A request on the caller's lane is answered in place, on the thread that called this; the
    // others are answered from the main queue.
    if (task->answerOnLane)
        qvDiskClientResponse(task);
    else
        plat::MainQueue::post([this, task] { qvDiskClientResponse(task); });
}

void QVNasPrivateInterfaceProtocol::qvDiskClientResponse(const QVNasTaskInfoPtr &task) {
    // The 0 stands in for a missing response in the log line only; the completion is then given
    // the null pointer itself.
    const int64_t code = task->responseInfo ? task->responseInfo->responseCode : 0;
    QVF_LOG_INFO(QStringLiteral("answer command %1 seq %2 code %3")
                     .arg(task->commandStatus)
                     .arg(task->commandSeq)
                     .arg(code));
    QVNasCompletionBlock completion;
    bool hadProgress = false;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        // take() removes the entry in the same step, so a completion runs at most once: a second
        // answer under the same number finds nothing to call.
        completion = m_completionDict.take(task->commandSeq);
        hadProgress = m_progressHandelDict.contains(task->commandSeq);
        m_execHandelDict.remove(task->commandSeq);  // its reports all came inside the call
    }
    // Called with m_mu released, as completions often send the next request, which locks it. The
    // progress entry is still filed at this point.
    if (completion) completion(task->responseInfo);
    if (hadProgress && task->answerOnLane) {
        // Its reports ran on this thread, inside the exchange: none can follow.
        std::lock_guard<std::mutex> lock(m_mu);
        m_progressHandelDict.remove(task->commandSeq);
    } else if (hadProgress) {
        // No report can come after the answer, except result batches already queued to main: the
        // removal queues behind them.
        const int32_t seq = task->commandSeq;
        // Example: batches A and B wait on the main queue when the answer arrives. The removal
        // goes in after them, so both still find their callback when they run; removing it here at
        // once would lose them.
        plat::MainQueue::post([this, seq] {
            std::lock_guard<std::mutex> lock(m_mu);
            m_progressHandelDict.remove(seq);
        });
    }
}

// Pushed events belong to no request, so there is no number to look up: this one and the three
// after it are posted by name, with the payload wrapped in a QVariant.
void QVNasPrivateInterfaceProtocol::qvDiskClientDeviceAdd(const QVNasDeviceInfoPtr &device) {
    plat::NotificationCenter::defaultCenter().post(QLatin1String(kNotif_QVAutoPushDeviceAddNotification),
                                                   QVariant::fromValue(device));
}

void QVNasPrivateInterfaceProtocol::qvDiskClientDeviceDel(const QVNasDeviceInfoPtr &device) {
    plat::NotificationCenter::defaultCenter().post(QLatin1String(kNotif_QVAutoPushDeviceDelNotification),
                                                   QVariant::fromValue(device));
}

void QVNasPrivateInterfaceProtocol::qvDiskMqttGetUSBInfoList(const QList<QVNasUSBInfoPtr> &list) {
    plat::NotificationCenter::defaultCenter().post(
        QLatin1String(kNotif_QVAutoPushUsbBackupInfoListNotification), QVariant::fromValue(list));
}

void QVNasPrivateInterfaceProtocol::qvNasUserStatusChangedListen(int64_t status) {
    plat::NotificationCenter::defaultCenter().post(
        QLatin1String(kNotif_QVAutoPushUserStatusChangeNotification),
        QVariant::fromValue(static_cast<qlonglong>(status)));
}

void QVNasPrivateInterfaceProtocol::qvDiskTransportRequest(const QVNasRequestInfoPtr &request, int32_t status,
                                                           int64_t alreadyValue, int64_t totalValue) {
    if (!request) return;
    // Runs on the reporting thread and returns only after the callback has, so capturing by
    // reference is fine here. A callback of another type under this number is passed over, and an
    // empty one is not called, which would throw std::bad_function_call.
    withProgress(request->clientCommandSeq, [&](const QVNasProgressHandel &h) {
        if (const auto *cb = std::get_if<QVNasTransportProgressBlock>(&h); cb && *cb)
            (*cb)(request, status, alreadyValue, totalValue);
    });
}

void QVNasPrivateInterfaceProtocol::qvDiskCopyOrMoveWithRequest(
    const QVNasRequestInfoPtr &request, const QVNasOperateProgressInfoPtr &progressInfo) {
    if (!request) return;
    // Same path as the transport report, but it reaches only callbacks of the copy and move type.
    withProgress(request->clientCommandSeq, [&](const QVNasProgressHandel &h) {
        if (const auto *cb = std::get_if<QVNasCopyMoveProgressBlock>(&h); cb && *cb)
            (*cb)(request, progressInfo);
    });
}

void QVNasPrivateInterfaceProtocol::qvDiskDynamicSearchDataWithRequestInfo(
    const QVNasRequestInfoPtr &request, const QList<QVNasFileInfoPtr> &searchFiles, int32_t status) {
    if (!request) return;
    // Captured by value, since the job runs after the bridge's call has returned. QList shares its
    // data implicitly, so the copy does not duplicate the entries.
    plat::MainQueue::post([this, request, searchFiles, status] {
        // Looked up when the job runs, not when it is queued: a close that removed the callback in
        // the meantime also silences the batches already waiting.
        const QVNasProgressHandel h = progressFor(request->clientCommandSeq);
        if (const auto *cb = std::get_if<QVNasResultBatchBlock>(&h); cb && *cb)
            (*cb)(request, searchFiles, status);
    });
}

void QVNasPrivateInterfaceProtocol::qvDiskOTAUpdateWithRequestInfo(const QVNasRequestInfoPtr &request,
                                                                   float progress) {
    if (!request) return;
    // A report with a number belongs to a request of this client and goes only to its callback.
    // When that callback is gone the report ends here and does not fall through to the general
    // handler.
    if (request->clientCommandSeq != 0) {
        const QVNasProgressHandel h = progressFor(request->clientCommandSeq);
        if (const auto *cb = std::get_if<QVNasFirmwareProgressBlock>(&h); cb && *cb)
            (*cb)(request, static_cast<double>(progress));
        return;
    }
    QVNasFirmwareProgressBlock listen;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        listen = m_otaUpgradeProgressToOtherUserHandel;
    }
    // Number 0 reaches the general handler only under command 156. Widening the float keeps its
    // rounding: 0.1f arrives as about 0.10000000149, so compare with a tolerance.
    if (listen && request->clientCommand == 156) listen(request, static_cast<double>(progress));
}

void QVNasPrivateInterfaceProtocol::qvNasRouterDeviceExecListen(int32_t seq, int64_t deviceStatus,
                                                                int32_t taskStatus, int64_t alreadyValue,
                                                                int64_t totalValue) {
    QVNasExecProgressBlock handler;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        // An operation's reports go to the handler given with it, not to a later operation's.
        const auto it = m_execHandelDict.constFind(seq);
        // Example: operation 10241 was started with handler A, then 10242 with B. The stored field
        // now holds B, yet reports of 10241 still find A in the table. The stored one serves only
        // numbers without an entry. The handler is copied, as the iterator must not be used once
        // the lock is released.
        handler = it != m_execHandelDict.constEnd() ? *it : m_nasRouterDeviceExecHandel;
    }
    if (!handler) return;
    // A new object for each report, so a handler may keep it without seeing it change under the
    // next one.
    auto info = std::make_shared<QVNasExecTaskProgressInfo>();
    info->deviceStatus = deviceStatus;
    info->taskStatus = taskStatus;
    info->currentProgress = alreadyValue;
    info->totalProgress = totalValue;
    handler(info);
}

void QVNasPrivateInterfaceProtocol::qvAPPScanQCCodeSendRefreshTokenListener(const QVariantMap &dict) {
    plat::MainQueue::post([this, dict] {
        QVNasRefreshTokenBlock handler;
        {
            std::lock_guard<std::mutex> lock(m_mu);
            handler = std::move(m_qvQrcodeSendRefreshTokenHandel);
            // A moved-from std::function is left in an unspecified state, so it has to be cleared
            // explicitly for the next event to find no handler.
            m_qvQrcodeSendRefreshTokenHandel = nullptr;  // one shot
        }
        // Without a handler the event is dropped, not kept for one set later. A key missing from
        // the dictionary gives an empty token or an expiry of 0.
        if (handler)
            handler(dict.value(kParam_refreshToken).toString(), dict.value(kParam_exprect).toLongLong());
    });
}

void QVNasPrivateInterfaceProtocol::qvAPPScanQCCodeSendUserListener(const QVNasServiceUserInfoPtr &user) {
    plat::MainQueue::post([this, user] {
        QVNasServiceUserBlock handler;
        {
            std::lock_guard<std::mutex> lock(m_mu);
            // Taken out under the lock and called after it, like the token handler: it fires once,
            // and from inside it a new handler can be set without deadlock.
            handler = std::move(m_qvQrcodeSendUserHandel);
            m_qvQrcodeSendUserHandel = nullptr;
        }
        if (handler) handler(user);
    });
}
