/*
 * Recognises PNG, JPEG and GIF data by their leading bytes and reads the pixel width, height and
 * resolution at fixed offsets. read_header picks one reader by signature. Each reader checks a
 * minimum length before its fixed reads, and the PNG chunk walk and JPEG segment walk check each
 * offset against the data size before reading it. Resolution stays at kDefaultDpi unless a PNG
 * pHYs chunk in metres or a JFIF segment with unit 1 or 2 gives one. scaled_dpi converts the
 * metric units and turns a zero result into the default.
 */
#include "images/header.hpp"

namespace images {
namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
// PNG: signature, IHDR length and type, then width and height.
constexpr size_t kPngMinimum = 24;
// Six signature bytes, then the 16-bit width at 6 and the 16-bit height at 8.
constexpr size_t kGifMinimum = 10;
// Data that passes this check can still return none: the walk needs four bytes from offset 2
// before it reads anything.
constexpr size_t kJpegMinimum = 3;

// The cast to uint8_t keeps bytes above 0x7F from sign-extending before the be/le helpers shift
// them.
uint8_t byte(std::string_view data, size_t at) { return static_cast<uint8_t>(data[at]); }

uint32_t be32(std::string_view data, size_t at) {
    return uint32_t{byte(data, at)} << 24 | uint32_t{byte(data, at + 1)} << 16 |
           uint32_t{byte(data, at + 2)} << 8 | uint32_t{byte(data, at + 3)};
}

uint16_t be16(std::string_view data, size_t at) {
    return static_cast<uint16_t>(byte(data, at) << 8 | byte(data, at + 1));
}

uint16_t le16(std::string_view data, size_t at) {
    return static_cast<uint16_t>(byte(data, at) | byte(data, at + 1) << 8);
}

// value x numerator / denominator, rounded half away from zero; 0 gives the
// default. Exact integer arithmetic (0.0254 and 2.54 are not binary
// fractions).
uint64_t scaled_dpi(uint64_t value, uint64_t numerator, uint64_t denominator) {
    // Adding half the denominator rounds halves up: 3780 pixels per metre gives (3780×254 + 5000)
    // / 10000 = 965120 / 10000 = 96.
    uint64_t dpi = (value * numerator + denominator / 2) / denominator;
    return dpi == 0 ? kDefaultDpi : dpi;
}

std::optional<Header> png(std::string_view data) {
    if (data.size() < kPngMinimum) return std::nullopt;
    // The first chunk's data starts at 16 (8 signature bytes, 4 length bytes, 4 type bytes), so
    // width and height are big-endian at 16 and 20.
    Header header{"image/png", be32(data, 16), be32(data, 20)};
    // Chunks: 4-byte length, 4-byte type, data, 4-byte CRC.
    for (uint64_t p = 8; p + 8 <= data.size(); p += 12 + uint64_t{be32(data, p)}) {
        // The loop guard p + 8 <= size makes the 4-byte type readable. Stepping by 12 plus the
        // length in 64 bits moves past length, type, data and CRC, so a huge length ends the walk.
        if (data.substr(p + 4, 4) != "pHYs") continue;
        // Pixels per unit (x, y), then the unit: 1 is the metre.
        if (p + 16 < data.size() && byte(data, p + 16) == 1) {
            // Reads x and y pixels per unit at p+8 and p+12. The check p + 16 < size covers both
            // reads and the unit byte. Only the first pHYs chunk is used, whatever its unit.
            header.x_dpi = scaled_dpi(be32(data, p + 8), 254, 10000);
            header.y_dpi = scaled_dpi(be32(data, p + 12), 254, 10000);
        }
        break;
    }
    return header;
}

bool start_of_frame(uint8_t marker) {
    return (marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<Header> jpeg(std::string_view data) {
    if (data.size() < kJpegMinimum) return std::nullopt;
    Header header{"image/jpeg"};
    uint64_t size = data.size();
    for (uint64_t p = 2;;) {
        // The walk starts after the 2-byte start marker. Each segment must open with 0xFF and have
        // room for its marker and 2-byte length, or the result is none.
        if (p + 4 > size || byte(data, p) != 0xFF) return std::nullopt;
        uint8_t marker = byte(data, p + 1);
        // The frame header has its length at p+2 and precision at p+4, then height at p+5 and
        // width at p+7, so it needs nine bytes from p.
        if (start_of_frame(marker)) {
            if (p + 9 > size) return std::nullopt;
            header.height = be16(data, p + 5);
            header.width = be16(data, p + 7);
            return header;
        }
        // The length counts itself but not the marker. next is at least p + 2, so the walk always
        // moves forward.
        uint64_t next = p + 2 + be16(data, p + 2);
        if (next > size) return std::nullopt;
        // In JFIF the unit is at p+11 and the x and y densities are at p+12 and p+14. Unit 2 is
        // per centimetre: 118 gives (118×254 + 50) / 100 = 300. Any other unit keeps the defaults.
        if (marker == 0xE0 && p + 9 <= size &&
            data.substr(p + 4, 5) == std::string_view("JFIF\0", 5)) {
            if (p + 16 > size) return std::nullopt;
            uint8_t unit = byte(data, p + 11);
            uint64_t x = be16(data, p + 12), y = be16(data, p + 14);
            if (unit == 1) {
                header.x_dpi = x == 0 ? kDefaultDpi : x;
                header.y_dpi = y == 0 ? kDefaultDpi : y;
            } else if (unit == 2) {
                header.x_dpi = scaled_dpi(x, 254, 100);
                header.y_dpi = scaled_dpi(y, 254, 100);
            }
        }
        p = next;
    }
}

std::optional<Header> gif(std::string_view data) {
    if (data.size() < kGifMinimum) return std::nullopt;
    return Header{"image/gif", le16(data, 6), le16(data, 8)};
}

}  // namespace

std::optional<Header> read_header(std::string_view data) {
    // The signature chooses the reader. Data that is recognised but too short still returns none
    // from that reader, not from a later check.
    if (data.starts_with(kPngSignature)) return png(data);
    if (data.size() >= 2 && byte(data, 0) == 0xFF && byte(data, 1) == 0xD8) return jpeg(data);
    if (data.starts_with("GIF87a") || data.starts_with("GIF89a")) return gif(data);
    return std::nullopt;
}

}  // namespace images
