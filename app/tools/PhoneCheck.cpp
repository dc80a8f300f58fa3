#include "tools/PhoneCheck.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <QtGlobal>

#include "platform/Log.h"

bool PhoneCheck::isMobileNumber(const QString &number, int64_t areaCode) {
    using i18n::phonenumbers::PhoneNumber;
    using i18n::phonenumbers::PhoneNumberUtil;
    // No number yet (the login window as it opens): no need to load the number library's tables.
    if (number.trimmed().isEmpty()) return false;
    const PhoneNumberUtil *util = PhoneNumberUtil::GetInstance();
    const std::string text = QStringLiteral("+%1%2").arg(areaCode).arg(number).toStdString();
    PhoneNumber parsed;
    const auto err = util->Parse(text, "ZZ", &parsed);  // "ZZ": no default region
    if (err != PhoneNumberUtil::NO_PARSING_ERROR) {
        // A number still being typed: the log file's, not the terminal's.
        PLAT_LOG(plat::LogLevel::Info, "QV_APP",
                 QStringLiteral("Mobile Number Error : parse error %1").arg(static_cast<int>(err)));
        return false;
    }
    return util->IsValidNumber(parsed);
}
