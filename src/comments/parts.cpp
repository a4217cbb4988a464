// The comment parts and identifiers: finding and creating the four parts,
// listing the comments, reading one comment's id and linkage, allocating
// comment, paragraph and durable ids, and building and inserting records.
#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_set>

#include "comments/comments.hpp"
#include "definitions/elements.hpp"
#include "package/part_name.hpp"
#include "package_schema/declared.hpp"
#include "schema/data.hpp"
#include "schema/order.hpp"
#include "text_util/case.hpp"
#include "text_util/chars.hpp"

namespace comments {
namespace {

// Reads and edits the comment-related XML parts of a package, which are held in `Roots` slots
// indexed by part class. `Comments::roots` opens only the parts that already exist, while
// `Roots::ensure` creates a missing part on demand. A `Comment` pairs the package, a part handle
// and a node. Its accessors parse `w:id`, find the comment's last paragraph and paraId, and use
// that paraId to find the matching extended record. Id allocation collects the paraId and
// durableId attributes from every loaded part and picks the lowest unused number. New records are
// built as standalone one-element documents, checked for capacity and schema placement, then
// imported at a computed index inside one `xml.edit` call.
constexpr std::string_view kInvalidId = "Invalid comment ID";
constexpr std::string_view kInvalidLinkage = "Invalid comment linkage ID";
constexpr std::string_view kExhausted = "No available paragraph/durable ID";
constexpr std::string_view kAmbiguousParagraph = "Ambiguous comment paragraph ID";

// The root element of a tree read; Stale when it is missing or dead.
Result<NodeId> root_of(const xml::Document& document) {
    NodeId root = document.root();
    if (!document.live(root) || document.kind(root) != xml::NodeKind::Element)
        return std::unexpected(xml::stale());
    return root;
}

}  // namespace

// `at()` throws `std::out_of_range` for a slot past the table instead of reading out of bounds.
std::string_view part_class(size_t slot) {
    static constexpr std::array<std::string_view, kSlotCount> kClasses = {
        "WordprocessingCommentsPart",
        "WordprocessingCommentsExPart",
        "WordprocessingCommentsIdsPart",
        "WordCommentsExtensiblePart",
    };
    return kClasses.at(slot);
}

std::string_view ns(std::string_view prefix) { return schema::namespace_uri(prefix); }

// A dead or non-element node gives `nullopt` before the document is asked for the attribute.
std::optional<std::string_view> attr(const xml::Document& document, NodeId node,
                                     std::string_view uri, std::string_view local) {
    if (!document.live(node) || document.kind(node) != xml::NodeKind::Element) return std::nullopt;
    return document.attribute(node, uri, local);
}

// Depth-first preorder from `node`. Children are pushed last-to-first so they pop in document
// order, and `found` is overwritten at every `p` visited, so the result is the last `p` in
// document order. For a comment with paragraphs A then B the result is B. Children of non-element
// nodes are never visited.
std::optional<NodeId> last(const xml::Document& document, NodeId node) {
    if (!document.live(node)) return std::nullopt;
    std::optional<NodeId> found;
    std::vector<NodeId> stack{node};
    while (!stack.empty()) {
        NodeId n = stack.back();
        stack.pop_back();
        if (document.kind(n) != xml::NodeKind::Element) continue;
        if (text::is(document, n, "p")) found = n;
        for (auto c = document.last_child(n); c; c = document.previous_sibling(*c))
            stack.push_back(*c);
    }
    return found;
}

// The whole text must be digits in `base` after at most one sign, with no spaces or `0x`. For
// example, `ff` in base 16 gives 255 and a lone `+` gives nullopt. The magnitude is read unsigned
// so that `-9223372036854775808` (magnitude `kMax + 1`) still maps to the int64 minimum.
std::optional<int64_t> parse_integer(std::string_view text, int base) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
    if (!negative) {
        if (magnitude > kMax) return std::nullopt;
        return static_cast<int64_t>(magnitude);
    }
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                 : -static_cast<int64_t>(magnitude);
}

