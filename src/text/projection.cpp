/*
 * Turns a paragraph into flat text with character offsets, and a story into rows of such
 * projections. A per-document Tagger maps each element name id to a Tag once, and classify and
 * append_token turn run children into tab, break, object or text characters. project_paragraph
 * walks with an explicit stack of frames. It enters w:ins, w:del, w:hyperlink and w:fldSimple
 * wrappers, hiding insertions in the original view and deletions in the current one. Along the way
 * it records spans of top-level children, fields, boundary marks for revisions and wrappers, and
 * opaque marks for content an edit must not cut.
 */
#include "text/projection.hpp"

#include <array>

#include "text_util/chars.hpp"

namespace text {
namespace {

using xml::NodeKind;

// The W local names projection acts on. A document interns each element
// name once, so a table by name id answers "which W element is this" with
// one comparison of the namespace per distinct name instead of per node.
enum class Tag : uint8_t {
    // Marks a cache entry that has not been looked up yet.
    Unknown,  // not looked up yet
    NotElement,
    Foreign,    // an element of another namespace
    WordOther,  // a W element of no special meaning here
    p,
    r,
    t,
    delText,
    tab,
    br,
    cr,
    rPr,
    fldChar,
    instrText,
    delInstrText,
    commentReference,
    footnoteReference,
    endnoteReference,
    footnoteRef,
    endnoteRef,
    annotationRef,
    lastRenderedPageBreak,
    ins,
    del,
    hyperlink,
    fldSimple,
    pPr,
    proofErr,
    bookmarkStart,
    bookmarkEnd,
    commentRangeStart,
    commentRangeEnd,
    rPrChange,
    // kTags names five of these; lookup gives the rest of container()'s names the same tag.
    Container,   // the ten story containers
    Properties,  // tblPr, tblGrid, sectPr, trPr, tcPr (pPr has its own tag)
};

// Searched linearly, once per distinct name, and only after the namespace check, so a foreign
// element with one of these names stays Foreign.
constexpr std::array<std::pair<std::string_view, Tag>, 39> kTags = {{
    {"p", Tag::p},
    {"r", Tag::r},
    {"t", Tag::t},
    {"delText", Tag::delText},
    {"tab", Tag::tab},
    {"br", Tag::br},
    {"cr", Tag::cr},
    {"rPr", Tag::rPr},
    {"fldChar", Tag::fldChar},
    {"instrText", Tag::instrText},
    {"delInstrText", Tag::delInstrText},
    {"commentReference", Tag::commentReference},
    {"footnoteReference", Tag::footnoteReference},
    {"endnoteReference", Tag::endnoteReference},
    {"footnoteRef", Tag::footnoteRef},
    {"endnoteRef", Tag::endnoteRef},
    {"annotationRef", Tag::annotationRef},
    {"lastRenderedPageBreak", Tag::lastRenderedPageBreak},
    {"ins", Tag::ins},
    {"del", Tag::del},
    {"hyperlink", Tag::hyperlink},
    {"fldSimple", Tag::fldSimple},
    {"pPr", Tag::pPr},
    {"proofErr", Tag::proofErr},
    {"bookmarkStart", Tag::bookmarkStart},
    {"bookmarkEnd", Tag::bookmarkEnd},
    {"commentRangeStart", Tag::commentRangeStart},
    {"commentRangeEnd", Tag::commentRangeEnd},
    {"rPrChange", Tag::rPrChange},
    {"tblPr", Tag::Properties},
    {"tblGrid", Tag::Properties},
    {"sectPr", Tag::Properties},
    {"trPr", Tag::Properties},
    {"tcPr", Tag::Properties},
    {"tr", Tag::Container},
    {"tc", Tag::Container},
    {"tbl", Tag::Container},
    {"body", Tag::Container},
    {"hdr", Tag::Container},
}};

class Tagger {
public:
    explicit Tagger(const xml::Document& document) : document_(document) {}

