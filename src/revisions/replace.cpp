/*
 * Records a text replacement as tracked changes. The old content is wrapped in w:del and the new
 * runs in w:ins. Each paragraph mark that is removed gets a w:del placed in its w:pPr/w:rPr, and
 * each paragraph that is created gets a w:ins there. apply_replacement draws all ids first, then
 * reserves node capacity and tries each mark on a scratch copy. Only after that does it isolate
 * the selections and change the tree. replace is the entry point: it has the text model prepare
 * selections and pieces, then passes them on.
 */
#include "revisions/replace.hpp"

#include <string>

#include "definitions/elements.hpp"
#include "revisions/apply.hpp"
#include "schema/order.hpp"
#include "text/isolate.hpp"
#include "text/paragraphs.hpp"
#include "text/preflight.hpp"
#include "text/replace.hpp"
#include "text/runs.hpp"

namespace revisions {

using xml::NodeId;

namespace {

// Succeeds when add_mark would place `mark` in `paragraph`; the tree is not
// touched.
Result<void> check_mark(const xml::Document& document, NodeId paragraph,
                        const xml::Document& mark) {
    // Only the paragraph's w:pPr is copied into the scratch shell, because add_mark touches
    // nothing else. A refusal found here then costs nothing in the real tree.
    std::vector<NodeId> properties;
    if (auto found = TRY(text::unique_child(document, paragraph, "pPr")))
        properties.push_back(*found);
    xml::Document scratch = TRY(text::shell(document, true, paragraph, properties));
    TRY(add_mark(scratch, scratch.root(), mark));
    return {};
}

}  // namespace

Result<NodeId> add_mark(xml::Document& document, NodeId paragraph, const xml::Document& mark) {
    std::optional<NodeId> properties = TRY(text::unique_child(document, paragraph, "pPr"));
    // A missing w:pPr is created at index 0, since it must come first in the paragraph.
    if (!properties) {
        xml::Document fresh = xml::Document::from_element(text::word_element("pPr"));
        properties = TRY(document.import_at(fresh, fresh.root(), paragraph, 0));
    }
    std::optional<NodeId> run_properties = TRY(text::unique_child(document, *properties, "rPr"));
    if (!run_properties) {
        // The w:rPr and then the mark are placed at their schema positions, not appended, so
        // existing children such as w:pStyle keep their order.
        const size_t at =
            TRY(schema::insertion_position(document, *properties, text::kWordNamespace, "rPr"));
        xml::Document fresh = xml::Document::from_element(text::word_element("rPr"));
        run_properties = TRY(document.import_at(fresh, fresh.root(), *properties, at));
    }
    const auto local = mark.name(mark.root()).local;
    const size_t at =
        TRY(schema::insertion_position(document, *run_properties, text::kWordNamespace, local));
    return document.import_at(mark, mark.root(), *run_properties, at);
}

Result<std::vector<NodeId>> apply_replacement(xml::Document& document, NodeId story,
                                              std::vector<text::Selection> selections,
                                              Pieces pieces, bool multi, Metadata& metadata) {
    if (selections.empty()) panic("tracked replacement without a selection");
    TRY(text::inside(document, story, selections.front().paragraph));
    // A multi-paragraph replacement needs paragraphs to be created or removed, which a story
    // scoped to one paragraph cannot hold.
    if (multi && text::is(document, story, "p"))
        return std::unexpected(Error::unsupported(
            "Tracked paragraph creation requires a containing Story, not paragraph-only scope"));

    // Every mark first: this fixes the order of their ids.
    std::vector<std::optional<xml::Document>> deletions;
    // Each selection that covers text gets a content w:del. An empty selection has no entry, which
    // keeps deletions aligned with selections by index.
    for (const text::Selection& s : selections) {
        if (s.start < s.end)
            deletions.emplace_back(TRY(metadata.element("del", nullptr)));
        else
            deletions.emplace_back();
    }
    std::vector<xml::Document> deleted_marks;
    // All but the last selection end at a paragraph mark that disappears. Three selections
    // therefore give two mark deletions.
    for (size_t i = 0; i + 1 < selections.size(); ++i)
        deleted_marks.push_back(TRY(metadata.element("del", nullptr)));
    std::vector<std::optional<xml::Document>> insertions;
    for (const auto& piece : pieces) {
        if (!piece.empty())
            insertions.emplace_back(TRY(metadata.element("ins", nullptr)));
        else
            insertions.emplace_back();
    }
    std::vector<xml::Document> inserted_marks;
    // Each line break in the new text creates a paragraph. Three pieces give two w:ins marks.
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
        inserted_marks.push_back(TRY(metadata.element("ins", nullptr)));

    // An empty insertion at an empty selection changes nothing. The ids drawn above stay consumed
    // even so.
    if (!multi && selections.front().start == selections.front().end &&
        (pieces.empty() || pieces.front().empty()))
        return std::vector<NodeId>();

    // The node limit, checked against an upper bound of everything added
    // below, so a refusal comes before the first change.
    const NodeId first = selections.front().paragraph;
    // Each selection is counted as its isolation cost plus 1 for its w:del wrapper. Each mark is
    // counted as 3, a possible w:pPr, w:rPr and the mark itself. Each piece is counted as its
    // wrapper plus its fragment slots.
    size_t needed = 0;
    for (const text::Selection& s : selections)
        needed += TRY(text::isolation_budget(document, s, true)) + 1;
    needed += 3 * (deleted_marks.size() + inserted_marks.size());
    for (const auto& piece : pieces) {
        needed += 1;
        for (const xml::Document& fragment : piece) needed += fragment.slot_count();
    }
    if (pieces.size() > 1)
        needed += (pieces.size() - 1) * TRY(text::split_budget(document, first, nullptr));
    TRY(document.capacity(needed));
    // Placing a mark in schema order can be refused; try each on a copy of
    // its paragraph first. New paragraphs take the first one's properties.
    for (size_t i = 0; i + 1 < selections.size(); ++i)
        TRY(check_mark(document, selections[i].paragraph, deleted_marks[i]));
    if (!inserted_marks.empty()) TRY(check_mark(document, first, inserted_marks.front()));

    std::vector<text::Isolated> isolated;
    isolated.reserve(selections.size());
    for (const text::Selection& s : selections)
        isolated.push_back(TRY(text::isolate(document, s, true)));

    std::vector<NodeId> result;
    std::optional<NodeId> first_deletion;
    for (size_t i = 0; i < selections.size(); ++i) {
        const std::optional<xml::Document>& mark = deletions[i];
        if (!mark) continue;
        const NodeId paragraph = isolated[i].paragraph;
        // The deletion takes the place of its first run: zero-width content
        // the start boundary left before that run (an earlier deletion after
        // a field's end, say) keeps its place before the deleted text.
        size_t at = isolated[i].start_index;
        // When the isolated nodes are not empty, their current position takes the place of
        // start_index.
        if (!isolated[i].nodes.empty())
            at = TRY(document.position(isolated[i].nodes.front())).second;
        const NodeId wrapper = TRY(document.import_at(*mark, mark->root(), paragraph, at));
        for (NodeId node : isolated[i].nodes)
            TRY(document.move_node(node, wrapper, document.child_count(wrapper)));
        // rename_text runs on the moved nodes.
        TRY(rename_text(document, isolated[i].nodes, true));
        result.push_back(wrapper);
        if (i == 0) first_deletion = wrapper;
    }
    // A mark may bring the first paragraph a w:pPr, in front of everything.
    const size_t children = document.child_count(first);
    for (size_t i = 0; i + 1 < selections.size(); ++i)
        result.push_back(TRY(add_mark(document, isolated[i].paragraph, deleted_marks[i])));

    NodeId paragraph = first;
    // The count shifts the insertion point. With start_index 2 and one new w:pPr, the first
    // paragraph grows by one child and index becomes 3.
    size_t index = isolated.front().start_index + (document.child_count(first) - children);
    // The insertion follows the first deletion.
    if (first_deletion) index = TRY(document.position(*first_deletion)).second + 1;
    for (size_t line = 0; line < pieces.size(); ++line) {
        if (const std::optional<xml::Document>& mark = insertions[line]) {
            const NodeId wrapper = TRY(document.import_at(*mark, mark->root(), paragraph, index));
            for (const xml::Document& fragment : pieces[line])
                TRY(document.import_at(fragment, fragment.root(), wrapper,
                                       document.child_count(wrapper)));
            result.push_back(wrapper);
            ++index;
        }
        if (line + 1 < pieces.size()) {
            // The index after the split is taken before split_at changes the tree. The created
            // paragraph ends the current line and gets that line's w:ins mark, while the line
            // after it continues in kept.
            const size_t next = TRY(text::index_after_split(document, paragraph, index));
            auto [created, kept] = TRY(text::split_at(document, paragraph, index, nullptr));
            result.push_back(TRY(add_mark(document, created, inserted_marks[line])));
            paragraph = kept;
            index = next;
        }
    }
    return result;
}

Result<std::vector<NodeId>> replace(xml::Document& document, NodeId story, const text::Range& range,
                                    std::string_view replacement, Metadata& metadata) {
    // The text model turns the range and the replacement into selections, per-line run fragments
    // and the multi flag. apply_replacement then does all the tree work.
    auto prepared = TRY(
        text::prepare_replacement(document, range.element, range.start, range.end, replacement));
    return apply_replacement(document, story, std::move(prepared.selections),
                             std::move(prepared.pieces), prepared.multi, metadata);
}

}  // namespace revisions
