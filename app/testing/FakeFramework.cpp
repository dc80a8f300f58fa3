/*
 * Stands in for the device framework: it hands out fake services whose requests are recorded and
 * answered from a test's script. The services share one FakeFrameworkState; a request picks its
 * answer with next(), gets a numbered request object, and has its completion scheduled for a later
 * turn of the main queue or parked in the held list until released. Progress of copies, moves and
 * transfers is reported from worker threads before the completion is posted to main. The state
 * refers back to services through recorded arguments and callbacks, so the framework's destructor
 * empties these to break the cycles.
 */
#include "testing/FakeFramework.h"

#include <QCoreApplication>
#include <QTimer>

#include "platform/DeviceExchanges.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"

// ---------------------------------------------------------------------------------------------------
// The state every fake service shares.

class FakeFrameworkState final : public std::enable_shared_from_this<FakeFrameworkState> {
  public:
    // The back pointer does not own the framework. Queued deliveries can keep this state alive
    // past the framework, whose destructor sets the pointer to null under mu.
    explicit FakeFrameworkState(FakeFramework *fw) : framework(fw) {}

    FakeFramework *framework;
    // Guards the members around it, which the main thread and workers both touch. Not recursive,
    // so callbacks and the responder are called with it released; they may send requests or read
    // the calls, and both lock it.
    mutable std::mutex mu;
    // First in, first out per method; each request takes one, and an empty list falls through to
    // the responder.
    QMap<QString, QList<FakeAnswer>> scripted;
    // Looked up last and not used up.
    QMap<QString, FakeAnswer> defaults;
    FakeFramework::Responder responder;
    QList<FakeConnectOutcome> connects;
    QString connectedAt;
    QSet<int64_t> modules;
    // Zero means no session: qvNasGetFileUriByToken then returns an empty string.
    int64_t token = 0;
    QList<FakeCall> calls;
    struct Held {
        QString method;
        std::function<void()> deliver;
    };
    QList<Held> held;
    QMap<int32_t, FakeCall> transfersOut;  // by request seq: neither answered nor cancelled yet
    // Raised before use, so the first request gets 20481. The number is the key into transfersOut,
    // searches and operations.
    int32_t seq = 20480;
    // Callbacks of searches, and below of copies and moves, still under way. Removing the entry is
    // how a close or cancel silences them, since they are looked up anew for each batch or step.
    QMap<int32_t, QVNasResultBatchBlock> searches;
    QMap<int32_t, QVNasCopyMoveProgressBlock> operations;
    QVNasRefreshTokenBlock authCodeHandler;
    QVNasServiceUserBlock userInfoHandler;

    void record(const QString &method, const QVariantList &args) {
        std::lock_guard lock(mu);
        calls.append({method, args});
    }
    // Three sources in order: the method's script, the responder, the default. The script entry is
    // used up, so one script(m, A) followed by two requests gives A and then whatever the
    // responder or default says. With no default set the result is a plain FakeAnswer. What a
    // responder wrote into `a` is dropped when it returns false.
    FakeAnswer next(const QString &method, const QVariantList &args = {}) {
        FakeFramework::Responder r;
        {
            std::lock_guard lock(mu);
            auto it = scripted.find(method);
            if (it != scripted.end() && !it->isEmpty()) return it->takeFirst();
            r = responder;
        }
        // Outside the lock: the responder may take locks of its own.
        FakeAnswer a;
        if (r && r(method, args, a)) return a;
        std::lock_guard lock(mu);
        return defaults.value(method);
    }
    // The parameter hides the member `seq`. A number that is no longer in the map is ignored, so a
    // transfer may end after it was cancelled.
    void transferEnded(int32_t seq) {
        std::lock_guard lock(mu);
        transfersOut.remove(seq);
    }
    // Numbering under the lock keeps the sequence unique when workers send requests too.
    QVNasRequestInfoPtr request(int32_t command) {
        auto r = std::make_shared<QVNasRequestInfo>();
        r->clientCommand = command;
        std::lock_guard lock(mu);
        r->clientCommandSeq = ++seq;
        return r;
    }
    // Runs `deliver` on the main thread as the answer says: held, after a delay, or on the next turn.
    void schedule(const QString &method, const FakeAnswer &a, std::function<void()> deliver) {
        // A held delivery loses its delay: releaseHeld posts it for the next turn, whatever
        // delayMs says.
        if (a.hold) {
            std::lock_guard lock(mu);
            held.append({method, std::move(deliver)});
            return;
        }
        const int delay = a.delayMs;
        // Posted first even with a delay, so the timer is started on the main thread, whichever
        // thread made the request. With the application as its context object the timer's function
        // also runs there.
        plat::MainQueue::post([delay, deliver = std::move(deliver)] {
            if (delay <= 0)
                deliver();
            else
                QTimer::singleShot(delay, QCoreApplication::instance(), deliver);
        });
    }
    // Static, because a delivery may build its response after the state is gone. It carries the
    // command, not the sequence number.
    static QVNasResponseInfoPtr response(int32_t command, const FakeAnswer &a) {
        auto r = std::make_shared<QVNasResponseInfo>();
        r->clientCommand = command;
        r->responseCode = a.responseCode;
        r->responseMessage = a.responseMessage;
        r->responseData = a.responseData;
        r->httpStatus = a.httpStatus;
        return r;
    }
    // Records the call with its answer in place: a call a worker makes is seen (callCount, calls) only
    // once its held answer can be released.
    void place(const QString &method, const QVariantList &args, const FakeAnswer &a,
               std::function<void()> deliver) {
        // Both appends happen under one lock: a test that sees the call counted can release it at
        // once without finding the held list empty.
        if (a.hold) {
            std::lock_guard lock(mu);
            calls.append({method, args});
            held.append({method, std::move(deliver)});
            return;
        }
        // Recorded before it is scheduled, so a completion finds its own call in the list.
        record(method, args);
        schedule(method, a, std::move(deliver));
    }
    // The common road: take the answer, record the call with it, deliver it to the completion later.
    QVNasRequestInfoPtr answer(const QString &method, int32_t command, const QVariantList &args,
                               QVNasCompletionBlock completion) {
        // The answer is chosen before the call is recorded, so a responder that reads the calls
        // does not yet see this one. A caller on the main thread has the request in hand before
        // the completion runs. A null completion is allowed; the call is still recorded and its
        // script entry used.
        const FakeAnswer a = next(method, args);
        auto req = request(command);
        place(method, args, a, [command, a, completion = std::move(completion)] {
            if (completion) completion(response(command, a));
        });
        return req;
    }
};

