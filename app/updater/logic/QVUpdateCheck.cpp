/*
 * Builds the address that asks for a newer version, reads the answer and decides which download
 * address may be opened. A check runs from updateHost() through requestUrl() to parse(). The
 * reply's url is taken over unchecked, so it has to pass downloadUrl() with the same host before
 * it is opened. Nothing is kept between calls.
 */
#include "updater/logic/QVUpdateCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "platform/Defaults.h"

QUrl QVUpdateCheck::updateHost() {
    QString host = qEnvironmentVariable("QV_UPDATE_HOST");
    if (host.isEmpty()) host = plat::Defaults::standard()->value(QStringLiteral("QVUpdateHost")).toString();
    QUrl url(host.isEmpty() ? QStringLiteral("https://127.0.0.1") : host);
    url.setScheme(QStringLiteral("https"));  // never in the clear
    return url;
}

// All three values go into one arg() call, which fills them in a single pass. Chained calls would
// misread encoded text: version "1+2" becomes "1%2B2", whose "%2" would then count as a place
// marker for the language.
QUrl QVUpdateCheck::requestUrl(const QUrl &host, const QString &version, const QString &language) {
    QUrl url = host;
    url.setPath(QStringLiteral("/ota/latestVersion"));
    // The product id goes in as it stands; the other values are encoded.
    url.setQuery(QStringLiteral("productId=%1&version=%2&language=%3")
                     .arg(QLatin1String(kProductId), QString::fromLatin1(QUrl::toPercentEncoding(version)),
                          QString::fromLatin1(QUrl::toPercentEncoding(language))));
    return url;
}

QVUpdateReply QVUpdateCheck::parse(int httpStatus, const QByteArray &body) {
    QVUpdateReply r;
    if (httpStatus < 200 || httpStatus > 299 || body.isEmpty()) return r;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject() || !doc.object().value(QStringLiteral("data")).isObject()) return r;
    const QJsonObject data = doc.object().value(QStringLiteral("data")).toObject();
    // A status that is missing or not a number reads as 0 and so means no new version; any other
    // whole number announces one.
    if (data.value(QStringLiteral("status")).toInteger() == 0) {
        r.kind = QVUpdateReply::NoNewVersion;
        return r;
    }
    r.kind = QVUpdateReply::NewVersion;
    const QJsonObject info = data.value(QStringLiteral("versionInfo")).toObject();
    if (info.contains(QStringLiteral("version")))
        r.version = info.value(QStringLiteral("version")).toString();
    r.size = info.value(QStringLiteral("size")).toInteger();
    const QJsonArray notes = info.value(QStringLiteral("description")).toArray();
    if (!notes.isEmpty()) {
        const QString first = notes.first().toObject().value(QStringLiteral("description")).toString();
        // An empty or missing text leaves the "-" default in place.
        if (!first.isEmpty()) r.note = first;
    }
    r.url = info.value(QStringLiteral("url")).toString();
    return r;
}

// Tolerant parsing encodes a blank as %20 and leaves an existing %20 alone. A refusal returns an
// empty QUrl, which is invalid, so callers can test isValid().
QUrl QVUpdateCheck::downloadUrl(const QString &urlPath, const QUrl &host) {
    const QUrl url(urlPath.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return {};
    if (url.host().compare(host.host(), Qt::CaseInsensitive) != 0) return {};
    return url;
}
