#include "text/projection.hpp"

#include "package/chars.hpp"

namespace text {
namespace {

using xml::NodeKind;

// What one run child projects to.
enum class Token { Empty, Tab, Break, Object, Text };

Token classify(const xml::Document& document, NodeId node) {
    switch (document.kind(node)) {
        case NodeKind::Text:
            return package::all_space(document.text(node)) ? Token::Empty : Token::Object;
        case NodeKind::Comment:
        case NodeKind::ProcessingInstruction:
            return Token::Empty;
        case NodeKind::Element:
            break;
    }
    auto local = name(document, node);
    if (!local) return Token::Object;
    std::string_view n = *local;
    if (n == "t" || n == "delText") return Token::Text;
    if (n == "tab") return Token::Tab;
    if (n == "br" || n == "cr") {
        auto type = document.attribute(node, kWordNamespace, "type");
        return !type || *type == "textWrapping" ? Token::Break : Token::Object;
    }
    if (n == "rPr" || n == "fldChar" || n == "instrText" || n == "delInstrText" ||
        n == "commentReference" || n == "footnoteReference" || n == "endnoteReference" ||
        n == "footnoteRef" || n == "endnoteRef" || n == "annotationRef" ||
        n == "lastRenderedPageBreak")
        return Token::Empty;
    return Token::Object;
}

// Appends the token of `node` to `text`; returns its code points.
size_t append_token(const xml::Document& document, NodeId node, Token token, std::string& text) {
    switch (token) {
        case Token::Empty:
            return 0;
        case Token::Tab:
            text += '\t';
            return 1;
        case Token::Break:
            text += '\v';
            return 1;
        case Token::Object:
            text += kObject;
            return 1;
        case Token::Text:
            break;
    }
    size_t count = 0;
    for (auto c = document.first_child(node); c; c = document.next_sibling(*c)) {
        if (document.kind(*c) != NodeKind::Text) continue;
        std::string_view part = document.text(*c);
        text += part;
        count += code_points(part);
    }
    return count;
}

bool has_non_text_child(const xml::Document& document, NodeId node) {
    for (auto c = document.first_child(node); c; c = document.next_sibling(*c))
        if (document.kind(*c) != NodeKind::Text) return true;
    return false;
}

void opaque(Projection& p, size_t start, size_t end) { p.marks.push_back({start, end, false}); }

// A w:fldChar met in a visible run at offset o.
void field_char(const xml::Document& document, NodeId run, NodeId c, Projection& p) {
    size_t o = p.chars;
    auto type = document.attribute(c, kWordNamespace, "fldCharType");
    if (type && *type == "begin") {
        Field field;
        field.node = run;
        field.start = field.end = field.result_start = field.result_end = o;
        p.open_fields.push_back(std::move(field));
    } else if (type && *type == "separate") {
        if (p.open_fields.empty()) return opaque(p, o, o);
        p.open_fields.back().separate_node = run;
        p.open_fields.back().result_start = o;
    } else if (type && *type == "end") {
        if (p.open_fields.empty()) return opaque(p, o, o);
        Field field = std::move(p.open_fields.back());
        p.open_fields.pop_back();
        if (field.result_start == o) {
            p.push();
            field.end = o + 1;
        } else {
            field.end = o;
        }
        field.result_end = o;
        field.end_node = run;
        p.fields.push_back(std::move(field));
    } else {
        opaque(p, o, o);
    }
}

void visible_run(const xml::Document& document, NodeId run, bool record, Projection& p) {
    size_t start = p.chars;
    for (auto c = document.first_child(run); c; c = document.next_sibling(*c)) {
        size_t o = p.chars;
        if (record) p.positions[*c] = o;
        Token token = classify(document, *c);
        auto local = name(document, *c);
        bool text_element = local && (*local == "t" || *local == "delText");
        if (!text_element && token == Token::Object) opaque(p, o, o + 1);
        NodeKind kind = document.kind(*c);
        if (kind == NodeKind::Comment || kind == NodeKind::ProcessingInstruction ||
            (local &&
             (*local == "annotationRef" || *local == "footnoteRef" || *local == "endnoteRef")))
            opaque(p, o, o);
        std::string piece;
        size_t n = append_token(document, *c, token, piece);
        if (text_element && has_non_text_child(document, *c))
            opaque(p, o, o + std::max<size_t>(1, n));
        if (local && *local == "fldChar") {
            field_char(document, run, *c, p);
        } else if (local && (*local == "instrText" || *local == "delInstrText") &&
                   !p.open_fields.empty()) {
            p.open_fields.back().instruction += text_of(document, *c);
        }
        p.text += piece;
        p.chars += n;
    }
    if (history(document, run)) p.marks.push_back({start, p.chars, true});
}

// What happens when an inline wrapper's walk ends.
enum class After { Nothing, Boundary, SimpleField };

struct Frame {
    NodeId node;
    std::optional<NodeId> next;
    bool visible;  // the walk of this node's children
    bool outer;    // the walk that reached this node
    size_t start;  // chars when it was reached
    After after;
};

}  // namespace

void Projection::push() {
    text += kObject;
    ++chars;
}

size_t code_points(std::string_view text) {
    size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

size_t byte_offset(std::string_view text, size_t index) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen == index) return i;
        ++seen;
    }
    return text.size();
}

