/*
 * Ranks are positions in kTargetNames, earliest version first. rank gives the empty text rank 0,
 * while check_target refuses it.
 */
#include "schema/targets.hpp"

#include <array>

namespace schema {
namespace {

constexpr std::array<std::string_view, kTargets> kTargetNames = {
    "Office2007", "Office2010", "Office2013",   "Office2016",
    "Office2019", "Office2021", "Microsoft365",
};

}  // namespace

std::optional<uint8_t> rank(std::string_view version) {
    // No version given counts as the earliest target.
    if (version.empty()) return 0;
    for (uint8_t i = 0; i < kTargets; ++i)
        if (kTargetNames[i] == version) return i;
    return std::nullopt;
}

Result<void> check_target(std::string_view target) {
    if (target.empty() || !rank(target))
        return std::unexpected(Error::invalid("unknown validation target"));
    return {};
}

}  // namespace schema
