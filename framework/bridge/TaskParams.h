// Reading a task's numeric parameters in the bridge; the names are the constants of QVNasRequestParams.h. A
// missing parameter reads as 0.
#pragma once

#include <QVariantMap>
#include <cstdint>

#include "model/QVNasRequestParams.h"

namespace taskparam {

inline int32_t intOf(const QVariantMap &req, QLatin1String key) {
    return static_cast<int32_t>(req.value(key).toLongLong());
}

inline int64_t wideOf(const QVariantMap &req, QLatin1String key) {
    return req.value(key).toLongLong();
}

}  // namespace taskparam
