// Image insertion: stores image bytes as a media part beside the main
// document part, relates it from the part a drawing will go into, and builds
// the inline picture drawing that shows it, sized from the image header (or
// the caller's extents) and numbered with a drawing id unique across the
// package's stories.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "error.hpp"
#include "package/package.hpp"
#include "xml/document.hpp"

namespace images {

inline constexpr uint64_t kEmuPerInch = 914400;

struct Extents {
    int64_t cx = 0;
    int64_t cy = 0;
};

// The display size in EMU (the caller's extents, the natural size of the
// recognised header, or one given extent with the other in proportion) and
// the content type to store (the given one, else the recognised format's).
// Refusals (all Invalid) before anything changes.
struct Sizing {
    Extents size;
    std::string_view content_type;
};
Result<Sizing> sizing(std::string_view data, std::optional<std::string_view> content_type,
                      std::optional<int64_t> width, std::optional<int64_t> height);

// The whole insertion; returns the standalone `w:drawing` document.
Result<xml::Document> add_image(const package::Part& part, std::string_view data,
                                std::optional<std::string_view> content_type,
                                std::optional<int64_t> width, std::optional<int64_t> height,
                                std::string_view description);

}  // namespace images