namespace {

// Keeps the exact type in the QVariant: a reader must ask for the same one, as FakeDeviceTree does
// with value<QVNasPathInfoPtr>().
template <typename T>
QVariant v(const T &x) {
    return QVariant::fromValue(x);
}

// ---------------------------------------------------------------------------------------------------
// The services.

class FakeAccountService final : public QVNasAccountService {
  public:
    // The service owns a share of the state, so the state lives for as long as someone keeps the
    // service, even past the framework.
    explicit FakeAccountService(FakeFrameworkStatePtr s) : m_s(std::move(s)) {}
    void qvNasGetRefreshTokenByServiceUserInfo(const QVNasServiceUserInfoPtr &info,
                                               QVNasCompletionBlock c) override {
        m_s->answer("qvNasGetRefreshTokenByServiceUserInfo", 0, {v(info)}, std::move(c));
    }
    void qvNasGetAccessTokenByRefreshToken(const QString &token, QVNasCompletionBlock c) override {
        m_s->answer("qvNasGetAccessTokenByRefreshToken", 0, {token}, std::move(c));
    }

  private:
    FakeFrameworkStatePtr m_s;
};

class FakeUserService final : public QVNasUserService {
  public:
    FakeUserService(FakeFrameworkStatePtr s, const QString &token)
        : QVNasUserService(token), m_s(std::move(s)) {}
    // Recorded directly, since a setter has no answer to deliver, and then passed on to the base.
    void setAccessToken(const QString &token) override {
        m_s->record("setAccessToken", {token});
        QVNasUserService::setAccessToken(token);
    }
    void qvNasGetUserInfo(QVNasCompletionBlock c) override {
        m_s->answer("qvNasGetUserInfo", 0, {}, std::move(c));
    }
    void qvNasAddUserStatusChangedListenWithServiceUserId(const QString &id,
                                                          QVNasCompletionBlock c) override {
        m_s->answer("qvNasAddUserStatusChangedListenWithServiceUserId", 157, {id}, std::move(c));
    }
    void qvNasGetBindDeviceInfoList(QVNasCompletionBlock c) override {
        m_s->answer("qvNasGetBindDeviceInfoList", 0, {}, std::move(c));
    }
    void qvNasGetUserShareInfo(QVNasCompletionBlock c) override {
        m_s->answer("qvNasGetUserShareInfo", 0, {}, std::move(c));
    }
    void qvNasGetCanBindDeviceList(QVNasCompletionBlock c) override {
        m_s->answer("qvNasGetCanBindDeviceList", 3, {}, std::move(c));
    }
    void qvNasUnbindDevice(const QVNasDeviceInfoPtr &d, QVNasCompletionBlock c) override {
        m_s->answer("qvNasUnbindDevice", 0, {v(d)}, std::move(c));
    }

