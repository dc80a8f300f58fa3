// The login window's rules without widgets: when the login button is enabled, what the login button does
// with the fields, and which text each sign-in outcome shows.
#pragma once

#include <QString>
#include <cstdint>

#include "session/QVModuleCompletion.h"

// Put in the secure password field while the stored access token is valid: a sign-in by token, never a
// password that is sent.
inline constexpr char kRememberedPasswordPlaceholder[] = "                ";  // 16 spaces

inline constexpr int kPasswordMinLength = 8;
inline constexpr int kPasswordMaxLength = 32;
inline constexpr int kPhoneMinLengthWhileTyping = 6;

bool isPasswordLengthOk(const QString &password);
// While typing: a phone of at least 6 characters and a password of 8 to 32 characters.
bool loginButtonEnabledWhileTyping(const QString &phone, const QString &password);
// Why the login button is disabled, said beside it: the text key of the first thing the user can fix (a
// phone too short, no password, a password of the wrong length, a phone the area code does not take),
// or null when nothing is missing.
const char *loginButtonDisabledReasonKey(const QString &phone, const QString &password, bool phoneValid);

struct PhoneLoginDecision {
    enum Kind {
        Nothing,           // an empty password
        ShowError,         // `key` goes into the error strip
        SignInByToken,     // the placeholder while a stored token is valid: the stored tokens sign in
        SignInByPassword,  // the fields go to the account service
        AskForPassword,    // the placeholder, but both stored tokens have expired: it is never sent
    };
    Kind kind = Nothing;
    const char *key = nullptr;
};

// The login button's checks in their order: empty password, network, phone valid for the area code,
// password length; then the sign-in.
PhoneLoginDecision decidePhoneLogin(const QString &password, bool networkEnabled, bool phoneValid,
                                    bool storedTokenValid);

// The text key of a password sign-in that ended with `code` (every code but kSignedIn, which opens the device
// choice): each failure says what the user can do about it.
const char *signInFailureKey(QVModuleCompletionCode code);

// A remembered sign-in that ended with `code` did not reach the sign-in service (no reply, or the service or
// the local one not available), or the service timed out: its tokens are kept, and it is worth trying again
// as it is. Every other answer of the service refuses the token (kServiceRefused) and ends it.
bool rememberedSignInUnreachable(QVModuleCompletionCode code);
// The text key of such a remembered sign-in's ending: not reached, or the service failed.
const char *rememberedSignInUnreachableKey(QVModuleCompletionCode code);
