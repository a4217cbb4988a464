#include "package_schema/part_index.hpp"

#include <string>
#include <vector>

namespace package_schema {
namespace {

constexpr std::string_view kReferenceOpen = "document('Part:";
constexpr std::string_view kReferenceClose = "')";

const Json& table(std::string_view key) {
    const Json* found = schema::member(schema::schema(), key);
    if (!found || !found->is_object())
        panic("schema data: `" + std::string(key) + "` is not an object");
    return *found;
}

// Local name -> the distinct element names of the types' qualified names.
using NameTable = std::unordered_map<std::string_view, std::vector<ElementName>>;

NameTable element_names() {
    NameTable names;
    for (const Json& entry : table("types")) {
        std::string_view qname = schema::text_of(entry, "qname");
        if (qname.empty()) continue;  // abstract types
        ElementName name = schema::element_name(qname);
        std::vector<ElementName>& known = names[name.local];
        bool seen = false;
        for (const ElementName& other : known) seen = seen || other == name;
        if (!seen) known.push_back(name);
    }
    return names;
}

std::optional<ElementName> class_root(const Json& entry, const NameTable& names) {
    const Json* root = schema::member(entry, "Root");
    if (root && root->is_string()) {
        // The prefix of the root's type name; a name without ":" is taken
        // whole as the prefix.
        std::string_view type = root->get_ref<const std::string&>();
        std::string_view prefix = type.substr(0, type.find(':'));
        return ElementName{schema::namespace_uri(prefix), schema::text_of(entry, "RootElement")};
    }
    const Json* element = schema::member(entry, "RootElement");
    if (!element || !element->is_string()) return std::nullopt;
    auto found = names.find(element->get_ref<const std::string&>());
    if (found == names.end() || found->second.size() != 1) return std::nullopt;
    return found->second.front();
}

PermitMap class_permits(const Json& entry, const Json& parts) {
    PermitMap permits;
    const Json* children = schema::member(entry, "Children");
    if (!children || !children->is_array()) return permits;
    for (const Json& item : *children) {
        const Json* child = schema::member(parts, schema::text_of(item, "Name"));
        const Json* type = child ? schema::member(*child, "RelationshipType") : nullptr;
        if (!type || !type->is_string()) continue;
        // A later item of the same relationship type replaces an earlier one.
        permits.insert_or_assign(std::string_view(type->get_ref<const std::string&>()),
                                 Permit{&item, child});
    }
    return permits;
}

PartIndex build() {
    PartIndex index;
    NameTable names = element_names();
    const Json& parts = table("parts");
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        std::string_view part_class = it.key();
        index.class_roots.emplace(part_class, class_root(it.value(), names));
        index.permitted.emplace(part_class, class_permits(it.value(), parts));
    }
    const Json* semantics = schema::member(schema::schema(), "semantics");
    if (semantics && semantics->is_array()) {
        for (const Json& constraint : *semantics) {
            std::string_view test = schema::text_of(constraint, "Test");
            size_t open = test.find(kReferenceOpen);
            if (open == std::string_view::npos) continue;
            size_t start = open + kReferenceOpen.size();
            size_t close = test.find(kReferenceClose, start);
            if (close == std::string_view::npos) continue;
            index.part_references.insert(test.substr(start, close - start));
        }
    }
    return index;
}

}  // namespace

const PartIndex& part_index() {
    // A magic static: built by the first caller while the others wait; a
    // panic leaves it unbuilt for the next call.
    static const PartIndex index = build();
    return index;
}

const PermitMap& rules(std::optional<std::string_view> part_class) {
    const PartIndex& index = part_index();
    auto found = index.permitted.find(part_class.value_or(""));
    return found == index.permitted.end() ? index.empty : found->second;
}

Result<ElementName> part_root(std::string_view part_class) {
    const PartIndex& index = part_index();
    auto found = index.class_roots.find(part_class);
    const std::optional<ElementName>* root =
        found == index.class_roots.end() ? nullptr : &found->second;
    if (!root || !root->has_value())
        return std::unexpected(Error::unsupported("No unambiguous XML root descriptor for " +
                                                  std::string(part_class)));
    return root->value();
}

}  // namespace package_schema
