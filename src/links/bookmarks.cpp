#include "links/bookmarks.hpp"

#include <initializer_list>
#include <limits>
#include <unordered_set>
#include <utility>

#include "checks.hpp"
#include "definitions/elements.hpp"
#include "links/field.hpp"
#include "links/names.hpp"
#include "text/isolate.hpp"
#include "text/preflight.hpp"
#include "text/projection.hpp"

namespace links {
namespace {

using text::is;

bool bookmark_marker(const xml::Document& document, NodeId node) {
    return is(document, node, "bookmarkStart") || is(document, node, "bookmarkEnd");
}

// Whether a w:del (current view) or w:ins (original view) ancestor hides
// the marker.
bool hidden(const xml::Document& document, NodeId node, bool original) {
    std::string_view hiding = original ? "ins" : "del";
    for (auto a = document.parent(node); a; a = document.parent(*a))
        if (is(document, *a, hiding)) return true;
    return false;
}

std::optional<int64_t> parse_id(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, which has room for INT64_MIN.
    int64_t value = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == kMin) return std::nullopt;
    return -value;
}

// The end marker of the bookmark whose start is `start`, in `story`.
Result<NodeId> end_in(const xml::Document& document, NodeId story, NodeId start) {
    TRY(document.check(start));
    int64_t wanted = TRY(marker_id(document, start));
    std::vector<NodeId> starts, ends;
    auto start_named = text::word_named(document, "bookmarkStart");
    auto end_named = text::word_named(document, "bookmarkEnd");
    for (NodeId n : TRY(document.descendants(story))) {
        bool is_start = start_named(n);
        if (!is_start && !end_named(n)) continue;
        if (TRY(marker_id(document, n)) != wanted) continue;
        (is_start ? starts : ends).push_back(n);
    }
    if (starts.size() != 1) return std::unexpected(Error::invalid("Ambiguous bookmark ID"));
    std::optional<NodeId> found = TRY(unique(ends));
    if (!found) return std::unexpected(Error::invalid("Bookmark end is missing from this story"));
    return *found;
}

// The story offset of a zero-width marker, over rows projected from the
// story: the row of the nearest paragraph around it.
Result<size_t> offset_of(const xml::Document& document, const text::Story& story,
                         const text::RowsView& rows, NodeId marker_node) {
    auto local = text::name(document, marker_node);
    if (!local || !text::marker(*local))
        return std::unexpected(Error::invalid("Expected a zero-width Word marker in this story"));
    for (auto a = document.parent(marker_node); a; a = document.parent(*a)) {
        if (!is(document, *a, "p")) continue;
        for (size_t k = 0; k < rows.size(); ++k) {
            if (rows[k].paragraph != a) continue;
            text::Projection p = TRY(text::paragraph(document, *a, story.original, true));
            auto found = p.positions.find(marker_node);
            if (found != p.positions.end()) return rows.start(k) + found->second;
        }
    }
    return std::unexpected(Error::invalid("Marker is outside the projected story"));
}

struct Span {
    size_t start = 0;
    size_t end = 0;
};

// The bookmark's offsets over rows projected at the current tree.
Result<Span> span_in(const xml::Document& document, const text::Story& story,
                     const text::RowsView& rows, NodeId start) {
    size_t from = TRY(offset_of(document, story, rows, start));
    NodeId end_marker = TRY(end_in(document, story.element, start));
    size_t to = TRY(offset_of(document, story, rows, end_marker));
    if (!(from <= to && to <= rows.length()))
        return std::unexpected(Error::invalid("Range positions are outside the story"));
    return Span{from, to};
}

// The W element `local` with the W attributes `attributes` (local name,
// value) in this order, each value refused as setting it would refuse it.
// Built as one value, which spares a namespace lookup per attribute.
Result<xml::Document> word_marker(
    std::string_view local,
    std::initializer_list<std::pair<std::string_view, std::string_view>> attributes) {
    xml::Element element = text::word_element(local);
    for (auto [name, value] : attributes) {
        TRY(xml::check_value(value));
        if (xml::escaped_size(value, true) > xml::kMaxAttributeBytes)
            return std::unexpected(Error::invalid("XML attribute exceeds the 1 MiB limit"));
        element.attributes.push_back(
            {{std::string(text::kWordNamespace), std::string(name), "w"}, std::string(value)});
    }
    return xml::Document::from_element(std::move(element));
}

// A w:bookmarkEnd with w:id.
Result<xml::Document> end_marker(std::string_view id) {
    return word_marker("bookmarkEnd", {{"id", id}});
}

// Everything placing the markers can run out of, checked before isolation
// splits the first run: slots, depth and namespace context.
Result<void> check_room(const xml::Document& document, const text::Selection& selection,
                        const xml::Document& start, const xml::Document& end) {
    size_t budget = TRY(text::isolation_budget(document, selection, false));
    TRY(document.capacity(budget + 2));
    if (TRY(document.depth(selection.paragraph)) >= xml::kMaxDepth)
        return std::unexpected(Error::invalid(xml::kDepthMessage));
    TRY(document.check_import_namespaces(start, start.root(), selection.paragraph));
    TRY(document.check_import_namespaces(end, end.root(), selection.paragraph));
    return {};
}

// The ids, names and smallest free id of every marker of `document` into
// `census` (its revision left alone); false when a marker's id is invalid.
bool count_markers(const xml::Document& document, MarkerCensus& census) {
    census.ids.clear();
    census.names.clear();
    auto markers = text::NameMemo(document, [&](NodeId n) { return bookmark_marker(document, n); });
    bool valid = true;
    if (document.live(document.root()))
        text::walk_elements(document, document.root(), [&](NodeId n) {
            if (!valid || !markers(n)) return;
            if (auto value = document.attribute(n, text::kWordNamespace, "name"))
                census.names.emplace(*value);
            Result<int64_t> id = marker_id(document, n);
            if (id)
                census.ids.insert(*id);
            else
                valid = false;
        });
    if (!valid) return false;
    census.free = 0;
    while (census.ids.contains(census.free)) ++census.free;
    return true;
}

// Every marker's id and name into `census`, keyed by the revision `read`
// holds; false (and the census left unkeyed) when a marker's id is
// invalid, since which refusal an add then meets depends on document order.
bool take_census(const xml::XmlRead& read, MarkerCensus& census) {
    census.revision.reset();
    if (!count_markers(*read, census)) return false;
    census.revision = read.revision();
    return true;
}

// The id a new bookmark named `new_name` takes: the smallest one no marker
// uses; "Bookmark name already exists" when a marker has the name.
Result<int64_t> free_id(const xml::XmlRead& read, MarkerCensus& census, std::string_view new_name) {
    std::lock_guard guard(census.mutex);
    if (census.revision == read.revision() || take_census(read, census)) {
        if (census.names.contains(std::string(new_name)))
            return std::unexpected(Error::invalid("Bookmark name already exists"));
        return census.free;
    }
    // A tree with an invalid marker id: the walk in document order decides.
    const xml::Document& document = *read;
    std::unordered_set<int64_t> used;
    auto markers = text::NameMemo(document, [&](NodeId n) { return bookmark_marker(document, n); });
    for (NodeId n : document.element_ids()) {
        if (!markers(n)) continue;
        if (document.attribute(n, text::kWordNamespace, "name") ==
            std::optional<std::string_view>(new_name))
            return std::unexpected(Error::invalid("Bookmark name already exists"));
        used.insert(TRY(marker_id(document, n)));
    }
    int64_t free = 0;
    while (used.contains(free)) ++free;
    return free;
}

// Brings the census forward over the markers an add placed, from inside
// its edit step; with the view check on, compares it with a fresh count.
void count_added(MarkerCensus& census, const xml::Document& document, const PreparedBookmark& added,
                 uint64_t ended) {
    std::lock_guard guard(census.mutex);
    if (census.revision != added.revision) return;
    census.ids.insert(added.id);
    census.names.insert(added.name);
    while (census.ids.contains(census.free)) ++census.free;
    census.revision = ended;
    if (!checks::views()) return;
    MarkerCensus fresh;
    if (!count_markers(document, fresh) || fresh.ids != census.ids || fresh.names != census.names ||
        fresh.free != census.free)
        panic("Carried bookmark census differs from the tree after adding bookmark id " +
              std::to_string(added.id));
}

}  // namespace

