// The device daemon's plain hello family (p2p-device-daemon --hello plain): a device that handles hellos,
// hello answers, acknowledgements and keep-alives as the protocol's own description of them has it, with
// none of this library's additions: no side bits in the route flags, no trial nonce, keep-alives with seq 0.
// A connected session not yet on its direct path completes at once on a hello answer from a direct address,
// moves its route there and acknowledges with the peer sequence it keeps (0 for a session that came up
// through the relay); a direct keep-alive from the client moves a relayed session to the sender's address.
// Written apart from the library's handlers (packets built and read with the test bed's own codec); the
// library keeps the rest of the device (registration, relay, data, the stream, the tunnel) and hands these
// messages over through its hello stand-in (psl_session.h).
#pragma once

namespace qvtest {

// Sets the stand-in for this process's library (after its start, before sessions come).
void installPlainHello();

}  // namespace qvtest
