/*
 * Decides what kind of revision a node is and whether accepting or rejecting it is supported,
 * without changing the tree. kind_of() sorts a node into property change, paragraph mark or inline
 * revision. check_kind() then sends each to its own check: property_change() with
 * property_owner(), check_boundary(), or runs() with check_run(). collect_with_successors() walks
 * a story once, listing revision markup and the element that follows each paragraph. info()
 * reports a revision's text using the same checks.
 */
#include "revisions/inspect.hpp"

#include <algorithm>

#include "definitions/elements.hpp"
#include "text/preflight.hpp"
#include "text/projection.hpp"
#include "text_util/chars.hpp"

namespace revisions {
namespace {

using xml::NodeKind;

constexpr std::string_view kInlineOnly =
    "Only inline insertion/deletion wrappers directly in paragraphs are supported";
constexpr std::string_view kNestedHistory =
    "Nested or conflicting property revision history is unsupported";
constexpr std::string_view kLocation = "Unsupported property revision location";

bool change_element(const xml::Document& document, NodeId node) {
    return text::is(document, node, "rPrChange") || text::is(document, node, "pPrChange");
}

// Skips text and other non-element siblings; used when no successor was recorded.
std::optional<NodeId> next_element(const xml::Document& document, NodeId node) {
    for (auto c = document.next_sibling(node); c; c = document.next_sibling(*c))
        if (document.kind(*c) == NodeKind::Element) return c;
    return std::nullopt;
}

// The element child of `node` when it has exactly one.
std::optional<NodeId> only_element(const xml::Document& document, NodeId node) {
    // Returns null both when there is no element child and when there are two or more, so a second
    // element ends the search early.
    std::optional<NodeId> found;
    for (auto c = document.first_child(node); c; c = document.next_sibling(*c)) {
        if (document.kind(*c) != NodeKind::Element) continue;
        if (found) return std::nullopt;
        found = c;
    }
    return found;
}

// The children of one run of an inline revision; `deleted` is the wrapper's
// form.
Result<void> check_run(const xml::Document& document, NodeId run, bool deleted) {
    // Every child's token is checked, text nodes included, before non-elements are passed over.
    for (auto c = document.first_child(run); c; c = document.next_sibling(*c)) {
        if (TRY(text::token(document, *c)) == text::kObject)
            return std::unexpected(
                Error::unsupported("Revision contains an unsupported run payload"));
        if (document.kind(*c) != NodeKind::Element) continue;
        auto local = text::name(document, *c);
        const bool inserted_form = local == "t" || local == "instrText";
        const bool deleted_form = local == "delText" || local == "delInstrText";
        // The text form must match the wrapper: w:t or w:instrText only under w:ins, and w:delText
        // or w:delInstrText only under w:del.
        if ((inserted_form && deleted) || (deleted_form && !deleted))
            return std::unexpected(Error::unsupported(
                "Revision contains text with the wrong insertion/deletion form"));
        if (local == "rPr") {
            if (holds_revision(document, *c))
                return std::unexpected(
                    Error::unsupported("Run-property revisions are unsupported"));
            continue;
        }
        // Any other element, text elements included, may hold only text nodes; for example, a w:t
        // that contains an element is refused.
        for (auto g = document.first_child(*c); g; g = document.next_sibling(*g))
            if (document.kind(*g) != NodeKind::Text)
                return std::unexpected(Error::unsupported("Revision text contains nested XML"));
    }
    return {};
}

// What a walk needs to know of each element's name, worked out once per
// interned name: a document has a few dozen names and many thousands of
// elements.
class NameMemo {
public:
    // Whether element `node` is revision markup / a w:p.
    bool revision(const xml::Document& document, NodeId node) {
        return flags(document, node) & kRevision;
    }
    bool paragraph(const xml::Document& document, NodeId node) {
        return flags(document, node) & kParagraph;
    }

private:
    // kKnown marks an entry as computed, so a name that has neither of the other flags is not
    // looked up again.
    static constexpr uint8_t kKnown = 1, kRevision = 2, kParagraph = 4;

    uint8_t flags(const xml::Document& document, NodeId node) {
        const xml::NameId name = document.name_id(node);
        // The memo grows to the largest name id seen so far, and new entries start at 0, meaning
        // not yet computed.
        if (name >= memo_.size()) memo_.resize(name + 1, 0);
        uint8_t& entry = memo_[name];
        if (!(entry & kKnown)) {
            entry = kKnown;
            if (text::revision_name(document, node)) entry |= kRevision;
            if (text::is(document, node, "p")) entry |= kParagraph;
        }
        return entry;
    }

