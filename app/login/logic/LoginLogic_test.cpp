// The login window's rules without widgets: phone patterns, area codes, the login button's checks, the
// texts of sign-in failures and the drawn QR codes.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "login/logic/NSImage_QRCode.h"
#include "login/logic/QVAreaCodeListInfo.h"
#include "login/logic/QVLoginRules.h"
#include "login/logic/QVUtils.h"
#include "platform/Locale.h"
#include "testing/QRDecode.h"

namespace {

// The area code picks the pattern, so one number can pass under one code and fail under another:
// 51234567 is a mobile number for 852 but not for 853 or 44. Taiwan's 886 accepts both spellings,
// 0912345678 with the domestic leading zero and 912345678 without it.
TEST(LoginLogic, PatternPhoneCheckPerAreaCode) {
    struct Case {
        const char *number;
        int64_t area;
        bool valid;
    };
    const Case cases[] = {
        {"13800000000", 86, true},  {"12800000000", 86, false}, {"1380000000", 86, false},
        {"0912345678", 886, true},  {"912345678", 886, true},   {"812345678", 886, false},
        {"0812345678", 886, false}, {"51234567", 852, true},    {"41234567", 852, false},
        {"61234567", 853, true},    {"51234567", 853, false},   {"51234567", 44, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QVUtils::isMobileNumber(c.number, c.area), c.valid) << c.number << " " << c.area;
    // This second check looks at the code and the digit count alone, never at the digits. 886
    // takes 9 or 10, in line with the two spellings accepted above, while code 1 is refused here
    // even with 10 digits.
    struct Count {
        int64_t code;
        int64_t length;
        bool ok;
    };
    const Count counts[] = {{852, 8, true},  {853, 8, true},   {853, 9, false},
                            {86, 11, true},  {86, 10, false},  {886, 9, true},
                            {886, 10, true}, {886, 11, false}, {1, 10, false}};
    for (const Count &c : counts)
        EXPECT_EQ(QVUtils::getMobileCountWithCode(c.code, c.length), c.ok) << c.code;
}

TEST(LoginLogic, LoginButtonWhileTypingWantsSixDigitsAndEightTo32Characters) {
    // The lengths sit on both sides of each limit: 5 and 6 digits for the phone, 7 and 8, then 32
    // and 33 characters for the password. The strings repeat one character, so length is the one
    // thing that varies.
    for (int phone : {5, 6}) {
        for (int pw : {7, 8, 32, 33}) {
            const bool want = phone == 6 && (pw == 8 || pw == 32);
            EXPECT_EQ(loginButtonEnabledWhileTyping(QString(phone, QLatin1Char('1')),
                                                    QString(pw, QLatin1Char('x'))),
                      want)
                << phone << " " << pw;
        }
    }
}

TEST(LoginLogic, TheDisabledLoginButtonSaysTheFirstThingToFix) {
    // The rows fix the order of the reasons: a phone under six digits, an empty password, a
    // password length outside 8 to 32, then the area code's pattern. With six digits, no password
    // and an invalid phone, the missing password is named, because the pattern comes last.
    struct Case {
        int phone, password;
        bool phoneValid;
        const char *key;
    } cases[] = {
        {0, 0, false, "QV_Login_Reason_Phone"},
        {5, 10, true, "QV_Login_Reason_Phone"},
        {6, 0, false, "QV_Login_Remind_Enter_Password"},
        {11, 7, true, "QV_Login_Reason_Password_Length"},
        {11, 33, true, "QV_Login_Reason_Password_Length"},
        {11, 8, false, "QV_Admin_Invite_Error_Phonenumber"},
        {11, 8, true, nullptr},
        {11, 32, true, nullptr},
    };
    for (const Case &c : cases) {
        const char *key = loginButtonDisabledReasonKey(QString(c.phone, QLatin1Char('1')),
                                                       QString(c.password, QLatin1Char('x')), c.phoneValid);
        // EXPECT_STREQ compares the text and treats two null pointers as equal, so a nullptr row
        // demands that no reason is given at all.
        EXPECT_STREQ(key, c.key) << c.phone << " " << c.password << " " << c.phoneValid;
        // Whenever the button is enabled while typing, either nothing is missing or only the area code's
        // check is (said once the button still refuses).
        if (loginButtonEnabledWhileTyping(QString(c.phone, QLatin1Char('1')),
                                          QString(c.password, QLatin1Char('x')))) {
            EXPECT_TRUE(key == nullptr || QByteArray(key) == "QV_Admin_Invite_Error_Phonenumber");
        }
    }
}

TEST(LoginLogic, LoginChecksRunInOrderAndThePlaceholderIsNeverSent) {
    const QString good = QStringLiteral("password1");
    const QString placeholder = QString::fromLatin1(kRememberedPasswordPlaceholder);
    // Sixteen characters lie within the allowed 8 to 32. The placeholder therefore gets past the
    // length check and reaches the choice between token and password; a length outside that range
    // would end in the length error instead.
    ASSERT_EQ(placeholder.size(), 16);
    struct Case {
        QString password;
        bool network, phoneValid, tokenValid;
        PhoneLoginDecision::Kind kind;
        const char *key;
    };
    // Read downwards, the rows clear one obstacle at a time. An empty password ends quietly even
    // with no network; "short" then meets the network error, the phone error and the length error
    // in turn. A typed password signs in by password even when a valid token exists, while the
    // placeholder needs that token or the user is asked to type.
    const Case cases[] = {
        {QString(), false, false, false, PhoneLoginDecision::Nothing, nullptr},
        {QStringLiteral("short"), false, false, false, PhoneLoginDecision::ShowError,
         "QV_Network_Remind_Anomaly"},
        {QStringLiteral("short"), true, false, false, PhoneLoginDecision::ShowError,
         "QV_Admin_Invite_Error_Phonenumber"},
        {QStringLiteral("short"), true, true, false, PhoneLoginDecision::ShowError,
         "QV_Login_Reason_Password_Length"},
        {QString(7, QLatin1Char('x')), true, true, false, PhoneLoginDecision::ShowError,
         "QV_Login_Reason_Password_Length"},
        {QString(33, QLatin1Char('x')), true, true, false, PhoneLoginDecision::ShowError,
         "QV_Login_Reason_Password_Length"},
        {good, true, true, false, PhoneLoginDecision::SignInByPassword, nullptr},
        {good, true, true, true, PhoneLoginDecision::SignInByPassword, nullptr},
        {placeholder, true, true, true, PhoneLoginDecision::SignInByToken, nullptr},
        {placeholder, true, true, false, PhoneLoginDecision::AskForPassword,
         "QV_Login_Remind_Enter_Password"},
    };
    for (const Case &c : cases) {
        const PhoneLoginDecision d = decidePhoneLogin(c.password, c.network, c.phoneValid, c.tokenValid);
        EXPECT_EQ(d.kind, c.kind) << c.password.size();
        EXPECT_STREQ(d.key, c.key) << c.password.size();
    }
}

TEST(LoginLogic, EverySignInFailureHasATextTheUserCanActOn) {
    // Several codes share a text on purpose: a service that has not started and one that reports
    // an error both read as unavailable. The bare 77 must get the generic text, so the lookup has
    // to return a usable key for that number too.
    const std::pair<QVModuleCompletionCode, const char *> table[] = {
        {QVModuleCompletion::kServiceRefused, "QV_Login_Error_Check_Password"},
        {QVModuleCompletion::kServiceNotStarted, "QV_Login_Error_Service_Unavailable"},
        {QVModuleCompletion::kNoReply, "QV_Login_Error_Network"},
        {QVModuleCompletion::kServiceError, "QV_Login_Error_Service_Unavailable"},
        {QVModuleCompletion::kServiceTimeout, "QV_Tasklist_Error_Server_Timeout"},
        {QVModuleCompletion::kIssuedTokenRefused, "QV_Login_Error_Token_Refused"},
        {QVModuleCompletion::kConnectedWithoutLogin, "QV_Login_Error_Generic"},
        {QVModuleCompletion::kDeviceReady, "QV_Login_Error_Generic"},
        {77, "QV_Login_Error_Generic"},
    };
    for (const auto &[code, key] : table) EXPECT_STREQ(signInFailureKey(code), key) << code;
}

// Tests that load area code lists share this fixture. GoogleTest builds a new one for each test,
// so every test gets its own temporary folder, which is removed along with the fixture.
class AreaCodes : public ::testing::Test {
  protected:
    // The preferred languages are set through a static call and outlive the test that set them.
    // TearDown also runs after a failed ASSERT, so the setting cannot leak into the next test.
    void TearDown() override { plat::Locale::reset(); }
    // Every call writes the same file name and replaces the earlier content, so load a list before
    // writing the next one. The QFile closes when the function returns, which flushes the text
    // before the caller opens the path.
    QString write(const QByteArray &json) {
        const QString p = dir.filePath(QStringLiteral("areacode.json"));
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
        return p;
    }
    QTemporaryDir dir;
};

TEST_F(AreaCodes, TheUsersRegionGivesTheDefaultTheLaterMatchWinsAndAStoredCodeComesFirst) {
    const QString path = write(R"({"phoneAreaList":[
        {"country":"China","code":86,"language":"zh-Hans-CN"},
        {"country":"United Kingdom","code":"44","language":"en-GB"},
        {"country":"Guernsey","code":441481,"language":"en-GB"},
        {"country":"Hong Kong","code":852,"language":"zh-HK"}]})");
    struct Case {
        const char *preferred;
        const char *stored;
        const char *want;
    };
    // zh-Hant-HK finds the zh-HK row because only the ending -HK has to agree, not the script in
    // the middle. fr-FR and plain en match no row and fall back to +86. In the last row the stored
    // +852 beats the match that en-GB would give.
    const Case cases[] = {
        {"en-GB", "", "+441481"},  // two rows end with -GB: the later one
        {"zh-Hant-HK", "", "+852"}, {"fr-FR", "", "+86"}, {"en", "", "+86"}, {"en-GB", "+852", "+852"},
    };
    for (const Case &c : cases) {
        // The language is set before the list is built, so both the constructor and the default
        // lookup run under it.
        plat::Locale::setPreferredLanguages({QString::fromLatin1(c.preferred)});
        const QVAreaCodeListInfo list(path);
        // This is an ASSERT because at(1) below must not be reached with a shorter list.
        ASSERT_EQ(list.areaInfoList.size(), 4);
        EXPECT_EQ(list.areaInfoList.at(1)->areaCode, 44);  // a text of digits counts
        EXPECT_EQ(defaultAreaCodeString(QString::fromLatin1(c.stored), list), QString::fromLatin1(c.want))
            << c.preferred;
    }
    EXPECT_EQ(areaCodeValueOf(QStringLiteral("+852")), 852);
    EXPECT_EQ(areaCodeMenuTitle(QVAreaCodeInfo{44, QStringLiteral("United Kingdom")}),
              "+44  United Kingdom ");
    // The suffix is the tag's last part with a hyphen in front. A tag without a region gives its
    // language, so "en" becomes "-en", which no tag such as en-GB ends with.
    EXPECT_EQ(QVAreaCodeListInfo::regionSuffix(QStringLiteral("zh-Hans-CN")), "-CN");
    EXPECT_EQ(QVAreaCodeListInfo::regionSuffix(QStringLiteral("en")), "-en");
}

