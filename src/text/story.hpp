// Stories and ranges: a story is the projected text of one container or
// paragraph in one view; a range is a pair of offsets into it, stamped with
// the tree's revision when it was measured. Any effective edit of the tree
// advances the revision, so a range never follows edits: it goes stale.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "text/projection.hpp"
#include "text/selection.hpp"
#include "xml/xml.hpp"

namespace text {

inline constexpr std::string_view kStaleRange = "Text range is stale; find or select it again";

// The story text with the byte offset at which each row's text starts in
// it, so that a code-point offset maps to bytes (and back) through one
// row's text instead of the whole story's. The bytes sit in a gap buffer:
// rewriting a row moves the gap there first, so a run of edits moving
// forward through the story costs the distance it covers rather than the
// story's length at every edit. Offsets here are bytes of the text, the
// gap left out.
class StoryText {
public:
    // The rows' texts joined with "\n" wherever a separator is counted.
    static StoryText join(const std::vector<Row>& rows);

    size_t size() const { return buffer_.size() - gap_; }
    std::string string() const;
    std::string substr(size_t from, size_t to) const;
    // The first occurrence of the nonempty `literal` at or after byte
    // `from`; npos when there is none.
    size_t find(std::string_view literal, size_t from) const;
    // The byte offset of code point `index` (the text's size past its end).
    size_t byte_offset(const RowsView& rows, size_t index) const;
    size_t byte_offset(const std::vector<Row>& rows, size_t index) const {
        return byte_offset(RowsView(rows), index);
    }
    // The code points before byte `at`, which begins a character.
    size_t code_point(const RowsView& rows, size_t at) const;
    // Puts `text` in place of row `row`'s `old_bytes` bytes; the rows after
    // it move along.
    void replace_row(size_t row, size_t old_bytes, std::string_view text);

private:
    std::string_view before() const { return {buffer_.data(), gap_at_}; }
    std::string_view after() const { return std::string_view(buffer_).substr(gap_at_ + gap_); }
    void move_gap(size_t at);
    size_t row_byte(size_t k) const {
        return row_bytes_[k] + (k >= bytes_from_ ? bytes_shift_ : 0);
    }

    std::string buffer_;  // the text with `gap_` unused bytes at byte `gap_at_`
    size_t gap_at_ = 0;
    size_t gap_ = 0;
    // One per row; those from `bytes_from_` on are behind by `bytes_shift_`,
    // as RowsView keeps row starts.
    std::vector<size_t> row_bytes_;
    size_t bytes_from_ = 0;
    size_t bytes_shift_ = 0;
};

// The last projection of one story, keyed by the tree's revision. Every edit
// advances the revision, so an entry can never be served for another tree
// state; it spares re-projecting a tree nobody changed. A replacement within
// one paragraph brings the entry forward itself, inside its edit step (see
// refresh_after_edit), so the next find need not project the whole story.
//
// Sharing: readers take the rows and text under the tree's read lock and
// are done with them before they release it; only an edit step, under the
// write lock, changes them in place. A reader that finds no entry for its
// revision publishes a new one (never touching the old, which another
// reader at the same revision may still be using). So the tree's lock
// orders every write of an entry after every read of it, and `mutex`
// guards only the fields that say which entry is current.
struct ProjectionCache {
    // The story the entry projects, so that the view check can project it
    // afresh.
    NodeId element = 0;
    bool original = false;
    std::mutex mutex;
    std::optional<uint64_t> revision;
    std::shared_ptr<std::vector<Row>> rows;  // handed out as const
    std::shared_ptr<StoryText> text;         // handed out as const
    // Row index by paragraph, filled at the first refresh of these rows.
    std::unordered_map<NodeId, size_t> row_of;
    // The shift pending on `rows`, as RowsView reads it.
    size_t shift_from = 0;
    size_t shift = 0;
};

// Called inside the edit step that changed only the content of `paragraph`
// (runs and inline wrappers under it; neither the story's paragraphs nor
// any node outside it), with the revision the step started from: when the
// cache holds that revision, the paragraph is projected again, the rows
// after it shift, and the entry is keyed by the revision the step ends with.
// Otherwise the entry is left to go stale, as it is when the paragraph's
// join with the next row changed (its mark revision moved into a wrapper,
// for one), which shifts every later row. With the view check on
// (checks::views), a carried entry is compared with a fresh projection.
void refresh_after_edit(ProjectionCache& cache, const xml::Document& document, NodeId paragraph,
                        uint64_t started, uint64_t ended);
// The same for each cache given once (null ones skipped), where the tree
// changed exactly when its mutation count moved from `mutations_before`.
void refresh_after_edit(std::initializer_list<ProjectionCache*> caches,
                        const xml::Document& document, NodeId paragraph, uint64_t started,
                        uint64_t mutations_before);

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
    // holds, through the cache. Both are for use under `read` only: once it
    // is released, an edit step may bring them forward in place.
    Result<RowsView> project_view(const xml::XmlRead& read,
                                  std::shared_ptr<const StoryText>* text = nullptr) const;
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
    // The freshness test. A reader tests under the lock it reads with:
    // tested under one hold and read under the next, the range could be
    // read against a tree edited in between.
    Result<void> check() const;
    Result<void> check(const xml::XmlRead& read) const;
    Result<std::string> text_native() const;
    Result<NodeId> paragraph_id() const;
    // The range confined to the one paragraph that holds it and passed
    // through the preflight; refused as stale when the tree `read` holds is
    // not the one the range was measured on.
    Result<Selection> selection(const xml::XmlRead& read, bool allow_inside) const;
};

// The index of the first row, in story order, that holds [start, end]; the
// rows' count when the range reaches over a separator or there are no rows.
size_t holding_row(const RowsView& rows, size_t start, size_t end);

}  // namespace text
