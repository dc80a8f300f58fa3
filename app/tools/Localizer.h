// The application's texts in the user's language, on Qt Linguist: one catalogue per language
// (app/i18n/qvnas_<language>.ts, compiled to ":/i18n/qvnas_<language>.qm"), context "QV". The language is
// chosen from plat::Locale's preferred languages at the first lookup and fixed for the process.
#pragma once

#include <QString>
#include <QTranslator>
#include <memory>
#include <mutex>
#include <optional>

class Localizer final {
  public:
    static Localizer &shared() {
        static auto *const s = new Localizer;  // never destroyed
        return *s;
    }
    Localizer(const Localizer &) = delete;
    Localizer &operator=(const Localizer &) = delete;

    // The catalogue of a preferred language ("zh-HK", "zh_CN.UTF-8", "ja-JP"): "zh-Hant" for Traditional
    // Chinese (a tag naming Hant, or the region Taiwan, Hong Kong or Macao), "zh-Hans" for any other Chinese
    // (Hans, the regions China and Singapore, or none), "ja", "en"; empty for a language without one.
    static QString catalogueForPreferredLanguage(const QString &preferred);
    // The catalogue of the first preferred language that has one; English when none has.
    static QString languageForPreferredLanguages(const QStringList &preferred);
    static QString languageForPreferredLanguage(const QString &preferred) {
        return languageForPreferredLanguages({preferred});
    }
    // The chosen language (chosen now if not yet).
    QString language();
    // The text of the key in the chosen language; the key itself when the catalogue lacks it; null when
    // the language has no catalogue.
    std::optional<QString> text(const QString &key);
    // Tests: forget the choice so that the next lookup chooses again.
    void reset();
    // Qt's own texts (the file dialog's labels and buttons, the standard buttons) in the chosen language,
    // from the system's Qt translations; English where they are not installed. On the main thread; again
    // after a new choice (tests), in place of the last.
    static void installQtTranslations();
    // The system's Qt catalogue of one of ours ("qtbase_ja", "qtbase_zh_CN"...; empty for English).
    static QString qtCatalogueForLanguage(const QString &language);

  private:
    Localizer() = default;
    QTranslator *ensure();  // under m_mu
    std::mutex m_mu;
    QString m_language;
    std::unique_ptr<QTranslator> m_translator;
};
