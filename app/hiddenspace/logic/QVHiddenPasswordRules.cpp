/*
 * Checks run in a fixed order and stop at the first failure, resetError handing over to
 * newPasswordError and that to passwordLengthError.
 */
#include "hiddenspace/logic/QVHiddenPasswordRules.h"

namespace hiddenrules {

QString passwordLengthError(const QString &password) {
    // QString counts UTF-16 units, so a character outside the basic plane counts as two.
    const auto n = password.size();
    return n >= kMinPassword && n <= kMaxPassword ? QString()
                                                  : QStringLiteral("QV_Private_Password_Length_Error");
}

QString newPasswordError(const QString &password, const QString &confirmation) {
    // Compared first: entries of 40 and 2 characters report the mismatch, not the length.
    if (password != confirmation) return QStringLiteral("QV_Login_Prompt_Password_Not_Match");
    return passwordLengthError(password);
}

QString resetError(const QString &code, const QString &password, const QString &confirmation) {
    if (code.size() < 4 || code.size() > 7) return QStringLiteral("验证码应为4~7位数字");
    return newPasswordError(password, confirmation);
}

}  // namespace hiddenrules
