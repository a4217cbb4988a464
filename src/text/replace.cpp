/*
 * Replaces a code-point range of a story with text, where each '\n' starts a new paragraph.
 * replace plans first under a read hold: plan re-checks the range, projects the rows, lets
 * prepare_parts pick one Selection per touched paragraph and lets pieces_for turn each
 * newline-separated piece into run fragments, recording the tree revision it saw. apply_replace
 * then edits under the write hold only if that revision is unchanged, uses check_room to test that
 * the whole edit fits before anything changes, and lets apply remove the selected content, join
 * the touched paragraphs into one and import the pieces, splitting between them. The returned
 * Range spans the inserted text.
 */
#include "text/replace.hpp"

#include <algorithm>
#include <optional>

#include "text/isolate.hpp"
#include "text/paragraphs.hpp"
#include "text/preflight.hpp"
#include "text/runs.hpp"

namespace text {
namespace {

// Reported both for an empty story asked for 0..0 and when an endpoint falls in no row at all.
constexpr std::string_view kOpaqueBoundary = "Range touches an opaque paragraph boundary";

Error outside() { return Error::invalid("Range positions are outside the story"); }

// Rows are closed intervals here, so an offset on a row's end is held by it: with rows 0..5 and
// 6..10, offset 5 belongs to row 0 and offset 6 to row 1.
bool holds(const RowsView& rows, size_t k, size_t offset) {
    return rows.start(k) <= offset && offset <= rows.end(k);
}

// Cuts the text at every '\n', so there is always one piece more than newlines: "a\n\nb" gives
// three pieces, the middle one with no fragment, and empty text gives one empty piece. Each
// nonempty piece becomes one run built by run_text against the first selection's anchor.
Result<PreparedReplacement> pieces_for(const xml::Document& document, PreparedParts parts,
                                       std::string_view text) {
    PreparedReplacement out;
    std::optional<NodeId> anchor = parts.selections.front().anchor;
    size_t begin = 0;
    while (true) {
        size_t stop = text.find('\n', begin);
        std::string_view piece =
            text.substr(begin, stop == std::string_view::npos ? text.npos : stop - begin);
        std::vector<xml::Document> fragments;
        if (!piece.empty()) fragments.push_back(TRY(run_text(document, anchor, piece)));
        out.pieces.push_back(std::move(fragments));
        if (stop == std::string_view::npos) break;
        begin = stop + 1;
    }
    out.selections = std::move(parts.selections);
    out.multi = parts.multi;
    return out;
}

Result<Replacement> plan(const Range& range, std::string_view text) {
    Replacement out;
    xml::XmlRead read = TRY(range.xml.read());
    // Tested again under this hold: the plan must be made on the tree the
    // range was measured on.
    TRY(range.check(read));
    const xml::Document& document = *read;
    // The revision seen here is what apply_replace compares against before writing.
    out.revision = read.revision();
    if (text.find('\r') != std::string_view::npos)
        return std::unexpected(Error::invalid("Use \\n for paragraph boundaries"));
    RowsView rows = TRY(range.story().project_view(read));
    PreparedParts parts = TRY(prepare_parts(document, rows, range.start, range.end,
                                            text.find('\n') != std::string_view::npos));
    out.prepared = TRY(pieces_for(document, std::move(parts), text));
    out.story = range.element;
    out.start = range.start;
    // A single-paragraph plan needs no paragraph template and keeps the range's own story and
    // start.
    if (!out.prepared.multi) return out;
    NodeId first = out.prepared.selections.front().paragraph;
    // Paragraphs made by splitting copy the first selected paragraph's shell with only its w:pPr,
    // or with no children when it has none.
    auto properties = child(document, first, "pPr");
    out.paragraph_template = TRY(shell(
        document, first, properties ? std::vector<NodeId>{*properties} : std::vector<NodeId>{}));
    // When the story is a lone w:p, the new paragraphs cannot stay inside it, so the result is
    // re-expressed in the parent's rows: the start becomes this paragraph's row start plus the
    // first selection's local start, e.g. 40 and 3 give 43, and new_story makes apply_replace use
    // a fresh cache.
    if (is(document, range.element, "p")) {
        auto parent = document.parent(range.element);
        if (!parent) return std::unexpected(Error::invalid("Paragraph has no parent"));
        std::vector<Row> outer = TRY(paragraphs(document, *parent, false));
        for (const Row& row : outer)
            if (row.paragraph == std::optional<NodeId>(range.element)) {
                out.start = row.start + out.prepared.selections.front().start;
                break;
            }
        out.story = *parent;
        out.new_story = true;
    }
    return out;
}

// Everything the write phase can run out of, checked before it changes
// anything: node slots and the namespace lists of imported runs.
Result<void> check_room(const xml::Document& document, const Replacement& plan) {
    const PreparedReplacement& p = plan.prepared;
    NodeId survivor = p.selections.back().paragraph;
    // Each fragment's subtree is measured at this depth, and its namespaces are checked against
    // the last selected paragraph.
    size_t depth = TRY(document.depth(survivor));
    size_t needed = 0;
    for (const Selection& selection : p.selections)
        needed += TRY(isolation_budget(document, selection, true));
    for (const auto& fragments : p.pieces)
        for (const xml::Document& fragment : fragments) {
            needed += TRY(fragment.subtree_size(fragment.root(), depth));
            TRY(document.check_import_namespaces(fragment, fragment.root(), survivor));
        }
    // Each piece after the first costs one split, so three pieces mean two split_budget charges.
    if (plan.paragraph_template && p.pieces.size() > 1) {
        needed += (p.pieces.size() - 1) *
                  TRY(split_budget(document, survivor, &*plan.paragraph_template));
        TRY(document.check_import_namespaces(
            *plan.paragraph_template, plan.paragraph_template->root(), document.parent(survivor)));
    }
    // One capacity test for the summed need, made before apply_replace calls apply.
    return document.capacity(needed);
}

Result<void> apply(xml::Document& document, const Replacement& plan) {
    const PreparedReplacement& p = plan.prepared;
    std::vector<Isolated> isolated;
    isolated.reserve(p.selections.size());
    // All isolations run before the first removal; each records its nodes and the child index
    // where they began.
    for (const Selection& selection : p.selections)
        isolated.push_back(TRY(isolate(document, selection, true)));
    for (const Isolated& part : isolated)
        for (NodeId node : part.nodes) TRY(document.remove(node));
    // The insertion point is followed as a child index through every join
    // and split, since content may stand on either side of a w:pPr.
    NodeId survivor = p.selections.front().paragraph;
    size_t index = isolated.front().start_index;
    // Each following paragraph is folded into the first; index_after_join is asked before join
    // changes the two paragraphs.
    if (p.multi)
        for (size_t i = 1; i < p.selections.size(); ++i) {
            NodeId next = p.selections[i].paragraph;
            index = TRY(index_after_join(document, survivor, index, next));
            survivor = TRY(join(document, survivor, next));
        }
    // Fragments of a piece go in one after another at the advancing index; between pieces, the
    // index that the content after the split point will have is taken before split_at, and the
    // next piece starts there.
    for (size_t k = 0; k < p.pieces.size(); ++k) {
        for (const xml::Document& fragment : p.pieces[k])
            TRY(document.import_at(fragment, fragment.root(), survivor, index++));
        if (k + 1 == p.pieces.size()) break;
        size_t kept = TRY(index_after_split(document, survivor, index));
        // More than one piece means the text held '\n', which sent prepare_parts down its multi
        // path and made plan build paragraph_template, so the dereference has a value.
        TRY(split_at(document, survivor, index, &*plan.paragraph_template));
        index = kept;
    }
    return {};
}

}  // namespace

Result<PreparedParts> prepare_parts(const xml::Document& document, const RowsView& rows, size_t b,
                                    size_t c, bool multi_requested) {
    if (rows.empty()) {
        // An empty story has nothing to edit even at 0..0; any other offsets are outside it.
        if (b == 0 && c == 0) return std::unexpected(Error::unsupported(kOpaqueBoundary));
        return std::unexpected(outside());
    }
    if (c < b || c > rows.length()) return std::unexpected(outside());
    if (!multi_requested) {
        // Row ends never decrease: rows before the first one ending at or
        // after `c` cannot hold the range, and from there on the rows that
        // do are those starting at or before `b`.
        size_t n = rows.size();
        size_t low = 0;
        for (size_t count = n; count > 0;) {
            size_t half = count / 2;
            if (rows.end(low + half) < c) {
                low += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        // The first paragraph row holding both ends wins, with opaque rows skipped: with rows 0..5
        // and 6..10, b=3 and c=4 pick row 0 with local offsets 3..4, while b=5 and c=6 find no
        // such row and fall through to the multi path even though no newline was asked for.
        for (size_t k = low; k < n && rows.start(k) <= b; ++k) {
            const Row& row = rows[k];
            const std::optional<NodeId>& paragraph = row.paragraph;
            if (!paragraph) continue;
            size_t start = rows.start(k);
            Selection selection = TRY(preflight(document, *paragraph, row.projection, b - start,
                                                c - start, false, false));
            return PreparedParts{{selection}, false};
        }
    }
    // first and last are the first rows whose closed interval holds b and c, so a shared boundary
    // offset goes to the earlier row.
    size_t first = rows.size(), last = rows.size();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (first == rows.size() && holds(rows, i, b)) first = i;
        if (last == rows.size() && holds(rows, i, c)) last = i;
    }
    if (first == rows.size() || last == rows.size())
        return std::unexpected(Error::unsupported(kOpaqueBoundary));
    PreparedParts out;
    out.multi = true;
    for (size_t i = first; i <= last; ++i) {
        const Row& row = rows[i];
        if (!row.paragraph)
            return std::unexpected(Error::unsupported("Range crosses opaque content"));
        bool keep = i == last;
        TRY(check_paragraph(document, *row.paragraph, keep, keep));
        // Consecutive selected paragraphs must be adjacent in the tree, not parted by a table or
        // container.
        if (i > first && !TRY(adjacent(document, out.selections.back().paragraph, *row.paragraph)))
            return std::unexpected(Error::unsupported("Range crosses a table/container boundary"));
        size_t start = rows.start(i);
        // Each row gets only its share: rows 0..5 and 6..10 with b=3 and c=8 give 3..5 in the
        // first and 0..2 in the second.
        size_t local_b = b >= start ? b - start : 0;
        size_t local_c = std::min(row.length(), c - start);
        out.selections.push_back(TRY(
            preflight(document, *row.paragraph, row.projection, local_b, local_c, false, false)));
    }
    return out;
}

// Projects the current view of the story element and defers to the row-based overload.
Result<PreparedParts> prepare_parts(const xml::Document& document, NodeId story_element,
                                    size_t start, size_t end, bool multi_requested) {
    std::vector<Row> rows = TRY(paragraphs(document, story_element, false));
    return prepare_parts(document, rows, start, end, multi_requested);
}

// Same checks and pieces as plan, but on a document the caller already holds, with no Range,
// revision or paragraph template.
Result<PreparedReplacement> prepare_replacement(const xml::Document& document, NodeId story_element,
                                                size_t start, size_t end, std::string_view text) {
    if (text.find('\r') != std::string_view::npos)
        return std::unexpected(Error::invalid("Use \\n for paragraph boundaries"));
    PreparedParts parts = TRY(prepare_parts(document, story_element, start, end,
                                            text.find('\n') != std::string_view::npos));
    return pieces_for(document, std::move(parts), text);
}

Result<Replacement> prepare_replace(const Range& range, std::string_view text) {
    TRY(range.check());
    if (range.original)
        return std::unexpected(Error::unsupported("Original text view is read-only"));
    return plan(range, text);
}

// The plan and the edit take separate holds; the revision test in apply_replace rejects the plan
// if the tree changed between them.
Result<Range> replace(const Range& range, std::string_view text) {
    Replacement planned = TRY(prepare_replace(range, text));
    return apply_replace(range, planned, text);
}

Result<Range> apply_replace(const Range& range, const Replacement& planned, std::string_view text) {
    std::shared_ptr<ProjectionCache> cache = range.cache;
    if (planned.new_story) {
        cache = std::make_shared<ProjectionCache>();
        cache->element = planned.story;
    }
    // The result spans the inserted text in code points: planned start 4 and text "héllo" give
    // 4..9.
    Range out{planned.start,    planned.start + code_points(text),
              planned.revision, range.xml,
              planned.story,    false,
              std::move(cache)};
    // Empty text over an empty range changes nothing, so the input range comes back as is and no
    // edit is taken.
    if (text.empty() && range.start == range.end) return range;
    out.revision = TRY(range.xml.edit([&](xml::Document& document) -> Result<uint64_t> {
        // The plan holds for the tree it was made on only.
        uint64_t seen = range.xml.state().revision;
        if (seen != planned.revision)
            return std::unexpected(Error::stale(std::string(kStaleRange)));
        TRY(check_room(document, planned));
        // Comparing mutation counts tells whether apply changed the tree at all.
        uint64_t before = document.mutations();
        TRY(apply(document, planned));
        // The edit step advances the revision by one when the tree changed.
        uint64_t ended = document.mutations() != before ? seen + 1 : seen;
        // Only a single-paragraph edit refreshes the range's cache in place, from the revision
        // seen to the one reached.
        if (!planned.prepared.multi && range.cache)
            refresh_after_edit(*range.cache, document,
                               planned.prepared.selections.front().paragraph, seen, ended);
        return ended;
    }));
    return out;
}

}  // namespace text
