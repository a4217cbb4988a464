// Story projection: the plain-text image of a WordprocessingML story with
// code-point offsets. A story is cut into rows (paragraphs and opaque
// blocks); each paragraph projects to its text, the spans of its direct
// children, its boundary and opaque marks and its fields. Every editing
// operation relies on these offsets matching the text exactly. Projection
// only reads the tree; the caller holds read (or write) access.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "definitions/elements.hpp"
#include "error.hpp"
#include "text_util/utf8.hpp"
#include "xml/document.hpp"

namespace text {

// U+FFFC, the stand-in for content the text model does not edit.
inline constexpr std::string_view kObject = "\xEF\xBF\xBC";

struct Mark {
    size_t start = 0;
    size_t end = 0;
    bool boundary = false;  // a revision, hyperlink or history run; else opaque

    bool operator==(const Mark&) const = default;
};

struct Span {
    bool is_element = false;
    NodeId node = 0;
    size_t start = 0;
    size_t end = 0;

    bool operator==(const Span&) const = default;
};

struct Field {
    NodeId node = 0;  // the w:fldSimple, or the run holding the begin w:fldChar
    std::optional<NodeId> separate_node;
    std::optional<NodeId> end_node;
    // The w:fldChar elements themselves (none for a simple field): a run may
    // hold other content beside them, which an edge at the field must not
    // carry across.
    std::optional<NodeId> begin_char;
    std::optional<NodeId> separate_char;
    std::optional<NodeId> end_char;
    std::string instruction;
    size_t start = 0;
    size_t end = 0;
    size_t result_start = 0;
    size_t result_end = 0;

    bool operator==(const Field&) const = default;
};

struct Projection {
    std::string text;  // UTF-8
    std::vector<Span> spans;
    std::vector<Mark> marks;
    std::vector<Field> fields;
    std::vector<Field> open_fields;  // working state; empty once returned
    std::unordered_map<NodeId, size_t> positions;
    size_t chars = 0;

    void push();  // appends U+FFFC
};

struct Row {
    std::optional<NodeId> paragraph;  // none for an opaque block
    Projection projection;
    size_t start = 0;
    size_t length() const { return projection.chars; }
};

// Rows read with a shift pending: the starts of the rows from `from` on are
// behind by `shift` (added with unsigned wrap-around). The story cache
// leaves the rows after an edit as they are until a later edit or a reader
// of the plain rows reaches them, so a run of edits moving forward shifts
// each row about once. Over plain rows nothing is pending.
struct RowsView {
    std::shared_ptr<const std::vector<Row>> keep;  // holds `rows` alive, if need be
    const std::vector<Row>* rows = nullptr;
    size_t from = 0;
    size_t shift = 0;

    explicit RowsView(const std::vector<Row>& plain) : rows(&plain), from(plain.size()) {}
    RowsView(std::shared_ptr<const std::vector<Row>> held, size_t from_row, size_t by)
        : keep(std::move(held)), rows(keep.get()), from(from_row), shift(by) {}

    size_t size() const { return rows->size(); }
    bool empty() const { return rows->empty(); }
    const Row& operator[](size_t k) const { return (*rows)[k]; }
    size_t start(size_t k) const { return (*rows)[k].start + (k >= from ? shift : 0); }
    size_t end(size_t k) const { return start(k) + (*rows)[k].length(); }
    // The story's length: the last row's end, 0 without rows.
    size_t length() const { return rows->empty() ? 0 : end(rows->size() - 1); }
};

// Code points of valid UTF-8 text.
inline size_t code_points(std::string_view text) { return text_util::code_point_count(text); }
// Byte offset of code point `index` of `text` (its size when past the end).
inline size_t byte_offset(std::string_view text, size_t index) {
    return text_util::byte_offset(text, index).value_or(text.size());
}

// The ten story containers.
bool container(std::string_view local);
// The paragraph-mark revisions of a w:p (w:ins/w:del under w:pPr/w:rPr).
std::vector<NodeId> marks(const xml::Document& document, NodeId paragraph);
// The projected text of one run child.
Result<std::string> token(const xml::Document& document, NodeId node);
// Whether the subtree of `node`, itself included, holds a w:rPrChange.
bool history(const xml::Document& document, NodeId node);

Result<Projection> paragraph(const xml::Document& document, NodeId paragraph, bool original,
                             bool record_positions);
Result<std::vector<Row>> paragraphs(const xml::Document& document, NodeId root, bool original);
// Whether the story counts no separator between the rows of `paragraph` and
// of `next`, the row after it: `next` directly follows it as a sibling and
// its one mark revision is hidden in this view.
bool joins_next(const xml::Document& document, NodeId paragraph, NodeId next, bool original);

// The story's length: the last row's end, 0 without rows.
size_t story_length(const std::vector<Row>& rows);

}  // namespace text
