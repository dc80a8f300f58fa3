/*
 * Derives a device's short identifier from its MAC text, and archives and describes the device
 * record. The identifier is computed on first read, then stored and archived with the other
 * fields. Encoding and decoding run through one shared field list, so their keys cannot drift
 * apart. The description is a separate list, with its own choice of what to redact.
 */
#include "model/QVNasDeviceInfo.h"

#include <QCryptographicHash>

#include "model/ModelDescription.h"

std::optional<QString> QVNasDeviceInfo::device_shortMac() {
    // Tests for null, not empty: an empty but non-null mac is still hashed. Once stored, the value
    // stays when mac changes, until the setter replaces it or clears it with none.
    if (!m_device_shortMac && !mac.isNull()) m_device_shortMac = shortUrl(mac);
    return m_device_shortMac;
}

QString QVNasDeviceInfo::md5ForString(const QString &text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString QVNasDeviceInfo::shortUrl(const QString &text) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const QString digest = md5ForString(QStringLiteral("rbnwje") + text);
    // Eight hex digits give 32 bits; the mask keeps the low 30, which is six steps of five bits.
    uint64_t value = digest.left(8).toULongLong(nullptr, 16) & 0x3FFFFFFF;
    QString out = QStringLiteral("QV_");
    for (int i = 0; i < 6; ++i) {
        // The index stays within 0 to 61, the alphabet's bounds. As 61 lacks bit 1, only 32 of the
        // characters can occur. A value of 0x3F picks Z, shifts to 1 for b, then gives a four
        // times: QV_Zbaaaa. Another mask, shift or alphabet order would change the identifier of
        // known devices.
        out.append(QLatin1Char(alphabet[value & 61]));  // a mask, as the identifiers in use were made
        value >>= 5;
    }
    return out;
}

// Self is const when encoding and mutable when decoding. A field added here is handled in both
// directions.
template <class Self, class Coder>
void QVNasDeviceInfo::archiveFields(Self &d, Coder &c) {
    c.field("ip", d.ip);
    c.field("mac", d.mac);
    c.field("dev_name", d.dev_name);
    c.field("device_nick_name", d.device_nick_name);
    c.field("device_id", d.device_id);
    c.field("device_type", d.device_type);
    c.field("online", d.online);
    // The session token and the auth code stay out of archives: both are credentials.
    c.field("device_shortMac", d.m_device_shortMac);  // absent until derived or set
    c.field("device_bindCode", d.device_bindCode);
    c.field("device_p2p_uuid", d.device_p2p_uuid);
}

void QVNasDeviceInfo::encodeWithCoder(plat::KeyedArchiver &c) const {
    archiveFields(*this, c);
}

std::shared_ptr<QVNasDeviceInfo> QVNasDeviceInfo::initWithCoder(const plat::KeyedUnarchiver &c) {
    // Fields outside the archive keep their defaults, so device_token is 0 and device_authCode
    // null until they are set again after loading.
    auto d = std::make_shared<QVNasDeviceInfo>();
    archiveFields(*d, c);
    return d;
}

QString QVNasDeviceInfo::debugDescription() const {
    // Reads the stored short identifier directly, so describing a device does not derive one; it
    // shows empty until then.
    return qvmodel::describe(kClassName, this,
                             {{"ip", ip},
                              {"mac", mac},
                              {"dev_name", dev_name},
                              {"device_nick_name", device_nick_name},
                              {"device_id", device_id},
                              {"device_type", device_type},
                              {"online", QString::number(online ? 1 : 0)},
                              {"device_token", qvmodel::redacted(device_token != 0)},
                              {"device_shortMac", m_device_shortMac.value_or(QString())},
                              {"device_bindCode", qvmodel::redacted(!device_bindCode.isEmpty())},
                              {"device_authCode", qvmodel::redacted(!device_authCode.isEmpty())},
                              {"device_p2p_uuid", qvmodel::redacted(!device_p2p_uuid.isEmpty())}});
}

QDebug operator<<(QDebug d, const QVNasDeviceInfo &info) {
    return d.noquote() << info.debugDescription();
}
