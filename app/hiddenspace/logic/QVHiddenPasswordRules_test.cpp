/*
 * Table-driven tests that pin the length limits at their edges and the order in which failures are
 * reported.
 */
#include "hiddenspace/logic/QVHiddenPasswordRules.h"

#include <gtest/gtest.h>

using namespace hiddenrules;

TEST(HiddenPasswordRules, NewPasswordMismatchFirstThenLength) {
    const QString mismatch = QStringLiteral("QV_Login_Prompt_Password_Not_Match");
    const QString length = QStringLiteral("QV_Private_Password_Length_Error");
    struct Case {
        int a, b;
        bool same;
        QString error;
    };
    // 5 and 33 lie just outside the limits, 6 and 32 on them. The unequal pairs also break the
    // length rule, which proves that the mismatch is reported first.
    const Case cases[] = {{5, 5, true, length},   {6, 6, true, {}},        {32, 32, true, {}},
                          {33, 33, true, length}, {3, 3, false, mismatch}, {40, 2, false, mismatch}};
    for (const Case &c : cases) {
        const QString a(c.a, QLatin1Char('x'));
        // A different fill letter makes the 3 and 3 pair unequal although the lengths agree.
        const QString b = c.same ? QString(c.b, QLatin1Char('x')) : QString(c.b, QLatin1Char('y'));
        EXPECT_EQ(newPasswordError(a, b), c.error) << c.a << " " << c.b;
    }
}

TEST(HiddenPasswordRules, ResetCodeLengthOnlyThenThePair) {
    const QString pw = QStringLiteral("secret1");
    struct Case {
        QString code, a, b, error;
    };
    // The valid seven-character pair isolates the code check; the last two rows use a valid code
    // to reach the pair's checks.
    const Case cases[] = {
        {"123", pw, pw, "验证码应为4~7位数字"},
        {"12345678", pw, pw, "验证码应为4~7位数字"},
        {"1234", pw, pw, {}},
        {"1234567", pw, pw, {}},
        {"abcd", pw, pw, {}},  // only the length counts
        {"1234", "abc", "abcdefg", "QV_Login_Prompt_Password_Not_Match"},
        {"1234", "abc", "abc", "QV_Private_Password_Length_Error"},
    };
    for (const Case &c : cases) EXPECT_EQ(resetError(c.code, c.a, c.b), c.error) << c.code.toStdString();
}
