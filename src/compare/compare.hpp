// The comparison entry: checks that two packages differ only in the body of
// their main document (the dependency census), copies `original` and, in
// one edit of the copy's main document, plans the regions, turns each into
// tracked changes from the last to the first and settles the bookmarks. The
// copy is returned only when every step succeeded.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compare/keys.hpp"
#include "error.hpp"
#include "package/package.hpp"

namespace compare {

struct Payload {
    bool xml = false;
    Key key;            // xml: the key of the part's document element
    std::string bytes;  // otherwise: the part's bytes
    bool operator==(const Payload&) const = default;
};

// (id, type, target, target mode); the id is empty for the package's own.
using RelationshipEntry = std::array<std::string, 4>;

struct Dependencies {
    std::map<std::string, std::pair<std::string, Payload>> parts;
    std::map<std::string, std::vector<RelationshipEntry>> relationships;
    bool operator==(const Dependencies&) const = default;
};

// What must be equal between the two packages of a comparison. Keys are
// built with `keys`, so compare only censuses made with one builder.
Result<Dependencies> dependencies(const package::Package& package, Keys& keys);

Result<package::Package> compare_packages(const package::Package& original,
                                          const package::Package& revised, std::string_view author,
                                          std::optional<std::string_view> date);

}  // namespace compare
