// The checks of a new hidden-space password and of an SMS code, as the alert, the reset window and the
// lock screen's set panel apply them. Each answers the text key of the first failure, or an empty text.
#pragma once

#include <QString>

namespace hiddenrules {

constexpr int kMinPassword = 6;
constexpr int kMaxPassword = 32;

// Both entries equal, then 6 to 32 characters.
QString newPasswordError(const QString &password, const QString &confirmation);
// The unlock password: 6 to 32 characters.
QString passwordLengthError(const QString &password);
// The reset window: the code 4 to 7 characters, then the new password pair.
QString resetError(const QString &code, const QString &password, const QString &confirmation);

}  // namespace hiddenrules
