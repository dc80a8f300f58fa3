/*
 * Runs the command-175 exchange by which the connection pool opens and closes its sockets.
 * file_process prepares the request text, qvNetConnectPost carries it over the task's own socket
 * and file_parse_process reads the reply. The open and close functions wrap this in a short-lived
 * client_info and task, with the socket passing in and out through the task's fd.
 */
#include "command/qv_net_connect.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/client_file_task.h"
#include "base/qv_defaults.h"
#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "codec/client_info.h"
#include "codec/file_process.h"
#include "command/qv_net.h"
#include "command/task_process.h"

int _qv_net_connect_proc(client_info *info) {
    if (!info || !info->rClientFileTask) return QV_ERR_ARG;
    if (info->timeout == 0) info->timeout = QV_DEFAULT_TIMEOUT_MS;

    int ret = file_process(info);
    if (ret == 0) {
        char url[1024];
        std::snprintf(url, sizeof url, "http://%s:%d", info->ip, info->port);
        uint64_t reply_len = 0;
        const uint64_t said = qv::errors_logged_here();
        ret = qvNetConnectPost(url, info->retstr, info->timeout, &info->recv_buf, &reply_len,
                               info->rClientFileTask);
        // A reply without text is no error: ret stays 0 and the parser is not called.
        if (ret != 0) {
            QV_LOG_ECHO(said, "qv net post error %d :%s", info->cmd, url);
        } else if (info->recv_buf) {
            QV_LOG_DEBUG("p_client_info->recv_buf = %s",
                         qv_redacted_reply(info->recv_buf, info->token).c_str());
            ret = file_parse_process(info);
            if (ret != 0) QV_LOG_ERROR("parser json error");
        }
    }
    // Freed on success and failure alike, and nulled so that a later cleanup of `info` cannot free
    // them twice.
    std::free(info->recv_buf);
    info->recv_buf = nullptr;
    std::free(info->retstr);
    info->retstr = nullptr;
    return ret;
}

namespace {

int open_175(const char *addr, int port, int timeout_ms, int *fd) {
    *fd = -1;
    client_info info{};
    info.cmd = 175;
    info.timeout = timeout_ms;
    info.port = port;
    std::snprintf(info.ip, sizeof info.ip, "%s", addr);
    client_file_task *task = client_file_task_new();
    if (!task) return QV_ERR_ARG;
    // No socket yet, so build() needs the URL made from the address and port above.
    task->fd = -1;
    task->keep_alive = 1;
    task->unshared = 1;
    task->timeout = info.timeout;
    info.rClientFileTask = task;
    const int ret = _qv_net_connect_proc(&info);
    *fd = task->fd;
    // The socket number was copied out first, whatever `ret` is, since the task is gone after
    // this.
    client_file_task_free(task);
    return ret;
}

int close_175(int *fd, int timeout_ms) {
    client_info info{};
    info.cmd = 175;
    info.timeout = timeout_ms;
    client_file_task *task = client_file_task_new();
    if (!task) return QV_ERR_ARG;  // the pool closes the socket
    task->fd = *fd;
    task->held_ret = 0;  // only healthy connections are closed with an exchange
    task->keep_alive = 0;
    task->unshared = 1;
    task->timeout = timeout_ms;
    info.rClientFileTask = task;
    const int ret = _qv_net_connect_proc(&info);
    *fd = task->fd;
    client_file_task_free(task);
    return ret;
}

}  // namespace

const qv_pool_conn_ops qv_net_connect_ops = {open_175, close_175};

void qv_net_connect_install(void) {
    qv_connect_pool_set_ops(&qv_net_connect_ops);
}
