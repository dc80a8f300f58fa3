#include "login/logic/QVAreaCodeListInfo.h"

#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QFile>
#include <QLocale>
#include <QVariantList>
#include <memory>

#include "platform/Locale.h"
#include "tools/QVPrivateTools.h"

namespace {

// The file holds at most a few hundred rows; anything far bigger is not ours.
constexpr qint64 kMaxFileBytes = 1 << 20;

// Region names in one language, from the system's ICU data: the short form where there is one ("香港"
// rather than "中華人民共和国香港特別行政区"), nothing where ICU has no name.
class RegionNames {
  public:
    explicit RegionNames(const QString &language) {
        // ICU names locales with "_": "zh_Hant".
        const QByteArray locale = QString(language).replace(QLatin1Char('-'), QLatin1Char('_')).toLatin1();
        UDisplayContext contexts[] = {UDISPCTX_LENGTH_SHORT, UDISPCTX_NO_SUBSTITUTE};
        m_names.reset(icu::LocaleDisplayNames::createInstance(icu::Locale(locale.constData()), contexts, 2));
    }
    QString of(const QString &regionCode) const {
        if (!m_names || regionCode.isEmpty()) return {};
        icu::UnicodeString out;
        m_names->regionDisplayName(regionCode.toLatin1().constData(), out);
        if (out.isBogus() || out.isEmpty()) return {};
        return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
    }

  private:
    std::unique_ptr<icu::LocaleDisplayNames> m_names;
};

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

QVAreaCodeListInfo::QVAreaCodeListInfo(const QString &path, const QString &language) {
    static const bool once = (initAreaCodeResourceOnce(), true);
    (void)once;
    readAreaCodeListData(path);
    // English keeps the file's own names.
    const QString lang = language.isEmpty() ? QVPrivateTools::chosenLanguage() : language;
    if (lang == QLatin1String("en") || areaInfoList.isEmpty()) return;
    const RegionNames names(lang);
    for (const QVAreaCodeInfoPtr &info : std::as_const(areaInfoList)) {
        const QString name = names.of(info->regionCode);
        if (!name.isEmpty()) info->areaName = name;
    }
}

QString QVAreaCodeListInfo::regionSuffix(const QString &preferredLanguage) {
    return QStringLiteral("-%1").arg(preferredLanguage.split(QLatin1Char('-')).last());
}

QString QVAreaCodeListInfo::userRegion(const QString &preferredLanguage) {
    const QStringList parts = preferredLanguage.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return {};
    // A region subtag: two letters or three digits, after the language (and a four-letter script).
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &p = parts[i];
        const bool letters = p.size() == 2 && p[0].isLetter() && p[1].isLetter();
        const bool digits = p.size() == 3 && p[0].isDigit() && p[1].isDigit() && p[2].isDigit();
        if (letters || digits) return p.toUpper();
    }
    if (parts[0].compare(QLatin1String("en"), Qt::CaseInsensitive) == 0) return {};
    const QLocale locale(preferredLanguage);
    if (locale.language() == QLocale::C || locale.territory() == QLocale::AnyTerritory) return {};
    return QLocale::territoryToCode(locale.territory());
}

void QVAreaCodeListInfo::readAreaCodeListData(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileBytes) return;
    const QVariant doc = QVPrivateTools::jsonDataToDictionary(f.readAll());
    if (doc.typeId() != QMetaType::QVariantMap) return;
    const QStringList preferred = plat::Locale::preferredLanguages();
    const QString region = userRegion(preferred.value(0));
    QList<QVAreaCodeInfoPtr> entries;
    for (const QVariant &row : doc.toMap().value(QStringLiteral("phoneAreaList")).toList()) {
        const QVariantMap m = row.toMap();
        auto info = std::make_shared<QVAreaCodeInfo>();
        info->areaName = m.value(QStringLiteral("country")).toString();
        info->englishName = info->areaName;
        info->areaCode = m.value(QStringLiteral("code")).toLongLong();  // a number or a text of digits
        const QString tag = m.value(QStringLiteral("language")).toString();
        info->regionCode = tag.section(QLatin1Char('-'), -1).toUpper();
        if (!region.isEmpty() && tag.endsWith(QLatin1Char('-') + region)) {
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

// Katakana as hiragana, so that a name typed in either finds the other ("ふらんす", "フランス").
static QString foldKana(QString text) {
    for (QChar &c : text)
        if (c.unicode() >= 0x30A1 && c.unicode() <= 0x30F6) c = QChar(c.unicode() - 0x60);
    return text;
}

bool areaCodeMatches(const QVAreaCodeInfo &info, const QString &query) {
    // Full-width digits and letters, as a Japanese or Chinese input method may type them, as plain ones.
    QString q = query.normalized(QString::NormalizationForm_KC).simplified();
    if (q.isEmpty()) return true;
    QString digits = q;
    if (digits.startsWith(QLatin1Char('+'))) digits = digits.mid(1).trimmed();
    digits.remove(QLatin1Char(' '));
    bool allDigits = !digits.isEmpty();
    for (const QChar c : digits) allDigits = allDigits && c.isDigit();
    if (allDigits) return QString::number(info.areaCode).startsWith(digits);
    if (q == QLatin1String("+")) return true;
    return foldKana(info.areaName).contains(foldKana(q), Qt::CaseInsensitive) ||
           info.englishName.contains(q, Qt::CaseInsensitive);
}
