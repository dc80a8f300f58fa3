// The SDK of a benchmark's process set up as the client of an emulator in it.
#pragma once

#include "command/frame_state.h"
#include "command/ppc_qv_client.h"
#include "command/qv_net_connect.h"
#include "device.h"
#include "link/connect_pool.h"
#include "link/qvcrypt.h"

namespace benchsdk {

// Cipher, connect function and pool started; the emulator `dev` listening on `addr` is the current device.
inline void client_of(const qvemu::Device &dev, const char *addr) {
    qv_crypt_init();
    qv_net_connect_install();
    init_connect_pool();
    qv_set_device_port(dev.port());
    qv_connect_pool_set_port(dev.port());
    qv_frame_set_current_device(addr);
}

}  // namespace benchsdk
