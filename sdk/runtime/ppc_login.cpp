/*
 * Opens and closes a device session as a fixed series of steps under the service's call gate.
 * Login gets the token first, because the module fetch and the push thread both need it. Logout
 * cancels the tasks first and closes the pooled connections last, once the push entry has been
 * dealt with.
 */
#include "runtime/ppc_login.h"

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "command/ppc_qv_client.h"
#include "link/connect_pool.h"
#include "runtime/ppc_push.h"
#include "runtime/ppc_service.h"

int ppc_login_by_authcode(const char *authCode, const char *addr, int64_t *token, ppc_router_task *ctx) {
    if (authCode == nullptr || addr == nullptr || token == nullptr) {
        QV_LOG_ERROR("para is NULL");
        return QV_ERR_ARG;
    }
    if (ctx == nullptr) {
        QV_LOG_ERROR("context is NULL");
        return QV_ERR_ARG;
    }
    ppc_call_gate gate(ctx);
    if (!gate.ok()) {
        QV_LOG_ERROR("service not running");
        return QV_ERR_NOT_READY;
    }
    // The token lands in a local first, so a refused or failed login leaves the caller's value
    // untouched.
    int64_t t = 0;
    const int ret = QV_LoginVantor(addr, authCode, &t);
    if (ret != 0) {
        QV_LOG_ERROR("QV_LoginVantor error, res=%d", ret);
        return ret == QV_ERR_NET ? QV_ERR_LOGIN_UNREACHABLE : ret;
    }
    *token = t;
    const int modules = ppc_module_list_fetch(ctx, t);
    if (modules != 0) QV_LOG_ERROR("QV_getModuleSupportList error, res=%d", modules);
    if (reverse_task_add(t, addr, ctx->usb_status_cb) != 0) {
        QV_LOG_ERROR("reverse task add failed.");
        return QV_ERR_FAILED;
    }
    return 0;
}

int ppc_logout(int64_t token, ppc_router_task *ctx) {
    if (ctx == nullptr) {
        QV_LOG_ERROR("context is NULL");
        return QV_ERR_ARG;
    }
    ppc_call_gate gate(ctx);
    if (!gate.ok()) {
        QV_LOG_ERROR("service not running");
        return QV_ERR_NOT_READY;
    }
    ppc_cancel_task(ctx, 1, PPC_TASK_ALL, 0);
    ppc_module_list_clear(ctx);
    // A failure here is only logged, so the connections are still closed and the logout returns 0.
    if (reverse_task_del(token) != 0) QV_LOG_ERROR("reverse task del failed.");
    qv_close_all_connection();
    return 0;
}
