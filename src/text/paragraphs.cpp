/*
 * Splits a paragraph at a child index and joins one paragraph into the next, keeping each w:pPr
 * with its own paragraph and the text in order. split_at builds a paragraph in front, from a
 * template or the paragraph's own shell, and moves the children before the cut into it. join moves
 * every child of the first paragraph except its w:pPr into the second at join_index, then removes
 * the first. split_budget, index_after_split and index_after_join are asked before the change, so
 * callers can reserve room and keep child indexes valid.
 */
#include "text/paragraphs.hpp"

#include "definitions/elements.hpp"
#include "text/preflight.hpp"
#include "text/projection.hpp"
#include "text/runs.hpp"
#include "text_util/chars.hpp"

namespace text {
namespace {

using xml::NodeKind;

// Whether a child shows in the paragraph's content: indentation text,
// comments and processing instructions between elements do not.
bool content(const xml::Document& document, NodeId node) {
    // Elements always count, and text counts only when it holds more than whitespace; comments and
    // processing instructions never count, so layout between children does not decide where joined
    // content goes.
    switch (document.kind(node)) {
        case NodeKind::Element:
            return true;
        case NodeKind::Text:
            return !text_util::all_space(document.text(node));
        default:
            return false;
    }
}

// Whether the paragraph's properties stand before child `index`.
Result<bool> properties_before(const xml::Document& document, NodeId paragraph, size_t index) {
    auto properties = TRY(unique_child(document, paragraph, "pPr"));
    // Compares the w:pPr's own child index with `index`, and gives false when there is no w:pPr.
    return properties && TRY(document.position(*properties)).second < index;
}

}  // namespace

Result<size_t> split_budget(const xml::Document& document, NodeId paragraph,
                            const xml::Document* paragraph_template) {
    size_t depth = TRY(document.depth(paragraph));
    if (paragraph_template)
        return TRY(paragraph_template->subtree_size(paragraph_template->root(), depth - 1));
    // Without a template the new paragraph is the w:p shell (one slot) plus a copy of the w:pPr
    // subtree, sized at the paragraph's depth.
    size_t size = 1;
    if (auto properties = TRY(unique_child(document, paragraph, "pPr")))
        size += TRY(document.subtree_size(*properties, depth));
    return size;
}

Result<std::pair<NodeId, NodeId>> split_at(xml::Document& document, NodeId paragraph, size_t index,
                                           const xml::Document* paragraph_template) {
    auto [parent, at] = TRY(document.position(paragraph));
    if (!parent) return std::unexpected(Error::invalid("Paragraph has no parent"));
    auto properties = TRY(unique_child(document, paragraph, "pPr"));
    // An `index` equal to the child count is allowed: every child but the w:pPr moves, and the
    // original keeps only its properties.
    if (index > document.child_count(paragraph))
        return std::unexpected(Error::index(std::string(xml::kIndexMessage)));
    // Collected before anything moves, because moving changes sibling links; the w:pPr is skipped
    // so it stays with the original, though it still counts in `index`.
    std::vector<NodeId> moving;
    size_t i = 0;
    for (auto c = document.first_child(paragraph); c && i < index;
         c = document.next_sibling(*c), ++i)
        if (c != properties) moving.push_back(*c);
    xml::Document own;
    // `own` must outlive the import below, which copies from it.
    if (!paragraph_template) {
        own = TRY(shell(document, paragraph,
                        properties ? std::vector<NodeId>{*properties} : std::vector<NodeId>{}));
        paragraph_template = &own;
    }
    // Imported at the original's own position, so the new paragraph lands directly in front of it.
    NodeId made =
        TRY(document.import_at(*paragraph_template, paragraph_template->root(), *parent, at));
    // The copy must not carry the original's paragraph identifiers, and any paragraph-mark w:ins
    // or w:del copied with the properties is removed, so the mark revision stays on the original
    // paragraph alone.
    TRY(document.remove_attribute(made, kWord2010Namespace, "paraId"));
    TRY(document.remove_attribute(made, kWord2010Namespace, "textId"));
    for (NodeId mark : marks(document, made)) TRY(document.remove(mark));
    for (NodeId c : moving) TRY(document.move_node(c, made, document.child_count(made)));
    return std::pair{made, paragraph};
}

Result<size_t> join_index(const xml::Document& document, NodeId second) {
    auto properties = TRY(unique_child(document, second, "pPr"));
    if (!properties) return 0;
    // Content standing before the properties stays after the joined-in
    // content, so the text keeps its order wherever w:pPr stands.
    size_t i = 0;
    // Example: children [whitespace, w:pPr, w:r] give 2, just after the w:pPr, because the
    // whitespace is not content; [w:r, w:pPr] give 0, ahead of that run.
    for (auto c = document.first_child(second); c && c != properties;
         c = document.next_sibling(*c), ++i)
        if (content(document, *c)) return i;
    return i + 1;
}

Result<size_t> index_after_join(const xml::Document& document, NodeId first, size_t index,
                                NodeId second) {
    // Example: first = [w:pPr, r1, r2] and index 2 give moved = 1, since the w:pPr stays behind;
    // if join_index(second) is 1, r2 ends at 2.
    size_t moved = index - (TRY(properties_before(document, first, index)) ? 1 : 0);
    return TRY(join_index(document, second)) + moved;
}

Result<size_t> index_after_split(const xml::Document& document, NodeId paragraph, size_t index) {
    // Every child before the cut moves except the w:pPr. Example: cutting [w:pPr, r1, r2] at 2
    // leaves [w:pPr, r2], with r2 at 1.
    return TRY(properties_before(document, paragraph, index)) ? 1 : 0;
}

Result<NodeId> join(xml::Document& document, NodeId first, NodeId second) {
    size_t at = TRY(join_index(document, second));
    auto properties = TRY(unique_child(document, first, "pPr"));
    std::vector<NodeId> moving;
    for (auto c = document.first_child(first); c; c = document.next_sibling(*c))
        if (c != properties) moving.push_back(*c);
    // `at` advances so the moved children keep their order; the first paragraph's w:pPr is removed
    // along with it, and only the second's properties survive.
    for (NodeId c : moving) TRY(document.move_node(c, second, at++));
    TRY(document.remove(first));
    return second;
}

Result<std::pair<NodeId, NodeId>> split(const xml::Xml& xml, NodeId paragraph_id, size_t offset) {
    return xml.edit([&](xml::Document& document) -> Result<std::pair<NodeId, NodeId>> {
        // Both flags are false, so a paragraph whose properties carry any revision markup is
        // refused rather than split.
        TRY(check_paragraph(document, paragraph_id, false, false));
        Projection p = TRY(paragraph(document, paragraph_id, false, false));
        if (offset > p.chars)
            return std::unexpected(Error::invalid("Range positions are outside the story"));
        // A caret at `offset` must pass the same checks as any empty-selection edit before the run
        // boundary is made.
        TRY(preflight(document, paragraph_id, p, offset, offset, false, false));
        // Room for a run split and the new paragraph, before anything changes.
        TRY(document.capacity(TRY(boundary_budget(document, paragraph_id)) +
                              TRY(split_budget(document, paragraph_id, nullptr))));
        // Cuts runs so that a child boundary sits at `offset`, and gives the child index that
        // split_at then cuts at.
        size_t index = TRY(boundary(document, paragraph_id, offset, SelectionMode::Empty));
        return split_at(document, paragraph_id, index, nullptr);
    });
}

Result<NodeId> join_pair(const xml::Xml& xml, NodeId first, NodeId second) {
    return xml.edit([&](xml::Document& document) -> Result<NodeId> {
        TRY(check_paragraph(document, first, false, false));
        TRY(check_paragraph(document, second, false, false));
        // Adjacency is checked here because join moves children without looking at what lies
        // between the paragraphs.
        if (!TRY(adjacent(document, first, second)))
            return std::unexpected(
                Error::unsupported("Only adjacent paragraphs in the same container can be joined"));
        return join(document, first, second);
    });
}

}  // namespace text
