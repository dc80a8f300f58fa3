// The process's own network ports, given up at once when it ends while one of its threads cannot (a disk
// that does not answer holds it): the kernel frees a descriptor only when the last thread of the process
// has gone, so a port bound until then would keep the next start of the program from binding it.
#pragma once

namespace plat {

// Shuts every UDP socket and every listening TCP socket of the process (IPv4 and IPv6) and puts /dev/null in
// its descriptor's place: the port is free at once, a thread blocked on the socket wakes (its read ends, its
// next call fails), and no descriptor number comes free for reuse under a thread that still holds it.
// Connected TCP sockets (the display's, a request under way) are left as they are: none holds a port that
// another program binds (one a listener took shares its port, which a server binds beside it with address
// reuse). Needs no lock and never waits, on a disk either: no file of the process is asked anything. The
// number of sockets given up.
int releaseNetworkPorts();

}  // namespace plat
