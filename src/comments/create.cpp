// Adding comments: a new comment with its extension records, built whole
// before anything is written, and its range and reference anchors in the
// main document.
#include <array>

#include "comments/comments.hpp"
#include "definitions/elements.hpp"
#include "revisions/timestamp.hpp"
#include "schema/order.hpp"
#include "text/isolate.hpp"
#include "text/runs.hpp"

namespace comments {
namespace {

constexpr std::string_view kExtensibleWithoutIds =
    "commentsExtensible is missing its commentsIds linkage";

bool anchor_name(const xml::Document& document, NodeId id) {
    return text::is(document, id, "commentRangeStart") ||
           text::is(document, id, "commentRangeEnd") || text::is(document, id, "commentReference");
}

// Everything a new comment writes, built before the first write.
struct Draft {
    Roots roots;
    std::array<uint64_t, kSlotCount> revisions{};  // of the present parts when read
    std::string id;
    std::optional<std::string> paragraph_id;
    // A reply's parent whose linkage paragraph gets the id allocated for it.
    std::optional<std::string> parent_stamp;
    const Comment* parent = nullptr;
    xml::Document comment;
    std::optional<xml::Document> extended;
    std::optional<xml::Document> ids;
    std::optional<xml::Document> extensible;
};

// The comment ids in use: every comment's and every anchor's of the main
// document part.
Result<std::vector<std::string>> comment_ids(const package::Package& package) {
    std::vector<std::string> values;
    for (const Comment& comment : TRY(Comments::items(package)))
        values.push_back(std::to_string(TRY(comment.id())));
    xml::Xml main = TRY(Comments::main(package));
    xml::XmlRead read = TRY(main.read());
    const xml::Document& document = *read;
    for (NodeId id : document.element_ids()) {
        if (!anchor_name(document, id)) continue;
        if (auto value = document.attribute(id, text::kWordNamespace, "id"))
            values.emplace_back(*value);
    }
    return values;
}

// The body: one w:p per line, the annotation mark first, the paragraph id
// on the last paragraph.
Result<xml::Document> body(std::string_view text, std::string_view author,
                           std::string_view initials, std::string_view date, std::string_view id,
                           const std::optional<std::string>& paragraph_id) {
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"id", id}, {"author", author}, {"initials", initials}, {"date", date}};
    xml::Document comment = TRY(element("w", "comment", pairs));
    NodeId root = comment.root();
    NodeId paragraph = 0;
    size_t begin = 0;
    for (bool first = true;; first = false) {
        size_t stop = text.find('\n', begin);
        std::string_view line = text.substr(begin, stop == text.npos ? text.npos : stop - begin);
        paragraph = TRY(comment.add(root, xml::NewNode::of(text::word_element("p"))));
        if (first) {
            NodeId run = TRY(comment.add(paragraph, xml::NewNode::of(text::word_element("r"))));
            TRY(comment.add(run, xml::NewNode::of(text::word_element("annotationRef"))));
        }
        xml::Document made = TRY(text::run_text(comment, std::nullopt, line));
        TRY(comment.import_at(made, made.root(), paragraph, comment.child_count(paragraph)));
        if (stop == text.npos) break;
        begin = stop + 1;
    }
    if (paragraph_id) TRY(comments::paragraph_id(comment, paragraph, *paragraph_id));
    return comment;
}

