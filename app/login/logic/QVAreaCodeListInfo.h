// The area codes of the login window's pull-down: the rows of the bundled file ":/areacode/areacode.json"
// ({"phoneAreaList": [{"country", "code", "language"}, ...]}), each named in the session's language (the
// region names of the system's ICU data; the file's English name where ICU has none), and the row whose
// locale tag ends with the user's region, which is the default code when none is stored.
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <memory>

class QVAreaCodeInfo {
  public:
    int64_t areaCode = 0;
    QString areaName;       // in the session's language
    QString englishName{};  // the file's name, searched as well
    QString regionCode{};   // "FR", from the end of the row's locale tag

    // One entry from the cloud's area list form ("area", "msg").
    static std::shared_ptr<QVAreaCodeInfo> transformInfoFromDict(const QVariantMap &dict);
};
using QVAreaCodeInfoPtr = std::shared_ptr<QVAreaCodeInfo>;

class QVAreaCodeListInfo {
  public:
    static constexpr const char kDefaultPath[] = ":/areacode/areacode.json";

    // Reads `path` (the bundled file by default) and names the regions in `language` ("ja", "zh-Hans",
    // "zh-Hant", "en"; the session's language when empty); a missing or broken file leaves the list empty.
    explicit QVAreaCodeListInfo(const QString &path = QString::fromLatin1(kDefaultPath),
                                const QString &language = QString());

    QList<QVAreaCodeInfoPtr> areaInfoList;
    QString language;  // kept for the record's shape; never filled
    bool isAutoDiscern = false;
    QVAreaCodeInfoPtr nowCountryAreaCodeInfo;

    // "-GB" for "en-GB", "-CN" for "zh-Hans-CN", "-en" for "en".
    static QString regionSuffix(const QString &preferredLanguage);
    // The region whose code a preferred language suggests: the one it names ("GB" for "en-GB", "CN" for
    // "zh-Hans-CN"), else where its language is mostly spoken ("JP" for "ja", "TW" for "zh-Hant", "CN" for
    // "zh-Hans"); none for English without a region (the program's fallback language says nothing of
    // where the user is) or a language unknown to the system.
    static QString userRegion(const QString &preferredLanguage);

  private:
    void readAreaCodeListData(const QString &path);
};

// The area code a login window starts with: the stored one ("+852"), else the row of the user's region,
// else "+86".
QString defaultAreaCodeString(const QString &storedAreaCode, const QVAreaCodeListInfo &list);
// The number of a "+852" code (852); 0 for anything without digits.
int64_t areaCodeValueOf(const QString &areaCodeString);
// The menu title of an entry: "+44  United Kingdom ".
QString areaCodeMenuTitle(const QVAreaCodeInfo &info);
// Whether an entry answers what the user typed in the area-code search: digits, with or without a "+",
// match the start of the code ("86" and "+86" find +86, "8" every code starting with 8); anything else
// matches a part of the region's name in the session's language or in English, whatever its case
// ("china", "King", "フランス" or "ふらんす", "法国"); full-width digits and letters count as plain ones
// ("８６"). Nothing typed matches all.
bool areaCodeMatches(const QVAreaCodeInfo &info, const QString &query);
