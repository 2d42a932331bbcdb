// A library that opens like the enrolment library but has none of its other functions: what
// an older or foreign library named Merovant would look like to the service.

#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t getLibraryHandle() {
    return 7;
}

extern "C" __attribute__((visibility("default"))) int32_t releaseLibraryHandle(int32_t) {
    return 0;
}
