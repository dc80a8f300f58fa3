/*
 * Checks the arguments of the identity calls and passes each on to its device command.
 * Registration does more: it holds the service's call gate, sends a record of the name and uuid,
 * and then lists that record. The other calls take no gate here and return the command's result as
 * it is.
 */
#include "runtime/ppc_identity.h"

#include <cstdio>

#include "base/dev_detail.h"
#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "command/ppc_qv_client.h"
#include "runtime/ppc_service.h"

exdev_dnode *ppc_device_register(const char *dev_name, const char *dev_uuid, int64_t token) {
    if (dev_name == nullptr || dev_uuid == nullptr) {
        QV_LOG_ERROR("dev_name or dev_uuid is null");
        return nullptr;
    }
    // The external-device list lives as long as the service: hold the service open across the exchange so
    // that a stop cannot free the list between the registration and its entry.
    ppc_call_gate in(ppc_current_context());
    if (!in.ok()) {
        QV_LOG_ERROR("service not running");
        return nullptr;
    }
    qv_dev_detail dev{};
    // The precision bounds the copy: a 70-character name keeps its first 64.
    std::snprintf(dev.device_name, sizeof dev.device_name, "%.64s", dev_name);
    std::snprintf(dev.dev_uuid, sizeof dev.dev_uuid, "%.64s", dev_uuid);
    if (QV_RegisterDevice(&dev, token) != 0) {
        QV_LOG_ERROR("device register error");
        return nullptr;
    }
    // Reached only after the device accepted. The list is given the record's cut texts, not the
    // caller's originals.
    return add_exdev_to_list(dev.device_name, dev.dev_uuid);
}

int ppc_get_BindCode(const char *ip, char *bindCode) {
    if (ip == nullptr || bindCode == nullptr) {
        QV_LOG_ERROR("NULL == bindCode");
        return QV_ERR_ARG;
    }
    return QV_GetBindCode(ip, bindCode);
}

int ppc_get_DeviceID(char *deviceId) {
    if (deviceId == nullptr) {
        QV_LOG_ERROR("NULL == deviceId");
        return QV_ERR_ARG;
    }
    return QV_GetDeviceID(deviceId);
}

int ppc_get_DeviceVersion(char *version, int64_t token) {
    if (version == nullptr) {
        QV_LOG_ERROR("NULL == version");
        return QV_ERR_ARG;
    }
    return QV_GetDeviceVersion(version, token);
}

int ppc_GetFuncList(int32_t *funcList, int64_t token) {
    return QV_GetFuncList(funcList, token);
}
