// Adding comments: a new comment with its extension records, built whole
// before anything is written, and its range and reference anchors in the
// main document.
#include <array>
#include <unordered_set>

#include "checks.hpp"
#include "comments/comments.hpp"
#include "definitions/elements.hpp"
#include "revisions/timestamp.hpp"
#include "schema/order.hpp"
#include "text/isolate.hpp"
#include "text/preflight.hpp"
#include "text/runs.hpp"

namespace comments {
namespace {

// Refusal for commentsExtensible without commentsIds: the extensible record needs a durable id,
// which prepare allocates only when commentsIds is present, so present() would otherwise panic.
constexpr std::string_view kExtensibleWithoutIds =
    "commentsExtensible is missing its commentsIds linkage";

// The three elements that carry a comment id in the main document.
bool anchor_name(const xml::Document& document, NodeId id) {
    return text::is(document, id, "commentRangeStart") ||
           text::is(document, id, "commentRangeEnd") || text::is(document, id, "commentReference");
}

// Everything a new comment writes, built before the first write.
struct Draft {
    Roots roots;
    // Zero for absent slots. Checked again by check_writes and insert, so a part moved by another
    // thread after prepare is refused as stale.
    std::array<uint64_t, kSlotCount> revisions{};  // of the present parts when read
    std::string id;
    // Set only when the comment takes part in modern linkage: it is a reply, or the extended, ids
    // or extensible part exists.
    std::optional<std::string> paragraph_id;
    // A reply's parent whose linkage paragraph gets the id allocated for it.
    std::optional<std::string> parent_stamp;
    // Borrowed from the caller and used later by create, so it must outlive that call.
    const Comment* parent = nullptr;
    xml::Document comment;
    // Each of these is built only when its part will receive a record. The comments record is
    // always built.
    std::optional<xml::Document> extended;
    std::optional<xml::Document> ids;
    std::optional<xml::Document> extensible;
};

// Adds the comment ids that anchors of the main document carry; Invalid
// "Invalid comment linkage ID" when one is not a decimal integer.
Result<void> anchor_ids(const xml::Document& document, std::unordered_set<int64_t>& used) {
    // An explicit stack rather than recursion, so a deep tree cannot exhaust the call stack. Only
    // element children are pushed.
    std::vector<NodeId> stack;
    // A dead root gives an empty walk and adds no ids.
    if (document.live(document.root())) stack.push_back(document.root());
    while (!stack.empty()) {
        NodeId node = stack.back();
        stack.pop_back();
        if (anchor_name(document, node))
            if (auto value = document.attribute(node, text::kWordNamespace, "id")) {
                std::optional<int64_t> number = parse_integer(*value, 10);
                // One unparsable anchor id fails the whole census. No id is allocated from a
                // partial set.
                if (!number) return std::unexpected(Error::invalid("Invalid comment linkage ID"));
                used.insert(*number);
            }
        for (auto c = document.first_child(node); c; c = document.next_sibling(*c))
            if (document.kind(*c) == xml::NodeKind::Element) stack.push_back(*c);
    }
    return {};
}

// The census of comment ids in use, read afresh.
Result<void> take_census(const package::Package& package, const Roots& roots, Census& out) {
    out.used.clear();
    out.floor = 0;
    std::vector<Comment> all = TRY(Comments::items(package));
    // Keeps the part's handle, or none, so current() can compare tree identity as well as
    // revision.
    out.part = roots.slots[kCommentsSlot];
    // Revision 0 stands for an absent comments part.
    out.part_revision = 0;
    if (out.part) {
        xml::XmlRead read = TRY(out.part->read());
        out.part_revision = read.revision();
        // Every listed comment must carry a decimal w:id, else the census fails.
        for (const Comment& comment : all) {
            auto value = attr(*read, comment.node, text::kWordNamespace, "id");
            std::optional<int64_t> number = value ? parse_integer(*value, 10) : std::nullopt;
            if (!number) return std::unexpected(Error::invalid("Invalid comment ID"));
            out.used.insert(*number);
        }
    }
    // The main tree is read after the comments part, each under its own read. The recorded
    // revisions are the ones seen at these reads.
    xml::Xml main = TRY(package.main_xml());
    xml::XmlRead read = TRY(main.read());
    TRY(anchor_ids(*read, out.used));
    out.main = main;
    out.main_revision = read.revision();
    out.valid = true;
    return {};
}

// Whether `census` still describes the package's trees.
Result<bool> current(const package::Package& package, const Roots& roots, const Census& census) {
    // Valid only while the same main tree and comments part, compared by state, sit at the
    // recorded revisions. A comments part created since then flips has_value and invalidates the
    // census.
    if (!census.valid || !census.main) return false;
    xml::Xml main = TRY(package.main_xml());
    if (!census.main->same_state(main) || main.revision() != census.main_revision) return false;
    const auto& part = roots.slots[kCommentsSlot];
    if (part.has_value() != census.part.has_value()) return false;
    return !part || (part->same_state(*census.part) && part->revision() == census.part_revision);
}

// The new comment id: the smallest from 0 that no comment of the package and
// no anchor of the main document part carries.
Result<std::string> comment_id(const package::Package& package, const Roots& roots,
                               Census* census) {
    // Without a collection's census, a throwaway census is taken on each call.
    Census fresh;
    std::unique_lock<std::mutex> guard;
    // The census lock spans the whole check, retake and allocation, so callers sharing a census
    // see one consistent set.
    if (census) guard = std::unique_lock(census->mutex);
    Census& taken = census ? *census : fresh;
    if (!TRY(current(package, roots, taken))) {
        taken.valid = false;
        TRY(take_census(package, roots, taken));
    }
    // For example, used {0, 1, 3} with floor 0 gives candidate 2 and floor 2. The id is not
    // reserved here: it enters the set only when advance records the main edit step.
    int64_t candidate = taken.floor;
    while (taken.used.contains(candidate)) ++candidate;  // bounded by the set's size
    // The floor stays at the candidate, not past it, because the candidate is not yet in the set.
    taken.floor = candidate;  // the set only grows while the census holds
    return std::to_string(candidate);
}

// Brings the census forward over an edit step of `xml` that started at
// revision `started` and added comment id `id` (when given); otherwise the
// census is dropped. Called with no tree or package lock held. Another
// edit in between moves the tree past `started` + 1, which the next census
// check sees.
void advance(Census* census, const xml::Xml& xml, bool main, uint64_t started,
             std::optional<int64_t> id) {
    // Any mismatch drops the census instead of patching it: the census is invalid, the tree is a
    // different one, or the tree is not at `started`.
    if (!census) return;
    std::lock_guard guard(census->mutex);
    const std::optional<xml::Xml>& tree = main ? census->main : census->part;
    uint64_t& revision = main ? census->main_revision : census->part_revision;
    if (!census->valid || !tree || !tree->same_state(xml) || revision != started) {
        census->valid = false;
        return;
    }
    // The step counts as exactly one revision. Started at 7, the census is now keyed at 8; if
    // another edit also landed, the tree is at 9 and current() sees the mismatch.
    revision = started + 1;
    // The comments-part step passes no id, because the main step has already recorded the new
    // anchors' id.
    if (id) census->used.insert(*id);
}

// With the view check on: a census still keyed by both trees' present
// revisions must hold exactly the ids a fresh census reads, and no id below
// its floor may be free.
Result<void> check_census(const package::Package& package, Census& census) {
    Roots roots = TRY(Comments::roots(package));
    std::lock_guard guard(census.mutex);
    // A census that is no longer current has nothing to check; the next allocation retakes it.
    if (!TRY(current(package, roots, census))) return {};
    Census fresh;
    TRY(take_census(package, roots, fresh));
    // Both fresh revisions must match, else another edit landed between the two reads and the
    // comparison would mean nothing.
    if (fresh.main_revision != census.main_revision || fresh.part_revision != census.part_revision)
        return {};  // another edit landed meanwhile
    bool floor_used = true;
    // Every id in [0, floor) must be in use. For example, floor 3 needs 0, 1 and 2 in the fresh
    // set.
    for (int64_t k = 0; k < census.floor && floor_used; ++k) floor_used = fresh.used.contains(k);
    if (fresh.used != census.used || !floor_used)
        panic("Carried comment id census differs from the main document and comments parts");
    return {};
}

// The body: one w:p per line, the annotation mark first, the paragraph id
// on the last paragraph.
Result<xml::Document> body(std::string_view text, std::string_view author,
                           std::string_view initials, std::string_view date, std::string_view id,
                           const std::optional<std::string>& paragraph_id) {
    // Attributes are set in this order on w:comment.
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"id", id}, {"author", author}, {"initials", initials}, {"date", date}};
    xml::Document comment = TRY(element("w", "comment", pairs));
    NodeId root = comment.root();
    NodeId paragraph = 0;
    size_t begin = 0;
    // Splits on '\n' only, so '\r' stays in a line. An empty text still gives one paragraph.
    // "a\nb\n" gives three paragraphs, the last of them empty.
    for (bool first = true;; first = false) {
        size_t stop = text.find('\n', begin);
        std::string_view line = text.substr(begin, stop == text.npos ? text.npos : stop - begin);
        paragraph = TRY(comment.add(root, xml::NewNode::of(text::word_element("p"))));
        // Only the first paragraph gets the annotationRef run, placed before that line's text
        // runs.
        if (first) {
            NodeId run = TRY(comment.add(paragraph, xml::NewNode::of(text::word_element("r"))));
            TRY(comment.add(run, xml::NewNode::of(text::word_element("annotationRef"))));
        }
        // The text runs are built in a separate document and appended after whatever the paragraph
        // already holds.
        xml::Document made = TRY(text::run_text(comment, std::nullopt, line));
        TRY(comment.import_at(made, made.root(), paragraph, comment.child_count(paragraph)));
        if (stop == text.npos) break;
        begin = stop + 1;
    }
    // `paragraph` is the last one made, so the linkage id goes on the final paragraph, where
    // last() and paragraph_key look for it.
    if (paragraph_id) TRY(comments::paragraph_id(comment, paragraph, *paragraph_id));
    return comment;
}

