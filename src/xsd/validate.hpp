// XSD validation of one tree: each root (the document element, then every
// extension element cut out of a core-namespace parent) is written as a
// projected copy that shows the effective content at the target and drops
// attributes the XSD set cannot judge, parsed and validated by libxml2 with
// the thread's compiled schema; every libxml2 error is tied back to its
// source element and becomes an issue, or a gap where the projection caused
// it. The tree is only read.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <libxml/tree.h>

#include "error.hpp"
#include "schema/data.hpp"
#include "xml/document.hpp"
#include "xsd/sources.hpp"

namespace xsd {

// libxml2's content-model errors, which a cut-out can cause.
inline constexpr int kContentModelErrors[] = {1871, 1844};
inline constexpr std::string_view kIssueExpected = "bundled XSD constraint";

// The projected copy of one root as text, with the source ids of its
// elements in document order.
struct Projection {
    std::string text;
    std::vector<xml::NodeId> ids;
    std::vector<xml::NodeId> roots;
    std::unordered_set<xml::NodeId> altered;
};

// Writes the projection of the element `root`, adding its gaps.
Result<Projection> project(const xml::Document& document, xml::NodeId root, std::string_view target,
                           const Sources& sources, schema::GapSet& gaps);

// Marks each element of the parsed copy with a pointer to its source id in
// `ids` (its `_private` field), walking both in document order; Invalid when the
// copy's elements do not line up one to one with `ids`.
Result<void> pair_elements(xmlDoc* doc, std::span<const xml::NodeId> ids);

// Validates the tree; returns the number of roots validated.
Result<size_t> validate(const xml::Document& document, std::string_view target,
                        schema::GapSet& gaps, schema::Json& issues);

}  // namespace xsd
