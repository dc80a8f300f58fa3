/*
 * Stores the signed-in account in a keyed archive and reads it back, and judges whether its tokens
 * still hold. Encoding and decoding run through one shared field list, so the two directions
 * cannot drift apart. The description for logs takes the same path with the secrets switched off,
 * then redacts the resulting JSON.
 */
#include "model/QVUserInfo.h"

#include <QJsonDocument>

#include "platform/Clock.h"
#include "tools/QVLogRedaction.h"

namespace {
// Expiries are in seconds and the clock in milliseconds: an expiry of 100 holds at 99999 ms and
// has ended at 100000. Writing the test as !(expiry > 0) turns away NaN as well as 0.
bool effective(const QString &token, double expiry) {
    if (token.isEmpty() || !(expiry > 0)) return false;
    return static_cast<double>(plat::Clock::nowMs()) / 1000.0 < expiry;
}
}  // namespace

bool QVUserInfo::judgeRefreshTokenIsEffective() const {
    return effective(m_refreshToken, refreshExprect);
}
bool QVUserInfo::judgeAccessTokenIsEffective() const {
    return effective(m_accessToken, accessExprect);
}

// Self is const when encoding and mutable when decoding. A renamed key no longer matches what was
// archived under the old one.
template <class Self, class Coder>
void QVUserInfo::archiveFields(Self &u, Coder &c, bool withSecrets) {
    constexpr auto text = plat::OmitEmpty;  // an empty text is stored as none
    c.field("areaCode", u.areaCode, text);
    c.field("userName", u.userName, text);
    if (withSecrets) c.field("refreshToken", u.m_refreshToken, text);
    c.field("refreshExprect", u.refreshExprect);
    if (withSecrets) c.field("accessToken", u.m_accessToken, text);
    c.field("accessExprect", u.accessExprect);
    c.field("nickName", u.nickName, text);
    c.field("serviceUserId", u.serviceUserId, text);
    if (withSecrets) c.field("authorizationCode", u.m_authorizationCode, text);
    c.field("device_p2p_uuid", u.m_device_p2p_uuid, text);
    c.field("bindDeviceId", u.m_bindDeviceId, text);
    c.field("bindDeviceName", u.bindDeviceName, text);
    c.field("bindDeviceType", u.m_bindDeviceType, text);
    c.field("lanDeviceId", u.lanDeviceId, text);
    c.field("lanDeviceAddress", u.lanDeviceAddress, text);
    c.field("sequenceType", u.sequenceType);
    c.field("selectTabbarIndex", u.selectTabbarIndex);
}

void QVUserInfo::encode(plat::KeyedArchiver &c, bool withSecrets) const {
    archiveFields(*this, c, withSecrets);
}

std::shared_ptr<QVUserInfo> QVUserInfo::initWithCoder(const plat::KeyedUnarchiver &c) {
    auto u = std::make_shared<QVUserInfo>();
    archiveFields(*u, c, true);
    return u;
}

QString QVUserInfo::debugDescription() const {
    plat::KeyedArchiver c;
    encode(c, false);  // the tokens and the code are left out, and anything else is redacted
    return QVRedactLogText(QString::fromUtf8(QJsonDocument(c.object()).toJson(QJsonDocument::Compact)));
}
