#include "service/common/secret_octets.h"

#include <openssl/crypto.h>

namespace quilmark {

void WipeBytes(void* data, size_t size) {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void WipeText(std::string& text) {
    // Growing to the capacity keeps the buffer in place and makes all of it addressable.
    text.resize(text.capacity());
    WipeBytes(text.data(), text.size());
    text.clear();
}

namespace {

// The whole buffer of `octets`, wiped; growing to the capacity keeps it in place.
void WipeVector(std::vector<uint8_t>& octets) {
    octets.resize(octets.capacity());
    WipeBytes(octets.data(), octets.size());
    octets.clear();
}

}  // namespace

SecretOctets& SecretOctets::operator=(SecretOctets&& other) noexcept {
    if (this != &other) {
        WipeVector(octets);
        octets = std::move(other.octets);
        other.octets.clear();
    }
    return *this;
}

SecretOctets::~SecretOctets() {
    WipeVector(octets);
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        WipeText(text);
        text = std::move(other.text);
        other.text.clear();
    }
    return *this;
}

SecretText::~SecretText() {
    WipeText(text);
}

}  // namespace quilmark
