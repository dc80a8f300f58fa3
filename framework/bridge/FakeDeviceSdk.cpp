/*
 * Plays a device SDK from scripted data, so that code calling the SDK can be driven without a
 * device. Test-side methods set results, outputs and latches; SDK-side methods log their
 * arguments, check the context where one matters, and answer from that script. One mutex, m_mu,
 * guards the shared state, and one condition variable, m_cv, serves the different kinds of waiter,
 * hence notify_all throughout. Event callbacks and progress callbacks run with m_mu released, so
 * they may call back into the object. Transfers share runTransfer, which registers a task with the
 * context and plays reports until the script ends or a cancel mark appears. Contexts stay in
 * m_contexts from start until a successful stop, and a call that needs one refuses a pointer not
 * found there.
 */
#include "bridge/FakeDeviceSdk.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

// Frees the contexts that no successful stop has removed, including those whose stop was scripted
// to fail. No lock is taken, so other threads must have finished with the object by now.
FakeDeviceSdk::~FakeDeviceSdk() {
    for (ppc_router_task *ctx : m_contexts) ppc_router_task_free(ctx);
    std::free(m_qrContext);
}

void FakeDeviceSdk::scriptStart(bool createContext, int error) {
    std::lock_guard<std::mutex> l(m_mu);
    m_startContext = createContext;
    m_startError = error;
}

// Zeroes the passes as well, so that passes left from an earlier closing cannot let a listing
// through this one. No notify is needed, since closing the latch can't make a waiter ready.
void FakeDeviceSdk::closeListLatch() {
    std::lock_guard<std::mutex> l(m_mu);
    m_latchClosed = true;
    m_passes = 0;
}

// Passes add up and are kept until spent, even if no listing is waiting yet. With the latch
// closed, releaseListings(2) followed by three listings lets two through and blocks the third.
void FakeDeviceSdk::releaseListings(int n) {
    {
        std::lock_guard<std::mutex> l(m_mu);
        m_passes += n;
    }
    m_cv.notify_all();
}

void FakeDeviceSdk::openListLatch() {
    {
        std::lock_guard<std::mutex> l(m_mu);
        m_latchClosed = false;
    }
    m_cv.notify_all();
}

int FakeDeviceSdk::blockedListings() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_blocked;
}

// Returns true once at least n listings are blocked at the same time, or false if ms milliseconds
// pass first. A listing announces itself through m_cv as it blocks, so no polling is needed.
bool FakeDeviceSdk::waitBlocked(int n, int ms) const {
    std::unique_lock<std::mutex> l(m_mu);
    return m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_blocked >= n; });
}

// Runs fn on a new thread and joins it, so the caller blocks until the callback has returned. The
// id is read before the join because a joined std::thread no longer reports one. Callers must not
// hold m_mu, or a callback that calls into this object would deadlock.
std::thread::id FakeDeviceSdk::runOnOwnThread(const std::function<void()> &fn) {
    std::thread t(fn);
    const std::thread::id id = t.get_id();
    t.join();
    return id;
}

// Uses the callback of the latest start call, even if that start was scripted to return no
// context. The callback is copied out under the lock and called without it. With no start
// recorded, the thread still runs and its id is returned, but nothing is called.
std::thread::id FakeDeviceSdk::fireDeviceAdd(const qv_dev_detail &detail) {
    ppc_dev_cb cb = nullptr;
    {
        std::lock_guard<std::mutex> l(m_mu);
        if (!m_startCalls.empty()) cb = m_startCalls.back().onDeviceAdd;
    }
    return runOnOwnThread([cb, detail] {
        if (cb) cb(&detail);
    });
}

std::thread::id FakeDeviceSdk::fireDeviceDel(const qv_dev_detail &detail) {
    ppc_dev_cb cb = nullptr;
    {
        std::lock_guard<std::mutex> l(m_mu);
        if (!m_startCalls.empty()) cb = m_startCalls.back().onDeviceDel;
    }
    return runOnOwnThread([cb, detail] {
        if (cb) cb(&detail);
    });
}

std::thread::id FakeDeviceSdk::fireUsbStatus(const std::vector<qv_usb_status> &list) {
    ppc_usb_status_cb cb = nullptr;
    {
        std::lock_guard<std::mutex> l(m_mu);
        if (!m_startCalls.empty()) cb = m_startCalls.back().onUsbStatus;
    }
    return runOnOwnThread([cb, list] {
        // An empty list is delivered as a null pointer with count 0, so callbacks must handle null
        // here.
        if (cb) cb(list.empty() ? nullptr : list.data(), static_cast<int>(list.size()));
    });
}

