/*
 * Picks one catalogue language from the user's preferences and looks texts up in it. The first
 * call to language() or text() makes the choice through ensure(), which also tries to load the
 * translator; the result then stays, guarded by m_mu, until reset() clears it. Qt's own texts go
 * through a second translator, which is installed in the application and follows the same choice.
 */
#include "tools/Localizer.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QStringList>

#include "platform/Locale.h"

QString Localizer::catalogueForPreferredLanguage(const QString &p) {
    // The modifier and the encoding are cut off before the split, so "zh_TW.UTF-8" becomes "zh"
    // and "TW"; value(0) below gives an empty text when no part is left.
    const QStringList parts = p.section(QLatin1Char('@'), 0, 0)
                                  .section(QLatin1Char('.'), 0, 0)
                                  .split(QRegularExpression(QStringLiteral("[-_]")), Qt::SkipEmptyParts);
    const QString language = parts.value(0).toLower();
    if (language == QLatin1String("zh")) {
        // The first subtag that decides wins: "zh-Hans-HK" stops at "hans" and does not get to the
        // region.
        for (const QString &sub : parts.mid(1)) {
            const QString s = sub.toLower();
            if (s == QLatin1String("hans")) return QStringLiteral("zh-Hans");
            if (s == QLatin1String("hant") || s == QLatin1String("tw") || s == QLatin1String("hk") ||
                s == QLatin1String("mo"))
                return QStringLiteral("zh-Hant");
        }
        return QStringLiteral("zh-Hans");
    }
    if (language == QLatin1String("ja")) return QStringLiteral("ja");
    if (language == QLatin1String("en")) return QStringLiteral("en");
    return {};
}

QString Localizer::languageForPreferredLanguages(const QStringList &preferred) {
    for (const QString &p : preferred)
        if (QString c = catalogueForPreferredLanguage(p); !c.isEmpty()) return c;
    return QStringLiteral("en");
}

QTranslator *Localizer::ensure() {
    // An empty m_language marks that no choice was made yet. The choice itself is never empty, so
    // a catalogue that fails to load is tried once, and m_translator stays null until reset().
    if (m_language.isEmpty()) {
        m_language = languageForPreferredLanguages(plat::Locale::preferredLanguages());
        auto t = std::make_unique<QTranslator>();
        if (t->load(QStringLiteral(":/i18n/qvnas_") + m_language + QStringLiteral(".qm")))
            m_translator = std::move(t);
    }
    return m_translator.get();
}

QString Localizer::language() {
    std::lock_guard lock(m_mu);
    ensure();
    return m_language;
}

std::optional<QString> Localizer::text(const QString &key) {
    std::lock_guard lock(m_mu);
    QTranslator *t = ensure();
    if (t == nullptr) return std::nullopt;
    const QString s = t->translate("QV", key.toUtf8().constData());
    return s.isEmpty() ? key : s;
}

void Localizer::reset() {
    std::lock_guard lock(m_mu);
    m_language.clear();
    m_translator.reset();
}

QString Localizer::qtCatalogueForLanguage(const QString &language) {
    if (language == QLatin1String("ja")) return QStringLiteral("qtbase_ja");
    if (language == QLatin1String("zh-Hans")) return QStringLiteral("qtbase_zh_CN");
    if (language == QLatin1String("zh-Hant")) return QStringLiteral("qtbase_zh_TW");
    return {};
}

void Localizer::installQtTranslations() {
    static QTranslator *installed = nullptr;  // owned by the application
    if (QCoreApplication::instance() == nullptr) return;
    // The last translator goes before the new name is looked up, so that a change to English,
    // which has no name here, leaves none in place.
    if (installed != nullptr) {  // a language chosen again (tests)
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    const QString name = qtCatalogueForLanguage(shared().language());
    if (name.isEmpty()) return;
    auto *t = new QTranslator(QCoreApplication::instance());
    if (!t->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return;
    }
    QCoreApplication::installTranslator(t);
    installed = t;
}
