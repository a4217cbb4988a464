#include "text/runs.hpp"

#include <algorithm>

#include "text_util/utf8.hpp"

namespace text {
namespace {

using xml::NodeKind;

constexpr std::string_view kProtected = "Boundary is inside protected XML";

Result<void> preserve(xml::Document& document, NodeId element) {
    return document.set_attribute(element, xml::kXmlNamespace, "space", "preserve", std::nullopt);
}

// Appends w:t holding `stretch` to the fragment's root.
Result<void> append_text(xml::Document& fragment, std::string_view stretch) {
    NodeId t = TRY(fragment.add(fragment.root(), xml::NewNode::of(word_element("t"))));
    TRY(preserve(fragment, t));
    TRY(fragment.set_text(t, stretch));
    return {};
}

// The child index of `node` among the paragraph's spans, if it is one.
std::optional<size_t> span_index(const Projection& p, std::optional<NodeId> node) {
    if (!node) return std::nullopt;
    for (size_t i = 0; i < p.spans.size(); ++i)
        if (p.spans[i].is_element && p.spans[i].node == *node) return i;
    return std::nullopt;
}

// A field character that an edge keeps on one side: the paragraph child
// holding it and the character's index among that run's children. A simple
// field is pinned as a whole element (no character).
struct Pin {
    size_t span = 0;
    size_t child = 0;
    NodeId holder = 0;
    bool whole = true;
};

bool precedes(const Pin& a, const Pin& b) {
    return a.span != b.span ? a.span < b.span : a.child < b.child;
}

std::optional<Pin> pin(const xml::Document& document, const Projection& p,
                       std::optional<NodeId> holder, std::optional<NodeId> mark) {
    std::optional<size_t> i = span_index(p, holder);
    if (!i) return std::nullopt;
    Pin out{*i, 0, *holder, !mark};
    if (!mark) return out;
    for (auto c = document.first_child(*holder); c; c = document.next_sibling(*c), ++out.child)
        if (*c == *mark) return out;
    return std::nullopt;
}

// The field characters at one offset that must stay before the boundary
// (the last of them counts) and those that must go after it (the first
// counts; it decides when both are present).
struct Pins {
    std::optional<Pin> before;
    std::optional<Pin> after;

