// The block plan: aligns the blocks of the body of the comparison's copy
// (the old side) with those of the revised body, decides which paragraphs
// have to be compared word by word (regions), and refuses every change it
// cannot express as tracked text and property changes: changed opaque
// blocks or section properties, tables whose structure changed, paragraphs
// inserted where no old paragraph can anchor them. Tables whose structure is
// unchanged are entered cell by cell.
#pragma once

#include <optional>
#include <vector>

#include "compare/keys.hpp"
#include "error.hpp"
#include "text/projection.hpp"
#include "xml/document.hpp"

namespace compare {

// The revised side of a comparison and the link targets of both packages.
struct Context {
    const xml::Document* revised = nullptr;
    LinkTargets original_links;
    LinkTargets revised_links;
    Keys keys;
};

struct Region {
    std::vector<NodeId> old_paragraphs;  // in the copy
    std::vector<NodeId> new_paragraphs;  // in the revised document
    size_t start = 0;                    // story offset of the anchor paragraph
    NodeId anchor = 0;  // the first old paragraph, or the one the new ones go before
    // The element before the anchor when the region was planned. Regions
    // after this one split paragraphs off before their first paragraph, which
    // may be this anchor, so the region starts after the fence, not at the
    // anchor node.
    std::optional<NodeId> fence;
};

// Appends the regions of the container pair (a w:body or w:tc of the copy,
// and its counterpart) in document order.
Result<void> plan(const xml::Document& document, const std::vector<text::Row>& rows,
                  NodeId old_container, Context& context, NodeId new_container,
                  std::vector<Region>& regions);

// (property keys, items) of a w:tbl (item "tr") or w:tr (item "tc").
struct TableParts {
    std::vector<Key> properties;
    std::vector<NodeId> items;
};
Result<TableParts> table_parts(const xml::Document& document, NodeId node, std::string_view item,
                               Excluded allowed, Keys& keys);

}  // namespace compare
