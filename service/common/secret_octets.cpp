#include "service/common/secret_octets.h"

#include <string.h>

namespace quilmark {

namespace {

// Wipes and empties the whole buffer of a string or vector: growing it to its capacity keeps it
// in place and makes all of it addressable.
template <class Buffer>
void WipeBuffer(Buffer& buffer) {
    buffer.resize(buffer.capacity());
    WipeBytes(buffer.data(), buffer.size());
    buffer.clear();
}

// `mine` wiped, then given the bytes of `theirs` without a copy.
template <class Buffer>
void TakeOver(Buffer& mine, Buffer& theirs) {
    WipeBuffer(mine);
    mine = std::move(theirs);
    theirs.clear();
}

}  // namespace

void WipeBytes(void* data, size_t size) {
    // glibc's explicit_bzero is memset behind a barrier the compiler keeps: as sure as
    // OPENSSL_cleanse, and several times faster over a request of hundreds of MiB.
    if (data != nullptr && size > 0) explicit_bzero(data, size);
}

void WipeText(std::string& text) {
    WipeBuffer(text);
}

SecretOctets& SecretOctets::operator=(SecretOctets&& other) noexcept {
    if (this != &other) TakeOver(octets, other.octets);
    return *this;
}

SecretOctets::~SecretOctets() {
    WipeBuffer(octets);
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) TakeOver(text, other.text);
    return *this;
}

SecretText::~SecretText() {
    WipeBuffer(text);
}

}  // namespace quilmark
