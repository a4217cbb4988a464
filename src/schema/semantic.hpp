// Semantic constraints of the schema data: three fixed shapes of test text
// (uniqueness of an attribute along a path, the type of the relationship an
// attribute names, a reference into another part) are evaluated directly;
// every other constraint is a gap. Value sets are built once per test text
// and run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "schema/data.hpp"
#include "xml/document.hpp"

namespace schema {

// Part reference text -> the locked tree it names.
using DocumentMap = std::map<std::string, const xml::Document*, std::less<>>;
// Relationship Id -> Type.
using RelationshipMap = std::map<std::string, std::string, std::less<>>;

struct SemanticContext {
    const xml::Document& document;
    std::string_view target;
    const DocumentMap& dependencies;
    const RelationshipMap* relationships;  // null: not known
    bool complete_dependencies = false;
    // Test text -> values met twice or more along its path; shrinks as each
    // duplicated value is reported.
    std::unordered_map<std::string, std::set<std::string, std::less<>>> duplicates;
    // Test text -> values found along its path in the dependency tree.
    std::unordered_map<std::string, std::unordered_set<std::string>> references;
    // Each tree's effective elements with their depths, in pre-order: walked
    // once per tree, however many paths are looked up in it.
    std::unordered_map<const xml::Document*, std::vector<std::pair<xml::NodeId, size_t>>> walks;
};

// What one evaluation appends to.
struct SemanticOutput {
    Json& issues;
    GapSet& gaps;
    uint32_t& checks;
};

// Evaluates constraint `entry` (index `index` in the data's `semantics`)
// for element `element`.
void semantic(SemanticContext& context, size_t index, const Json& entry, xml::NodeId element,
              SemanticOutput output);

// Elements of `document` whose last effective ancestors-or-self carry the
// path's step names (XPath //s1/.../sn over the markup-compatibility view
// at the context's target). The tree is walked once per context.
std::vector<xml::NodeId> path_nodes(SemanticContext& context, const xml::Document& document,
                                    std::string_view path);

}  // namespace schema