// The key is upper-cased so paraIds compare case-insensitively. A missing paragraph and a missing
// paraId both give the empty string.
std::string paragraph_key(const xml::Document& document, NodeId node) {
    std::optional<NodeId> paragraph = last(document, node);
    if (!paragraph) return {};
    auto value = attr(document, *paragraph, text::kWord2010Namespace, "paraId");
    return value ? text_util::unicode_upper(*value) : std::string();
}

// Every value must parse in the chosen base, otherwise the whole call fails with
// `kInvalidLinkage`. Duplicates collapse in the set, and negative values never block a candidate.
Result<std::string> next_id(std::span<const std::string> values, bool hexadecimal) {
    std::unordered_set<int64_t> used;
    used.reserve(values.size());
    for (const std::string& value : values) {
        std::optional<int64_t> number = parse_integer(value, hexadecimal ? 16 : 10);
        if (!number) return std::unexpected(Error::invalid(kInvalidLinkage));
        used.insert(*number);
    }
    // The search starts at 1 for hex ids and 0 for decimal ones, and returns the lowest unused
    // value. Decimal `{0,1,3}` gives `"2"`; hex `{00000001,00000002}` gives `"00000003"`.
    int64_t candidate = hexadecimal ? 1 : 0;
    while (used.contains(candidate)) ++candidate;  // bounded by the set's size
    if (!hexadecimal) return std::to_string(candidate);
    // Only hex ids have an upper bound; a decimal candidate is returned without a limit check.
    if (candidate > kMaxLinkageId) return std::unexpected(Error::invalid(kExhausted));
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(8, '0');
    // Fills from the rightmost character, one nibble per position, zero-padded to eight uppercase
    // digits: 26 becomes `"0000001A"`.
    for (size_t i = 0; i < 8; ++i)
        out[7 - i] = kDigits[(static_cast<uint64_t>(candidate) >> (4 * i)) & 0xF];
    return out;
}

// Sets the w14 paraId, then makes sure the prefix that `set_attribute_ns` reports is listed in
// `mc:Ignorable`, keeping every existing token in order.
Result<void> paragraph_id(xml::Document& document, NodeId node, std::string_view value) {
    std::string prefix =
        TRY(document.set_attribute_ns(node, text::kWord2010Namespace, "paraId", value, "w14"));
    std::string_view mc = ns("mc");
    std::vector<std::string> tokens;
    if (auto ignorable = document.attribute(node, mc, "Ignorable")) {
        std::string_view rest = *ignorable;
        // Each pass skips leading XML whitespace and takes the next run of non-space characters.
        // Trailing whitespace yields an empty run, which is dropped, and leaves `rest` empty.
        while (!rest.empty()) {
            size_t start = 0;
            while (start < rest.size() && text_util::xml_space(rest[start])) ++start;
            size_t stop = start;
            while (stop < rest.size() && !text_util::xml_space(rest[stop])) ++stop;
            if (stop > start) tokens.emplace_back(rest.substr(start, stop - start));
            rest.remove_prefix(stop);
        }
    }
    // If the prefix is already listed, the attribute is left untouched. Otherwise it is rewritten
    // with single spaces, so `" w15  w16 "` plus `w14` becomes `"w15 w16 w14"`.
    if (std::find(tokens.begin(), tokens.end(), prefix) != tokens.end()) return {};
    tokens.push_back(prefix);
    std::string joined;
    for (const std::string& token : tokens) {
        if (!joined.empty()) joined += ' ';
        joined += token;
    }
    TRY(document.set_attribute_ns(node, mc, "Ignorable", joined, "mc"));
    return {};
}

// Builds a detached document whose root is in `prefix`'s namespace and declares the empty, xml and
// `prefix` bindings. Each attribute is set in that same namespace, and the first failure aborts
// the build.
Result<xml::Document> element(
    std::string_view prefix, std::string_view local,
    std::span<const std::pair<std::string_view, std::string_view>> attributes) {
    std::string uri(ns(prefix));
    xml::Element value;
    value.name = {uri, std::string(local), std::string(prefix)};
    value.namespaces = {
        {"", ""}, {"xml", std::string(xml::kXmlNamespace)}, {std::string(prefix), uri}};
    xml::Document document = xml::Document::from_element(std::move(value));
    for (const auto& [name, text] : attributes)
        TRY(document.set_attribute(document.root(), uri, name, text, prefix));
    return document;
}

