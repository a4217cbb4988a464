// Paragraph split and join. split_at cuts a paragraph at a child index: a
// new paragraph made from the paragraph's own shell and properties (or a
// given template) goes in front and takes the children before the cut.
// join moves one paragraph's content to the start of the next and removes
// the emptied paragraph. split and join_pair offer both on a whole tree,
// behind the paragraph checks, as one edit step each.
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
// The child index after the paragraph's unique w:pPr, 0 without one.
Result<size_t> content_start(const xml::Document& document, xml::NodeId paragraph);

Result<std::pair<xml::NodeId, xml::NodeId>> split(const xml::Xml& xml, xml::NodeId paragraph,
                                                  size_t offset);
Result<xml::NodeId> join_pair(const xml::Xml& xml, xml::NodeId first, xml::NodeId second);

}  // namespace text
