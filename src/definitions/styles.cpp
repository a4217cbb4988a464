/*
 * Reads, looks up, adds and applies the w:style definitions of a package's styles part. Each
 * lookup takes a read lock on the part's shared tree and finds w:style children of the root,
 * either by w:styleId or by the w:val of a unique w:name child. It returns a Style holding the
 * package, the part handle and the node id, and the lock is released before that Style goes back
 * to the caller. style_add validates under a read lock, builds the new element in a detached
 * document, then checks the id again under the write lock before importing. Style::apply writes
 * the style id into the reference child that style_target picks for the style's kind.
 */
#include "definitions/styles.hpp"

#include "definitions/elements.hpp"
#include "schema/order.hpp"
#include "xml/parser.hpp"

namespace definitions {
namespace {

// Kind assumed for a w:style without w:type, so such a style counts as a paragraph style both in
// kind() and in style_add's same-kind check against a base.
constexpr std::string_view kDefaultKind = "paragraph";

// The w:style children of the root, in document order; Stale for a dead root.
Result<std::vector<xml::NodeId>> styles(const xml::Document& document) {
    // A dead root gives Stale rather than an empty list, so callers can tell a discarded tree from
    // a part with no styles.
    if (!document.live(document.root())) return std::unexpected(xml::stale());
    return children(document, document.root(), "style");
}

// The value is not checked against the three known kinds here; style_target does that where it
// matters.
std::string_view kind_of(const xml::Document& document, xml::NodeId style) {
    return word_attribute(document, style, "type").value_or(kDefaultKind);
}

// Property fragments are caller-supplied text, so they are parsed under the same size and depth
// limits as whole parts.
Result<xml::Document> parse_fragment(std::string_view bytes) {
    return xml::parse_bytes_limited(bytes, xml::kMaxXmlBytes, xml::kMaxDepth);
}

// A w:pPr or w:rPr holding a copy of each fragment's document element.
Result<void> append_fragments(xml::Document& style, std::string_view local,
                              std::span<const std::string_view> fragments) {
    // No fragments means no empty w:pPr or w:rPr is added to the style.
    if (fragments.empty()) return {};
    // The holder goes after the root's existing children, so the caller's order of calls (pPr
    // before rPr in style_add) decides their order.
    xml::NodeId holder = TRY(append(style, style.root(), local));
    for (std::string_view bytes : fragments) {
        xml::Document fragment = TRY(parse_fragment(bytes));
        // Each fragment's root lands at the current end of the holder, keeping the given order; a
        // parse failure returns early and only the detached document is affected.
        TRY(style.import_at(fragment, fragment.root(), holder, style.child_count(holder)));
    }
    return {};
}

}  // namespace

// Maps a kind to the element it applies to, that element's properties child and the reference
// inside it; e.g. "character" gives r, rPr, rStyle, so apply writes w:r/w:rPr/w:rStyle/@w:val. Any
// other string, the empty one included, is Invalid.
Result<StyleTarget> style_target(std::string_view kind) {
    if (kind == "paragraph") return StyleTarget{"p", "pPr", "pStyle"};
    if (kind == "character") return StyleTarget{"r", "rPr", "rStyle"};
    if (kind == "table") return StyleTarget{"tbl", "tblPr", "tblStyle"};
    return std::unexpected(Error::invalid("Style kind must be paragraph, character or table"));
}

Result<xml::NodeId> style_lookup(const xml::Document& document, std::string_view style_id) {
    std::optional<xml::NodeId> found;
    // All styles are scanned instead of stopping at the first match, so a duplicated id is
    // reported as Invalid rather than one copy being picked silently.
    for (xml::NodeId style : TRY(styles(document))) {
        // A style without w:styleId compares unequal to the wanted id and is skipped.
        if (word_attribute(document, style, "styleId") != std::optional(style_id)) continue;
        if (found) return std::unexpected(Error::invalid("Multiple style IDs"));
        found = style;
    }
    if (!found) return std::unexpected(Error::missing(std::string(style_id)));
    return *found;
}

// Reads under the part's read lock after checking the node; an absent w:styleId is success with no
// value, not an error.
Result<std::optional<std::string>> Style::id() const {
    xml::XmlRead read = TRY(xml.read());
    TRY(read->check(node));
    auto value = word_attribute(*read, node, "styleId");
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Same lock and node check as id(); an absent w:type yields "paragraph" through kind_of.
Result<std::string> Style::kind() const {
    xml::XmlRead read = TRY(xml.read());
    TRY(read->check(node));
    return std::string(kind_of(*read, node));
}

Result<std::optional<std::string>> Style::name() const {
    xml::XmlRead read = TRY(xml.read());
    // No w:name child gives no value; a w:name without w:val gives no value as well.
    std::optional<xml::NodeId> child = TRY(text::unique_child(*read, node, "name"));
    if (!child) return std::nullopt;
    auto value = word_attribute(*read, *child, "val");
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Kind and id are each read under their own read lock, released before target.edit starts, and the
// edit then works on the target tree alone.
Result<void> Style::apply(const xml::Xml& target, xml::NodeId id) const {
    TRY(package.owner(target));
    std::string style_kind = TRY(kind());
    std::optional<std::string> style_id = TRY(this->id());
    // An empty id is refused too, since w:val="" would refer to no style.
    if (!style_id || style_id->empty())
        return std::unexpected(Error::invalid("Style has no styleId"));
    // Fails for a stored w:type outside the three kinds, before the target is touched.
    StyleTarget names = TRY(style_target(style_kind));
    return target.edit([&](xml::Document& document) -> Result<void> {
        // The target element must match the kind; e.g. a character style applied to a w:p fails
        // with "character style requires a w:r".
        if (text::name(document, id) != std::optional(names.element))
            return std::unexpected(
                Error::invalid(style_kind + " style requires a w:" + std::string(names.element)));
        xml::NodeId properties = TRY(ensure(document, id, names.properties));
        xml::NodeId reference = TRY(ensure(document, properties, names.reference));
        // E.g. a paragraph style with id Heading1 applied to a w:p leaves w:pPr/w:pStyle with
        // w:val="Heading1".
        return set_word_attribute(document, reference, "val", *style_id);
    });
}

Result<Style> style_add(const package::Package& package, std::string_view style_id,
                        std::optional<std::string_view> display_name, std::string_view kind,
                        std::optional<std::string_view> based_on,
                        std::span<const std::string_view> paragraph,
                        std::span<const std::string_view> run) {
    // Checks run in order: nonempty id, known kind, then under a read lock of an existing part the
    // id is unused and any base exists with the same kind.
    if (style_id.empty())
        return std::unexpected(Error::invalid("style_id requires a nonempty string"));
    TRY(style_target(kind));
    // false: the part is not created here, so failed validation leaves the package without a new
    // styles part.
    std::optional<xml::Xml> part = TRY(part_xml(package, kStylesClass, false));
    if (part) {
        xml::XmlRead read = TRY(part->read());
        for (xml::NodeId style : TRY(styles(*read)))
            if (word_attribute(*read, style, "styleId") == std::optional(style_id))
                return std::unexpected(Error::invalid("Style ID already exists"));
        if (based_on) {
            // Missing for an unknown base, Invalid when the base id is duplicated.
            xml::NodeId base = TRY(style_lookup(*read, *based_on));
            if (kind_of(*read, base) != kind)
                return std::unexpected(Error::invalid("Base style must have the same kind"));
        }
    } else if (based_on) {
        // Without a styles part no base can exist, so the base id is reported as Missing.
        return std::unexpected(Error::missing(std::string(*based_on)));
    }
    // Run fragments are allowed for any kind; paragraph fragments only for paragraph and table
    // styles.
    if (kind == "character" && !paragraph.empty())
        return std::unexpected(Error::invalid("Character styles cannot have paragraph properties"));

    // The element is built detached and outside any lock, so fragment parse errors surface before
    // the package changes.
    xml::Document built = xml::Document::from_element(text::word_element("style"));
    xml::NodeId root = built.root();
    TRY(built.set_attribute_ns(root, text::kWordNamespace, "type", kind, "w"));
    TRY(built.set_attribute_ns(root, text::kWordNamespace, "styleId", style_id, "w"));
    TRY(built.set_attribute_ns(root, text::kWordNamespace, "customStyle", "1", "w"));
    // The display name defaults to the id; e.g. id "Quote1" with no display name gets w:name
    // w:val="Quote1".
    TRY(append_value(built, root, "name", display_name.value_or(style_id)));
    if (based_on) TRY(append_value(built, root, "basedOn", *based_on));
    TRY(append_fragments(built, "pPr", paragraph));
    TRY(append_fragments(built, "rPr", run));

    if (!part) {
        // The part is created only now, after every input has been checked and the element built.
        part = TRY(part_xml(package, kStylesClass, true));
        // create=true yielding no part is an internal fault, not an input error.
        if (!part) panic("styles part missing after creation");
    }
    xml::NodeId node = TRY(part->edit([&](xml::Document& document) -> Result<xml::NodeId> {
        xml::NodeId parent = document.root();
        if (!document.live(parent)) return std::unexpected(xml::stale());
        // The checks above ran under a read lock released since; a style of
        // this id added in between must still be refused.
        for (xml::NodeId style : TRY(children(document, parent, "style")))
            if (word_attribute(document, style, "styleId") == std::optional(style_id))
                return std::unexpected(Error::invalid("Style ID already exists"));
        // The schema's child order of the root decides the index, rather than appending at the
        // end.
        size_t index =
            TRY(schema::insertion_position(document, parent, text::kWordNamespace, "style"));
        return document.import_at(built, built.root(), parent, index);
    }));
    return Style{package, *part, node};
}

// Missing with the id both when there is no styles part and when no style has that id, so callers
// can handle the two alike.
Result<Style> style_get(const package::Package& package, std::string_view style_id) {
    std::optional<xml::Xml> part = TRY(part_xml(package, kStylesClass, false));
    if (!part) return std::unexpected(Error::missing(std::string(style_id)));
    xml::NodeId node;
    {
        xml::XmlRead read = TRY(part->read());
        node = TRY(style_lookup(*read, style_id));
    }
    return Style{package, *part, node};
}

// Matches the display name exactly and, when given, the kind; a style without w:name is skipped,
// two matches are Invalid, and none is success with no value, unlike style_get's Missing.
Result<std::optional<Style>> style_find(const package::Package& package,
                                        std::string_view display_name,
                                        std::optional<std::string_view> kind) {
    std::optional<xml::Xml> part = TRY(part_xml(package, kStylesClass, false));
    if (!part) return std::nullopt;
    std::optional<xml::NodeId> found;
    {
        xml::XmlRead read = TRY(part->read());
        for (xml::NodeId style : TRY(styles(*read))) {
            std::optional<xml::NodeId> name = TRY(text::unique_child(*read, style, "name"));
            if (!name || word_attribute(*read, *name, "val") != std::optional(display_name))
                continue;
            if (kind && kind_of(*read, style) != *kind) continue;
            if (found) return std::unexpected(Error::invalid("Multiple style names"));
            found = style;
        }
    }
    if (!found) return std::nullopt;
    return Style{package, *part, *found};
}

Result<std::vector<Style>> style_items(const package::Package& package) {
    // No styles part gives an empty list, not an error.
    std::optional<xml::Xml> part = TRY(part_xml(package, kStylesClass, false));
    std::vector<Style> out;
    if (!part) return out;
    std::vector<xml::NodeId> nodes;
    {
        xml::XmlRead read = TRY(part->read());
        nodes = TRY(styles(*read));
    }
    out.reserve(nodes.size());
    for (xml::NodeId node : nodes) out.push_back(Style{package, *part, node});
    return out;
}

}  // namespace definitions