std::vector<FakeDeviceSdk::StartCall> FakeDeviceSdk::startCalls() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_startCalls;
}

std::vector<FakeDeviceSdk::ListCall> FakeDeviceSdk::listCalls() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_listCalls;
}

int FakeDeviceSdk::stopCalls() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_stopCalls;
}

int FakeDeviceSdk::existsCalls() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_existsCalls;
}

ppc_router_task *FakeDeviceSdk::ppc_start_Service(const char *cacheDir, ppc_dev_cb onDeviceAdd,
                                                  ppc_dev_cb onDeviceDel, ppc_usb_status_cb onUsbStatus,
                                                  const char *gateway, int *error) {
    std::lock_guard<std::mutex> l(m_mu);
    // Logged before the outcome is decided, so failed starts also appear in startCalls and their
    // callbacks become the ones the fire methods use. Null strings are logged as empty ones.
    m_startCalls.push_back(
        {cacheDir ? cacheDir : "", gateway ? gateway : "", onDeviceAdd, onDeviceDel, onUsbStatus});
    // INT_MIN means that no error is scripted, and *error then keeps the caller's value. Any other
    // value, 0 included, is written whether or not a context is created.
    if (m_startError != INT_MIN && error != nullptr) *error = m_startError;
    if (!m_startContext) return nullptr;
    ppc_router_task *ctx = ppc_router_task_new();
    m_contexts.push_back(ctx);
    return ctx;
}

int FakeDeviceSdk::ppc_stop_Service(ppc_router_task *context) {
    // As the runtime's stop: every task cancelled, and the calls inside left before the context goes.
    std::unique_lock<std::mutex> l(m_mu);
    // The mark is set while m_mu is held, so the notify below is enough to wake held transfers
    // without going through afterCancel.
    if (isLive(context)) ::ppc_cancel_task(context, 1, PPC_TASK_ALL, 0);
    m_cv.notify_all();
    // The wait gives up m_mu, which the transfers need in order to wake, clean up and lower
    // m_transfersRunning. The count covers the transfers of all contexts, not just this one.
    m_cv.wait_for(l, std::chrono::seconds(10), [&] { return m_transfersRunning == 0; });
    ++m_stopCalls;
    if (m_stopResult == 0) {
        // Searched for only now, because m_mu was released during the wait and m_contexts may have
        // changed. With a non-zero m_stopResult the context stays live and later calls still
        // accept it.
        auto it = std::find(m_contexts.begin(), m_contexts.end(), context);
        if (it != m_contexts.end()) {
            ppc_router_task_free(*it);
            m_contexts.erase(it);
        }
    }
    return m_stopResult;
}

int FakeDeviceSdk::ppc_FileGetListUncached(path_info target, int32_t start, int32_t count, int32_t sortType,
                                           file_list_page **out, int64_t token) {
    return listPage(target, start, count, sortType, out, token, true);
}

int FakeDeviceSdk::ppc_FileGetList(path_info target, int32_t start, int32_t count, int32_t sortType,
                                   file_list_page **out, int64_t token) {
    return listPage(target, start, count, sortType, out, token, false);
}

// Serves both listing calls, which differ only in the uncached flag that is logged. The call is
// logged before it can block, so listCalls shows it while it is still held at the latch.
int FakeDeviceSdk::listPage(path_info target, int32_t start, int32_t count, int32_t sortType,
                            file_list_page **out, int64_t token, bool uncached) {
    std::unique_lock<std::mutex> l(m_mu);
    m_listCalls.push_back(
        {target.path ? target.path : "", target.bucketId, start, count, sortType, token, uncached});
    if (m_latchClosed) {
        ++m_blocked;
        m_cv.notify_all();
        m_cv.wait(l, [&] { return !m_latchClosed || m_passes > 0; });
        // A pass is spent only while the latch is still closed; a listing woken by openListLatch
        // uses none. The test and the decrement happen under one lock, so two waiters can't spend
        // the same pass.
        if (m_latchClosed) --m_passes;
        --m_blocked;
    }
    // The result and the page are read after the latch, so a blocked listing answers with what is
    // scripted when it is released, not when it was called.
    if (m_listResult != 0) return m_listResult;
    if (out == nullptr) return -1;
    auto *page = static_cast<file_list_page *>(std::calloc(1, sizeof(file_list_page)));
    if (page == nullptr) return -1;
    const int n = static_cast<int>(m_page.entries.size());
    // A negative scripted count means the real number of entries. With three entries, -1 gives 3,
    // while a scripted 10 is reported as 10 although the list still holds three.
    page->count = m_page.count >= 0 ? m_page.count : n;
    page->totalCount = m_page.totalCount >= 0 ? m_page.totalCount : n;
    // The list grows at its head: add in reverse to keep the page's order.
    for (auto it = m_page.entries.rbegin(); it != m_page.entries.rend(); ++it) {
        const std::string path = "/fake/" + it->name;
        ppc_add_file_to_list(&page->list, it->noName ? nullptr : it->name.c_str(), it->size, it->date,
                             it->isFolder ? 1 : 0, path.c_str(), target.bucketId, 0, nullptr, 0);
    }
    *out = page;
    return 0;
}

