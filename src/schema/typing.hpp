// Element typing: the schema type id of each element of a tree, found by
// walking down from the document element through its ancestors and looking
// each name up under its parent's type in the SchemaIndex; markup-
// compatibility wrappers are transparent and have no type. Also the small
// qualified-name helpers ("w:val", "w:p") the schema model and validation
// use on elements. Builds on index.hpp and xml/document.hpp.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "schema/data.hpp"
#include "xml/document.hpp"

namespace schema {

inline constexpr std::string_view kMarkupCompatibility =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";

using TypeId = std::optional<std::string_view>;  // a view into the schema data

// The type of an element under `parent` (a type id) or on its own (none).
// None for a node that is not an element.
TypeId resolve(const xml::Document& document, xml::NodeId id, TypeId parent);

// The element's type: Stale for a dead id, "Expected an XML element" for a
// node of another kind.
Result<TypeId> document_type(const xml::Document& document, xml::NodeId id);

// The parent type that children of the live element `id` are resolved
// under: its own type, or for a markup-compatibility element the one it
// passes through.
TypeId child_context(const xml::Document& document, xml::NodeId id);

inline constexpr std::string_view kTypeChangedMessage =
    "XML element type changed; reacquire its typed view";

// Two type ids are the same: both none, or equal.
bool same_type(TypeId a, TypeId b);
// Stale (kTypeChangedMessage) unless the element's type is `expected`;
// document_type's errors first.
Result<void> check_type(const xml::Document& document, xml::NodeId id, TypeId expected);

// An element with its type.
using TypedElement = std::pair<xml::NodeId, TypeId>;
// The elements of the subtree of the live node `start` in pre-order with
// their types (none for markup-compatibility wrappers). The walk carries
// each element's context down, so typing costs one lookup per element
// instead of a walk up its ancestors; empty when `start` is no element.
std::vector<TypedElement> typed_subtree(const xml::Document& document, xml::NodeId start);
// The elements of typed_subtree(start) of type `wanted` (every element when
// none), `start` itself only with `include_start`.
std::vector<xml::NodeId> elements_of_type(const xml::Document& document, xml::NodeId start,
                                          std::optional<std::string_view> wanted,
                                          bool include_start);
// The one element child of the node `parent` of type `wanted` (any element
// child when none): none when no child is, "Multiple {type id} children"
// ("Multiple Element children" without a type) when several are.
Result<std::optional<xml::NodeId>> child_of_type(const xml::Document& document, xml::NodeId parent,
                                                 std::optional<std::string_view> wanted);

// `id`, its parent, and so on up to a node without parent (`id` live).
std::vector<xml::NodeId> ancestors(const xml::Document& document, xml::NodeId id);

// The live element children of a live node, in document order.
std::vector<xml::NodeId> children(const xml::Document& document, xml::NodeId id);

// Whether the node is an element of the qualified name's element name.
bool matches(const xml::Document& document, xml::NodeId id, std::string_view qname);

// The value of the element's first attribute of the qualified name.
std::optional<std::string_view> attribute(const xml::Document& document, xml::NodeId id,
                                          std::string_view qname);

// The first prefix (in byte order) the schema data binds to `uri`; "" when
// none does.
std::string_view prefix_of(std::string_view uri);

}  // namespace schema
