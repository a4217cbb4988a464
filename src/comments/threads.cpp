// Threads: replies nested inside their parent's anchors, the done flag of a
// comment's extended record, and the parent and direct replies of a
// comment, linked by paragraph ids compared without regard to ASCII case.
#include <unordered_set>

#include "comments/comments.hpp"
#include "definitions/elements.hpp"
#include "package/part_name.hpp"
#include "schema/order.hpp"
#include "text_util/case.hpp"

namespace comments {
namespace {

// Only the exact strings "1", "on" and "true" count as done; an absent attribute or any other
// value, such as "True" or "0", reads as not done.
bool done(std::optional<std::string_view> value) {
    return value && (*value == "1" || *value == "on" || *value == "true");
}

// Writes w15:done as "1" or "0" with the w15 prefix in one edit of the part; the caller ignores
// the returned string.
Result<std::string> with_done(const xml::Xml& part, NodeId record, bool value) {
    return part.edit([&](xml::Document& document) -> Result<std::string> {
        return document.set_attribute_ns(record, ns("w15"), "done", value ? "1" : "0", "w15");
    });
}

}  // namespace

// The reply's anchors are nested inside the parent's: its range start right after the parent's
// range start, and its range end and reference run right before the parent's range end.
Result<Comment> Comment::reply(std::string_view text, std::string_view author,
                               std::string_view initials,
                               std::optional<std::string_view> date) const {
    int64_t ident = TRY(id());
    // The parent's anchors and the main part's revision are fetched once, and every planned edit
    // carries that revision.
    auto [main, start, end, revision] = TRY(Comments::anchors(package, ident));
    auto plan = [&](std::string_view id) -> Result<MainEdit> {
        // Shared so that the room check and the apply step, which may outlive plan, use the same
        // built anchors.
        auto made = std::make_shared<Anchors>(TRY(comments::anchors(id)));
        MainEdit edit{main, revision, {}, {}};
        // Plain copies of the parent's anchor nodes, captured by value in both lambdas.
        NodeId parent_start = start, parent_end = end;
        // Checks, without writing, that the new start fits under the parent start's parent and the
        // new end and run fit under the parent end's parent; the second check is given the size of
        // the start subtree that goes in first.
        edit.room = [made, parent_start,
                     parent_end](const xml::Document& document) -> Result<void> {
            TRY(document.check(parent_start));
            TRY(document.check(parent_end));
            auto first = document.parent(parent_start), second = document.parent(parent_end);
            if (!first || !second)
                return std::unexpected(Error::invalid("Comment anchor has no parent"));
            const xml::Document* holder = &made->holder;
            const Piece at_start[] = {{holder, made->start}};
            const Piece at_end[] = {{holder, made->end}, {holder, made->run}};
            TRY(room_under(document, *first, at_start, 0));
            size_t start_size = TRY(holder->subtree_size(made->start, 0));
            return room_under(document, *second, at_end, start_size);
        };
        edit.apply = [made, parent_start, parent_end](xml::Document& document) -> Result<void> {
            // The end position is read only after the start is imported, since that import shifts
            // the end's index when both share a parent; start at 2 and end at 5 give a new start
            // at 3, new end at 6, run at 7 and parent end at 8.
            auto [first, index] = TRY(document.position(parent_start));
            TRY(document.import_at(made->holder, made->start, *first, index + 1));
            auto [second, at] = TRY(document.position(parent_end));
            TRY(document.import_at(made->holder, made->end, *second, at));
            TRY(document.import_at(made->holder, made->run, *second, at + 1));
            return {};
        };
        return edit;
    };
    // create gets this comment as the parent and plan, which builds the main-part edit from the
    // new comment's id.
    return create(package, text, author, initials, date, this, plan, nullptr);
}

// An existing extended record only has its done flag rewritten, and only when it differs; without
// a record, unresolving does nothing, because a missing record already reads as not resolved.
Result<void> Comment::resolve(bool value) const {
    Roots roots = TRY(Comments::roots(package));
    std::optional<NodeId> record = TRY(extended(roots));
    if (record) {
        const xml::Xml& part = roots.tree(kExtendedSlot);
        std::optional<std::string> current = TRY(part.attribute(*record, ns("w15"), "done"));
        if (done(current) == value) return {};
        TRY(with_done(part, *record, value));
        return {};
    }
    if (!value) return {};

    // Resolving a comment with no record adds one keyed by its paragraph's paraId; a paragraph
    // without one gets a fresh id, but not when the ids part exists, since that id would have no
    // durable mapping.
    NodeId paragraph = TRY(this->paragraph());
    std::optional<std::string> paragraph_value =
        TRY(xml.attribute(paragraph, text::kWord2010Namespace, "paraId"));
    const bool stamp = !paragraph_value;
    if (stamp) {
        if (roots.has(kIdsSlot))
            return std::unexpected(
                Error::invalid("Comment has incomplete paragraph/durable-ID linkage"));
        paragraph_value = TRY(next_id(TRY(roots.para_ids()), true));
    }
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"paraId", present(paragraph_value)}};
    xml::Document made = TRY(element("w15", "commentEx", pairs));
    // With an extended part present, room is checked on a read and its revision kept, so the write
    // below fails as stale if the part changed in between.
    std::optional<uint64_t> revision;
    if (roots.has(kExtendedSlot)) {
        xml::XmlRead read = TRY(roots.tree(kExtendedSlot).read());
        revision = read.revision();
        TRY(room_for(*read, made));
    }
    // The stamp is refused as stale if the paragraph gained a paraId since it was read.
    if (stamp)
        TRY(xml.edit([&](xml::Document& document) -> Result<void> {
            TRY(document.check(paragraph));
            if (attr(document, paragraph, text::kWord2010Namespace, "paraId"))
                return std::unexpected(Error::stale(kChanged));
            return paragraph_id(document, paragraph, *paragraph_value);
        }));
    // The extended part is made if missing, under the package lock, which is released when the
    // lambda returns.
    const xml::Xml part = TRY([&]() -> Result<xml::Xml> {
        package::Locked data = TRY(package.lock());
        return roots.ensure(*data, kExtendedSlot);
    }());
    TRY(part.edit([&](xml::Document& document) -> Result<void> {
        if (revision && part.state().revision != *revision)
            return std::unexpected(Error::stale(kChanged));
        TRY(room_for(document, made));
        NodeId root = document.root();
        // The record goes in at the index record_position gives and is then marked done with "1".
        size_t index = TRY(record_position(document, made));
        NodeId inserted = TRY(document.import_at(made, made.root(), root, index));
        TRY(document.set_attribute_ns(inserted, ns("w15"), "done", "1", "w15"));
        return {};
    }));
    return {};
}

