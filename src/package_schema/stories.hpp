// The relationship walk and the stories of a package. The walk visits every
// part reachable from the package root, breadth first, and labels each with
// its part class from the part index (part_index.hpp); the stories are the
// containers of text that the walk's story classes hold: the main document,
// headers and footers (their root elements) and every footnote, endnote and
// comment element. Every operation runs with the package mutex held by its
// caller and changes nothing; a story part's tree read access is taken and
// released inside, one part at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "package/package.hpp"
#include "package_schema/part_index.hpp"

namespace package_schema {

// One relationship of a visited source.
struct RelatedPart {
    std::string id;
    std::string type;  // Strict relationship types in their transitional form
    std::string target;
    std::string target_mode;
    xml::NodeId node = 0;
    std::optional<std::string> part;             // the resolved internal target
    std::optional<std::string_view> part_class;  // the target's class
};

// One part visited by the walk.
struct Entry {
    std::string part;  // "/" for the package itself
    std::vector<RelatedPart> related;
    // {"part_uri", "error"} when the relationships cannot be read;
    // {"part_uri", "relationship_id", "target", "error"} per internal target
    // that does not resolve.
    std::vector<Json> errors;
    std::optional<std::string_view> part_class;
};

// Every reachable part in visiting order. Unreadable relationship parts and
// unresolved targets become error records; only a failure to read a
// target's content type, when the class must be told from it, ends the walk.
Result<std::vector<Entry>> related_parts(const package::PackageData& data);

// The transitional form of a Strict relationship type; other types as given.
std::string transitional_type(std::string_view type);

enum class StoryShape {
    None,      // no story
    Root,      // the root element is the story
    Children,  // every child element of the root with the given local name
};

struct StoryContainer {
    StoryShape shape = StoryShape::None;
    std::string_view local;  // for Children
};

StoryContainer story_container(std::optional<std::string_view> part_class);

// (stored part name, element id) of every story: parts in visiting order,
// elements in document order.
Result<std::vector<std::pair<std::string, xml::NodeId>>> story_nodes(package::PackageData& data);

}  // namespace package_schema