Result<Draft> prepare(const package::Package& package, std::string_view text,
                      std::string_view author, std::string_view initials,
                      std::optional<std::string_view> date, const Comment* parent, Census* census) {
    Draft d;
    d.parent = parent;
    // One timestamp serves both w:date and dateUtc, so the two records agree.
    const std::string when = TRY(revisions::timestamp(date));
    d.roots = TRY(Comments::roots(package));
    // Revisions are taken before any further reading. Every later write compares against them.
    for (size_t slot = 0; slot < kSlotCount; ++slot)
        if (d.roots.has(slot)) d.revisions[slot] = d.roots.tree(slot).revision();
    const bool has_ids = d.roots.has(kIdsSlot), has_extensible = d.roots.has(kExtensibleSlot);
    if (has_extensible && !has_ids) return std::unexpected(Error::invalid(kExtensibleWithoutIds));
    // Allocated from the census under its lock. Comment ids are decimal, unlike the hexadecimal
    // linkage ids.
    d.id = TRY(comment_id(package, d.roots, census));
    // Paragraph ids are read only when one is allocated.
    const bool linked = parent || d.roots.has(kExtendedSlot) || has_ids || has_extensible;
    std::vector<std::string> paragraphs;
    // Paragraph ids are gathered across all present parts, so a new one collides with none of
    // them.
    if (linked) paragraphs = TRY(d.roots.para_ids());

    std::optional<std::string> parent_paragraph;
    if (parent) {
        NodeId linkage = TRY(parent->paragraph());
        parent_paragraph = TRY(parent->xml.attribute(linkage, text::kWord2010Namespace, "paraId"));
        // With commentsIds present, the parent's durable mapping is keyed by its paraId, so a
        // parent without one cannot be linked.
        if (!parent_paragraph && has_ids)
            return std::unexpected(
                Error::invalid("Parent comment has incomplete paragraph/durable-ID linkage"));
        // The parent gets a fresh paraId, stamped later inside the comments edit step. It is
        // pushed into the list so the reply's own id differs. For example, existing {00000001}
        // gives the parent 00000002 and the reply 00000003.
        if (!parent_paragraph) {
            parent_paragraph = TRY(next_id(paragraphs, true));
            paragraphs.push_back(*parent_paragraph);
            d.parent_stamp = parent_paragraph;
        } else if (has_ids) {
            // The parent's paraId must map to a durable id, and with commentsExtensible present,
            // that durable id must have a record. record() compares ignoring ASCII case.
            auto mapping = TRY(d.roots.record(kIdsSlot, "w16cid", "paraId", *parent_paragraph));
            if (!mapping)
                return std::unexpected(Error::invalid("Parent comment has no durable-ID mapping"));
            std::optional<std::string> durable =
                TRY(d.roots.tree(kIdsSlot).attribute(*mapping, ns("w16cid"), "durableId"));
            if (has_extensible &&
                !TRY(d.roots.record(kExtensibleSlot, "w16cex", "durableId", durable)))
                return std::unexpected(
                    Error::invalid("Parent comment has no extensible metadata record"));
        }
    }
    if (linked) d.paragraph_id = TRY(next_id(paragraphs, true));

    d.comment = TRY(body(text, author, initials, when, d.id, d.paragraph_id));

    std::optional<std::string> durable;
    // One past the durable ids in use, as eight upper-case hexadecimal digits, allocated only when
    // commentsIds exists.
    if (has_ids) durable = TRY(next_id(TRY(d.roots.durable_ids()), true));
    // A reply gets commentEx even when the package has no extended part. create makes that part
    // before writing.
    if (parent || d.roots.has(kExtendedSlot)) {
        const std::pair<std::string_view, std::string_view> pairs[] = {
            {"paraId", present(d.paragraph_id)}};
        d.extended = TRY(element("w15", "commentEx", pairs));
        if (parent)
            TRY(d.extended->set_attribute(d.extended->root(), ns("w15"), "paraIdParent",
                                          present(parent_paragraph), "w15"));
    }
    if (durable) {
        const std::pair<std::string_view, std::string_view> pairs[] = {
            {"paraId", present(d.paragraph_id)}, {"durableId", *durable}};
        d.ids = TRY(element("w16cid", "commentId", pairs));
    }
    // present(durable) holds here: the check above refuses an extensible part without commentsIds.
    if (has_extensible) {
        const std::pair<std::string_view, std::string_view> pairs[] = {
            {"durableId", present(durable)}, {"dateUtc", when}};
        d.extensible = TRY(element("w16cex", "commentExtensible", pairs));
    }
    return d;
}

