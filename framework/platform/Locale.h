// The user's preferred languages and the system time zone, both settable in tests.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTimeZone>

namespace plat {

class Locale final {
  public:
    Locale() = delete;
    // Preferred languages, first one first, as language tags ("zh-Hans-CN", "en-US", ...): those the
    // session's environment names (below) unless a test has set others.
    static QStringList preferredLanguages();
    // The preferred languages of a Linux session, as gettext reads them: the colon list LANGUAGE, unless
    // it is empty or the message locale is C or POSIX; else the message locale alone (LC_ALL, else
    // LC_MESSAGES, else LANG); none in the C locale. Each entry becomes a tag (localeNameToTag).
    static QStringList preferredLanguagesFromEnvironment(const QByteArray &language, const QByteArray &lcAll,
                                                         const QByteArray &lcMessages,
                                                         const QByteArray &lang);
    // A locale name as a language tag: the codeset and modifier dropped ("zh_TW.UTF-8@x"), "_" read as
    // "-", and Chinese given its script, Traditional for Taiwan, Hong Kong and Macao, Simplified for
    // any other region or none: "zh_CN" gives "zh-Hans-CN", "zh_HK" "zh-Hant-HK", "zh" "zh-Hans",
    // "de_DE" "de-DE". A tag that names its script keeps it.
    static QString localeNameToTag(const QString &name);
    static QTimeZone systemTimeZone();
    static void setPreferredLanguages(const QStringList &languages);  // tests
    static void setSystemTimeZone(const QTimeZone &zone);             // tests
    static void reset();
};

}  // namespace plat
