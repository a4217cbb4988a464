// The sequence diff of the comparison: Myers' algorithm in linear space (the
// middle-snake divide and conquer, with an explicit stack of sub-problems),
// run to completion without a deadline after the common leading and
// trailing items are matched; then the change runs are compacted (slid over
// equal items where that joins them to neighbouring changes, and left where
// they face a change on the other side), and every stretch of changes
// between two equal stretches becomes one operation. Items are integer
// codes: equal codes are equal items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace compare {

struct Operation {
    bool equal = false;
    size_t old_start = 0, old_end = 0;  // item indices, end exclusive
    size_t new_start = 0, new_end = 0;
};

// The operations tiling both sequences in order; equal ones are never
// adjacent, nor are two changes.
std::vector<Operation> diff(std::span<const uint32_t> old_items,
                            std::span<const uint32_t> new_items);

}  // namespace compare