// The tree of a present part, unchanged since it was read.
Result<void> unchanged(const xml::Xml& xml, uint64_t revision) {
    // Used inside edit steps, where the tree's current state is compared with the revision
    // recorded at reading.
    if (xml.state().revision != revision) return std::unexpected(Error::stale(kChanged));
    return {};
}

// Every check the writes of `d` and `main` make, before any of them.
Result<void> check_writes(const Draft& d, const MainEdit& main) {
    auto held = [](const std::optional<xml::Document>& record) {
        return record ? &*record : nullptr;
    };
    // Indexed by slot, matching kCommentsSlot through kExtensibleSlot.
    const xml::Document* records[kSlotCount] = {&d.comment, held(d.extended), held(d.ids),
                                                held(d.extensible)};
    for (size_t slot = 0; slot < kSlotCount; ++slot) {
        const xml::Document* record = records[slot];
        // Absent parts are skipped: create makes them empty, and insert checks room inside its own
        // edit step.
        if (!d.roots.has(slot) || !record) continue;
        xml::XmlRead read = TRY(d.roots.tree(slot).read());
        // Each tree is checked against its recorded revision before room is measured, so room_for
        // judges the tree the draft was built from.
        if (read.revision() != d.revisions[slot]) return std::unexpected(Error::stale(kChanged));
        TRY(room_for(*read, *record));
    }
    xml::XmlRead read = TRY(main.main.read());
    // The main plan's selection was taken at this revision, so a moved tree makes the range stale.
    if (read.revision() != main.revision) return std::unexpected(Error::stale(text::kStaleRange));
    return main.room(*read);
}

