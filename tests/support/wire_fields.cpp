// SPDX-License-Identifier: MIT
// Datagrams laid out and read by wire offsets, independently of the packet code.
#include <algorithm>

#include "tests/support/raw_udp.h"

namespace korvane::test {

// Builds datagrams and reads them back at fixed byte offsets. HandMadeHead writes the first 12
// bytes, HandMadeReply adds zero-padded texts behind them, and DecodeWire reads command and texts
// from the same offsets.
std::vector<std::uint8_t> HandMadeHead(std::uint32_t command, std::size_t length) {
    // At least 12 bytes, so the writes below stay in range; a shorter length, such as 5, is cut
    // only at the end.
    std::vector<std::uint8_t> b(std::max<std::size_t>(length, 12), 0);
    b[0] = 'K';
    b[1] = 'V';
    b[2] = 'N';
    b[3] = 'P';
    // Little-endian: command 2 becomes 02 00 00 00.
    b[8] = command & 0xFF;
    b[9] = (command >> 8) & 0xFF;
    b[10] = (command >> 16) & 0xFF;
    b[11] = (command >> 24) & 0xFF;
    b.resize(length);
    return b;
}

std::vector<std::uint8_t> HandMadeReply(const std::string& mac, const std::string& ip,
                                        const std::string& gateway, const std::string& mask,
                                        const std::string& dns) {
    std::vector<std::uint8_t> b = HandMadeHead(2);
    auto put = [&b](std::size_t offset, std::size_t width, const std::string& text) {
        // Keeps the field's last byte zero: a width of 18 takes at most 17 characters, and longer
        // text is cut.
        for (std::size_t i = 0; i < text.size() && i + 1 < width; ++i) b[offset + i] = text[i];
    };
    put(12, 18, mac);
    put(30, 16, ip);
    put(46, 16, gateway);
    put(62, 16, mask);
    put(78, 32, dns);
    return b;
}

WireFields DecodeWire(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> b = bytes;
    // Short input reads as zeros, and the last field ends at 110, within the buffer.
    b.resize(112, 0);
    auto text = [&b](std::size_t offset, std::size_t width) {
        std::string out;
        for (std::size_t i = offset; i < offset + width && b[i] != 0; ++i) {
            out += static_cast<char>(b[i]);
        }
        return out;
    };
    // The top byte is cast first, as shifting it as an int could reach the sign bit.
    return {b[8] | (b[9] << 8) | (b[10] << 16) | (static_cast<std::uint32_t>(b[11]) << 24),
            text(12, 18),
            text(30, 16),
            text(46, 16),
            text(62, 16),
            text(78, 32)};
}

}  // namespace korvane::test
