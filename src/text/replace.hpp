// Range replacement: replaces the text of a fresh range with plain text,
// untracked. Preparation (the preflight of every paragraph the range
// touches and the new run fragments) runs under shared access; the change
// runs in one edit step that first makes sure the tree is still the one the
// preparation saw, and checks the room it needs before the first change.
// "\n" in the new text makes a paragraph boundary; a range over several
// paragraphs joins them into the last.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "text/selection.hpp"
#include "text/story.hpp"
#include "xml/document.hpp"

namespace text {

struct PreparedParts {
    std::vector<Selection> selections;
    bool multi = false;
};

struct PreparedReplacement {
    std::vector<Selection> selections;
    bool multi = false;
    // Per piece of the new text between "\n": its run fragments.
    std::vector<std::vector<xml::Document>> pieces;
};

Result<PreparedParts> prepare_parts(const xml::Document& document, NodeId story_element,
                                    size_t start, size_t end, bool multi_requested);
// The same over rows already projected (current view) from `story_element`.
Result<PreparedParts> prepare_parts(const xml::Document& document, const RowsView& rows,
                                    size_t start, size_t end, bool multi_requested);
inline Result<PreparedParts> prepare_parts(const xml::Document& document,
                                           const std::vector<Row>& rows, size_t start, size_t end,
                                           bool multi_requested) {
    return prepare_parts(document, RowsView(rows), start, end, multi_requested);
}
Result<PreparedReplacement> prepare_replacement(const xml::Document& document, NodeId story_element,
                                                size_t start, size_t end, std::string_view text);
// A replacement prepared under shared access: what the edit step applies,
// valid only for the tree revision it was made on.
struct Replacement {
    PreparedReplacement prepared;
    std::optional<xml::Document> paragraph_template;  // multi-paragraph path
    uint64_t revision = 0;                            // the tree's revision when prepared
    NodeId story = 0;                                 // the story of the result range
    size_t start = 0;                                 // its start there
    bool new_story = false;
};

// The freshness test, the read-only refusal and the read phase.
Result<Replacement> prepare_replace(const Range& range, std::string_view text);
// The write phase: refuses with Stale when the tree moved since the
// preparation, checks the room it needs, edits, and returns the range over
// the inserted text stamped inside the same edit step.
Result<Range> apply_replace(const Range& range, const Replacement& replacement,
                            std::string_view text);
// prepare_replace, then apply_replace.
Result<Range> replace(const Range& range, std::string_view text);

}  // namespace text