TEST_F(AreaCodes, TheSearchMatchesTheCodesStartOrAPartOfTheName) {
    const QVAreaCodeInfo china{86, QStringLiteral("China")};
    const QVAreaCodeInfo hongKong{852, QStringLiteral("Hong Kong")};
    const QVAreaCodeInfo uk{44, QStringLiteral("United Kingdom")};
    // A code must match from its start: "8" finds 86 and 852, "6" finds neither, and "868" is
    // longer than the 86 it begins with. Names match anywhere and in any letter case, so "KING"
    // finds United Kingdom. Spaces and a leading plus do not count, a lone "+" filters nothing,
    // and full-width digits and letters work like plain ones.
    struct Case {
        const char *query;
        bool china, hongKong, uk;
    } cases[] = {
        {"", true, true, true},         {"86", true, false, false},     {"+86", true, false, false},
        {" + 86 ", true, false, false}, {"8", true, true, false},       {"+", true, true, true},
        {"China", true, false, false},  {"china", true, false, false},  {"KING", false, false, true},
        {"ong", false, true, false},    {"868", false, false, false},   {"6", false, false, false},
        {"+4x", false, false, false},   {"＋８６", true, false, false}, {"ＣＨＩＮＡ", true, false, false},
    };
    for (const Case &c : cases) {
        // The full-width queries take several bytes per character, so they need UTF-8 decoding;
        // Latin-1 would turn them into other characters.
        const QString q = QString::fromUtf8(c.query);
        EXPECT_EQ(areaCodeMatches(china, q), c.china) << c.query;
        EXPECT_EQ(areaCodeMatches(hongKong, q), c.hongKong) << c.query;
        EXPECT_EQ(areaCodeMatches(uk, q), c.uk) << c.query;
    }
    // The bundled list: "86" and "China" each find China's row.
    const QVAreaCodeListInfo all;
    for (const char *q : {"86", "+86", "China"}) {
        QStringList found;
        for (const QVAreaCodeInfoPtr &i : all.areaInfoList)
            if (areaCodeMatches(*i, QString::fromLatin1(q))) found << i->areaName;
        EXPECT_TRUE(found.contains(QStringLiteral("China"))) << q;
        // The limit of three leaves room for a few other rows that share the word or the digits,
        // yet fails if a query stops narrowing the list.
        EXPECT_LE(found.size(), 3) << q << " " << found.join(QStringLiteral(", ")).toStdString();
    }
}

