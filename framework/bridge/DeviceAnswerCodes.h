// Device answers that the services tell apart, as a response's code carries them (the SDK's result plus
// kQVNasDeviceCodeBase). Defined by the bridge from the SDK's names, so that the services need no SDK header.
#pragma once

#include <cstdint>

extern const int64_t kQVNasAnswerUserNotFound;  // the device login found no such user
