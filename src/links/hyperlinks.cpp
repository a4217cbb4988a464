/*
 * Lists, adds, retargets and unwraps the hyperlinks of one story, keeping the relationships of the
 * story's owning part in step. owner() names that part and is the relationship source for every
 * lookup, checked against the claimed part when there is one. shell() builds the bare element with
 * either w:anchor or r:id. Adding is split into prepare_add, which checks without touching the
 * tree, and apply_add, one edit step that refuses a moved revision. set_target and remove edit the
 * tree first and then call release, which drops the old relationship only when no attribute of the
 * tree still carries its id.
 */
#include "links/hyperlinks.hpp"

#include "definitions/elements.hpp"
#include "links/names.hpp"
#include "text/isolate.hpp"
#include "text/preflight.hpp"
#include "text/projection.hpp"
#include "xml/parser.hpp"

namespace links {
namespace {

using text::is;

constexpr std::string_view kEmptyTarget = "Hyperlink target requires a nonempty string";
constexpr std::string_view kReadOnly = "Original text view is read-only";

// Transitional and strict hyperlink relationships both count; release leaves a relationship of any
// other type alone, and target() refuses one.
bool hyperlink_type(std::string_view type) {
    return type == kHyperlinkType || type == kStrictHyperlinkType;
}

// None when the element carries no r:id, so it compares equal to an old id that was also none.
std::optional<std::string> rid_of(const xml::Document& document, NodeId element) {
    auto value = document.attribute(element, kRelationshipsNamespace, "id");
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Everything wrapping the covered runs can run out of, checked before
// isolation makes its first change: slots for the isolation and the new
// element, the depth the runs reach one level down, and the namespace
// lists of the runs under the new element (measured on copies).
Result<void> check_room(const xml::Document& document, const text::Selection& selection,
                        const xml::Document& shell) {
    // Isolation may split runs: its slot count, plus one slot for the new w:hyperlink, must be
    // free before anything changes.
    size_t budget = TRY(text::isolation_budget(document, selection, false));
    TRY(document.capacity(budget + 1));
    // The covered runs end up one level deeper, under the new element, so each subtree is measured
    // from the paragraph's depth plus one.
    size_t depth = TRY(document.depth(selection.paragraph));
    text::Projection p = TRY(text::paragraph(document, selection.paragraph, false, false));
    // Copies of the covered runs gather under a scratch copy of the shell, so their namespace
    // declarations are checked as they will stand while the tree stays untouched.
    xml::Document scratch = TRY(shell.subtree(shell.root()));
    auto properties = TRY(text::unique_child(document, selection.paragraph, "pPr"));
    for (const text::Span& span : p.spans) {
        // Spans wholly outside the selection are skipped; a span that only touches one of its
        // edges is still measured.
        if (span.end < selection.start || span.start > selection.end) continue;
        // The paragraph properties never go inside the hyperlink, so they are not measured as
        // covered.
        if (span.node == properties) continue;
        TRY(document.subtree_size(span.node, depth + 1));
        TRY(scratch.import_at(document, span.node, scratch.root(),
                              scratch.child_count(scratch.root())));
    }
    return document.check_import_namespaces(scratch, scratch.root(), selection.paragraph);
}

}  // namespace

// Without a claim, the owner is whatever part holds the story's tree; with one, the claimed part
// must resolve to that same part, so relationships never land on another part.
Result<std::string> Hyperlinks::owner() const {
    std::string name = TRY(package.owner(story.xml));
    if (!claimed) return name;
    std::string stored = TRY(package.resolve_part(*claimed));
    if (stored != name)
        return std::unexpected(Error::invalid("Story does not belong to the claimed package part"));
    return name;
}

Result<std::optional<std::string>> Hyperlinks::find_external(std::string_view source,
                                                             std::string_view target) const {
    package::Locked state = TRY(package.lock());
    // The first relationship from the source to this exact target with a hyperlink type is reused;
    // relationships of other types to the same target are passed over.
    for (const package::Relationship& r : TRY(state->external_relationships(source, target)))
        if (hyperlink_type(r.type)) return std::optional<std::string>(r.id);
    return std::optional<std::string>();
}

Result<std::string> Hyperlinks::external_relationship(std::string_view source,
                                                      std::string_view target) const {
    // An existing relationship is reused, so all hyperlinks of a part that point to one external
    // target share one id; only when none exists is an External one added.
    if (auto found = TRY(find_external(source, target))) return *found;
    package::Locked state = TRY(package.lock());
    return state->add_relationship(source, kHyperlinkType, target, "External", std::nullopt);
}

Result<std::string> Hyperlinks::external_id(std::string_view target,
                                            std::optional<std::string_view> part) const {
    if (target.empty()) return std::unexpected(Error::invalid(kEmptyTarget));
    // An explicit part is resolved and used as the source; otherwise the story's owning part is.
    std::string source = part ? TRY(package.resolve_part(*part)) : TRY(owner());
    return external_relationship(source, target);
}

Result<xml::Document> Hyperlinks::shell(std::string_view target,
                                        std::optional<std::string_view> part) const {
    if (target.empty()) return std::unexpected(Error::invalid(kEmptyTarget));
    xml::Document document = xml::Document::from_element(text::word_element("hyperlink"));
    // A leading '#' marks an internal target: "#Intro" becomes w:anchor="Intro" with no
    // relationship. A lone "#" leaves an empty name, which name_value refuses. Any other target is
    // external and gets an r:id.
    if (target.front() == '#') {
        std::string_view name = target.substr(1);
        TRY(name_value(name));
        TRY(document.set_attribute(document.root(), text::kWordNamespace, "anchor", name, "w"));
        return document;
    }
    std::string id = TRY(external_id(target, part));
    TRY(document.set_attribute(document.root(), kRelationshipsNamespace, "id", id, "r"));
    return document;
}

Result<size_t> Hyperlinks::references(std::string_view id) const {
    xml::XmlRead read = TRY(story.xml.read());
    const xml::Document& document = *read;
    // Elements are counted, not attributes: the break makes an element count once even when two of
    // its attributes hold the id. Any attribute matches, not only r:id.
    size_t count = 0;
    for (NodeId n : document.element_ids())
        for (const xml::StoredAttribute& a : document.attributes(n))
            if (a.value.view() == id) {
                ++count;
                break;
            }
    return count;
}

Result<void> Hyperlinks::release(std::string_view source,
                                 const std::optional<package::Relationship>& old) const {
    // Nothing is removed when there was no relationship or it is not a hyperlink type, and a
    // relationship still named anywhere in this story's tree stays.
    if (!old || !hyperlink_type(old->type)) return {};
    if (TRY(references(old->id)) > 0) return {};
    return package.remove_relationship(source, old->id);
}

Result<std::vector<NodeId>> Hyperlinks::items() const {
    // The claim is checked first, so a mismatched part fails before the tree is read.
    TRY(owner());
    xml::XmlRead read = TRY(story.xml.read());
    const xml::Document& document = *read;
    std::vector<NodeId> out;
    // The story element must still be valid in this tree before it is walked.
    TRY(document.check(story.element));
    auto hyperlink = text::word_named(document, "hyperlink");
    text::walk_elements(document, story.element, [&](NodeId n) {
        if (hyperlink(n)) out.push_back(n);
    });
    return out;
}

Result<PreparedHyperlink> Hyperlinks::prepare_add(const text::Range& span,
                                                  std::string_view target) const {
    text::Selection selection = TRY(links::selection(story, span, false));
    // An empty range is refused here and again in apply_add, where isolation can still yield no
    // nodes.
    if (selection.start == selection.end)
        return std::unexpected(Error::invalid("A hyperlink requires a nonempty text range"));
    TRY(owner());
    // For an external target, this can already add a relationship to the package before any tree
    // edit.
    xml::Document bare = TRY(shell(target, std::nullopt));
    return PreparedHyperlink{selection, span.revision, std::move(bare), span.cache};
}

Result<NodeId> Hyperlinks::apply_add(const PreparedHyperlink& prepared) const {
    const xml::Document& bare = prepared.shell;
    return story.xml.edit([&](xml::Document& document) -> Result<NodeId> {
        // The selection holds for the tree the range was made on only.
        if (story.xml.state().revision != prepared.revision)
            return std::unexpected(Error::stale(text::kStaleRange));
        // Every room check runs before isolate, the first step that changes the tree, so a refusal
        // leaves the tree as it was.
        TRY(check_room(document, prepared.selection, bare));
        // The mutation count taken before the first change goes to refresh_after_edit together
        // with the old revision.
        uint64_t before = document.mutations();
        text::Isolated isolated = TRY(text::isolate(document, prepared.selection, false));
        if (isolated.nodes.empty())
            return std::unexpected(Error::invalid("A hyperlink requires a nonempty text range"));
        // Only the index of the last isolated node is used: the covered children are the
        // paragraph's children from start_index through that index.
        auto [parent, last] = TRY(document.position(isolated.nodes.back()));
        TRY(document.check(isolated.paragraph));
        // The paragraph's properties never go inside the hyperlink: standing
        // among the covered runs, they move in front of it.
        auto properties = TRY(text::unique_child(document, isolated.paragraph, "pPr"));
        std::vector<NodeId> noted;
        bool covers_properties = false;
        // The covered children are collected before any move, because moving them while indexing
        // the paragraph would shift the later indices.
        for (size_t i = isolated.start_index; i <= last; ++i)
            if (auto c = document.child_at(isolated.paragraph, i)) {
                if (c == properties)
                    covers_properties = true;
                else
                    noted.push_back(*c);
            }
        // Example: covered children at 2..4 with w:pPr at 3. The w:pPr moves to index 2, the
        // hyperlink is inserted at 3, and the other two children are appended into it in their old
        // order.
        size_t at = isolated.start_index;
        if (covers_properties) TRY(document.move_node(*properties, isolated.paragraph, at++));
        NodeId made = TRY(document.import_at(bare, bare.root(), isolated.paragraph, at));
        for (NodeId c : noted) TRY(document.move_node(c, made, document.child_count(made)));
        // Only this paragraph changed: the cached projections move forward.
        text::refresh_after_edit({prepared.cache.get(), story.cache.get()}, document,
                                 isolated.paragraph, prepared.revision, before);
        return made;
    });
}

// The tree can change between the two halves; apply_add then fails with Stale rather than using
// the old selection.
Result<NodeId> Hyperlinks::add(const text::Range& span, std::string_view target) const {
    PreparedHyperlink prepared = TRY(prepare_add(span, target));
    return apply_add(prepared);
}

Result<xml::Xml> Hyperlinks::build(std::string_view target,
                                   const std::vector<std::string_view>& children,
                                   std::optional<std::string_view> part) const {
    // Every child is parsed before the shell is built, so malformed input fails before an external
    // relationship can be added.
    std::vector<xml::Document> parsed;
    parsed.reserve(children.size());
    for (std::string_view child : children)
        parsed.push_back(TRY(xml::parse_bytes_limited(child, xml::kMaxXmlBytes, xml::kMaxDepth)));
    xml::Document document = TRY(shell(target, part));
    for (const xml::Document& child : parsed)
        TRY(document.import_at(child, child.root(), document.root(),
                               document.child_count(document.root())));
    return xml::Xml::from_document(std::move(document));
}

// ---- one hyperlink ----

Result<std::optional<package::Relationship>> Hyperlink::relationship() const {
    // No r:id means no relationship. Otherwise the id is looked up among the owning part's
    // relationships, which may still give none.
    auto id = TRY(links.story.xml.attribute(element, kRelationshipsNamespace, "id"));
    if (!id) return std::optional<package::Relationship>();
    std::string source = TRY(links.owner());
    package::Locked state = TRY(links.package.lock());
    return state->relationship(source, *id);
}

Result<std::string> Hyperlink::text() const {
    xml::XmlRead read = TRY(links.story.xml.read());
    TRY(read->check(element));
    // The projection is taken of the hyperlink element itself, in the story's original or current
    // view as the story's flag says.
    text::Projection p = TRY(text::paragraph(*read, element, links.story.original, false));
    return std::move(p.text);
}

Result<std::optional<std::string>> Hyperlink::anchor() const {
    return links.story.xml.attribute(element, text::kWordNamespace, "anchor");
}

Result<std::optional<std::string>> Hyperlink::target() const {
    std::optional<package::Relationship> found = TRY(relationship());
    if (found) {
        if (!hyperlink_type(found->type))
            return std::unexpected(
                Error::invalid("Hyperlink ID references a different relationship type"));
        // An external target is returned as stored. An internal one is resolved against the owning
        // part, and the stored target's '#' suffix, such as "#sec", is appended again.
        if (found->target_mode == "External") return std::optional<std::string>(found->target);
        std::string source = TRY(links.owner());
        std::string part = TRY(links.package.relationship_target(source, found->target));
        size_t hash = found->target.find('#');
        if (hash != std::string::npos) part += found->target.substr(hash);
        return std::optional<std::string>(std::move(part));
    }
    // An r:id whose relationship is gone is reported as missing instead of falling back to the
    // anchor.
    if (TRY(links.story.xml.attribute(element, kRelationshipsNamespace, "id")))
        return std::unexpected(Error::missing("Hyperlink relationship is missing"));
    auto name = TRY(anchor());
    if (!name) return std::optional<std::string>();
    // An internal link comes back in the "#name" form that shell() and set_target accept.
    return std::optional<std::string>("#" + *name);
}

Result<void> Hyperlink::set_target(std::string_view value) const {
    const text::Story& story = links.story;
    if (story.original) return std::unexpected(Error::unsupported(kReadOnly));
    if (value.empty()) return std::unexpected(Error::invalid(kEmptyTarget));
    std::string source = TRY(links.owner());
    std::optional<package::Relationship> old = TRY(relationship());
    // The id this change is decided on: the relationship's own, or the bare attribute when no
    // relationship stands behind it.
    std::optional<std::string> old_id;
    if (old)
        old_id = old->id;
    else
        old_id = TRY(story.xml.attribute(element, kRelationshipsNamespace, "id"));
    // The element must still carry the r:id this change was decided on.
    auto unchanged = [&](const xml::Document& document) -> Result<void> {
        TRY(document.check(element));
        // If another edit changed the r:id after the decision, the step refuses as stale instead
        // of overwriting it.
        if (rid_of(document, element) != old_id) return std::unexpected(xml::stale());
        return {};
    };
    if (value.front() == '#') {
        std::string_view name = value.substr(1);
        TRY(name_value(name));
        TRY(story.xml.edit([&](xml::Document& document) -> Result<void> {
            TRY(unchanged(document));
            // Setting first: it is the step that can refuse.
            TRY(document.set_attribute(element, text::kWordNamespace, "anchor", name, "w"));
            return document.remove_attribute(element, kRelationshipsNamespace, "id");
        }));
        // Release runs after the edit, once the element no longer carries the old id, so the count
        // leaves it out.
        return links.release(source, old);
    }
    std::optional<std::string> chosen = TRY(links.find_external(source, value));
    // The rewrite in place happens only when no relationship to the new target exists yet and the
    // old External one is used by this hyperlink alone. The id is kept, so the release that
    // follows still finds it referenced.
    if (!chosen && old && hyperlink_type(old->type) && old->target_mode == "External" &&
        TRY(links.references(old->id)) == 1) {
        // Rewritten in place under one hold of the package lock; the new
        // target is checked before the old relationship goes, and the old
        // one comes back should the addition still fail.
        package::Locked state = TRY(links.package.lock());
        TRY(state->check_relationship(source, kHyperlinkType, value, "External"));
        // The old relationship goes before the addition because the new one reuses its id.
        TRY(state->remove_relationship(source, old->id));
        Result<std::string> added =
            state->add_relationship(source, kHyperlinkType, value, "External", old->id);
        if (!added) {
            // The old relationship is restored under its own id, so the package is as it was, and
            // then the addition's error is reported.
            TRY(state->add_relationship(source, old->type, old->target, old->target_mode, old->id));
            return std::unexpected(std::move(added).error());
        }
        chosen = *added;
    }
    // In any other case, a relationship for the new target is shared or added; the old one is
    // released after the edit if nothing names it any more.
    if (!chosen) chosen = TRY(links.external_relationship(source, value));
    TRY(story.xml.edit([&](xml::Document& document) -> Result<void> {
        TRY(unchanged(document));
        TRY(document.set_attribute(element, kRelationshipsNamespace, "id", *chosen, "r"));
        // The r:id is set first and any anchor is then dropped, leaving only the external target
        // on the element.
        return document.remove_attribute(element, text::kWordNamespace, "anchor");
    }));
    return links.release(source, old);
}

Result<void> Hyperlink::remove() const {
    const text::Story& story = links.story;
    if (story.original) return std::unexpected(Error::unsupported(kReadOnly));
    std::string source = TRY(links.owner());
    // The relationship is read before the edit so it can be released once the element is gone.
    std::optional<package::Relationship> old = TRY(relationship());
    // The position is read inside the edit step, so it is the one the
    // children move to.
    TRY(story.xml.edit([&](xml::Document& document) -> Result<void> {
        TRY(document.check(element));
        TRY(text::inside(document, story.element, element));
        auto [parent, index] = TRY(document.position(element));
        // Only a hyperlink whose parent is a w:p is unwrapped; any other position is refused
        // before anything changes.
        if (!parent || !is(document, *parent, "p"))
            return std::unexpected(
                Error::unsupported("Only direct paragraph hyperlinks can be unwrapped"));
        TRY(text::context(document, *parent));
        size_t at = index;
        // The children keep their order from the hyperlink's own index onward, and the element is
        // removed after them.
        for (NodeId c : document.children(element)) TRY(document.move_node(c, *parent, at++));
        return document.remove(element);
    }));
    return links.release(source, old);
}

}  // namespace links
