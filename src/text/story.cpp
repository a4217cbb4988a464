/*
 * Projects a story element (a Word story container or a single paragraph) into rows of paragraph
 * projections plus one joined text, and keeps both in a per-story cache keyed by the tree
 * revision. StoryText holds that text as a gap buffer: join builds it, and replace_row swaps one
 * row's bytes in place while later row byte offsets and row starts catch up lazily through
 * shift_after. Every read on a Story or Range goes through project_view, which reuses the cache
 * only when its revision equals the read's and otherwise projects again and resets the entry. An
 * edit step calls refresh_after_edit with the revisions before and after, so the next read can
 * keep the entry instead of projecting the whole story again. Ranges carry the revision they were
 * measured on, and check refuses them once the tree has moved.
 */
#include "text/story.hpp"

#include <algorithm>
#include <cstring>

#include "checks.hpp"

namespace text {
namespace {

// Adds `by` to the values after the `edited` one of `count`, where those from
// `from` on are behind by `shift` already: only the values between the last
// edit and this one change, so a forward run of edits visits each about once.
template <class At>
void shift_after(At at, size_t count, size_t edited, size_t by, size_t& from, size_t& shift) {
    // Zero growth leaves any pending shift as it stands.
    if (by == 0) return;
    // With nothing pending, a new lazy shift starts after the edited value: count 5, edited 1, by
    // 3 gives from 2, shift 3, so values 2 to 4 are each behind by 3.
    if (shift == 0 || from >= count) {
        from = edited + 1;
        shift = by;
        return;
    }
    // The pending shift is settled up to the edited value, and the later values stay pending under
    // the combined shift: from 2, shift 3, edited 3, by 2 adds 3 to values 2 and 3, then sets from
    // 4, shift 5.
    if (edited >= from) {
        for (size_t k = from; k <= edited; ++k) at(k) += shift;
        from = edited + 1;
    } else {
        for (size_t k = edited + 1; k < from; ++k) at(k) += by;
    }
    shift += by;
}

// The number of leading indexes in [0, count) for which `below` holds.
template <class Below>
size_t count_below(size_t count, Below below) {
    // Binary search, so `below` must hold for a prefix of the indexes and fail after it: with
    // count 5 and `below` true for 0 to 2, the probes are 2 (true, low 3), 4 (false), then 3
    // (false), which returns 3.
    size_t low = 0;
    while (count > 0) {
        size_t half = count / 2;
        if (below(low + half)) {
            low += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return low;
}

// The carried row's start comes in separately because its stored start may still lack the pending
// shift.
bool same_row(const Row& carried, size_t carried_start, const Row& fresh) {
    const Projection& a = carried.projection;
    const Projection& b = fresh.projection;
    return carried.paragraph == fresh.paragraph && carried_start == fresh.start &&
           a.chars == b.chars && a.text == b.text && a.spans == b.spans && a.marks == b.marks &&
           a.fields == b.fields;
}

// The code-point offset at which the carried story first differs from the
// fresh one, if it does.
std::optional<size_t> first_difference(const ProjectionCache& cache,
                                       const std::vector<Row>& fresh) {
    std::string carried = cache.text->string();
    std::string recomputed = StoryText::join(fresh).string();
    // The joined texts are compared first; a byte mismatch is backed up to a UTF-8 lead byte so
    // the reported offset counts whole code points.
    if (carried != recomputed) {
        size_t at = 0;
        size_t common = std::min(carried.size(), recomputed.size());
        while (at < common && carried[at] == recomputed[at]) ++at;
        while (at > 0 && (static_cast<unsigned char>(carried[at]) & 0xC0) == 0x80) --at;
        return code_points(std::string_view(carried).substr(0, at));
    }
    // The row view applies the entry's pending shift, so each start is compared as readers see it.
    RowsView rows(cache.rows, cache.shift_from, cache.shift);
    size_t n = std::min(rows.size(), fresh.size());
    for (size_t k = 0; k < n; ++k)
        if (!same_row(rows[k], rows.start(k), fresh[k]))
            return std::min(rows.start(k), fresh[k].start);
    // When the texts match but one side has extra rows, the shorter story's length is the offset
    // reported.
    if (rows.size() != fresh.size()) return std::min(rows.length(), story_length(fresh));
    return std::nullopt;
}

// The view check of an entry at the tree's present state, under its mutex.
void check_locked(const ProjectionCache& cache, const xml::Document& document) {
    // An entry that was never filled has nothing to compare.
    if (!cache.rows || !cache.text) return;
    Result<std::vector<Row>> fresh = paragraphs(document, cache.element, cache.original);
    std::string story = "story element " + std::to_string(cache.element);
    if (auto local = name(document, cache.element)) story += " (w:" + std::string(*local) + ")";
    // A failed fresh projection is treated as a broken invariant and panics; it is not returned as
    // an error.
    if (!fresh)
        panic("Cached story view of " + story +
              " cannot be projected afresh: " + fresh.error().diagnostic());
    if (std::optional<size_t> at = first_difference(cache, *fresh))
        panic("Cached story view of " + story + " differs from the tree at offset " +
              std::to_string(*at));
}

}  // namespace

Result<bool> Story::view_flag(std::string_view view) {
    // "original" selects the original view (true) and "current" the current one (false); any other
    // value is refused.
    if (view == "original") return true;
    if (view == "current") return false;
    return std::unexpected(Error::invalid("view must be current or original"));
}

Result<Story> Story::new_native(xml::Xml xml, NodeId element, bool original) {
    {
        xml::XmlRead read = TRY(xml.read());
        const xml::Document& document = *read;
        TRY(document.check(element));
        auto local = name(document, element);
        if (!local || (!container(*local) && *local != "p"))
            return std::unexpected(Error::invalid("Expected a Word story container or paragraph"));
    }
    // The new cache entry has no revision, so the first read always projects.
    auto cache = std::make_shared<ProjectionCache>();
    cache->element = element;
    cache->original = original;
    return Story{std::move(xml), element, original, std::move(cache)};
}

StoryText StoryText::join(const std::vector<Row>& rows) {
    StoryText out;
    size_t bytes = 0;
    // One extra byte per row reserves room for the separators.
    for (const Row& row : rows) bytes += row.projection.text.size() + 1;
    out.buffer_.reserve(bytes);
    out.row_bytes_.reserve(rows.size());
    size_t end = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        // A '\n' goes in only where the next row starts past the previous row's end. Row 0 at 0
        // with length 5 and row 1 at 6 gets one; row 1 at 5 (joined) gets none.
        if (i > 0 && rows[i].start > end) out.buffer_ += '\n';
        out.row_bytes_.push_back(out.buffer_.size());
        out.buffer_ += rows[i].projection.text;
        end = rows[i].start + rows[i].length();
    }
    // The gap starts at the end of the text.
    out.gap_at_ = out.buffer_.size();
    return out;
}

std::string StoryText::string() const {
    std::string out;
    out.reserve(size());
    out.append(before()).append(after());
    return out;
}

std::string StoryText::substr(size_t from, size_t to) const {
    std::string out;
    std::string_view head = before(), tail = after();
    // [from, to) are byte offsets in the text without the gap. With a 10-byte head, from 8 and to
    // 13 take head bytes 8 to 10, then tail bytes 0 to 3.
    if (from < head.size()) out.append(head.substr(from, std::min(to, head.size()) - from));
    if (to > head.size()) {
        size_t skip = std::max(from, head.size()) - head.size();
        out.append(tail.substr(skip, to - head.size() - skip));
    }
    return out;
}

size_t StoryText::find(std::string_view literal, size_t from) const {
    std::string_view head = before(), tail = after();
    if (from < head.size()) {
        size_t hit = head.find(literal, from);
        if (hit != std::string_view::npos) return hit;
        // A match across the gap starts within the literal's length of it.
        size_t reach = literal.size() - 1;
        if (reach > 0 && !tail.empty()) {
            size_t low = std::max(from, head.size() - std::min(head.size(), reach));
            std::string window(head.substr(low));
            window.append(tail.substr(0, reach));
            hit = window.find(literal);
            if (hit != std::string::npos) return low + hit;
        }
        // No match touched the head, so the search goes on from the start of the tail.
        from = head.size();
    }
    if (from - head.size() > tail.size()) return std::string_view::npos;
    size_t hit = tail.find(literal, from - head.size());
    return hit == std::string_view::npos ? hit : head.size() + hit;
}

size_t StoryText::byte_offset(const RowsView& rows, size_t index) const {
    // The last row starting at or before `index`; past that row's end lies
    // only the end of the story.
    size_t after = count_below(rows.size(), [&](size_t k) { return rows.start(k) <= index; });
    // An index before the first row's start maps to the end of the text.
    if (after == 0) return size();
    size_t i = after - 1;
    size_t start = rows.start(i);
    // An index past the row's end, with no later row starting at or before it, maps to the end of
    // the text.
    if (index - start > rows[i].length()) return size();
    return row_byte(i) + text::byte_offset(rows[i].projection.text, index - start);
}

size_t StoryText::code_point(const RowsView& rows, size_t at) const {
    // Finds the last row whose byte start is at or before `at`, then counts code points into that
    // row's own text.
    size_t after = count_below(row_bytes_.size(), [&](size_t k) { return row_byte(k) <= at; });
    if (after == 0) return 0;
    size_t i = after - 1;
    std::string_view own = rows[i].projection.text;
    return rows.start(i) + code_points(own.substr(0, at - row_byte(i)));
}

void StoryText::move_gap(size_t at) {
    char* data = buffer_.data();
    // Moving the gap left shifts the bytes between `at` and the old gap up past the gap; moving it
    // right shifts them down.
    if (at < gap_at_)
        std::memmove(data + at + gap_, data + at, gap_at_ - at);
    else if (at > gap_at_)
        std::memmove(data + gap_at_, data + gap_at_ + gap_, at - gap_at_);
    gap_at_ = at;
}

void StoryText::replace_row(size_t row, size_t old_bytes, std::string_view text) {
    // With the gap at the row's start, the row's old bytes follow the gap, and widening the gap by
    // their size drops them.
    move_gap(row_byte(row));
    gap_ += old_bytes;
    if (text.size() > gap_) {
        // Room for later growth too, in proportion to the text, so that
        // widening the gap stays a rare whole-text move.
        size_t grow = text.size() - gap_ + std::max<size_t>(4096, size() / 16);
        // Growth example: needing 10 bytes more in a 64000-byte text inserts 10 + 4096 bytes.
        buffer_.insert(gap_at_, grow, '\0');
        gap_ += grow;
    }
    // The new text is written at the gap's start, and the gap shrinks by its size.
    std::memcpy(buffer_.data() + gap_at_, text.data(), text.size());
    gap_at_ += text.size();
    gap_ -= text.size();
    // Unsigned wrap-around keeps the shift exact when the row shrank.
    shift_after([this](size_t k) -> size_t& { return row_bytes_[k]; }, row_bytes_.size(), row,
                text.size() - old_bytes, bytes_from_, bytes_shift_);
}

Result<RowsView> Story::project_view(const xml::XmlRead& read,
                                     std::shared_ptr<const StoryText>* text) const {
    uint64_t revision = read.revision();
    if (cache) {
        std::lock_guard guard(cache->mutex);
        // A hit needs the exact revision of this read; any other revision projects again.
        if (cache->revision == revision) {
            if (text) *text = cache->text;
            return RowsView(cache->rows, cache->shift_from, cache->shift);
        }
    }
    // Projection runs outside the mutex; only the store below takes it again.
    auto rows = std::make_shared<std::vector<Row>>(TRY(paragraphs(*read, element, original)));
    auto joined = std::make_shared<StoryText>(StoryText::join(*rows));
    if (text) *text = joined;
    size_t count = rows->size();
    if (cache) {
        std::lock_guard guard(cache->mutex);
        cache->revision = revision;
        cache->rows = rows;
        cache->text = joined;
        // Row indexes may differ in the new rows, so the paragraph-to-row map is rebuilt lazily on
        // the next edit.
        cache->row_of.clear();
        // shift_from equal to the row count means no pending shift.
        cache->shift_from = count;
        cache->shift = 0;
    }
    return RowsView(std::move(rows), count, 0);
}

void refresh_after_edit(ProjectionCache& cache, const xml::Document& document, NodeId paragraph_id,
                        uint64_t started, uint64_t ended) {
    std::lock_guard guard(cache.mutex);
    // Only an entry that was current when the step began is brought forward; any other entry keeps
    // a mismatched revision and is projected again at the next read.
    if (cache.revision != started || !cache.rows || !cache.text) return;
    // A step that changed nothing leaves the entry valid as it is.
    if (started == ended) return;
    // The revision is cleared first, so each early return below leaves an entry that the next read
    // rebuilds.
    cache.revision.reset();
    // Readers use the entry only under the tree's read lock, and this step
    // holds the write lock: nobody is reading it now, whoever still holds a
    // pointer to it.
    std::vector<Row>& rows = *cache.rows;
    // The paragraph-to-row map is built on first use after each full projection.
    if (cache.row_of.empty())
        for (size_t k = 0; k < rows.size(); ++k)
            if (const std::optional<NodeId>& p = rows[k].paragraph) cache.row_of.emplace(*p, k);
    auto found = cache.row_of.find(paragraph_id);
    if (found == cache.row_of.end()) return;
    size_t i = found->second;
    Result<Projection> again = paragraph(document, paragraph_id, cache.original, false);
    // A paragraph that no longer projects leaves the entry cleared.
    if (!again) return;
    // Whether the story counts a separator after this row hangs on the
    // paragraph's mark, which an edit of its content can move or remove;
    // then every later row moves too, and the whole story is projected
    // again at the next read.
    if (i + 1 < rows.size()) {
        auto start = [&](size_t k) {
            return rows[k].start + (k >= cache.shift_from ? cache.shift : 0);
        };
        // "joined" means the cached rows count no separator between this row and the next.
        bool joined = start(i + 1) == start(i) + rows[i].length();
        const std::optional<NodeId>& next = rows[i + 1].paragraph;
        if (joined != (next && joins_next(document, paragraph_id, *next, cache.original))) return;
    }
    // The text is updated while the old projection still gives the old byte size.
    cache.text->replace_row(i, rows[i].projection.text.size(), again->text);
    size_t old_length = rows[i].length();
    rows[i].projection = std::move(*again);
    // Unsigned wrap-around keeps the shift exact when the row shrank.
    shift_after([&rows](size_t k) -> size_t& { return rows[k].start; }, rows.size(), i,
                rows[i].length() - old_length, cache.shift_from, cache.shift);
    // The updated entry is stamped with the revision at the end of the step, which readers will
    // see.
    cache.revision = ended;
    if (checks::views()) check_locked(cache, document);
}

void refresh_after_edit(std::initializer_list<ProjectionCache*> caches,
                        const xml::Document& document, NodeId paragraph_id, uint64_t started,
                        uint64_t mutations_before) {
    // The entry gets started + 1 only when the document's mutation count moved during the step.
    uint64_t ended = document.mutations() != mutations_before ? started + 1 : started;
    // Null pointers are skipped, and a cache listed twice is refreshed once.
    for (auto cache = caches.begin(); cache != caches.end(); ++cache)
        if (*cache && std::find(caches.begin(), cache, *cache) == cache)
            refresh_after_edit(**cache, document, paragraph_id, started, ended);
}

Result<std::string> Story::text_native() const {
    xml::XmlRead read = TRY(xml.read());
    std::shared_ptr<const StoryText> text;
    TRY(project_view(read, &text));
    return text->string();
}

Result<Range> Story::range_native(size_t start, size_t end) const {
    xml::XmlRead read = TRY(xml.read());
    RowsView rows = TRY(project_view(read));
    // Bounds are code-point offsets in the story, end inclusive of the story's length.
    if (!(start <= end && end <= rows.length()))
        return std::unexpected(Error::invalid("Range positions are outside the story"));
    return Range{start, end, read.revision(), xml, element, original, cache};
}

Result<std::optional<Range>> Story::find(std::string_view literal, int64_t start) const {
    if (literal.empty())
        return std::unexpected(Error::invalid("find requires a nonempty literal string"));
    // The search runs under the read lock (the next edit step brings the
    // cached text forward in place), and the range is stamped with the
    // revision it was measured on.
    xml::XmlRead read = TRY(xml.read());
    uint64_t stamp = read.revision();
    std::shared_ptr<const StoryText> text;
    RowsView rows = TRY(project_view(read, &text));
    // Offsets map through the row index, so a call costs the search, not
    // a count over the whole story.
    size_t n = rows.length();
    // A negative start counts from the end: n 100 with start -10 gives 90, and -200 clamps to 0.
    int64_t from = start >= 0 ? start : static_cast<int64_t>(n) + start;
    if (from < 0) from = 0;
    // A start past the end finds nothing, and this is not an error.
    if (static_cast<uint64_t>(from) > n) return std::optional<Range>();
    size_t at = text->find(literal, text->byte_offset(rows, static_cast<size_t>(from)));
    if (at == std::string_view::npos) return std::optional<Range>();
    // The byte hit maps back to a story code-point offset through the row index.
    size_t m = text->code_point(rows, at);
    return std::optional<Range>(
        Range{m, m + code_points(literal), stamp, xml, element, original, cache});
}

Result<size_t> Story::position_native(NodeId marker_id) const {
    xml::XmlRead read = TRY(xml.read());
    const xml::Document& document = *read;
    auto local = name(document, marker_id);
    if (!local || !marker(*local))
        return std::unexpected(Error::invalid("Expected a zero-width Word marker in this story"));
    RowsView rows = TRY(project_view(read));
    for (size_t k = 0; k < rows.size(); ++k) {
        const std::optional<NodeId>& at = rows[k].paragraph;
        if (!at) continue;
        // Each row's paragraph is projected again with positions until one holds the marker.
        Projection p = TRY(paragraph(document, *at, original, true));
        auto found = p.positions.find(marker_id);
        if (found != p.positions.end()) return rows.start(k) + found->second;
    }
    return std::unexpected(Error::invalid("Marker is outside the projected story"));
}

Result<void> Range::check(const xml::XmlRead& read) const {
    // The element is checked first; then any revision other than the stamped one is refused as
    // stale.
    TRY(read->check(element));
    if (read.revision() != revision) return std::unexpected(Error::stale(std::string(kStaleRange)));
    return {};
}

Result<void> Range::check() const {
    xml::XmlRead read = TRY(xml.read());
    return check(read);
}

Result<std::string> Range::text_native() const {
    xml::XmlRead read = TRY(xml.read());
    TRY(check(read));
    std::shared_ptr<const StoryText> text;
    RowsView rows = TRY(story().project_view(read, &text));
    // Code-point bounds become byte offsets in the cached text, which is read across its gap.
    size_t from = text->byte_offset(rows, start);
    size_t to = text->byte_offset(rows, end);
    return text->substr(from, to);
}

size_t holding_row(const RowsView& rows, size_t start, size_t end) {
    // The first row whose end reaches `end`. With rows 0 to 5 and 6 to 10, a range 3 to 8 picks
    // row 1, which starts after 3, so the range spans paragraphs and rows.size() is returned.
    size_t row = count_below(rows.size(), [&](size_t k) { return rows.end(k) < end; });
    if (row == rows.size() || rows.start(row) > start) return rows.size();
    return row;
}

Result<NodeId> Range::paragraph_id() const {
    xml::XmlRead read = TRY(xml.read());
    TRY(check(read));
    RowsView rows = TRY(story().project_view(read));
    size_t i = holding_row(rows, start, end);
    if (i == rows.size()) return std::unexpected(Error::invalid("Range spans paragraphs"));
    const std::optional<NodeId>& paragraph = rows[i].paragraph;
    // A row without a paragraph node has nothing to edit.
    if (!paragraph)
        return std::unexpected(Error::unsupported("Range contains an opaque story structure"));
    return *paragraph;
}

}  // namespace text
