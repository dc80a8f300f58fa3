/*
 * Checks phone numbers per area code, by pattern on the text or by length alone. Both switches
 * know the same four codes and answer false for any other, so a new code belongs in both.
 */
#include "login/logic/QVUtils.h"

#include <QRegularExpression>

namespace {

bool matches(const QString &text, const char *pattern) {
    // The whole text must match; a bare $ would also accept a trailing newline.
    const QRegularExpression re(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)));
    return re.match(text).hasMatch();
}

}  // namespace

bool QVUtils::isMobileNumber(const QString &mobile, int64_t areaCode) {
    switch (areaCode) {
        case 86:
            // The first pattern covers the other three except prefix 149, which only the last one
            // accepts.
            return matches(mobile, R"(^1(3[0-9]|4[57]|5[0-35-9]|7[0135678]|8[0-9])\d{8}$)") ||
                   matches(mobile, R"(^1(3[4-9]|4[7]|5[0-27-9]|7[08]|8[2-478])\d{8}$)") ||
                   matches(mobile, R"(^1(3[0-2]|4[5]|5[56]|7[0156]|8[56])\d{8}$)") ||
                   matches(mobile, R"(^1(3[3]|4[9]|53|7[037]|8[019])\d{8}$)");
        case 852:
            return matches(mobile, R"(^([5|6|8|9])\d{7}$)");
        case 853:
            return matches(mobile, R"(^([6])\d{7}$)");
        case 886:
            if (mobile.startsWith(QLatin1Char('0'))) return matches(mobile, R"(^([0][9])\d{8}$)");
            if (mobile.startsWith(QLatin1Char('9'))) return matches(mobile, R"(^([9])\d{8}$)");
            return false;
        default:
            return false;
    }
}

bool QVUtils::getMobileCountWithCode(int64_t code, int64_t numCount) {
    switch (code) {
        case 852:
        case 853:
            return numCount == 8;
        case 86:
            return numCount == 11;
        case 886:
            // Nine digits, or ten with the leading 0: 912345678 and 0912345678.
            return numCount == 9 || numCount == 10;
        default:
            return false;
    }
}
