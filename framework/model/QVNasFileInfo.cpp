/*
 * Reads a file record back from a keyed archive and renders one as text. Reading runs the same
 * archiveFields template as encodeWithCoder, so both directions use the same keys.
 */
#include "model/QVNasFileInfo.h"

#include "model/ModelDescription.h"

// Builds the base class itself, so fields that a derived class archives beside these are not read
// here.
std::shared_ptr<QVNasFileInfo> QVNasFileInfo::initWithCoder(const plat::KeyedUnarchiver &c) {
    auto info = std::make_shared<QVNasFileInfo>();
    archiveFields(*info, c);
    return info;
}

QString QVNasFileInfo::debugDescription() const {
    return qvmodel::describe(kClassName, this,
                             {{"size", QString::number(size)},
                              {"date", QString::number(date)},
                              {"isFolder", QString::number(isFolder ? 1 : 0)},
                              {"name", name},
                              {"path", path},
                              {"count", QString::number(count)},
                              {"attrState", QString::number(attrState ? 1 : 0)},
                              {"userId", QString::number(userId)},
                              {"fileTagList", qvmodel::listText(fileTagList)}});
}

QDebug operator<<(QDebug d, const QVNasFileInfo &info) {
    // debugDescription is virtual, so a derived record prints its own text here.
    return d.noquote() << info.debugDescription();
}