// No extended record reads as not resolved; otherwise the done flag decides.
Result<bool> Comment::resolved() const {
    Roots roots = TRY(Comments::roots(package));
    std::optional<NodeId> record = TRY(extended(roots));
    if (!record) return false;
    std::optional<std::string> value =
        TRY(roots.tree(kExtendedSlot).attribute(*record, ns("w15"), "done"));
    return done(value);
}

// A comment without a record or without paraIdParent has no parent; a paraIdParent matching no
// comment, or more than one, is an error rather than an empty result.
Result<std::optional<Comment>> Comment::parent() const {
    Roots roots = TRY(Comments::roots(package));
    std::optional<NodeId> record = TRY(extended(roots));
    if (!record) return std::optional<Comment>();
    std::optional<std::string> wanted =
        TRY(roots.tree(kExtendedSlot).attribute(*record, ns("w15"), "paraIdParent"));
    if (!wanted) return std::optional<Comment>();
    std::optional<Comment> found;
    for (const Comment& other : TRY(Comments::items(package))) {
        std::string key;
        {
            xml::XmlRead read = TRY(other.xml.read());
            key = paragraph_key(*read, other.node);
        }
        // Keys compare without regard to ASCII case, so "00AB12CD" and "00ab12cd" name the same
        // paragraph.
        if (!text_util::ascii_iequals(key, *wanted)) continue;
        if (found) return std::unexpected(Error::invalid("Ambiguous parent paragraph ID"));
        found = other;
    }
    if (!found) return std::unexpected(Error::invalid("Comment parent paragraph does not exist"));
    return found;
}

// Direct replies only: records whose paraIdParent equals this comment's key, ignoring ASCII case,
// give the paraIds to look for among all comments.
Result<std::vector<Comment>> Comment::replies() const {
    std::string key;
    {
        xml::XmlRead read = TRY(xml.read());
        TRY(read->check(node));
        key = paragraph_key(*read, node);
    }
    std::vector<Comment> out;
    Roots roots = TRY(Comments::roots(package));
    // No extended part, or a comment without a paragraph key, means no replies.
    if (!roots.has(kExtendedSlot) || key.empty()) return out;
    std::unordered_set<std::string> children;
    {
        xml::XmlRead read = TRY(roots.tree(kExtendedSlot).read());
        const xml::Document& document = *read;
        NodeId root = document.root();
        if (!document.live(root)) return std::unexpected(xml::stale());
        std::string_view w15 = ns("w15");
        for (auto c = document.first_child(root); c; c = document.next_sibling(*c)) {
            if (document.kind(*c) != xml::NodeKind::Element) continue;
            auto parent = document.attribute(*c, w15, "paraIdParent");
            if (!parent || !text_util::ascii_iequals(*parent, key)) continue;
            auto own = document.attribute(*c, w15, "paraId");
            // Reply paraIds are uppercased, and a record with none adds an empty string.
            children.insert(own ? text_util::unicode_upper(*own) : std::string());
        }
    }
    // Replies keep the order items returns; a comment whose key is in children joins the result.
    for (const Comment& other : TRY(Comments::items(package))) {
        xml::XmlRead read = TRY(other.xml.read());
        if (children.contains(paragraph_key(*read, other.node))) out.push_back(other);
    }
    return out;
}

}  // namespace comments
