// Where the session's state finds the account calls' road (QVAccessTokenRenewal::call) without including
// it: the renewal includes the state, so it installs itself here as the program loads. The state sends its
// own account calls (the bindable devices) through call() and tells signedOut() of a sign-out.
// Main thread only.
#pragma once

#include <functional>

#include "broker/QVNasBlocks.h"

namespace QVAccountRoad {

using Send = std::function<void(QVNasCompletionBlock)>;
using Call = std::function<void(Send, QVNasCompletionBlock)>;

void install(Call call, std::function<void()> signedOut);

// Sends on the installed road; none installed, the call goes out as it is.
void call(Send send, QVNasCompletionBlock done);
// A sign-out: what runs by the clock for the account stops.
void signedOut();

}  // namespace QVAccountRoad
