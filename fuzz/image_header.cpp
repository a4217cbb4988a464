// Image bytes, as a caller hands them to Part.add_image: the header reader
// must stay inside the data and give sizes that the extent arithmetic takes
// without overflow. Oracle: a recognised header names its format's content
// type and a resolution of at least one dot per inch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "images/header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<images::Header> header = images::read_header(bytes);
    if (!header) return 0;
    if (header->content_type != "image/png" && header->content_type != "image/jpeg" &&
        header->content_type != "image/gif")
        std::abort();
    if (header->x_dpi == 0 || header->y_dpi == 0) std::abort();
    return 0;
}