bool container(std::string_view local) {
    return local == "tr" || local == "tc" || local == "hdr" || local == "ftr" || local == "tbl" ||
           local == "body" || local == "endnote" || local == "comment" || local == "document" ||
           local == "footnote";
}

std::vector<NodeId> marks(const xml::Document& document, NodeId paragraph) {
    std::vector<NodeId> out;
    auto properties = child(document, paragraph, "pPr");
    if (!properties) return out;
    auto run_properties = child(document, *properties, "rPr");
    if (!run_properties) return out;
    for (auto c = document.first_child(*run_properties); c; c = document.next_sibling(*c))
        if (is(document, *c, "ins") || is(document, *c, "del")) out.push_back(*c);
    return out;
}

Result<std::string> token(const xml::Document& document, NodeId node) {
    TRY(document.check(node));
    std::string out;
    append_token(document, node, classify(document, node), out);
    return out;
}

bool history(const xml::Document& document, NodeId node) {
    if (!document.live(node)) return false;
    std::vector<NodeId> stack{node};
    while (!stack.empty()) {
        NodeId n = stack.back();
        stack.pop_back();
        if (document.kind(n) != NodeKind::Element) continue;
        if (is(document, n, "rPrChange")) return true;
        for (auto c = document.first_child(n); c; c = document.next_sibling(*c))
            stack.push_back(*c);
    }
    return false;
}

Result<Projection> paragraph(const xml::Document& document, NodeId paragraph, bool original,
                             bool record_positions) {
    TRY(document.check(paragraph));
    Projection p;
    std::vector<Frame> stack;
    stack.push_back({paragraph, document.first_child(paragraph), true, true, 0, After::Nothing});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        bool top = stack.size() == 1;
        if (!frame.next) {
            Frame done = frame;
            stack.pop_back();
            if (done.after == After::Boundary) {
                p.marks.push_back({done.start, p.chars, true});
            } else if (done.after == After::SimpleField && done.outer) {
                Field field;
                field.node = done.node;
                field.instruction = std::string(
                    document.attribute(done.node, kWordNamespace, "instr").value_or(""));
                field.start = field.result_start = done.start;
                field.result_end = p.chars;
                if (p.chars == done.start) p.push();
                field.end = p.chars;
                p.fields.push_back(std::move(field));
            }
            if (stack.size() == 1) p.spans.push_back({true, done.node, done.start, p.chars});
            continue;
        }
        NodeId c = *frame.next;
        frame.next = document.next_sibling(c);
        bool visible = frame.visible;
        size_t o = p.chars;
        if (record_positions) p.positions[c] = o;
        if (!document.live(c)) return std::unexpected(xml::stale());
        NodeKind kind = document.kind(c);
        auto local = name(document, c);
        if (local && (*local == "ins" || *local == "del" || *local == "hyperlink" ||
                      *local == "fldSimple")) {
            bool inner = visible;
            After after = After::Boundary;
            if (*local == "ins") inner = visible && !original;
            if (*local == "del") inner = visible && original;
            if (*local == "fldSimple") after = After::SimpleField;
            stack.push_back({c, document.first_child(c), inner, visible, o, after});
            continue;
        }
        if (!visible) {
            if (record_positions && local && *local == "r")
                for (auto g = document.first_child(c); g; g = document.next_sibling(*g))
                    p.positions[*g] = o;
        } else if (local && *local == "r") {
            visible_run(document, c, record_positions, p);
        } else if (local && (*local == "pPr" || *local == "proofErr" || *local == "bookmarkStart" ||
                             *local == "bookmarkEnd" || *local == "commentRangeStart" ||
                             *local == "commentRangeEnd")) {
            // zero width, no mark
        } else if (kind == NodeKind::Comment || kind == NodeKind::ProcessingInstruction) {
            opaque(p, o, o);
        } else if (kind == NodeKind::Text) {
            if (!package::all_space(document.text(c))) {
                p.push();
                opaque(p, o, o + 1);
            }
        } else {
            p.push();
            opaque(p, o, o + 1);
        }
        if (top) p.spans.push_back({kind == NodeKind::Element, c, o, p.chars});
    }
    for (const Field& field : p.open_fields) opaque(p, field.start, p.chars);
    p.open_fields.clear();
    return p;
}

