// Paragraph split and join. split_at cuts a paragraph at a child index: a
// new paragraph made from the paragraph's own shell and properties (or a
// given template) goes in front and takes the children before the cut.
// join moves one paragraph's content to the start of the next and removes
// the emptied paragraph; w:pPr is the paragraph's properties wherever it
// stands, and content on either side keeps its order. split and join_pair offer both on a whole
// tree, behind the paragraph checks, as one edit step each.
#pragma once

#include <optional>
#include <utility>

#include "error.hpp"
#include "xml/document.hpp"
#include "xml/xml.hpp"

namespace text {

// (new paragraph, paragraph). `paragraph_template` is a standalone document
// whose root is the w:p to put in front; it is copied, never consumed.
Result<std::pair<xml::NodeId, xml::NodeId>> split_at(xml::Document& document, xml::NodeId paragraph,
                                                     size_t index,
                                                     const xml::Document* paragraph_template);
// Slots split_at adds: the template's size, or the paragraph's shell.
Result<size_t> split_budget(const xml::Document& document, xml::NodeId paragraph,
                            const xml::Document* paragraph_template);
// The surviving (second) paragraph.
Result<xml::NodeId> join(xml::Document& document, xml::NodeId first, xml::NodeId second);
// Where join puts the first paragraph's content in `second`: after its
// w:pPr, or in front of whatever content stands before that w:pPr.
Result<size_t> join_index(const xml::Document& document, xml::NodeId second);
// The index in `second` that child index `index` of `first` becomes once
// join(first, second) has run; asked before the join.
Result<size_t> index_after_join(const xml::Document& document, xml::NodeId first, size_t index,
                                xml::NodeId second);
// The index in `paragraph` that `index` becomes once split_at cuts there
// (only the w:pPr stays in front of the cut); asked before the split.
Result<size_t> index_after_split(const xml::Document& document, xml::NodeId paragraph,
                                 size_t index);

Result<std::pair<xml::NodeId, xml::NodeId>> split(const xml::Xml& xml, xml::NodeId paragraph,
                                                  size_t offset);
Result<xml::NodeId> join_pair(const xml::Xml& xml, xml::NodeId first, xml::NodeId second);

}  // namespace text
