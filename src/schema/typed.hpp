// Typed attributes: the attribute descriptors of the schema data's element
// types (one item of a type's `attributes` list, used in place) found by
// property name, values checked against them, attributes of live elements
// read and written through them; the descriptor of a flat value setting of
// the settings part; and the two small tables of the schema data published
// to Python (on/off attributes, namespace prefixes). Builds on values.hpp
// (the checks), lexical.hpp (booleans), typing.hpp (element types) and
// index.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "schema/data.hpp"
#include "xml/document.hpp"

namespace schema {

// Values are always tested at the newest target, so nothing is refused for
// being too new.
inline constexpr std::string_view kTypedTarget = "Microsoft365";

// The first object of the type's `attributes` whose `PropertyName` equals
// `property` byte for byte; "unknown typed attribute" otherwise (an unknown
// type id too). The descriptor lives as long as the process.
Result<const Json*> typed_descriptor(std::string_view type_id, std::string_view property);

// Checks `value` against the descriptor at kTypedTarget: a violation gives
// Invalid "{name}: {quoted value}: {codes}"; with `strict`, a constraint the
// checks leave undecided gives Unsupported "Unchecked setter constraints:
// {gaps}".
Result<void> checked_attribute(const Json& descriptor, std::string_view name,
                               std::string_view value, bool strict);

// The `w:val` descriptor of the flat value setting `name` (a local name in
// the WordprocessingML main namespace): Missing "Unknown setting {}" when the
// settings element has no single child type of that name, Unsupported "{} is
// not a flat value setting; use settings.root" when that type is not a leaf
// with exactly the one attribute `w:val`.
Result<const Json*> setting_attribute(std::string_view name);

// The text of the element's typed attribute, or none when absent. Stale
// "XML element type changed; reacquire its typed view" when the element's
// type is not `type_id`; a stored value that fails its check is Invalid.
// Booleans and on/off values read "true" or "false".
Result<std::optional<std::string>> read_typed_attribute(const xml::Document& document,
                                                        xml::NodeId id, std::string_view type_id,
                                                        std::string_view property);

// Writes an already checked value (checked_attribute, strict) of the
// descriptor onto the element, after confirming its type; runs inside the
// tree's edit step.
Result<void> write_typed_attribute(xml::Document& document, xml::NodeId id,
                                   std::string_view type_id, const Json& descriptor,
                                   std::string_view value);

// (element qname, attribute qname) of every attribute whose enumeration is
// exactly {on, off}, in type-id order; abstract types give "" as element.
std::vector<std::pair<std::string_view, std::string_view>> on_off_attributes();

// Every (prefix, namespace URI) of the `namespaces` table; a URI that is not
// text reads "".
std::vector<std::pair<std::string_view, std::string_view>> namespace_bindings();

}  // namespace schema