int FakeDeviceSdk::ppc_FileIsExist(path_info, int64_t) {
    std::lock_guard<std::mutex> l(m_mu);
    ++m_existsCalls;
    return m_existsResult;
}

// ---- session and device information ----

namespace {

std::string num(int64_t v) {
    return std::to_string(v);
}

std::string text(const char *t) {
    return t != nullptr ? std::string(t) : std::string("<null>");
}

// Copies at most `n` bytes of `bytes`, without adding a terminator beyond the copied bytes.
void copyRaw(char *dst, const std::string &bytes, size_t n) {
    // Shorter text leaves the rest of dst untouched, so the caller must clear the buffer to read
    // it as a C string. With n at 32, a 5-byte text writes 5 bytes, and a 40-byte text writes 32
    // with no terminator.
    std::memcpy(dst, bytes.data(), std::min(n, bytes.size()));
}

}  // namespace

// The result stays in force for later calls until it is replaced. The name must match the one
// passed to record exactly. Transfers run by runTransfer ignore it and return the result of their
// TransferScript instead.
void FakeDeviceSdk::script(const std::string &fn, int result) {
    std::lock_guard<std::mutex> l(m_mu);
    m_results[fn] = result;
}

// The edit runs with m_mu held, so no SDK call sees a half-made change. The mutex is not
// recursive, so the edit must not call methods of this object.
void FakeDeviceSdk::editOutputs(const std::function<void(Outputs &)> &edit) {
    std::lock_guard<std::mutex> l(m_mu);
    edit(m_out);
}

std::vector<FakeDeviceSdk::Call> FakeDeviceSdk::calls() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_calls;
}

std::vector<FakeDeviceSdk::Call> FakeDeviceSdk::callsOf(const std::string &fn) const {
    std::lock_guard<std::mutex> l(m_mu);
    std::vector<Call> out;
    for (const Call &c : m_calls)
        if (c.fn == fn) out.push_back(c);
    return out;
}

void FakeDeviceSdk::holdExec(bool hold) {
    {
        std::lock_guard<std::mutex> l(m_mu);
        m_holdExec = hold;
    }
    m_cv.notify_all();
}

int FakeDeviceSdk::execsHeld() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_execsHeld;
}

bool FakeDeviceSdk::waitExecsHeld(int n, int ms) const {
    std::unique_lock<std::mutex> l(m_mu);
    return m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_execsHeld >= n; });
}

std::thread::id FakeDeviceSdk::fireUserStatus(const char *message) {
    ppc_user_status_cb cb = nullptr;
    {
        std::lock_guard<std::mutex> l(m_mu);
        cb = m_userStatusCb;
    }
    // Capturing the bare message pointer is enough, because runOnOwnThread joins before returning
    // and the caller's string outlives the callback.
    return runOnOwnThread([cb, message] {
        if (cb) cb("qv_tessera/userStatusChanged/u", message);
    });
}

// Both kinds of user list share this counter: each one handed out adds one and each non-null one
// freed takes one away. Zero at the end of a test therefore means that as many were freed as were
// given.
int FakeDeviceSdk::liveUserLists() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_liveUserLists;
}

ppc_router_task *FakeDeviceSdk::lastContext() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_contexts.empty() ? nullptr : m_contexts.back();
}

// The caller must already hold m_mu. Logs the call with its thread and returns the scripted
// result, or 0 if there is none. Callers record before checking their arguments, so refused calls
// are logged too.
int FakeDeviceSdk::record(const std::string &fn, std::vector<std::string> args) {
    m_calls.push_back({fn, std::move(args), std::this_thread::get_id()});
    const auto it = m_results.find(fn);
    return it == m_results.end() ? 0 : it->second;
}

// The caller must hold m_mu. The pointer is only compared, never followed, so a context that was
// already freed can be passed and is simply not found.
bool FakeDeviceSdk::isLive(ppc_router_task *context) const {
    return context != nullptr && std::find(m_contexts.begin(), m_contexts.end(), context) != m_contexts.end();
}