Result<std::vector<Row>> paragraphs(const xml::Document& document, NodeId root, bool original) {
    struct Block {
        std::optional<NodeId> paragraph;
        bool follows_paragraph;
    };
    TRY(document.check(root));
    std::vector<Block> blocks;
    if (is(document, root, "p")) {
        blocks.push_back({root, false});
    } else {
        struct Level {
            std::optional<NodeId> next;
            std::optional<NodeId> previous;
        };
        std::vector<Level> stack{{document.first_child(root), std::nullopt}};
        while (!stack.empty()) {
            Level& level = stack.back();
            if (!level.next) {
                stack.pop_back();
                continue;
            }
            NodeId c = *level.next;
            level.next = document.next_sibling(c);
            if (!document.live(c)) return std::unexpected(xml::stale());
            if (document.kind(c) != NodeKind::Element) continue;
            auto local = name(document, c);
            if (!local) {
                blocks.push_back({std::nullopt, false});
                level.previous = std::nullopt;
                continue;
            }
            std::optional<NodeId> previous = level.previous;
            level.previous = c;
            if (container(*local)) {
                stack.push_back({document.first_child(c), std::nullopt});
            } else if (*local == "tblPr" || *local == "tblGrid" || *local == "sectPr" ||
                       *local == "pPr" || *local == "trPr" || *local == "tcPr") {
                // properties: no text
            } else if (*local == "p") {
                blocks.push_back({c, previous && is(document, *previous, "p")});
            } else {
                blocks.push_back({std::nullopt, false});
            }
        }
    }
    std::vector<Row> rows;
    rows.reserve(blocks.size());
    for (const Block& block : blocks) {
        Row row;
        row.paragraph = block.paragraph;
        if (block.paragraph) {
            row.projection = TRY(paragraph(document, *block.paragraph, original, false));
        } else {
            row.projection.push();
            row.projection.marks.push_back({0, 1, false});
        }
        if (!rows.empty()) {
            const Row& previous = rows.back();
            bool joined = false;
            if (previous.paragraph && block.paragraph && block.follows_paragraph) {
                auto mark = marks(document, *previous.paragraph);
                joined = mark.size() == 1 && ((original && is(document, mark[0], "ins")) ||
                                              (!original && is(document, mark[0], "del")));
            }
            row.start = previous.start + previous.length() + (joined ? 0 : 1);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

size_t story_length(const std::vector<Row>& rows) {
    return rows.empty() ? 0 : rows.back().start + rows.back().length();
}

std::string story_text(const std::vector<Row>& rows) {
    std::string out;
    size_t end = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0 && rows[i].start > end) out += '\n';
        out += rows[i].projection.text;
        end = rows[i].start + rows[i].length();
    }
    return out;
}

}  // namespace text
