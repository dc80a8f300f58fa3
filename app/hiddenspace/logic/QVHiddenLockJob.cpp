/*
 * Turns one step of the lock flow into a storage-service call, and the outcome back into a flow
 * reply. sendFor picks the call for the step's request and wraps it as the send function handed to
 * QVRequestJob. The reader given beside it reduces the response to a QVHiddenLockAnswer. Once the
 * job has its result, replyTo passes the code, and for some requests a field of that answer, to
 * the flow method matching the same request. The request kind is therefore kept in the job from
 * construction on.
 */
#include "hiddenspace/logic/QVHiddenLockJob.h"

#include "model/QVNasDeviceUserInfo.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVReplyData.h"

namespace {

using Request = QVHiddenLockFlow::Request;
using Progress = std::function<void(qint64, qint64)>;

QVNasStorageServicePtr storage() {
    return QVSingletonInterfaceManage::sharedManager().qVNasStorageService();
}

QVHiddenLockJob::Send sendFor(const QVHiddenLockFlow::Step &step) {
    switch (step.request) {
        case Request::Enabled:
            // The service is looked up inside the closure, so it is fetched when the request is
            // sent, not when the job is made.
            return
                [](QVJobDone done, Progress) { return storage()->qvNasGetHideSpaceEnable(std::move(done)); };
        case Request::SwitchOn:
            return [](QVJobDone done, Progress) {
                storage()->qvNasTurnOnHideSpace(std::move(done));
                // This call's result is not used as a request handle, so the job is given an empty
                // one.
                return QVNasRequestInfoPtr();
            };
        case Request::Status:
            return [](QVJobDone done, Progress) {
                storage()->qvNasGetHideSpacePasswordStatus(std::move(done));
                return QVNasRequestInfoPtr();
            };
        case Request::SetPassword:
            // The password is copied into the closure because step is only a reference and may be
            // gone by the time the closure runs.
            return [password = step.password](QVJobDone done, Progress) {
                storage()->qvNasSetHideSpacePassword(password, std::move(done));
                return QVNasRequestInfoPtr();
            };
        case Request::Login:
            return [password = step.password](QVJobDone done, Progress) {
                return storage()->qvNasLoginHideSpaceByPassword(password, std::move(done));
            };
        case Request::Info:
            return [](QVJobDone done, Progress) {
                storage()->qvNasGetHideSpaceInfo(std::move(done));
                return QVNasRequestInfoPtr();
            };
        case Request::Logout:
            return [](QVJobDone done, Progress) { return storage()->qvNasLogoutHideSpace(std::move(done)); };
        case Request::Reset:
            return [code = step.code, password = step.password](QVJobDone done, Progress) {
                return storage()->qvNasResetHideSpacePasswordByVerifyCode(code, password, std::move(done));
            };
        case Request::None:
            break;
    }
    // Nothing to send: the job ends at once without a response.
    return [](QVJobDone done, Progress) {
        done(nullptr);
        return QVNasRequestInfoPtr();
    };
}

}  // namespace

// The reader captures step.request rather than m_request, because the base class is constructed
// before the member is initialised.
QVHiddenLockJob::QVHiddenLockJob(const QVHiddenLockFlow::Step &step, QObject *parent)
    : QVRequestJob(
          sendFor(step),
          [request = step.request](const QVNasResponseInfoPtr &r) {
              QVHiddenLockAnswer a;
              if (request == Request::Info) {
                  // Set before the lookup, so that a success code without user details is turned
                  // into kQVNoResponseCode by codeFor.
                  a.wantsUser = true;
                  if (const auto user = qvReplyDataAnyCode<QVNasDeviceUserInfoPtr>(r)) {
                      a.hasUser = true;
                      a.userId = user->user_id;
                  }
              } else {
                  // A missing response or text that is not a number reads as no; "1" reads as yes
                  // and "0" as no.
                  a.yes = r && r->responseData.toLongLong() != 0;
              }
              return a;
          },
          parent),
      m_request(step.request) {
    setTimeoutMs(QVHiddenLockFlow::kRequestTimeoutMs);
}

QVHiddenLockFlow::Step QVHiddenLockJob::replyTo(QVHiddenLockFlow &flow) const {
    const int64_t c = code();
    switch (m_request) {
        case Request::Enabled:
            return flow.enabledReply(c, batch().yes);
        case Request::SwitchOn:
            return flow.switchOnReply(c);
        case Request::Status:
            return flow.statusReply(c, batch().yes);
        case Request::SetPassword:
            return flow.setReply(c);
        case Request::Login:
            return flow.loginReply(c);
        case Request::Info:
            // userId stays 0 when the response held no user, so the code has to be judged first.
            return flow.infoReply(c, batch().userId);
        case Request::Logout:
            // The logout reply takes no code: the flow is told the same thing whether the request
            // succeeded or failed.
            return flow.logoutReply();
        case Request::Reset:
            return flow.resetReply(c);
        case Request::None:
            break;
    }
    // With no request there is nothing to report, so the step only repeats the face the flow
    // already shows.
    QVHiddenLockFlow::Step s;
    s.face = flow.face();
    return s;
}
