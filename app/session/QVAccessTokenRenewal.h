// The account's access token inside a session. The cloud hands it out with a lifetime ("exprect") and a
// session outlives it (a laptop connected to a remote device for hours reconnects with it), so it is
// renewed with the held refresh token: before it runs out (by the clock, and before any account call when
// it is due), and when an account call is refused because it has expired or is unknown. Callers that ask
// at the same time share one request.
//
// Every account call (one that carries the access token, or that the account service may refuse for it)
// takes one road, call(): renewed first when due, renewed once when refused for its token and then asked
// again. A call refused with a token that was renewed meanwhile is asked again with the new one, so calls
// refused together renew once. The session's state, which this file includes, takes the road through
// QVAccountRoad, where this file installs it.
//
// Only the service's verdict on the refresh token ends the sign-in, whatever the HTTP status it came with:
// its tokens are given up and the session says that the sign-in has expired. A reply that got nowhere, or
// a server's failure of its own without a verdict, keeps both tokens for a later try.
// Main thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "broker/QVNasBlocks.h"
#include "model/QVNasResponseInfo.h"

namespace QVAccessTokenRenewal {

// What the answer to a token request says.
enum class Verdict {
    Accepted,       // the token (code 0)
    Refused,        // a verdict on the token: refused, expired, unknown, codes never seen before too
    Unreachable,    // no reply came at all: no route, a refused connection, an untrusted certificate, a stall
    ServiceFailed,  // the service answered with a failure of its own: HTTP 5xx, its internal-error family,
                    // or a reply without its code
    ServiceTimeout,  // the service's own time-out (220001)
};
Verdict judgeTokenReply(const QVNasResponseInfoPtr &reply);

// An account call's code that says its access token was refused as expired or unknown.
bool accessTokenRefused(int64_t code);

// The service's verdict on a token, whatever the HTTP status of the reply that carries it: refused,
// expired, unknown, invalid.
bool tokenVerdict(int64_t code);

// Sends an account call on the road above. `send` makes the call with the access token held when it is
// called (the user service's). `done` hears the call's answer; when the refresh token was refused on the
// way, the call is not made (again) and `done` hears kQVSignInExpiredCode (the session says that the
// sign-in has expired). A renewal not answered leaves the call to go out with the held token, or its
// refusal to be heard as it came: a flaky network ends nothing.
void call(std::function<void(QVNasCompletionBlock)> send, QVNasCompletionBlock done);

// How a renewal ended.
enum class Outcome {
    Renewed,  // a new access token is in place
    Expired,  // the refresh token was refused: the sign-in has ended
    Kept,     // not answered (no reply, a server's failure): both tokens kept, tried again later
};

// Asks for a new access token with the held refresh token; on success it is in place (the account, its
// store when remembered, the user service). Callers while one runs for the same sign-in hear its answer;
// an answer that comes after a sign-out or another sign-in is Kept and changes nothing.
void renew(std::function<void(Outcome)> done);

// Puts an access token the service handed out in place, with its lifetime in seconds.
void takeAccessToken(const QString &token, double lifetimeSeconds);

// The user service holds a new access token (renewed, or signed in): sets the renewal by the clock for it
// (renewWhenDue) and posts kNotif_QVAccessTokenChangedNotification, on which a panel whose call was refused
// for its token asks again.
void accessTokenInPlace();

// Sets the renewal by the clock for the held access token: at the time due() becomes true (tried again
// every minute while it is not answered). None for a token whose lifetime was never learnt; the one set
// before is replaced. A renewal that finds no sign-in (signed out, expired) does nothing.
void renewWhenDue();
// Drops the renewal by the clock (a sign-out).
void stopRenewalByClock();

// The held access token runs out soon (within a minute, or a quarter of its lifetime when that is shorter)
// and a refresh token is held to renew it. An expiry never learnt is not due.
bool due();

}  // namespace QVAccessTokenRenewal
