/*
 * Holds the shared helpers and the setup of an import: parsing identifier text, making fresh
 * names, allocating unused numeric ids, and the census of what the destination already uses.
 * create() builds the state and adds an "entries" element to the scratch document to hold every
 * copy. It then runs census() before any copy exists. After that, allocate, fresh and media_name
 * hand out only values absent from both the destination and earlier choices of the same import,
 * because each choice is added to the same used sets.
 */
#include <charconv>
#include <cstdio>
#include <limits>

#include "definitions/elements.hpp"
#include "importing/state.hpp"
#include "package/part_name.hpp"
#include "package_schema/declared.hpp"
#include "package_schema/stories.hpp"
#include "text_util/case.hpp"
#include "text_util/utf8.hpp"

namespace importing {
namespace {

constexpr std::string_view kMissingIdentifier = "Missing imported identifier";
constexpr std::string_view kInvalidIdentifier = "Invalid imported identifier";

// The numbering attributes the census collects: element, attribute, kind,
// radix (all in the main namespace).
struct NumberingRow {
    // The census collects these four rows: num ids, abstractNum ids, num durableIds and nsid
    // values; a num element is read twice, once for numId and once for durableId.
    std::string_view element;
    std::string_view attribute;
    IdKind kind;
    // nsid values are hexadecimal; every other row is decimal.
    int radix;
};
constexpr NumberingRow kNumberingRows[] = {
    {"num", "numId", IdKind::Num, 10},
    {"abstractNum", "abstractNumId", IdKind::Abstract, 10},
    {"num", "durableId", IdKind::Durable, 10},
    {"nsid", "val", IdKind::Nsid, 16},
};

bool is_in(const xml::Document& document, NodeId node, std::string_view uri,
           std::string_view local) {
    const xml::NameView name = document.name(node);
    return name.uri == uri && name.local == local;
}

// The first `count` code points of valid UTF-8 `text` (all of it when shorter).
std::string_view first_code_points(std::string_view text, size_t count) {
    return text.substr(0, text_util::byte_offset(text, count).value_or(text.size()));
}

}  // namespace

// Parses the whole string or fails. For example, "+12" gives 12, while "+-3", "12a" and values
// outside int64 are refused. Negative numbers are accepted.
Result<int64_t> integer(std::optional<std::string_view> value, int radix) {
    if (!value) return std::unexpected(Error::invalid(kMissingIdentifier));
    std::string_view text = *value;
    // from_chars takes a "-" but not a "+"; a "+" may not be followed by
    // another sign.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::unexpected(Error::invalid(kInvalidIdentifier));
    }
    int64_t number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number, radix);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::unexpected(Error::invalid(kInvalidIdentifier));
    return number;
}

// The original name is returned when it is unused. Otherwise suffixes "_imported1", "_imported2"
// and so on are tried, each applied to the original name rather than to the previous candidate.
// With a cap, the name is cut so that name plus suffix fits: cap 40 and a 40-code-point name gives
// its first 30 code points plus "_imported1". The result is added to `used`.
std::string fresh(std::string_view name, std::unordered_set<std::string>& used,
                  std::optional<size_t> cap) {
    std::string result(name);
    for (uint32_t counter = 1; used.contains(result); ++counter) {
        if (counter == 0) panic("fresh name counter wrapped");
        const std::string suffix = "_imported" + std::to_string(counter);
        std::string_view prefix = name;
        if (cap) {
            // The suffix is ASCII, so its bytes are its code points.
            prefix = suffix.size() >= *cap ? std::string_view()
                                           : first_code_points(name, *cap - suffix.size());
        }
        result = std::string(prefix) + suffix;
    }
    used.insert(result);
    return result;
}

// Returns the smallest free value from `start` or from the last value handed out for the same kind
// and start, so a run of calls does not rescan the taken values. For example, with {1,2,4} used
// and start 1, the first call gives 3 and the next gives 5. Hex output is zero-padded to eight
// digits: 255 gives "000000FF".
Result<std::string> Import::allocate(IdKind kind, bool hexadecimal, int64_t start) {
    UsedIds& ids = used_ids_[static_cast<size_t>(kind)];
    int64_t candidate = start;
    // The cursor is reused only when it was set from the same start, since a different start may
    // lie below it.
    if (ids.cursor && ids.cursor_start == start) candidate = *ids.cursor;
    while (ids.values.contains(candidate)) {
        if (candidate == std::numeric_limits<int64_t>::max())
            return std::unexpected(Error::invalid("Imported identifier space exhausted"));
        ++candidate;
    }
    ids.values.insert(candidate);
    ids.cursor = candidate;
    ids.cursor_start = start;
    if (!hexadecimal) return std::to_string(candidate);
    char buffer[32];
    const int length =
        std::snprintf(buffer, sizeof buffer, "%08llX", static_cast<unsigned long long>(candidate));
    return std::string(buffer, static_cast<size_t>(length));
}

