// The part catalogue's index: built once per process from the `parts` table
// of the schema data (schema/data.hpp), it tells which root element an XML
// part of a class must have, which relationship types a part of a class may
// use and to which class each leads, and which classes the semantic
// constraints name. Every text is a view into the schema data, which lives
// as long as the process; the index is immutable once built and read by any
// thread without locks. Declared parts (declared.hpp) and the relationship
// walk (stories.hpp) build on it.
#pragma once

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "error.hpp"
#include "schema/data.hpp"

namespace package_schema {

using schema::ElementName;
using schema::Json;

// What permits one relationship type: the item of the class's `Children`
// list and the `parts` entry of the class it leads to.
struct Permit {
    const Json* item = nullptr;
    const Json* child = nullptr;
};

// Relationship type -> what permits it.
using PermitMap = std::unordered_map<std::string_view, Permit>;

struct PartIndex {
    // Class -> the root element its XML parts must have; none when the
    // class has none or it cannot be told unambiguously.
    std::unordered_map<std::string_view, std::optional<ElementName>> class_roots;
    // Class -> the relationship types its parts may use.
    std::unordered_map<std::string_view, PermitMap> permitted;
    // Always empty: what `rules` gives a class without entry.
    PermitMap empty;
    // Every class reference written as document('Part:...') in a semantic
    // constraint's test.
    std::unordered_set<std::string_view> part_references;
};

// The process-wide index, built on the first call; concurrent first callers
// wait for the one builder. A `types` or `parts` table that is not an
// object is a broken build (panics; the next call tries again).
const PartIndex& part_index();

// The permitted map of a class (none counts as ""); `empty` for a class the
// index does not know. Never fails.
const PermitMap& rules(std::optional<std::string_view> part_class);

// The root element of a class: Unsupported "No unambiguous XML root
// descriptor for {}" for a class without one or unknown to the index.
Result<ElementName> part_root(std::string_view part_class);

}  // namespace package_schema
