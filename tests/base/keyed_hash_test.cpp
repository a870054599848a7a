// SPDX-License-Identifier: MIT
#include "base/keyed_hash.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane {
namespace {

// The reference vectors of the hash's authors: key 00..0f, messages 00, 00 01, ... of each length.
TEST(KeyedHash, MatchesTheReferenceVectors) {
    KeyedHashKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    // The lengths lie around a multiple of eight bytes: nothing, one byte, one short of eight,
    // exactly eight, and eight plus seven.
    const std::vector<std::pair<std::size_t, std::uint64_t>> cases = {
        {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {7, 0xab0200f58b01d137ULL},
        {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}};
    for (const auto& [length, expected] : cases) {
        std::vector<std::uint8_t> message(length);
        // Byte i holds the value i, so a wrong byte order shows up in the tag; length 0 hashes an
        // empty message.
        for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i);
        EXPECT_EQ(KeyedHash(key, message), expected) << "length " << length;
    }
}

TEST(KeyedHash, AnotherKeyGivesAnotherTag) {
    KeyedHashKey a{}, b{};
    // The keys differ in one bit of the last byte, so a hash that left out the end of the key
    // would give equal tags here.
    b[15] = 1;
    const std::vector<std::uint8_t> message = {10, 66, 0, 2, 0x13, 0x88};
    EXPECT_NE(KeyedHash(a, message), KeyedHash(b, message));
}

}  // namespace
}  // namespace korvane