// Sums the subtree size of each piece, measured at the parent's depth, plus `extra_slots`. Each
// piece's namespaces are checked for import under `parent` before the total goes to
// `document.capacity`.
Result<void> room_under(const xml::Document& document, NodeId parent, std::span<const Piece> pieces,
                        size_t extra_slots) {
    size_t depth = TRY(document.depth(parent));
    size_t needed = extra_slots;
    for (const Piece& piece : pieces) {
        needed += TRY(piece.document->subtree_size(piece.node, depth));
        TRY(document.check_import_namespaces(*piece.document, piece.node, parent));
    }
    return document.capacity(needed);
}

Result<void> room_for(const xml::Document& document, const xml::Document& record) {
    NodeId root = TRY(root_of(document));
    const Piece pieces[] = {{&record, record.root()}};
    TRY(room_under(document, root, pieces, 0));
    // The refusals of the schema position, which only reads until it has
    // found one.
    xml::NameView name = record.name(record.root());
    auto order = TRY(schema::content_order(document, root));
    // Placement is possible only when the root has a content order that ranks the record's own
    // name.
    bool placed = order && order->slots->contains(schema::ElementName{name.uri, name.local});
    // Every element child needs a rank; a part holds many children of one
    // name, so each name is looked up once per run of equal names.
    std::optional<xml::NameId> ranked;
    // Stops at the first element child whose name the order does not rank. With children `comment,
    // comment, foo` there are two lookups.
    for (auto c = document.first_child(root); placed && c; c = document.next_sibling(*c)) {
        if (document.kind(*c) != xml::NodeKind::Element) continue;
        xml::NameId id = document.name_id(*c);
        if (id == ranked) continue;
        xml::NameView child = document.name(*c);
        placed = order->slots->contains(schema::ElementName{child.uri, child.local});
        ranked = id;
    }
    if (!placed) {
        // The schema's explanation of the unranked content is returned with a hint that the caller
        // can pass an explicit index.
        std::string explanation = TRY(schema::unranked(document, root));
        return std::unexpected(Error::invalid(explanation + "; supply index="));
    }
    return {};
}

Result<size_t> record_position(xml::Document& document, const xml::Document& record) {
    NodeId root = document.root();
    xml::NameView name = record.name(record.root());
    // A part whose element children all share the record's name (the usual
    // case) takes it last: one slot, ties in document order.
    std::optional<xml::NameId> same;
    bool uniform = true;
    // A repeated name id is skipped. Any new id after the first sets `!same` false, so children
    // `c, c, x` end the scan non-uniform. So does a first child whose name differs from the
    // record's.
    for (auto c = document.first_child(root); uniform && c; c = document.next_sibling(*c)) {
        if (document.kind(*c) != xml::NodeKind::Element) continue;
        xml::NameId id = document.name_id(*c);
        if (id == same) continue;
        xml::NameView child = document.name(*c);
        uniform = !same && child.uri == name.uri && child.local == name.local;
        same = id;
    }
    // A part with no element children also counts as uniform, so the record goes at the index past
    // the last child.
    if (uniform) return document.child_count(root);
    // For mixed children, the schema chooses the index from the record's name.
    return schema::insertion_position(document, root, name.uri, name.local);
}

Result<NodeId> append(const xml::Xml& xml, const xml::Document& record) {
    // The record check, placement check, position and import all run against one document state
    // inside a single edit. The first failing step's error is returned from the edit.
    return xml.edit([&](xml::Document& document) -> Result<NodeId> {
        TRY(record.check(record.root()));
        NodeId root = TRY(root_of(document));
        TRY(room_for(document, record));
        size_t index = TRY(record_position(document, record));
        return document.import_at(record, record.root(), root, index);
    });
}

// ---- Roots ----

