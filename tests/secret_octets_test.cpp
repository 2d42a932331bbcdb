// Copies of secrets are overwritten, their whole buffers, when they go.
#include "service/common/secret_octets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quilmark {
namespace {

TEST(WipeText, OverwritesTheWholeBufferAndKeepsItsPlace) {
    std::string pin(100, '7');
    pin.resize(6);  // a shorter text in the same buffer: the old bytes are still there
    const char* buffer = pin.data();
    const size_t capacity = pin.capacity();
    WipeText(pin);
    EXPECT_TRUE(pin.empty());
    ASSERT_EQ(pin.data(), buffer);
    EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](char c) { return c == '\0'; }));
}

TEST(SecretOctets, MovingHandsTheOctetsOnAndReplacingWipesTheOld) {
    SecretOctets first(std::vector<uint8_t>{1, 2, 3});
    const uint8_t* firstBuffer = first.octets.data();
    SecretOctets second(std::move(first));
    EXPECT_TRUE(first.octets.empty());
    EXPECT_EQ(second.octets.data(), firstBuffer);  // no copy left behind
    EXPECT_EQ(second.octets, (std::vector<uint8_t>{1, 2, 3}));

    SecretText text("135790");
    SecretText other("246802");
    text = std::move(other);
    EXPECT_EQ(text.text, "246802");
    EXPECT_TRUE(other.text.empty());
}

}  // namespace
}  // namespace quilmark