// Inserts `record` into an existing part (checked against its revision) or
// into one created by this operation.
Result<void> insert(const xml::Xml& xml, const xml::Document& record,
                    std::optional<uint64_t> revision) {
    TRY(xml.edit([&](xml::Document& document) -> Result<void> {
        // No revision means a part created by this operation, which has no recorded revision to
        // compare.
        if (revision) TRY(unchanged(xml, *revision));
        TRY(record.check(record.root()));
        NodeId root = document.root();
        const Piece pieces[] = {{&record, record.root()}};
        // Room is checked again under the edit lock, because check_writes used a separate read.
        TRY(room_under(document, root, pieces, 0));
        size_t index = TRY(record_position(document, record));
        TRY(document.import_at(record, record.root(), root, index));
        return {};
    }));
    return {};
}

}  // namespace

Result<Anchors> anchors(std::string_view id) {
    // The holder is a scratch w:p. Its three children are copied out one by one by node, never the
    // holder itself.
    Anchors out{xml::Document::from_element(text::word_element("p")), 0, 0, 0};
    xml::Document& holder = out.holder;
    auto add = [&](NodeId parent, std::string_view local) -> Result<NodeId> {
        NodeId made = TRY(holder.add(parent, xml::NewNode::of(text::word_element(local))));
        // The run carries no id; its commentReference child does.
        if (local != "r") TRY(holder.set_attribute(made, text::kWordNamespace, "id", id, "w"));
        return made;
    };
    out.start = TRY(add(holder.root(), "commentRangeStart"));
    out.end = TRY(add(holder.root(), "commentRangeEnd"));
    out.run = TRY(add(holder.root(), "r"));
    TRY(add(out.run, "commentReference"));
    return out;
}

