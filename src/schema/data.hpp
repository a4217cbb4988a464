// The embedded schema data: one JSON text generated at build time from the
// SDK schema data (tools/generate_schema.py). The module reads it entry by
// entry: the compact image (image.hpp) records where each type, enumeration,
// semantic constraint and top-level section lies in the text, and each is
// parsed on its first use into an immutable value that every reader shares,
// so a call pays only for the entries it reads. The whole text parsed at
// once remains for the tests' reference index. Qualified-name helpers
// through which the schema model turns the data's "prefix:local" names into
// element names live here too.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace schema {

using Json = nlohmann::json;

// Sorted set of texts naming what a check could not decide.
using GapSet = std::set<std::string, std::less<>>;

// The parsed schema data. The first call parses the embedded text (a broken
// text panics with "generated schema JSON: ..."); later calls return the
// same value, which lives until the process ends and is safe to read from
// any thread.
const Json& schema();

// Single entries, each parsed from its own text on the first call that needs
// it (a broken text panics as above), then kept for the life of the process
// and safe to read from any thread. Each is equal to the value at the same
// place in schema().
// The `types` entry of a type id; null when absent.
const Json& type_entry(std::string_view type_id);
// The `enums` entry under a key; null when absent.
const Json* enum_entry(std::string_view key);
// The last `enums` entry (in key order) whose full_name is `full_name`.
const Json* enum_named(std::string_view full_name);
// A top-level member (`source`, `simple_types`, `namespaces`, `parts`,
// `semantics`, ...); null when absent.
const Json& section(std::string_view name);
// The `semantics` item at a position, given its record in the image.
const Json& semantic_entry(size_t record);

// An element name: (namespace URI, local name); the prefix plays no part.
// Views: the index keeps views into the schema data, lookups pass views into
// a document.
struct ElementName {
    std::string_view uri;
    std::string_view local;
    bool operator==(const ElementName&) const = default;
};

struct ElementNameHash {
    size_t operator()(const ElementName& name) const noexcept {
        size_t h = std::hash<std::string_view>{}(name.local);
        return h ^ (std::hash<std::string_view>{}(name.uri) + 0x9e3779b97f4a7c15ULL + (h << 6) +
                    (h >> 2));
    }
};

// Splits at the first ":"; no ":" means prefix "" and all local name.
struct QualifiedName {
    std::string_view prefix;
    std::string_view local;
};
QualifiedName split_qname(std::string_view qname);

// The namespace URI of a prefix in the data's `namespaces` table; "" when the
// prefix is absent or its value is not a string. The view points into the
// schema data.
std::string_view namespace_uri(std::string_view prefix);

// The element name of a qualified name, resolved through `namespaces`.
ElementName element_name(std::string_view qname);

// The element part of a type id: the text after its last "/" (the whole text
// when there is none); "" for an abstract type.
std::string_view type_element(std::string_view type_id);

// Looks up `key` in `object`; null when `object` is not an object or lacks it.
const Json* member(const Json& object, std::string_view key);
// The text of `object[key]`, or `fallback` when missing or not a string.
std::string_view text_of(const Json& object, std::string_view key, std::string_view fallback = "");
// Whether `object[key]` is the boolean true.
bool is_true(const Json& object, std::string_view key);

}  // namespace schema
