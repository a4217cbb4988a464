#include "text/story.hpp"

#include <algorithm>
#include <cstring>

namespace text {

Result<bool> Story::view_flag(std::string_view view) {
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
    return Story{std::move(xml), element, original, std::make_shared<ProjectionCache>()};
}

StoryText StoryText::join(const std::vector<Row>& rows) {
    StoryText out;
    size_t bytes = 0;
    for (const Row& row : rows) bytes += row.projection.text.size() + 1;
    out.buffer_.reserve(bytes);
    out.row_bytes_.reserve(rows.size());
    size_t end = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0 && rows[i].start > end) out.buffer_ += '\n';
        out.row_bytes_.push_back(out.buffer_.size());
        out.buffer_ += rows[i].projection.text;
        end = rows[i].start + rows[i].length();
    }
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
        from = head.size();
    }
    if (from - head.size() > tail.size()) return std::string_view::npos;
    size_t hit = tail.find(literal, from - head.size());
    return hit == std::string_view::npos ? hit : head.size() + hit;
}

size_t StoryText::byte_offset(const std::vector<Row>& rows, size_t index) const {
    // The last row starting at or before `index`; past that row's end lies
    // only the end of the story.
    auto after = std::upper_bound(rows.begin(), rows.end(), index,
                                  [](size_t at, const Row& row) { return at < row.start; });
    if (after == rows.begin()) return size();
    auto i = static_cast<size_t>(after - rows.begin()) - 1;
    const Row& row = rows[i];
    if (index - row.start > row.length()) return size();
    return row_bytes_[i] + text::byte_offset(row.projection.text, index - row.start);
}

size_t StoryText::code_point(const std::vector<Row>& rows, size_t at) const {
    auto after = std::upper_bound(row_bytes_.begin(), row_bytes_.end(), at);
    if (after == row_bytes_.begin()) return 0;
    auto i = static_cast<size_t>(after - row_bytes_.begin()) - 1;
    std::string_view own = rows[i].projection.text;
    return rows[i].start + code_points(own.substr(0, at - row_bytes_[i]));
}

void StoryText::move_gap(size_t at) {
    char* data = buffer_.data();
    if (at < gap_at_)
        std::memmove(data + at + gap_, data + at, gap_at_ - at);
    else if (at > gap_at_)
        std::memmove(data + gap_at_, data + gap_at_ + gap_, at - gap_at_);
    gap_at_ = at;
}

void StoryText::replace_row(size_t row, size_t old_bytes, std::string_view text) {
    move_gap(row_bytes_[row]);
    gap_ += old_bytes;
    if (text.size() > gap_) {
        // Room for later growth too, in proportion to the text, so that
        // widening the gap stays a rare whole-text move.
        size_t grow = text.size() - gap_ + std::max<size_t>(4096, size() / 16);
        buffer_.insert(gap_at_, grow, '\0');
        gap_ += grow;
    }
    std::memcpy(buffer_.data() + gap_at_, text.data(), text.size());
    gap_at_ += text.size();
    gap_ -= text.size();
    // Unsigned wrap-around keeps the shift exact when the row shrank.
    if (text.size() != old_bytes)
        for (size_t k = row + 1; k < row_bytes_.size(); ++k)
            row_bytes_[k] = row_bytes_[k] - old_bytes + text.size();
}

Result<std::shared_ptr<const std::vector<Row>>> Story::project(
    const xml::XmlRead& read, std::shared_ptr<const StoryText>* text) const {
    uint64_t revision = read.revision();
    if (cache) {
        std::lock_guard guard(cache->mutex);
        if (cache->revision == revision) {
            if (text) *text = cache->text;
            return cache->rows;
        }
    }
    auto rows = std::make_shared<std::vector<Row>>(TRY(paragraphs(*read, element, original)));
    auto joined = std::make_shared<StoryText>(StoryText::join(*rows));
    if (text) *text = joined;
    if (cache) {
        std::lock_guard guard(cache->mutex);
        cache->revision = revision;
        cache->rows = rows;
        cache->text = joined;
        cache->row_of.clear();
    }
    return std::shared_ptr<const std::vector<Row>>(rows);
}

void refresh_after_edit(ProjectionCache& cache, const xml::Document& document, NodeId paragraph_id,
                        uint64_t started, uint64_t ended) {
    std::lock_guard guard(cache.mutex);
    if (cache.revision != started || !cache.rows || !cache.text) return;
    if (started == ended) return;
    cache.revision.reset();
    // Only an entry nobody else is reading may change in place.
    if (cache.rows.use_count() != 1) return;
    std::vector<Row>& rows = *cache.rows;
    if (cache.row_of.empty())
        for (size_t k = 0; k < rows.size(); ++k)
            if (const std::optional<NodeId>& p = rows[k].paragraph) cache.row_of.emplace(*p, k);
    auto found = cache.row_of.find(paragraph_id);
    if (found == cache.row_of.end()) return;
    size_t i = found->second;
    Result<Projection> again = paragraph(document, paragraph_id, false, false);
    if (!again) return;
    if (cache.text.use_count() != 1) cache.text = std::make_shared<StoryText>(*cache.text);
    cache.text->replace_row(i, rows[i].projection.text.size(), again->text);
    size_t old_length = rows[i].length();
    rows[i].projection = std::move(*again);
    // Unsigned wrap-around keeps the shift exact when the row shrank.
    if (rows[i].length() != old_length)
        for (size_t k = i + 1; k < rows.size(); ++k)
            rows[k].start = rows[k].start - old_length + rows[i].length();
    cache.revision = ended;
}

