// Stories and ranges: a story is the projected text of one container or
// paragraph in one view; a range is a pair of offsets into it, stamped with
// the tree's revision when it was measured. Any effective edit of the tree
// advances the revision, so a range never follows edits: it goes stale.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "text/projection.hpp"
#include "text/selection.hpp"
#include "xml/xml.hpp"

namespace text {

inline constexpr std::string_view kStaleRange = "Text range is stale; find or select it again";

// The last projection of one story, keyed by the tree's revision. Every edit
// advances the revision, so an entry can never be served for another tree
// state; it spares re-projecting a tree nobody changed. A replacement within
// one paragraph brings the entry forward itself, inside its edit step (see
// refresh_after_edit), so the next find need not project the whole story.
struct ProjectionCache {
    std::mutex mutex;
    std::optional<uint64_t> revision;
    std::shared_ptr<std::vector<Row>> rows;  // handed out as const
    std::shared_ptr<const std::string> text;
};

// Called inside the edit step that changed only `paragraph` of the story
// (its child list, not its properties nor the story's paragraphs), with the
// revision the step started from: when the cache holds that revision, the
// paragraph is projected again, the rows after it shift, and the entry is
// keyed by the revision the step ends with. Otherwise the entry is left to
// go stale.
void refresh_after_edit(ProjectionCache& cache, const xml::Document& document, NodeId paragraph,
                        uint64_t started, uint64_t ended);

struct Range;

struct Story {
    xml::Xml xml;
    NodeId element = 0;
    bool original = false;
    std::shared_ptr<ProjectionCache> cache;

    // "view must be current or original".
    static Result<bool> view_flag(std::string_view view);
    static Result<Story> new_native(xml::Xml xml, NodeId element, bool original);
    Result<std::string> text_native() const;
    Result<Range> range_native(size_t start, size_t end) const;
    Result<size_t> position_native(NodeId marker) const;
    // The first occurrence of `literal` at or after `start` (negative counts
    // from the end); "find requires a nonempty literal string".
    Result<std::optional<Range>> find(std::string_view literal, int64_t start) const;

    // The rows (and, when asked, the story text) at the revision `read`
    // holds, through the cache.
    Result<std::shared_ptr<const std::vector<Row>>> project(
        const xml::XmlRead& read, std::shared_ptr<const std::string>* text = nullptr) const;
};

struct Range {
    size_t start = 0;
    size_t end = 0;
    uint64_t revision = 0;
    xml::Xml xml;
    NodeId element = 0;
    bool original = false;
    std::shared_ptr<ProjectionCache> cache;

    Story story() const { return {xml, element, original, cache}; }
    // The freshness test.
    Result<void> check() const;
    Result<std::string> text_native() const;
    Result<NodeId> paragraph_id() const;
    // The range confined to the one paragraph that holds it and passed
    // through the preflight. The caller holds read access to the range's
    // tree and has made sure the range is fresh.
    Result<Selection> selection(const xml::Document& document, bool allow_inside) const;
};

// The first row, in story order, that holds [start, end]; none when the
// range reaches over a separator or there are no rows.
const Row* holding_row(const std::vector<Row>& rows, size_t start, size_t end);

}  // namespace text
