// Edit preflight: the checks every edit of paragraph text passes before
// anything changes. They refuse what the editing steps could not change
// without losing or corrupting markup: paragraphs inside fields, content
// controls or text boxes, ranges that cut into revisions, hyperlinks,
// opaque content or fields, and paragraph edits that would discard
// revision marks. All of them only read the tree.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "text/projection.hpp"
#include "text/selection.hpp"
#include "text/story.hpp"

namespace text {

// [start, end) of `paragraph` (current-view `projection`) as a Selection.
Result<Selection> preflight(const xml::Document& document, NodeId paragraph,
                            const Projection& projection, size_t start, size_t end,
                            bool allow_inside, bool no_field_mode);
// The ancestor check of a paragraph.
Result<void> context(const xml::Document& document, NodeId node);
// Content controls, moves, stray deleted text or text boxes below `node`.
bool unsafe_content(const xml::Document& document, NodeId node);
// The checks of paragraph-level edits (split, join, multi-paragraph text).
Result<void> check_paragraph(const xml::Document& document, NodeId paragraph,
                             bool keep_mark_revision, bool keep_property_revisions);
// The local name of revision markup, none for anything else.
std::optional<std::string_view> revision_name(const xml::Document& document, NodeId node);
// (true, paragraph) when `node` is a paragraph-mark w:ins or w:del.
std::pair<bool, NodeId> boundary_paragraph(const xml::Document& document, NodeId node);

}  // namespace text

namespace links {

// A range handed to the bookmark (allow_inside) and hyperlink builders.
Result<text::Selection> selection(const text::Story& story, const text::Range& range,
                                  bool allow_inside);

}  // namespace links
