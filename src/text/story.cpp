#include "text/story.hpp"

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

Result<std::shared_ptr<const std::vector<Row>>> Story::project(
    const xml::XmlRead& read, std::shared_ptr<const std::string>* text) const {
    uint64_t revision = read.revision();
    if (cache) {
        std::lock_guard guard(cache->mutex);
        if (cache->revision == revision) {
            if (text) *text = cache->text;
            return cache->rows;
        }
    }
    auto rows = std::make_shared<std::vector<Row>>(TRY(paragraphs(*read, element, original)));
    auto joined = std::make_shared<const std::string>(story_text(*rows));
    if (text) *text = joined;
    if (cache) {
        std::lock_guard guard(cache->mutex);
        cache->revision = revision;
        cache->rows = rows;
        cache->text = joined;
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
    size_t i = 0;
    while (i < rows.size() && rows[i].paragraph != std::optional<NodeId>(paragraph_id)) ++i;
    if (i == rows.size()) return;
    Result<Projection> again = paragraph(document, paragraph_id, false, false);
    if (!again) return;
    // The row's bytes in the story text: the rows before it and their
    // separators.
    size_t at = 0;
    for (size_t k = 0; k < i; ++k) {
        if (k > 0 && rows[k].start > rows[k - 1].start + rows[k - 1].length()) ++at;
        at += rows[k].projection.text.size();
    }
    if (i > 0 && rows[i].start > rows[i - 1].start + rows[i - 1].length()) ++at;
    const std::string& old_text = *cache.text;
    std::string_view before = std::string_view(old_text).substr(0, at);
    std::string_view after = std::string_view(old_text).substr(at + rows[i].projection.text.size());
    auto text = std::make_shared<std::string>();
    text->reserve(before.size() + again->text.size() + after.size());
    text->append(before).append(again->text).append(after);
    size_t old_length = rows[i].length();
    rows[i].projection = std::move(*again);
    for (size_t k = i + 1; k < rows.size(); ++k)
        rows[k].start = rows[k].start - old_length + rows[i].length();
    cache.text = std::move(text);
    cache.revision = ended;
}

Result<std::string> Story::text_native() const {
    xml::XmlRead read = TRY(xml.read());
    std::shared_ptr<const std::string> text;
    TRY(project(read, &text));
    return *text;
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
    std::shared_ptr<const std::string> text;
    {
        xml::XmlRead read = TRY(xml.read());
        TRY(project(read, &text));
    }
    std::string_view view = *text;
    size_t n = code_points(view);
    int64_t from = start >= 0 ? start : static_cast<int64_t>(n) + start;
    if (from < 0) from = 0;
    if (static_cast<uint64_t>(from) > n) return std::optional<Range>();
    size_t at = view.find(literal, byte_offset(view, static_cast<size_t>(from)));
    if (at == std::string_view::npos) return std::optional<Range>();
    size_t m = code_points(view.substr(0, at));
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
    std::string text = TRY(story().text_native());
    size_t from = byte_offset(text, start);
    size_t to = byte_offset(text, end);
    return text.substr(from, to - from);
}

const Row* holding_row(const std::vector<Row>& rows, size_t start, size_t end) {
    for (const Row& row : rows)
        if (row.start <= start && end <= row.start + row.length()) return &row;
    return nullptr;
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
