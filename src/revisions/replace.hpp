// Tracked text replacement: the old text of a range stays in w:del
// wrappers, the new text goes into w:ins wrappers, a paragraph mark that
// disappears is marked deleted and one that the new text creates is marked
// inserted. Everything that can fail is checked before the first change:
// the marks are built first and the node limit is checked against a bound
// of what isolation, the marks, the new runs and the new paragraphs add.
#pragma once

#include <string_view>
#include <vector>

#include "error.hpp"
#include "revisions/metadata.hpp"
#include "text/selection.hpp"
#include "text/story.hpp"
#include "xml/document.hpp"

namespace revisions {

// One list of run fragments (standalone w:r trees) per line of new text.
using Pieces = std::vector<std::vector<xml::Document>>;

// Places a copy of `mark` (a w:ins or w:del) as the paragraph-mark revision
// of `paragraph`, creating its w:pPr and w:rPr when missing.
Result<xml::NodeId> add_mark(xml::Document& document, xml::NodeId paragraph,
                             const xml::Document& mark);

// Replaces the selections with the pieces as tracked changes; returns the
// new revision elements: content w:dels, mark w:dels, then per line its
// w:ins and the w:ins mark of the paragraph it ends.
Result<std::vector<xml::NodeId>> apply_replacement(xml::Document& document, xml::NodeId story,
                                                   std::vector<text::Selection> selections,
                                                   Pieces pieces, bool multi, Metadata& metadata);

// Prepares the range's replacement with the text model, then applies it.
Result<std::vector<xml::NodeId>> replace(xml::Document& document, xml::NodeId story,
                                         const text::Range& range, std::string_view replacement,
                                         Metadata& metadata);

}  // namespace revisions
