// Change-tracking metadata: the author and date that every revision mark of
// one operation carries, and the allocation of their w:id values, which
// never collide with an id of the edited tree nor with each other. Tracked
// replacement, tracked formatting and comparison each build one Metadata per
// operation. Builds on the XML tree and the date normaliser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "error.hpp"
#include "xml/document.hpp"

namespace revisions {

class Metadata {
public:
    // Refusals in order: an empty author, a date that does not normalise,
    // an author that XML cannot hold. Then the census of the numeric w:id
    // values of every live element of `document` (only read).
    static Result<Metadata> create(const xml::Document& document, std::string_view author,
                                   std::optional<std::string_view> date);

    // A standalone document whose root is the revision element w:`name`
    // carrying w:author, w:date and a fresh w:id, in that order, with a copy
    // of `child`'s root element as its only child when given.
    Result<xml::Document> element(std::string_view name, const xml::Document* child);

    // The smallest id at or above the last one handed out that the tree does
    // not use; never the same twice.
    uint64_t next_id();

    const std::string& author() const { return author_; }
    const std::string& date() const { return date_; }

private:
    Metadata(std::string author, std::string date, std::unordered_set<uint64_t> used)
        : author_(std::move(author)), date_(std::move(date)), used_(std::move(used)) {}

    std::string author_;
    std::string date_;
    std::unordered_set<uint64_t> used_;
    uint64_t next_ = 0;
};

// A w:id value as the census reads it: Unicode white space trimmed, an
// optional "+", then decimal digits that fit in 64 bits; none otherwise.
std::optional<uint64_t> parse_id(std::string_view value);

}  // namespace revisions
