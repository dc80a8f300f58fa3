/*
 * Forwards account calls and sign-outs to the one pair of hooks last installed.
 */
#include "session/QVAccountRoad.h"

namespace QVAccountRoad {

namespace {

struct Road {
    Call call;
    std::function<void()> signedOut;
};

Road &road() {
    // Built on first use, so install() can run during another file's static initialisation.
    static Road r;
    return r;
}

}  // namespace

void install(Call c, std::function<void()> signedOut) {
    road() = Road{std::move(c), std::move(signedOut)};
}

void call(Send send, QVNasCompletionBlock done) {
    if (road().call) return road().call(std::move(send), std::move(done));
    send(std::move(done));
}

void signedOut() {
    // With no hook installed, a sign-out does nothing here.
    if (road().signedOut) road().signedOut();
}

}  // namespace QVAccountRoad
