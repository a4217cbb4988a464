// The compact schema image: fixed-size records over one string pool,
// generated at build time from the schema JSON (tools/compact_schema.py) and
// embedded beside it. Element typing, the version maps, the namespace table,
// the facade data and the part catalogue read it in place, so their first use costs a header
// check instead of parsing the JSON and building maps. For what the records
// do not hold, the image says where each type, enumeration, semantic
// constraint and top-level section lies in the JSON text, so that a call
// parses only those it reads (data.hpp). Every text is a view into the
// embedded bytes, which live as long as the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "schema/data.hpp"

namespace schema::image {

// Tables in image order; tools/compact_schema.py writes the same order and
// widths.
enum class Table : uint8_t {
    Namespaces,
    UriPrefixes,
    Types,
    Children,
    Roots,
    Names,
    NameTypes,
    ElementVersions,
    NamespaceVersions,
    Attributes,
    Enums,
    Members,
    Slots,
    Parts,
    Permits,
    Sections,
    EnumEntries,
    EnumNames,
    Semantics,
};
inline constexpr size_t kTables = 19;

// One record of a table: word access and texts (two words each).
class Record {
public:
    Record(const uint8_t* words, size_t width) : words_(words), width_(width) {}
    uint32_t word(size_t i) const;
    // The text at words i and i + 1; none for an absent text.
    std::optional<std::string_view> optional_text(size_t i) const;
    std::string_view text(size_t i) const { return optional_text(i).value_or(""); }
    // The JSON text at words i (byte offset into the embedded schema JSON)
    // and i + 1 (its length).
    std::string_view json(size_t i) const;

private:
    const uint8_t* words_;
    size_t width_;
};

// The number of records of a table, and record `i` of it (i < count).
size_t count(Table table);
Record record(Table table, size_t i);

// Binary searches over keyed tables: the record whose key texts (starting at
// word 0) equal the key, if any.
std::optional<Record> find(Table table, std::string_view key);
std::optional<Record> find(Table table, ElementName key);
// The same inside records [begin, begin + size) of a table.
std::optional<Record> find(Table table, size_t begin, size_t size, ElementName key);
// The index of the record `find` gives.
std::optional<size_t> position(Table table, std::string_view key);

// Words of a type record.
namespace type_field {
inline constexpr size_t kId = 0, kUri = 2, kLocal = 4, kChildBegin = 6, kChildCount = 7,
                        kAttributeBegin = 8, kAttributeCount = 9, kClassName = 10, kFlags = 12,
                        kSlotBegin = 13, kSlotCount = 14, kEntry = 15;
inline constexpr uint32_t kAbstract = 1, kParticle = 2, kText = 4;
inline uint8_t version(uint32_t flags) { return static_cast<uint8_t>(flags >> 8); }
}  // namespace type_field

// Words of a part class record (keyed by class) and of a permit record (one
// relationship type a class may use, keyed by that type within the class).
namespace part_field {
inline constexpr size_t kClass = 0, kRelationshipType = 2, kContentType = 4, kTarget = 6,
                        kRootUri = 8, kRootLocal = 10, kPermitBegin = 12, kPermitCount = 13;
}  // namespace part_field
namespace permit_field {
inline constexpr size_t kRelationshipType = 0, kChildClass = 2, kChildName = 4, kItem = 6;
}  // namespace permit_field

// Words of the entry tables: a top-level section by name, an enumeration by
// its key in `enums`, the last enumeration of a full name (its index in
// EnumEntries), and a semantic constraint by context (uri, local) and
// position in `semantics`.
namespace entry_field {
inline constexpr size_t kSectionEntry = 2, kEnumEntry = 2, kEnumIndex = 2, kSemanticPosition = 4,
                        kSemanticEntry = 5;
}  // namespace entry_field

}  // namespace schema::image