int FakeDeviceSdk::ppc_set_Gateway(ppc_router_task **context, const char *gateway) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record("ppc_set_Gateway", {text(gateway)});
    // A context that isn't live gives -1 whatever result is scripted; the other context checks
    // follow the same rule.
    if (context == nullptr || !isLive(*context)) return -1;
    return r;
}

qv_dev_detail **FakeDeviceSdk::ppc_get_dev_detail_list(uint32_t *count) {
    std::lock_guard<std::mutex> l(m_mu);
    record("ppc_get_dev_detail_list", {});
    *count = static_cast<uint32_t>(m_out.devices.size());
    if (m_out.devices.empty()) return nullptr;
    // One slot more than there are devices, zeroed by calloc, gives the null end mark that
    // ppc_free_dev_detail_list walks to. Two devices make three slots. Each entry is its own
    // allocation, so the entries are freed one by one before the array.
    auto **list =
        static_cast<qv_dev_detail **>(std::calloc(m_out.devices.size() + 1, sizeof(qv_dev_detail *)));
    for (size_t i = 0; i < m_out.devices.size(); ++i) {
        list[i] = static_cast<qv_dev_detail *>(std::malloc(sizeof(qv_dev_detail)));
        *list[i] = m_out.devices[i];
    }
    return list;
}

int FakeDeviceSdk::ppc_discovery_retake_port(uint32_t waitMs) {
    std::lock_guard<std::mutex> l(m_mu);
    record("ppc_discovery_retake_port", {std::to_string(waitMs)});
    return m_out.discoveryPortHeld ? 1 : 0;
}

int FakeDeviceSdk::ppc_free_dev_detail_list(qv_dev_detail **list) {
    std::lock_guard<std::mutex> l(m_mu);
    record("ppc_free_dev_detail_list", {list != nullptr ? "list" : "null"});
    if (list == nullptr) return 0;
    for (qv_dev_detail **p = list; *p != nullptr; ++p) std::free(*p);
    std::free(list);
    return 0;
}

exdev_dnode *FakeDeviceSdk::ppc_device_register(const char *name, const char *uuid, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record("ppc_device_register", {text(name), text(uuid), num(token)});
    static exdev_dnode listed{};  // stands for the runtime's list entry
    // Each success returns the same static object, so callers must not free it and can't tell two
    // registrations apart by pointer.
    return r == 0 && name != nullptr && uuid != nullptr ? &listed : nullptr;
}

int FakeDeviceSdk::ppc_login_by_authcode(const char *authCode, const char *addr, int64_t *token,
                                         ppc_router_task *context) {
    std::lock_guard<std::mutex> l(m_mu);
    // Logs the token value the caller passed in, before a successful login overwrites it; a null
    // pointer is logged as -1.
    const int r = record("ppc_login_by_authcode", {text(authCode), text(addr), num(token ? *token : -1)});
    if (authCode == nullptr || addr == nullptr || token == nullptr || !isLive(context)) return -1;
    if (r == 0) *token = m_out.loginToken;
    return r;
}

int FakeDeviceSdk::ppc_logout(int64_t token, ppc_router_task *context) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record("ppc_logout", {num(token)});
    return isLive(context) ? r : -1;
}

int FakeDeviceSdk::ppc_userStatusChangedListen(const char *userId, ppc_user_status_cb cb,
                                               ppc_router_task *context) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record("ppc_userStatusChangedListen", {text(userId)});
    if (!isLive(context) || userId == nullptr || *userId == '\0' || cb == nullptr) return -1;
    // Only an accepted listen replaces the callback; after a refused or failed one, fireUserStatus
    // keeps using the earlier callback.
    if (r == 0) m_userStatusCb = cb;
    return r;
}

int FakeDeviceSdk::ppc_cancel_userStatusChangedListen(ppc_router_task *) {
    std::lock_guard<std::mutex> l(m_mu);
    record("ppc_cancel_userStatusChangedListen", {});
    return 0;
}

user_list_item **FakeDeviceSdk::ppc_FileGetUserList(int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record("ppc_FileGetUserList", {num(token)});
    // Null stands for a failed call or a scripted null list and is not counted as live. An empty
    // user list is different: it returns an array holding only the null end mark, is counted, and
    // must be freed.
    if (r != 0 || m_out.userListNull) return nullptr;
    auto **list =
        static_cast<user_list_item **>(std::calloc(m_out.fileUsers.size() + 1, sizeof(user_list_item *)));
    for (size_t i = 0; i < m_out.fileUsers.size(); ++i) {
        list[i] = static_cast<user_list_item *>(std::malloc(sizeof(user_list_item)));
        *list[i] = m_out.fileUsers[i];
    }
    ++m_liveUserLists;
    return list;
}

