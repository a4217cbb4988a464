// Run text and run boundaries: plain text as a standalone run fragment
// formatted like a template run, shells (childless copies of an element
// holding copies of chosen children), and the run boundary at a
// paragraph-local offset, which splits one plain run in two when the offset
// falls inside its text.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "text/projection.hpp"
#include "text/selection.hpp"

namespace text {

// A standalone document whose root is a shallow copy of `template_node` (a
// fresh w:r without one) holding deep copies of `children`, in order.
Result<xml::Document> shell(const xml::Document& document, std::optional<NodeId> template_node,
                            const std::vector<NodeId>& children);
// The same, a copy of `element` when `clone` is set, else a fresh w:r.
Result<xml::Document> shell(const xml::Document& document, bool clone, NodeId element,
                            const std::vector<NodeId>& children);
// `text` as a run fragment: w:t (xml:space="preserve"), w:tab for U+0009,
// w:br for U+000B, after copies of the template's w:rPr.
Result<xml::Document> run_text(const xml::Document& document, std::optional<NodeId> template_node,
                               std::string_view text);
// The child index of `paragraph` at which content lands between the text
// before `offset` and the text after it, splitting a run when needed.
Result<size_t> boundary(xml::Document& document, NodeId paragraph, size_t offset,
                        SelectionMode mode);
// The same over `projection`, the paragraph's current-view projection as the
// tree stands; a split projects it again, so it stays current.
Result<size_t> boundary(xml::Document& document, NodeId paragraph, size_t offset,
                        SelectionMode mode, Projection& projection);
// The boundary at `offset`, one edge of `selection` (which the preflight
// admitted), over `projection` as above. Field characters at the edge go to
// the side their field lies on: a field the selection holds whole is inside
// it, one whose result holds the selection stays around it.
Result<size_t> edge(xml::Document& document, const Selection& selection, size_t offset,
                    Projection& projection);
// Slots a boundary in `paragraph` can add at most: the largest run subtree.
Result<size_t> boundary_budget(const xml::Document& document, NodeId paragraph);

}  // namespace text
