// The part catalogue's index, read from the compact schema image
// (schema/image.hpp), whose `parts` and `permits` tables the build derives
// from the `parts` table of the schema data: which root element an XML part
// of a class must have, which relationship types a part of a class may use
// and to which class each leads, and the texts of a class that declared
// parts need. Every text is a view into the embedded image, which lives as
// long as the process; the maps are built once from it and read by any
// thread without locks. Declared parts (declared.hpp) and the relationship
// walk (stories.hpp) build on it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "error.hpp"
#include "schema/data.hpp"

namespace package_schema {

using schema::ElementName;
using schema::Json;

// What permits one relationship type: the class it leads to and the item of
// the source class's `Children` list that names it.
struct Permit {
    std::string_view child_class;          // the `parts` key the item names
    std::optional<std::string_view> name;  // that class's own `Name`
    size_t item = 0;                       // the item's index in `Children`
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
};

// The texts of a class's `parts` entry that declared parts use; "" for one
// that is missing or not a string.
struct PartClass {
    std::string_view name;
    std::string_view relationship_type;
    std::string_view content_type;
    std::string_view target;
};

// The process-wide index, built on the first call; concurrent first callers
// wait for the one builder.
const PartIndex& part_index();

// The permitted map of a class (none counts as ""); `empty` for a class the
// index does not know. Never fails.
const PermitMap& rules(std::optional<std::string_view> part_class);

// The root element of a class: Unsupported "No unambiguous XML root
// descriptor for {}" for a class without one or unknown to the index.
Result<ElementName> part_root(std::string_view part_class);

// The class's entry; none for a class the schema data does not have.
std::optional<PartClass> part_class_entry(std::string_view part_class);

// The one class whose relationship type and content type (both strings)
// match; none when no class or several do.
std::optional<std::string_view> class_by_content(std::string_view type,
                                                 std::string_view content_type);

}  // namespace package_schema
