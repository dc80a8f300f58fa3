#include "login/logic/QVLoginRules.h"

bool isPasswordLengthOk(const QString &password) {
    return password.size() >= kPasswordMinLength && password.size() <= kPasswordMaxLength;
}

bool loginButtonEnabledWhileTyping(const QString &phone, const QString &password) {
    return phone.size() >= kPhoneMinLengthWhileTyping && isPasswordLengthOk(password);
}

const char *loginButtonDisabledReasonKey(const QString &phone, const QString &password, bool phoneValid) {
    if (phone.size() < kPhoneMinLengthWhileTyping) return "QV_Login_Reason_Phone";
    if (password.isEmpty()) return "QV_Login_Remind_Enter_Password";
    if (!isPasswordLengthOk(password)) return "QV_Login_Reason_Password_Length";
    if (!phoneValid) return "QV_Admin_Invite_Error_Phonenumber";
    return nullptr;
}

PhoneLoginDecision decidePhoneLogin(const QString &password, bool networkEnabled, bool phoneValid,
                                    bool storedTokenValid) {
    if (password.isEmpty()) return {PhoneLoginDecision::Nothing, nullptr};
    if (!networkEnabled) return {PhoneLoginDecision::ShowError, "QV_Network_Remind_Anomaly"};
    if (!phoneValid) return {PhoneLoginDecision::ShowError, "QV_Admin_Invite_Error_Phonenumber"};
    // The rule, not a verdict: a password of the wrong length was never asked about.
    if (!isPasswordLengthOk(password))
        return {PhoneLoginDecision::ShowError, "QV_Login_Reason_Password_Length"};
    if (password == QLatin1String(kRememberedPasswordPlaceholder)) {
        if (storedTokenValid) return {PhoneLoginDecision::SignInByToken, nullptr};
        return {PhoneLoginDecision::AskForPassword, "QV_Login_Remind_Enter_Password"};
    }
    return {PhoneLoginDecision::SignInByPassword, nullptr};
}

bool rememberedSignInUnreachable(QVModuleCompletionCode code) {
    return code == QVModuleCompletion::kServiceNotStarted || code == QVModuleCompletion::kNoReply ||
           code == QVModuleCompletion::kServiceError || code == QVModuleCompletion::kServiceTimeout;
}

const char *rememberedSignInUnreachableKey(QVModuleCompletionCode code) {
    return code == QVModuleCompletion::kServiceError || code == QVModuleCompletion::kServiceTimeout
               ? "QV_Login_Remembered_Service_Failed"
               : "QV_Login_Remembered_Unreachable";
}

const char *signInFailureKey(QVModuleCompletionCode code) {
    switch (code) {
        // The account service refused the phone number and password (or the token).
        case QVModuleCompletion::kServiceRefused:
            return "QV_Login_Error_Check_Password";
        case QVModuleCompletion::kServiceNotStarted:  // the local service did not start
        case QVModuleCompletion::kServiceError:       // the account service answered with an error of its own
            return "QV_Login_Error_Service_Unavailable";
        // No usable reply: no route, a refused connection, an untrusted certificate, a stall.
        case QVModuleCompletion::kNoReply:
            return "QV_Login_Error_Network";
        case QVModuleCompletion::kServiceTimeout:
            return "QV_Tasklist_Error_Server_Timeout";
        // The password was accepted; the token the service then handed out was refused by it.
        case QVModuleCompletion::kIssuedTokenRefused:
            return "QV_Login_Error_Token_Refused";
        default:
            return "QV_Login_Error_Generic";
    }
}
