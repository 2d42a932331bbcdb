#pragma once
// How the process's allocator holds memory between requests. The service idles for hours between
// requests of a few bytes and now and then takes one of hundreds of MiB; what such a request
// used must go back to the system once it is answered, not stay with the allocator.

#include <cstddef>

namespace quilmark::platform {

// At start-up, before threads are started: large blocks are mapped from the system and given
// back when freed, and a few arenas serve all threads, so freed memory is not spread over one
// arena per thread.
void TuneAllocatorForService();

// Gives the memory the allocator holds free back to the system; after a large request.
void ReturnFreeMemory();

// Requests or replies of this size or more are large: ReturnFreeMemory follows them.
inline constexpr size_t kLargeRequestBytes = 8 * 1024 * 1024;

}  // namespace quilmark::platform