void FakeDeviceSdk::ppc_free_user_list(user_list_item **list) {
    std::lock_guard<std::mutex> l(m_mu);
    if (list == nullptr) return;
    for (user_list_item **p = list; *p != nullptr; ++p) std::free(*p);
    std::free(list);
    --m_liveUserLists;
}

int FakeDeviceSdk::ppc_DGetDeviceStatus(qv_dev_status *status, const char *ip, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record("ppc_DGetDeviceStatus", {text(ip), num(token)});
    if (r == 0) *status = m_out.status;
    return r;
}

int FakeDeviceSdk::ppc_router_DeviceExec(int32_t seq, int32_t deviceStatus, const char *ip, int64_t token,
                                         file_task_cb progress, ppc_router_task *context) {
    std::vector<Outputs::Report> reports;
    int r = 0;
    {
        std::lock_guard<std::mutex> l(m_mu);
        r = record("ppc_router_DeviceExec", {num(seq), num(deviceStatus), text(ip), num(token)});
        if (!isLive(context)) return -1;
        if (deviceStatus == 0) return 0;  // nothing to do
        // Copied while locked so that a later editOutputs can't change the reports of a run in
        // progress. The returns above come before the hold, so a dead context or status 0 never
        // waits.
        reports = m_out.execReports;
    }
    {
        std::unique_lock<std::mutex> l(m_mu);
        // With holdExec off, the wait returns without releasing m_mu, so the raised count is never
        // seen outside. execsHeld therefore shows only calls that are really stopped here.
        ++m_execsHeld;
        m_cv.notify_all();
        m_cv.wait(l, [&] { return !m_holdExec; });
        --m_execsHeld;
    }
    // The runtime's task record, as the progress callback reads it.
    auto *task = static_cast<client_file_task *>(std::calloc(1, sizeof(client_file_task)));
    task->id = seq;
    task->task_type = PPC_TASK_DEVICE_EXEC;
    task->dev_status = deviceStatus;
    // One record is reused for all reports and freed after the last, so the callback must read
    // what it needs before it returns and keep no pointer to it.
    for (const Outputs::Report &rep : reports) {
        task->status = rep.status;
        task->cur_progress = rep.done;
        task->total_progress = rep.total;
        if (progress != nullptr) progress(task);
    }
    std::free(task);
    return r;
}

int FakeDeviceSdk::ppc_RouterGetFWVersion(char *version, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record("ppc_RouterGetFWVersion", {num(token)});
    if (r == 0) copyRaw(version, m_out.version, 32);
    return r;
}

int FakeDeviceSdk::ppc_get_BindCode(const char *ip, char *bindCode) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record("ppc_get_BindCode", {text(ip)});
    if (ip == nullptr || *ip == '\0' || bindCode == nullptr) return -1;
    if (r == 0) copyRaw(bindCode, m_out.bindCode, 32);
    return r;
}

int FakeDeviceSdk::ppc_GeNasDeviceInfo(nas_device_info *info, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record("ppc_GeNasDeviceInfo", {num(token)});
    if (r == 0) *info = m_out.nasInfo;
    return r;
}

int FakeDeviceSdk::ppc_GetUserList(user_list_info ***list, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record("ppc_GetUserList", {num(token)});
    if (r != 0) return r;
    auto **out =
        static_cast<user_list_info **>(std::calloc(m_out.users.size() + 1, sizeof(user_list_info *)));
    for (size_t i = 0; i < m_out.users.size(); ++i) {
        out[i] = static_cast<user_list_info *>(std::malloc(sizeof(user_list_info)));
        *out[i] = m_out.users[i];
    }
    ++m_liveUserLists;
    *list = out;
    return 0;
}

void FakeDeviceSdk::qv_user_list_free(user_list_info **list) {
    std::lock_guard<std::mutex> l(m_mu);
    if (list == nullptr) return;
    for (user_list_info **p = list; *p != nullptr; ++p) std::free(*p);
    std::free(list);
    --m_liveUserLists;
}

int FakeDeviceSdk::ppc_isModuleSupport(ppc_router_task *context, int32_t type) {
    std::lock_guard<std::mutex> l(m_mu);
    record("ppc_isModuleSupport", {num(type)});
    if (!isLive(context)) return -1;
    // Answers 0 for supported and -1 otherwise. With modules {3,1} and {4,0}, type 3 gives 0,
    // while types 4 and 5 give -1.
    for (const auto &[t, flag] : m_out.modules)
        if (t == type && flag == 1) return 0;
    return -1;
}

