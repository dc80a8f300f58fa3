// The process's heap policy, set once at start by the program (and by benchmarks that measure it).
#pragma once

namespace plat {

// Freed memory stays in the process up to a bound instead of going back to the kernel at once: with
// glibc's default, freeing a page of a few hundred records on a worker hands the top of that thread's
// heap back (an address-cache flush on every processor) and the next page faults it in again. Blocks
// of up to 32 MB come from the heap; up to 64 MB of free heap is kept. Call before any thread starts.
void keepFreedMemory();

}  // namespace plat
