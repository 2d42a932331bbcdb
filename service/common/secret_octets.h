#pragma once
// Copies of secrets (PINs, pass phrases, passwords, private key octets) that are overwritten
// when they go, so that freed memory does not keep them for whoever reads it later.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quilmark {

// Overwrites `size` bytes at `data` in a way the compiler cannot leave out.
void WipeBytes(void* data, size_t size);

// Overwrites the whole buffer of `text` (its capacity, not only its size) and empties it.
void WipeText(std::string& text);

// Secret octets, wiped when they go or are replaced. Moving hands them on without a copy.
struct SecretOctets {
    std::vector<uint8_t> octets;

    SecretOctets() = default;
    explicit SecretOctets(std::vector<uint8_t> value) : octets(std::move(value)) {}
    SecretOctets(SecretOctets&& other) noexcept : octets(std::move(other.octets)) {
        other.octets.clear();
    }
    SecretOctets& operator=(SecretOctets&& other) noexcept;
    SecretOctets(const SecretOctets&) = delete;
    SecretOctets& operator=(const SecretOctets&) = delete;
    ~SecretOctets();
};

// A secret text (a PIN as a page sent it), wiped when it goes or is replaced.
struct SecretText {
    std::string text;

    SecretText() = default;
    explicit SecretText(std::string_view value) : text(value) {}
    SecretText(SecretText&& other) noexcept : text(std::move(other.text)) { other.text.clear(); }
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();
};

}  // namespace quilmark