Result<xml::Xml> Roots::ensure(package::PackageData& data, size_t slot) {
    // A loaded slot is reused. Otherwise the declared part is looked up with creation enabled,
    // loaded, and cached in the slot.
    if (slots[slot]) return tree(slot);
    auto name = TRY(package_schema::declared_uri(data, part_class(slot), true));
    if (!name) panic("declared part creation gave no part");
    xml::Xml handle = TRY(data.load_xml(*name));
    slots[slot] = handle;
    return handle;
}

Result<std::optional<NodeId>> Roots::record(size_t slot, std::string_view prefix,
                                            std::string_view local,
                                            std::optional<std::string_view> value) const {
    // Returns no node when the value is absent or empty, or when the part is not loaded.
    if (!value || value->empty() || !slots[slot]) return std::optional<NodeId>();
    xml::XmlRead read = TRY(tree(slot).read());
    const xml::Document& document = *read;
    NodeId root = TRY(root_of(document));
    std::string_view uri = ns(prefix);
    std::optional<NodeId> found;
    // Only direct element children of the root are checked. Attribute values match ASCII
    // case-insensitively, and a second match fails as ambiguous.
    for (auto c = document.first_child(root); c; c = document.next_sibling(*c)) {
        if (document.kind(*c) != xml::NodeKind::Element) continue;
        auto seen = document.attribute(*c, uri, local);
        if (!seen || !text_util::ascii_iequals(*seen, *value)) continue;
        if (found) return std::unexpected(Error::invalid("Ambiguous " + std::string(local)));
        found = c;
    }
    return found;
}

Result<std::vector<std::string>> Roots::values(std::span<const std::string_view> uris,
                                               std::span<const std::string_view> locals) const {
    std::vector<std::string> out;
    // Visits loaded slots in order, then every element, then every attribute. Any namespace in
    // `uris` paired with any name in `locals` counts, and a dead element id aborts with stale.
    for (const auto& slot : slots) {
        if (!slot) continue;
        xml::XmlRead read = TRY(slot->read());
        const xml::Document& document = *read;
        for (NodeId id : document.element_ids()) {
            if (!document.live(id)) return std::unexpected(xml::stale());
            for (const xml::StoredAttribute& attribute : document.attributes(id)) {
                xml::NameView name = document.name_of(attribute.name);
                if (std::find(uris.begin(), uris.end(), name.uri) == uris.end()) continue;
                if (std::find(locals.begin(), locals.end(), name.local) == locals.end()) continue;
                out.emplace_back(attribute.value.view());
            }
        }
    }
    return out;
}

Result<std::vector<std::string>> Roots::para_ids() const {
    // `paraIdParent` links are collected with the paraIds themselves, in all three namespaces.
    const std::string_view uris[] = {text::kWord2010Namespace, ns("w15"), ns("w16cid")};
    const std::string_view locals[] = {"paraId", "paraIdParent"};
    return values(uris, locals);
}

Result<std::vector<std::string>> Roots::durable_ids() const {
    const std::string_view uris[] = {ns("w16cid"), ns("w16cex")};
    const std::string_view locals[] = {"durableId"};
    return values(uris, locals);
}

// ---- Comments ----

Result<Roots> Comments::roots(const package::Package& package) {
    // Creation is disabled, so a part the package does not declare leaves its slot empty rather
    // than being added.
    Roots roots;
    package::Locked data = TRY(package.lock());
    for (size_t slot = 0; slot < kSlotCount; ++slot) {
        auto name = TRY(package_schema::declared_uri(*data, part_class(slot), false));
        if (name) roots.slots[slot] = TRY(data->load_xml(*name));
    }
    return roots;
}

Result<std::vector<Comment>> Comments::items(const package::Package& package) {
    package::Locked data = TRY(package.lock());
    // A package without a declared comments part gives an empty list instead of an error.
    auto name = TRY(package_schema::declared_uri(*data, part_class(kCommentsSlot), false));
    std::vector<Comment> out;
    if (!name) return out;
    xml::Xml handle = TRY(data->load_xml(*name));
    xml::XmlRead read = TRY(handle.read());
    const xml::Document& document = *read;
    NodeId root = TRY(root_of(document));
    // Only direct children of the root named `comment` become items. Each item shares the part
    // handle.
    for (auto c = document.first_child(root); c; c = document.next_sibling(*c))
        if (text::is(document, *c, "comment")) out.push_back({package, handle, *c});
    return out;
}

