// Helper of the benchmark rows.
//   bench_store_fill FILE COUNT   appends COUNT fresh self-signed RSA-2048 certificates (no key
//                                 information) to the store file FILE, replacing it by rename as
//                                 the store does; made in process, one key for all.
//   bench_store_fill --pem FILE COUNT
//                                 writes COUNT such certificates (with their own serials) to FILE
//                                 as PEM, for `quilmark-certs import`.
//   bench_store_fill --sign-anchor COUNT
//                                 prints the milliseconds of one RSA-2048 PKCS #1 v1.5 SHA-256
//                                 signature with a key already loaded (the mean of COUNT).
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

EVP_PKEY* NewRsaKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) != 1 || EVP_PKEY_generate(ctx, &key) != 1) {
        std::fprintf(stderr, "no RSA key\n");
        std::exit(1);
    }
    EVP_PKEY_CTX_free(ctx);
    return key;
}

std::string Base64(const std::vector<unsigned char>& data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                            static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// COUNT fresh self-signed RSA-2048 certificates (DER), one key for all.
std::vector<std::vector<unsigned char>> MakeCertificates(int count) {
    std::vector<std::vector<unsigned char>> certs;
    EVP_PKEY* key = NewRsaKey();
    unsigned serialBase = static_cast<unsigned>(getpid()) << 12;
    static int made = 0;
    for (int i = 0; i < count; ++i, ++made) {
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(serialBase + made));
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 30);
        X509_NAME* name = X509_NAME_new();
        std::string cn = "Bench Other " + std::to_string(serialBase + made);
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Orvex Bench Others"), -1,
                                   -1, 0);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
        X509_set_subject_name(cert, name);
        X509_set_issuer_name(cert, name);
        X509_NAME_free(name);
        X509_set_pubkey(cert, key);
        if (X509_sign(cert, key, EVP_sha256()) <= 0) std::exit(1);
        int size = i2d_X509(cert, nullptr);
        std::vector<unsigned char> der(static_cast<size_t>(size));
        unsigned char* p = der.data();
        i2d_X509(cert, &p);
        X509_free(cert);
        certs.push_back(std::move(der));
    }
    EVP_PKEY_free(key);
    return certs;
}

int Fill(const std::string& path, int count) {
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
    }
    if (text.empty()) text = "quilmark-certificates 1\n";
    for (const auto& der : MakeCertificates(count)) text += "cert " + Base64(der) + "\n";
    std::string temporary = path + ".tmp-bench";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
    return std::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : 1;
}

// The certificates as one PEM file, as a user would import them.
int WritePem(const std::string& path, int count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& der : MakeCertificates(count)) {
        std::string text = Base64(der);
        out << "-----BEGIN CERTIFICATE-----\n";
        for (size_t at = 0; at < text.size(); at += 64) out << text.substr(at, 64) << "\n";
        out << "-----END CERTIFICATE-----\n";
    }
    return out ? 0 : 1;
}

int SignAnchor(int count) {
    EVP_PKEY* key = NewRsaKey();
    unsigned char digest[32] = {1, 2, 3};
    unsigned char signature[512];
    // One signature first: OpenSSL sets the key's blinding up at its first use.
    auto sign = [&] {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        size_t size = sizeof signature;
        if (EVP_PKEY_sign_init(ctx) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) != 1 ||
            EVP_PKEY_sign(ctx, signature, &size, digest, sizeof digest) != 1) {
            std::exit(1);
        }
        EVP_PKEY_CTX_free(ctx);
    };
    sign();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) sign();
    auto t1 = std::chrono::steady_clock::now();
    std::printf("%.4f\n", std::chrono::duration<double, std::milli>(t1 - t0).count() / count);
    EVP_PKEY_free(key);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--sign-anchor") return SignAnchor(std::atoi(argv[2]));
    if (argc == 4 && std::string(argv[1]) == "--pem") return WritePem(argv[2], std::atoi(argv[3]));
    if (argc == 3) return Fill(argv[1], std::atoi(argv[2]));
    std::fprintf(stderr,
                 "usage: bench_store_fill FILE COUNT | --pem FILE COUNT | --sign-anchor COUNT\n");
    return 2;
}
