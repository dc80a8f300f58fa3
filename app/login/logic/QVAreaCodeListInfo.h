// The area codes of the login window's pull-down: the rows of the bundled file ":/areacode/areacode.json"
// ({"phoneAreaList": [{"country", "code", "language"}, ...]}), and the row whose locale tag ends with the
// user's region, which is the default code when none is stored.
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <memory>

class QVAreaCodeInfo {
  public:
    int64_t areaCode = 0;
    QString areaName;

    // One entry from the cloud's area list form ("area", "msg").
    static std::shared_ptr<QVAreaCodeInfo> transformInfoFromDict(const QVariantMap &dict);
};
using QVAreaCodeInfoPtr = std::shared_ptr<QVAreaCodeInfo>;

class QVAreaCodeListInfo {
  public:
    static constexpr const char kDefaultPath[] = ":/areacode/areacode.json";

    // Reads `path` (the bundled file by default); a missing or broken file leaves the list empty.
    explicit QVAreaCodeListInfo(const QString &path = QString::fromLatin1(kDefaultPath));

    QList<QVAreaCodeInfoPtr> areaInfoList;
    QString language;  // kept for the record's shape; never filled
    bool isAutoDiscern = false;
    QVAreaCodeInfoPtr nowCountryAreaCodeInfo;

    // "-GB" for "en-GB", "-CN" for "zh-Hans-CN", "-en" for "en".
    static QString regionSuffix(const QString &preferredLanguage);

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
// matches a part of the country's name, whatever its case ("china", "King"). Nothing typed matches all.
bool areaCodeMatches(const QVAreaCodeInfo &info, const QString &query);
