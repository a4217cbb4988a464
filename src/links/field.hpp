// Standalone simple fields: a w:fldSimple holding one run, built as a new
// tree for the caller to place, and the REF field that cross-references a
// bookmark by name.
#pragma once

#include <optional>
#include <string_view>

#include "error.hpp"
#include "xml/xml.hpp"

namespace links {

// `properties`: one serialised w:rPr document, copied to the front of the run.
Result<xml::Xml> field(std::string_view instruction, std::string_view text,
                       std::optional<std::string_view> properties);
// "REF {name} {switches}" showing `text`.
Result<xml::Xml> ref_field(std::string_view name, std::string_view text, std::string_view switches);

}  // namespace links
