/*
 * Carries out accept and reject for the three revision kinds that kind_of() tells apart: property
 * changes, paragraph-mark revisions and inline w:ins/w:del wrappers. apply_kind() does the edit
 * once the kind is known. checked_apply() and apply_one() work out the kind of a single node.
 * apply_all() collects every revision under a root, checks each one with a shared
 * paragraph-context cache, and only then applies them in collection order.
 */
#include "revisions/apply.hpp"

#include <vector>

#include "definitions/elements.hpp"
#include "text/paragraphs.hpp"
#include "text/preflight.hpp"

namespace revisions {
namespace {

using xml::NodeKind;

// Moves every child of `wrapper`, in order, to where it stands, then
// removes it.
Result<void> unwrap(xml::Document& document, NodeId wrapper) {
    // Each child is inserted at the wrapper's own index, which pushes the wrapper one place to the
    // right each time. For example, a wrapper at index 3 holding two runs leaves the runs at 3 and
    // 4 and the wrapper at 5, and the wrapper is removed last.
    auto [parent, at] = TRY(document.position(wrapper));
    if (!parent) panic("revision wrapper without a parent");
    while (auto first = document.first_child(wrapper))
        TRY(document.move_node(*first, *parent, at++));
    return document.remove(wrapper);
}

Result<void> apply_property(xml::Document& document, NodeId id, bool accept) {
    // Accepting drops only the change element and keeps the current properties. Rejecting puts the
    // snapshot where the current properties stand and then removes them, change element included.
    auto [properties, snapshot] = TRY(property_change(document, id));
    if (accept) return document.remove(id);
    auto [owner, at] = TRY(document.position(properties));
    if (!owner) panic("properties without an owner");
    TRY(document.move_node(snapshot, *owner, at));
    // The current w:rPr (paragraph mark) and w:sectPr survive a rejection. They are gathered first
    // so that moving them does not break the sibling walk, then appended to the snapshot, which
    // property_change() has ensured holds neither.
    if (text::is(document, properties, "pPr")) {
        std::vector<NodeId> kept;
        for (auto c = document.first_child(properties); c; c = document.next_sibling(*c))
            if (text::is(document, *c, "rPr") || text::is(document, *c, "sectPr"))
                kept.push_back(*c);
        for (NodeId node : kept)
            TRY(document.move_node(node, snapshot, document.child_count(snapshot)));
    }
    return document.remove(properties);
}

}  // namespace

Result<void> rename_text(xml::Document& document, std::span<const NodeId> nodes, bool to_deleted) {
    for (NodeId node : nodes) {
        TRY(document.check(node));
        for (auto c = document.first_child(node); c; c = document.next_sibling(*c)) {
            auto local = text::name(document, *c);
            if (!local) continue;
            std::string_view renamed;
            // Only these four names change. Other children, such as w:rPr, keep their names, and
            // children without a local name are skipped.
            if (to_deleted && *local == "t") renamed = "delText";
            if (to_deleted && *local == "instrText") renamed = "delInstrText";
            if (!to_deleted && *local == "delText") renamed = "t";
            if (!to_deleted && *local == "delInstrText") renamed = "instrText";
            if (!renamed.empty())
                TRY(document.rename(*c, text::kWordNamespace, renamed, std::nullopt));
        }
    }
    return {};
}

namespace {

Result<void> apply_kind(xml::Document& document, NodeId id, RevisionKind kind, bool accept,
                        std::optional<NodeId> successor) {
    if (kind == RevisionKind::Property) return apply_property(document, id, accept);
    const bool inserted = text::is(document, id, "ins");
    // For a paragraph mark, accepting an insertion or rejecting a deletion keeps the break and
    // drops just the markup. The other two cases join the paragraph with the one after it.
    if (kind == RevisionKind::Mark) {
        auto [paragraph, next] = TRY(check_boundary(document, id, successor));
        if (accept == inserted) return document.remove(id);
        TRY(text::join(document, paragraph, next));
        return {};
    }
    // Accepting a deletion or rejecting an insertion drops the wrapper together with its content.
    // Otherwise the content stays in place, and a rejected deletion's text is first renamed back
    // to w:t/w:instrText.
    if (accept != inserted) return document.remove(id);
    if (!inserted) {
        std::vector<NodeId> children;
        for (auto c = document.first_child(id); c; c = document.next_sibling(*c))
            if (document.kind(*c) == NodeKind::Element) children.push_back(*c);
        TRY(rename_text(document, children, false));
    }
    return unwrap(document, id);
}

}  // namespace

Result<void> checked_apply(xml::Document& document, NodeId id, bool accept,
                           std::optional<NodeId> successor) {
    TRY(document.check(id));
    return apply_kind(document, id, kind_of(document, id).first, accept, successor);
}

Result<void> apply_one(xml::Document& document, NodeId id, bool accept) {
    TRY(check(document, id, std::nullopt));
    return checked_apply(document, id, accept, std::nullopt);
}

Result<size_t> apply_all(xml::Document& document, NodeId root, bool accept) {
    // Kinds and successors are taken from the tree as collected, before any edit, because joins
    // and removals change the tree that later entries sit in.
    Collected found = TRY(collect_with_successors(document, root));
    struct Planned {
        NodeId id;
        RevisionKind kind;
        std::optional<NodeId> successor;
    };
    std::vector<Planned> plan;
    plan.reserve(found.ids.size());
    // Shared across the loop so that each paragraph's context is checked only once, however many
    // inline revisions it holds.
    CheckedContexts contexts;
    for (NodeId id : found.ids) {
        auto [kind, paragraph] = kind_of(document, id);
        std::optional<NodeId> successor;
        // A mark's successor is the element that followed its paragraph in the walk. When none was
        // recorded, check_boundary() falls back to the next element sibling.
        if (kind == RevisionKind::Mark)
            if (auto entry = found.successors.find(paragraph); entry != found.successors.end())
                successor = entry->second;
        TRY(check_kind(document, id, kind, successor, &contexts));
        plan.push_back({id, kind, successor});
    }
    for (const Planned& revision : plan)
        TRY(apply_kind(document, revision.id, revision.kind, accept, revision.successor));
    return plan.size();
}

}  // namespace revisions