Result<int64_t> marker_id(const xml::Document& document, NodeId marker_node) {
    auto value = document.attribute(marker_node, text::kWordNamespace, "id");
    std::optional<int64_t> parsed = value ? parse_id(*value) : std::nullopt;
    if (!parsed) return std::unexpected(Error::invalid("Invalid bookmark ID"));
    return *parsed;
}

Result<xml::Document> marker(std::string_view id_text, std::string_view name_text) {
    return word_marker("bookmarkStart", {{"id", id_text}, {"name", name_text}});
}

Result<std::optional<NodeId>> unique(const std::vector<NodeId>& ids) {
    if (ids.empty()) return std::optional<NodeId>();
    if (ids.size() > 1) return std::unexpected(Error::invalid("Ambiguous bookmark end"));
    return std::optional<NodeId>(ids.front());
}

Result<std::vector<Bookmark>> items(const Bookmarks& bookmarks) {
    const text::Story& story = bookmarks.story;
    std::vector<Bookmark> out;
    xml::XmlRead read = TRY(story.xml.read());
    const xml::Document& document = *read;
    TRY(document.check(story.element));
    auto starts = text::word_named(document, "bookmarkStart");
    text::walk_elements(document, story.element, [&](NodeId n) {
        if (starts(n) && !hidden(document, n, story.original)) out.push_back(Bookmark{n, story});
    });
    return out;
}

