/*
 * Serialises one node of a Document as a JSON object and returns its dumped text. describe fills
 * the kind-independent keys (id and parent, with null for a top-level node) and hands elements to
 * describe_element. describe_element gathers the element's attributes, its content entries built
 * by content_entry, its child ids from child_ids, its in-scope bindings and its joined text, then
 * assigns the keys in one block.
 */
#include "xml/describe.hpp"

#include <nlohmann/json.hpp>

namespace xml {
namespace {

// Objects are std::map underneath, so dump() writes keys in byte order.
using Json = nlohmann::json;

Json text_of(std::string_view text) { return Json(std::string(text)); }

Json child_ids(const Document& d, NodeId id) {
    Json ids = Json::array();
    for (auto c = d.first_child(id); c; c = d.next_sibling(*c)) ids.push_back(*c);
    return ids;
}

// One entry of an element's content: ["element", id], ["text", text],
// ["comment", text] or ["pi", [target, data]].
Json content_entry(const Document& d, NodeId c) {
    // Processing instructions leave the switch and are encoded after it, as ["pi", [target,
    // data]].
    switch (d.kind(c)) {
        case NodeKind::Element:
            return Json::array({"element", c});
        case NodeKind::Text:
            return Json::array({"text", text_of(d.text(c))});
        case NodeKind::Comment:
            return Json::array({"comment", text_of(d.text(c))});
        case NodeKind::ProcessingInstruction:
            break;
    }
    return Json::array({"pi", Json::array({text_of(d.target(c)), text_of(d.text(c))})});
}

Json describe_element(const Document& d, NodeId id) {
    Json out = Json::object();
    Json prefixes = Json::array();
    Json attributes = Json::array();
    // attribute_prefixes and attributes are parallel arrays: entry i of each describes the same
    // attribute, [uri, local, value] with its prefix kept apart.
    for (const StoredAttribute& attribute : d.attributes(id)) {
        NameView name = d.name_of(attribute.name);
        prefixes.push_back(text_of(name.prefix));
        attributes.push_back(
            Json::array({text_of(name.uri), text_of(name.local), text_of(attribute.value.view())}));
    }
    Json content = Json::array();
    for (auto c = d.first_child(id); c; c = d.next_sibling(*c))
        content.push_back(content_entry(d, *c));
    Json namespaces = Json::array();
    for (const Binding& binding : d.namespaces(id))
        namespaces.push_back(Json::array({binding.prefix, binding.uri}));
    NameView name = d.name(id);
    out["attribute_prefixes"] = std::move(prefixes);
    out["attributes"] = std::move(attributes);
    out["children"] = child_ids(d, id);
    out["content"] = std::move(content);
    out["kind"] = "element";
    out["namespaces"] = std::move(namespaces);
    out["prefix"] = text_of(name.prefix);
    out["qname"] = Json::array({text_of(name.uri), text_of(name.local)});
    // Only the element's direct Text children are concatenated; comments, instructions and deeper
    // text are not included.
    out["text"] = d.joined_text(id);
    return out;
}

}  // namespace

std::string describe(const Document& d, NodeId id) {
    Json out;
    NodeKind kind = d.kind(id);
    if (kind == NodeKind::Element) {
        out = describe_element(d, id);
    } else {
        // Non-element nodes still carry an empty children array, so every description has the same
        // core keys.
        out["children"] = Json::array();
        out["kind"] = kind == NodeKind::Text      ? "text"
                      : kind == NodeKind::Comment ? "comment"
                                                  : "pi";
        if (kind == NodeKind::ProcessingInstruction) out["target"] = text_of(d.target(id));
        out["text"] = text_of(d.text(id));
    }
    out["id"] = id;
    std::optional<NodeId> parent = d.parent(id);
    // A node at the top level has no parent and is described with a JSON null.
    out["parent"] = parent ? Json(*parent) : Json(nullptr);
    return out.dump();
}

}  // namespace xml
