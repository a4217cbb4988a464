// The SchemaIndex: hash maps built once per process from the schema data
// (data.hpp) that answer, in constant time, which type an element has at the
// root or under a parent type, which types share an element name, which
// semantic constraints apply to an element, from which version an element
// or namespace exists, which enumeration an attribute type cites, and each
// type's compiled content model and slot table (particle.hpp). Every text is
// a view into the schema data, which lives as long as the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "schema/data.hpp"
#include "schema/particle.hpp"

namespace schema {

// Version rank of an item whose version text has no rank: it exists at no
// target.
inline constexpr uint8_t kNoRank = 255;

// Element name -> child type id; none when two children share the name.
using ChildMap = std::unordered_map<ElementName, std::optional<std::string_view>, ElementNameHash>;

// (position in `semantics`, constraint) of each semantic constraint that
// applies to one context element, in position order.
using Constraints = std::vector<std::pair<size_t, const Json*>>;
// Context element -> its constraints.
using SemanticsByContext = std::unordered_map<ElementName, Constraints, ElementNameHash>;
// Enumeration full name -> its `enums` entry (the last of that name).
using EnumsByFullName = std::unordered_map<std::string_view, const Json*>;

struct SchemaIndex {
    std::unordered_map<ElementName, std::optional<std::string_view>, ElementNameHash> roots;
    std::unordered_map<ElementName, std::vector<std::string_view>, ElementNameHash> types_by_name;
    std::unordered_map<std::string_view, ChildMap> child_types;
    SemanticsByContext semantics_by_context;
    std::unordered_map<ElementName, uint8_t, ElementNameHash> element_versions;
    std::unordered_map<std::string_view, uint8_t> namespace_versions;
    EnumsByFullName enums_by_full_name;
    std::unordered_map<std::string_view, Particle> particles;
    std::unordered_map<std::string_view, SlotTable> slot_tables;
};

// Built completely on the first call (loading the schema data first), then
// shared read-only by every thread. The module reads the pieces below
// instead, which build only what a call needs; the whole index stays as the
// reference the tests compare them with. `types` or `enums` not being objects is
// a broken build: the call panics and the next one tries again.
const SchemaIndex& schema_index();

// The same answers as the maps of roots, child_types, types_by_name,
// element_versions and namespace_versions, read in place from the compact
// image (image.hpp): they never load the JSON or build the index, which is
// what makes element typing cheap on first use.
// The root type of an element name; none when absent or ambiguous.
std::optional<std::string_view> root_type(ElementName name);
// The child type of an element name under a parent type id; none when the
// parent is unknown, or the name absent or ambiguous under it.
std::optional<std::string_view> child_type(std::string_view parent, ElementName name);
// The non-abstract type ids of an element name, in byte order.
std::vector<std::string_view> types_named(ElementName name);
std::optional<uint8_t> element_version(ElementName name);
std::optional<uint8_t> namespace_version(std::string_view uri);
// The slot table of a type id, as `slot_tables` holds it; null for a type
// without a content model. Each is built from the image on the first
// lookup of its type, then kept; safe from any thread.
const SlotTable* slot_table_of(std::string_view type_id);

// The compiled content model of a type id, as `particles` holds it; null for
// a type without one. Each is compiled from the type's entry (data.hpp) on
// the first lookup of its type, then kept; safe from any thread.
const Particle* particle_of(std::string_view type_id);

// The semantic constraints of a context element, as `semantics_by_context`
// holds them; null when none. Each context's list is made on its first
// lookup from the constraints' own entries (data.hpp), then kept; safe from
// any thread. Enumerations by full name: enum_named (data.hpp).
const Constraints* semantics_of(ElementName context);

// Whether elements of the namespace exist at the target. The XML and
// markup-compatibility namespaces always do.
bool namespace_available(std::string_view uri, std::string_view target);

}  // namespace schema
