// Deleting comments: a comment with every reply below it, their records in
// the three extension parts and their anchors in the main document part.
// Everything is found and checked first; the writes then only remove.
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "comments/comments.hpp"
#include "definitions/elements.hpp"
#include "package_schema/stories.hpp"
#include "text_util/case.hpp"

namespace comments {
namespace {

// Local names of the elements that mark where a comment sits in a story: the range start, the
// range end and the reference.
constexpr std::string_view kAnchorNames[] = {"commentRangeStart", "commentRangeEnd",
                                             "commentReference"};

// True when node has one of the anchor names and a w:id that parses as a base-10 integer found in
// ids; a missing or unparsable id never matches, so anchors of other comments stay.
bool is_anchor(const xml::Document& document, NodeId node, const std::unordered_set<int64_t>& ids) {
    auto local = text::name(document, node);
    if (!local || std::find(std::begin(kAnchorNames), std::end(kAnchorNames), *local) ==
                      std::end(kAnchorNames))
        return false;
    auto value = document.attribute(node, text::kWordNamespace, "id");
    if (!value) return false;
    std::optional<int64_t> number = parse_integer(*value, 10);
    return number && ids.contains(*number);
}

// Removes `nodes` from the tree of `xml` in order, after making sure the
// tree is the one they were found in.
Result<void> remove_all(const xml::Xml& xml, uint64_t revision, const std::vector<NodeId>& nodes) {
    // Every node is checked before any is removed, so a stale node fails the edit before the tree
    // is partly changed; a revision that moved since the caller read it fails as stale too.
    return xml.edit([&](xml::Document& document) -> Result<void> {
        if (xml.state().revision != revision) return std::unexpected(Error::stale(kChanged));
        for (NodeId node : nodes) TRY(document.check(node));
        for (NodeId node : nodes) TRY(document.remove(node));
        return {};
    });
}

}  // namespace

// Records the revision of each present slot before anything is read, so the later removals from
// those trees fail as stale if another write lands in between; absent slots keep zero.
Result<size_t> Comment::erase() const {
    Roots roots = TRY(Comments::roots(package));
    std::array<uint64_t, kSlotCount> revisions{};
    for (size_t slot = 0; slot < kSlotCount; ++slot)
        if (roots.has(slot)) revisions[slot] = roots.tree(slot).revision();
    std::vector<Comment> all = TRY(Comments::items(package));

    // Maps each comment's paragraph key to its index in all; comments without a key are left out,
    // and two comments sharing a key fail the whole erase, since replies found by key would be
    // ambiguous.
    std::unordered_map<std::string, size_t> by_paragraph;
    for (size_t i = 0; i < all.size(); ++i) {
        std::string key;
        {
            xml::XmlRead read = TRY(all[i].xml.read());
            key = paragraph_key(*read, all[i].node);
        }
        if (key.empty()) continue;
        if (!by_paragraph.emplace(std::move(key), i).second)
            return std::unexpected(Error::invalid("Ambiguous comment paragraph ID"));
    }

    // Maps an uppercased paraIdParent to the uppercased paraIds of the commentEx records pointing
    // at it; a record with no paraId adds an empty string, which never matches by_paragraph and so
    // later fails as reply metadata with no body.
    std::unordered_map<std::string, std::vector<std::string>> by_parent;
    if (roots.has(kExtendedSlot)) {
        xml::XmlRead read = TRY(roots.tree(kExtendedSlot).read());
        const xml::Document& document = *read;
        NodeId root = document.root();
        if (!document.live(root)) return std::unexpected(xml::stale());
        std::string_view w15 = ns("w15");
        for (auto c = document.first_child(root); c; c = document.next_sibling(*c)) {
            if (document.kind(*c) != xml::NodeKind::Element) continue;
            xml::NameView name = document.name(*c);
            if (name.uri != w15 || name.local != "commentEx") continue;
            auto parent = document.attribute(*c, w15, "paraIdParent");
            if (!parent) continue;
            auto own = document.attribute(*c, w15, "paraId");
            by_parent[text_util::unicode_upper(*parent)].push_back(
                own ? text_util::unicode_upper(*own) : std::string());
        }
    }

    // Breadth-first walk: replies are appended to work while it is being read, so it is indexed
    // rather than iterated, and current is a copy because push_back can move the elements.
    std::vector<Comment> work{*this};
    std::unordered_set<int64_t> ids;
    std::array<std::vector<NodeId>, kSlotCount> records;
    for (size_t i = 0; i < work.size(); ++i) {
        const Comment current = work[i];
        // A comment met twice means the reply links loop or repeat, and the erase is refused
        // before anything is written.
        int64_t id = TRY(current.id());
        if (!ids.insert(id).second)
            return std::unexpected(Error::invalid("Cyclic or duplicate comment reply linkage"));
        std::string key;
        {
            xml::XmlRead read = TRY(current.xml.read());
            TRY(read->check(current.node));
            key = paragraph_key(*read, current.node);
        }
        if (auto found = by_parent.find(key); found != by_parent.end())
            for (const std::string& reply : found->second) {
                auto body = by_paragraph.find(reply);
                if (body == by_paragraph.end())
                    return std::unexpected(Error::invalid("Reply metadata has no comment body"));
                work.push_back(all[body->second]);
            }
        // The extended record and the ids mapping are found by paraId, the extensible record only
        // through the mapping's durableId; a part that exists but lacks the record fails the
        // erase.
        auto extended = TRY(roots.record(kExtendedSlot, "w15", "paraId", key));
        auto mapping = TRY(roots.record(kIdsSlot, "w16cid", "paraId", key));
        if (!mapping && roots.has(kIdsSlot))
            return std::unexpected(Error::invalid("Comment has no durable-ID mapping"));
        std::optional<std::string> durable;
        if (mapping) {
            durable = TRY(roots.tree(kIdsSlot).attribute(*mapping, ns("w16cid"), "durableId"));
            // The record found by durableId is not kept; only a failure of this lookup matters
            // here.
            if (durable) TRY(roots.record(kIdsSlot, "w16cid", "durableId", *durable));
        }
        std::optional<NodeId> extensible;
        if (durable)
            extensible = TRY(roots.record(kExtensibleSlot, "w16cex", "durableId", *durable));
        if (!extensible && roots.has(kExtensibleSlot))
            return std::unexpected(Error::invalid("Comment has no extensible metadata record"));
        if (extended) records[kExtendedSlot].push_back(*extended);
        if (mapping) records[kIdsSlot].push_back(*mapping);
        if (extensible) records[kExtensibleSlot].push_back(*extensible);
    }

    // Story parts other than the main one are scanned under the package lock, and any anchor of
    // these ids there refuses the erase before any write; the lock ends with this block.
    xml::Xml main = TRY(package.main_xml());
    {
        package::Locked data = TRY(package.lock());
        auto stories = TRY(package_schema::story_nodes(*data));
        for (const auto& [part, root] : stories) {
            xml::Xml handle = TRY(data->load_xml(part));
            if (handle.same_state(main)) continue;
            xml::XmlRead read = TRY(handle.read());
            for (NodeId node : TRY(read->descendants(root)))
                if (is_anchor(*read, node, ids))
                    return std::unexpected(Error::unsupported(
                        "Comment anchors outside the main part are unsupported"));
        }
    }

    // Anchors are collected first and removed afterwards, and a node already gone by then is
    // skipped.
    TRY(main.edit([&](xml::Document& document) -> Result<void> {
        std::vector<NodeId> anchors;
        for (NodeId node : document.element_ids())
            if (is_anchor(document, node, ids)) anchors.push_back(node);
        for (NodeId node : anchors) {
            if (!document.live(node)) continue;
            // A reference sits inside a run; when removing it leaves that w:r with no children and
            // no attributes, the empty run goes too.
            const bool reference = text::is(document, node, "commentReference");
            std::optional<NodeId> holder = document.parent(node);
            TRY(document.remove(node));
            if (reference && holder && text::is(document, *holder, "r") &&
                document.child_count(*holder) == 0 && document.attributes(*holder).empty())
                TRY(document.remove(*holder));
        }
        return {};
    }));
    // Extension records go after the anchors, each part checked against the revision recorded at
    // the start.
    for (size_t slot : {kExtendedSlot, kIdsSlot, kExtensibleSlot})
        if (!records[slot].empty())
            TRY(remove_all(roots.tree(slot), revisions[slot], records[slot]));
    std::vector<NodeId> bodies;
    bodies.reserve(work.size());
    for (const Comment& comment : work) bodies.push_back(comment.node);
    // Comment bodies go last; the start revision is used only when this comment's tree is the
    // comments slot tree, otherwise its current revision.
    TRY(remove_all(xml,
                   roots.has(kCommentsSlot) && xml.same_state(roots.tree(kCommentsSlot))
                       ? revisions[kCommentsSlot]
                       : xml.revision(),
                   bodies));
    // For a comment with two replies, one of which has a reply of its own, work holds four
    // comments and 4 is returned.
    return work.size();
}

// Climbs parent links to the root, refusing a loop through the seen ids, then erases from the root
// so the count covers the whole thread; a comment without a parent erases itself.
Result<size_t> Comment::erase_thread() const {
    std::unordered_set<int64_t> seen;
    Comment current = *this;
    while (true) {
        int64_t id = TRY(current.id());
        if (!seen.insert(id).second)
            return std::unexpected(Error::invalid("Cyclic comment reply linkage"));
        std::optional<Comment> parent = TRY(current.parent());
        if (!parent) return current.erase();
        current = std::move(*parent);
    }
}

}  // namespace comments