Result<Comment> Comments::get(int64_t ident) const {
    // Every comment's id is parsed, so one malformed id fails the lookup even when another comment
    // matches.
    std::vector<Comment> all = TRY(items(package));
    std::optional<Comment> found;
    for (const Comment& comment : all) {
        int64_t id = TRY(comment.id());
        if (id != ident) continue;
        if (found) return std::unexpected(Error::invalid("Ambiguous comment ID"));
        found = comment;
    }
    // No match reports the requested number as missing, and two matches report ambiguity.
    if (!found) return std::unexpected(Error::missing(std::to_string(ident)));
    return std::move(*found);
}

// ---- Comment ----

Result<int64_t> Comment::id() const {
    std::optional<std::string> value = TRY(xml.attribute(node, text::kWordNamespace, "id"));
    // The id is read in decimal, and a sign is accepted. A missing attribute and an unparsable one
    // both give `kInvalidId`.
    std::optional<int64_t> number = value ? parse_integer(*value, 10) : std::nullopt;
    if (!number) return std::unexpected(Error::invalid(kInvalidId));
    return *number;
}

Result<NodeId> Comment::paragraph() const {
    NodeId paragraph = 0;
    std::string key;
    {
        xml::XmlRead read = TRY(xml.read());
        const xml::Document& document = *read;
        TRY(document.check(node));
        std::optional<NodeId> found = last(document, node);
        if (!found) return std::unexpected(Error::unsupported(kNoParagraph));
        paragraph = *found;
        auto value = attr(document, paragraph, text::kWord2010Namespace, "paraId");
        // Without a paraId, the paragraph is returned with no uniqueness check.
        if (!value) return paragraph;
        key = text_util::unicode_upper(*value);
    }
    std::vector<Comment> all = TRY(Comments::items(package));
    bool seen = false;
    // The comment's own paragraph always matches its key, so a second match means another comment
    // shares the paraId. For example, `1a2b` and `1A2B` collide.
    for (const Comment& other : all) {
        xml::XmlRead read = TRY(other.xml.read());
        if (paragraph_key(*read, other.node) != key) continue;
        if (seen) return std::unexpected(Error::invalid(kAmbiguousParagraph));
        seen = true;
    }
    return paragraph;
}

Result<std::optional<NodeId>> Comment::extended(const Roots& roots) const {
    // Returns no record when no extended part is loaded. Otherwise the lookup goes through the
    // last paragraph's paraId, matched against w15 paraId records.
    if (!roots.has(kExtendedSlot)) return std::optional<NodeId>();
    NodeId paragraph = TRY(this->paragraph());
    std::optional<std::string> value =
        TRY(xml.attribute(paragraph, text::kWord2010Namespace, "paraId"));
    if (!value) return std::optional<NodeId>();
    return roots.record(kExtendedSlot, "w15", "paraId", *value);
}

Result<std::string> Comment::text() const {
    // The text is taken from a native story built over the comment node.
    text::Story story = TRY(text::Story::new_native(xml, node, false));
    return story.text_native();
}

Result<std::optional<std::string>> Comment::author() const {
    xml::XmlRead read = TRY(xml.read());
    TRY(read->check(node));
    auto value = read->attribute(node, text::kWordNamespace, "author");
    if (!value) return std::optional<std::string>();
    return std::optional<std::string>(std::string(*value));
}

Result<text::Range> Comment::range() const {
    int64_t ident = TRY(id());
    // The anchors give the main document handle and the start and end markers; the revision value
    // is not used here.
    auto [main, start, end, revision] = TRY(Comments::anchors(package, ident));
    (void)revision;
    NodeId root = 0;
    {
        xml::XmlRead read = TRY(main.read());
        root = TRY(root_of(*read));
    }
    text::Story story = TRY(text::Story::new_native(main, root, false));
    // Both markers are converted to story positions, and the range runs from start to end.
    size_t from = TRY(story.position_native(start));
    size_t to = TRY(story.position_native(end));
    return story.range_native(from, to);
}

}  // namespace comments
