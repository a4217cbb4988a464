// Copying blocks and definitions into entries, and scanning the entries:
// refusing what cannot be carried safely, renumbering identifiers, pulling
// in the styles and numbering definitions that a copy references (each a
// new entry, scanned before the scan that found it goes on), and recording
// bookmarks, internal hyperlink anchors and relationships. Everything here
// changes only entries; the source trees are read, never written.
#include <algorithm>
#include <set>

#include "definitions/elements.hpp"
#include "definitions/numbering.hpp"
#include "importing/state.hpp"
#include "package_schema/declared.hpp"
#include "text/preflight.hpp"
#include "text_util/chars.hpp"

namespace importing {
namespace {

// Structures that a copy cannot carry: their meaning depends on markup
// outside the block or on identities the import does not renumber.
constexpr std::string_view kRefused[] = {
    "sdt",
    "sectPr",
    "object",
    "fldChar",
    "fldSimple",
    "instrText",
    "permStart",
    "permEnd",
    "altChunk",
    "dataBinding",
    "annotationRef",
    "lvlPicBulletId",
    "commentRangeStart",
    "commentRangeEnd",
    "commentReference",
    "footnoteReference",
    "endnoteReference",
};

// The W elements whose w:val names a style.
constexpr std::string_view kStyleReferences[] = {
    "pStyle", "rStyle", "tblStyle", "basedOn", "next", "link", "styleLink", "numStyleLink",
};

// Linear scan; the lists are short and fixed.
template <size_t N>
bool listed(const std::string_view (&names)[N], std::string_view local) {
    for (std::string_view name : names)
        if (name == local) return true;
    return false;
}

// Splits on XML whitespace and never yields empty tokens: "  a  b " gives {"a", "b"}. The tokens
// are views into `text`.
std::vector<std::string_view> split_space(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text_util::xml_space(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !text_util::xml_space(text[i])) ++i;
        if (i > start) tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

// Writes w:val unless the element already holds exactly `value`.
Result<void> set_value(xml::Document& document, NodeId node, std::string_view value) {
    return definitions::set_word_attribute(document, node, "val", value);
}

// An attribute that names a relationship of the source part.
struct RelationshipAttribute {
    // These are owned strings, so rewriting the element's drawing or paragraph ids in later steps
    // cannot change them.
    std::string uri;
    std::string local;
    std::string value;
};

// One entry being scanned: its elements, taken once, and how far the scan
// has come. `resume` marks an element whose reference pulled in a
// definition: once that definition's scan is done, the element's remaining
// steps run.
struct Frame {
    // Index into entries_, whose copy root this frame walks.
    size_t entry = 0;
    std::string source_part;
    // A snapshot taken when the frame opens, so nodes added to the scratch document afterwards are
    // not visited by this frame.
    std::vector<NodeId> elements;
    size_t position = 0;
    bool resume = false;
    std::vector<RelationshipAttribute> attributes;  // of the element at `position`
};

}  // namespace

// Imports the subtree as the last child of the scratch root. It then carries the ancestors'
// mc:Ignorable onto the copy, appends Entry{root, kind} and returns its index. Entries are only
// appended, so earlier indices stay valid.
Result<size_t> Import::copy(const xml::Document& source, NodeId node, Kind kind) {
    xml::Document& copy = scratch_;
    const NodeId root =
        TRY(scratch_.import_at(source, node, scratch_root_, scratch_.child_count(scratch_root_)));
    // Markup-compatibility directives of the ancestors stop applying once
    // the block moves; Ignorable is carried onto the copy, others refused.
    std::set<std::string> inherited;
    // Walks every ancestor from the parent up to the document root.
    for (auto ancestor = source.parent(node); ancestor; ancestor = source.parent(*ancestor)) {
        TRY(source.check(*ancestor));
        for (const xml::StoredAttribute& attribute : source.attributes(*ancestor)) {
            const xml::NameView name = source.name_of(attribute.name);
            if (name.uri != kMarkupCompatibilityNamespace) continue;
            // Any markup-compatibility attribute on an ancestor other than Ignorable fails the
            // whole copy.
            if (name.local != "Ignorable")
                return std::unexpected(Error::unsupported(
                    "Inherited MC directives other than Ignorable are unsupported"));
            const xml::Bindings scope = source.namespaces(*ancestor);
            // Each prefix is resolved in the ancestor's own scope, because the prefix may be bound
            // differently, or not at all, where the copy lands.
            for (std::string_view prefix : split_space(attribute.value.view())) {
                auto uri = xml::namespace_of(scope, prefix);
                if (!uri)
                    return std::unexpected(Error::invalid("Unbound inherited Ignorable prefix"));
                inherited.emplace(*uri);
            }
        }
    }
    // The copy's own Ignorable tokens are kept in order. Each inherited namespace gets a prefix
    // bound on the root, with "imported" as the hint, and is added only if absent. The tokens are
    // then joined by single spaces.
    if (!inherited.empty()) {
        std::vector<std::string> tokens;
        if (auto own = copy.attribute(root, kMarkupCompatibilityNamespace, "Ignorable"))
            for (std::string_view token : split_space(*own)) tokens.emplace_back(token);
        for (const std::string& uri : inherited) {
            std::string prefix = TRY(copy.ensure_namespace(root, uri, "imported"));
            if (std::find(tokens.begin(), tokens.end(), prefix) == tokens.end())
                tokens.push_back(std::move(prefix));
        }
        std::string joined;
        for (const std::string& token : tokens) {
            if (!joined.empty()) joined += ' ';
            joined += token;
        }
        TRY(copy.set_attribute_ns(root, kMarkupCompatibilityNamespace, "Ignorable", joined, "mc"));
    }
    entries_.push_back(Entry{root, kind});
    return entries_.size() - 1;
}

// Loads the source styles or numbering part once per kind and caches it. A missing part is an
// error only when some copied element actually references it.
Result<std::pair<std::string, xml::Xml>> Import::source_definition(Kind kind) {
    if (auto it = source_definitions_.find(kind); it != source_definitions_.end())
        return it->second;
    const std::string_view part_class = kind == Kind::Styles ? kStylesClass : kNumberingClass;
    auto part = TRY(package_schema::declared_uri(*source_, part_class, false));
    if (!part)
        return std::unexpected(Error::invalid("Missing " + std::string(part_class) + " part"));
    xml::Xml tree = TRY(source_->load_xml(*part));
    return source_definitions_.emplace(kind, std::make_pair(*part, std::move(tree))).first->second;
}

// Maps a source style id to a destination id. On first sight it finds the single w:style with that
// styleId, chooses a fresh id, copies the style, then rewrites styleId, drops w:default and
// freshens w:name. A cache hit returns no entry, so an already copied style is not scanned again.
Result<Import::Imported> Import::style(std::optional<std::string_view> value) {
    if (!value) return std::unexpected(Error::invalid("Style reference has no value"));
    const std::string id(*value);
    if (auto it = style_map_.find(id); it != style_map_.end()) return Imported{it->second, {}, {}};
    auto [part, tree] = TRY(source_definition(Kind::Styles));
    size_t entry = 0;
    std::string new_id;
    {
        xml::XmlRead read = TRY(tree.read());
        const xml::Document& document = *read;
        std::optional<NodeId> found;
        for (NodeId child : TRY(document.element_children(document.root()))) {
            if (!text::is(document, child, "style") ||
                definitions::word_attribute(document, child, "styleId") != *value)
                continue;
            // Two source styles with the same id cannot be resolved, so the import is refused.
            if (found) return std::unexpected(Error::invalid("Ambiguous style " + id));
            found = child;
        }
        if (!found) return std::unexpected(Error::invalid("Missing style " + id));
        // For example, with "Heading1" already used in the destination this gives
        // "Heading1_imported1".
        new_id = fresh(id, used_style_ids_, std::nullopt);
        // Entered before the copy is scanned, so references back to this
        // style (cycles through basedOn, next, link) resolve to it.
        style_map_.emplace(id, new_id);
        entry = TRY(copy(document, *found, Kind::Styles));
    }
    xml::Document& copied = scratch_;
    const NodeId root = entries_[entry].node;
    TRY(definitions::set_word_attribute(copied, root, "styleId", new_id));
    // The copy never arrives marked as a default style.
    TRY(copied.remove_attribute(root, text::kWordNamespace, "default"));
    if (auto name = TRY(text::unique_child(copied, root, "name"))) {
        auto old_name = definitions::word_attribute(copied, *name, "val");
        if (!old_name) return std::unexpected(Error::invalid("Style name has no value"));
        // The display name is freshened against destination names and against names taken earlier
        // in this import.
        TRY(set_value(copied, *name, fresh(*old_name, used_style_names_, std::nullopt)));
    }
    return Imported{std::move(new_id), entry, std::move(part)};
}

// Maps a source num or abstractNum id to a newly allocated one and copies its definition on first
// sight. Abstract ids are allocated from 0 and num ids from 1.
Result<Import::Imported> Import::numbering(int64_t old, bool abstract) {
    // A numId of 0 is passed through unchanged without any lookup.
    if (!abstract && old == 0) return Imported{"0", {}, {}};
    std::map<int64_t, std::string>& map = abstract ? abstract_map_ : num_map_;
    if (auto it = map.find(old); it != map.end()) return Imported{it->second, {}, {}};
    const std::string_view element = abstract ? "abstractNum" : "num";
    const std::string_view attribute = abstract ? "abstractNumId" : "numId";
    auto [part, tree] = TRY(source_definition(Kind::Numbering));
    size_t entry = 0;
    std::string new_id;
    {
        xml::XmlRead read = TRY(tree.read());
        const xml::Document& document = *read;
        auto found = TRY(definitions::find_id(document, document.root(), element, attribute, old));
        if (!found)
            return std::unexpected(
                Error::invalid("Missing " + std::string(element) + " numbering definition"));
        new_id = abstract ? TRY(allocate(IdKind::Abstract, false, 0))
                          : TRY(allocate(IdKind::Num, false, 1));
        // Entered before the copy is scanned, so later references to the same id reuse it.
        map.emplace(old, new_id);
        entry = TRY(copy(document, *found, Kind::Numbering));
    }
    xml::Document& copied = scratch_;
    const NodeId root = entries_[entry].node;
    TRY(definitions::set_word_attribute(copied, root, attribute, new_id));
    // durableId is replaced only when the copy carries one.
    if (definitions::word_attribute(copied, root, "durableId"))
        TRY(definitions::set_word_attribute(copied, root, "durableId",
                                            TRY(allocate(IdKind::Durable, false, 1))));
    return Imported{std::move(new_id), entry, std::move(part)};
}

// Renumbers a bookmark start or end. Ids are keyed by (source part, old id), so the start and end
// of one bookmark in one part get the same new id; starts and ends are counted on the shared
// record.
Result<void> Import::bookmark(NodeId node, const std::string& source_part, bool start) {
    xml::Document& document = scratch_;
    const int64_t old = TRY(integer(definitions::word_attribute(document, node, "id"), 10));
    auto key = std::make_pair(source_part, old);
    Bookmark* found = bookmarks_.find(key);
    if (!found)
        found =
            &bookmarks_.insert(key, Bookmark{TRY(allocate(IdKind::Bookmark, false, 1)), {}, 0, 0});
    TRY(definitions::set_word_attribute(document, node, "id", found->new_id));
    if (!start) {
        ++found->ends;
        return {};
    }
    ++found->starts;
    auto name = definitions::word_attribute(document, node, "name");
    // Only starts need a name; a missing or empty name is refused.
    if (!name || name->empty()) return std::unexpected(Error::invalid("Bookmark has no name"));
    std::string old_name(*name);
    // The fresh name is capped at kBookmarkNameCap code points.
    std::string new_name = fresh(old_name, used_bookmark_names_, kBookmarkNameCap);
    TRY(definitions::set_word_attribute(document, node, "name", new_name));
    found->names = std::make_pair(std::move(old_name), std::move(new_name));
    return {};
}

// Walks the entry and every definition it pulls in, depth first. Each element runs refusals,
// captures its relationship attributes and handles main-namespace references (steps 1-2). It then
// renumbers drawing and paragraph ids and records relationships (steps 3-5).
Result<void> Import::scan(size_t first, const std::string& first_part) {
    // An explicit stack: definitions pull in definitions (a chain of
    // basedOn styles, say) as deep as the input makes them.
    std::vector<Frame> stack;
    auto open = [&](size_t entry, std::string part) -> Result<void> {
        stack.push_back(Frame{
            entry, std::move(part), TRY(scratch_.descendants(entries_[entry].node)), 0, false, {}});
        return {};
    };
    TRY(open(first, first_part));
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // An exhausted frame is popped, and the frame below it picks up at the element that opened
        // it.
        if (frame.position == frame.elements.size()) {
            stack.pop_back();
            continue;
        }
        const size_t entry = frame.entry;
        xml::Document& document = scratch_;
        const NodeId node = frame.elements[frame.position];
        const xml::NameView name = document.name(node);

        if (!frame.resume) {
            // 1. Refusals.
            if (auto revision = text::revision_name(document, node))
                return std::unexpected(Error::unsupported("Unsupported imported structure: " +
                                                          std::string(*revision)));
            if (name.uri == kVmlNamespace && name.local == "shape")
                return std::unexpected(
                    Error::unsupported("VML shape identity/dependencies are unsupported"));
            if (name.uri == kDrawingNamespace && (name.local == "stCxn" || name.local == "endCxn"))
                return std::unexpected(
                    Error::unsupported("Drawing connector identities are unsupported"));
            const bool word = name.uri == text::kWordNamespace;
            if (word && listed(kRefused, name.local))
                return std::unexpected(Error::unsupported("Unsupported imported structure: " +
                                                          std::string(name.local)));

            // The relationship attributes as they stand before this element changes.
            frame.attributes.clear();
            // Only attributes in the relationships namespace and o:relid are treated as
            // relationship ids.
            for (const xml::StoredAttribute& attribute : document.attributes(node)) {
                const xml::NameView attribute_name = document.name_of(attribute.name);
                if (attribute_name.uri == kRelationshipsNamespace ||
                    (attribute_name.uri == kOfficeNamespace && attribute_name.local == "relid"))
                    frame.attributes.push_back({std::string(attribute_name.uri),
                                                std::string(attribute_name.local),
                                                std::string(attribute.value.view())});
            }

            // 2. References, identifiers and markers of the main namespace.
            if (word) {
                const std::string_view local = name.local;
                auto value = definitions::word_attribute(document, node, "val");
                std::optional<Imported> imported;
                if (listed(kStyleReferences, local)) {
                    // A missing w:val is refused inside style().
                    imported = TRY(style(value));
                } else if (local == "numId" || local == "abstractNumId") {
                    imported = TRY(numbering(TRY(integer(value, 10)), local == "abstractNumId"));
                } else if (local == "nsid") {
                    // Every nsid gets a new value, written as eight hex digits.
                    TRY(set_value(document, node, TRY(allocate(IdKind::Nsid, true, 1))));
                } else if (local == "bookmarkStart" || local == "bookmarkEnd") {
                    TRY(bookmark(node, frame.source_part, local == "bookmarkStart"));
                } else if (local == "hyperlink") {
                    // A hyperlink with r:id is handled through its relationship attribute. One
                    // with only w:anchor is recorded as an anchor instead.
                    if (!document.attribute(node, kRelationshipsNamespace, "id"))
                        if (auto anchor = definitions::word_attribute(document, node, "anchor"))
                            anchors_.push_back(Anchor{node, std::string(*anchor)});
                }
                if (imported) {
                    TRY(set_value(document, node, imported->id));
                    if (imported->entry) {
                        // The definition is scanned completely before this
                        // element's remaining steps.
                        frame.resume = true;
                        // open() may reallocate `stack`, which leaves `frame` dangling. So resume
                        // is set before the call, and the loop re-reads stack.back() after
                        // `continue`. Because `position` has not moved, the element comes back
                        // with resume set, skips steps 1-2 and runs steps 3-5.
                        TRY(open(*imported->entry, std::move(imported->source_part)));
                        continue;
                    }
                }
            }
        }
        // Cleared so the next element starts again at step 1.
        frame.resume = false;

        // 3. Drawing ids.
        if ((name.uri == kPictureNamespace && name.local == "cNvPr") ||
            (name.uri == kWordDrawingNamespace && name.local == "docPr"))
            TRY(document.set_attribute(node, "", "id", TRY(allocate(IdKind::Drawing, false, 1)),
                                       std::nullopt));
        // 4. Paragraph ids.
        if (document.attribute(node, text::kWord2010Namespace, "paraId"))
            TRY(document.set_attribute(node, text::kWord2010Namespace, "paraId",
                                       TRY(allocate(IdKind::Paragraph, true, 1)), std::nullopt));
        // 5. Relationship attributes.
        for (const RelationshipAttribute& attribute : frame.attributes)
            TRY(relationship(entry, node, frame.source_part, attribute.uri, attribute.local,
                             attribute.value));
        ++frame.position;
    }
    return {};
}

}  // namespace importing