    void stay(std::optional<Pin> found) {
        if (found && (!before || precedes(*before, *found))) before = found;
    }
    void go(std::optional<Pin> found) {
        if (found && (!after || precedes(*found, *after))) after = found;
    }
};

std::optional<Pin> begin_pin(const xml::Document& document, const Projection& p, const Field& f) {
    return pin(document, p, f.node, f.begin_char);
}
std::optional<Pin> separate_pin(const xml::Document& document, const Projection& p,
                                const Field& f) {
    return f.separate_node ? pin(document, p, f.separate_node, f.separate_char) : std::nullopt;
}
std::optional<Pin> end_pin(const xml::Document& document, const Projection& p, const Field& f) {
    return f.end_node ? pin(document, p, f.end_node, f.end_char) : std::nullopt;
}

// The field rules by selection mode alone.
Pins mode_pins(const xml::Document& document, const Projection& p, size_t offset,
               SelectionMode mode) {
    Pins out;
    if (mode == SelectionMode::InFieldResult) {
        for (const Field& f : p.fields)
            if (f.result_start == offset) out.stay(separate_pin(document, p, f));
        if (!out.before)
            for (const Field& f : p.fields)
                if (f.result_end == offset) out.go(end_pin(document, p, f));
        return out;
    }
    for (const Field& f : p.fields)
        if (f.start == offset) out.go(begin_pin(document, p, f));
    if (!out.after)
        for (const Field& f : p.fields)
            if (f.end == offset) out.stay(end_pin(document, p, f));
    return out;
}

// The field rules for one edge of the checked selection [b, c]: a field
// whose result holds the selection (a caret inside a field, or a selection
// in result mode) keeps its separator before and its end after it; any other
// field lies wholly on one side of the edge (the preflight lets a selection
// hold a field only whole), so its begin at the edge goes after it and its
// end at the edge stays before it.
Pins selection_pins(const xml::Document& document, const Projection& p, size_t offset,
                    const Selection& selection) {
    size_t b = selection.start, c = selection.end;
    bool in_result = selection.mode == SelectionMode::InFieldResult;
    Pins out;
    for (const Field& f : p.fields) {
        bool host = b == c ? f.start < b && b < f.end
                           : in_result && f.result_start <= b && c <= f.result_end;
        if (host) {
            if (offset == b && f.result_start == b) out.stay(separate_pin(document, p, f));
            if (offset == c && f.result_end == c) out.go(end_pin(document, p, f));
            continue;
        }
        if (f.start == offset) out.go(begin_pin(document, p, f));
        if (f.end == offset) out.stay(end_pin(document, p, f));
    }
    return out;
}

bool protected_run(const xml::Document& document, NodeId node) {
    return !is(document, node, "r") || history(document, node);
}

// Splits `run` so that its children from `k` on (w:rPr excepted, which both
// halves keep) move to a copy right after it; with `keep` > 0 child `k`, a
// w:t or w:delText, is divided instead, its first `keep` code points staying.
// Returns the child index of the boundary between the halves and whether the
// run was split (a half would be empty otherwise).
Result<std::pair<size_t, bool>> split_run_at(xml::Document& document, NodeId run, size_t k,
                                             size_t keep) {
    auto [parent, j] = TRY(document.position(run));
    if (!parent) return std::unexpected(Error::invalid("Run has no paragraph"));
    std::vector<NodeId> own = document.children(run);
    bool first = keep > 0, second = keep > 0;
    for (size_t i = 0; i < own.size(); ++i) {
        if (is(document, own[i], "rPr")) continue;
        if (i < k) first = true;
        if (i > k || (i == k && keep == 0)) second = true;
    }
    if (!first) return std::pair{j, false};
    if (!second) return std::pair{j + 1, false};
    if (protected_run(document, run)) return std::unexpected(Error::unsupported(kProtected));
    std::string t;
    if (keep > 0) {
        // Only a text-only w:t or w:delText is ever divided; anything that
        // could refuse after the copy is refused before it.
        for (auto g = document.first_child(own[k]); g; g = document.next_sibling(*g))
            if (document.kind(*g) != NodeKind::Text)
                return std::unexpected(Error::invalid(
                    "set_text requires text-only content; mixed content is not replaced"));
        t = TRY(token(document, own[k]));
    }
    NodeId second_half = TRY(document.copy(run, *parent, j + 1));
    std::vector<NodeId> copied = document.children(second_half);
    for (size_t i = 0; i < own.size() && i < copied.size(); ++i) {
        if (is(document, own[i], "rPr")) continue;
        if (i == k && keep > 0) {
            size_t cut = byte_offset(t, keep);
            TRY(document.set_text(own[i], std::string_view(t).substr(0, cut)));
            TRY(preserve(document, own[i]));
            TRY(document.set_text(copied[i], std::string_view(t).substr(cut)));
            TRY(preserve(document, copied[i]));
        } else if (i >= k) {
            TRY(document.remove(own[i]));
        } else {
            TRY(document.remove(copied[i]));
        }
    }
    return std::pair{j + 1, true};
}

// Where a cut at run-local offset `d` falls: the first child that starts
// after `d`, or at `d` and shows text or opens a field, or the child whose
// text holds `d` with the code points it keeps; none when everything stands
// before `d`. `offsets` gives each child's run-local offset and the run's
// length closes the last one.
struct Cut {
    size_t k = 0;
    size_t keep = 0;
};

bool opens_field(const xml::Document& document, NodeId node) {
    if (!is(document, node, "fldChar")) return false;
    auto type = document.attribute(node, kWordNamespace, "fldCharType");
    return type && *type == "begin";
}

std::optional<Cut> cut_at(const xml::Document& document, const std::vector<NodeId>& own,
                          const std::vector<size_t>& offsets, size_t length, size_t d) {
    for (size_t i = 0; i < own.size(); ++i) {
        if (is(document, own[i], "rPr")) continue;
        size_t o = offsets[i];
        size_t n = (i + 1 < own.size() ? offsets[i + 1] : length) - o;
        if (o < d && d < o + n) return Cut{i, d - o};
        if (o > d || (o == d && (n > 0 || opens_field(document, own[i])))) return Cut{i, 0};
    }
    return std::nullopt;
}

// Run-local offsets of the children of a run whose span is `span`. Field
// characters can add a placeholder that no token shows, so a run holding
// one is measured through the projection's positions.
Result<std::vector<size_t>> child_offsets(const xml::Document& document, NodeId paragraph_id,
                                          const Span& span, const std::vector<NodeId>& own,
                                          bool measured) {
    std::vector<size_t> out(own.size(), 0);
    if (measured) {
        Projection q = TRY(paragraph(document, paragraph_id, false, true));
        for (size_t i = 0; i < own.size(); ++i) {
            auto found = q.positions.find(own[i]);
            out[i] = found == q.positions.end() ? (i ? out[i - 1] : 0) : found->second - span.start;
        }
        return out;
    }
    size_t o = 0;
    for (size_t i = 0; i < own.size(); ++i) {
        out[i] = o;
        if (!is(document, own[i], "rPr")) o += code_points(TRY(token(document, own[i])));
    }
    return out;
}

// The boundary at a pinned field character: just before it or just after
// it, splitting its run when other content shares the run on that side.
Result<size_t> cut_at_pin(xml::Document& document, const Pin& at, bool before) {
    if (at.whole) return before ? at.span : at.span + 1;
    return TRY(split_run_at(document, at.holder, before ? at.child : at.child + 1, 0)).first;
}

Result<size_t> place(xml::Document& document, NodeId paragraph_id, size_t offset, Projection& p,
                     const Pins& pins, SelectionMode mode) {
    if (pins.after || pins.before) {
        size_t before = p.spans.size();
        size_t index = pins.after ? TRY(cut_at_pin(document, *pins.after, true))
                                  : TRY(cut_at_pin(document, *pins.before, false));
        if (document.child_count(paragraph_id) != before)
            p = TRY(paragraph(document, paragraph_id, false, false));
        return index;
    }
    for (size_t i = 0; i < p.spans.size(); ++i) {
        const Span& span = p.spans[i];
        bool field_run = span.is_element && span.start <= offset && offset <= span.end &&
                         is(document, span.node, "r") && child(document, span.node, "fldChar");
        if (field_run) {
            // Text and field characters can share a run: cut between them so
            // that what stands before the offset stays before the boundary
            // and a field opening at the offset goes after it.
            std::vector<NodeId> own = document.children(span.node);
            std::vector<size_t> offsets =
                TRY(child_offsets(document, paragraph_id, span, own, true));
            std::optional<Cut> cut =
                cut_at(document, own, offsets, span.end - span.start, offset - span.start);
            if (!cut) continue;
            auto [index, split] = TRY(split_run_at(document, span.node, cut->k, cut->keep));
            if (split) p = TRY(paragraph(document, paragraph_id, false, false));
            return index;
        }
        if (span.start == offset) {
            if (mode == SelectionMode::Empty && (is(document, span.node, "bookmarkStart") ||
                                                 is(document, span.node, "commentRangeStart")))
                return i;
            if (span.end > offset) return i;
        } else if (span.start < offset && offset < span.end) {
            if (protected_run(document, span.node))
                return std::unexpected(Error::unsupported(kProtected));
            std::vector<NodeId> own = document.children(span.node);
            std::vector<size_t> offsets =
                TRY(child_offsets(document, paragraph_id, span, own, false));
            std::optional<Cut> cut =
                cut_at(document, own, offsets, span.end - span.start, offset - span.start);
            if (!cut) panic("a run's text holds an offset inside it");
            size_t index = TRY(split_run_at(document, span.node, cut->k, cut->keep)).first;
            p = TRY(paragraph(document, paragraph_id, false, false));
            return index;
        }
    }
    if (offset == p.chars) return p.spans.size();
    return std::unexpected(Error::unsupported("Cannot place a boundary inside opaque XML"));
}

}  // namespace

Result<xml::Document> shell(const xml::Document& document, std::optional<NodeId> template_node,
                            const std::vector<NodeId>& children) {
    xml::Element root_element;
    if (template_node) {
        TRY(document.check_element(*template_node));
        root_element = document.element(*template_node);
    } else {
        root_element = word_element("r");
    }
    xml::Document out = xml::Document::from_element(std::move(root_element));
    for (NodeId c : children)
        TRY(out.import_at(document, c, out.root(), out.child_count(out.root())));
    return out;
}

Result<xml::Document> shell(const xml::Document& document, bool clone, NodeId element,
                            const std::vector<NodeId>& children) {
    return shell(document, clone ? std::optional<NodeId>(element) : std::nullopt, children);
}

Result<xml::Document> run_text(const xml::Document& document, std::optional<NodeId> template_node,
                               std::string_view text) {
    if (text.find_first_of("\n\r") != std::string_view::npos)
        return std::unexpected(Error::unsupported(
            "Paragraph insertion/joining is unsupported; use \\v for a line break"));
    bool legal = text_util::all_code_points(text, [](char32_t c) {
        return c == 0x9 || c == 0xB || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
               (c >= 0x10000 && c <= 0x10FFFF);
    });
    if (!legal) return std::unexpected(Error::invalid("Illegal XML character"));
    std::vector<NodeId> properties;
    if (template_node)
        for (auto c = document.first_child(*template_node); document.live(*template_node) && c;
             c = document.next_sibling(*c))
            if (is(document, *c, "rPr")) properties.push_back(*c);
    xml::Document fragment = TRY(shell(document, template_node, properties));
    size_t begin = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\t' && text[i] != '\v') continue;
        if (i > begin) TRY(append_text(fragment, text.substr(begin, i - begin)));
        TRY(fragment.add(fragment.root(),
                         xml::NewNode::of(word_element(text[i] == '\t' ? "tab" : "br"))));
        begin = i + 1;
    }
    if (begin < text.size()) TRY(append_text(fragment, text.substr(begin)));
    return fragment;
}

Result<size_t> boundary(xml::Document& document, NodeId paragraph_id, size_t offset,
                        SelectionMode mode) {
    Projection p = TRY(paragraph(document, paragraph_id, false, false));
    return boundary(document, paragraph_id, offset, mode, p);
}

Result<size_t> boundary(xml::Document& document, NodeId paragraph_id, size_t offset,
                        SelectionMode mode, Projection& p) {
    return place(document, paragraph_id, offset, p, mode_pins(document, p, offset, mode), mode);
}

Result<size_t> edge(xml::Document& document, const Selection& selection, size_t offset,
                    Projection& p) {
    Pins pins = selection_pins(document, p, offset, selection);
    return place(document, selection.paragraph, offset, p, pins, selection.mode);
}

Result<size_t> boundary_budget(const xml::Document& document, NodeId paragraph_id) {
    TRY(document.check(paragraph_id));
    size_t depth = TRY(document.depth(paragraph_id));
    size_t largest = 0;
    for (auto c = document.first_child(paragraph_id); c; c = document.next_sibling(*c))
        if (is(document, *c, "r"))
            largest = std::max(largest, TRY(document.subtree_size(*c, depth)));
    return largest;
}

}  // namespace text
