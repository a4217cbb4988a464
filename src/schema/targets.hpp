// Office version targets: the seven version names the schema data tags its
// items with, their ranks, and the check that a caller's target is one of
// them. Builds on error.hpp only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "error.hpp"

namespace schema {

// Number of targets; ranks run from 0 ("Office2007") to kTargets - 1.
inline constexpr uint8_t kTargets = 7;

// The rank of a version name; "" (no version given) is rank 0. Any other
// text, other capitalisations included, has none.
std::optional<uint8_t> rank(std::string_view version);

// Refuses anything but the seven target names (the empty text too).
Result<void> check_target(std::string_view target);

}  // namespace schema
