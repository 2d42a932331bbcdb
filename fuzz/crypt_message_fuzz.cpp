// Messages and certificates from pages: anything must be refused cleanly.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/crypt/crypt_message.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/quilmark-message-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) abort();
    static std::string made = folder;
    std::atexit([] { std::filesystem::remove_all(made); });
    setenv("XDG_DATA_HOME", folder, 1);  // an empty profile: MY has no certificates
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quilmark::platform::crypt;
    std::span<const uint8_t> input(data, size);
    static const uint8_t kContent[] = {'a', 'b', 'c'};
    (void)VerifyAttachedMessage(input).ok();
    (void)VerifyDetachedMessage(input, kContent).ok();
    (void)DecryptMessage(input).ok();
    NameDerToString(input);
    if (auto cert = Certificate::FromDer(input); cert.ok()) {
        NameToString(X509_get_issuer_name(cert->x509()));
        TimeText(X509_get0_notBefore(cert->x509()));
        SerialText(cert->x509());
        CertKeyType(cert->x509());
        PublicKeyAlgorithmParameters(cert->x509());
    }
    return 0;
}
