// The bookmarks of one story: the pair of zero-width markers
// w:bookmarkStart and w:bookmarkEnd sharing one w:id. Listing, finding,
// reading a bookmark's range and text, adding one around a range of the
// story's text, removing one (its text stays) and REF fields to one. No
// record caches what the tree says: every call reads it again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error.hpp"
#include "text/story.hpp"
#include "xml/document.hpp"
#include "xml/xml.hpp"

namespace links {

using xml::NodeId;

// The ids and names of every bookmark marker of the tree at one revision,
// so that a series of adds does not walk the whole tree for each: an add
// brings it forward inside its own edit step, and any other edit leaves it
// to be taken again.
struct MarkerCensus {
    std::mutex mutex;
    std::optional<uint64_t> revision;
    std::unordered_set<int64_t> ids;
    std::unordered_set<std::string> names;
    int64_t free = 0;  // the smallest id not in `ids`
};

struct Bookmarks {
    text::Story story;
    std::shared_ptr<MarkerCensus> census = std::make_shared<MarkerCensus>();
};

struct Bookmark {
    NodeId start = 0;  // the w:bookmarkStart
    text::Story story;
};

// A marker's w:id as a signed decimal: "Invalid bookmark ID".
Result<int64_t> marker_id(const xml::Document& document, NodeId marker);
// A standalone w:bookmarkStart with w:id and w:name.
Result<xml::Document> marker(std::string_view id, std::string_view name);
// None, the one id, or "Ambiguous bookmark end".
Result<std::optional<NodeId>> unique(const std::vector<NodeId>& ids);

Result<std::vector<Bookmark>> items(const Bookmarks& bookmarks);
Result<std::optional<Bookmark>> find(const Bookmarks& bookmarks, std::string_view name);
// The one w:bookmarkEnd of the bookmark's id in its story.
Result<NodeId> end(const Bookmark& bookmark);
Result<text::Range> range(const Bookmark& bookmark);
Result<std::string> text(const Bookmark& bookmark);
Result<int64_t> id(const Bookmark& bookmark);
Result<std::optional<std::string>> name(const Bookmark& bookmark);

// A bookmark addition checked under shared access: valid only for the tree
// revision the range was made on.
struct PreparedBookmark {
    text::Selection selection;
    uint64_t revision = 0;
    xml::Document start;
    xml::Document end;
    std::shared_ptr<text::ProjectionCache> cache;  // the range's
    int64_t id = 0;
    std::string name;
};

Result<PreparedBookmark> prepare_add(const Bookmarks& bookmarks, const text::Range& span,
                                     std::string_view name);
// Places the markers in one edit step, refusing with Stale when the tree
// moved since the preparation and checking the room before the first change.
Result<Bookmark> apply_add(const Bookmarks& bookmarks, const PreparedBookmark& prepared);
// Wraps `span` in a new bookmark named `name`: prepare_add, then apply_add.
Result<Bookmark> add(const Bookmarks& bookmarks, const text::Range& span, std::string_view name);
// Removes both markers; the text between them stays.
Result<void> remove(const Bookmark& bookmark);

// A REF field to the bookmark `name` showing `text` (none: its current text).
Result<xml::Xml> reference(const Bookmarks& bookmarks, std::string_view name,
                           std::optional<std::string_view> text, std::string_view switches);
Result<xml::Xml> reference(const Bookmark& bookmark, std::optional<std::string_view> text,
                           std::string_view switches);

}  // namespace links
