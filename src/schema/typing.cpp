/*
 * Assigns schema type ids to the elements of an xml::Document by looking each element name up
 * under the type of its nearest typed ancestor, with the topmost element looked up as a root.
 * resolve does a single lookup; child_context replays those lookups from the top of the ancestor
 * chain down to one element; typed_subtree does the same for a whole subtree in one pre-order
 * walk, carrying each context on a stack. Markup-compatibility elements get no type and pass their
 * incoming context straight to their children. check_type, elements_of_type and child_of_type
 * compare the resulting ids through same_type. The qname helpers turn "w:val"-style names into
 * namespace URI and local name for matching and attribute lookup.
 */
#include "schema/typing.hpp"

#include <algorithm>
#include <string>

#include "schema/image.hpp"
#include "schema/index.hpp"

namespace schema {
namespace {

// Keeps only namespace URI and local name, so the prefix an element was written with plays no part
// in its typing.
ElementName name_of(const xml::Document& document, xml::NodeId id) {
    xml::NameView name = document.name(id);
    return {name.uri, name.local};
}

// Recognised by namespace alone, whatever the local name.
bool is_markup_compatibility(const xml::Document& document, xml::NodeId id) {
    return document.name(id).uri == kMarkupCompatibility;
}

}  // namespace

// With parent none the name is looked up as a root element, so an element whose ancestor failed to
// resolve is itself looked up as a root.
TypeId resolve(const xml::Document& document, xml::NodeId id, TypeId parent) {
    // A dead node or non-element gives none instead of an error; document_type is the variant that
    // reports errors.
    if (!document.live(id) || document.kind(id) != xml::NodeKind::Element) return std::nullopt;
    ElementName name = name_of(document, id);
    return parent ? child_type(*parent, name) : root_type(name);
}

// ancestors lists `id` first and the topmost node last, so reverse iteration runs top down and
// ends with `id` itself. Non-element nodes and markup-compatibility wrappers are skipped and leave
// the context unchanged. For a chain document node, w:document, w:body, w:p the result is the type
// of w:p, which is the context its children resolve under.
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

// check_element reports a dead id or another node kind first. An element's own type equals
// child_context of itself, because that context ends with the element's own resolution; only a
// markup-compatibility element, whose context would be its parent's, is answered as none here.
Result<TypeId> document_type(const xml::Document& document, xml::NodeId id) {
    TRY(document.check_element(id));
    if (is_markup_compatibility(document, id)) return std::nullopt;
    return child_context(document, id);
}

// A dead ancestor of a node is treated as impossible and panics rather than returning an error.
std::vector<xml::NodeId> ancestors(const xml::Document& document, xml::NodeId id) {
    std::vector<xml::NodeId> chain{id};
    for (std::optional<xml::NodeId> up = document.parent(id); up; up = document.parent(*up)) {
        if (!document.live(*up)) panic("live ancestor expected for node " + std::to_string(*up));
        chain.push_back(*up);
    }
    return chain;
}

// Dead children and non-element nodes such as text are skipped, so positions in the result count
// live element children only.
std::vector<xml::NodeId> children(const xml::Document& document, xml::NodeId id) {
    if (!document.live(id)) panic("live parent expected for node " + std::to_string(id));
    std::vector<xml::NodeId> out;
    for (std::optional<xml::NodeId> c = document.first_child(id); c; c = document.next_sibling(*c))
        if (document.live(*c) && document.kind(*c) == xml::NodeKind::Element) out.push_back(*c);
    return out;
}

// element_name turns the qualified name into URI and local name, so an element written with
// another prefix bound to the same namespace still matches.
bool matches(const xml::Document& document, xml::NodeId id, std::string_view qname) {
    if (!document.live(id) || document.kind(id) != xml::NodeKind::Element) return false;
    return name_of(document, id) == element_name(qname);
}

std::optional<std::string_view> attribute(const xml::Document& document, xml::NodeId id,
                                          std::string_view qname) {
    // A dead node or non-element reads as absent, not as an error.
    if (!document.live(id) || document.kind(id) != xml::NodeKind::Element) return std::nullopt;
    ElementName name = element_name(qname);
    return document.attribute(id, name.uri, name.local);
}

// An unknown URI gives the empty view.
std::string_view prefix_of(std::string_view uri) {
    std::optional<image::Record> found = image::find(image::Table::UriPrefixes, uri);
    return found ? found->text(2) : "";
}

}  // namespace schema

