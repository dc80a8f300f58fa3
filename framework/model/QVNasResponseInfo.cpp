/*
 * Renders a response as text, reducing its variant payload to a value or a type name.
 */
#include "model/QVNasResponseInfo.h"

#include "model/ModelDescription.h"

QString QVNasResponseInfo::debugDescription() const {
    QString data;
    // An unset payload stays empty; a number such as 5 prints as "5"; a payload with no conversion
    // to text shows its type name.
    if (responseData.isValid()) {
        data = responseData.canConvert<QString>() ? responseData.toString()
                                                  : QString::fromLatin1(responseData.typeName());
    }
    // The command prints unsigned, so -1 would appear as 4294967295.
    return qvmodel::describe("QVNasResponseInfo", this,
                             {{"clientCommand", QString::number(static_cast<uint32_t>(clientCommand))},
                              {"responseCode", QString::number(responseCode)},
                              {"responseMessage", responseMessage},
                              {"responseData", data}});
}

QDebug operator<<(QDebug d, const QVNasResponseInfo &info) {
    return d.noquote() << info.debugDescription();
}
