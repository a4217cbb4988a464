// Tracked property changes: a run gets new w:rPr, or a paragraph new w:pPr,
// with the properties it had before kept in a w:rPrChange or w:pPrChange
// inside the new ones. Everything is assembled as standalone trees first,
// so the edited tree changes only in the last step, which cannot fail.
#pragma once

#include "error.hpp"
#include "revisions/metadata.hpp"
#include "xml/document.hpp"

namespace revisions {

// Gives `target` (a w:r or w:p inside `story`) a copy of `properties` (a
// standalone tree whose root is w:rPr or w:pPr) and records its previous
// properties; returns the node id of the new change element.
Result<xml::NodeId> format(xml::Document& document, xml::NodeId story, xml::NodeId target,
                           const xml::Document& properties, Metadata& metadata);

}  // namespace revisions
