/*
 * Creates, finds and applies list numbering in the numbering part. numbering_add builds an
 * abstractNum level by level in a standalone document, then in one edit of the part gives it the
 * first free abstractNumId from 0 and inserts it with a new w:num (numId from 1) that points at
 * it. numbering_get and numbering_items wrap w:num elements of the part root as NumberingInstance
 * handles that hold the package, the part tree and the node. apply reads the level and numId under
 * a read lock and then writes w:numPr in a separate edit of the target tree; restart copies the
 * w:num with fresh ids and a start override. Every numeric attribute is parsed by number, and id
 * lookups refuse duplicates.
 */
#include "definitions/numbering.hpp"

#include <charconv>
#include <unordered_set>

#include "definitions/elements.hpp"
#include "schema/image.hpp"
#include "schema/order.hpp"
#include "text_util/chars.hpp"

namespace definitions {
namespace {

// The full name under which the number-format enumeration is found in the schema image.
constexpr std::string_view kNumberFormats =
    "DocumentFormat.OpenXml.Wordprocessing.NumberFormatValues";
constexpr std::string_view kBullet = "\u2022";
// The default indent grows by this step per level: level 0 gets 720, level 2 gets 2160.
constexpr int64_t kIndentStep = 720;

Error range_error(std::string_view name, int64_t largest) {
    return Error::invalid(std::string(name) + " must be an integer between 0 and " +
                          std::to_string(largest));
}

Result<void> check_range(std::string_view name, int64_t value, int64_t largest) {
    // The range is inclusive at both ends, so 0 and `largest` themselves pass.
    if (value < 0 || value > largest) return std::unexpected(range_error(name, largest));
    return {};
}

// The "Value" texts of the number-format enumeration, built once per process
// from the compact schema image (its enumerations in the JSON's key order;
// the last one of that full name counts, as in the schema index).
const std::unordered_set<std::string_view>& number_formats() {
    // The set is built on first use and kept for the life of the process; later calls only look
    // values up.
    static const std::unordered_set<std::string_view> formats = [] {
        namespace image = schema::image;
        std::optional<image::Record> entry;
        size_t total = image::count(image::Table::Enums);
        for (size_t i = 0; i < total; ++i) {
            image::Record record = image::record(image::Table::Enums, i);
            // The scan does not stop at a match, so the last record with this name wins.
            if (record.text(0) == kNumberFormats) entry = record;
        }
        // A schema image without this enumeration cannot check any format, so it is treated as
        // fatal rather than as a refusal.
        if (!entry) panic("schema data lacks the number formats");
        std::unordered_set<std::string_view> out;
        size_t begin = entry->word(6), size = entry->word(7);
        for (size_t m = 0; m < size; ++m)
            out.insert(image::record(image::Table::Members, begin + m).text(2));
        return out;
    }();
    return formats;
}

std::string decimal(int64_t value) { return std::to_string(value); }

// Checks one level against its index and appends its w:lvl.
Result<void> append_level(xml::Document& abstract, const Level& level, int64_t index) {
    // A format outside the enumeration's values is refused before any element is built.
    if (!number_formats().contains(level.format))
        return std::unexpected(Error::invalid("Unknown numbering format"));
    int64_t indent = level.indent.value_or(kIndentStep * (index + 1));
    TRY(check_range("start", level.start, kMaxNumberingId));
    TRY(check_range("indent", indent, kMaxNumberingId));
    TRY(check_range("hanging", level.hanging, kMaxNumberingId));
    // A restart may only name this level or a shallower one; at index 2 the values 0, 1 and 2 pass
    // and 3 is refused.
    if (level.restart) TRY(check_range("restart", *level.restart, index));
    // An explicit text wins; otherwise "bullet" gets the bullet character and any other format
    // gets "%N." with N = index + 1, so level 0 gets "%1.".
    std::string text = level.text                 ? *level.text
                       : level.format == "bullet" ? std::string(kBullet)
                                                  : "%" + decimal(index + 1) + ".";
    // Children are appended in a fixed order to a standalone document rather than placed by schema
    // position.
    xml::NodeId lvl = TRY(append(abstract, abstract.root(), "lvl"));
    TRY(set_word_attribute(abstract, lvl, "ilvl", decimal(index)));
    TRY(append_value(abstract, lvl, "start", decimal(level.start)));
    TRY(append_value(abstract, lvl, "numFmt", level.format));
    if (level.restart) TRY(append_value(abstract, lvl, "lvlRestart", decimal(*level.restart)));
    TRY(append_value(abstract, lvl, "lvlText", text));
    TRY(append_value(abstract, lvl, "lvlJc", "left"));
    xml::NodeId ppr = TRY(append(abstract, lvl, "pPr"));
    xml::NodeId tabs = TRY(append(abstract, ppr, "tabs"));
    // The numbering tab stop and the left indent share one value, so the text after the number
    // lines up with the indent.
    xml::NodeId tab = TRY(append_value(abstract, tabs, "tab", "num"));
    TRY(set_word_attribute(abstract, tab, "pos", decimal(indent)));
    xml::NodeId ind = TRY(append(abstract, ppr, "ind"));
    TRY(set_word_attribute(abstract, ind, "left", decimal(indent)));
    TRY(set_word_attribute(abstract, ind, "hanging", decimal(level.hanging)));
    return {};
}

Result<xml::NodeId> definition_id(const xml::Document& document, xml::NodeId num) {
    // The reference must be a single w:abstractNumId; its w:val is then matched against the
    // abstractNumId of the root's w:abstractNum children.
    std::optional<xml::NodeId> reference = TRY(text::unique_child(document, num, "abstractNumId"));
    if (!reference)
        return std::unexpected(Error::invalid("Numbering instance has no abstractNumId"));
    int64_t value = TRY(number(document, *reference, "val"));
    std::optional<xml::NodeId> found =
        TRY(find_id(document, document.root(), "abstractNum", "abstractNumId", value));
    if (!found)
        return std::unexpected(Error::invalid("Abstract numbering definition does not exist"));
    return *found;
}

Result<void> check_level(const xml::Document& document, xml::NodeId num, int64_t level) {
    TRY(check_range("level", level, kMaxLevel));
    std::optional<xml::NodeId> override = TRY(find_id(document, num, "lvlOverride", "ilvl", level));
    // An override defines the level only when it carries its own w:lvl; an override with just a
    // start falls through to the abstract definition.
    if (override && TRY(text::unique_child(document, *override, "lvl"))) return {};
    xml::NodeId abstract = TRY(definition_id(document, num));
    if (TRY(find_id(document, abstract, "lvl", "ilvl", level))) return {};
    // A definition that links to a numbering style has no w:lvl of its own here, so it is reported
    // as unsupported rather than as missing.
    if (TRY(text::unique_child(document, abstract, "numStyleLink")))
        return std::unexpected(Error::unsupported("Linked numbering styles are not resolved"));
    return std::unexpected(Error::invalid("Level is not defined by this numbering instance"));
}

Result<xml::Xml> created(const package::Package& package) {
    // The part is created when it is absent, so a missing part afterwards is treated as fatal.
    std::optional<xml::Xml> part = TRY(part_xml(package, kNumberingClass, true));
    if (!part) panic("numbering part missing after creation");
    return xml::Xml(std::move(*part));
}

}  // namespace

Result<int64_t> number(const xml::Document& document, xml::NodeId node,
                       std::string_view attribute) {
    TRY(document.check(node));
    std::optional<std::string_view> value = word_attribute(document, node, attribute);
    if (!value) return std::unexpected(Error::invalid("Missing " + std::string(attribute)));
    // Surrounding XML whitespace is trimmed, so " 12 " reads as 12.
    std::string_view text = text_util::trim_xml_space(*value);
    // from_chars takes a "-" but not a "+".
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
    int64_t out = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
    // The whole text must be used, so "12a" is refused; overflow shows up as an error code from
    // from_chars and is refused too.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::unexpected(Error::invalid("Invalid " + std::string(attribute)));
    return out;
}

Result<std::optional<xml::NodeId>> find_id(const xml::Document& document, xml::NodeId parent,
                                           std::string_view element, std::string_view attribute,
                                           int64_t value) {
    std::optional<xml::NodeId> found;
    for (xml::NodeId child : TRY(children(document, parent, element))) {
        // A child without the attribute, or with an unreadable one, fails the whole lookup; two
        // children with the value give "Multiple … IDs".
        if (TRY(number(document, child, attribute)) != value) continue;
        if (found)
            return std::unexpected(Error::invalid("Multiple " + std::string(element) + " IDs"));
        found = child;
    }
    return found;
}

Result<int64_t> next_id(const xml::Document& document, xml::NodeId parent, std::string_view element,
                        std::string_view attribute, int64_t start) {
    std::unordered_set<int64_t> used;
    for (xml::NodeId child : TRY(children(document, parent, element)))
        if (word_attribute(document, child, attribute))
            used.insert(TRY(number(document, child, attribute)));
    int64_t value = start;
    while (value <= kMaxNumberingId && used.contains(value)) ++value;
    if (value > kMaxNumberingId) return std::unexpected(range_error(attribute, kMaxNumberingId));
    return value;
}

Result<int64_t> NumberingInstance::id() const {
    xml::XmlRead read = TRY(xml.read());
    return number(*read, node, "numId");
}

Result<xml::NodeId> NumberingInstance::definition() const {
    xml::XmlRead read = TRY(xml.read());
    return definition_id(*read, node);
}

Result<void> NumberingInstance::apply(const xml::Xml& target, xml::NodeId paragraph,
                                      int64_t level) const {
    // The target tree must belong to this instance's package.
    TRY(package.owner(target));
    int64_t num_id;
    {
        xml::XmlRead read = TRY(xml.read());
        TRY(check_level(*read, node, level));
        num_id = TRY(number(*read, node, "numId"));
    }
    return target.edit([&](xml::Document& document) -> Result<void> {
        if (!text::is(document, paragraph, "p"))
            return std::unexpected(Error::invalid("Numbering requires a paragraph"));
        // Duplicates are refused before anything is written.
        if (auto ppr = TRY(text::unique_child(document, paragraph, "pPr")))
            if (auto numpr = TRY(text::unique_child(document, *ppr, "numPr"))) {
                // Without this check, a duplicate numId would surface only after set_value had
                // already written ilvl.
                TRY(text::unique_child(document, *numpr, "ilvl"));
                TRY(text::unique_child(document, *numpr, "numId"));
            }
        xml::NodeId ppr = TRY(ensure(document, paragraph, "pPr"));
        xml::NodeId numpr = TRY(ensure(document, ppr, "numPr"));
        TRY(set_value(document, numpr, "ilvl", decimal(level)));
        TRY(set_value(document, numpr, "numId", decimal(num_id)));
        return {};
    });
}

// Creates a new w:num instead of changing this one, so paragraphs that use the original keep their
// numbering; all steps run in one edit of the part.
Result<NumberingInstance> NumberingInstance::restart(int64_t start, int64_t level) const {
    TRY(check_range("start", start, kMaxNumberingId));
    xml::NodeId copy = TRY(xml.edit([&](xml::Document& document) -> Result<xml::NodeId> {
        TRY(check_level(document, node, level));
        if (auto existing = TRY(find_id(document, node, "lvlOverride", "ilvl", level)))
            TRY(text::unique_child(document, *existing, "startOverride"));
        xml::NodeId root = document.root();
        int64_t num_id = TRY(next_id(document, root, "num", "numId", 1));
        std::optional<int64_t> durable;
        // A new durableId is drawn only when the original has one, so the copy never gains an
        // attribute the original lacked.
        if (word_attribute(document, node, "durableId"))
            durable = TRY(next_id(document, root, "num", "durableId", 1));
        size_t index = TRY(schema::insertion_position(document, root, text::kWordNamespace, "num"));
        // The copy keeps the original's overrides, so an existing override for this level is
        // reused below instead of being added again.
        xml::NodeId copied = TRY(document.copy(node, root, index));
        TRY(set_word_attribute(document, copied, "numId", decimal(num_id)));
        if (durable) TRY(set_word_attribute(document, copied, "durableId", decimal(*durable)));
        std::optional<xml::NodeId> override =
            TRY(find_id(document, copied, "lvlOverride", "ilvl", level));
        if (!override) {
            size_t at = TRY(
                schema::insertion_position(document, copied, text::kWordNamespace, "lvlOverride"));
            override = TRY(document.insert_kind(
                copied, at, xml::NewNode::of(text::word_element("lvlOverride"))));
            TRY(set_word_attribute(document, *override, "ilvl", decimal(level)));
        }
        TRY(set_value(document, *override, "startOverride", decimal(start)));
        return copied;
    }));
    return NumberingInstance{package, xml, copy};
}

Result<NumberingInstance> numbering_add(const package::Package& package,
                                        std::span<const Level> levels) {
    // Between one and kMaxLevels levels are accepted; an empty list is refused.
    if (levels.empty() || levels.size() > kMaxLevels)
        return std::unexpected(Error::invalid("Numbering needs 1\u20139 Level values"));
    // The definition is built and every level is checked before the part is created, so a bad
    // level leaves the package without a new numbering part.
    xml::Document abstract = xml::Document::from_element(text::word_element("abstractNum"));
    TRY(append_value(abstract, abstract.root(), "multiLevelType",
                     levels.size() == 1 ? "singleLevel" : "multilevel"));
    for (size_t i = 0; i < levels.size(); ++i)
        TRY(append_level(abstract, levels[i], static_cast<int64_t>(i)));
    xml::Xml part = TRY(created(package));
    xml::NodeId num = TRY(part.edit([&](xml::Document& document) -> Result<xml::NodeId> {
        xml::NodeId root = document.root();
        if (!document.live(root)) return std::unexpected(xml::stale());
        // Definition ids are counted from 0 and instance ids from 1.
        int64_t abstract_id = TRY(next_id(document, root, "abstractNum", "abstractNumId", 0));
        int64_t num_id = TRY(next_id(document, root, "num", "numId", 1));
        // The id is set on the standalone definition before it is imported into the part.
        TRY(set_word_attribute(abstract, abstract.root(), "abstractNumId", decimal(abstract_id)));
        size_t index =
            TRY(schema::insertion_position(document, root, text::kWordNamespace, "abstractNum"));
        TRY(document.import_at(abstract, abstract.root(), root, index));
        // The position is computed again because importing the definition shifted the root's
        // children.
        index = TRY(schema::insertion_position(document, root, text::kWordNamespace, "num"));
        xml::NodeId added =
            TRY(document.insert_kind(root, index, xml::NewNode::of(text::word_element("num"))));
        TRY(set_word_attribute(document, added, "numId", decimal(num_id)));
        TRY(append_value(document, added, "abstractNumId", decimal(abstract_id)));
        return added;
    }));
    return NumberingInstance{package, part, num};
}

Result<NumberingInstance> numbering_get(const package::Package& package, int64_t ident) {
    std::optional<xml::Xml> part = TRY(part_xml(package, kNumberingClass, false));
    // A missing part gives the same "missing" error as an id with no match.
    if (!part) return std::unexpected(Error::missing(decimal(ident)));
    std::optional<xml::NodeId> found;
    {
        xml::XmlRead read = TRY(part->read());
        if (!read->live(read->root())) return std::unexpected(xml::stale());
        found = TRY(find_id(*read, read->root(), "num", "numId", ident));
    }
    if (!found) return std::unexpected(Error::missing(decimal(ident)));
    return NumberingInstance{package, *part, *found};
}

Result<std::vector<NumberingInstance>> numbering_items(const package::Package& package) {
    std::optional<xml::Xml> part = TRY(part_xml(package, kNumberingClass, false));
    std::vector<NumberingInstance> out;
    // A package without a numbering part has no instances, which is not an error.
    if (!part) return out;
    std::vector<xml::NodeId> nodes;
    {
        xml::XmlRead read = TRY(part->read());
        if (!read->live(read->root())) return std::unexpected(xml::stale());
        nodes = TRY(children(*read, read->root(), "num"));
    }
    out.reserve(nodes.size());
    // The nodes are gathered under the read lock; the handles are made after it ends, in document
    // order.
    for (xml::NodeId node : nodes) out.push_back(NumberingInstance{package, *part, node});
    return out;
}

}  // namespace definitions