Result<Draft> prepare(const package::Package& package, std::string_view text,
                      std::string_view author, std::string_view initials,
                      std::optional<std::string_view> date, const Comment* parent) {
    Draft d;
    d.parent = parent;
    const std::string when = TRY(revisions::timestamp(date));
    d.roots = TRY(Comments::roots(package));
    for (size_t slot = 0; slot < kSlotCount; ++slot)
        if (d.roots.has(slot)) d.revisions[slot] = d.roots.slots[slot]->revision();
    const bool has_ids = d.roots.has(kIdsSlot), has_extensible = d.roots.has(kExtensibleSlot);
    if (has_extensible && !has_ids) return std::unexpected(invalid(kExtensibleWithoutIds));
    std::vector<std::string> used = TRY(comment_ids(package));
    d.id = TRY(next_id(used, false));
    std::vector<std::string> paragraphs = TRY(d.roots.para_ids());

    std::optional<std::string> parent_paragraph;
    if (parent) {
        NodeId linkage = TRY(parent->paragraph());
        parent_paragraph = TRY(parent->xml.attribute(linkage, text::kWord2010Namespace, "paraId"));
        if (!parent_paragraph && has_ids)
            return std::unexpected(
                invalid("Parent comment has incomplete paragraph/durable-ID linkage"));
        if (!parent_paragraph) {
            parent_paragraph = TRY(next_id(paragraphs, true));
            paragraphs.push_back(*parent_paragraph);
            d.parent_stamp = parent_paragraph;
        } else if (has_ids) {
            auto mapping = TRY(d.roots.record(kIdsSlot, "w16cid", "paraId", *parent_paragraph));
            if (!mapping)
                return std::unexpected(invalid("Parent comment has no durable-ID mapping"));
            std::optional<std::string> durable =
                TRY(d.roots.slots[kIdsSlot]->attribute(*mapping, ns("w16cid"), "durableId"));
            if (has_extensible &&
                !TRY(d.roots.record(kExtensibleSlot, "w16cex", "durableId", durable)))
                return std::unexpected(invalid("Parent comment has no extensible metadata record"));
        }
    }
    if (parent || d.roots.has(kExtendedSlot) || has_ids || has_extensible)
        d.paragraph_id = TRY(next_id(paragraphs, true));

    d.comment = TRY(body(text, author, initials, when, d.id, d.paragraph_id));

    std::optional<std::string> durable;
    if (has_ids) durable = TRY(next_id(TRY(d.roots.durable_ids()), true));
    if (parent || d.roots.has(kExtendedSlot)) {
        const std::pair<std::string_view, std::string_view> pairs[] = {{"paraId", *d.paragraph_id}};
        d.extended = TRY(element("w15", "commentEx", pairs));
        if (parent)
            TRY(d.extended->set_attribute(d.extended->root(), ns("w15"), "paraIdParent",
                                          *parent_paragraph, "w15"));
    }
    if (durable) {
        const std::pair<std::string_view, std::string_view> pairs[] = {{"paraId", *d.paragraph_id},
                                                                       {"durableId", *durable}};
        d.ids = TRY(element("w16cid", "commentId", pairs));
    }
    if (has_extensible) {
        const std::pair<std::string_view, std::string_view> pairs[] = {{"durableId", *durable},
                                                                       {"dateUtc", when}};
        d.extensible = TRY(element("w16cex", "commentExtensible", pairs));
    }
    return d;
}

// The tree of a present part, unchanged since it was read.
Result<void> unchanged(const xml::Xml& xml, uint64_t revision) {
    if (xml.state().revision != revision) return std::unexpected(Error::stale(kChanged));
    return {};
}

// Every check the writes of `d` and `main` make, before any of them.
Result<void> check_writes(const Draft& d, const MainEdit& main) {
    const std::optional<xml::Document>* records[kSlotCount] = {nullptr, &d.extended, &d.ids,
                                                               &d.extensible};
    for (size_t slot = 0; slot < kSlotCount; ++slot) {
        if (!d.roots.has(slot)) continue;
        const xml::Document* record = slot == kCommentsSlot        ? &d.comment
                                      : records[slot]->has_value() ? &**records[slot]
                                                                   : nullptr;
        if (!record) continue;
        xml::XmlRead read = TRY(d.roots.slots[slot]->read());
        if (read.revision() != d.revisions[slot]) return std::unexpected(Error::stale(kChanged));
        TRY(room_for(*read, *record));
    }
    xml::XmlRead read = TRY(main.main.read());
    if (read.revision() != main.revision) return std::unexpected(Error::stale(text::kStaleRange));
    return main.room(*read);
}

// Inserts `record` into an existing part (checked against its revision) or
// into one created by this operation.
Result<void> insert(const xml::Xml& xml, const xml::Document& record,
                    std::optional<uint64_t> revision) {
    TRY(xml.edit([&](xml::Document& document) -> Result<void> {
        if (revision) TRY(unchanged(xml, *revision));
        TRY(record.check(record.root()));
        NodeId root = document.root();
        TRY(room_for(document, record));
        xml::NameView name = record.name(record.root());
        size_t index = TRY(schema::insertion_position(document, root, name.uri, name.local));
        TRY(document.import_at(record, record.root(), root, index));
        return {};
    }));
    return {};
}

}  // namespace

Result<Anchors> anchors(std::string_view id) {
    const std::pair<std::string_view, std::string_view> pairs[] = {{"id", id}};
    xml::Document run = xml::Document::from_element(text::word_element("r"));
    xml::Document reference = TRY(element("w", "commentReference", pairs));
    TRY(run.import_at(reference, reference.root(), run.root(), 0));
    xml::Document start = TRY(element("w", "commentRangeStart", pairs));
    xml::Document end = TRY(element("w", "commentRangeEnd", pairs));
    return Anchors{std::move(start), std::move(end), std::move(run)};
}

Result<std::tuple<xml::Xml, NodeId, NodeId, uint64_t>> Comments::anchors(
    const package::Package& package, int64_t id) {
    xml::Xml main = TRY(Comments::main(package));
    xml::XmlRead read = TRY(main.read());
    const xml::Document& document = *read;
    std::vector<NodeId> starts, ends;
    size_t references = 0;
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
    if (starts.size() != 1 || ends.size() != 1 || references != 1)
        return std::unexpected(text::unsupported(kNoAnchor));
    return std::tuple{main, starts.front(), ends.front(), read.revision()};
}

