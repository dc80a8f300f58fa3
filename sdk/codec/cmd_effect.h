// Whether a device command changes what the device holds (files, records, users, settings, its firmware):
// after such a command no cached reply is known to be current. Every row of both command tables states it,
// next to its code, so that a command cannot be added without saying.
#pragma once

#include <cstdint>

enum qv_cmd_effect : uint8_t {
    QV_READS = 0,    // only reads, or only opens or closes a session
    QV_CHANGES = 1,  // changes the device's state
};
