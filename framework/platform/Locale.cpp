/*
 * Answers which languages the user prefers and which time zone applies, with a value from the
 * setters going before the system's own. Locale names from the environment are chosen in
 * preferredLanguagesFromEnvironment and converted one by one in localeNameToTag. One mutex guards
 * both overrides; without an override, each call asks the environment or the system again.
 */
#include "platform/Locale.h"

#include <QRegularExpression>
#include <mutex>
#include <optional>

namespace plat {

namespace {
std::mutex g_mu;
// Unset and empty differ: an empty list that was set is returned as it is, and only an unset one
// lets the environment be read.
std::optional<QStringList> g_languages;
std::optional<QTimeZone> g_zone;
}  // namespace

QStringList Locale::preferredLanguages() {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        if (g_languages) return *g_languages;
    }
    return preferredLanguagesFromEnvironment(qgetenv("LANGUAGE"), qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"),
                                             qgetenv("LANG"));
}

QStringList Locale::preferredLanguagesFromEnvironment(const QByteArray &language, const QByteArray &lcAll,
                                                      const QByteArray &lcMessages, const QByteArray &lang) {
    const QByteArray locale = !lcAll.isEmpty() ? lcAll : !lcMessages.isEmpty() ? lcMessages : lang;
    // This comes before LANGUAGE is looked at, so LC_ALL=C gives no languages even with
    // LANGUAGE=de.
    if (locale.isEmpty() || locale == "C" || locale == "POSIX" || locale.startsWith("C.")) return {};
    const QStringList names =
        language.isEmpty() ? QStringList{QString::fromLocal8Bit(locale)}
                           : QString::fromLocal8Bit(language).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList tags;
    for (const QString &name : names) {
        const QString tag = localeNameToTag(name);
        // Different names can give one tag: "zh_CN:zh_CN.UTF-8:en" becomes "zh-Hans-CN", "en",
        // each at its first place.
        if (!tag.isEmpty() && !tags.contains(tag)) tags.append(tag);
    }
    return tags;
}

QString Locale::localeNameToTag(const QString &name) {
    QString base = name.section(QLatin1Char('@'), 0, 0).section(QLatin1Char('.'), 0, 0);
    QStringList parts = base.split(QRegularExpression(QStringLiteral("[-_]")), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.first() == QLatin1String("C") || parts.first() == QLatin1String("POSIX"))
        return {};
    parts[0] = parts[0].toLower();
    bool hasScript = false;
    // Subtags are told apart by length alone; one of another length, such as "419", stays as
    // written.
    for (int i = 1; i < parts.size(); ++i) {
        if (parts[i].size() == 4) {  // a script: "Hant"
            parts[i] = parts[i].left(1).toUpper() + parts[i].mid(1).toLower();
            hasScript = true;
        } else if (parts[i].size() == 2) {  // a region: "TW"
            parts[i] = parts[i].toUpper();
        }
    }
    // Must follow the loop, which has put the region in upper case: "zh_tw" matches "TW" only
    // then. For a bare "zh", value(1) is an empty string, which leads to "Hans".
    if (parts[0] == QLatin1String("zh") && !hasScript) {
        const QString region = parts.value(1);
        const bool traditional =
            region == QLatin1String("TW") || region == QLatin1String("HK") || region == QLatin1String("MO");
        parts.insert(1, traditional ? QStringLiteral("Hant") : QStringLiteral("Hans"));
    }
    return parts.join(QLatin1Char('-'));
}

QTimeZone Locale::systemTimeZone() {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        if (g_zone) return *g_zone;
    }
    return QTimeZone::systemTimeZone();
}

void Locale::setPreferredLanguages(const QStringList &languages) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_languages = languages;
}

void Locale::setSystemTimeZone(const QTimeZone &zone) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_zone = zone;
}

void Locale::reset() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_languages.reset();
    g_zone.reset();
}

}  // namespace plat
