/*
 * Applies one planned Region as tracked changes. Hyperlinks on both sides are first expanded into
 * fields, and the revised paragraphs are copied into a scratch tree. A word-level diff of the two
 * token texts is replayed from the last opcode to the first, as replacements cut from those
 * copies. Each resulting paragraph group is then paired with its revised copy to carry over
 * paragraph properties, changed field instructions and run formatting. Story offsets are
 * recomputed locally, starting from the fence element. Comment and note references in copied
 * content are recorded in a shared References set, so none is copied twice.
 */
#include "compare/region.hpp"

#include <algorithm>
#include <optional>

#include "compare/links.hpp"
#include "compare/words.hpp"
#include "definitions/elements.hpp"
#include "revisions/format.hpp"
#include "revisions/replace.hpp"
#include "text/isolate.hpp"
#include "text/preflight.hpp"
#include "text/projection.hpp"
#include "text/replace.hpp"
#include "text/runs.hpp"
#include "text_util/utf8.hpp"

namespace compare {
namespace {

using xml::NodeKind;

constexpr std::string_view kDuplicatedReference =
    "Duplicated comment or note references are unsupported";

bool reference(const xml::Document& document, NodeId node) {
    auto local = text::name(document, node);
    return local && (*local == "commentReference" || *local == "footnoteReference" ||
                     *local == "endnoteReference");
}

// The paragraphs of the output story from `head` (which starts at story
// offset `start`) on, as long as they are sibling paragraphs, projected in
// the current view, until one starts after `limit`. The region's edits stay
// among these paragraphs, so they stand in for the rows of the whole story.
Result<std::vector<text::Row>> local_rows(const xml::Document& document, NodeId head, size_t start,
                                          size_t limit) {
    // Each row starts after the previous row plus one for the "\n" of its mark. The exception is
    // when the previous paragraph's only mark is a deletion, which joins the two with no
    // separator. For example, a previous start of 10 and length of 5 give 16, or 15 when joined.
    // The walk stops at a row starting beyond limit or at a sibling that is not a paragraph.
    std::vector<text::Row> rows;
    std::optional<NodeId> at = head;
    while (at && text::is(document, *at, "p")) {
        const NodeId paragraph = *at;
        text::Row row;
        row.paragraph = paragraph;
        row.projection = TRY(text::paragraph(document, paragraph, false, false));
        if (!rows.empty()) {
            const text::Row& previous = rows.back();
            const std::vector<NodeId> marks =
                text::marks(document, previous.paragraph.value_or(paragraph));
            const bool joined = marks.size() == 1 && text::is(document, marks[0], "del");
            row.start = previous.start + previous.length() + (joined ? 0 : 1);
        } else {
            row.start = start;
        }
        if (row.start > limit) break;
        rows.push_back(std::move(row));
        do {
            at = document.next_sibling(*at);
        } while (at && document.kind(*at) != NodeKind::Element);
    }
    return rows;
}

// The first paragraph of the region as it stands now: the element after
// `fence` (the element before the region, untouched by its edits).
Result<NodeId> head_of(const xml::Document& document, NodeId container,
                       std::optional<NodeId> fence) {
    // Without a fence, the region begins at the container's first element.
    std::optional<NodeId> at =
        fence ? document.next_sibling(*fence) : document.first_child(container);
    while (at && document.kind(*at) != NodeKind::Element) at = document.next_sibling(*at);
    if (!at || !text::is(document, *at, "p"))
        return std::unexpected(Error::invalid("Paragraph is outside the comparison story"));
    return *at;
}

// The paragraph's length in code points, after refusing opaque content.
Result<size_t> check_opaque(const xml::Document& document, NodeId paragraph) {
    text::Projection projection = TRY(text::paragraph(document, paragraph, false, false));
    // A non-boundary mark that spans at least one character is opaque content, which word edits
    // cannot split. Such a paragraph is refused.
    for (const text::Mark& mark : projection.marks)
        if (!mark.boundary && mark.start < mark.end)
            return std::unexpected(Error::unsupported(
                "Changed paragraphs with drawings or other opaque content are unsupported"));
    return projection.chars;
}

// Refuses copies that would reference a comment or note a second time;
// records the references of accepted copies.
Result<void> check_references(const std::vector<xml::Document>& nodes, References& known) {
    // This batch's references are kept apart so that a duplicate within the same copies is also
    // refused. `known` is updated only after every copy passes.
    References added;
    for (const xml::Document& node : nodes) {
        for (NodeId id : TRY(node.descendants(node.root()))) {
            if (!reference(node, id)) continue;
            std::pair<std::string, std::string> entry{
                std::string(text::name(node, id).value_or("")), attribute(node, id, "id")};
            if (known.contains(entry) || !added.insert(entry).second)
                return std::unexpected(Error::unsupported(kDuplicatedReference));
        }
    }
    known.merge(added);
    return {};
}

// A field of an old paragraph, with its range shifted to group-relative offsets. `offset` is kept
// so the range can be shifted back to paragraph-relative offsets for preflight.
struct FieldEntry {
    std::string instruction;
    size_t start = 0, end = 0;  // group-relative
    NodeId paragraph = 0;
    size_t offset = 0;  // the paragraph's offset in its group
};

// A run-property change found during the run merge. It is applied only after the merge, so that no
// isolation edit happens while the merge is still reading projections.
struct PendingFormat {
    NodeId paragraph;
    size_t start, end;
    xml::Document properties;
};

// Imports the new properties at the old pPr's index, or at index 0 when there is none. The old rPr
// and sectPr children are moved to the end of the new element before the old pPr is removed.
Result<void> set_paragraph_properties(xml::Document& document, NodeId paragraph,
                                      const xml::Document& properties) {
    std::optional<NodeId> old = TRY(text::unique_child(document, paragraph, "pPr"));
    size_t index = 0;
    if (old) index = TRY(document.position(*old)).second;
    const NodeId made = TRY(document.import_at(properties, properties.root(), paragraph, index));
    if (!old) return {};
    std::vector<NodeId> kept;
    for (auto c = document.first_child(*old); c; c = document.next_sibling(*c))
        if (text::is(document, *c, "rPr") || text::is(document, *c, "sectPr")) kept.push_back(*c);
    for (NodeId c : kept) TRY(document.move_node(c, made, document.child_count(made)));
    TRY(document.remove(*old));
    return {};
}

// Both absent, or both present with equal keys.
Result<bool> same_child(Keys& keys, const xml::Document& a, std::optional<NodeId> a_parent,
                        const xml::Document& b, std::optional<NodeId> b_parent,
                        std::string_view local) {
    auto x = a_parent ? text::child(a, *a_parent, local) : std::nullopt;
    auto y = b_parent ? text::child(b, *b_parent, local) : std::nullopt;
    // One side present and the other absent counts as a difference.
    if (!x || !y) return !x && !y;
    return TRY(keys.key(a, *x, {}, false, Space::LookUp, nullptr)) ==
           TRY(keys.key(b, *y, {}, false, Space::LookUp, nullptr));
}

// The group is the run of output paragraphs that together stand for one revised paragraph, with
// offsets relative to group_start. Its last paragraph carries the mark. The steps run in order:
// mark checks, then paragraph properties, then field instructions, then run formatting.
Result<void> pair_group(xml::Document& document, NodeId story,
                        const std::vector<std::pair<size_t, NodeId>>& group, size_t group_start,
                        xml::Document& copy, NodeId revised, Context& context, References& known,
                        revisions::Metadata& metadata) {
    Keys& keys = context.keys;
    const NodeId mark_paragraph = group.back().second;
    // Paragraph mark.
    bool inserted = false;
    // A mark tracked as an insertion belongs to a paragraph this comparison created. Its
    // attributes and mark properties are therefore not compared, and its pPr is set directly
    // rather than as a tracked change.
    for (NodeId mark : text::marks(document, mark_paragraph))
        if (text::is(document, mark, "ins")) inserted = true;
    if (!inserted) {
        if (TRY(attrs(document, mark_paragraph, true, nullptr)) !=
            TRY(attrs(copy, revised, true, nullptr)))
            return std::unexpected(
                Error::unsupported("Changed paragraph attributes are unsupported"));
        auto old_ppr = text::child(document, mark_paragraph, "pPr");
        auto new_ppr = text::child(copy, revised, "pPr");
        if (!TRY(same_child(keys, document, old_ppr, copy, new_ppr, "rPr")) ||
            !TRY(same_child(keys, document, old_ppr, copy, new_ppr, "sectPr")))
            return std::unexpected(Error::unsupported(
                "Paragraph-mark and section property differences are unsupported"));
    }
    // Paragraph properties.
    if (TRY(keys.props(document, mark_paragraph, "pPr", {"rPr", "sectPr"})) !=
        TRY(keys.props(copy, revised, "pPr", {"rPr", "sectPr"}))) {
        xml::Document properties =
            TRY(properties_document(copy, revised, "pPr", {"rPr", "sectPr"}));
        // An inserted paragraph takes the revised properties outright. An existing one gets a
        // tracked property change.
        if (inserted)
            TRY(set_paragraph_properties(document, mark_paragraph, properties));
        else
            TRY(revisions::format(document, story, mark_paragraph, properties, metadata));
    }
    // Fields.
    std::vector<FieldEntry> old_fields;
    std::vector<text::Projection> projections;
    projections.reserve(group.size());
    for (const auto& [start, p] : group) {
        text::Projection projection = TRY(text::paragraph(document, p, false, false));
        const size_t offset = start - group_start;
        for (const text::Field& f : projection.fields)
            old_fields.push_back({f.instruction, f.start + offset, f.end + offset, p, offset});
        projections.push_back(std::move(projection));
    }
    text::Projection revised_projection = TRY(text::paragraph(copy, revised, false, false));
    const std::vector<text::Field>& new_fields = revised_projection.fields;
    // Fields must line up one to one with the same group-relative ranges. Only their instructions
    // may differ.
    if (old_fields.size() != new_fields.size())
        return std::unexpected(Error::unsupported("Changed fields are unsupported"));
    for (size_t k = 0; k < old_fields.size(); ++k)
        if (old_fields[k].start != new_fields[k].start || old_fields[k].end != new_fields[k].end)
            return std::unexpected(Error::unsupported("Changed fields are unsupported"));
    std::vector<std::pair<size_t, size_t>> replaced;
    for (size_t k = 0; k < old_fields.size(); ++k) {
        const FieldEntry& old_field = old_fields[k];
        const text::Field& new_field = new_fields[k];
        if (old_field.instruction == new_field.instruction) continue;
        // A field that lies within a range already replaced, such as a field nested in an outer
        // field, came along with that replacement.
        bool covered = false;
        for (const auto& [a, b] : replaced)
            if (a <= new_field.start && new_field.end <= b) covered = true;
        if (covered) continue;
        text::Projection projection =
            TRY(text::paragraph(document, old_field.paragraph, false, false));
        text::Selection selection = TRY(text::preflight(
            document, old_field.paragraph, projection, old_field.start - old_field.offset,
            old_field.end - old_field.offset, false, true));
        // The revised field's whole content is cut from the copy in no-field mode. It replaces the
        // old field's selection, whose range is shifted back to paragraph-relative offsets.
        std::vector<xml::Document> nodes =
            TRY(cut(copy, revised, new_field.start, new_field.end, true));
        TRY(check_references(nodes, known));
        revisions::Pieces pieces;
        pieces.push_back(std::move(nodes));
        (void)TRY(revisions::apply_replacement(document, story, {selection}, std::move(pieces),
                                               false, metadata));
        replaced.emplace_back(new_field.start, new_field.end);
    }
    // Runs.
    struct RevisedRun {
        size_t start, end;
        NodeId node;
    };
    std::vector<RevisedRun> revised_runs;
    // Cutting replaced fields split the copy's runs.
    const text::Projection now = replaced.empty()
                                     ? std::move(revised_projection)
                                     : TRY(text::paragraph(copy, revised, false, false));
    // Only text-bearing runs count. Revised offsets start at zero, just like the group-relative
    // offsets of the output runs.
    for (const text::Span& span : now.spans)
        if (span.start < span.end && text::is(copy, span.node, "r"))
            revised_runs.push_back({span.start, span.end, span.node});
    std::vector<PendingFormat> pending;
    // Both run lists are ordered by offset and do not overlap, so a merge
    // finds every overlapping pair in the order of the output runs.
    size_t first = 0;
    for (size_t i = 0; i < group.size(); ++i) {
        const auto& [start, p] = group[i];
        const size_t offset = start - group_start;
        // Replacing fields changed the group's paragraphs.
        const text::Projection projection = replaced.empty()
                                                ? std::move(projections[i])
                                                : TRY(text::paragraph(document, p, false, false));
        for (const text::Span& span : projection.spans) {
            // Empty spans, non-runs and runs for which text::history holds are skipped.
            if (!(span.start < span.end) || !text::is(document, span.node, "r") ||
                text::history(document, span.node))
                continue;
            const size_t a = span.start + offset, b = span.end + offset;
            while (first < revised_runs.size() && revised_runs[first].end <= a) ++first;
            // The `first` index only moves forward. For example, an output run [4,9) against
            // revised runs [0,5) and [5,12) yields the overlaps [4,5) and [5,9), each compared
            // separately.
            for (size_t k = first; k < revised_runs.size() && revised_runs[k].start < b; ++k) {
                const RevisedRun& run = revised_runs[k];
                const size_t from = std::max(a, run.start), to = std::min(b, run.end);
                if (!(from < to)) continue;
                if (TRY(attrs(document, span.node, true, nullptr)) !=
                    TRY(attrs(copy, run.node, true, nullptr)))
                    return std::unexpected(
                        Error::unsupported("Changed attributes on retained runs are unsupported"));
                // A difference in run properties is recorded with its overlap converted back to
                // paragraph-relative offsets.
                if (TRY(keys.props(document, span.node, "rPr", {})) !=
                    TRY(keys.props(copy, run.node, "rPr", {})))
                    pending.push_back({p, from - offset, to - offset,
                                       TRY(properties_document(copy, run.node, "rPr", {}))});
            }
        }
    }
    for (const PendingFormat& format : pending) {
        text::Projection projection =
            TRY(text::paragraph(document, format.paragraph, false, false));
        text::Selection selection = TRY(text::preflight(document, format.paragraph, projection,
                                                        format.start, format.end, false, false));
        // Isolating the overlap splits runs at its edges, so the format change covers exactly that
        // range.
        text::Isolated isolated = TRY(text::isolate(document, selection, false));
        for (NodeId node : isolated.nodes)
            (void)TRY(revisions::format(document, story, node, format.properties, metadata));
    }
    return {};
}

// Recomputes rows from head up to offset + new_length. Rows whose start equals the previous row's
// end, meaning they were joined by a deleted mark, form one group. There must be exactly one group
// per revised copy, and groups and copies are paired by index.
Result<void> pair_properties(xml::Document& document, NodeId story, NodeId head, size_t offset,
                             xml::Document& scratch, const std::vector<NodeId>& copies,
                             size_t new_length, bool trailing_break, Context& context,
                             References& known, revisions::Metadata& metadata) {
    if (copies.empty()) return {};
    const size_t limit = offset + new_length;
    std::vector<text::Row> rows = TRY(local_rows(document, head, offset, limit));
    std::vector<std::vector<std::pair<size_t, NodeId>>> groups;
    size_t previous_end = 0;
    bool any = false;
    for (const text::Row& row : rows) {
        const size_t end = row.start + row.length();
        if (!(row.start >= offset && end <= limit)) continue;
        // With a trailing break, the row starting at limit is the paragraph after the region and
        // is left out.
        if (trailing_break && row.start == limit) continue;
        // For example, rows [0,4) and [4,7) with no "\n" between them form one group, while [0,4)
        // and [5,7) form two.
        if (any && row.start == previous_end)
            groups.back().emplace_back(row.start, row.paragraph.value_or(0));
        else
            groups.push_back({{row.start, row.paragraph.value_or(0)}});
        previous_end = end;
        any = true;
    }
    if (groups.size() != copies.size())
        return std::unexpected(Error::invalid("Comparison produced an unexpected paragraph count"));
    for (size_t i = 0; i < groups.size(); ++i)
        TRY(pair_group(document, story, groups[i], groups[i].front().first, scratch, copies[i],
                       context, known, metadata));
    return {};
}

}  // namespace

// Scans every element for references, keyed by local name and id, as the starting set for
// check_references.
References references(const xml::Document& document) {
    References result;
    for (NodeId id : document.element_ids())
        if (reference(document, id))
            result.emplace(std::string(text::name(document, id).value_or("")),
                           attribute(document, id, "id"));
    return result;
}

// Isolates [start, end) of the paragraph into whole children, then widens the span over adjacent
// bookmarkStart elements before it and bookmarkEnd elements after it. It returns subtree copies of
// the element children in the span.
Result<std::vector<xml::Document>> cut(xml::Document& document, NodeId paragraph, size_t start,
                                       size_t end, bool no_field_mode) {
    text::Projection projection = TRY(text::paragraph(document, paragraph, false, false));
    text::Selection selection =
        TRY(text::preflight(document, paragraph, projection, start, end, false, no_field_mode));
    text::Isolated isolated = TRY(text::isolate(document, selection, false));
    size_t first = isolated.start_index, last = isolated.end_index;
    auto at = [&](size_t index) { return document.child_at(paragraph, index); };
    // Stops at the first child that is missing, no longer live, or not a bookmarkStart.
    while (first > 0) {
        auto c = at(first - 1);
        if (!c || !document.live(*c) || !text::is(document, *c, "bookmarkStart")) break;
        --first;
    }
    // Extends `last` while the child at that index is a live bookmarkEnd.
    while (true) {
        auto c = at(last);
        if (!c || !document.live(*c) || !text::is(document, *c, "bookmarkEnd")) break;
        ++last;
    }
    std::vector<NodeId> children;
    std::set<std::string> starts, ends;
    for (size_t i = first; i < last; ++i) {
        auto c = at(i);
        if (!c) break;
        children.push_back(*c);
        if (text::is(document, *c, "bookmarkStart")) starts.insert(attribute(document, *c, "id"));
        if (text::is(document, *c, "bookmarkEnd")) ends.insert(attribute(document, *c, "id"));
    }
    std::vector<xml::Document> result;
    for (NodeId c : children) {
        // Proofing marks carry nothing the revised text needs, and tracked
        // insertions holding them could not be accepted or rejected.
        if (document.kind(c) != NodeKind::Element || text::is(document, c, "proofErr")) continue;
        // A bookmark is copied only when both its start and its end fall within the span, so no
        // copy carries half a bookmark.
        if (text::is(document, c, "bookmarkStart") && !ends.contains(attribute(document, c, "id")))
            continue;
        if (text::is(document, c, "bookmarkEnd") && !starts.contains(attribute(document, c, "id")))
            continue;
        result.push_back(TRY(document.subtree(c)));
    }
    return result;
}

// Expands links, refuses opaque content, copies the revised paragraphs into scratch, replays the
// token diff as tracked replacements, then pairs properties. The scratch tree's keys are forgotten
// before returning.
Result<void> region_diff(xml::Document& document, NodeId story, const Region& region,
                         Context& context, References& known, revisions::Metadata& metadata) {
    const xml::Document& revised = *context.revised;
    // Old links are expanded in place, in the document being edited. Revised links are expanded
    // only in the scratch copies, so the revised document itself is left unchanged.
    for (NodeId p : region.old_paragraphs) TRY(expand_links(document, p, context.original_links));
    for (NodeId p : region.old_paragraphs) TRY(check_opaque(document, p));
    std::vector<size_t> counts;
    counts.reserve(region.new_paragraphs.size());
    // The code-point length of each revised paragraph, used below to find the paragraph that holds
    // each inserted line.
    for (NodeId p : region.new_paragraphs) counts.push_back(TRY(check_opaque(revised, p)));
    // The revised copies: one scratch tree whose root is a shallow copy of
    // the new paragraphs' container (so they keep their namespace scope and
    // sit in a story container) holding a copy of each.
    xml::Document scratch;
    std::vector<NodeId> copies;
    if (!region.new_paragraphs.empty()) {
        TRY(revised.check(region.new_paragraphs.front()));
        const auto parent = revised.parent(region.new_paragraphs.front());
        if (!parent) return std::unexpected(Error::invalid("Expected a contained block"));
        scratch = TRY(text::shell(revised, true, *parent, {}));
    }
    for (NodeId p : region.new_paragraphs) {
        const NodeId copy =
            TRY(scratch.import_at(revised, p, scratch.root(), scratch.child_count(scratch.root())));
        TRY(expand_links(scratch, copy, context.revised_links));
        copies.push_back(copy);
    }
    const std::string old_text = TRY(tokens(document, region.old_paragraphs));
    const std::string new_text = TRY(tokens(revised, region.new_paragraphs));

    // The region's first paragraph as it stands before each change: the
    // element after the fence (the element before the anchor when planned,
    // which no edit of this region or of a later one touches; paragraphs
    // split off the anchor go between).
    TRY(document.check(region.anchor));
    const auto container = document.parent(region.anchor);
    if (!container) return std::unexpected(Error::invalid("Expected a contained block"));
    const std::optional<NodeId> fence = region.fence;

    // (start, paragraph) and length of the region's paragraphs before any
    // change, in order.
    std::vector<std::pair<size_t, NodeId>> untouched;
    std::vector<size_t> lengths;
    {
        const NodeId head = TRY(head_of(document, *container, fence));
        // The region's old text ends this many code points after its start, and rows beyond that
        // are not needed.
        const size_t end = region.start + text_util::code_point_count(old_text);
        for (const text::Row& row : TRY(local_rows(document, head, region.start, end))) {
            untouched.emplace_back(row.start, row.paragraph.value_or(head));
            lengths.push_back(row.length());
        }
    }
    // The new text is decoded into code points so that the opcodes' new offsets index `points`
    // directly.
    const std::vector<Opcode> codes = opcodes(old_text, new_text);
    std::vector<char32_t> points;
    for (size_t i = 0; i < new_text.size();) {
        const text_util::CodePoint c = text_util::decode_at(new_text, i);
        points.push_back(c.value);
        // A decode that reports length zero still advances one byte, so the loop always ends.
        i += c.length ? c.length : 1;
    }
    // Opcodes are replayed from last to first, so each edit lies after every offset the remaining
    // opcodes use, and those offsets stay valid.
    for (auto op = codes.rbegin(); op != codes.rend(); ++op) {
        if (op->equal) continue;
        revisions::Pieces lines;
        size_t position = op->new_start;
        bool multi = false;
        // Whether the inserted text spans paragraph breaks, which is passed on to prepare_parts.
        for (size_t i = op->new_start; i < op->new_end; ++i) multi = multi || points[i] == U'\n';
        size_t line_start = op->new_start;
        // Splits the inserted stretch at each "\n", with i == new_end closing the last line. k
        // newlines give k + 1 lines, e.g. "ab\ncd" gives "ab" and "cd", and a bare "\n" gives two
        // empty lines.
        for (size_t i = op->new_start; i <= op->new_end; ++i) {
            if (i < op->new_end && points[i] != U'\n') continue;
            const size_t length = i - line_start;
            position = line_start;
            std::vector<xml::Document> runs;
            if (length > 0) {
                size_t paragraph_start = 0;
                std::optional<size_t> holder;
                // Finds the revised paragraph that holds the whole line. Paragraph k starts after
                // the counts of the earlier paragraphs plus one "\n" each, e.g. counts [3, 5] put
                // paragraph 1 at offset 4.
                for (size_t k = 0; k < counts.size(); ++k) {
                    if (paragraph_start <= position &&
                        position + length <= paragraph_start + counts[k]) {
                        holder = k;
                        break;
                    }
                    paragraph_start += counts[k] + 1;
                }
                if (!holder)
                    return std::unexpected(
                        Error::invalid("Inserted text is outside the revised region"));
                runs = TRY(cut(scratch, copies[*holder], position - paragraph_start,
                               position - paragraph_start + length, false));
                TRY(check_references(runs, known));
            }
            lines.push_back(std::move(runs));
            line_start = i + 1;
        }
        // Walk from the last paragraph that ends before the stretch: the
        // changes made so far all lie after it, so its node and offset hold.
        NodeId from = TRY(head_of(document, *container, fence));
        size_t from_start = region.start;
        const size_t stretch = region.start + op->old_start;
        auto before = std::partition_point(
            untouched.begin(), untouched.end(),
            [&](const std::pair<size_t, NodeId>& row) { return row.first < stretch; });
        while (before != untouched.begin()) {
            --before;
            // The row must end strictly before the stretch, so that its own "\n" also lies outside
            // the stretch.
            if (before->first + lengths[size_t(before - untouched.begin())] < stretch) {
                from = before->second;
                from_start = before->first;
                break;
            }
        }
        std::vector<text::Row> rows =
            TRY(local_rows(document, from, from_start, region.start + op->old_end));
        // Builds the selections of the old stretch from rows that start at a known-good paragraph
        // and end at the stretch's end.
        text::PreparedParts parts = TRY(text::prepare_parts(
            document, rows, region.start + op->old_start, region.start + op->old_end, multi));
        (void)TRY(revisions::apply_replacement(document, story, std::move(parts.selections),
                                               std::move(lines), parts.multi, metadata));
    }
    const size_t new_length = points.size();
    // The row at the end of the new text is the paragraph after the region
    // when the last new paragraph is followed by a paragraph (its "\n" ends
    // the text); when the text ends in "\n" only because the last new
    // paragraph is empty, that row is the last new paragraph itself.
    bool trailing = false;
    if (!region.new_paragraphs.empty()) {
        std::optional<NodeId> next = revised.next_sibling(region.new_paragraphs.back());
        while (next && revised.kind(*next) != NodeKind::Element) next = revised.next_sibling(*next);
        trailing = next && text::is(revised, *next, "p");
    }
    const NodeId head = TRY(head_of(document, *container, fence));
    // The result is held rather than returned at once, so that the scratch keys are forgotten
    // whether pairing succeeds or fails.
    Result<void> paired = pair_properties(document, story, head, region.start, scratch, copies,
                                          new_length, trailing, context, known, metadata);
    context.keys.forget(scratch);
    return paired;
}

}  // namespace compare