  private:
    FakeFrameworkStatePtr m_s;
};

class FakeStorageService final : public QVNasStorageService {
  public:
    explicit FakeStorageService(FakeFrameworkStatePtr s) : m_s(std::move(s)) {}
    QVNasRequestInfoPtr qvNasGetFileListWithStartIndex(int32_t start, int32_t count,
                                                       const QVNasPathInfoPtr &p, int64_t seq,
                                                       QVNasCompletionBlock c) override {
        // The argument order is a contract with responders: FakeDeviceTree reads start, count,
        // path and order at 0 to 3. The cast to qint64 gives QVariant a type it stores directly,
        // whatever int64_t is on the platform.
        return m_s->answer("qvNasGetFileListWithStartIndex", 61, {start, count, v(p), qint64(seq)},
                           std::move(c));
    }
    // Recorded as the cached listing, with a fifth argument true: past the command cache.
    QVNasRequestInfoPtr qvNasGetUncachedFileListWithStartIndex(int32_t start, int32_t count,
                                                               const QVNasPathInfoPtr &p, int64_t seq,
                                                               QVNasCompletionBlock c) override {
        // Sharing the method name means a script or responder for the cached listing serves this
        // one as well; a test tells them apart by args.value(4).
        return m_s->answer("qvNasGetFileListWithStartIndex", 61, {start, count, v(p), qint64(seq), true},
                           std::move(c));
    }
    QVNasRequestInfoPtr qvNasGetHideSpaceFileListByStartIndex(int32_t start, int32_t count,
                                                              const QVNasPathInfoPtr &p, int64_t seq,
                                                              QVNasCompletionBlock c) override {
        return m_s->answer("qvNasGetHideSpaceFileListByStartIndex", 184, {start, count, v(p), qint64(seq)},
                           std::move(c));
    }
    QVNasRequestInfoPtr qvNasCreateShareByFileList(const QList<QVNasFileInfoPtr> &files, int64_t shapeType,
                                                   int64_t invalidType, QVNasCompletionBlock c) override {
        return m_s->answer("qvNasCreateShareByFileList", 185,
                           {QVariant::fromValue(files), qint64(shapeType), qint64(invalidType)},
                           std::move(c));
    }
    QVNasRequestInfoPtr qvNasGetShareListByStartIndex(int32_t start, int32_t count,
                                                      QVNasCompletionBlock c) override {
        return m_s->answer("qvNasGetShareListByStartIndex", 186, {start, count}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasCancelShareByShareInfo(const QVNasShareFileInfoPtr &share,
                                                    QVNasCompletionBlock c) override {
        return m_s->answer("qvNasCancelShareByShareInfo", 185, {v(share)}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasIsExistedWithPathInfo(const QVNasPathInfoPtr &p,
                                                   QVNasCompletionBlock c) override {
        // The real check makes its exchange on the caller's thread: seen there as such.
        plat::DeviceExchanges::starting();
        return m_s->answer("qvNasIsExistedWithPathInfo", 64, {v(p)}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasCreateFolderWithPathInfo(const QVNasPathInfoPtr &p,
                                                      QVNasCompletionBlock c) override {
        return m_s->answer("qvNasCreateFolderWithPathInfo", 62, {v(p)}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasRenameFileWithFromPathInfo(const QVNasPathInfoPtr &from,
                                                        const QVNasPathInfoPtr &to,
                                                        QVNasCompletionBlock c) override {
        return m_s->answer("qvNasRenameFileWithFromPathInfo", 63, {v(from), v(to)}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasSearchForMultiWithSearchTitle(const QStringList &titles, int64_t type,
                                                           int64_t seq, QVNasResultBatchBlock receive,
                                                           QVNasCompletionBlock c) override {
        const QString m = "qvNasSearchForMultiWithSearchTitle";
        const QVariantList args{titles, qint64(type), qint64(seq)};
        // Recorded before the answer is picked, unlike in answer(), so a responder already sees
        // this call.
        m_s->record(m, args);
        const FakeAnswer a = m_s->next(m, args);
        auto req = m_s->request(130);
        {
            // In place before the delivery is scheduled, so the first batch finds its receiver,
            // and a close can remove it while the answer is still waiting or held.
            std::lock_guard lock(m_s->mu);
            m_s->searches.insert(req->clientCommandSeq, std::move(receive));
        }
        auto s = m_s;
        m_s->schedule(m, a, [s, req, a, c = std::move(c)] {
            // Batches run in order in one turn of main, then the completion. 22 results from
            // FakeDeviceTree in tens arrive as 10, 10, 2 and an empty last batch.
            for (const FakeBatch &b : a.batches) {
                QVNasResultBatchBlock cb;
                {
                    // Copied under the lock and called after it, because the receiver may close
                    // the search from inside the call.
                    std::lock_guard lock(s->mu);
                    cb = s->searches.value(req->clientCommandSeq);
                }
                if (cb) cb(req, b.files, b.status);  // looked up per batch: a close stops the rest
            }
            {
                std::lock_guard lock(s->mu);
                s->searches.remove(req->clientCommandSeq);
            }
            // Comes after a closed search too: the close silences the batches, not the completion.
            if (c) c(FakeFrameworkState::response(130, a));
        });
        return req;
    }
    QVNasRequestInfoPtr qvNasCloseSearchForMultiRequest(const QVNasRequestInfoPtr &r,
                                                        QVNasCompletionBlock c) override {
        // The receiver goes at once, before the close is answered. A null request removes nothing
        // but is answered all the same.
        if (r) {
            std::lock_guard lock(m_s->mu);
            m_s->searches.remove(r->clientCommandSeq);
        }
        return m_s->answer("qvNasCloseSearchForMultiRequest", 131, {v(r)}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasGetFileAttrWithPathInfo(const QVNasPathInfoPtr &p,
                                                     QVNasCompletionBlock c) override {
        return m_s->answer("qvNasGetFileAttrWithPathInfo", 70, {v(p)}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasCopyToWithFromInfo(const QVNasPathInfoPtr &from, const QVNasPathInfoPtr &to,
                                                QVNasCopyMoveProgressBlock progress,
                                                QVNasCompletionBlock c) override {
        return operate("qvNasCopyToWithFromInfo", 135, from, to, std::move(progress), std::move(c));
    }
    QVNasRequestInfoPtr qvNasMoveToWithFromInfo(const QVNasPathInfoPtr &from, const QVNasPathInfoPtr &to,
                                                QVNasCopyMoveProgressBlock progress,
                                                QVNasCompletionBlock c) override {
        return operate("qvNasMoveToWithFromInfo", 136, from, to, std::move(progress), std::move(c));
    }
    void qvNasCancelOperateTaskWithRequest(const QVNasRequestInfoPtr &r, QVNasCompletionBlock c) override {
        // The progress callback is dropped at once; the copy or move itself still answers its own
        // completion.
        if (r) {
            std::lock_guard lock(m_s->mu);
            m_s->operations.remove(r->clientCommandSeq);
        }
        m_s->answer("qvNasCancelOperateTaskWithRequest", 137, {v(r)}, std::move(c));
    }
    // Answers directly, without script or responder. Bucket 7, path "/a b/c.jpg" and token 42 give
    // "/7/a%20b/c.jpg?KID=42" followed by the fixed last parameter. A null path object, an empty
    // path or a zero token gives an empty string.
    QString qvNasGetFileUriByToken(const QVNasPathInfoPtr &p) override {
        m_s->record("qvNasGetFileUriByToken", {v(p)});
        int64_t token;
        {
            std::lock_guard lock(m_s->mu);
            token = m_s->token;
        }
        if (!p || p->operatePath.isEmpty() || token == 0) return QStringLiteral("");
        QString path = p->operatePath;
        if (path.startsWith('/')) path.remove(0, 1);
        // "*" and "/" stay as they are, so folders remain path parts, while "~", which Qt would
        // leave alone, becomes %7E.
        const QByteArray enc = path.toUtf8().toPercentEncoding("*/", "~");
        return "/" + QString::number(p->operateBucketId) + "/" + QString::fromLatin1(enc) +
               "?KID=" + QString::number(token) + "&ssig=abcdefghij";
    }
    QVNasRequestInfoPtr qvNasGetHideSpaceEnable(QVNasCompletionBlock c) override {
        return m_s->answer("qvNasGetHideSpaceEnable", 175, {}, std::move(c));
    }
    void qvNasTurnOnHideSpace(QVNasCompletionBlock c) override {
        m_s->answer("qvNasTurnOnHideSpace", 176, {}, std::move(c));
    }
    void qvNasGetHideSpacePasswordStatus(QVNasCompletionBlock c) override {
        m_s->answer("qvNasGetHideSpacePasswordStatus", 177, {}, std::move(c));
    }
    void qvNasSetHideSpacePassword(const QString &pw, QVNasCompletionBlock c) override {
        m_s->answer("qvNasSetHideSpacePassword", 178, {pw}, std::move(c));
    }
    void qvNasGetHideSpaceInfo(QVNasCompletionBlock c) override {
        m_s->answer("qvNasGetHideSpaceInfo", 183, {}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasGetRouterSmsVerifyCode(QVNasCompletionBlock c) override {
        return m_s->answer("qvNasGetRouterSmsVerifyCode", 179, {}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasResetHideSpacePasswordByVerifyCode(const QString &code, const QString &pw,
                                                                QVNasCompletionBlock c) override {
        return m_s->answer("qvNasResetHideSpacePasswordByVerifyCode", 180, {code, pw}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasLoginHideSpaceByPassword(const QString &pw, QVNasCompletionBlock c) override {
        return m_s->answer("qvNasLoginHideSpaceByPassword", 181, {pw}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasLogoutHideSpace(QVNasCompletionBlock c) override {
        return m_s->answer("qvNasLogoutHideSpace", 182, {}, std::move(c));
    }
    // The recycle bin: 202 to 204 report the answer's `bytes` as entries done (of the last) first.
    QVNasRequestInfoPtr qvNasRecycleGetFileListByStartIndex(int32_t start, int32_t count,
                                                            QVNasCompletionBlock c) override {
        return m_s->answer("qvNasRecycleGetFileListByStartIndex", 201, {start, count}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasRecycleRestoreFileList(const QList<QVNasRecycleFileInfoPtr> &list,
                                                    QVNasTransportProgressBlock progress,
                                                    QVNasCompletionBlock c) override {
        return transfer("qvNasRecycleRestoreFileList", 202, {v(list)}, std::move(progress), std::move(c));
    }
    QVNasRequestInfoPtr qvNasRecycleDeleteFileList(const QList<QVNasRecycleFileInfoPtr> &list,
                                                   QVNasTransportProgressBlock progress,
                                                   QVNasCompletionBlock c) override {
        return transfer("qvNasRecycleDeleteFileList", 203, {v(list)}, std::move(progress), std::move(c));
    }
    QVNasRequestInfoPtr qvNasRecycleEmpty(QVNasTransportProgressBlock progress,
                                          QVNasCompletionBlock c) override {
        return transfer("qvNasRecycleEmpty", 204, {}, std::move(progress), std::move(c));
    }

    // The local check runs at once here (the framework runs it on its worker): a refusal is answered on the
    // next turn, and neither recorded nor taken from the script (nothing was sent).
    QVNasRequestInfoPtr qvNasDownloadFileToLocalPath(const QString &localPath, const QVNasPathInfoPtr &p,
                                                     QVNasTransportProgressBlock progress,
                                                     QVNasCompletionBlock c, QVNasLocalCheck check,
                                                     QVNasLane) override {
        if (auto refused = refusedByCheck(51, check, c)) return refused;
        return transfer("qvNasDownloadFileToLocalPath", 51, {localPath, v(p)}, std::move(progress),
                        std::move(c));
    }
    QVNasRequestInfoPtr qvNasCancelDownloadFileWithRequest(const QVNasRequestInfoPtr &r,
                                                           QVNasCompletionBlock c) override {
        // The transfer is off the under-way list now, not when its own completion comes; that
        // later removal finds nothing.
        if (r) m_s->transferEnded(r->clientCommandSeq);
        return m_s->answer("qvNasCancelDownloadFileWithRequest", 346, {v(r)}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasFilePathUploadWithData(const QVNasUploadDataInfoPtr &d,
                                                    QVNasTransportProgressBlock progress,
                                                    QVNasCompletionBlock c, QVNasLocalCheck check,
                                                    QVNasLane) override {
        if (auto refused = refusedByCheck(119, check, c)) return refused;
        return transfer("qvNasFilePathUploadWithData", 119, {v(d)}, std::move(progress), std::move(c));
    }
    QVNasRequestInfoPtr qvNasDeleteListCbWithList(const QList<QVNasPathInfoPtr> &list,
                                                  QVNasTransportProgressBlock progress,
                                                  QVNasCompletionBlock c) override {
        // The whole list becomes one argument: args.value(0) is a list whose elements each hold a
        // path.
        QVariantList paths;
        for (const QVNasPathInfoPtr &p : list) paths << v(p);
        return transfer("qvNasDeleteListCbWithList", 167, {QVariant(paths)}, std::move(progress),
                        std::move(c));
    }
    QVNasRequestInfoPtr qvNasCloseUploadOperateWithRequest(const QVNasRequestInfoPtr &r,
                                                           QVNasCompletionBlock c) override {
        if (r) m_s->transferEnded(r->clientCommandSeq);
        return m_s->answer("qvNasCloseUploadOperateWithRequest", 346, {v(r)}, std::move(c));
    }

  private:
    // Copy and move. The call is recorded first, and next() is asked without the arguments, so a
    // responder sees an empty list here. Progress runs on a worker and looks its callback up for
    // each step, so a cancel in between stops the steps that are left; the completion is delivered
    // in either case.
    QVNasRequestInfoPtr operate(const QString &m, int32_t command, const QVNasPathInfoPtr &from,
                                const QVNasPathInfoPtr &to, QVNasCopyMoveProgressBlock progress,
                                QVNasCompletionBlock c) {
        m_s->record(m, {v(from), v(to)});
        const FakeAnswer a = m_s->next(m);
        auto req = m_s->request(command);
        {
            std::lock_guard lock(m_s->mu);
            m_s->operations.insert(req->clientCommandSeq, std::move(progress));
        }
        auto s = m_s;
        if (a.hold) {
            // A device that has got that far and not finished: the progress at once, on a worker; the
            // completion held (counted as held only once the progress has been reported).
            plat::WorkPool::global().async([s, req, a, m, command, c = std::move(c)] {
                // These steps run as soon as a worker is free, not on release: a test can see the
                // progress and then cancel or release the operation.
                for (const QVNasOperateProgressInfoPtr &p : a.progress) {
                    QVNasCopyMoveProgressBlock cb;
                    {
                        std::lock_guard lock(s->mu);
                        cb = s->operations.value(req->clientCommandSeq);
                    }
                    if (cb) cb(req, p);
                }
                // The answer says hold, so this call parks the delivery instead of posting it; on
                // release it runs on main. The callback's entry stays until then, unless a cancel
                // removes it.
                s->schedule(m, a, [s, req, a, command, c] {
                    {
                        std::lock_guard lock(s->mu);
                        s->operations.remove(req->clientCommandSeq);
                    }
                    if (c) c(FakeFrameworkState::response(command, a));
                });
            });
            return req;
        }
        // Main, worker, main: the delay is served on main, the steps are reported from a worker,
        // and the completion is posted back only after the last of them, so it cannot overtake the
        // progress.
        m_s->schedule(m, a, [s, req, a, command, c = std::move(c)] {
            // Progress on a worker thread, as the framework reports it; then the answer on main.
            plat::WorkPool::global().async([s, req, a, command, c] {
                for (const QVNasOperateProgressInfoPtr &p : a.progress) {
                    QVNasCopyMoveProgressBlock cb;
                    {
                        std::lock_guard lock(s->mu);
                        cb = s->operations.value(req->clientCommandSeq);
                    }
                    if (cb) cb(req, p);
                }
                {
                    std::lock_guard lock(s->mu);
                    s->operations.remove(req->clientCommandSeq);
                }
                plat::MainQueue::post([a, command, c] {
                    if (c) c(FakeFrameworkState::response(command, a));
                });
            });
        });
        return req;
    }
    // A local check's refusal answers the request with its code, nothing recorded as sent (null: it passed).
    QVNasRequestInfoPtr refusedByCheck(int32_t command, const QVNasLocalCheck &check,
                                       QVNasCompletionBlock &c) {
        // No check counts as passed. `c` is taken by reference and moved from only on refusal;
        // when the result is null the caller still has it and passes it on to transfer().
        const int64_t code = check ? check() : 0;
        if (code == 0) return nullptr;
        // A refusal still spends a sequence number, but makes no entry in transfersOut.
        auto req = m_s->request(command);
        plat::MainQueue::post([command, code, c = std::move(c)] {
            if (c) c(FakeFrameworkState::response(command, FakeAnswer().withCode(code)));
        });
        return req;
    }
    // A download, upload or delete list: the answer's steps to the progress callback on a worker, then the
    // completion.
    QVNasRequestInfoPtr transfer(const QString &m, int32_t command, const QVariantList &args,
                                 QVNasTransportProgressBlock progress, QVNasCompletionBlock c) {
        // Transfers take their answer before the call is recorded, as answer() does, and place()
        // records it later. The usual order is record, hold, steps, end; with bytesFirst it is
        // steps, record, hold, end.
        const FakeAnswer a = m_s->next(m, args);
        auto req = m_s->request(command);
        {
            // Entered before the call is recorded, so a counted call that has neither ended nor
            // been cancelled also shows in transfersUnderWay.
            std::lock_guard lock(m_s->mu);
            m_s->transfersOut.insert(req->clientCommandSeq, {m, args});
        }
        // Weak, because the lambdas may lie in this state's own held list, where a strong
        // reference would keep the state alive in a circle.
        std::weak_ptr<FakeFrameworkState> state = m_s;
        const auto bytes = [req, a, progress = std::move(progress)] {
            // A negative total means the last step's figure: bytes {10, 50, 100} report 10, 50 and
            // 100 of 100. Without bytes there are no progress calls. Steps without a status of
            // their own get 1, so statuses {3} gives 3, 1, 1.
            const int64_t total = a.total >= 0 ? a.total : (a.bytes.isEmpty() ? 0 : a.bytes.last());
            for (qsizetype i = 0; i < a.bytes.size(); ++i)
                if (progress) progress(req, i < a.statuses.size() ? a.statuses[i] : 1, a.bytes[i], total);
        };
        const auto end = [a, command, state, c = std::move(c), seq = req->clientCommandSeq] {
            plat::MainQueue::post([a, command, c, state, seq] {
                // Ended before the completion runs, so a completion that asks transfersUnderWay no
                // longer finds its own transfer. If the state is gone, the completion is still
                // called.
                if (const auto s = state.lock()) s->transferEnded(seq);
                if (c) c(FakeFrameworkState::response(command, a));
            });
        };
        // The steps are reported at once, even for a held answer, and the call is recorded only
        // afterwards: seeing it counted means the progress is through. If the state has gone by
        // then, nothing is placed and no completion follows.
        if (a.bytesFirst) {
            plat::WorkPool::global().async([m, args, a, state, bytes, end] {
                bytes();
                if (const auto s = state.lock())
                    s->place(m, args, a, [end] { plat::WorkPool::global().async(end); });
            });
            return req;
        }
        // Here hold and delay come before the steps, so a held transfer reports nothing until it
        // is released. Both parts run in one worker job, which keeps the end behind the last step.
        m_s->place(m, args, a, [bytes, end] {
            plat::WorkPool::global().async([bytes, end] {
                bytes();
                end();
            });
        });
        return req;
    }
    FakeFrameworkStatePtr m_s;
};

class FakeDeviceUserService final : public QVNasDeviceUserService {
  public:
    explicit FakeDeviceUserService(FakeFrameworkStatePtr s) : m_s(std::move(s)) {}
    void qvNasLoginDeviceWithIp(const QString &ip, const QString &authCode) override {
        const QString m = "qvNasLoginDeviceWithIp";
        m_s->record(m, {ip, authCode});
        const FakeAnswer a = m_s->next(m);
        QVNasLoginDeviceListenerBlock ok;
        QVNasLoginDeviceErrorBlock err;
        {
            // The listeners in place when the request is made get the result; setting others
            // before the delivery changes nothing for it.
            std::lock_guard lock(m_mu);
            ok = m_loginListener;
            err = m_loginError;
        }
        // Code 0: the listener with responseData as the session token; else the error with the code as type.
        m_s->schedule(m, a, [a, ok, err] {
            if (a.responseCode == 0) {
                if (ok) ok(a.responseData.toLongLong());
            } else if (err) {
                err(a.responseCode);
            }
        });
    }
    void qvNasGetDeviceUserInfoList(QVNasCompletionBlock c) override {
        m_s->answer("qvNasGetDeviceUserInfoList", 50, {}, std::move(c));
    }
    void qvNasLogoutDevice(QVNasCompletionBlock c) override {
        m_s->answer("qvNasLogoutDevice", 14, {}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasGetDeviceVersion(QVNasCompletionBlock c) override {
        return m_s->answer("qvNasGetDeviceVersion", 18, {}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasGetUserSpaceInfo(QVNasCompletionBlock c) override {
        return m_s->answer("qvNasGetUserSpaceInfo", 117, {}, std::move(c));
    }
    // Answered at once from the set given to setModuleSupport; script, responder and default play
    // no part.
    bool qvNasGetModuleSupportFlag(int64_t type) override {
        m_s->record("qvNasGetModuleSupportFlag", {qint64(type)});
        std::lock_guard lock(m_s->mu);
        return m_s->modules.contains(type);
    }
    // Made on first use and then the same object for this service; the lock keeps two threads from
    // making two. It gets the shared state, so its calls land in the same list.
    QVNasStorageServicePtr qVNasStorageService() override {
        std::lock_guard lock(m_mu);
        if (!m_storageService) m_storageService = std::make_shared<FakeStorageService>(m_s);
        return m_storageService;
    }

  private:
    FakeFrameworkStatePtr m_s;
};

class FakeDeviceManagerService final : public QVNasDeviceManagerService {
  public:
    explicit FakeDeviceManagerService(FakeFrameworkStatePtr s) : m_s(std::move(s)) {}
    QVNasRequestInfoPtr qvNasQRCodeServiceInitCompletion(QVNasCompletionBlock c) override {
        return m_s->answer("qvNasQRCodeServiceInitCompletion", 332, {}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasQRCodeServiceCreateCompletion(QVNasCompletionBlock c) override {
        return m_s->answer("qvNasQRCodeServiceCreateCompletion", 333, {}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasQRCodeServiceStartRequestCompletion(QVNasCompletionBlock c) override {
        return m_s->answer("qvNasQRCodeServiceStartRequestCompletion", 334, {}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasqvQRCodeServiceOpenAuthCodeListenerWithAuthId(const QString &authId,
                                                                           QVNasRefreshTokenBlock h,
                                                                           QVNasCompletionBlock c) override {
        {
            // Stored before the answer is scheduled: fireAuthCode works even while the
            // registration's own answer is held.
            std::lock_guard lock(m_s->mu);
            m_s->authCodeHandler = std::move(h);  // the newest registration wins
        }
        return m_s->answer("qvNasqvQRCodeServiceOpenAuthCodeListenerWithAuthId", 336, {authId}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasqvQRCodeServiceOpenUserInfoListenerWithAuthId(const QString &authId,
                                                                           QVNasServiceUserBlock h,
                                                                           QVNasCompletionBlock c) override {
        {
            std::lock_guard lock(m_s->mu);
            m_s->userInfoHandler = std::move(h);
        }
        return m_s->answer("qvNasqvQRCodeServiceOpenUserInfoListenerWithAuthId", 337, {authId}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasqvQRCodeServiceReleaseCompletion(QVNasCompletionBlock c) override {
        return m_s->answer("qvNasqvQRCodeServiceReleaseCompletion", 338, {}, std::move(c));
    }

  private:
    FakeFrameworkStatePtr m_s;
};

class FakeFWOTAService final : public QVNasFWOTAService {
  public:
    explicit FakeFWOTAService(FakeFrameworkStatePtr s) : m_s(std::move(s)) {}
    QVNasRequestInfoPtr qvNasHasLatestFWVersionWithLanguage(const QString &language, const QString &ip,
                                                            QVNasCompletionBlock c) override {
        return m_s->answer("qvNasHasLatestFWVersionWithLanguage", 153, {language, ip}, std::move(c));
    }
    QVNasRequestInfoPtr qvNasSetUpgradeWithIp(const QString &ip, QVNasFirmwareProgressBlock progress,
                                              QVNasCompletionBlock c) override {
        const QString m = "qvNasSetUpgradeWithIp";
        m_s->record(m, {ip});
        const FakeAnswer a = m_s->next(m);
        auto req = m_s->request(154);
        // Fractions and completion are delivered together in one turn of main, not from a worker
        // as with copies and transfers. A held answer therefore keeps back its progress too.
        m_s->schedule(m, a, [req, a, progress = std::move(progress), c = std::move(c)] {
            for (double f : a.fractions)
                if (progress) progress(req, f);
            if (c) c(FakeFrameworkState::response(154, a));
        });
        return req;
    }

  private:
    FakeFrameworkStatePtr m_s;
};

class FakeInitDeviceTask final : public QVNasInitDeviceTaskManage {
  public:
    FakeInitDeviceTask(FakeFrameworkStatePtr s, int64_t status, const QString &ip)
        : QVNasInitDeviceTaskManage(status, ip), m_s(std::move(s)) {}
    void startTask(QVNasCompletionBlock c) override {
        const QString m = "startTask";
        m_s->record(m, {qint64(status()), deviceIp()});
        const FakeAnswer a = m_s->next(m);
        // Listener and status are read when the task starts; the delivery does not touch the task
        // object, which may be gone by then.
        const QVNasExecProgressBlock l = listener();
        const int64_t st = status();
        m_s->schedule(m, a, [a, l, st, c = std::move(c)] {
            for (double f : a.fractions) {
                auto info = std::make_shared<QVNasExecTaskProgressInfo>();
                info->deviceStatus = st;
                info->taskStatus = 1;
                // The fraction is cut to a whole number: 45.9 is reported as 45 of 100.
                info->currentProgress = static_cast<int64_t>(f);
                info->totalProgress = 100;
                if (l) l(info);
            }
            if (c) c(FakeFrameworkState::response(173, a));
        });
    }

  private:
    FakeFrameworkStatePtr m_s;
};

class FakeInitDeviceService final : public QVNasInitDeviceService {
  public:
    explicit FakeInitDeviceService(FakeFrameworkStatePtr s) : m_s(std::move(s)) {}
    QVNasInitDeviceTaskManagePtr createInitDeviceTask(int64_t status, const QString &ip) override {
        m_s->record("createInitDeviceTask", {qint64(status), ip});
        return std::make_shared<FakeInitDeviceTask>(m_s, status, ip);
    }

  private:
    FakeFrameworkStatePtr m_s;
};

class FakeDeviceConnectService final : public QVNasDeviceConnectService {
  public:
    FakeDeviceConnectService(FakeFrameworkStatePtr s, QVNasUserServicePtr user)
        : QVNasDeviceConnectService(std::move(user), PlainObject{}), m_s(std::move(s)) {}

    void qvNasConnect() override {
        m_s->record("qvNasConnect", {v(deviceInfo()), deviceBc()});
        // Codes of an earlier try are cleared at once, before the outcome of this one is known.
        m_tunnelError = 0;
        m_cloudCode = 0;
        FakeConnectOutcome o;
        QString at;
        {
            // With no outcome scripted, a default FakeConnectOutcome decides. Both values are
            // taken now, so later script changes do not affect this attempt.
            std::lock_guard lock(m_s->mu);
            if (!m_s->connects.isEmpty()) o = m_s->connects.takeFirst();
            at = m_s->connectedAt;
        }
        // Keeps the service alive until the delivery has run. It needs setSelf() to have been
        // called, which both create functions do right after construction.
        auto self = std::static_pointer_cast<FakeDeviceConnectService>(shared());
        plat::MainQueue::post([self, o, at] {
            if (o.kind == FakeConnectOutcome::Connected) {
                if (!at.isEmpty()) {
                    // A copy, so the record the caller passed in is not changed. The qualified
                    // call below goes past this class's override, which would record a
                    // setDeviceInfo nobody requested.
                    auto record = std::make_shared<QVNasDeviceInfo>();
                    if (const auto given = self->deviceInfo()) *record = *given;
                    record->ip = at;
                    self->QVNasDeviceConnectService::setDeviceInfo(record);
                }
                // Set before the listener is called, which may ask isConnected(). In the error
                // case the two codes are stored first for the same reason. An outcome of neither
                // kind calls no listener.
                self->m_connected = true;
                if (auto l = self->connectedListener()) l();
            } else if (o.kind == FakeConnectOutcome::Error) {
                self->m_tunnelError = o.tunnelError;
                self->m_cloudCode = o.cloudCode;
                if (auto e = self->errorListener()) e(o.failType, o.message);
            }
        });
    }
    int32_t lastTunnelError() const override { return m_tunnelError.load(); }
    int64_t lastCloudCode() const override { return m_cloudCode.load(); }
    void qvNasCancelConnect(QVNasCompletionBlock c) override {
        m_connected = false;
        m_s->answer("qvNasCancelConnect", 14, {}, std::move(c));
    }
    bool isConnected() const override { return m_connected.load(); }
    void qvNasDisconectDevice(QVNasCompletionBlock c) override {
        m_connected = false;
        m_s->answer("qvNasDisconectDevice", 14, {}, std::move(c));
    }
    void getDeviceStatus(QVNasCompletionBlock c) override {
        m_s->answer("getDeviceStatus", 20, {}, std::move(c));
    }
    void qvNasBindDevice(const QVNasDeviceInfoPtr &d, QVNasCompletionBlock c) override {
        m_s->answer("qvNasBindDevice", 15, {v(d)}, std::move(c));
    }
    void qvNasGetDeviceAuthCode(QVNasCompletionBlock c) override {
        m_s->answer("qvNasGetDeviceAuthCode", 0, {}, std::move(c));
    }
    void setIsHaveRebootDevice(bool on) override {
        m_s->record("setIsHaveRebootDevice", {on});
        QVNasDeviceConnectService::setIsHaveRebootDevice(on);
    }
    void setDeviceInfo(const QVNasDeviceInfoPtr &d) override {
        m_s->record("setDeviceInfo", {v(d)});
        QVNasDeviceConnectService::setDeviceInfo(d);
    }
    // This getter and the three after it make their service once, under a lock, and return the
    // same one afterwards.
    QVNasInitDeviceServicePtr getInitDeviceService() override {
        std::lock_guard lock(m_mu);
        if (!m_initDeviceService) m_initDeviceService = std::make_shared<FakeInitDeviceService>(m_s);
        return m_initDeviceService;
    }
    QVNasDeviceUserServicePtr getDeviceUserService() override {
        std::lock_guard lock(m_mu);
        if (!m_deviceUserService) m_deviceUserService = std::make_shared<FakeDeviceUserService>(m_s);
        return m_deviceUserService;
    }
    QVNasDeviceManagerServicePtr getDeviceManagerService() override {
        std::lock_guard lock(m_mu);
        if (!m_deviceManagerService) m_deviceManagerService = std::make_shared<FakeDeviceManagerService>(m_s);
        return m_deviceManagerService;
    }
    QVNasFWOTAServicePtr getFWOTAService() override {
        std::lock_guard lock(m_mu);
        if (!m_fwOtaService) m_fwOtaService = std::make_shared<FakeFWOTAService>(m_s);
        return m_fwOtaService;
    }
    // Runs the listener directly on the caller's thread. Flag and cause are set first so the
    // listener can read them; whether the service was connected is not asked.
    void fireDisconnected(DropCause cause) {
        m_connected = false;
        setLastDropCause(cause);
        if (auto d = disconnectedListener()) d();
    }
    // Weak, since a strong reference to itself would never let the service go.
    void setSelf(const std::shared_ptr<FakeDeviceConnectService> &self) { m_self = self; }

  private:
    std::shared_ptr<QVNasDeviceConnectService> shared() const { return m_self.lock(); }
    FakeFrameworkStatePtr m_s;
    // Atomic because the main thread writes them on delivery while other threads may read them
    // without a lock.
    std::atomic<bool> m_connected{false};
    std::atomic<int32_t> m_tunnelError{0};
    std::atomic<int64_t> m_cloudCode{0};
    std::weak_ptr<FakeDeviceConnectService> m_self;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------

FakeFramework::FakeFramework() : m_state(std::make_shared<FakeFrameworkState>(this)) {}

FakeFramework::~FakeFramework() {
    // Recorded arguments and held answers may hold services, which hold the state: drop them all here.
    QList<FakeCall> calls;
    // Swapped into locals declared outside the locked block, so their contents are destroyed after
    // mu is released. Freeing a callback or argument can free a service or whatever a lambda
    // captured, and none of that should run under the lock.
    QList<FakeFrameworkState::Held> held;
    QMap<int32_t, QVNasResultBatchBlock> searches;
    QMap<int32_t, QVNasCopyMoveProgressBlock> operations;
    QVNasRefreshTokenBlock authCode;
    QVNasServiceUserBlock userInfo;
    {
        std::lock_guard lock(m_state->mu);
        // From here on a queued start answer no longer touches this object.
        m_state->framework = nullptr;
        calls.swap(m_state->calls);
        held.swap(m_state->held);
        searches.swap(m_state->searches);
        operations.swap(m_state->operations);
        std::swap(authCode, m_state->authCodeHandler);
        std::swap(userInfo, m_state->userInfoHandler);
        m_state->scripted.clear();
        m_state->defaults.clear();
        m_state->responder = nullptr;
    }
}

// Each call adds one answer for one request, so two calls script two requests in turn. An answer
// that should stay belongs in setDefaultAnswer.
void FakeFramework::script(const QString &method, const FakeAnswer &answer) {
    std::lock_guard lock(m_state->mu);
    m_state->scripted[method].append(answer);
}
void FakeFramework::setDefaultAnswer(const QString &method, const FakeAnswer &answer) {
    std::lock_guard lock(m_state->mu);
    m_state->defaults[method] = answer;
}
// An empty responder takes the present one away; next() tests it before the call.
void FakeFramework::setResponder(Responder responder) {
    std::lock_guard lock(m_state->mu);
    m_state->responder = std::move(responder);
}
void FakeFramework::scriptConnect(const FakeConnectOutcome &outcome) {
    std::lock_guard lock(m_state->mu);
    m_state->connects.append(outcome);
}
// An empty address leaves the device record on connecting as it was given.
void FakeFramework::setConnectedAddress(const QString &ip) {
    std::lock_guard lock(m_state->mu);
    m_state->connectedAt = ip;
}
void FakeFramework::setModuleSupport(const QSet<int64_t> &moduleTypes) {
    std::lock_guard lock(m_state->mu);
    m_state->modules = moduleTypes;
}
void FakeFramework::setSessionToken(int64_t token) {
    std::lock_guard lock(m_state->mu);
    m_state->token = token;
}

QList<FakeCall> FakeFramework::calls() const {
    std::lock_guard lock(m_state->mu);
    QList<FakeCall> copy = m_state->calls;
    copy.detach();  // a copy of its own, made under the lock: requests also come from workers
    return copy;
}
QStringList FakeFramework::callNames() const {
    QStringList out;
    for (const FakeCall &c : calls()) out.append(c.method);
    return out;
}
int FakeFramework::callCount(const QString &method) const {
    return static_cast<int>(callNames().count(method));
}
// Searched from the back. Without a match the result is an empty FakeCall, whose args.value(n)
// yields invalid values and does not fail.
FakeCall FakeFramework::lastCall(const QString &method) const {
    const QList<FakeCall> all = calls();
    for (auto it = all.crbegin(); it != all.crend(); ++it)
        if (it->method == method) return *it;
    return {};
}
void FakeFramework::clearCalls() {
    std::lock_guard lock(m_state->mu);
    m_state->calls.clear();
}

// QMap orders by sequence number, so the oldest transfer comes first.
QList<FakeCall> FakeFramework::transfersUnderWay() const {
    std::lock_guard lock(m_state->mu);
    QList<FakeCall> out = m_state->transfersOut.values();
    out.detach();
    return out;
}
int FakeFramework::heldCount() const {
    std::lock_guard lock(m_state->mu);
    return static_cast<int>(m_state->held.size());
}
// An empty name matches the oldest held delivery of any method, otherwise the oldest of that
// method is taken; later ones stay. False means nothing matched.
bool FakeFramework::releaseHeld(const QString &method) {
    std::function<void()> deliver;
    {
        std::lock_guard lock(m_state->mu);
        for (qsizetype i = 0; i < m_state->held.size(); ++i) {
            if (method.isEmpty() || m_state->held[i].method == method) {
                deliver = std::move(m_state->held[i].deliver);
                m_state->held.removeAt(i);
                break;
            }
        }
    }
    if (!deliver) return false;
    plat::MainQueue::post(std::move(deliver));  // still after the caller's turn, on main
    return true;
}
void FakeFramework::releaseAllHeld() {
    // Each round removes one entry until none is left. The deliveries run later on main, so
    // requests they make then are not covered by this release.
    while (releaseHeld()) {
    }
}

void FakeFramework::fireDisconnected(QVNasDeviceConnectService::DropCause cause) {
    // Works on a copy of the list, so a listener may create services meanwhile. The cast leaves
    // out services that are not fakes.
    for (const QVNasDeviceConnectServicePtr &s : deviceConnectServices())
        if (auto f = std::dynamic_pointer_cast<FakeDeviceConnectService>(s)) f->fireDisconnected(cause);
}
void FakeFramework::fireAuthCode(const QString &refreshToken, int64_t expiry) {
    QVNasRefreshTokenBlock h;
    {
        std::lock_guard lock(m_state->mu);
        // Taken out under the lock and called outside it; a second fire does nothing until a new
        // listener is registered. The call runs on the caller's thread, not through the main
        // queue.
        h = std::exchange(m_state->authCodeHandler, nullptr);  // once, then dropped
    }
    if (h) h(refreshToken, expiry);
}
void FakeFramework::fireScanUserInfo(const QVNasServiceUserInfoPtr &user) {
    QVNasServiceUserBlock h;
    {
        std::lock_guard lock(m_state->mu);
        h = std::exchange(m_state->userInfoHandler, nullptr);
    }
    if (h) h(user);
}
void FakeFramework::fireUSBBackupInfoListChange(const QList<QVNasUSBInfoPtr> &list) {
    // Without a delegate the event is dropped.
    if (auto *d = delegate()) d->qvNasClientUSBBackupInfoListChange(list);
}
void FakeFramework::fireUserStatusChanged(int32_t status) {
    if (auto *d = delegate()) d->qvNasClientUserStatusChangedListen(status);
}

// Starting takes effect with the answer, not with the request: until a first start is delivered,
// the create functions still see a framework that is not started. Code 0 sets the flag, any other
// code clears it.
void FakeFramework::qvSdkStartService(QVNasCompletionBlock completion) {
    const QString m = "qvSdkStartService";
    m_state->record(m, {});
    const FakeAnswer a = m_state->next(m);
    auto s = m_state;
    m_state->schedule(m, a, [s, a, completion = std::move(completion)] {
        {
            std::lock_guard lock(s->mu);
            // mu is held across the check and the call, so the destructor, which clears the
            // pointer under the same lock, cannot pass in between.
            if (s->framework) s->framework->setStarted(a.responseCode == 0);
        }
        // After the flag, so the completion can create services at once.
        if (completion) completion(FakeFrameworkState::response(1, a));
    });
}
void FakeFramework::qvSdkStopService(QVNasCompletionBlock completion) {
    m_state->answer("qvSdkStopService", 2, {}, std::move(completion));
}

QVNasAccountServicePtr FakeFramework::createAccountService() {
    // Recorded ahead of the started check, so an attempt that is turned away still shows in the
    // calls. The same holds for the other create functions.
    m_state->record("createAccountService", {});
    if (!isStartService()) noStartServiceThrow();
    return keep(m_qvNasAccountServicList,
                QVNasAccountServicePtr(std::make_shared<FakeAccountService>(m_state)));
}
QVNasUserServicePtr FakeFramework::createUserServiceByAccessToken(const QString &accessToken) {
    m_state->record("createUserServiceByAccessToken", {accessToken});
    if (!isStartService()) noStartServiceThrow();
    return keep(m_qvNasUserServiceList,
                QVNasUserServicePtr(std::make_shared<FakeUserService>(m_state, accessToken)));
}
QVNasDeviceConnectServicePtr FakeFramework::createDeviceConnectServiceByUserService(
    const QVNasUserServicePtr &userService, const QString &bcCode) {
    // The recorded user service is kept alive by the call list until clearCalls or the framework's
    // destructor.
    m_state->record("createDeviceConnectServiceByUserService", {v(userService), bcCode});
    if (!isStartService()) noStartServiceThrow();
    auto s = std::make_shared<FakeDeviceConnectService>(m_state, userService);
    // Needed before the first qvNasConnect, which takes its own shared pointer from it.
    s->setSelf(s);
    s->setDeviceBc(bcCode);
    return keep(m_qvNasDeviceConnectServiceList, QVNasDeviceConnectServicePtr(s));
}
QVNasDeviceConnectServicePtr FakeFramework::createDeviceConnectServiceByUserService(
    const QVNasUserServicePtr &userService, const QVNasDeviceInfoPtr &deviceInfo) {
    m_state->record("createDeviceConnectServiceByUserService", {v(userService), v(deviceInfo)});
    if (!isStartService()) noStartServiceThrow();
    auto s = std::make_shared<FakeDeviceConnectService>(m_state, userService);
    s->setSelf(s);
    // Called on the base, so the list shows the create call alone and no setDeviceInfo beside it.
    s->QVNasDeviceConnectService::setDeviceInfo(deviceInfo);
    return keep(m_qvNasDeviceConnectServiceList, QVNasDeviceConnectServicePtr(s));
}

// A copy made under the list's own lock; callers may go through it while services are being
// created.
QList<QVNasAccountServicePtr> FakeFramework::accountServices() const {
    std::lock_guard lock(m_listMu);
    return m_qvNasAccountServicList;
}
QList<QVNasUserServicePtr> FakeFramework::userServices() const {
    std::lock_guard lock(m_listMu);
    return m_qvNasUserServiceList;
}
QList<QVNasDeviceConnectServicePtr> FakeFramework::deviceConnectServices() const {
    std::lock_guard lock(m_listMu);
    return m_qvNasDeviceConnectServiceList;
}
