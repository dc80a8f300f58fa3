#include "login/logic/QVAreaCodeListInfo.h"

#include <QFile>
#include <QVariantList>

#include "platform/Locale.h"
#include "tools/QVPrivateTools.h"

namespace {

// The file holds at most a few hundred rows; anything far bigger is not ours.
constexpr qint64 kMaxFileBytes = 1 << 20;

}  // namespace

// The file lives in a static library: nothing would pull its registration in by itself.
static void initAreaCodeResourceOnce() {
    Q_INIT_RESOURCE(areacode);
}

std::shared_ptr<QVAreaCodeInfo> QVAreaCodeInfo::transformInfoFromDict(const QVariantMap &dict) {
    auto info = std::make_shared<QVAreaCodeInfo>();
    info->areaCode = dict.value(QStringLiteral("area")).toLongLong();
    info->areaName = dict.value(QStringLiteral("msg")).toString();
    return info;
}

QVAreaCodeListInfo::QVAreaCodeListInfo(const QString &path) {
    static const bool once = (initAreaCodeResourceOnce(), true);
    (void)once;
    readAreaCodeListData(path);
}

QString QVAreaCodeListInfo::regionSuffix(const QString &preferredLanguage) {
    return QStringLiteral("-%1").arg(preferredLanguage.split(QLatin1Char('-')).last());
}

void QVAreaCodeListInfo::readAreaCodeListData(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileBytes) return;
    const QVariant doc = QVPrivateTools::jsonDataToDictionary(f.readAll());
    if (doc.typeId() != QMetaType::QVariantMap) return;
    const QStringList preferred = plat::Locale::preferredLanguages();
    const QString suffix = regionSuffix(preferred.value(0));
    QList<QVAreaCodeInfoPtr> entries;
    for (const QVariant &row : doc.toMap().value(QStringLiteral("phoneAreaList")).toList()) {
        const QVariantMap m = row.toMap();
        auto info = std::make_shared<QVAreaCodeInfo>();
        info->areaName = m.value(QStringLiteral("country")).toString();
        info->areaCode = m.value(QStringLiteral("code")).toLongLong();  // a number or a text of digits
        if (m.value(QStringLiteral("language")).toString().endsWith(suffix)) {
            isAutoDiscern = true;
            nowCountryAreaCodeInfo = info;  // a later match replaces an earlier one
        }
        entries.append(info);
    }
    areaInfoList = entries;
}

QString defaultAreaCodeString(const QString &storedAreaCode, const QVAreaCodeListInfo &list) {
    if (!storedAreaCode.isEmpty()) return storedAreaCode;
    if (!list.areaInfoList.isEmpty() && list.isAutoDiscern && list.nowCountryAreaCodeInfo)
        return QStringLiteral("+%1").arg(list.nowCountryAreaCodeInfo->areaCode);
    return QStringLiteral("+86");
}

int64_t areaCodeValueOf(const QString &areaCodeString) {
    QString digits = areaCodeString;
    digits.remove(QLatin1Char('+'));
    return digits.trimmed().toLongLong();
}

QString areaCodeMenuTitle(const QVAreaCodeInfo &info) {
    return QStringLiteral("+%1  %2 ").arg(info.areaCode).arg(info.areaName);
}

bool areaCodeMatches(const QVAreaCodeInfo &info, const QString &query) {
    QString q = query.simplified();
    if (q.isEmpty()) return true;
    QString digits = q;
    if (digits.startsWith(QLatin1Char('+'))) digits = digits.mid(1).trimmed();
    digits.remove(QLatin1Char(' '));
    bool allDigits = !digits.isEmpty();
    for (const QChar c : digits) allDigits = allDigits && c.isDigit();
    if (allDigits) return QString::number(info.areaCode).startsWith(digits);
    if (q == QLatin1String("+")) return true;
    return info.areaName.contains(q, Qt::CaseInsensitive);
}
