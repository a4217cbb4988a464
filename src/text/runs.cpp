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

// The boundary the field rules decide, if any.
std::optional<size_t> field_boundary(const Projection& p, size_t offset, SelectionMode mode) {
    std::optional<size_t> found;
    auto widest = [&](std::optional<size_t> index, bool largest) {
        if (!index) return;
        if (!found || (largest ? *index > *found : *index < *found)) found = index;
    };
    if (mode == SelectionMode::InFieldResult) {
        for (const Field& f : p.fields)
            if (f.result_start == offset && f.separate_node)
                widest(span_index(p, f.separate_node), true);
        if (found) return *found + 1;
        for (const Field& f : p.fields)
            if (f.result_end == offset && f.end_node) widest(span_index(p, f.end_node), false);
        return found;
    }
    for (const Field& f : p.fields)
        if (f.start == offset) widest(span_index(p, f.node), false);
    if (found) return found;
    for (const Field& f : p.fields)
        if (f.end == offset && f.end_node) widest(span_index(p, f.end_node), true);
    if (found) return *found + 1;
    return std::nullopt;
}

Result<size_t> split_run(xml::Document& document, NodeId run, size_t d) {
    if (!is(document, run, "r") || history(document, run))
        return std::unexpected(Error::unsupported(kProtected));
    auto [parent, j] = TRY(document.position(run));
    if (!parent) return std::unexpected(Error::invalid("Run has no paragraph"));
    // Only a text-only w:t or w:delText is ever divided; anything that could
    // refuse after the copy is refused before it.
    std::vector<NodeId> own = document.children(run);
    size_t o = 0;
    for (NodeId c : own) {
        if (is(document, c, "rPr")) continue;
        size_t n = code_points(TRY(token(document, c)));
        if (o < d && d < o + n)
            for (auto g = document.first_child(c); g; g = document.next_sibling(*g))
                if (document.kind(*g) != NodeKind::Text)
                    return std::unexpected(Error::invalid(
                        "set_text requires text-only content; mixed content is not replaced"));
        o += n;
    }
    NodeId second = TRY(document.copy(run, *parent, j + 1));
    std::vector<NodeId> copied = document.children(second);
    o = 0;
    for (size_t k = 0; k < own.size() && k < copied.size(); ++k) {
        if (is(document, own[k], "rPr")) continue;
        std::string t = TRY(token(document, own[k]));
        size_t n = code_points(t);
        if (o >= d) {
            TRY(document.remove(own[k]));
        } else if (o + n <= d) {
            TRY(document.remove(copied[k]));
        } else {
            size_t cut = byte_offset(t, d - o);
            TRY(document.set_text(own[k], std::string_view(t).substr(0, cut)));
            TRY(preserve(document, own[k]));
            TRY(document.set_text(copied[k], std::string_view(t).substr(cut)));
            TRY(preserve(document, copied[k]));
        }
        o += n;
    }
    return j + 1;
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
    if (auto decided = field_boundary(p, offset, mode)) return *decided;
    for (size_t i = 0; i < p.spans.size(); ++i) {
        const Span& span = p.spans[i];
        if (span.start == offset) {
            if (mode == SelectionMode::Empty && (is(document, span.node, "bookmarkStart") ||
                                                 is(document, span.node, "commentRangeStart")))
                return i;
            if (span.end > offset) return i;
        } else if (span.start < offset && offset < span.end) {
            size_t index = TRY(split_run(document, span.node, offset - span.start));
            p = TRY(paragraph(document, paragraph_id, false, false));
            return index;
        }
    }
    if (offset == p.chars) return p.spans.size();
    return std::unexpected(Error::unsupported("Cannot place a boundary inside opaque XML"));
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
