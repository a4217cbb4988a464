/*
 * Makes a paragraph selection start and end on run boundaries so its runs can be edited whole.
 * isolation_budget projects the paragraph and finds the w:fldSimple fields the selection cuts or
 * swallows. It then checks capacity for their expansion and for boundary copies before anything
 * changes. isolate rewrites those fields as complex fields, projects again, finds both edges and
 * collects the runs between them. With replace, comment references in those runs move into new
 * sibling runs that are not among the collected nodes.
 */
#include "text/isolate.hpp"

#include "definitions/elements.hpp"
#include "text/projection.hpp"
#include "text/runs.hpp"

namespace text {
namespace {

using xml::NodeKind;

// Slots one complex field adds: four runs, three w:fldChar, one w:instrText
// and the instruction's text node.
constexpr size_t kFieldSlots = 9;

// A standalone w:r holding one w:fldChar of `kind`.
Result<xml::Document> field_char_run(
    std::string_view kind, const std::vector<std::pair<std::string, std::string>>& attributes) {
    // The fldChar carries w:fldCharType, and the extra attributes go only onto the begin mark.
    xml::Document run = xml::Document::from_element(word_element("r"));
    NodeId c = TRY(run.add(run.root(), xml::NewNode::of(word_element("fldChar"))));
    TRY(run.set_attribute(c, kWordNamespace, "fldCharType", kind, "w"));
    if (kind == "begin")
        for (const auto& [local, value] : attributes)
            TRY(run.set_attribute(c, kWordNamespace, local, value, "w"));
    return run;
}

Result<xml::Document> instruction_run(std::string_view instruction) {
    xml::Document run = xml::Document::from_element(word_element("r"));
    // xml:space="preserve" keeps leading and trailing spaces of the instruction text.
    NodeId c = TRY(run.insert_kind(run.root(), 0, xml::NewNode::of(word_element("instrText"))));
    TRY(run.set_attribute(c, xml::kXmlNamespace, "space", "preserve", std::nullopt));
    TRY(run.insert_kind(c, 0, xml::NewNode::text_node(std::string(instruction))));
    return run;
}

// The w:fldSimple fields the selection touches, in projection order.
std::vector<NodeId> touched_fields(const xml::Document& document, const Projection& p,
                                   const Selection& selection) {
    size_t b = selection.start, c = selection.end;
    std::vector<NodeId> out;
    for (const Field& f : p.fields) {
        // Only simple fields count; other fields in the projection are skipped.
        if (!is(document, f.node, "fldSimple")) continue;
        // For a field spanning [5, 10), selection [3, 7) cuts it and [5, 10) swallows it unless
        // allow_inside is set. [10, 12) meets neither test.
        bool cut = (f.start < b && b < f.end) || (f.start < c && c < f.end);
        bool swallowed = b <= f.start && f.end <= c && !selection.allow_inside;
        if (cut || swallowed) out.push_back(f.node);
    }
    return out;
}

bool has_child(const xml::Document& document, NodeId node, std::string_view local) {
    return child(document, node, local).has_value();
}

// True for runs holding a complex field's marks or instruction text.
bool field_code(const xml::Document& document, NodeId run) {
    return has_child(document, run, "fldChar") || has_child(document, run, "instrText") ||
           has_child(document, run, "delInstrText");
}

}  // namespace

Result<void> complex_field(xml::Document& document, NodeId parent, size_t index,
                           std::string_view instruction,
                           const std::vector<std::pair<std::string, std::string>>& attributes,
                           const std::vector<NodeId>& children) {
    xml::Document instr = TRY(instruction_run(instruction));
    xml::Document begin = TRY(field_char_run("begin", attributes));
    xml::Document separate = TRY(field_char_run("separate", attributes));
    xml::Document end = TRY(field_char_run("end", attributes));
    // With index 4 and two children, begin lands at 4, the instruction at 5 and separate at 6. The
    // children go to 7 and 8 and end to 9. Each import pushes the field at index further along.
    TRY(document.import_at(begin, begin.root(), parent, index));
    TRY(document.import_at(instr, instr.root(), parent, index + 1));
    TRY(document.import_at(separate, separate.root(), parent, index + 2));
    size_t at = index + 3;
    for (NodeId c : children) TRY(document.move_node(c, parent, at++));
    TRY(document.import_at(end, end.root(), parent, at));
    return {};
}

Result<void> expand_field(xml::Document& document, NodeId field) {
    auto [parent, index] = TRY(document.position(field));
    if (!parent) return std::unexpected(Error::invalid("Field has no container"));
    if (document.kind(field) != NodeKind::Element)
        return std::unexpected(Error::invalid("Expected a field element"));
    auto instruction = document.attribute(field, kWordNamespace, "instr");
    if (!instruction) return std::unexpected(Error::invalid("Simple field has no instruction"));
    std::vector<std::pair<std::string, std::string>> attributes;
    // Only dirty and fldLock are carried over, onto the begin mark.
    for (std::string_view local : {"dirty", "fldLock"})
        if (auto value = document.attribute(field, kWordNamespace, local))
            attributes.emplace_back(std::string(local), std::string(*value));
    // An owned copy of the instruction, taken before the tree is edited.
    std::string text(*instruction);
    TRY(complex_field(document, *parent, index, text, attributes, document.children(field)));
    // The field is removed last, once its children sit between separate and end.
    TRY(document.remove(field));
    return {};
}

Result<size_t> isolation_budget(const xml::Document& document, const Selection& selection,
                                bool replace) {
    NodeId paragraph_id = selection.paragraph;
    Projection p = TRY(paragraph(document, paragraph_id, false, false));
    std::vector<NodeId> touched = touched_fields(document, p, selection);
    size_t fields = touched.size();
    // A field with no instruction is refused here, before any field is expanded.
    for (NodeId field : touched)
        if (!document.attribute(field, kWordNamespace, "instr"))
            return std::unexpected(Error::invalid("Simple field has no instruction"));
    // Runs a boundary may copy: the paragraph's own and those an expanded
    // field brings up to it; comment references may each need a new run.
    size_t depth = TRY(document.depth(paragraph_id));
    size_t largest = 0, references = 0;
    std::vector<NodeId> stack{paragraph_id};
    // Walks the paragraph's direct children and the insides of fldSimple fields only, measuring
    // each run at the paragraph's depth.
    while (!stack.empty()) {
        NodeId n = stack.back();
        stack.pop_back();
        for (auto c = document.first_child(n); c; c = document.next_sibling(*c)) {
            if (is(document, *c, "fldSimple")) stack.push_back(*c);
            if (!is(document, *c, "r")) continue;
            largest = std::max(largest, TRY(document.subtree_size(*c, depth)));
            // With replace, each run holding a comment reference may need one new run plus a copy
            // of its rPr.
            if (replace && has_child(document, *c, "commentReference")) {
                references += 1;
                for (auto g = document.first_child(*c); g; g = document.next_sibling(*g))
                    if (is(document, *g, "rPr"))
                        references += TRY(document.subtree_size(*g, depth));
            }
        }
    }
    // One touched field, a largest run of 6 nodes and one referenced run with a 3-node rPr give 9
    // + 12 + 1 + 3 = 25.
    size_t budget = fields * kFieldSlots + 2 * largest + references;
    TRY(document.capacity(budget));
    // Expanded fields import new w:r runs into the paragraph, so a probe run checks their
    // namespaces there.
    if (fields > 0) {
        xml::Document probe = xml::Document::from_element(word_element("r"));
        TRY(document.check_import_namespaces(probe, probe.root(), paragraph_id));
    }
    return budget;
}

Result<Isolated> isolate(xml::Document& document, const Selection& selection, bool replace) {
    size_t b = selection.start, c = selection.end;
    // The budget runs first, so capacity and instruction failures stop before any field is
    // expanded.
    TRY(isolation_budget(document, selection, replace));
    Projection p = TRY(paragraph(document, selection.paragraph, false, false));
    std::vector<NodeId> touched = touched_fields(document, p, selection);
    for (NodeId field : touched) TRY(expand_field(document, field));
    // Expansion changes the paragraph's nodes, so the projection is taken again only when a field
    // was expanded.
    if (!touched.empty()) p = TRY(paragraph(document, selection.paragraph, false, false));
    Isolated out;
    out.anchor = selection.anchor;
    out.paragraph = selection.paragraph;
    // `p` follows the tree through both boundaries: projected again only
    // where a run was split.
    out.start_index = TRY(edge(document, selection, b, p));
    // The end edge works on `p` as the start edge left it.
    out.end_index = TRY(edge(document, selection, c, p));
    for (size_t i = 0; i < p.spans.size(); ++i) {
        const Span& span = p.spans[i];
        if (!is(document, span.node, "r")) continue;
        // Overlap is strict: with selection [3, 7), a run spanning [7, 9) is not taken.
        bool overlaps = span.start < c && b < span.end;
        // Field code runs between the two edges are taken whether or not they overlap.
        bool code = out.start_index <= i && i < out.end_index && field_code(document, span.node);
        if (overlaps || code) out.nodes.push_back(span.node);
    }
    if (!replace) return out;
    for (NodeId run : out.nodes) {
        std::vector<NodeId> references, properties;
        for (auto g = document.first_child(run); g; g = document.next_sibling(*g)) {
            if (is(document, *g, "commentReference")) references.push_back(*g);
            if (is(document, *g, "rPr")) properties.push_back(*g);
        }
        if (references.empty()) continue;
        // A shell of the run with its rPr is placed right after it and receives the references,
        // which thereby leave the runs in out.nodes.
        xml::Document holder = TRY(shell(document, run, properties));
        auto [parent, index] = TRY(document.position(run));
        NodeId made = TRY(document.import_at(holder, holder.root(), *parent, index + 1));
        for (NodeId reference : references)
            TRY(document.move_node(reference, made, document.child_count(made)));
    }
    return out;
}

}  // namespace text