Result<std::tuple<xml::Xml, NodeId, NodeId, uint64_t>> Comments::anchors(
    const package::Package& package, int64_t id) {
    xml::Xml main = TRY(package.main_xml());
    xml::XmlRead read = TRY(main.read());
    const xml::Document& document = *read;
    std::vector<NodeId> starts, ends;
    size_t references = 0;
    // Scans all elements, not tree order. Ids compare as integers, so "07" matches 7.
    for (NodeId node : document.element_ids()) {
        if (!document.live(node)) continue;
        auto value = document.attribute(node, text::kWordNamespace, "id");
        if (!value || parse_integer(*value, 10) != id) continue;
        auto local = text::name(document, node);
        if (!local) continue;
        if (*local == "commentRangeStart") starts.push_back(node);
        if (*local == "commentRangeEnd") ends.push_back(node);
        if (*local == "commentReference") ++references;
    }
    // Any count other than exactly one start, one end and one reference is refused, duplicates
    // included.
    if (starts.size() != 1 || ends.size() != 1 || references != 1)
        return std::unexpected(Error::unsupported(kNoAnchor));
    return std::tuple{main, starts.front(), ends.front(), read.revision()};
}

Result<Comment> create(const package::Package& package, std::string_view text,
                       std::string_view author, std::string_view initials,
                       std::optional<std::string_view> date, const Comment* parent,
                       const std::function<Result<MainEdit>(std::string_view id)>& plan,
                       Census* census) {
    // Order matters: draft, then main plan with the new id, then every check, all before the first
    // write.
    Draft d = TRY(prepare(package, text, author, initials, date, parent, census));
    MainEdit main = TRY(plan(d.id));
    TRY(check_writes(d, main));

    // Parts the comment needs that the package lacks, created first: an
    // empty part left by a later failure is harmless, a comment without its
    // part is not.
    std::array<bool, kSlotCount> fresh{};
    {
        package::Locked data = TRY(package.lock());
        // Only the comments and extended parts are ever created here. The ids and extensible
        // records exist only when their parts already do.
        for (size_t slot : {kCommentsSlot, kExtendedSlot}) {
            bool needed = slot == kCommentsSlot || d.extended.has_value();
            if (!needed || d.roots.has(slot)) continue;
            TRY(d.roots.ensure(*data, slot));
            fresh[slot] = true;
        }
    }
    // A part created by this operation skips the staleness check, since no revision of it was
    // recorded.
    auto revision_of = [&](size_t slot) -> std::optional<uint64_t> {
        if (fresh[slot]) return std::nullopt;
        return d.revisions[slot];
    };

    // The census is brought forward after each edit step, never inside one:
    // its mutex is taken before tree locks, never under them.
    bool changed = false;
    // The main edit goes first. If it fails, nothing else is written apart from parts just
    // created.
    TRY(main.main.edit([&](xml::Document& document) -> Result<void> {
        // Rechecked under the edit lock: check_writes read the tree under a separate, earlier
        // read.
        if (main.main.state().revision != main.revision)
            return std::unexpected(Error::stale(text::kStaleRange));
        TRY(main.room(document));
        const uint64_t before = document.mutations();
        TRY(main.apply(document));
        // The census advances only when the step really mutated the tree.
        changed = document.mutations() != before;
        return {};
    }));
    // The new anchors carry the new id and nothing else changed.
    if (changed) advance(census, main.main, true, main.revision, parse_integer(d.id, 10));

    const xml::Xml& part = d.roots.tree(kCommentsSlot);
    uint64_t part_started = 0;
    NodeId made = TRY(part.edit([&](xml::Document& document) -> Result<NodeId> {
        if (auto revision = revision_of(kCommentsSlot)) TRY(unchanged(part, *revision));
        // The revision at the start of this step, the starting point for advance.
        part_started = part.state().revision;
        const uint64_t before = document.mutations();
        NodeId root = document.root();
        const Piece pieces[] = {{&d.comment, d.comment.root()}};
        TRY(room_under(document, root, pieces, 0));
        // The parent's stamp is written in the same step as the reply, so the paraIdParent of
        // commentEx names an id that exists.
        if (d.parent_stamp) {
            TRY(document.check(d.parent->node));
            std::optional<NodeId> linkage = last(document, d.parent->node);
            if (!linkage) return std::unexpected(Error::unsupported(kNoParagraph));
            // Stamps only if the parent's last paragraph still has no paraId.
            if (!attr(document, *linkage, text::kWord2010Namespace, "paraId"))
                TRY(paragraph_id(document, *linkage, *d.parent_stamp));
        }
        size_t index = TRY(record_position(document, d.comment));
        NodeId inserted = TRY(document.import_at(d.comment, d.comment.root(), root, index));
        // `changed` is reused for this step; the main step's value has already been acted on.
        changed = document.mutations() != before;
        return inserted;
    }));
    if (changed) advance(census, part, false, part_started, std::nullopt);

    // Extension records go in last, each in its own edit step and checked against its own recorded
    // revision.
    if (d.extended)
        TRY(insert(d.roots.tree(kExtendedSlot), *d.extended, revision_of(kExtendedSlot)));
    if (d.ids) TRY(insert(d.roots.tree(kIdsSlot), *d.ids, revision_of(kIdsSlot)));
    if (d.extensible)
        TRY(insert(d.roots.tree(kExtensibleSlot), *d.extensible, revision_of(kExtensibleSlot)));
    // Runs after every step, with no tree or census lock held by this code.
    if (census && checks::views()) TRY(check_census(package, *census));
    return Comment{package, part, made};
}

