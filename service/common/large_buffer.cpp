#include "service/common/large_buffer.h"

#include <sys/mman.h>

namespace quilmark {

void AdviseHugePages(void* data, size_t size) {
    constexpr uintptr_t kHugePage = 2 * 1024 * 1024;
    if (size < 4 * kHugePage) return;
    const auto start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (start + size) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::string ReservedText(size_t capacity) {
    std::string text;
    text.reserve(capacity);
    AdviseHugePages(text.data(), text.capacity());
    return text;
}

std::vector<uint8_t> ReservedOctets(size_t capacity) {
    std::vector<uint8_t> octets;
    octets.reserve(capacity);
    AdviseHugePages(octets.data(), octets.capacity());
    return octets;
}

}  // namespace quilmark