int FakeDeviceSdk::ppc_p2p_get_client_info(p2p_client_info *info, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record("ppc_p2p_get_client_info", {num(token)});
    if (r == 0) {  // the device fills the middle three fields only
        info->mode = m_out.p2p.mode;
        info->nat_type = m_out.p2p.nat_type;
        std::memcpy(info->remote_ip, m_out.p2p.remote_ip, sizeof info->remote_ip);
    }
    return r;
}

int FakeDeviceSdk::ppc_GetDeviceNickName(char *name, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record("ppc_GetDeviceNickName", {num(token)});
    if (r == 0) copyRaw(name, m_out.nickName, 64);
    return r;
}

int FakeDeviceSdk::ppc_SetDeviceNickName(const char *name, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    return record("ppc_SetDeviceNickName", {text(name), num(token)});
}

int FakeDeviceSdk::ppc_FileGetUserSpace(user_space_dnode *space, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record("ppc_FileGetUserSpace", {num(token)});
    if (space == nullptr) return -1;
    if (r == 0) *space = m_out.space;
    return r;
}

// ---- transfers and operations ----

namespace {

std::string pathText(const path_info &p) {
    return text(p.path) + "@" + std::to_string(p.bucketId);
}

// Joins texts with a bar, so "a" and "b" give "a|b". When toEmptySlot is set, count is ignored and
// the first null entry ends the list; otherwise count entries are read and a null one appears as
// "<null>".
std::string joined(const char *const *texts, int32_t count, bool toEmptySlot) {
    std::string out;
    for (int32_t i = 0; texts != nullptr && (toEmptySlot ? texts[i] != nullptr : i < count); ++i)
        out += (i > 0 ? "|" : "") + text(texts[i]);
    return out;
}

}  // namespace

void FakeDeviceSdk::scriptTransfer(const std::string &fn, TransferScript script) {
    std::lock_guard<std::mutex> l(m_mu);
    m_transfers[fn] = std::move(script);
}

// Queues one report for a fed transfer and waits until one more has been delivered: after 2
// deliveries the target is 3. The count rises after the progress callback returns, so true means
// the callback is done. False means the time ran out; the report is not taken back from the queue.
bool FakeDeviceSdk::feedReport(int32_t seq, Report report, int ms) {
    // Goes through uint32_t as the transfer methods do, so that both sides use the same key: seq
    // -1 becomes 4294967295, not a negative 64-bit id.
    const int64_t id = static_cast<uint32_t>(seq);
    std::unique_lock<std::mutex> l(m_mu);
    const int target = m_reported[id] + 1;
    m_feed[id].push_back(report);
    m_cv.notify_all();
    return m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_reported[id] >= target; });
}

// Ends a fed transfer once its queue is empty; reports queued earlier are still delivered. Nothing
// here clears the flag, so it also applies to a later fed transfer with the same seq.
void FakeDeviceSdk::finishFed(int32_t seq) {
    {
        std::lock_guard<std::mutex> l(m_mu);
        m_finished[static_cast<uint32_t>(seq)] = true;
    }
    m_cv.notify_all();
}

bool FakeDeviceSdk::waitTransfersHeld(int n, int ms) const {
    std::unique_lock<std::mutex> l(m_mu);
    return m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_transfersHeld >= n; });
}

int FakeDeviceSdk::transfersHeld() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_transfersHeld;
}

std::vector<int64_t> FakeDeviceSdk::deleteTotalsAtEntry() const {
    std::lock_guard<std::mutex> l(m_mu);
    return m_deleteTotals;
}