Result<std::optional<Bookmark>> find(const Bookmarks& bookmarks, std::string_view wanted) {
    std::vector<Bookmark> all = TRY(items(bookmarks));
    std::optional<Bookmark> found;
    xml::XmlRead read = TRY(bookmarks.story.xml.read());
    const xml::Document& document = *read;
    for (Bookmark& bookmark : all) {
        TRY(document.check(bookmark.start));
        auto value = document.attribute(bookmark.start, text::kWordNamespace, "name");
        if (!value || *value != wanted) continue;
        if (found) return std::unexpected(Error::invalid("Ambiguous bookmark name"));
        found = std::move(bookmark);
    }
    return found;
}

Result<NodeId> end(const Bookmark& bookmark) {
    xml::XmlRead read = TRY(bookmark.story.xml.read());
    return end_in(*read, bookmark.story.element, bookmark.start);
}

Result<text::Range> range(const Bookmark& bookmark) {
    const text::Story& story = bookmark.story;
    xml::XmlRead read = TRY(story.xml.read());
    text::RowsView rows = TRY(story.project_view(read));
    Span span = TRY(span_in(*read, story, rows, bookmark.start));
    return text::Range{span.start,    span.end,       read.revision(), story.xml,
                       story.element, story.original, story.cache};
}

Result<std::string> text(const Bookmark& bookmark) {
    const text::Story& story = bookmark.story;
    xml::XmlRead read = TRY(story.xml.read());
    std::shared_ptr<const text::StoryText> whole;
    text::RowsView rows = TRY(story.project_view(read, &whole));
    Span span = TRY(span_in(*read, story, rows, bookmark.start));
    size_t from = whole->byte_offset(rows, span.start);
    size_t to = whole->byte_offset(rows, span.end);
    return whole->substr(from, to);
}

Result<int64_t> id(const Bookmark& bookmark) {
    xml::XmlRead read = TRY(bookmark.story.xml.read());
    TRY(read->check(bookmark.start));
    return marker_id(*read, bookmark.start);
}

Result<std::optional<std::string>> name(const Bookmark& bookmark) {
    auto value = TRY(bookmark.story.xml.attribute(bookmark.start, text::kWordNamespace, "name"));
    return value;
}

