/*
 * Helpers for W elements, which are matched by namespace URI and local name, never by prefix. The
 * text:: readers test, find and read elements without changing anything and return nothing or
 * false for dead nodes. The definitions:: writers check everything that can be refused before they
 * change the tree. They either append children at the end or insert them at the position that
 * schema::insertion_position computes. ensure and set_value reuse a unique existing child and
 * refuse duplicates rather than picking one of them.
 */
#include "definitions/elements.hpp"

#include "package_schema/declared.hpp"
#include "schema/order.hpp"

namespace text {

using xml::NodeKind;

bool is(const xml::Document& document, NodeId node, std::string_view local) {
    // Liveness and kind are checked before the name is read, so a dead node or a text node is
    // simply not a match.
    if (!document.live(node) || document.kind(node) != NodeKind::Element) return false;
    xml::NameView n = document.name(node);
    return n.local == local && n.uri == kWordNamespace;
}

std::optional<std::string_view> name(const xml::Document& document, NodeId node) {
    if (!document.live(node) || document.kind(node) != NodeKind::Element) return std::nullopt;
    xml::NameView n = document.name(node);
    if (n.uri != kWordNamespace) return std::nullopt;
    return n.local;
}

std::optional<NodeId> child(const xml::Document& document, NodeId parent, std::string_view local) {
    if (!document.live(parent)) return std::nullopt;
    // Returns the first match in document order and ignores any later duplicates; unique_child is
    // the variant that refuses them.
    for (auto c = document.first_child(parent); c; c = document.next_sibling(*c))
        if (is(document, *c, local)) return c;
    return std::nullopt;
}

Result<std::optional<NodeId>> unique_child(const xml::Document& document, NodeId parent,
                                           std::string_view local) {
    TRY(document.check(parent));
    std::optional<NodeId> found;
    for (auto c = document.first_child(parent); c; c = document.next_sibling(*c)) {
        // The scan goes on after a match, so a duplicate anywhere among the children is an error
        // and not only one that comes before the match.
        if (!is(document, *c, local)) continue;
        if (found)
            return std::unexpected(Error::invalid("Multiple " + std::string(local) + " elements"));
        found = c;
    }
    return found;
}

std::string text_of(const xml::Document& document, NodeId node) {
    if (!document.live(node)) return {};
    std::string out;
    // Only direct text children count; text inside child elements is not gathered.
    for (auto c = document.first_child(node); c; c = document.next_sibling(*c))
        if (document.kind(*c) == NodeKind::Text) out += document.text(*c);
    return out;
}

bool marker(std::string_view local) {
    // Only the local name is compared here; callers must check the namespace themselves.
    return local == "bookmarkStart" || local == "bookmarkEnd" || local == "commentRangeStart" ||
           local == "commentRangeEnd" || local == "commentReference" ||
           local == "footnoteReference" || local == "endnoteReference" || local == "footnoteRef" ||
           local == "endnoteRef" || local == "annotationRef";
}

Result<void> inside(const xml::Document& document, NodeId story, NodeId node) {
    NodeId current = node;
    while (true) {
        // Equality with `story` is tested before liveness, so `story` itself succeeds without a
        // live check. A dead node met on the way up gives Stale, and reaching a parentless node
        // gives the error.
        if (current == story) return {};
        if (!document.live(current)) return std::unexpected(xml::stale());
        auto parent = document.parent(current);
        if (!parent) return std::unexpected(Error::invalid("Target is outside this story"));
        current = *parent;
    }
}

Result<bool> adjacent(const xml::Document& document, NodeId first, NodeId second) {
    TRY(document.check(first));
    auto parent = document.parent(first);
    // A parentless `first` gives false rather than an error, and `second` is checked only after
    // that.
    if (!parent) return false;
    TRY(document.check(second));
    auto second_parent = document.parent(second);
    if (!second_parent || *second_parent != *parent || first == second) return false;
    for (auto c = document.next_sibling(first); c; c = document.next_sibling(*c))
        if (document.kind(*c) == NodeKind::Element) return *c == second;
    return false;
}

xml::Element word_element(std::string_view local) {
    xml::Element element;
    // The name carries the prefix "w", which matches the w binding attached below.
    element.name = {std::string(kWordNamespace), std::string(local), "w"};
    element.namespaces = {
        {"", ""}, {"xml", std::string(xml::kXmlNamespace)}, {"w", std::string(kWordNamespace)}};
    return element;
}

}  // namespace text

