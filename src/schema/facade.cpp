#include "schema/facade.hpp"

#include "error.hpp"
#include "schema/data.hpp"

namespace schema {
namespace {

// The part of a qualified name before its first ":"; the whole text when it
// has none.
std::string_view prefix_part(std::string_view qname) {
    size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(0, colon);
}

const Json& table(std::string_view key) {
    const Json* found = member(schema(), key);
    if (!found || !found->is_object())
        panic("schema data: `" + std::string(key) + "` is not an object");
    return *found;
}

}  // namespace

std::vector<FacadeType> facade_types() {
    const Json& types = table("types");
    std::vector<FacadeType> out;
    out.reserve(types.size());
    for (auto it = types.begin(); it != types.end(); ++it) {
        const Json& entry = it.value();
        const Json* abstract = member(entry, "is_abstract");
        if (abstract && abstract->is_boolean() && abstract->get<bool>()) continue;
        FacadeType type;
        type.type_id = it.key();
        type.prefix = prefix_part(type_element(type.type_id));
        type.class_name = text_of(entry, "class_name");
        const Json* is_text = member(entry, "is_text");
        type.is_text = is_text && is_text->is_boolean() && is_text->get<bool>();
        const Json* attributes = member(entry, "attributes");
        if (attributes && attributes->is_array()) {
            type.attributes.reserve(attributes->size());
            for (const Json& attribute : *attributes)
                type.attributes.emplace_back(text_of(attribute, "PropertyName"),
                                             text_of(attribute, "Type"));
        }
        out.push_back(std::move(type));
    }
    return out;
}

std::vector<FacadeEnum> facade_enums() {
    const Json& enums = table("enums");
    std::vector<FacadeEnum> out;
    out.reserve(enums.size());
    for (const Json& entry : enums) {
        FacadeEnum item;
        item.full_name = text_of(entry, "full_name");
        item.prefix = prefix_part(text_of(entry, "Type"));
        item.name = text_of(entry, "Name");
        const Json* facets = member(entry, "Facets");
        if (facets && facets->is_array()) {
            item.members.reserve(facets->size());
            for (const Json& facet : *facets) {
                std::string_view value = text_of(facet, "Value");
                std::string_view name = text_of(facet, "Name");
                item.members.emplace_back(name.empty() ? value : name, value);
            }
        }
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace schema
