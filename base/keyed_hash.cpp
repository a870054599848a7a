// SPDX-License-Identifier: MIT
#include "base/keyed_hash.h"

namespace korvane {
namespace {

// Computes a 64-bit tag of a message under a 16-byte key. The key seeds a state of four words, the
// message is absorbed in words of eight bytes, and the state is then mixed and folded to one word.
// Bytes are read lowest first, so a tag does not depend on the host's byte order.
std::uint64_t Rotate(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

std::uint64_t ReadLittle(const std::uint8_t* p, std::size_t n) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return value;
}

struct State {
    std::uint64_t v0, v1, v2, v3;

    void Round() {
        v0 += v1;
        v1 = Rotate(v1, 13);
        v1 ^= v0;
        v0 = Rotate(v0, 32);
        v2 += v3;
        v3 = Rotate(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = Rotate(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = Rotate(v1, 17);
        v1 ^= v2;
        v2 = Rotate(v2, 32);
    }
    void Absorb(std::uint64_t m) {
        v3 ^= m;
        Round();
        Round();
        v0 ^= m;
    }
};

}  // namespace

std::uint64_t KeyedHash(const KeyedHashKey& key, std::span<const std::uint8_t> message) {
    const std::uint64_t k0 = ReadLittle(key.data(), 8);
    const std::uint64_t k1 = ReadLittle(key.data() + 8, 8);
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
    // Rounds down to whole words: 13 bytes give 8 and leave 5 for the last word.
    const std::size_t whole = message.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) s.Absorb(ReadLittle(message.data() + i, 8));
    // Absorbed even with no bytes left over. The length modulo 256 takes the top byte and at most
    // seven bytes remain, so the two cannot overlap.
    const std::uint64_t last = (static_cast<std::uint64_t>(message.size() & 0xFF) << 56) |
                               ReadLittle(message.data() + whole, message.size() - whole);
    s.Absorb(last);
    s.v2 ^= 0xFF;
    for (int i = 0; i < 4; ++i) s.Round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace korvane
