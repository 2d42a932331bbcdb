/*
 * Fills buffers from OpenSSL's generator in pieces of at most INT_MAX octets, since RAND_bytes
 * counts in int; the vector form allocates and fills through the span form.
 */
#include "service/sm/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "service/common/error_code.h"

namespace quilmark::sm {

void RandomOctets(std::span<uint8_t> out) {
    // An empty span skips the loop and draws nothing; a span of INT_MAX + 5 octets takes two
    // calls, of INT_MAX and 5.
    for (size_t at = 0; at < out.size(); at += INT_MAX) {
        const int piece = static_cast<int>(std::min<size_t>(out.size() - at, INT_MAX));
        if (RAND_bytes(out.data() + at, piece) != 1) throw OperationFailure(err::kGeneral);
    }
}

std::vector<uint8_t> RandomOctets(size_t count) {
    std::vector<uint8_t> out(count);
    RandomOctets(std::span<uint8_t>(out));
    return out;
}

}  // namespace quilmark::sm