Result<Comment> Comments::add(const text::Range& span, std::string_view text,
                              std::string_view author, std::string_view initials,
                              std::optional<std::string_view> date) const {
    TRY(span.check());
    // The original-text view cannot take anchors.
    if (span.original)
        return std::unexpected(Error::unsupported("Original text view is read-only"));
    xml::Xml main = TRY(package.main_xml());
    // The range must come from this package's main tree, compared by state.
    if (!main.same_state(span.xml))
        return std::unexpected(
            Error::invalid("Comment range must belong to this document main story"));
    text::Selection selection;
    uint64_t revision = 0;
    {
        // The selection is resolved under the same read whose revision must equal the range's, so
        // both describe one tree.
        xml::XmlRead read = TRY(main.read());
        revision = read.revision();
        if (revision != span.revision) return std::unexpected(Error::stale(text::kStaleRange));
        selection = TRY(span.selection(read, false));
    }
    auto plan = [&](std::string_view id) -> Result<MainEdit> {
        // Shared so the room check and the apply step use one scratch document with the same node
        // ids.
        auto made = std::make_shared<Anchors>(TRY(comments::anchors(id)));
        MainEdit edit{main, revision, {}, {}};
        edit.room = [made, selection](const xml::Document& document) -> Result<void> {
            // The budget is how many extra nodes isolating the selection may add, counted into the
            // room check.
            size_t budget = TRY(text::isolation_budget(document, selection, false));
            const xml::Document* holder = &made->holder;
            const Piece pieces[] = {
                {holder, made->start}, {holder, made->end}, {holder, made->run}};
            return room_under(document, selection.paragraph, pieces, budget);
        };
        edit.apply = [made, selection, cache = span.cache,
                      main](xml::Document& document) -> Result<void> {
            // Read before any change, so refresh_after_edit can move the cache from this revision.
            const uint64_t started = main.state().revision;
            const uint64_t before = document.mutations();
            text::Isolated isolated = TRY(text::isolate(document, selection, false));
            NodeId paragraph = isolated.paragraph;
            size_t start = isolated.start_index;
            // The start goes before the first isolated node. The end's position is taken after
            // that insert. For example, start index 2 with nodes at 2 and 3: they shift to 3 and
            // 4, the end goes to 5, the run to 6.
            TRY(document.import_at(made->holder, made->start, paragraph, start));
            size_t at = start;
            if (!isolated.nodes.empty()) at = TRY(document.position(isolated.nodes.back())).second;
            TRY(document.import_at(made->holder, made->end, paragraph, at + 1));
            TRY(document.import_at(made->holder, made->run, paragraph, at + 2));
            // Only this paragraph's children changed: the story's cached
            // projection moves forward with the edit step.
            if (cache)
                text::refresh_after_edit(*cache, document, paragraph, started,
                                         document.mutations() != before ? started + 1 : started);
            return {};
        };
        return edit;
    };
    // The collection's census is passed so allocation can reuse it across adds.
    return create(package, text, author, initials, date, nullptr, plan, census.get());
}

}  // namespace comments
