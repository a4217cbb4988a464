/*
 * Decides, only by reading the tree, whether a paragraph edit or a text range may go ahead, and
 * builds the Selection that later editing steps use. context walks a node's ancestors and their
 * property elements for containers and revisions it refuses. unsafe_content looks below a
 * paragraph, and check_paragraph adds the rules for splitting and joining. preflight compares a
 * range with the marks and fields of the paragraph's projection, then picks the anchor run and the
 * selection mode. Range::selection and links::selection find the paragraph through the story's
 * projected rows and hand it to preflight.
 */
#include "text/preflight.hpp"

#include <array>
#include <vector>

namespace text {
namespace {

using xml::NodeKind;

constexpr std::string_view kBoundaryRefusal =
    "Range touches a revision, hyperlink or opaque XML boundary";

// Revision names in the main W namespace, matched by local name in revision_name.
constexpr std::array<std::string_view, 30> kWordRevisions = {
    "ins",
    "del",
    "moveFrom",
    "moveTo",
    "delText",
    "delInstrText",
    "cellIns",
    "cellDel",
    "cellMerge",
    "pPrChange",
    "rPrChange",
    "tcPrChange",
    "trPrChange",
    "tblPrChange",
    "sectPrChange",
    "tblGridChange",
    "tblPrExChange",
    "numberingChange",
    "moveFromRangeStart",
    "moveFromRangeEnd",
    "moveToRangeStart",
    "moveToRangeEnd",
    "customXmlInsRangeStart",
    "customXmlInsRangeEnd",
    "customXmlDelRangeStart",
    "customXmlDelRangeEnd",
    "customXmlMoveFromRangeStart",
    "customXmlMoveFromRangeEnd",
    "customXmlMoveToRangeStart",
    "customXmlMoveToRangeEnd",
};
// Revision names that are matched only in the Word 2010 namespace.
constexpr std::array<std::string_view, 6> kWord2010Revisions = {
    "conflictIns",
    "conflictDel",
    "customXmlConflictInsRangeStart",
    "customXmlConflictInsRangeEnd",
    "customXmlConflictDelRangeStart",
    "customXmlConflictDelRangeEnd",
};

// Whether a mark blocks the range [b, c), where b == c is a caret. With text selected, a
// zero-width boundary mark blocks only when it lies strictly inside, a zero-width opaque point
// blocks even at either edge, and wider marks block when they overlap. Example: an insertion at
// [2, 5) blocks [3, 7) but not [5, 7).
bool refused(const Mark& mark, size_t b, size_t c) {
    size_t g = mark.start, h = mark.end;
    if (b < c) {
        if (mark.boundary && g == h) return b < g && g < c;
        if (!mark.boundary && g == h) return b <= g && g <= c;
        return g < c && b < h;
    }
    // For a caret, a boundary mark blocks only strictly inside it: carets at 2 or 5 of an
    // insertion [2, 5) pass, but 3 does not. An opaque mark [4, 5) blocks a caret at 4 but not one
    // at 5.
    if (mark.boundary) return g < h && g < b && b < h;
    if (g == h) return g == b;
    return g <= b && b < h;
}

// Depth-first over the subtree of `root`, itself included, in document order.
template <class Visit>
Result<void> each_element(const xml::Document& document, NodeId root, Visit&& visit) {
    // Children are pushed last to first so the first child is popped next, which gives preorder;
    // non-elements are neither visited nor descended.
    std::vector<NodeId> stack{root};
    while (!stack.empty()) {
        NodeId n = stack.back();
        stack.pop_back();
        if (document.kind(n) != NodeKind::Element) continue;
        TRY(visit(n));
        for (auto c = document.last_child(n); c; c = document.previous_sibling(*c))
            stack.push_back(*c);
    }
    return {};
}

// Whether the begin, separate and end characters of a complex field stand
// in runs of different parents.
bool split_field(const xml::Document& document, const Field& field) {
    // field.node is the begin run of a complex field; the separate and end runs are compared with
    // its parent, and absent ones do not count.
    auto parent = document.parent(field.node);
    for (std::optional<NodeId> run : {field.separate_node, field.end_node})
        if (run && document.parent(*run) != parent) return true;
    return false;
}

}  // namespace

std::optional<std::string_view> revision_name(const xml::Document& document, NodeId node) {
    // The returned view points into the static tables, so it stays valid whatever happens to the
    // node.
    if (!document.live(node) || document.kind(node) != NodeKind::Element) return std::nullopt;
    xml::NameView n = document.name(node);
    if (n.uri == kWordNamespace) {
        for (std::string_view name : kWordRevisions)
            if (name == n.local) return name;
    } else if (n.uri == kWord2010Namespace) {
        for (std::string_view name : kWord2010Revisions)
            if (name == n.local) return name;
    }
    return std::nullopt;
}

std::pair<bool, NodeId> boundary_paragraph(const xml::Document& document, NodeId node) {
    // Only a w:ins or w:del in a w:rPr under the w:pPr of a w:p qualifies; otherwise the second
    // member is 0.
    if (!is(document, node, "ins") && !is(document, node, "del")) return {false, 0};
    auto properties = document.parent(node);
    if (!properties || !is(document, *properties, "rPr")) return {false, 0};
    auto paragraph_properties = document.parent(*properties);
    if (!paragraph_properties || !is(document, *paragraph_properties, "pPr")) return {false, 0};
    auto paragraph = document.parent(*paragraph_properties);
    if (!paragraph || !is(document, *paragraph, "p")) return {false, 0};
    return {true, *paragraph};
}

Result<void> context(const xml::Document& document, NodeId node) {
    // Starts at `node` itself, so the node's own name must pass too.
    std::optional<NodeId> current = node;
    while (current) {
        auto local = name(document, *current);
        // Any ancestor that is not a container, a notes or comments root or a paragraph is
        // refused, for example the content of a content control or a simple field.
        if (!local || !(container(*local) || *local == "footnotes" || *local == "endnotes" ||
                        *local == "comments" || *local == "p"))
            return std::unexpected(Error::unsupported(
                "Editing inside fields, content controls or other opaque containers is "
                "unsupported"));
        // Only paragraphs, tables, rows and cells have their properties searched; every other
        // level is checked by name only.
        std::string_view properties = *local == "p"     ? "pPr"
                                      : *local == "tbl" ? "tblPr"
                                      : *local == "tr"  ? "trPr"
                                      : *local == "tc"  ? "tcPr"
                                                        : "";
        if (!properties.empty()) {
            bool paragraph = *local == "p";
            for (auto c = document.first_child(*current); c; c = document.next_sibling(*c)) {
                if (!is(document, *c, properties)) continue;
                TRY(each_element(document, *c, [&](NodeId n) -> Result<void> {
                    auto revision = revision_name(document, n);
                    if (!revision) return {};
                    // Paragraph properties may carry property-change revisions and a
                    // paragraph-mark insertion or deletion. Any other revision there, and any
                    // revision at all in table, row or cell properties, is refused.
                    if (paragraph && (*revision == "pPrChange" || *revision == "rPrChange" ||
                                      boundary_paragraph(document, n).first))
                        return {};
                    return std::unexpected(
                        Error::unsupported("Paragraph or table revision context is unsupported"));
                }));
            }
        }
        current = document.parent(*current);
    }
    return {};
}

bool unsafe_content(const xml::Document& document, NodeId node) {
    // A dead node has nothing below it to refuse.
    if (!document.live(node)) return false;
    std::vector<NodeId> stack{node};
    while (!stack.empty()) {
        NodeId n = stack.back();
        stack.pop_back();
        if (auto local = name(document, n)) {
            if (*local == "sdt" || *local == "moveFrom" || *local == "moveTo" ||
                *local == "delText" || *local == "txbxContent")
                return true;
            // Subtrees of w:ins, w:del, w:rPr and w:pPr are not searched, so a w:delText inside a
            // deletion passes while a w:delText anywhere else is refused.
            if (*local == "ins" || *local == "del" || *local == "rPr" || *local == "pPr") continue;
        }
        for (auto c = document.first_child(n); c; c = document.next_sibling(*c))
            stack.push_back(*c);
    }
    return false;
}

Result<void> check_paragraph(const xml::Document& document, NodeId paragraph,
                             bool keep_mark_revision, bool keep_property_revisions) {
    // A node that is not a w:p, or that has no parent, fails as not a paragraph.
    std::optional<NodeId> container_node =
        is(document, paragraph, "p") ? document.parent(paragraph) : std::nullopt;
    if (!container_node)
        return std::unexpected(Error::invalid("Expected a paragraph in a Word container"));
    auto parent = name(document, *container_node);
    // Narrower than context: of the container names, only these may be the paragraph's direct
    // parent.
    if (!parent || !(*parent == "body" || *parent == "tc" || *parent == "hdr" || *parent == "ftr" ||
                     *parent == "footnote" || *parent == "endnote" || *parent == "comment"))
        return std::unexpected(
            Error::unsupported("Paragraph edits require one ordinary immediate container"));
    TRY(context(document, paragraph));
    if (auto properties = TRY(unique_child(document, paragraph, "pPr"))) {
        // Called only for its errors, so unique_child's rules for the w:rPr under w:pPr apply
        // before the walk.
        TRY(unique_child(document, *properties, "rPr"));
        TRY(each_element(document, *properties, [&](NodeId n) -> Result<void> {
            // A section break in the properties is refused whatever the flags say.
            if (is(document, n, "sectPr"))
                return std::unexpected(
                    Error::unsupported("Editing section-break paragraphs is unsupported"));
            auto revision = revision_name(document, n);
            if (!revision) return {};
            // keep_mark_revision lets a paragraph-mark w:ins or w:del through, and
            // keep_property_revisions lets w:pPrChange and w:rPrChange through; split and
            // join_pair pass neither.
            if (keep_mark_revision && boundary_paragraph(document, n).first) return {};
            if (keep_property_revisions && (*revision == "pPrChange" || *revision == "rPrChange"))
                return {};
            return std::unexpected(Error::unsupported(
                "Paragraph edits cannot discard existing property/boundary revisions"));
        }));
    }
    // At most one paragraph-mark w:ins or w:del may stand under w:pPr/w:rPr, whatever the flags.
    if (marks(document, paragraph).size() > 1)
        return std::unexpected(
            Error::unsupported("Conflicting paragraph-boundary revisions are unsupported"));
    return {};
}

Result<Selection> preflight(const xml::Document& document, NodeId paragraph,
                            const Projection& projection, size_t b, size_t c, bool allow_inside,
                            bool no_field_mode) {
    TRY(context(document, paragraph));
    // allow_inside skips this check, and also excuses opaque marks that lie wholly within the
    // range.
    if (!allow_inside && unsafe_content(document, paragraph))
        return std::unexpected(
            Error::unsupported("Content controls, textboxes and moves are unsupported"));
    for (const Mark& mark : projection.marks) {
        if (!refused(mark, b, c)) continue;
        // With allow_inside, an opaque mark lying wholly inside [b, c] goes along with the range;
        // a boundary mark is never excused.
        if (allow_inside && !mark.boundary && b <= mark.start && mark.end <= c) continue;
        return std::unexpected(Error::unsupported(kBoundaryRefusal));
    }
    for (const Field& field : projection.fields) {
        // Example: for a field [5, 9) with result [5, 8), [6, 7) lies in the result, [4, 10) takes
        // it whole, and [7, 10) crosses it and is refused. A caret never overlaps.
        bool overlaps = field.start < c && b < field.end;
        bool in_result = field.result_start <= b && c <= field.result_end;
        bool whole = b <= field.start && field.end <= c;
        if (overlaps && !in_result && !whole)
            return std::unexpected(Error::unsupported("Range crosses a field boundary"));
        // A range that takes a field whole takes its runs; one whose
        // characters lie at different levels (its end inside an insertion,
        // say) would lose some of them and keep the rest.
        bool kept = in_result && !no_field_mode;
        // When the range stays inside the result in field mode, the field itself is kept, so runs
        // split across parents do not matter.
        if (b < c && whole && !kept && split_field(document, field))
            return std::unexpected(Error::unsupported("Range crosses a field boundary"));
    }
    std::optional<NodeId> anchor, last;
    // Spans list only the paragraph's direct children, so the anchor is a top-level run; runs with
    // property-change history are skipped.
    for (const Span& span : projection.spans) {
        if (!is(document, span.node, "r") || history(document, span.node)) continue;
        last = span.node;
        // Takes the first run that starts at or after b, or ends after it. Example: runs [0, 3)
        // and [3, 6) with b = 3 pick the second; with b = 2 they pick the first.
        if (!anchor && (span.start >= b || span.end > b)) anchor = span.node;
    }
    // A range past every run anchors on the last one; a paragraph with no such run has no anchor.
    if (!anchor) anchor = last;
    SelectionMode mode = SelectionMode::Ordinary;
    // A caret is always Empty; otherwise any field whose result holds the range makes it
    // InFieldResult, unless no_field_mode keeps it Ordinary.
    if (b == c) {
        mode = SelectionMode::Empty;
    } else if (!no_field_mode) {
        for (const Field& field : projection.fields)
            if (field.result_start <= b && c <= field.result_end)
                mode = SelectionMode::InFieldResult;
    }
    return Selection{anchor, paragraph, b, c, allow_inside, mode};
}

Result<Selection> Range::selection(const xml::XmlRead& read, bool allow_inside) const {
    TRY(check(read));
    const xml::Document& document = *read;
    // Through the story's cache: a run of edits that each bring it forward
    // never projects the whole story again.
    RowsView rows = TRY(story().project_view(read));
    size_t i = holding_row(rows, start, end);
    // rows.size() is the not-found value, which is refused as a range over more than one
    // paragraph.
    if (i == rows.size())
        return std::unexpected(Error::unsupported("Cross-paragraph replacement is unsupported"));
    const Row& row = rows[i];
    if (!row.paragraph)
        return std::unexpected(Error::unsupported("Range contains an opaque story structure"));
    // Story offsets become paragraph offsets by subtracting the row's start. Example: a row
    // starting at 10 turns [12, 15) into [2, 5).
    size_t row_start = rows.start(i);
    return preflight(document, *row.paragraph, row.projection, start - row_start, end - row_start,
                     allow_inside, false);
}

}  // namespace text

namespace links {

Result<text::Selection> selection(const text::Story& story, const text::Range& range,
                                  bool allow_inside) {
    constexpr std::string_view kReadOnly = "Original text view is read-only";
    // The original-text view is refused for the story and for the range.
    if (story.original) return std::unexpected(Error::unsupported(kReadOnly));
    TRY(range.check());
    if (range.original) return std::unexpected(Error::unsupported(kReadOnly));
    // Story and range must share one tree, or the paragraph found would mean nothing in the story.
    if (!story.xml.same_state(range.xml))
        return std::unexpected(Error::invalid("Range belongs to another XML tree"));
    xml::XmlRead read = TRY(range.xml.read());
    text::Selection selected = TRY(range.selection(read, allow_inside));
    // The paragraph must lie within the story's element, so a range in another story of the same
    // tree is refused.
    TRY(text::inside(*read, story.element, selected.paragraph));
    return selected;
}

}  // namespace links
