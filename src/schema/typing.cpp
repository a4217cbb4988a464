#include "schema/typing.hpp"

#include <algorithm>
#include <string>

#include "schema/index.hpp"

namespace schema {
namespace {

ElementName name_of(const xml::Document& document, xml::NodeId id) {
    xml::NameView name = document.name(id);
    return {name.uri, name.local};
}

bool is_markup_compatibility(const xml::Document& document, xml::NodeId id) {
    return document.name(id).uri == kMarkupCompatibility;
}

}  // namespace

TypeId resolve(const xml::Document& document, xml::NodeId id, TypeId parent) {
    if (!document.live(id) || document.kind(id) != xml::NodeKind::Element) return std::nullopt;
    const SchemaIndex& index = schema_index();
    ElementName name = name_of(document, id);
    if (parent) {
        auto children = index.child_types.find(*parent);
        if (children == index.child_types.end()) return std::nullopt;
        auto found = children->second.find(name);
        return found == children->second.end() ? std::nullopt : found->second;
    }
    auto found = index.roots.find(name);
    return found == index.roots.end() ? std::nullopt : found->second;
}

TypeId type_under(const xml::Document& document, xml::NodeId id, TypeId parent_context) {
    if (is_markup_compatibility(document, id)) return std::nullopt;
    return resolve(document, id, parent_context);
}

TypeId child_context(const xml::Document& document, xml::NodeId id) {
    std::vector<xml::NodeId> chain = ancestors(document, id);
    TypeId context;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (document.kind(*it) != xml::NodeKind::Element || is_markup_compatibility(document, *it))
            continue;
        context = resolve(document, *it, context);
    }
    return context;
}

Result<TypeId> document_type(const xml::Document& document, xml::NodeId id) {
    TRY(document.check_element(id));
    if (is_markup_compatibility(document, id)) return std::nullopt;
    return child_context(document, id);
}

std::vector<xml::NodeId> ancestors(const xml::Document& document, xml::NodeId id) {
    std::vector<xml::NodeId> chain{id};
    for (std::optional<xml::NodeId> up = document.parent(id); up; up = document.parent(*up)) {
        if (!document.live(*up)) panic("live ancestor expected for node " + std::to_string(*up));
        chain.push_back(*up);
    }
    return chain;
}

std::vector<xml::NodeId> children(const xml::Document& document, xml::NodeId id) {
    if (!document.live(id)) panic("live parent expected for node " + std::to_string(id));
    std::vector<xml::NodeId> out;
    for (std::optional<xml::NodeId> c = document.first_child(id); c; c = document.next_sibling(*c))
        if (document.live(*c) && document.kind(*c) == xml::NodeKind::Element) out.push_back(*c);
    return out;
}

bool matches(const xml::Document& document, xml::NodeId id, std::string_view qname) {
    if (!document.live(id) || document.kind(id) != xml::NodeKind::Element) return false;
    return name_of(document, id) == element_name(qname);
}

std::optional<std::string_view> attribute(const xml::Document& document, xml::NodeId id,
                                          std::string_view qname) {
    if (!document.live(id) || document.kind(id) != xml::NodeKind::Element) return std::nullopt;
    ElementName name = element_name(qname);
    return document.attribute(id, name.uri, name.local);
}

std::string_view prefix_of(std::string_view uri) {
    const Json* namespaces = member(schema(), "namespaces");
    if (!namespaces || !namespaces->is_object())
        panic("generated schema JSON: namespaces is not an object");
    for (auto it = namespaces->begin(); it != namespaces->end(); ++it)
        if (it.value().is_string() && it.value().get_ref<const std::string&>() == uri)
            return it.key();
    return "";
}

}  // namespace schema
