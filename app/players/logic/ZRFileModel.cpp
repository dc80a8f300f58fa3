/*
 * Turns a file record into one line of text and lets qDebug print it unquoted.
 */
#include "players/logic/ZRFileModel.h"

QString ZRFileModel::debugDescription() const {
    return QStringLiteral("path___%1   name____%2  type___%3").arg(path, name).arg(fileType);
}

QDebug operator<<(QDebug d, const ZRFileModel &m) {
    QDebugStateSaver saver(d);
    d.noquote() << m.debugDescription();
    return d;
}