// Plays one transfer on the calling thread: register a task, give the reports or wait for fed
// ones, hold if scripted, run onEnd, then unregister. Returns -1 for a dead context,
// QV_ERR_CANCELLED if a cancel was noticed, and the scripted result otherwise.
int FakeDeviceSdk::runTransfer(const std::string &fn, std::vector<std::string> args, int32_t kind, int64_t id,
                               int64_t token, file_task_cb progress, ppc_router_task *context,
                               const std::function<void(const TransferScript &)> &onEnd) {
    TransferScript sc;
    {
        std::lock_guard<std::mutex> l(m_mu);
        record(fn, std::move(args));
        if (!isLive(context)) return -1;
        const auto it = m_transfers.find(fn);
        if (it != m_transfers.end()) sc = it->second;
        // Raised in the same locked section as the liveness check, because ppc_stop_Service waits
        // on this count before it frees the context.
        ++m_transfersRunning;
    }
    client_file_task *task = client_file_task_new();
    task->id.store(id);
    task->task_type = kind;
    task->token = token;
    task->chunk_cb = progress;
    ppc_task_list_add(context, task);
    const auto marked = [task] { return task->cancel_status.load() != 0; };
    // Waits, counted as held, until `ready` or a cancel mark.
    const auto hold = [&](const std::function<bool()> &ready) {
        std::unique_lock<std::mutex> l(m_mu);
        // The wait tests its condition before sleeping, and m_mu is held until then, so a transfer
        // that is ready at once never shows up in transfersHeld.
        ++m_transfersHeld;
        m_cv.notify_all();
        m_cv.wait(l, [&] { return ready() || marked(); });
        --m_transfersHeld;
    };
    bool cancelled = false;
    const auto give = [&](const Report &rep) {
        task->status.store(rep.status);
        task->cur_progress.store(rep.done);
        task->total_progress.store(rep.total);
        // Called without m_mu, so the callback may itself cancel the transfer or query this
        // object.
        if (progress != nullptr) progress(task);
        {
            std::lock_guard<std::mutex> l(m_mu);
            ++m_reported[id];
        }
        m_cv.notify_all();
    };
    // A fed script ignores its fixed reports. The mark is tested before each report, so a cancel
    // made inside the callback of the first of three reports prevents the second and third.
    for (const Report &rep : sc.fed ? std::vector<Report>{} : sc.reports) {
        if ((cancelled = marked())) break;
        give(rep);
    }
    while (sc.fed && !cancelled) {
        hold([&] { return !m_feed[id].empty() || m_finished[id]; });
        // Tested before the queue, so a cancel wins over reports that are still waiting to be
        // given.
        if ((cancelled = marked())) break;
        Report rep;
        {
            std::lock_guard<std::mutex> l(m_mu);
            // With no cancel mark, the hold ends only for a queued report or the finished flag, so
            // an empty queue here means finished.
            if (m_feed[id].empty()) break;  // finished
            rep = m_feed[id].front();
            m_feed[id].erase(m_feed[id].begin());
        }
        give(rep);
    }
    if (!cancelled && sc.holdUntilCancel) {
        // The condition is never true, so only a cancel mark ends this hold, and cancelled can be
        // set without testing again.
        hold([] { return false; });
        cancelled = true;
    }
    if (!cancelled && onEnd) onEnd(sc);
    task->chunk_cb = nullptr;
    // The task leaves the context's list before it is freed, and the running count drops only
    // afterwards, so a stop waiting on that count doesn't free the context while it is still in
    // use here.
    ppc_task_list_remove(context, task);
    client_file_task_free(task);
    {
        std::lock_guard<std::mutex> l(m_mu);
        --m_transfersRunning;
    }
    m_cv.notify_all();
    return cancelled ? QV_ERR_CANCELLED : sc.result;
}

int FakeDeviceSdk::ppc_file_download(int32_t seq, const char *folder, path_info src, int64_t token,
                                     file_task_cb progress, ppc_router_task *context) {
    return runTransfer("ppc_file_download", {num(seq), text(folder), pathText(src), num(token)},
                       PPC_TASK_DOWNLOAD, static_cast<uint32_t>(seq), token, progress, context);
}

int FakeDeviceSdk::ppc_upload_FileTag(int32_t seq, const char *localPath, int32_t tagCount, char **tags,
                                      path_info dst, int64_t token, file_task_cb progress,
                                      ppc_router_task *context) {
    return runTransfer(
        "ppc_upload_FileTag",
        {num(seq), text(localPath), num(tagCount), joined(tags, tagCount, false), pathText(dst), num(token)},
        PPC_TASK_UPLOAD, static_cast<uint32_t>(seq), token, progress, context);
}

int FakeDeviceSdk::ppc_log_file_download(int32_t seq, const char *path, int32_t logType, int64_t token,
                                         file_task_cb progress, ppc_router_task *context) {
    return runTransfer("ppc_log_file_download", {num(seq), text(path), num(logType), num(token)},
                       PPC_TASK_LOG_DOWNLOAD, static_cast<uint32_t>(seq), token, progress, context);
}

int FakeDeviceSdk::ppc_delete_FileListCb(delete_list_req *request, int64_t token, ppc_router_task *context) {
    if (request == nullptr) return -1;
    std::vector<std::string> args{num(request->taskId)};
    for (path_info **p = request->pathList; p != nullptr && *p != nullptr; ++p) args.push_back(pathText(**p));
    {
        std::lock_guard<std::mutex> l(m_mu);
        // Taken at entry, before any progress callback can run, and kept even if the context is
        // then refused.
        m_deleteTotals.push_back(request->totalCount);
    }
    return runTransfer("ppc_delete_FileListCb", std::move(args), PPC_TASK_DELETE_LIST, request->taskId, token,
                       request->progressCb, context);
}

