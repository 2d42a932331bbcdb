// Store files as the layer reads them: a damaged file must be refused, never crash the reader.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/known_folders.h"

namespace {
std::string storeFile;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/quilmark-store-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) abort();
    static std::string made = folder;
    std::atexit([] { std::filesystem::remove_all(made); });
    setenv("XDG_DATA_HOME", folder, 1);
    std::string stores = std::string(folder) + "/orvex-quilmark/certstore/stores/MY";
    if (!quilmark::platform::MakeFolders(stores, 0700)) abort();
    storeFile = stores + "/certificates";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quilmark::platform::crypt;
    FILE* file = std::fopen(storeFile.c_str(), "wb");
    if (file == nullptr) abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    auto store = CertStore::Open("MY");
    if (!store.ok()) return 0;
    for (const auto& cert : store->Certificates()) {
        NameToString(X509_get_subject_name(cert.x509()));
        TimeText(X509_get0_notAfter(cert.x509()));
        SerialText(cert.x509());
        CertKeyType(cert.x509());
        PublicKeyOctets(cert.x509());
    }
    return 0;
}