Result<Comment> create(const package::Package& package, std::string_view text,
                       std::string_view author, std::string_view initials,
                       std::optional<std::string_view> date, const Comment* parent,
                       const std::function<Result<MainEdit>(std::string_view id)>& plan) {
    Draft d = TRY(prepare(package, text, author, initials, date, parent));
    MainEdit main = TRY(plan(d.id));
    TRY(check_writes(d, main));

    // Parts the comment needs that the package lacks, created first: an
    // empty part left by a later failure is harmless, a comment without its
    // part is not.
    std::array<bool, kSlotCount> fresh{};
    {
        package::Locked data = TRY(package.lock());
        for (size_t slot : {kCommentsSlot, kExtendedSlot}) {
            bool needed = slot == kCommentsSlot || d.extended.has_value();
            if (!needed || d.roots.has(slot)) continue;
            TRY(d.roots.ensure(*data, slot));
            fresh[slot] = true;
        }
    }
    auto revision_of = [&](size_t slot) -> std::optional<uint64_t> {
        if (fresh[slot]) return std::nullopt;
        return d.revisions[slot];
    };

    TRY(main.main.edit([&](xml::Document& document) -> Result<void> {
        if (main.main.state().revision != main.revision)
            return std::unexpected(Error::stale(text::kStaleRange));
        TRY(main.room(document));
        return main.apply(document);
    }));

    const xml::Xml& part = *d.roots.slots[kCommentsSlot];
    NodeId made = TRY(part.edit([&](xml::Document& document) -> Result<NodeId> {
        if (auto revision = revision_of(kCommentsSlot)) TRY(unchanged(part, *revision));
        NodeId root = document.root();
        TRY(room_for(document, d.comment));
        if (d.parent_stamp) {
            TRY(document.check(d.parent->node));
            std::optional<NodeId> linkage = last(document, d.parent->node);
            if (!linkage) return std::unexpected(text::unsupported(kNoParagraph));
            if (!attr(document, *linkage, text::kWord2010Namespace, "paraId"))
                TRY(paragraph_id(document, *linkage, *d.parent_stamp));
        }
        xml::NameView name = d.comment.name(d.comment.root());
        size_t index = TRY(schema::insertion_position(document, root, name.uri, name.local));
        return document.import_at(d.comment, d.comment.root(), root, index);
    }));

    if (d.extended)
        TRY(insert(*d.roots.slots[kExtendedSlot], *d.extended, revision_of(kExtendedSlot)));
    if (d.ids) TRY(insert(*d.roots.slots[kIdsSlot], *d.ids, revision_of(kIdsSlot)));
    if (d.extensible)
        TRY(insert(*d.roots.slots[kExtensibleSlot], *d.extensible, revision_of(kExtensibleSlot)));
    return Comment{package, part, made};
}

Result<Comment> Comments::add(const text::Range& span, std::string_view text,
                              std::string_view author, std::string_view initials,
                              std::optional<std::string_view> date) const {
    TRY(span.check());
    if (span.original) return std::unexpected(text::unsupported("Original text view is read-only"));
    xml::Xml main = TRY(Comments::main(package));
    if (!main.same_state(span.xml))
        return std::unexpected(invalid("Comment range must belong to this document main story"));
    text::Selection selection;
    uint64_t revision = 0;
    {
        xml::XmlRead read = TRY(main.read());
        revision = read.revision();
        if (revision != span.revision) return std::unexpected(Error::stale(text::kStaleRange));
        selection = TRY(span.selection(*read, false));
    }
    auto plan = [&](std::string_view id) -> Result<MainEdit> {
        auto made = std::make_shared<Anchors>(TRY(comments::anchors(id)));
        MainEdit edit{main, revision, {}, {}};
        edit.room = [made, selection](const xml::Document& document) -> Result<void> {
            size_t budget = TRY(text::isolation_budget(document, selection, false));
            const xml::Document* records[] = {&made->start, &made->end, &made->run};
            return room_under(document, selection.paragraph, records, budget);
        };
        edit.apply = [made, selection](xml::Document& document) -> Result<void> {
            text::Isolated isolated = TRY(text::isolate(document, selection, false));
            NodeId paragraph = isolated.paragraph;
            size_t start = isolated.start_index;
            TRY(document.import_at(made->start, made->start.root(), paragraph, start));
            size_t at = start;
            if (!isolated.nodes.empty()) at = TRY(document.position(isolated.nodes.back())).second;
            TRY(document.import_at(made->end, made->end.root(), paragraph, at + 1));
            TRY(document.import_at(made->run, made->run.root(), paragraph, at + 2));
            return {};
        };
        return edit;
    };
    return create(package, text, author, initials, date, nullptr, plan);
}

}  // namespace comments
