/*
 * Sets three process-wide glibc malloc limits; setting them also stops malloc adjusting its mmap
 * threshold itself.
 */
#include "platform/Heap.h"

#include <malloc.h>

namespace plat {

void keepFreedMemory() {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TOP_PAD, 16 * 1024 * 1024);
}

}  // namespace plat
