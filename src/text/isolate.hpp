// Run isolation: turns a checked selection into whole runs that cover it
// exactly. Simple fields the selection cuts into (or swallows, unless
// inside positions are allowed) become complex fields first, since only
// runs can be split; then run boundaries are made at both edges. In replace
// mode comment references inside the covered runs move to fresh runs
// outside them, so removing the covered runs keeps every comment anchored.
// Runs inside the caller's edit step.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "text/selection.hpp"
#include "xml/document.hpp"

namespace text {

struct Isolated {
    std::optional<xml::NodeId> anchor;
    std::vector<xml::NodeId> nodes;  // w:r children of the paragraph covering the selection
    xml::NodeId paragraph = 0;
    size_t start_index = 0;
    size_t end_index = 0;
};

// Slots isolating `selection` can add at most, and a check that the tree has
// them and that the new runs' namespaces fit, so that isolation (or a
// caller's sequence of isolations, whose budgets it adds up) cannot fail
// half way for want of room.
Result<size_t> isolation_budget(const xml::Document& document, const Selection& selection,
                                bool replace);
Result<Isolated> isolate(xml::Document& document, const Selection& selection, bool replace);
// Builds begin, instruction, separate, `children` (moved) and end runs under
// `parent` from child `index` on.
Result<void> complex_field(xml::Document& document, xml::NodeId parent, size_t index,
                           std::string_view instruction,
                           const std::vector<std::pair<std::string, std::string>>& attributes,
                           const std::vector<xml::NodeId>& children);
// Replaces one w:fldSimple by the equivalent complex field.
Result<void> expand_field(xml::Document& document, xml::NodeId field);

}  // namespace text
