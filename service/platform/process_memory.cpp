#include "service/platform/process_memory.h"

#include <malloc.h>

namespace quilmark::platform {

void TuneAllocatorForService() {
    // A fixed threshold also stops glibc from raising it after each large free, which would
    // keep later blocks of up to 32 MiB in the heap.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_ARENA_MAX, 2);
}

void ReturnFreeMemory() {
    malloc_trim(0);
}

}  // namespace quilmark::platform