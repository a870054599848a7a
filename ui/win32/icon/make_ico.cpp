// SPDX-License-Identifier: MIT
// Packs the drawn icon images into one icon file: each size at 16 colours, 256 colours and
// 24-bit colour, as the window's icon group holds them.
//
//   korvane_make_ico OUTPUT.ico IMAGE.png...
#include <QColor>
#include <QImage>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, as icon files require: 0x1234 becomes 34 12. Bits above the sixteenth are
// dropped.
void Put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}
// The low half goes first, which keeps the whole value little-endian.
void Put32(Bytes& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// The 16 colours of the standard system palette.
const std::array<QRgb, 16> kSixteen{
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};

// 256 colours: the 16 above, a 6x6x6 cube and a grey ramp.
std::vector<QRgb> TwoFiftySix() {
    std::vector<QRgb> palette(kSixteen.begin(), kSixteen.end());
    // Steps of 51 run from 0 to 255. The cube adds 216 colours, so it fills indices 16 to 231.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) palette.push_back(qRgb(r * 51, g * 51, b * 51));
    while (palette.size() < 256) {
        // Index 232 gives grey 8 and index 255 gives 238; black and white are already in the
        // palette.
        const int grey = static_cast<int>(palette.size() - 232) * 10 + 8;
        palette.push_back(qRgb(grey, grey, grey));
    }
    return palette;
}

// Compares squared RGB distances. Only a strictly smaller one replaces the best, so the lowest
// index wins a tie: black, present twice in the 256 colours, maps to 0. The -1 marks that nothing
// was compared yet.
int Nearest(const std::vector<QRgb>& palette, QRgb colour) {
    int best = 0;
    long bestDistance = -1;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const long dr = qRed(palette[i]) - qRed(colour);
        const long dg = qGreen(palette[i]) - qGreen(colour);
        const long db = qBlue(palette[i]) - qBlue(colour);
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// One icon image: header, palette, colour bits and the transparency mask, rows bottom up.
Bytes IconImage(const QImage& image, int bits, const std::vector<QRgb>& palette) {
    // Width stands for both dimensions; main rejects images that are not square.
    const int size = image.width();
    Bytes out;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(size));
    // The height is doubled because it counts the colour rows and the mask rows together.
    Put32(out, static_cast<std::uint32_t>(size * 2));
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(bits));
    // The zeros include the compression field, meaning none, and the colour count, meaning a full
    // palette for the depth. The palettes must therefore hold exactly 16 or 256 entries.
    for (int i = 0; i < 6; ++i) Put32(out, 0);
    // Entries are stored blue, green, red and a zero byte. At 24 bits the palette is empty and
    // nothing is written.
    for (const QRgb colour : palette) {
        out.push_back(static_cast<std::uint8_t>(qBlue(colour)));
        out.push_back(static_cast<std::uint8_t>(qGreen(colour)));
        out.push_back(static_cast<std::uint8_t>(qRed(colour)));
        out.push_back(0);
    }
    // The mask has one bit per pixel, so alpha is cut at half: 128 is drawn, 127 is not.
    const auto opaque = [&](int x, int y) { return qAlpha(image.pixel(x, y)) >= 128; };
    const auto colourAt = [&](int x, int y) {
        // Drawn over white where partly transparent, black where the mask lets the screen show.
        if (!opaque(x, y)) return qRgb(0, 0, 0);
        const QRgb p = image.pixel(x, y);
        const int a = qAlpha(p);
        // Channel 200 at alpha 128 gives (25600 + 32385) / 255 = 227; at alpha 255 it stays 200.
        const auto blend = [a](int c) { return (c * a + 255 * (255 - a)) / 255; };
        return qRgb(blend(qRed(p)), blend(qGreen(p)), blend(qBlue(p)));
    };
    // Rows are padded to whole 4-byte units: 17 pixels at 24 bits need 51 bytes and take 52.
    const int rowBytes = ((size * bits + 31) / 32) * 4;
    for (int y = size - 1; y >= 0; --y) {
        Bytes row(static_cast<std::size_t>(rowBytes), 0);
        for (int x = 0; x < size; ++x) {
            const QRgb c = colourAt(x, y);
            if (bits == 24) {
                row[static_cast<std::size_t>(x * 3)] = static_cast<std::uint8_t>(qBlue(c));
                row[static_cast<std::size_t>(x * 3 + 1)] = static_cast<std::uint8_t>(qGreen(c));
                row[static_cast<std::size_t>(x * 3 + 2)] = static_cast<std::uint8_t>(qRed(c));
            } else if (bits == 8) {
                row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(Nearest(palette, c));
            } else {
                const int index = Nearest(palette, c);
                // Two pixels share a byte, the left one in the high half: indices 9 and 15 give
                // 0x9F. The OR relies on the row starting as zeros.
                row[static_cast<std::size_t>(x / 2)] |=
                    static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    // The same padding at one bit per pixel: 48 pixels need 6 bytes and take 8.
    const int maskBytes = ((size + 31) / 32) * 4;
    for (int y = size - 1; y >= 0; --y) {
        Bytes row(static_cast<std::size_t>(maskBytes), 0);
        for (int x = 0; x < size; ++x) {
            // A set bit lets the screen show, leftmost pixel in the highest bit: x = 10 sets 0x20
            // in byte 1.
            if (!opaque(x, y)) row[static_cast<std::size_t>(x / 8)] |= 0x80 >> (x % 8);
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace

// Returns 2 for wrong usage, 1 for a bad image or a failed write, 0 on success. The output is
// opened only after every image was converted, so a bad image leaves an existing file untouched.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: korvane_make_ico OUTPUT.ico IMAGE.png...\n");
        return 2;
    }
    const std::vector<QRgb> sixteen(kSixteen.begin(), kSixteen.end());
    const std::vector<QRgb> twoFiftySix = TwoFiftySix();
    struct Entry {
        int size;
        int bits;
        Bytes data;
    };
    std::vector<Entry> entries;
    for (int i = 2; i < argc; ++i) {
        QImage image(argv[i]);
        // The size is stored in a single byte in the directory below, hence the limit.
        if (image.isNull() || image.width() != image.height() || image.width() > 255) {
            std::fprintf(stderr, "korvane_make_ico: %s: not a square image up to 255 px\n",
                         argv[i]);
            return 1;
        }
        image = image.convertToFormat(QImage::Format_ARGB32);
        entries.push_back({image.width(), 4, IconImage(image, 4, sixteen)});
        entries.push_back({image.width(), 8, IconImage(image, 8, twoFiftySix)});
        entries.push_back({image.width(), 24, IconImage(image, 24, {})});
    }
    Bytes out;
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(entries.size()));
    // Image data starts after the 6-byte header and 16 bytes per entry: three entries put the
    // first image at byte 54.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const auto& entry : entries) {
        out.push_back(static_cast<std::uint8_t>(entry.size));
        out.push_back(static_cast<std::uint8_t>(entry.size));
        // A byte cannot hold 256, so the colour count is 0 for 8 bits and above.
        out.push_back(static_cast<std::uint8_t>(entry.bits == 4 ? 16 : 0));
        out.push_back(0);
        Put16(out, 1);
        Put16(out, static_cast<unsigned>(entry.bits));
        Put32(out, static_cast<std::uint32_t>(entry.data.size()));
        Put32(out, offset);
        // Offsets add up in entry order, so the data must be appended in that same order
        // afterwards.
        offset += static_cast<std::uint32_t>(entry.data.size());
    }
    for (const auto& entry : entries) out.insert(out.end(), entry.data.begin(), entry.data.end());
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) return 1;
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // Closing flushes buffered data and can fail too, so it counts towards the result. It stands
    // first in the condition so that the file is closed even after a short write.
    return std::fclose(file) == 0 && written ? 0 : 1;
}
