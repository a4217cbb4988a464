// Image headers: the pixel size and resolution of PNG, JPEG and GIF data,
// read from the first bytes without decoding the image. Every read is
// bounds-checked against the data and every walk moves strictly forward, so
// any byte string is safe input.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace images {

// Dots per inch assumed when a header gives none (or 0).
inline constexpr uint64_t kDefaultDpi = 96;

struct Header {
    std::string_view content_type;  // "image/png", "image/jpeg" or "image/gif"
    uint32_t width = 0;             // pixels
    uint32_t height = 0;
    uint64_t x_dpi = kDefaultDpi;
    uint64_t y_dpi = kDefaultDpi;
};

// The header of recognised data; none for anything else (truncated headers
// and segment walks that leave the data included).
std::optional<Header> read_header(std::string_view data);

}  // namespace images
