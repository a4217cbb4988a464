#include "schema/facade.hpp"

#include "schema/data.hpp"
#include "schema/image.hpp"

namespace schema {
namespace {

// The part of a qualified name before its first ":"; the whole text when it
// has none.
std::string_view prefix_part(std::string_view qname) {
    size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(0, colon);
}

// The pairs of records [begin, begin + size) of a two-text table.
std::vector<TextPair> pairs(image::Table table, size_t begin, size_t size) {
    std::vector<TextPair> out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        image::Record r = image::record(table, begin + i);
        out.emplace_back(r.text(0), r.text(2));
    }
    return out;
}

}  // namespace

// Both read the compact image, whose records the generator derived from the
// JSON's `types` and `enums` in their key order with the rules below, so a
// call does no JSON lookups.
std::vector<FacadeType> facade_types() {
    namespace field = image::type_field;
    size_t total = image::count(image::Table::Types);
    std::vector<FacadeType> out;
    out.reserve(total);
    for (size_t i = 0; i < total; ++i) {
        image::Record r = image::record(image::Table::Types, i);
        uint32_t flags = r.word(field::kFlags);
        if (flags & field::kAbstract) continue;
        FacadeType type;
        type.type_id = r.text(field::kId);
        type.prefix = prefix_part(type_element(type.type_id));
        type.class_name = r.text(field::kClassName);
        type.is_text = (flags & field::kText) != 0;
        type.attributes = pairs(image::Table::Attributes, r.word(field::kAttributeBegin),
                                r.word(field::kAttributeCount));
        out.push_back(std::move(type));
    }
    return out;
}

std::vector<FacadeEnum> facade_enums() {
    size_t total = image::count(image::Table::Enums);
    std::vector<FacadeEnum> out;
    out.reserve(total);
    for (size_t i = 0; i < total; ++i) {
        image::Record r = image::record(image::Table::Enums, i);
        FacadeEnum item;
        item.full_name = r.text(0);
        item.prefix = r.text(2);
        item.name = r.text(4);
        item.members = pairs(image::Table::Members, r.word(6), r.word(7));
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace schema
