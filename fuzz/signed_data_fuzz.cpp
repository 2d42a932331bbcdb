// Grade-2 verification of SignedData packages from pages, and the reading of those a digest is
// checked against: anything must be refused cleanly.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "service/certstore/raw_signing.h"
#include "service/cms/pkcs7_verification.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/quilmark-signed-data-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) abort();
    static std::string made = folder;
    std::atexit([] { std::filesystem::remove_all(made); });
    setenv("XDG_DATA_HOME", folder, 1);  // an empty profile: the chain engine finds no stores
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quilmark::certstore;
    std::span<const uint8_t> package(data, size);
    static const uint8_t kText[] = {'a', 'b', 'c'};
    (void)quilmark::cms::VerifySignedDataOctets(package, std::nullopt, {}).ok();
    (void)quilmark::cms::VerifySignedDataOctets(package, std::span<const uint8_t>(kText), {}).ok();
    (void)ReadDetachedRsaPackage(package).ok();
    return 0;
}
