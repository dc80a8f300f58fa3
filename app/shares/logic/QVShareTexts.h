// What the share screens show and send, without a widget: the creation choices, the texts copied to the
// clipboard, a link's title, subtitle and time left, which addresses may be opened, and which links a
// cancel run left in place.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <functional>

#include "model/QVNasShareFileInfo.h"

namespace sharetext {

inline constexpr int64_t kShapePublic = 1025;
inline constexpr int64_t kShapePassword = 1026;
inline constexpr int64_t kInvalidSevenDays = 1027;
inline constexpr int64_t kInvalidPermanent = 1028;

inline int64_t shapeType(bool withPassword) {
    return withPassword ? kShapePassword : kShapePublic;
}
inline int64_t invalidType(bool permanent) {
    return permanent ? kInvalidPermanent : kInvalidSevenDays;
}

// The link line ("QV_Share_Link" filled with the address).
QString linkText(const QString &url);
// The password line ("QV_Share_Link_Password" filled with the password).
QString passwordText(const QString &password);
// What a copy puts on the clipboard: the link line, then a line break and the password line when there is
// a password. Empty when there is no address (nothing may be copied).
QString clipboardText(const QString &url, const QString &password);

// What a share about to be made (or just made) holds, for the dialog's line under its heading: the one
// entry's name ("QV_Share_What_One"), or the first one's and how many more ("QV_Share_What_Many");
// `name` turns an entry's name into the text shown (a cut one), by default as it is.
QString sharedWhat(const QStringList &names, const std::function<QString(const QString &)> &name = {});

// The name column: the share's name, "name (n files)" for several files, or the no-name text.
QString title(const QVNasShareFileInfo &share);
// The password line and the link line of a protected share (two blanks between), else the link line.
QString subtitle(const QVNasShareFileInfo &share);

struct Validity {
    QString text;
    bool expired = false;
};
// The time left of a share at `nowSecs` (seconds since 1970): expired when the device says so or its end
// has passed, permanent without an end, else whole hours (at least 1) below a day and rounded days from
// a day on.
Validity validity(const QVNasShareFileInfo &share, int64_t nowSecs);

// Only web addresses are handed to the browser.
bool isWebAddress(const QString &url);
// The help page about shares on `host` (always https).
QUrl helpPageUrl(const QString &host);

// The links of `requested` (by id and address) that the reloaded list still holds.
QList<QVNasShareFileInfoPtr> stillListed(const QList<QVNasShareFileInfoPtr> &requested,
                                         const QList<QVNasShareFileInfoPtr> &listed);

}  // namespace sharetext
