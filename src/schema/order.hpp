// Schema order: the rank of each child element under its parent's content
// model (the slot tables of the SchemaIndex), putting an element's children
// into that order, and the one service that tells where a new child element
// belongs. Every refusal explains, in one sentence, why an element's
// children have no fixed order. Builds on typing.hpp; the caller holds the
// Document (for writing where the order may change).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "schema/particle.hpp"
#include "schema/typing.hpp"
#include "xml/document.hpp"
#include "xml/xml.hpp"

namespace schema {

struct ContentOrder {
    std::string_view type_id;
    const SlotTable* slots;
};

// (child id, rank) of each live element child, in document order.
using ChildRanks = std::vector<std::pair<xml::NodeId, uint32_t>>;

// The node's type and its slot table; none when it has no type or its type
// has no content model.
Result<std::optional<ContentOrder>> content_order(const xml::Document& document, xml::NodeId id);

// None as soon as one element child's name has no rank.
Result<std::optional<ChildRanks>> child_ranks(const xml::Document& document, xml::NodeId parent,
                                              const SlotTable& slots);

// Puts the element children into rank order (stable; text, comments and
// processing instructions keep their positions) and returns the sorted
// ranks. Leaves the tree untouched when already in order.
Result<ChildRanks> sort_children(xml::Document& document, xml::NodeId parent, ChildRanks ranks);

// Puts the children of `id` (and with `deep` of every element below it)
// into schema order. With `strict`, the requested node having no fixed
// order is an error (its explanation); otherwise such elements are skipped.
Result<void> reorder(xml::Document& document, xml::NodeId id, bool deep, bool strict);

// The index among all children of `parent` at which a new element of the
// given name belongs, after putting the existing children in schema order.
// Refusals end with "; supply index=".
Result<size_t> insertion_position(xml::Document& document, xml::NodeId parent, std::string_view uri,
                                  std::string_view local);

// The same index without reordering anything: the index of the first
// child, in order of rank (ties in document order), among the children
// ranked after the new element, or the child count when there is none. For
// content whose order the caller keeps as it was given. Same refusals.
Result<size_t> position_as_given(const xml::Document& document, xml::NodeId parent,
                                 std::string_view uri, std::string_view local);

// The schema order as the tree's placement service: insertion_position, and
// reorder (deep, not strict) of an attached subtree.
const xml::Placement& placement();

// Why the node's children have no schema order.
Result<std::string> unranked(const xml::Document& document, xml::NodeId id);

}  // namespace schema
