// How long a job of one device request waits for its answer before it reads the device as silent. The link
// waits for the same answer 20 s on the local network and 60 s through the tunnel (the device then being
// 127.0.0.1) before it reports a failure of its own; the job waits longer than either, so the link's word
// (the answer, late or not, or its failure) always comes first: an answer after 20-60 s over the tunnel is
// never read as a device that stopped answering while the device did what was asked.
#pragma once

#include <cstdint>

inline constexpr int64_t kQVDeviceAnswerTimeoutMs = 90'000;