void refresh_after_edit(std::initializer_list<ProjectionCache*> caches,
                        const xml::Document& document, NodeId paragraph_id, uint64_t started,
                        uint64_t mutations_before) {
    uint64_t ended = document.mutations() != mutations_before ? started + 1 : started;
    for (auto cache = caches.begin(); cache != caches.end(); ++cache)
        if (*cache && std::find(caches.begin(), cache, *cache) == cache)
            refresh_after_edit(**cache, document, paragraph_id, started, ended);
}

Result<std::string> Story::text_native() const {
    xml::XmlRead read = TRY(xml.read());
    std::shared_ptr<const StoryText> text;
    TRY(project(read, &text));
    return text->string();
}

Result<Range> Story::range_native(size_t start, size_t end) const {
    uint64_t stamp = xml.revision();
    xml::XmlRead read = TRY(xml.read());
    auto rows = TRY(project(read));
    if (!(start <= end && end <= story_length(*rows)))
        return std::unexpected(Error::invalid("Range positions are outside the story"));
    return Range{start, end, stamp, xml, element, original, cache};
}

Result<std::optional<Range>> Story::find(std::string_view literal, int64_t start) const {
    if (literal.empty())
        return std::unexpected(Error::invalid("find requires a nonempty literal string"));
    uint64_t stamp = xml.revision();
    std::shared_ptr<const StoryText> text;
    std::shared_ptr<const std::vector<Row>> rows;
    {
        xml::XmlRead read = TRY(xml.read());
        rows = TRY(project(read, &text));
    }
    // Offsets map through the row index, so a call costs the search, not
    // a count over the whole story.
    size_t n = story_length(*rows);
    int64_t from = start >= 0 ? start : static_cast<int64_t>(n) + start;
    if (from < 0) from = 0;
    if (static_cast<uint64_t>(from) > n) return std::optional<Range>();
    size_t at = text->find(literal, text->byte_offset(*rows, static_cast<size_t>(from)));
    if (at == std::string_view::npos) return std::optional<Range>();
    size_t m = text->code_point(*rows, at);
    return std::optional<Range>(
        Range{m, m + code_points(literal), stamp, xml, element, original, cache});
}

Result<size_t> Story::position_native(NodeId marker_id) const {
    xml::XmlRead read = TRY(xml.read());
    const xml::Document& document = *read;
    auto local = name(document, marker_id);
    if (!local || !marker(*local))
        return std::unexpected(Error::invalid("Expected a zero-width Word marker in this story"));
    auto rows = TRY(project(read));
    for (const Row& row : *rows) {
        if (!row.paragraph) continue;
        Projection p = TRY(paragraph(document, *row.paragraph, original, true));
        auto found = p.positions.find(marker_id);
        if (found != p.positions.end()) return row.start + found->second;
    }
    return std::unexpected(Error::invalid("Marker is outside the projected story"));
}

Result<void> Range::check() const {
    {
        xml::XmlRead read = TRY(xml.read());
        TRY(read->check(element));
    }
    if (xml.revision() != revision) return std::unexpected(Error::stale(std::string(kStaleRange)));
    return {};
}

Result<std::string> Range::text_native() const {
    TRY(check());
    xml::XmlRead read = TRY(xml.read());
    std::shared_ptr<const StoryText> text;
    auto rows = TRY(story().project(read, &text));
    size_t from = text->byte_offset(*rows, start);
    size_t to = text->byte_offset(*rows, end);
    return text->substr(from, to);
}

const Row* holding_row(const std::vector<Row>& rows, size_t start, size_t end) {
    // Row ends never decrease in story order: the first row ending at or
    // after `end` is the only one that can hold the range first.
    auto row = std::lower_bound(rows.begin(), rows.end(), end,
                                [](const Row& r, size_t at) { return r.start + r.length() < at; });
    if (row == rows.end() || row->start > start) return nullptr;
    return &*row;
}

Result<NodeId> Range::paragraph_id() const {
    TRY(check());
    xml::XmlRead read = TRY(xml.read());
    auto rows = TRY(story().project(read));
    const Row* row = holding_row(*rows, start, end);
    if (!row) return std::unexpected(Error::invalid("Range spans paragraphs"));
    if (!row->paragraph)
        return std::unexpected(Error::unsupported("Range contains an opaque story structure"));
    return *row->paragraph;
}

}  // namespace text
