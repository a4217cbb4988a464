// A checked selection inside one paragraph: the record the edit preflight
// hands to isolation and run boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "xml/document.hpp"

namespace text {

enum class SelectionMode : uint8_t { Empty = 0, InFieldResult = 1, Ordinary = 2 };

struct Selection {
    std::optional<xml::NodeId> anchor;  // the run whose w:rPr new text copies
    xml::NodeId paragraph = 0;
    size_t start = 0;  // paragraph-local
    size_t end = 0;
    bool allow_inside = false;
    SelectionMode mode = SelectionMode::Empty;
};

}  // namespace text