// A few regions as a Japanese or Chinese reader names them (the system's locale data names them); the
// code, the name in the session's language and the English name each find the row.
TEST_F(AreaCodes, TheRegionsAreNamedInTheSessionsLanguageAndFoundByEitherName) {
    // The parts include one character (法), a middle piece (ranc) and どいつ in hiragana, which must
    // find the katakana name ドイツ.
    struct Case {
        const char *language;
        int64_t code;
        const char *name, *english, *part;  // `part`: a piece of the name that finds it
    } cases[] = {
        {"ja", 81, "日本", "Japan", "日本"},        {"ja", 33, "フランス", "France", "フラン"},
        {"ja", 49, "ドイツ", "Germany", "どいつ"},  {"zh-Hans", 33, "法国", "France", "法"},
        {"zh-Hans", 49, "德国", "Germany", "德国"}, {"zh-Hans", 886, "台湾", "Taiwan", "台湾"},
        {"zh-Hant", 33, "法國", "France", "法國"},  {"zh-Hant", 49, "德國", "Germany", "德"},
        {"zh-Hant", 886, "台灣", "Taiwan", "台灣"}, {"en", 33, "France", "France", "ranc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.language) + " +" + std::to_string(c.code));
        // The language is the second argument, so the bundled path has to be passed as well. The
        // session language is given directly here, without changing the preferred languages.
        const QVAreaCodeListInfo list(QString::fromLatin1(QVAreaCodeListInfo::kDefaultPath),
                                      QString::fromLatin1(c.language));
        ASSERT_GT(list.areaInfoList.size(), 200);
        QVAreaCodeInfoPtr row;
        // The loop does not stop at the first hit, so the last row with this code is kept. The
        // pointer stays null when there is none, and the ASSERT below stops the test before it is
        // dereferenced.
        for (const QVAreaCodeInfoPtr &i : list.areaInfoList)
            if (i->areaCode == c.code) row = i;
        ASSERT_TRUE(row);
        EXPECT_EQ(row->areaName, QString::fromUtf8(c.name));
        EXPECT_EQ(areaCodeMenuTitle(*row),
                  QStringLiteral("+%1  %2 ").arg(c.code).arg(QString::fromUtf8(c.name)));
        for (const char *q : {c.part, c.english, "+"}) {
            // The bare "+" entry is completed with the row's code, so the first case searches for
            // "+81"; the name queries are used as they stand.
            const QString query = QString::fromUtf8(q) + (q[0] == '+' ? QString::number(c.code) : QString());
            EXPECT_TRUE(areaCodeMatches(*row, query)) << q;
        }
        // This guards against a match function that accepts everything, which would satisfy the
        // positive checks above.
        EXPECT_FALSE(areaCodeMatches(*row, QStringLiteral("Antarctica"))) << "an unrelated name";
        if (QString::fromLatin1(c.language) == QLatin1String("en")) continue;
        // No region is left in English: every name has a letter outside Latin.
        QStringList english;
        for (const QVAreaCodeInfoPtr &i : list.areaInfoList) {
            bool latinOnly = true;
            // Latin letters, accented ones included, end at U+024F, so one character from 0x250
            // upwards is enough to count as translated. A name like "Åland" would still be
            // reported as Latin.
            for (const QChar ch : i->areaName) latinOnly = latinOnly && ch.unicode() < 0x250;
            if (latinOnly) english << i->areaName;
        }
        EXPECT_TRUE(english.isEmpty()) << english.join(QStringLiteral(", ")).toStdString();
    }
}

// The default code follows the region the preferred language names or, naming none, where the language is
// spoken: Japanese +81, Traditional Chinese +886.
TEST_F(AreaCodes, TheDefaultCodeFollowsTheLanguagesRegion) {
    // A region in the tag beats the one implied by the language: zh-Hant alone leads to Taiwan's
    // +886, but zh-Hant-HK to +852. An unknown language falls back to +86 with or without a
    // region.
    struct Case {
        const char *preferred, *want;
    } cases[] = {
        {"ja", "+81"},      {"ja-JP", "+81"},       {"zh-Hant", "+886"}, {"zh-Hant-TW", "+886"},
        {"zh-Hans", "+86"}, {"zh-Hant-HK", "+852"}, {"en-GB", "+44"},    {"de", "+49"},
        {"en", "+86"},  // English names no country: the usual fallback
        {"xx", "+86"},      {"xx-QQ", "+86"},
    };
    for (const Case &c : cases) {
        plat::Locale::setPreferredLanguages({QString::fromLatin1(c.preferred)});
        const QVAreaCodeListInfo list;
        EXPECT_EQ(defaultAreaCodeString(QString(), list), QString::fromLatin1(c.want)) << c.preferred;
    }
    // Unlike regionSuffix, this returns the region without a hyphen, fills in TW for a tag that
    // has only a script, and gives an empty string for "en". Numeric regions such as 419 are kept
    // as they are.
    EXPECT_EQ(QVAreaCodeListInfo::userRegion(QStringLiteral("zh-Hant")), "TW");
    EXPECT_EQ(QVAreaCodeListInfo::userRegion(QStringLiteral("zh-Hans-CN")), "CN");
    EXPECT_EQ(QVAreaCodeListInfo::userRegion(QStringLiteral("es-419")), "419");
    EXPECT_EQ(QVAreaCodeListInfo::userRegion(QStringLiteral("en")), "");
}

TEST_F(AreaCodes, AMissingOrBrokenFileLeavesTheListEmptyAndTheBundledOneKnowsTheWorld) {
    // Three ways to be unusable: text that is not JSON, JSON whose top level is an array, and an
    // object without the phoneAreaList key. All must give an empty list, and the default code must
    // still be +86.
    for (const QByteArray &bad : {QByteArray("not json"), QByteArray("[1,2]"), QByteArray("{}")}) {
        const QVAreaCodeListInfo list(write(bad));
        EXPECT_TRUE(list.areaInfoList.isEmpty());
        EXPECT_EQ(defaultAreaCodeString(QString(), list), "+86");
    }
    // Nothing writes none.json, and the folder is new for this test, so the file is certain to be
    // missing.
    EXPECT_TRUE(QVAreaCodeListInfo(dir.filePath(QStringLiteral("none.json"))).areaInfoList.isEmpty());
    plat::Locale::setPreferredLanguages({QStringLiteral("en-GB")});
    const QVAreaCodeListInfo bundled;
    EXPECT_GT(bundled.areaInfoList.size(), 200);
    EXPECT_EQ(defaultAreaCodeString(QString(), bundled), "+44");
}

TEST(LoginLogic, QRCodesAreAbout200PixelsAndReadBackWhateverTheirLength) {
    for (int length : {40, 300, 450}) {  // 450 is about as much as 200 px can carry
        // The fixed start has 46 characters. For 300 the loop adds ten at a time up to 306 and
        // truncate cuts it to 300; for 40 the loop never runs and the start itself is shortened.
        QString url = QStringLiteral("https://account.tessera-nas.example/qr?authId=");
        while (url.size() < length) url += QStringLiteral("a1B2c3D4e5");
        url.truncate(length);
        const QImage image = qrImageForString(url, 200);
        ASSERT_FALSE(image.isNull()) << length;
        EXPECT_EQ(image.width(), image.height());
        EXPECT_EQ(image.width(), 200) << length;
        const std::optional<QString> read = apptest::decodeQR(image);
        // Reading back needs an outside tool, and an empty result is taken to mean it is absent.
        // The skip leaves the whole test at once, after the null and size checks for the current
        // length.
        if (!read) GTEST_SKIP() << "zbarimg is not installed (zbar-tools)";
        EXPECT_EQ(*read, url) << length;
    }
    EXPECT_TRUE(qrImageForString(QString(), 200).isNull());
    // A lowercase x needs byte mode, where the largest QR version holds 2953 bytes, so 5000
    // characters cannot fit and the result must be a null image.
    EXPECT_TRUE(qrImageForString(QString(5000, QLatin1Char('x')), 200).isNull());  // beyond any version
}

}  // namespace