namespace definitions {
namespace {

// What setting an attribute value can refuse, checked before any change.
Result<void> check_attribute_value(std::string_view value) {
    TRY(xml::check_value(value));
    // The escaped size is measured, so characters that grow when escaped count against the limit.
    if (xml::escaped_size(value, true) > xml::kMaxAttributeBytes)
        return std::unexpected(Error::invalid("XML attribute exceeds the 1 MiB limit"));
    return {};
}

}  // namespace

Result<std::vector<NodeId>> children(const xml::Document& document, NodeId parent,
                                     std::string_view local) {
    TRY(document.check(parent));
    std::vector<NodeId> out;
    for (auto c = document.first_child(parent); c; c = document.next_sibling(*c))
        if (text::is(document, *c, local)) out.push_back(*c);
    return out;
}

std::optional<std::string_view> word_attribute(const xml::Document& document, NodeId node,
                                               std::string_view local) {
    if (!document.live(node) || document.kind(node) != xml::NodeKind::Element) return std::nullopt;
    // Reads only the attribute in the W namespace; an unprefixed attribute of the same local name
    // is not found.
    return document.attribute(node, text::kWordNamespace, local);
}

Result<NodeId> append(xml::Document& document, NodeId parent, std::string_view local) {
    // Appends at the end without any schema placement, so callers that build fresh content must
    // append in the order they want.
    return document.add(parent, xml::NewNode::of(text::word_element(local)));
}

Result<NodeId> append_value(xml::Document& document, NodeId parent, std::string_view local,
                            std::string_view value) {
    // What setting w:val can refuse is checked before the element exists.
    TRY(document.check(parent));
    TRY(check_attribute_value(value));
    // The room for one node is claimed before the element is added, so only the attribute write
    // remains after the tree has changed.
    TRY(document.capacity(1));
    NodeId id = TRY(append(document, parent, local));
    TRY(document.set_attribute_ns(id, text::kWordNamespace, "val", value, "w"));
    return id;
}

Result<void> set_word_attribute(xml::Document& document, NodeId node, std::string_view local,
                                std::string_view value) {
    // A missing attribute never equals `value` and is always written. An equal value returns
    // before validation and before any write.
    if (word_attribute(document, node, local) == std::optional<std::string_view>(value)) return {};
    TRY(check_attribute_value(value));
    TRY(document.set_attribute_ns(node, text::kWordNamespace, local, value, "w"));
    return {};
}

Result<NodeId> ensure(xml::Document& document, NodeId parent, std::string_view local) {
    // unique_child refuses duplicates here, so ensure never silently picks one of several
    // children.
    if (auto existing = TRY(text::unique_child(document, parent, local))) return *existing;
    // Finding the place may reorder the children; the room comes first.
    TRY(document.capacity(1));
    size_t index = TRY(schema::insertion_position(document, parent, text::kWordNamespace, local));
    return document.insert_kind(parent, index, xml::NewNode::of(text::word_element(local)));
}

Result<NodeId> set_value(xml::Document& document, NodeId parent, std::string_view local,
                         std::string_view value) {
    // The value is checked first, so a refused value leaves no new empty child behind.
    TRY(check_attribute_value(value));
    NodeId id = TRY(ensure(document, parent, local));
    TRY(set_word_attribute(document, id, "val", value));
    return id;
}

Result<std::optional<xml::Xml>> part_xml(const package::Package& package,
                                         std::string_view class_name, bool create) {
    package::Locked data = TRY(package.lock());
    // The package stays locked through the URI lookup and the load; with `create` unset, a missing
    // part returns none instead of being created.
    auto uri = TRY(package_schema::declared_uri(*data, class_name, create));
    if (!uri) return std::optional<xml::Xml>();
    xml::Xml handle = TRY(data->load_xml(*uri));
    return std::optional<xml::Xml>(std::move(handle));
}

}  // namespace definitions
