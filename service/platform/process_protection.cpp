#include "service/platform/process_protection.h"

#include <openssl/crypto.h>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace quilmark::platform {

namespace {

// Room for the private parts of the cached keys (32 at most, each some KiB for RSA-4096) and of
// the ephemeral keys of handshakes running at once, with a wide margin: a full secure heap would
// make key loading fail. Must be a power of two.
constexpr size_t kSecureHeapSize = 1 << 20;
constexpr size_t kSecureHeapSmallest = 16;

}  // namespace

bool KeepMemoryPrivate() {
    const bool notDumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    if (CRYPTO_secure_malloc_initialized() == 0) {
        // 1: locked and left out of dumps; 2: the lock (or the advice) was refused, which still
        // keeps the keys apart; 0: no secure heap, keys stay in ordinary memory.
        CRYPTO_secure_malloc_init(kSecureHeapSize, kSecureHeapSmallest);
    }
    return notDumpable;
}

void MakeNewFilesPrivate() {
    umask(077);
}

}  // namespace quilmark::platform