Result<Import> Import::create(package::PackageData& source, package::PackageData& destination,
                              xml::Xml parent, NodeId parent_id, std::string destination_part,
                              uint64_t parent_revision) {
    Import state(source, destination, std::move(parent), parent_id, std::move(destination_part),
                 parent_revision);
    // The scratch root has no namespace and only collects the copies side by side.
    state.scratch_root_ = TRY(state.scratch_.add(
        std::nullopt,
        xml::NewNode::of(xml::Element{{"", "entries", ""}, {}, xml::base_namespaces()})));
    TRY(state.census());
    return state;
}

// Fills the used sets from the destination: lower-cased part names, and style ids and names. From
// every story it takes bookmark ids from starts and ends, names of starts, drawing ids and hex
// paraIds. From the numbering part it takes the values in kNumberingRows. Any malformed value
// among these fails the import through integer().
Result<void> Import::census() {
    package::PackageData& data = *destination_;
    for (const std::string& name : data.part_names())
        used_parts_.insert(text_util::ascii_lower(name));

    if (auto styles = TRY(package_schema::declared_uri(data, kStylesClass, false))) {
        xml::Xml tree = TRY(data.load_xml(*styles));
        xml::XmlRead read = TRY(tree.read());
        const xml::Document& document = *read;
        TRY(document.check(document.root()));
        for (NodeId style : TRY(document.element_children(document.root()))) {
            if (!text::is(document, style, "style")) continue;
            if (auto id = definitions::word_attribute(document, style, "styleId"))
                used_style_ids_.emplace(*id);
            if (auto name = TRY(text::unique_child(document, style, "name")))
                if (auto value = definitions::word_attribute(document, *name, "val"))
                    used_style_names_.emplace(*value);
        }
    }

    for (const auto& [part, root] : TRY(package_schema::story_nodes(data))) {
        xml::Xml tree = TRY(data.load_xml(part));
        xml::XmlRead read = TRY(tree.read());
        const xml::Document& document = *read;
        for (NodeId node : TRY(document.descendants(root))) {
            if (text::is(document, node, "bookmarkStart") ||
                text::is(document, node, "bookmarkEnd")) {
                used_ids_[static_cast<size_t>(IdKind::Bookmark)].values.insert(
                    TRY(integer(definitions::word_attribute(document, node, "id"), 10)));
                if (text::is(document, node, "bookmarkStart"))
                    if (auto name = definitions::word_attribute(document, node, "name"))
                        used_bookmark_names_.emplace(*name);
            } else if (is_in(document, node, kPictureNamespace, "cNvPr") ||
                       is_in(document, node, kWordDrawingNamespace, "docPr")) {
                used_ids_[static_cast<size_t>(IdKind::Drawing)].values.insert(
                    TRY(integer(document.attribute(node, "", "id"), 10)));
            }
            if (auto id = document.attribute(node, text::kWord2010Namespace, "paraId"))
                used_ids_[static_cast<size_t>(IdKind::Paragraph)].values.insert(
                    TRY(integer(id, 16)));
        }
    }

    if (auto numbering = TRY(package_schema::declared_uri(data, kNumberingClass, false))) {
        xml::Xml tree = TRY(data.load_xml(*numbering));
        xml::XmlRead read = TRY(tree.read());
        const xml::Document& document = *read;
        // Every element of the numbering part is checked, not only the root's children, so nsid
        // elements nested in abstractNum are also collected.
        for (NodeId node : document.element_ids()) {
            for (const NumberingRow& row : kNumberingRows) {
                if (!text::is(document, node, row.element)) continue;
                if (auto value = definitions::word_attribute(document, node, row.attribute))
                    used_ids_[static_cast<size_t>(row.kind)].values.insert(
                        TRY(integer(value, row.radix)));
            }
        }
    }
    return {};
}

}  // namespace importing
