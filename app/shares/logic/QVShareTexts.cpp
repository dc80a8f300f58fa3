/*
 * Turns share data into the localized texts of the share screens and answers a few questions about
 * links, without keeping any state. The small line builders linkText() and passwordText() are
 * reused by clipboardText() and subtitle(), so a link reads the same in both. The current time is
 * passed in to validity(), which makes its result depend on its arguments and the localized texts.
 */
#include "shares/logic/QVShareTexts.h"

#include <QUrlQuery>
#include <cmath>

#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"

namespace sharetext {
namespace {
QString loc(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}
}  // namespace

QString linkText(const QString &url) {
    return internationalizationCopywriterProcessing(loc("QV_Share_Link"), {url});
}

QString passwordText(const QString &password) {
    return internationalizationCopywriterProcessing(loc("QV_Share_Link_Password"), {password});
}

QString clipboardText(const QString &url, const QString &password) {
    if (url.isEmpty()) return QString();
    if (password.isEmpty()) return linkText(url);
    // Both values go into one arg() call, which replaces in a single pass: a "%1" or "%2" inside
    // the address or password stays as it is.
    return QStringLiteral("%1\n%2").arg(linkText(url), passwordText(password));
}

QString sharedWhat(const QStringList &names, const std::function<QString(const QString &)> &name) {
    if (names.isEmpty()) return QString();
    // `name` is applied to the first entry, the one shown by name. With three entries the text
    // gets that name and "2".
    const QString first = name ? name(names.first()) : names.first();
    if (names.size() == 1) return internationalizationCopywriterProcessing(loc("QV_Share_What_One"), {first});
    return internationalizationCopywriterProcessing(loc("QV_Share_What_Many"),
                                                    {first, QString::number(names.size() - 1)});
}

// An empty name wins over any count, and a named share with a count of 0 or less also gets the
// no-name text.
QString title(const QVNasShareFileInfo &share) {
    if (share.shareName.isEmpty()) return loc("QV_Share_Name_Null");
    if (share.shareFileCount > 1)
        return internationalizationCopywriterProcessing(
            loc("QV_Share_Link_Title"), {share.shareName, QString::number(share.shareFileCount)});
    if (share.shareFileCount == 1) return share.shareName;
    return loc("QV_Share_Name_Null");
}

QString subtitle(const QVNasShareFileInfo &share) {
    if (share.shareHasPw)
        return QStringLiteral("%1  %2").arg(passwordText(share.sharePw), linkText(share.shareUrl));
    return linkText(share.shareUrl);
}

Validity validity(const QVNasShareFileInfo &share, int64_t nowSecs) {
    if (share.shareStatus == 2) return {loc("QV_Me_Share_Remind_Expired"), true};
    if (share.shareExpect == 0) return {loc("QV_Share_Permanent"), false};
    // Worked out in doubles, so a passed end gives a negative number and cannot wrap round as an
    // unsigned difference would.
    const double left = static_cast<double>(share.shareCreateTime) + static_cast<double>(share.shareExpect) -
                        static_cast<double>(nowSecs);
    // The device marks a link expired only some time after its end: a passed end is expired already.
    if (left <= 0) return {loc("QV_Me_Share_Remind_Expired"), true};
    if (left / 86400.0 < 1) {
        // 1800 seconds are 0.5 hours and become 1; 86399 seconds are just under a day and show as
        // 24.
        const double hours = std::max(1.0, left / 3600.0);
        return {internationalizationCopywriterProcessing(loc("QV_Me_Share_Remind_Valid_Hours"),
                                                         {QString::asprintf("%.0f", hours)}),
                false};
    }
    // Rounded to the nearest day: 432000 seconds give 5, 129600 seconds (1.5 days) give 2.
    const auto days = static_cast<long long>(std::lround(left / 86400.0));
    return {internationalizationCopywriterProcessing(loc("QV_Me_Share_Remind_Valid_Days"),
                                                     {QString::number(days)}),
            false};
}

bool isWebAddress(const QString &url) {
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    // The host is checked too, since a bare "http:" has the right scheme but leads nowhere.
    return u.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !u.host().isEmpty();
}

QUrl helpPageUrl(const QString &host) {
    QUrl u;
    u.setScheme(QStringLiteral("https"));
    u.setHost(host);
    // The leading slash is needed: QUrl treats a path without one as invalid once a host is set.
    u.setPath(QStringLiteral("/document/71.html"));
    u.setQuery(QStringLiteral("contentOnly"));
    return u;
}

QList<QVNasShareFileInfoPtr> stillListed(const QList<QVNasShareFileInfoPtr> &requested,
                                         const QList<QVNasShareFileInfoPtr> &listed) {
    QList<QVNasShareFileInfoPtr> out;
    for (const auto &r : requested) {
        if (!r) continue;
        for (const auto &l : listed) {
            // Id and address must both match, so an id that now has another address counts as
            // gone. The result keeps the requested objects and their order, and the break adds an
            // entry once even if the list repeats it.
            if (l && l->shareId == r->shareId && l->shareUrl == r->shareUrl) {
                out.append(r);
                break;
            }
        }
    }
    return out;
}

}  // namespace sharetext
