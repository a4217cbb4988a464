// The region diff: turns one region of the plan into tracked changes. The
// region's old and new texts are diffed word by word; every differing
// stretch of the output story is replaced, as a tracked replacement, by the
// revised document's own runs (cut from a scratch copy of the revised
// paragraphs with their hyperlinks expanded into fields); then the
// paragraphs and runs of the region are paired to record property changes.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compare/plan.hpp"
#include "error.hpp"
#include "revisions/metadata.hpp"
#include "xml/document.hpp"

namespace compare {

// (local name, w:id) of the comment and note references of the output
// document; a copy that would reference one of them a second time is
// refused.
using References = std::set<std::pair<std::string, std::string>>;

References references(const xml::Document& document);

Result<void> region_diff(xml::Document& document, NodeId story, const Region& region,
                         Context& context, References& references, revisions::Metadata& metadata);

// Copies of the run-level content covering [start, end) of `paragraph` in a
// scratch copy of revised content (its runs are split at both offsets),
// with the bookmarks that lie wholly inside it. `no_field_mode` takes a
// whole field as ordinary content.
Result<std::vector<xml::Document>> cut(xml::Document& document, NodeId paragraph, size_t start,
                                       size_t end, bool no_field_mode);

}  // namespace compare
