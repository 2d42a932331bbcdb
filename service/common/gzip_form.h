#pragma once
// The gzip form of large results: one gzip member (RFC 1952) with a fixed header, a raw
// deflate stream and the CRC-32 / length trailer. The program exports mem_compress and
// mem_uncompress with C linkage under those names.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "service/common/result.h"

namespace quilmark {

// Results of the gzip routines. Apart from kGzipTooLarge they are zlib's own values, and a
// deflate or inflate failure passes zlib's code through.
inline constexpr int kGzipOk = 0;
inline constexpr int kGzipNoInput = -3;  // no input, or (expanding) 18 octets or fewer
inline constexpr int kGzipNoMemory = -4;
inline constexpr int kGzipBufferTooSmall = -5;  // the needed length is still reported
inline constexpr int kGzipTooLarge = -7;        // the expansion would pass kGzipExpansionLimit

// The most a gzip stream may expand to: the largest request the service accepts (300 MiB).
// A stream that inflates beyond it is refused instead of filling memory.
inline constexpr size_t kGzipExpansionLimit = 314572800;

// The octets a gzip routine made, or its failure: one of the codes above, or zlib's own.
using GzipResult = Result<std::vector<uint8_t>, int>;

// The gzip member of `input`.
GzipResult GzipCompress(std::span<const uint8_t> input);

// The expansion of a gzip member. Input that is not a gzip member comes back unchanged; input
// of 18 octets or fewer fails with kGzipNoInput and is left to the caller to use as it is. A
// damaged stream, or one whose CRC-32 or length trailer disagrees with the expansion, fails
// with zlib's Z_DATA_ERROR.
GzipResult GzipUncompress(std::span<const uint8_t> input);
// Whether GzipUncompress would expand `input` rather than copy it or refuse it as too short:
// callers that keep the input as it stands need no copy.
bool IsGzipMember(std::span<const uint8_t> input);

}  // namespace quilmark

extern "C" {
// Both take the input octets and their length, an output buffer and, in `outputLength`, its
// size; on return `outputLength` holds the length the result needs (also when the buffer was
// too small, -5). They return 0, -3, -4, -5, -7 or a zlib error as above.
int mem_compress(const unsigned char* input, unsigned long inputLength, unsigned char* output,
                 unsigned long* outputLength);
int mem_uncompress(const unsigned char* input, unsigned long inputLength, unsigned char* output,
                   unsigned long* outputLength);
}
