#pragma once
// Large buffers (a request's text, a Base64 text of hundreds of MiB) are filled once, front to
// back, right after they are allocated: every 4 KiB page costs the kernel a page fault, which
// costs more than the copy itself. Huge pages spare most of those faults. Only advice; nothing
// depends on it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quilmark {

// Asks for huge pages for the whole 2 MiB pages inside [data, data + size) when the buffer is
// large enough to gain from them; to be called before the buffer is first written.
void AdviseHugePages(void* data, size_t size);

// An empty text or octet vector with room for `capacity` elements, advised as above: the caller
// fills it next.
std::string ReservedText(size_t capacity);
std::vector<uint8_t> ReservedOctets(size_t capacity);

}  // namespace quilmark
