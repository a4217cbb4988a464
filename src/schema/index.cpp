#include "schema/index.hpp"

#include <algorithm>
#include <memory>

#include "error.hpp"
#include "schema/targets.hpp"

namespace schema {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kMarkupCompatibility =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";

void lower_to(auto& map, const auto& key, uint8_t value) {
    auto [it, inserted] = map.try_emplace(key, value);
    if (!inserted) it->second = std::min(it->second, value);
}

void index_types(const Json& types, SchemaIndex& index) {
    // Iterators, not items(): their key() is a reference to the stored key,
    // which the index keeps views of.
    for (auto it = types.begin(); it != types.end(); ++it) {
        std::string_view type_id = it.key();
        const Json& entry = it.value();
        ElementName name = element_name(type_element(type_id));
        uint8_t version = rank(text_of(entry, "version")).value_or(kNoRank);
        lower_to(index.element_versions, name, version);
        lower_to(index.namespace_versions, name.uri, version);
        const Json* abstract = member(entry, "is_abstract");
        if (!(abstract && abstract->is_boolean() && abstract->get<bool>()))
            index.types_by_name[name].push_back(type_id);

        ChildMap& children = index.child_types[type_id];
        if (const Json* list = member(entry, "children"); list && list->is_array()) {
            children.reserve(list->size());
            for (const Json& child : *list) {
                std::string_view child_id =
                    child.is_string() ? std::string_view(child.get_ref<const std::string&>()) : "";
                auto [it, inserted] =
                    children.try_emplace(element_name(type_element(child_id)), child_id);
                if (!inserted) it->second = std::nullopt;
            }
        }
        const Json* particle = member(entry, "particle");
        if (particle && !particle->is_null()) {
            index.particles.emplace(type_id, Particle::compile(*particle));
            index.slot_tables.emplace(type_id, slot_table(*particle));
        }
    }
}

void index_roots(SchemaIndex& index) {
    index.roots.reserve(index.types_by_name.size());
    for (const auto& [name, list] : index.types_by_name) {
        std::optional<std::string_view> root;
        if (list.size() == 1) {
            root = list.front();
        } else {
            size_t with_model = 0;
            for (std::string_view type_id : list)
                if (index.slot_tables.contains(type_id)) ++with_model, root = type_id;
            if (with_model != 1) root = std::nullopt;
        }
        index.roots.emplace(name, root);
    }
}

SchemaIndex* build_index() {
    const Json& data = schema();
    const Json* types = member(data, "types");
    const Json* enums = member(data, "enums");
    if (!types || !types->is_object()) panic("generated schema JSON: types is not an object");
    if (!enums || !enums->is_object()) panic("generated schema JSON: enums is not an object");

    auto index = std::make_unique<SchemaIndex>();
    index->child_types.reserve(types->size());
    index->particles.reserve(types->size());
    index->slot_tables.reserve(types->size());
    index_types(*types, *index);
    index_roots(*index);
    if (const Json* semantics = member(data, "semantics"); semantics && semantics->is_array()) {
        for (size_t i = 0; i < semantics->size(); ++i) {
            const Json& entry = (*semantics)[i];
            index->semantics_by_context[element_name(text_of(entry, "Context"))].emplace_back(
                i, &entry);
        }
    }
    for (const Json& entry : *enums)
        index->enums_by_full_name[text_of(entry, "full_name")] = &entry;
    return index.release();
}

}  // namespace

const SchemaIndex& schema_index() {
    // Kept for the life of the process; a panic leaves it unset for a retry.
    static const SchemaIndex* index = build_index();
    return *index;
}

bool namespace_available(std::string_view uri, std::string_view target) {
    if (uri == kXmlNamespace || uri == kMarkupCompatibility) return true;
    const SchemaIndex& index = schema_index();
    auto found = index.namespace_versions.find(uri);
    if (found == index.namespace_versions.end()) return false;
    std::optional<uint8_t> target_rank = rank(target);
    return target_rank && *target_rank >= found->second;
}

}  // namespace schema
