// Helper of bench/rows/62-signing-work.sh: the grade-2 signing path of "/QMDetachedSign" in
// process (the listed certificate opened in its store, its key, the hash and RSA signature, the
// SignedData and its Base64), for the first certificate of MY in the profile that HOME /
// XDG_DATA_HOME name; prints the mean milliseconds of COUNT runs after one that warms up.
//   bench_signing_path [COUNT]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "service/certlist/cert_list.h"
#include "service/certstore/pkcs7_signing.h"
#include "service/platform/code_page.h"

int main(int argc, char** argv) {
    using namespace quilmark::certstore;
    quilmark::platform::SetAnsiCodePageFromLocale();
    int count = argc > 1 ? std::atoi(argv[1]) : 500;
    if (!quilmark::certlist::BuildCertList(u"MY", quilmark::certlist::CertListFilter{}).ok() ||
        quilmark::certlist::CertStoreList::Instance().size() == 0) {
        std::fprintf(stderr, "no certificate with a key in MY\n");
        return 1;
    }
    std::string text(1000, 'a');
    std::span<const uint8_t> octets(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    auto sign = [&] {
        return SignListedCertificate(5242880, true, octets, 0, "2.16.840.1.101.3.4.2.1").ok();
    };
    if (!sign()) {
        std::fprintf(stderr, "the signature failed\n");
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) sign();
    auto t1 = std::chrono::steady_clock::now();
    std::printf("%.4f\n", std::chrono::duration<double, std::milli>(t1 - t0).count() / count);
    return 0;
}
