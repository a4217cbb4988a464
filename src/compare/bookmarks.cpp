/*
 * Bookmark markers in the story are split by whether an ins element encloses them. Each inserted
 * bookmarkStart gathers the inserted markers sharing its id, and all these groups are formed
 * before any id changes, so renumbering one group cannot merge it with another. Retained markers
 * whose id belongs to a retained start of the same name are then wrapped in a new del element
 * within their paragraph, left alone if already in a del, and refused in any other container.
 */
#include "compare/bookmarks.hpp"

#include <set>
#include <string>
#include <vector>

#include "compare/keys.hpp"
#include "definitions/elements.hpp"

namespace compare {
namespace {

// Walks up the ancestors; a node that is not live stops the walk with false.
bool inside_insertion(const xml::Document& document, NodeId marker) {
    for (auto at = document.parent(marker); at; at = document.parent(*at)) {
        if (!document.live(*at)) return false;
        if (text::is(document, *at, "ins")) return true;
    }
    return false;
}

}  // namespace

Result<void> settle_bookmarks(xml::Document& document, NodeId story,
                              revisions::Metadata& metadata) {
    TRY(document.check(story));
    std::vector<NodeId> inserted, retained;
    for (NodeId id : TRY(document.descendants(story))) {
        if (!text::is(document, id, "bookmarkStart") && !text::is(document, id, "bookmarkEnd"))
            continue;
        (inside_insertion(document, id) ? inserted : retained).push_back(id);
    }
    struct Inserted {
        NodeId start;
        std::vector<NodeId> markers;  // every inserted marker with its id
    };
    std::vector<Inserted> bookmarks;
    for (NodeId start : inserted) {
        if (!text::is(document, start, "bookmarkStart")) continue;
        const std::string id = attribute(document, start, "id");
        Inserted bookmark{start, {}};
        for (NodeId m : inserted)
            if (attribute(document, m, "id") == id) bookmark.markers.push_back(m);
        bookmarks.push_back(std::move(bookmark));
    }
    for (const Inserted& bookmark : bookmarks) {
        const NodeId start = bookmark.start;
        const std::string name = attribute(document, start, "name");
        // One fresh id is written to every marker of the group, keeping its start and end paired.
        const std::string fresh = std::to_string(metadata.next_id());
        for (NodeId m : bookmark.markers)
            TRY(document.set_attribute(m, text::kWordNamespace, "id", fresh, std::nullopt));
        std::set<std::string> superseded;
        for (NodeId m : retained)
            if (text::is(document, m, "bookmarkStart") && attribute(document, m, "name") == name)
                superseded.insert(attribute(document, m, "id"));
        if (superseded.empty()) continue;
        for (NodeId m : retained) {
            if (!superseded.contains(attribute(document, m, "id"))) continue;
            auto parent = document.parent(m);
            if (parent && text::is(document, *parent, "del")) continue;
            if (!parent || !text::is(document, *parent, "p"))
                return std::unexpected(
                    Error::unsupported("Moved bookmark markers in unsupported containers"));
            // The del is built by metadata, placed at the marker's index in its paragraph, and the
            // marker moved into it as its only child.
            xml::Document mark = TRY(metadata.element("del", nullptr));
            const size_t index = TRY(document.position(m)).second;
            const NodeId wrapper = TRY(document.import_at(mark, mark.root(), *parent, index));
            TRY(document.move_node(m, wrapper, 0));
        }
    }
    return {};
}

}  // namespace compare