int FakeDeviceSdk::ppc_file_CopyCb(int32_t seq, path_info src, path_info dst, int64_t token,
                                   file_task_cb progress, ppc_router_task *context) {
    return runTransfer("ppc_file_CopyCb", {num(seq), pathText(src), pathText(dst), num(token)}, PPC_TASK_COPY,
                       static_cast<uint32_t>(seq), token, progress, context);
}

int FakeDeviceSdk::ppc_file_MoveCb(int32_t seq, path_info src, path_info dst, int64_t token,
                                   file_task_cb progress, ppc_router_task *context) {
    return runTransfer("ppc_file_MoveCb", {num(seq), pathText(src), pathText(dst), num(token)}, PPC_TASK_MOVE,
                       static_cast<uint32_t>(seq), token, progress, context);
}

int FakeDeviceSdk::ppc_get_RelaxUploadAuthValue(int32_t seq, const char *localPath, const char *kind,
                                                char *value, file_task_cb progress,
                                                ppc_router_task *context) {
    return runTransfer("ppc_get_RelaxUploadAuthValue", {num(seq), text(localPath), text(kind)},
                       PPC_TASK_RELAX_AUTH, static_cast<uint32_t>(seq), 0, progress, context,
                       [value](const TransferScript &sc) {
                           // Runs only if the transfer was not cancelled, so a cancelled or failed
                           // call leaves value as it was. The buffer must hold 64 bytes; longer
                           // text is cut to 63 characters and a terminator.
                           if (sc.result == 0 && value != nullptr)
                               std::snprintf(value, 64, "%s", sc.authValue.c_str());
                       });
}

// Answers at once, with no task or reports. The return value comes from script, but the device
// status comes from the scriptTransfer entry of the same name, or is 1 without one.
int FakeDeviceSdk::ppc_FileRelaxUpload(int64_t size, uint32_t modifyTime, const char *kind, const char *value,
                                       path_info dst, int32_t *deviceStatus, int64_t token) {
    std::lock_guard<std::mutex> l(m_mu);
    const int r = record("ppc_FileRelaxUpload",
                         {num(size), num(modifyTime), text(kind), text(value), pathText(dst), num(token)});
    const auto it = m_transfers.find("ppc_FileRelaxUpload");
    if (r == 0 && deviceStatus != nullptr)
        *deviceStatus = it != m_transfers.end() ? it->second.deviceStatus : 1;
    return r;
}

// Must be called without m_mu. The mark is set outside the lock, so a waiter could test it, find
// nothing and be about to sleep when the notify fires. Taking the lock first means that the waiter
// is either already asleep and gets the notify, or has yet to test and sees the mark.
int FakeDeviceSdk::afterCancel(int result) {
    { std::lock_guard<std::mutex> l(m_mu); }  // a waiter between its check and its wait sees the mark
    m_cv.notify_all();
    return result;
}

int FakeDeviceSdk::ppc_cancel_task(ppc_router_task *context, uint8_t byKind, int32_t kind, int64_t seq) {
    {
        std::lock_guard<std::mutex> l(m_mu);
        record("ppc_cancel_task", {num(byKind), num(kind), num(seq)});
        if (!isLive(context)) return -1;
    }
    // The leading :: picks the global function; without it the method would call itself. The
    // locked block has ended by here because afterCancel takes m_mu again.
    return afterCancel(::ppc_cancel_task(context, byKind, kind, seq));
}

int FakeDeviceSdk::ppc_cancel_FileTask(int32_t seq, ppc_router_task *context) {
    {
        std::lock_guard<std::mutex> l(m_mu);
        record("ppc_cancel_FileTask", {num(seq)});
        if (!isLive(context)) return -1;
    }
    // The cast gives the same 64-bit id that the transfer was registered under, also for a
    // negative seq.
    return afterCancel(::ppc_cancel_FileTask(static_cast<uint32_t>(seq), context));
}

int FakeDeviceSdk::ppc_cancel_GetRelaxUploadAuthValue(int32_t seq, ppc_router_task *context) {
    {
        std::lock_guard<std::mutex> l(m_mu);
        record("ppc_cancel_GetRelaxUploadAuthValue", {num(seq)});
        if (!isLive(context)) return -1;
    }
    return afterCancel(::ppc_cancel_GetRelaxUploadAuthValue(static_cast<uint32_t>(seq), context));
}
