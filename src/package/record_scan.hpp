// Reading the records of a metadata part without building a tree. Opening
// reads the content types and every relationship part, and the first
// content-type or relationship lookup of a part reads it again (edits keep
// it parsed from then on); a general tree per read costs several times the
// scan. The scan covers the shapes that writers
// produce (an optional declaration, a root with its namespace declarations,
// records as tags with plain attributes, white space between them) with the
// parser's own tokenizer and attribute reader, and gives up on anything else
// (comments, references in text, foreign elements, any refusal at all). A
// caller that sees it give up reads the part through Metadata::read, which
// gives the exact answer or error: the scan never decides a refusal, so
// every message and its order stay the parser's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "package/package.hpp"
#include "xml/tokenizer.hpp"

namespace package {

// One record: its local name and its attributes (all without namespace)
// with their normalised values, in document order. Views stay valid until
// the next call of RecordScan::next.
struct RecordView {
    // The node id the record's element gets in the tree Metadata::read
    // builds from the same bytes.
    xml::NodeId node = 0;
    std::string_view local;
    std::vector<std::pair<std::string_view, std::string_view>> attributes;

    // The value of the attribute `name`, present and not empty, as required()
    // reads it.
    std::optional<std::string_view> required(std::string_view name) const;
    // The value of the attribute `name`, if present.
    std::optional<std::string_view> attribute(std::string_view name) const;
};

class RecordScan {
public:
    // `bytes` must be a whole std::string (its terminating NUL ends the
    // tokenizer's scan) that outlives the scan.
    RecordScan(const std::string& bytes, MetadataKind kind);
    RecordScan(const RecordScan&) = delete;
    RecordScan& operator=(const RecordScan&) = delete;

    // The next record; false at the end of the part or when the scan gave up.
    bool next(RecordView& record);
    // True once the whole part was read and found well formed with the
    // expected root; false while records remain or after giving up.
    bool complete() const { return state_ == State::Complete; }

    // The scan gives up after this many nodes, well below the tree's slot
    // limit, so that the limit's refusal stays the parser's.
    static constexpr size_t kMaxNodes = xml::kMaxSlots / 2;

private:
    enum class State { Prolog, Records, Complete, Unsure };

    // `text` is none when the bytes are not for the scan.
    RecordScan(std::optional<std::string_view> text, MetadataKind kind);

    bool give_up() {
        state_ = State::Unsure;
        return false;
    }
    bool prolog();
    bool declaration(const xml::Token& token);
    bool root(const xml::Token& token);
    bool epilog();
    // Reads a tag's attributes into `raw_` (values normalised into
    // `scratch_`); false on any refusal or irregular shape.
    bool read_attributes(std::string_view tag, size_t offset);
    // The same for a start tag, taking the attributes the tokenizer read
    // with it when it could.
    bool tag_attributes(const xml::Token& token);
    std::string_view value(size_t i) const;
    // The namespace of a qualified element name under the root's bindings,
    // and its local name; none when the parser would refuse it.
    std::optional<std::pair<std::string_view, std::string_view>> resolve(std::string_view qname);
    // xml::valid_name without colons, remembering the names that passed.
    bool valid_ncname(std::string_view name);
    // Counts one node of the tree the parser would build (every element and
    // every run of text, in creation order).
    bool count_node() { return ++nodes_ < kMaxNodes || give_up(); }

    struct Raw {
        std::string_view name;
        std::string_view raw;
        size_t at = 0, size = 0;
        bool normalized = false;
    };

    MetadataKind kind_;
    xml::Tokenizer tokens_;
    xml::AttributeReader reader_;
    std::vector<Raw> raw_;
    std::string scratch_;
    // The root's bindings: ("", "") and ("xml", ...) first, then its own,
    // whose values are copies in root_values_.
    std::vector<std::pair<std::string_view, std::string_view>> scope_;
    std::vector<std::string> root_values_;
    std::string_view uri_;  // the root's namespace
    size_t nodes_ = 0;      // nodes the parser would have made so far
    // Names that passed valid_ncname: views into the part's text.
    static constexpr size_t kKnownNames = 16;
    std::vector<std::string_view> known_names_;
    State state_ = State::Prolog;
};

}  // namespace package