    Tag operator()(NodeId node) {
        if (document_.kind(node) != NodeKind::Element) return Tag::NotElement;
        xml::NameId id = document_.name_id(node);
        // The table grows to the largest name id seen, and new entries start as Unknown, so each
        // name is looked up once per Tagger.
        if (id >= table_.size()) table_.resize(id + 1, Tag::Unknown);
        if (table_[id] == Tag::Unknown) table_[id] = lookup(document_.name_of(id));
        return table_[id];
    }

private:
    static Tag lookup(xml::NameView name) {
        if (name.uri != kWordNamespace) return Tag::Foreign;
        for (const auto& [local, tag] : kTags)
            if (local == name.local) return tag;
        // W names outside kTags still become Container when container() knows them.
        return container(name.local) ? Tag::Container : Tag::WordOther;
    }

    const xml::Document& document_;
    std::vector<Tag> table_;
};

enum class Token { Empty, Tab, Break, Object, Text };

Token classify(const xml::Document& document, NodeId node, Tag tag) {
    switch (tag) {
        case Tag::NotElement:
            // Non-whitespace text directly in a run shows as one object character; whitespace,
            // comments and processing instructions add nothing.
            if (document.kind(node) == NodeKind::Text)
                return text_util::all_space(document.text(node)) ? Token::Empty : Token::Object;
            return Token::Empty;
        case Tag::t:
        case Tag::delText:
            return Token::Text;
        case Tag::tab:
            return Token::Tab;
        case Tag::br:
        case Tag::cr: {
            auto type = document.attribute(node, kWordNamespace, "type");
            // A break with no type or with textWrapping is a line break ('\v'); any other type,
            // such as a page or column break, counts as an object.
            return !type || *type == "textWrapping" ? Token::Break : Token::Object;
        }
        case Tag::rPr:
        case Tag::fldChar:
        case Tag::instrText:
        case Tag::delInstrText:
        case Tag::commentReference:
        case Tag::footnoteReference:
        case Tag::endnoteReference:
        case Tag::footnoteRef:
        case Tag::endnoteRef:
        case Tag::annotationRef:
        case Tag::lastRenderedPageBreak:
            // Properties, field codes, reference marks and rendered page-break hints take no
            // width.
            return Token::Empty;
        default:
            // Any other element, whether W or foreign, is one object character.
            return Token::Object;
    }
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
    // Text elements join their text children, and the width is counted in code points, so a
    // multibyte character adds 1.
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

// The walk of one projection: the tag table and a reusable stack.
// What happens when an inline wrapper's walk ends.
enum class After { Nothing, Boundary, SimpleField };

struct Frame {
    NodeId node;
    std::optional<NodeId> next;
    // False inside a hidden w:ins or w:del, and inherited by nested wrappers.
    bool visible;  // the walk of this node's children
    // Whether the wrapper itself was reached in view; a w:fldSimple records a field only then.
    bool outer;    // the walk that reached this node
    size_t start;  // chars when it was reached
    After after;
};

// One walk per call; frames is cleared, not reallocated, for each paragraph of a story.
struct Walk {
    const xml::Document& document;
    Tagger tag;
    std::vector<NodeId> stack;
    std::vector<Frame> frames;  // the paragraph walk's, reused across paragraphs

    // True when the subtree of `node`, the node included, holds a w:rPrChange.
    bool history(NodeId node) {
        stack.assign(1, node);
        while (!stack.empty()) {
            NodeId n = stack.back();
            stack.pop_back();
            Tag t = tag(n);
            if (t == Tag::rPrChange) return true;
            if (t == Tag::NotElement) continue;
            for (auto c = document.first_child(n); c; c = document.next_sibling(*c))
                if (document.kind(*c) == NodeKind::Element) stack.push_back(*c);
        }
        return false;
    }

    std::vector<NodeId> marks(NodeId paragraph) {
        std::vector<NodeId> out;
        // Only the first w:pPr and its first w:rPr are searched.
        auto properties = first(paragraph, Tag::pPr);
        if (!properties) return out;
        auto run_properties = first(*properties, Tag::rPr);
        if (!run_properties) return out;
        for (auto c = document.first_child(*run_properties); c; c = document.next_sibling(*c)) {
            Tag t = tag(*c);
            if (t == Tag::ins || t == Tag::del) out.push_back(*c);
        }
        return out;
    }

    // Whether the paragraph's one mark revision is hidden in the view, which
    // joins it with the paragraph that follows.
    bool mark_hidden(NodeId paragraph, bool original) {
        std::vector<NodeId> mark = marks(paragraph);
        // A deleted mark is hidden in the current view and an inserted one in the original view;
        // two marks never count as hidden.
        return mark.size() == 1 && tag(mark[0]) == (original ? Tag::ins : Tag::del);
    }

    std::optional<NodeId> first(NodeId parent, Tag wanted) {
        for (auto c = document.first_child(parent); c; c = document.next_sibling(*c))
            if (tag(*c) == wanted) return c;
        return std::nullopt;
    }
};

// A w:fldChar met in a visible run at offset o.
void field_char(const xml::Document& document, NodeId run, NodeId c, Projection& p) {
    // A field opens at its begin; result_start moves to the separate character, so without a
    // separate the result starts where the field began.
    size_t o = p.chars;
    auto type = document.attribute(c, kWordNamespace, "fldCharType");
    if (type && *type == "begin") {
        Field field;
        field.node = run;
        field.begin_char = c;
        field.start = field.end = field.result_start = field.result_end = o;
        p.open_fields.push_back(std::move(field));
    } else if (type && *type == "separate") {
        // A separate or end with no open field becomes a zero-width opaque point, so no edit lands
        // on it.
        if (p.open_fields.empty()) return opaque(p, o, o);
        p.open_fields.back().separate_node = run;
        p.open_fields.back().separate_char = c;
        p.open_fields.back().result_start = o;
    } else if (type && *type == "end") {
        if (p.open_fields.empty()) return opaque(p, o, o);
        Field field = std::move(p.open_fields.back());
        p.open_fields.pop_back();
        // An empty result would give the field no width, so one object character stands in for it.
        // Example: begin and end at 5 give field [5, 6) with result [5, 5); begin and separate at
        // 5 with 'abc' give field [5, 8).
        if (field.result_start == o) {
            p.push();
            field.end = o + 1;
        } else {
            field.end = o;
        }
        field.result_end = o;
        field.end_node = run;
        field.end_char = c;
        p.fields.push_back(std::move(field));
    } else {
        // An unknown fldCharType is also a zero-width opaque point.
        opaque(p, o, o);
    }
}

void visible_run(Walk& walk, NodeId run, bool record, Projection& p) {
    const xml::Document& document = walk.document;
    size_t start = p.chars;
    for (auto c = document.first_child(run); c; c = document.next_sibling(*c)) {
        size_t o = p.chars;
        if (record) p.positions[*c] = o;
        Tag tag = walk.tag(*c);
        Token token = classify(document, *c, tag);
        bool text_element = tag == Tag::t || tag == Tag::delText;
        // Objects other than text elements block their one character; text elements are judged
        // below by what they hold.
        if (!text_element && token == Token::Object) opaque(p, o, o + 1);
        // Non-text nodes such as comments, and the annotation, footnote and endnote reference
        // marks, are zero-width points that an edit may not touch.
        if ((tag == Tag::NotElement && document.kind(*c) != NodeKind::Text) ||
            tag == Tag::annotationRef || tag == Tag::footnoteRef || tag == Tag::endnoteRef)
            opaque(p, o, o);
        size_t n = append_token(document, *c, token, p.text);
        // A w:t or w:delText that holds anything besides text blocks its whole text, at least one
        // character wide.
        if (text_element && has_non_text_child(document, *c))
            opaque(p, o, o + std::max<size_t>(1, n));
        if (tag == Tag::fldChar) {
            field_char(document, run, *c, p);
        } else if ((tag == Tag::instrText || tag == Tag::delInstrText) && !p.open_fields.empty()) {
            p.open_fields.back().instruction += text_of(document, *c);
        }
        // Added after field_char, which may already have pushed an object character for an empty
        // result.
        p.chars += n;
    }
    // A run with formatting-change history becomes a boundary mark over its characters.
    if (walk.history(run)) p.marks.push_back({start, p.chars, true});
}

Result<Projection> project_paragraph(Walk& walk, NodeId paragraph_id, bool original,
                                     bool record_positions) {
    const xml::Document& document = walk.document;
    TRY(document.check(paragraph_id));
    Projection p;
    p.spans.reserve(document.child_count(paragraph_id));
    std::vector<Frame>& stack = walk.frames;
    stack.clear();
    stack.push_back(
        {paragraph_id, document.first_child(paragraph_id), true, true, 0, After::Nothing});
    while (!stack.empty()) {
        // frame refers into the stack and is valid only until the next push or pop, which is why
        // `done` copies it first.
        Frame& frame = stack.back();
        bool top = stack.size() == 1;
        if (!frame.next) {
            Frame done = frame;
            stack.pop_back();
            // A w:ins, w:del or w:hyperlink closes as a boundary mark over the characters it
            // showed; a hidden one shows none and gives a zero-width mark in its place.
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
            // Only a wrapper directly under the paragraph leaves one frame behind, so spans cover
            // top-level children only.
            if (stack.size() == 1) p.spans.push_back({true, done.node, done.start, p.chars});
            continue;
        }
        NodeId c = *frame.next;
        // The cursor advances before any push, so the parent resumes at the next sibling once a
        // wrapper finishes.
        frame.next = document.next_sibling(c);
        bool visible = frame.visible;
        size_t o = p.chars;
        if (record_positions) p.positions[c] = o;
        if (!document.live(c)) return std::unexpected(xml::stale());
        Tag tag = walk.tag(c);
        if (tag == Tag::ins || tag == Tag::del || tag == Tag::hyperlink || tag == Tag::fldSimple) {
            bool inner = visible;
            // w:ins shows only in the current view and w:del only in the original; w:hyperlink and
            // w:fldSimple inherit their parent's visibility.
            if (tag == Tag::ins) inner = visible && !original;
            if (tag == Tag::del) inner = visible && original;
            After after = tag == Tag::fldSimple ? After::SimpleField : After::Boundary;
            stack.push_back({c, document.first_child(c), inner, visible, o, after});
            continue;
        }
        if (!visible) {
            // Hidden runs take no characters, and their children map to the offset where they
            // would stand.
            if (record_positions && tag == Tag::r)
                for (auto g = document.first_child(c); g; g = document.next_sibling(*g))
                    p.positions[*g] = o;
        } else if (tag == Tag::r) {
            visible_run(walk, c, record_positions, p);
        } else if (tag == Tag::pPr || tag == Tag::proofErr || tag == Tag::bookmarkStart ||
                   tag == Tag::bookmarkEnd || tag == Tag::commentRangeStart ||
                   tag == Tag::commentRangeEnd) {
            // zero width, no mark
        } else if (tag == Tag::NotElement) {
            // A comment or processing instruction between children is a zero-width point; stray
            // non-whitespace text is an object character.
            if (document.kind(c) != NodeKind::Text) {
                opaque(p, o, o);
            } else if (!text_util::all_space(document.text(c))) {
                p.push();
                opaque(p, o, o + 1);
            }
        } else {
            // Any other child, such as a foreign element or a W element this walk does not enter,
            // is one object character that edits may not cut.
            p.push();
            opaque(p, o, o + 1);
        }
        // The span's flag is false for non-element children such as whitespace.
        if (top) p.spans.push_back({tag != Tag::NotElement, c, o, p.chars});
    }
    // A field never closed in this paragraph makes everything from its begin to the end opaque.
    for (const Field& field : p.open_fields) opaque(p, field.start, p.chars);
    p.open_fields.clear();
    return p;
}

}  // namespace

void Projection::push() {
    text += kObject;
    ++chars;
}

bool container(std::string_view local) {
    return local == "tr" || local == "tc" || local == "hdr" || local == "ftr" || local == "tbl" ||
           local == "body" || local == "endnote" || local == "comment" || local == "document" ||
           local == "footnote";
}

std::vector<NodeId> marks(const xml::Document& document, NodeId paragraph) {
    if (!document.live(paragraph)) return {};
    Walk walk{document, Tagger(document), {}, {}};
    return walk.marks(paragraph);
}

Result<std::string> token(const xml::Document& document, NodeId node) {
    TRY(document.check(node));
    std::string out;
    Tagger tag(document);
    append_token(document, node, classify(document, node, tag(node)), out);
    return out;
}

bool history(const xml::Document& document, NodeId node) {
    if (!document.live(node)) return false;
    Walk walk{document, Tagger(document), {}, {}};
    return walk.history(node);
}

Result<Projection> paragraph(const xml::Document& document, NodeId paragraph_id, bool original,
                             bool record_positions) {
    Walk walk{document, Tagger(document), {}, {}};
    return project_paragraph(walk, paragraph_id, original, record_positions);
}

Result<std::vector<Row>> paragraphs(const xml::Document& document, NodeId root, bool original) {
    struct Block {
        std::optional<NodeId> paragraph;
        bool follows_paragraph;
    };
    TRY(document.check(root));
    Walk walk{document, Tagger(document), {}, {}};
    std::vector<Block> blocks;
    if (walk.tag(root) == Tag::p) {
        blocks.push_back({root, false});
    } else {
        struct Level {
            std::optional<NodeId> next;
            Tag previous;
        };
        std::vector<Level> stack{{document.first_child(root), Tag::NotElement}};
        while (!stack.empty()) {
            Level& level = stack.back();
            if (!level.next) {
                stack.pop_back();
                continue;
            }
            NodeId c = *level.next;
            level.next = document.next_sibling(c);
            if (!document.live(c)) return std::unexpected(xml::stale());
            Tag tag = walk.tag(c);
            if (tag == Tag::NotElement) continue;
            // A foreign element becomes an opaque block and resets previous, so the next paragraph
            // does not count as following one.
            if (tag == Tag::Foreign) {
                blocks.push_back({std::nullopt, false});
                level.previous = Tag::NotElement;
                continue;
            }
            Tag previous = level.previous;
            // Set before the branches, so tables, properties and other elements also stop the next
            // paragraph from counting as following one.
            level.previous = tag;
            if (tag == Tag::Container) {
                // Tables, rows and cells are entered, and each new level starts with no previous
                // element.
                stack.push_back({document.first_child(c), Tag::NotElement});
            } else if (tag == Tag::Properties || tag == Tag::pPr) {
                // properties: no text
            } else if (tag == Tag::p) {
                blocks.push_back({c, previous == Tag::p});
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
            row.projection = TRY(project_paragraph(walk, *block.paragraph, original, false));
        } else {
            // An opaque block is one object character fully covered by an opaque mark.
            row.projection.push();
            row.projection.marks.push_back({0, 1, false});
        }
        if (!rows.empty()) {
            const Row& previous = rows.back();
            bool joined = false;
            if (previous.paragraph && block.paragraph && block.follows_paragraph)
                joined = walk.mark_hidden(*previous.paragraph, original);
            // Rows are separated by one character, unless the previous paragraph's mark is hidden
            // in this view and this paragraph follows it directly. Example: lengths 3 and 4 give
            // starts 0 and 4, or 0 and 3 when the two are joined.
            row.start = previous.start + previous.length() + (joined ? 0 : 1);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

bool joins_next(const xml::Document& document, NodeId paragraph, NodeId next, bool original) {
    if (!document.live(paragraph) || !document.live(next)) return false;
    // As the story walk sees it: the element before `next` is this paragraph.
    std::optional<NodeId> before = document.previous_sibling(next);
    // Non-elements are skipped, as in the story walk.
    while (before && document.kind(*before) != NodeKind::Element)
        before = document.previous_sibling(*before);
    if (before != paragraph) return false;
    Walk walk{document, Tagger(document), {}, {}};
    // The same single-hidden-mark rule that joins rows in paragraphs().
    return walk.tag(paragraph) == Tag::p && walk.mark_hidden(paragraph, original);
}

size_t story_length(const std::vector<Row>& rows) {
    // Has no separator after the last row, and gives 0 when there are no rows.
    return rows.empty() ? 0 : rows.back().start + rows.back().length();
}

}  // namespace text
