/*
 * Gathers the change-tracking metadata for one operation. create checks the author and normalises
 * the date, then collects every numeric w:id already present in the live elements. Each later
 * element() call draws a fresh id from that set and builds a standalone revision element.
 */
#include "revisions/metadata.hpp"

#include <algorithm>

#include "definitions/elements.hpp"
#include "revisions/timestamp.hpp"
#include "text_util/chars.hpp"
#include "text_util/utf8.hpp"

namespace revisions {
std::optional<uint64_t> parse_id(std::string_view value) {
    value = text_util::trim_space(value);
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    uint64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Refuses a value that would pass UINT64_MAX. The check is whether number * 10 + digit
        // would overflow, rearranged so that nothing overflows while it is being tested.
        if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

Result<Metadata> Metadata::create(const xml::Document& document, std::string_view author,
                                  std::optional<std::string_view> date) {
    if (author.empty()) return std::unexpected(Error::invalid("A nonempty author is required"));
    std::string when = TRY(timestamp(date));
    TRY(xml::check_value(author));
    std::unordered_set<uint64_t> used;
    // Scans every slot, dead ones included, and skips those that are not live elements. Ids of
    // removed nodes therefore stay reusable, and values that do not parse are ignored.
    for (xml::NodeId id = 0; id < document.slot_count(); ++id) {
        if (!document.live(id) || document.kind(id) != xml::NodeKind::Element) continue;
        if (auto value = document.attribute(id, text::kWordNamespace, "id"))
            if (auto number = parse_id(*value)) used.insert(*number);
    }
    return Metadata(std::string(author), std::move(when), std::move(used));
}

uint64_t Metadata::next_id() {
    uint64_t id = next_;
    while (used_.contains(id)) ++id;
    next_ = id + 1;
    return id;
}

Result<xml::Document> Metadata::element(std::string_view name, const xml::Document* child) {
    xml::Document mark = xml::Document::from_element(text::word_element(name));
    // The id is drawn before any attribute can fail, so a refused element still uses up its id.
    const uint64_t id = next_id();
    const xml::NodeId root = mark.root();
    TRY(mark.set_attribute(root, text::kWordNamespace, "author", author_, "w"));
    TRY(mark.set_attribute(root, text::kWordNamespace, "date", date_, "w"));
    TRY(mark.set_attribute(root, text::kWordNamespace, "id", std::to_string(id), "w"));
    if (child) TRY(mark.import_at(*child, child->root(), root, 0));
    return mark;
}

}  // namespace revisions
