// Value checks: whether a text is acceptable for an attribute or an
// element's text under the schema data's value type and validators, at one
// Office version target. A wrong value yields violation codes ("version",
// "required", "lexical", "facet:<validator>", "union"); a constraint these
// checks do not decide yields a gap text and counts as passed. Builds on
// lexical.hpp for the forms and on targets.hpp for version ranks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schema/data.hpp"

namespace schema {

enum class Comparison { Less, Equal, Greater, Incomparable };

// Violations of an attribute entry's value; none means the attribute is
// absent.
std::vector<std::string> check_attr(const Json& entry, std::optional<std::string_view> value,
                                    std::string_view target, GapSet& gaps);

// Violations of `value` under `type` and the `validators` array.
std::vector<std::string> check_value(std::string_view type, const Json& validators,
                                     std::string_view value, std::string_view target, GapSet& gaps);

// The value (trimmed) against an integer bound: as a floating-point number
// for "DoubleValue" and "SingleValue", else as a 128-bit integer.
Comparison compare(std::string_view type, std::string_view value, __int128 bound);

}  // namespace schema