Result<PreparedBookmark> prepare_add(const Bookmarks& bookmarks, const text::Range& span,
                                     std::string_view new_name) {
    const text::Story& story = bookmarks.story;
    text::Selection selected = TRY(links::selection(story, span, true));
    TRY(name_value(new_name));
    int64_t free = 0;
    {
        xml::XmlRead read = TRY(story.xml.read());
        free = TRY(free_id(read, *bookmarks.census, new_name));
    }
    std::string new_id = std::to_string(free);
    xml::Document start = TRY(marker(new_id, new_name));
    xml::Document finish = TRY(end_marker(new_id));
    return PreparedBookmark{selected,   span.revision, std::move(start),     std::move(finish),
                            span.cache, free,          std::string(new_name)};
}

Result<Bookmark> apply_add(const Bookmarks& bookmarks, const PreparedBookmark& prepared) {
    const text::Story& story = bookmarks.story;
    NodeId made = TRY(story.xml.edit([&](xml::Document& document) -> Result<NodeId> {
        // The selection and the ids hold for the tree the range was made on.
        if (story.xml.state().revision != prepared.revision)
            return std::unexpected(Error::stale(text::kStaleRange));
        const xml::Document& start = prepared.start;
        const xml::Document& finish = prepared.end;
        TRY(check_room(document, prepared.selection, start, finish));
        uint64_t before = document.mutations();
        text::Isolated isolated = TRY(text::isolate(document, prepared.selection, false));
        TRY(document.import_at(finish, finish.root(), isolated.paragraph, isolated.end_index));
        NodeId placed =
            TRY(document.import_at(start, start.root(), isolated.paragraph, isolated.start_index));
        // Only this paragraph changed: the cached projections move forward
        // with the edit step, so the next range or add need not project the
        // whole story again.
        text::refresh_after_edit({prepared.cache.get(), story.cache.get()}, document,
                                 isolated.paragraph, prepared.revision, before);
        if (document.mutations() != before)
            count_added(*bookmarks.census, document, prepared, prepared.revision + 1);
        return placed;
    }));
    return Bookmark{made, story};
}

Result<Bookmark> add(const Bookmarks& bookmarks, const text::Range& span,
                     std::string_view new_name) {
    PreparedBookmark prepared = TRY(prepare_add(bookmarks, span, new_name));
    return apply_add(bookmarks, prepared);
}

Result<void> remove(const Bookmark& bookmark) {
    const text::Story& story = bookmark.story;
    if (story.original)
        return std::unexpected(Error::unsupported("Original text view is read-only"));
    // Found, checked and removed under one exclusive hold, so nothing can
    // move the markers in between.
    return story.xml.edit([&](xml::Document& document) -> Result<void> {
        NodeId end_marker_id = TRY(end_in(document, story.element, bookmark.start));
        std::vector<text::Row> rows = TRY(text::paragraphs(document, story.element, false));
        TRY(span_in(document, story, text::RowsView(rows), bookmark.start));
        TRY(document.remove(end_marker_id));
        return document.remove(bookmark.start);
    });
}

Result<xml::Xml> reference(const Bookmarks& bookmarks, std::string_view target,
                           std::optional<std::string_view> shown, std::string_view switches) {
    if (shown) return ref_field(target, *shown, switches);
    std::optional<Bookmark> found = TRY(find(bookmarks, target));
    if (!found) return std::unexpected(Error::missing("No bookmark named " + std::string(target)));
    std::string current = TRY(text(*found));
    return ref_field(target, current, switches);
}

Result<xml::Xml> reference(const Bookmark& bookmark, std::optional<std::string_view> shown,
                           std::string_view switches) {
    std::optional<std::string> target = TRY(name(bookmark));
    if (!target) return std::unexpected(Error::invalid("Bookmark name is missing"));
    if (shown) return ref_field(*target, *shown, switches);
    std::string current = TRY(text(bookmark));
    return ref_field(*target, current, switches);
}

}  // namespace links
