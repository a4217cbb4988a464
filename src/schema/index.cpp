#include "schema/index.hpp"

#include <algorithm>
#include <memory>

#include "error.hpp"
#include "schema/image.hpp"
#include "schema/once_each.hpp"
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

// Children that a type with an unresolved base names only in its content
// model (the properties of content controls and custom XML): each element
// name not in the child map yet gets the one type id the content model
// gives it, when that type id is the only one.
void add_particle_children(const Json* particle, ChildMap& children) {
    std::unordered_map<ElementName, std::vector<std::string_view>, ElementNameHash> named;
    std::vector<const Json*> pending{particle};
    while (!pending.empty()) {
        const Json* node = pending.back();
        pending.pop_back();
        if (!node || !node->is_object()) continue;
        if (const Json* name = member(*node, "Name"); name && name->is_string()) {
            std::string_view type_id = name->get_ref<const std::string&>();
            std::vector<std::string_view>& ids = named[element_name(type_element(type_id))];
            if (std::find(ids.begin(), ids.end(), type_id) == ids.end()) ids.push_back(type_id);
            continue;
        }
        if (const Json* items = member(*node, "Items"); items && items->is_array())
            for (const Json& item : *items) pending.push_back(&item);
    }
    for (const auto& [name, ids] : named)
        if (ids.size() == 1) children.try_emplace(name, ids.front());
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
        if (const Json* base = member(entry, "unresolved_base"); base && !base->is_null())
            add_particle_children(particle, children);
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

std::optional<std::string_view> root_type(ElementName name) {
    std::optional<image::Record> found = image::find(image::Table::Roots, name);
    return found ? found->optional_text(4) : std::nullopt;
}

std::optional<std::string_view> child_type(std::string_view parent, ElementName name) {
    namespace field = image::type_field;
    std::optional<image::Record> type = image::find(image::Table::Types, parent);
    if (!type) return std::nullopt;
    std::optional<image::Record> found =
        image::find(image::Table::Children, type->word(field::kChildBegin),
                    type->word(field::kChildCount), name);
    return found ? found->optional_text(4) : std::nullopt;
}

std::vector<std::string_view> types_named(ElementName name) {
    std::vector<std::string_view> out;
    std::optional<image::Record> found = image::find(image::Table::Names, name);
    if (!found) return out;
    size_t begin = found->word(4), size = found->word(5);
    out.reserve(size);
    for (size_t i = 0; i < size; ++i)
        out.push_back(image::record(image::Table::NameTypes, begin + i).text(0));
    return out;
}

std::optional<uint8_t> element_version(ElementName name) {
    std::optional<image::Record> found = image::find(image::Table::ElementVersions, name);
    if (!found) return std::nullopt;
    return static_cast<uint8_t>(found->word(4));
}

std::optional<uint8_t> namespace_version(std::string_view uri) {
    std::optional<image::Record> found = image::find(image::Table::NamespaceVersions, uri);
    if (!found) return std::nullopt;
    return static_cast<uint8_t>(found->word(2));
}

namespace {

// Per type with a content model, its slot table and its compiled particle,
// each built on the first lookup of its type: a document touches few of the
// types, so building them all up front would cost most of the time and
// memory for nothing. Kept for the life of the process.
struct ModelTypes {
    // Type id -> its record in the image, for the types with a content model.
    std::unordered_map<std::string_view, size_t> records;
    // Both parallel to the image's type records.
    OnceEach<SlotTable> slot_tables{image::count(image::Table::Types)};
    OnceEach<Particle> particles{image::count(image::Table::Types)};
};

ModelTypes* image_model_types() {
    namespace field = image::type_field;
    auto types = std::make_unique<ModelTypes>();
    size_t total = image::count(image::Table::Types);
    for (size_t i = 0; i < total; ++i) {
        image::Record type = image::record(image::Table::Types, i);
        if (type.word(field::kFlags) & field::kParticle)
            types->records.emplace(type.text(field::kId), i);
    }
    return types.release();
}

ModelTypes& model_types() {
    static ModelTypes* types = image_model_types();
    return *types;
}

const SlotTable* build_slot_table(size_t i) {
    namespace field = image::type_field;
    image::Record type = image::record(image::Table::Types, i);
    auto table = std::make_unique<SlotTable>();
    size_t begin = type.word(field::kSlotBegin), size = type.word(field::kSlotCount);
    table->reserve(size);
    for (size_t s = 0; s < size; ++s) {
        image::Record slot = image::record(image::Table::Slots, begin + s);
        table->emplace(ElementName{slot.text(0), slot.text(2)}, slot.word(4));
    }
    return table.release();
}

// The particle of a type the image marks as having one, compiled from the
// type's entry (the same value the index compiles).
const Particle* build_particle(size_t i) {
    std::string_view type_id = image::record(image::Table::Types, i).text(image::type_field::kId);
    const Json* particle = member(type_entry(type_id), "particle");
    if (!particle || particle->is_null())
        panic("schema data: no particle for " + std::string(type_id));
    return new Particle(Particle::compile(*particle));
}

// The item of `type_id` in `built`, made by `build` on the first call.
template <class Item>
const Item* lazily(std::string_view type_id, OnceEach<Item> ModelTypes::* built,
                   const Item* (*build)(size_t)) {
    ModelTypes& types = model_types();
    auto found = types.records.find(type_id);
    if (found == types.records.end()) return nullptr;
    size_t i = found->second;
    return &(types.*built).get(i, [&] { return build(i); });
}

}  // namespace

const SlotTable* slot_table_of(std::string_view type_id) {
    return lazily(type_id, &ModelTypes::slot_tables, build_slot_table);
}

const Particle* particle_of(std::string_view type_id) {
    return lazily(type_id, &ModelTypes::particles, build_particle);
}

namespace {

// The image's constraint records of one context: the records of a context
// are adjacent, in position order.
struct ContextRecords {
    size_t begin = 0, count = 0;
    size_t context = 0;  // the context's number, in order of first record
};

// Context -> its records, from the image; analysis asks once per element,
// so a hash lookup rather than a search over texts. Each context's list is
// made on its first lookup. Kept for the life of the process.
struct Contexts {
    std::unordered_map<ElementName, ContextRecords, ElementNameHash> records;
    std::unique_ptr<OnceEach<Constraints>> lists;
};

Contexts* image_contexts() {
    auto contexts = std::make_unique<Contexts>();
    size_t total = image::count(image::Table::Semantics);
    for (size_t i = 0; i < total; ++i) {
        image::Record r = image::record(image::Table::Semantics, i);
        auto [records, added] =
            contexts->records.try_emplace(ElementName{r.text(0), r.text(2)}, ContextRecords{i});
        if (added) records->second.context = contexts->records.size() - 1;
        ++records->second.count;
    }
    contexts->lists = std::make_unique<OnceEach<Constraints>>(contexts->records.size());
    return contexts.release();
}

Constraints* make_constraints(const ContextRecords& records) {
    auto list = std::make_unique<Constraints>();
    list->reserve(records.count);
    for (size_t i = records.begin; i < records.begin + records.count; ++i)
        list->emplace_back(
            image::record(image::Table::Semantics, i).word(image::entry_field::kSemanticPosition),
            &semantic_entry(i));
    return list.release();
}

}  // namespace

const Constraints* semantics_of(ElementName context) {
    static Contexts* contexts = image_contexts();
    auto found = contexts->records.find(context);
    if (found == contexts->records.end()) return nullptr;
    const ContextRecords& records = found->second;
    return &contexts->lists->get(records.context, [&] { return make_constraints(records); });
}

bool namespace_available(std::string_view uri, std::string_view target) {
    if (uri == kXmlNamespace || uri == kMarkupCompatibility) return true;
    std::optional<uint8_t> version = namespace_version(uri);
    if (!version) return false;
    std::optional<uint8_t> target_rank = rank(target);
    return target_rank && *target_rank >= *version;
}

}  // namespace schema
