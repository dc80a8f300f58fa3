/*
 * Creates path records from a text and bucket, or from a keyed archive. Reading and writing share
 * one field list.
 */
#include "model/QVNasPathInfo.h"

std::shared_ptr<QVNasPathInfo> QVNasPathInfo::sharePath(const QString &path, int64_t bucketId) {
    auto p = std::make_shared<QVNasPathInfo>();
    p->operatePath = path;
    p->operateBucketId = bucketId;
    return p;
}

// Defined here because both callers are in this file. Self is const when encoding, Coder when
// decoding.
template <class Self, class Coder>
void QVNasPathInfo::archiveFields(Self &p, Coder &c) {
    c.field("operatePath", p.operatePath);
    c.field("operateBucketId", p.operateBucketId);
}

void QVNasPathInfo::encodeWithCoder(plat::KeyedArchiver &c) const {
    archiveFields(*this, c);
}

std::shared_ptr<QVNasPathInfo> QVNasPathInfo::initWithCoder(const plat::KeyedUnarchiver &c) {
    auto p = std::make_shared<QVNasPathInfo>();
    archiveFields(*p, c);
    return p;
}
