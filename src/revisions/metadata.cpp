#include "revisions/metadata.hpp"

#include "definitions/elements.hpp"
#include "revisions/timestamp.hpp"

namespace revisions {
namespace {

// Length of the UTF-8 sequence at the start of `text` when it encodes a
// code point with the Unicode White_Space property, else 0.
size_t leading_space(std::string_view text) {
    if (text.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (b0 == 0xC2 && text.size() >= 2) {
        const auto b1 = static_cast<unsigned char>(text[1]);
        return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;
    }
    if (text.size() < 3) return 0;
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
    if (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
        return 3;                                          // U+2000..200A, U+2028, U+2029, U+202F
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    return 0;
}

// The same for the code point that ends `text`.
size_t trailing_space(std::string_view text) {
    for (size_t width = 1; width <= 3 && width <= text.size(); ++width) {
        std::string_view tail = text.substr(text.size() - width);
        if (leading_space(tail) == width) return width;
    }
    return 0;
}

}  // namespace

std::optional<uint64_t> parse_id(std::string_view value) {
    while (size_t width = leading_space(value)) value.remove_prefix(width);
    while (size_t width = trailing_space(value)) value.remove_suffix(width);
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    uint64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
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
    const uint64_t id = next_id();
    const xml::NodeId root = mark.root();
    TRY(mark.set_attribute(root, text::kWordNamespace, "author", author_, "w"));
    TRY(mark.set_attribute(root, text::kWordNamespace, "date", date_, "w"));
    TRY(mark.set_attribute(root, text::kWordNamespace, "id", std::to_string(id), "w"));
    if (child) TRY(mark.import_at(*child, child->root(), root, 0));
    return mark;
}

}  // namespace revisions
