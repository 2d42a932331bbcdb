#include "service/sm/sm3.h"

#include <new>

namespace quilmark::sm {

namespace {

// OpenSSL's SM3 is fetched once; every digest object shares it.
const EVP_MD* Sm3Method() {
    static EVP_MD* method = EVP_MD_fetch(nullptr, "SM3", nullptr);
    if (method == nullptr) throw std::bad_alloc();
    return method;
}

}  // namespace

Sm3::Sm3() : context_(EVP_MD_CTX_new()) {
    if (!context_) throw std::bad_alloc();
    Init();
}

Sm3::Sm3(const Sm3& other) : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_MD_CTX_copy_ex(context_.get(), other.context_.get()) != 1)
        throw std::bad_alloc();
}

Sm3& Sm3::operator=(const Sm3& other) {
    if (this != &other && EVP_MD_CTX_copy_ex(context_.get(), other.context_.get()) != 1)
        throw std::bad_alloc();
    return *this;
}

void Sm3::Init() {
    // Fails only when memory runs out; SM3 is built into every OpenSSL 3 default provider.
    if (EVP_DigestInit_ex2(context_.get(), Sm3Method(), nullptr) != 1) throw std::bad_alloc();
}

void Sm3::Update(std::span<const uint8_t> octets) {
    if (octets.empty()) return;
    EVP_DigestUpdate(context_.get(), octets.data(), octets.size());
}

Sm3Digest Sm3::Final() {
    Sm3Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    return digest;
}

Sm3Digest Sm3::Digest(std::span<const uint8_t> octets) {
    Sm3 sm3;
    sm3.Update(octets);
    return sm3.Final();
}

}  // namespace quilmark::sm