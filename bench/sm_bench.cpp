// SM3 throughput and SM2 verifications per second of the service's routines, each printed
// beside OpenSSL's own SM3 and SM2 verification measured in the same run on the same data.
//   bench_sm_bench [MiB]    (256 MiB of SM3 input by default)

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "service/sm/random.h"
#include "service/sm/sm2.h"
#include "service/sm/sm3.h"

using namespace quilmark::sm;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

volatile uint8_t sink;

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const size_t chunk = 16u << 20;
    std::vector<uint8_t> data = RandomOctets(chunk);
    const size_t rounds = mib * (1u << 20) / chunk;

    // The two run in turn, three times each, and the quickest run of each counts, so that a
    // cold cache or a clock change in the first run does not favour the second.
    Sm3Digest digest{};
    uint8_t theirs[32];
    double oursSeconds = 1e9, opensslSeconds = 1e9;
    for (int turn = 0; turn < 3; ++turn) {
        auto start = Clock::now();
        Sm3 ours;
        for (size_t i = 0; i < rounds; ++i) ours.Update(data);
        digest = ours.Final();
        oursSeconds = std::min(oursSeconds, Seconds(start));

        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
        start = Clock::now();
        EVP_DigestInit_ex(md.get(), EVP_sm3(), nullptr);
        for (size_t i = 0; i < rounds; ++i) EVP_DigestUpdate(md.get(), data.data(), data.size());
        unsigned int theirsLength = 0;
        EVP_DigestFinal_ex(md.get(), theirs, &theirsLength);
        opensslSeconds = std::min(opensslSeconds, Seconds(start));
    }
    if (std::equal(digest.begin(), digest.end(), theirs) == false) {
        std::fprintf(stderr, "SM3 digests differ\n");
        return 1;
    }
    const double total = static_cast<double>(rounds * chunk) / (1 << 20);
    std::printf("SM3 over %.0f MiB: ours %.1f MiB/s, OpenSSL %.1f MiB/s, ratio ours/OpenSSL %.2f\n",
                total, total / oursSeconds, total / opensslSeconds, opensslSeconds / oursSeconds);

    // SM2: one key, one signature made by OpenSSL over a digest, verified over and over.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"), EVP_PKEY_free);
    uint8_t point[65];
    size_t pointLength = sizeof point;
    EVP_PKEY_get_octet_string_param(key.get(), "encoded-pub-key", point, pointLength, &pointLength);
    const Sm2PublicKey publicKey = *Sm2PublicKeyFromPoint(point);
    const Sm3Digest e = Sm3::Digest(data);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_sign_init(ctx.get());
    uint8_t der[80];
    size_t derLength = sizeof der;
    if (EVP_PKEY_sign(ctx.get(), der, &derLength, e.data(), e.size()) != 1) return 1;
    const Sm2Signature signature = *Sm2SignatureFromDer(std::span<const uint8_t>(der, derLength));

    const int count = 2000;
    auto start = Clock::now();
    int valid = 0;
    for (int i = 0; i < count; ++i) valid += Sm2Verify(e, signature, publicKey) ? 1 : 0;
    const double oursVerify = Seconds(start);

    EVP_PKEY_verify_init(ctx.get());
    start = Clock::now();
    int theirsValid = 0;
    for (int i = 0; i < count; ++i) {
        theirsValid += EVP_PKEY_verify(ctx.get(), der, derLength, e.data(), e.size()) == 1;
    }
    const double opensslVerify = Seconds(start);
    if (valid != count || theirsValid != count) {
        std::fprintf(stderr, "verification failed\n");
        return 1;
    }
    std::printf("SM2 verify: ours %.0f/s, OpenSSL %.0f/s, ratio ours/OpenSSL %.2f\n",
                count / oursVerify, count / opensslVerify, opensslVerify / oursVerify);
    sink = digest[0];
    return 0;
}