    std::vector<uint8_t> memo_;
};

}  // namespace

// Depth-first search that tests `root` itself as well and never enters the subtree of `except`. It
// stops at the first revision-named element, and text and other non-element nodes are neither
// tested nor entered.
bool holds_revision(const xml::Document& document, NodeId root, std::optional<NodeId> except) {
    std::vector<NodeId> stack{root};
    while (!stack.empty()) {
        NodeId node = stack.back();
        stack.pop_back();
        if (except && node == *except) continue;
        if (document.kind(node) != NodeKind::Element) continue;
        if (text::revision_name(document, node)) return true;
        for (auto c = document.first_child(node); c; c = document.next_sibling(*c))
            stack.push_back(*c);
    }
    return false;
}

Result<Collected> collect_with_successors(const xml::Document& document, NodeId root) {
    TRY(document.check(root));
    // The ids come out in document order. The successors map links each w:p to the element sibling
    // right after it; for example, children p1, tbl, p2 give only p1→tbl, since p2 has no
    // following element.
    Collected out;
    NameMemo names;
    std::vector<NodeId> stack{root};
    while (!stack.empty()) {
        NodeId node = stack.back();
        stack.pop_back();
        // Revision markup is listed, not entered.
        if (document.kind(node) == NodeKind::Element && names.revision(document, node)) {
            out.ids.push_back(node);
            continue;
        }
        // Element children are pushed in reverse, so they are visited in
        // order; each w:p among them records the element that follows it.
        const size_t first = stack.size();
        for (auto c = document.first_child(node); c; c = document.next_sibling(*c)) {
            if (document.kind(*c) != NodeKind::Element) continue;
            // stack.back() is the previous element sibling pushed in this loop, and the size >
            // first test keeps entries from other levels out.
            if (stack.size() > first && names.paragraph(document, stack.back()))
                out.successors.emplace(stack.back(), *c);
            stack.push_back(*c);
        }
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
    }
    return out;
}

// Returns the w:r children of a w:ins or w:del that sits directly in a w:p, after checking each
// one. Markers may sit beside the runs and whitespace text is allowed; any other content is
// refused.
Result<std::vector<NodeId>> runs(const xml::Document& document, NodeId id,
                                 CheckedContexts* contexts) {
    TRY(document.check(id));
    auto local = text::name(document, id);
    auto paragraph = document.parent(id);
    if ((local != "ins" && local != "del") || !paragraph || !text::is(document, *paragraph, "p"))
        return std::unexpected(Error::unsupported(kInlineOnly));
    // With a cache, a paragraph's context is checked only the first time it is seen; without one,
    // every call checks it.
    if (!contexts || !contexts->contains(*paragraph)) {
        TRY(text::context(document, *paragraph));
        if (contexts) contexts->insert(*paragraph);
    }
    const bool deleted = local == "del";
    std::vector<NodeId> out;
    for (auto c = document.first_child(id); c; c = document.next_sibling(*c)) {
        switch (document.kind(*c)) {
            case NodeKind::Element:
                if (text::is(document, *c, "r")) {
                    TRY(check_run(document, *c, deleted));
                    out.push_back(*c);
                } else if (auto name = text::name(document, *c); !name || !text::marker(*name)) {
                    return std::unexpected(Error::unsupported(
                        "Revision contains nested revisions or unsupported non-run content"));
                }
                break;
            case NodeKind::Text:
                if (!text_util::all_xml_space(document.text(*c)))
                    return std::unexpected(Error::unsupported("Revision contains non-run text"));
                break;
            default:
                break;
        }
    }
    return out;
}

// Works out the w:p that a properties element belongs to. A w:pPr must sit directly in it, and
// other properties in a w:r or w:pPr within it; for example, w:p/w:pPr/w:rPr gives that w:p.
Result<NodeId> property_owner(const xml::Document& document, NodeId properties) {
    TRY(document.check(properties));
    auto parent = document.parent(properties);
    if (!parent) return std::unexpected(Error::unsupported(kLocation));
    std::optional<NodeId> candidate;
    if (text::is(document, properties, "pPr")) {
        if (!text::is(document, *parent, "p"))
            return std::unexpected(Error::unsupported(kLocation));
        candidate = parent;
    } else if (text::is(document, *parent, "r") || text::is(document, *parent, "pPr")) {
        candidate = document.parent(*parent);
    } else {
        return std::unexpected(Error::unsupported(kLocation));
    }
    if (!candidate || !text::is(document, *candidate, "p"))
        return std::unexpected(
            Error::unsupported("Expected properties of an ordinary run or paragraph"));
    TRY(text::context(document, *candidate));
    return *candidate;
}

Result<std::pair<NodeId, NodeId>> property_change(const xml::Document& document, NodeId id) {
    TRY(document.check(id));
    const bool paragraph = text::is(document, id, "pPrChange");
    const std::string_view properties_name = paragraph ? "pPr" : "rPr";
    auto properties = document.parent(id);
    // The change must sit directly in properties of the matching name: w:pPrChange in w:pPr,
    // anything else in w:rPr.
    if (!change_element(document, id) || !properties ||
        !text::is(document, *properties, properties_name))
        return std::unexpected(Error::unsupported("Expected a run or paragraph property change"));
    TRY(property_owner(document, *properties));
    // The properties must also be the only ones of their name in their owner.
    if (auto owner = document.parent(*properties))
        TRY(text::unique_child(document, *owner, properties_name));
    const std::optional<NodeId> only = only_element(document, id);
    if (!only || !text::is(document, *only, properties_name))
        return std::unexpected(Error::unsupported(
            "Property change requires exactly one previous-properties snapshot"));
    const NodeId snapshot = *only;
    // The change's own subtree is excluded here, since it is revision markup itself.
    if (holds_revision(document, *properties, id) || holds_revision(document, snapshot))
        return std::unexpected(Error::unsupported(kNestedHistory));
    // A paragraph snapshot may not hold mark or section properties, because rejecting moves the
    // current ones into it.
    if (paragraph &&
        (text::child(document, snapshot, "rPr") || text::child(document, snapshot, "sectPr")))
        return std::unexpected(Error::unsupported(
            "Paragraph history cannot replace paragraph-mark or section properties"));
    return std::pair{*properties, snapshot};
}

Result<std::pair<NodeId, NodeId>> check_boundary(const xml::Document& document, NodeId id,
                                                 std::optional<NodeId> successor) {
    auto [is_mark, paragraph] = text::boundary_paragraph(document, id);
    if (!is_mark) return std::unexpected(Error::unsupported("Not a paragraph-boundary revision"));
    const std::optional<NodeId> first = paragraph;
    TRY(text::check_paragraph(document, *first, true, false));
    // A recorded successor is used in place of the paragraph's next element sibling.
    std::optional<NodeId> next = successor ? successor : next_element(document, *first);
    if (!next || !text::is(document, *next, "p"))
        return std::unexpected(Error::unsupported(
            "Final paragraph marks and paragraph/table boundaries are unsupported"));
    TRY(text::check_paragraph(document, *next, true, true));
    // The mark element must be empty apart from whitespace text, and its paragraph must carry
    // exactly one boundary mark.
    bool empty = true;
    for (auto c = document.first_child(id); c && empty; c = document.next_sibling(*c)) {
        if (document.kind(*c) == NodeKind::Element) empty = false;
        if (document.kind(*c) == NodeKind::Text && !text_util::all_xml_space(document.text(*c)))
            empty = false;
    }
    if (text::marks(document, *first).size() != 1 || !empty)
        return std::unexpected(
            Error::unsupported("Conflicting or nonempty paragraph-boundary markup is unsupported"));
    return std::pair{*first, *next};
}

std::pair<RevisionKind, NodeId> kind_of(const xml::Document& document, NodeId id) {
    // The paragraph is 0 except for a mark. Anything that is neither a change element nor a
    // boundary mark is classed Inline, and runs() then refuses whatever is not a w:ins or w:del in
    // a w:p.
    if (change_element(document, id)) return {RevisionKind::Property, 0};
    auto [mark, paragraph] = text::boundary_paragraph(document, id);
    if (mark) return {RevisionKind::Mark, paragraph};
    return {RevisionKind::Inline, 0};
}

Result<void> check_kind(const xml::Document& document, NodeId id, RevisionKind kind,
                        std::optional<NodeId> successor, CheckedContexts* contexts) {
    switch (kind) {
        case RevisionKind::Property:
            TRY(property_change(document, id));
            break;
        case RevisionKind::Mark:
            TRY(check_boundary(document, id, successor));
            break;
        case RevisionKind::Inline:
            TRY(runs(document, id, contexts));
            break;
    }
    return {};
}

Result<void> check(const xml::Document& document, NodeId id, std::optional<NodeId> successor,
                   CheckedContexts* contexts) {
    TRY(document.check(id));
    return check_kind(document, id, kind_of(document, id).first, successor, contexts);
}

// Gives the revision's text and whether it is a paragraph mark. A property change yields empty
// text, a mark yields a newline, and an inline revision yields the tokens of its runs' children
// joined in order.
Result<std::pair<std::string, bool>> info(const xml::Document& document, NodeId id) {
    TRY(document.check(id));
    if (change_element(document, id)) return std::pair{std::string(), false};
    if (text::boundary_paragraph(document, id).first) return std::pair{std::string("\n"), true};
    std::string text;
    for (NodeId run : TRY(runs(document, id)))
        for (auto c = document.first_child(run); c; c = document.next_sibling(*c))
            text += TRY(text::token(document, *c));
    return std::pair{std::move(text), false};
}

}  // namespace revisions