namespace schema {

// None equals only none; two values compare by content, not by address.
bool same_type(TypeId a, TypeId b) { return a.has_value() == b.has_value() && (!a || *a == *b); }

// An expected none passes only for an untyped element, such as a markup-compatibility wrapper or a
// name the index does not know.
Result<void> check_type(const xml::Document& document, xml::NodeId id, TypeId expected) {
    TypeId type = TRY(document_type(document, id));
    if (!same_type(type, expected)) return std::unexpected(Error::stale(kTypeChangedMessage));
    return {};
}

// Start is typed under its real parent's context, so a subtree walk types it as it stands in the
// whole tree. Children are pushed in reverse so the first child is popped next, giving pre-order.
std::vector<TypedElement> typed_subtree(const xml::Document& document, xml::NodeId start) {
    struct Item {
        xml::NodeId id;
        TypeId context;  // the type its parent passes to its children
    };
    std::vector<TypedElement> found;
    // A start that is not an element yields an empty list.
    if (document.kind(start) != xml::NodeKind::Element) return found;
    std::optional<xml::NodeId> parent = document.parent(start);
    std::vector<Item> stack{{start, parent ? child_context(document, *parent) : std::nullopt}};
    // One buffer reused for every popped item; its ids are copied onto the stack at once, so
    // overwriting it on the next turn loses nothing.
    std::vector<xml::NodeId> kids;
    while (!stack.empty()) {
        Item item = stack.back();
        stack.pop_back();
        // A wrapper is recorded with none but hands its own incoming context to its children, so a
        // w:p inside markup-compatibility elements under w:body still resolves under the body's
        // type.
        bool wrapper = is_markup_compatibility(document, item.id);
        TypeId own = wrapper ? std::nullopt : resolve(document, item.id, item.context);
        found.emplace_back(item.id, own);
        TypeId context = wrapper ? item.context : own;
        kids = children(document, item.id);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, context});
    }
    return found;
}

std::vector<xml::NodeId> elements_of_type(const xml::Document& document, xml::NodeId start,
                                          std::optional<std::string_view> wanted,
                                          bool include_start) {
    std::vector<xml::NodeId> found;
    // With wanted none every element passes, untyped ones included; with a type, untyped elements
    // never match.
    for (const auto& [id, type] : typed_subtree(document, start))
        if ((id != start || include_start) && (!wanted || same_type(type, wanted)))
            found.push_back(id);
    return found;
}

Result<std::optional<xml::NodeId>> child_of_type(const xml::Document& document, xml::NodeId parent,
                                                 std::optional<std::string_view> wanted) {
    // Parent may be any live node, not only an element.
    TRY(document.check(parent));
    std::optional<xml::NodeId> candidate;
    for (std::optional<xml::NodeId> c = document.first_child(parent); c;
         c = document.next_sibling(*c)) {
        if (document.kind(*c) != xml::NodeKind::Element) continue;
        if (wanted) {
            // Only with a wanted type are children typed, each through document_type, which walks
            // its ancestors again.
            TypeId type = TRY(document_type(document, *c));
            if (!same_type(type, wanted)) continue;
        }
        // A second match fails at once, so the rest of the children are not scanned.
        if (candidate)
            return std::unexpected(Error::invalid(
                "Multiple " + std::string(wanted.value_or("Element")) + " children"));
        candidate = c;
    }
    return candidate;
}

}  // namespace schema
