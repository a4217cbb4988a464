/*
 * Builds a tracked property change for one run or paragraph. format() first validates the target,
 * its paragraph and the supplied properties. It then assembles the replacement properties inside a
 * shallow copy of the target: the supplied children, the old mark and section properties for a
 * paragraph, and a change element that Metadata makes from a snapshot of the old properties. Only
 * after that is the result imported into the target and the old properties removed.
 */
#include "revisions/format.hpp"

#include <string>
#include <vector>

#include "definitions/elements.hpp"
#include "revisions/inspect.hpp"
#include "schema/order.hpp"
#include "text/preflight.hpp"
#include "text/runs.hpp"

namespace revisions {
namespace {

using xml::NodeId;
using xml::NodeKind;

// The element children of `node` that are w:rPr or w:sectPr, in order.
std::vector<NodeId> mark_and_section(const xml::Document& document, NodeId node) {
    std::vector<NodeId> out;
    for (auto c = document.first_child(node); c; c = document.next_sibling(*c))
        if (text::is(document, *c, "rPr") || text::is(document, *c, "sectPr")) out.push_back(*c);
    return out;
}

}  // namespace

Result<NodeId> format(xml::Document& document, NodeId story, NodeId target,
                      const xml::Document& properties, Metadata& metadata) {
    const bool run = text::is(document, target, "r");
    if (!run && !text::is(document, target, "p"))
        return std::unexpected(Error::invalid("Formatting target requires a run or paragraph"));
    const std::string name = run ? "rPr" : "pPr";
    TRY(text::inside(document, story, target));
    // A run's paragraph is its parent, while a paragraph is its own; either way it must be a w:p
    // and pass the paragraph context check.
    const auto paragraph = run ? document.parent(target) : std::optional<NodeId>(target);
    if (!paragraph || !text::is(document, *paragraph, "p"))
        return std::unexpected(Error::unsupported("Formatting requires an ordinary paragraph"));
    TRY(text::context(document, *paragraph));

    const NodeId supplied = properties.root();
    if (!text::is(properties, supplied, name))
        return std::unexpected(Error::invalid("Expected w:" + name + " properties"));
    // Paragraph mark (w:rPr) and section (w:sectPr) properties are carried over from the old w:pPr
    // instead, so supplying them is refused.
    if (!run && !mark_and_section(properties, supplied).empty())
        return std::unexpected(Error::invalid(
            "Supply paragraph base properties only; paragraph-mark and section properties are "
            "retained"));
    // unique_child() refuses a target holding more than one such element. When there is none, the
    // snapshot below is an empty element of that name.
    const std::optional<NodeId> old = TRY(text::unique_child(document, target, name));
    if (holds_revision(properties, supplied) || (old && holds_revision(document, *old)))
        return std::unexpected(
            Error::unsupported("Nested or conflicting property revision history is unsupported"));

    xml::Document snapshot =
        old ? TRY(document.subtree(*old)) : xml::Document::from_element(text::word_element(name));
    // The new properties are built under a shallow copy of the target, so
    // they see the namespace scope they will have in place.
    xml::Document shell = TRY(text::shell(document, true, target, {}));
    const NodeId fresh = TRY(shell.import_at(properties, supplied, shell.root(), 0));
    if (!run) {
        // The snapshot keeps only base paragraph properties, while the old mark and section
        // properties go to the end of the new w:pPr. Rejecting later moves them back into the
        // snapshot.
        for (NodeId node : mark_and_section(snapshot, snapshot.root())) TRY(snapshot.remove(node));
        if (old)
            for (NodeId node : mark_and_section(document, *old))
                TRY(shell.import_at(document, node, fresh, shell.child_count(fresh)));
    }
    const std::string change_name = name + "Change";
    xml::Document change = TRY(metadata.element(change_name, &snapshot));
    // The supplied properties keep the order they were given in; the change
    // element goes where the schema puts it relative to them.
    const size_t at =
        TRY(schema::position_as_given(shell, fresh, text::kWordNamespace, change_name));
    TRY(shell.import_at(change, change.root(), fresh, at));

    // The new properties take the old ones' index, which moves the old ones one place right before
    // they are removed. With no old properties, the new ones go first.
    const size_t index = old ? TRY(document.position(*old)).second : 0;
    const NodeId placed = TRY(document.import_at(shell, fresh, target, index));
    if (old) TRY(document.remove(*old));
    // Node ids from the shell belong to that tree, so the change element is looked up again among
    // the placed node's children.
    if (auto placed_change = text::child(document, placed, change_name)) return *placed_change;
    panic("tracked property change lost its change element");
}

}  // namespace revisions
