// The state of one import of paragraphs and tables from a source package
// into a destination package: the census of what the destination already
// uses, the allocation of fresh identifiers and names against it, the
// pending entries (standalone copies of blocks and of the definitions they
// pull in), and the bookmarks, anchors, relationships and media the copies
// carry. Nothing here writes to either package until finish() runs.
//
// Every table that is walked to decide the order of what is written keeps
// insertion order (OrderedMap), so equal inputs always give equal output.
//
// Builds on the package (package/), the part catalogue (package_schema/),
// the element helpers and numbering services (definitions/) and the text
// model's checks (text/). The operations are split by concern: state.cpp
// (census, allocation, names), relationships.cpp (relationships and media),
// scan.cpp (copying and scanning), finish.cpp (the checks and writes).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error.hpp"
#include "package/package.hpp"
#include "xml/document.hpp"
#include "xml/xml.hpp"

namespace importing {

using xml::NodeId;

inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kMarkupCompatibilityNamespace =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";
inline constexpr std::string_view kOfficeNamespace = "urn:schemas-microsoft-com:office:office";
inline constexpr std::string_view kVmlNamespace = "urn:schemas-microsoft-com:vml";
inline constexpr std::string_view kDrawingNamespace =
    "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view kPictureNamespace =
    "http://schemas.openxmlformats.org/drawingml/2006/picture";
inline constexpr std::string_view kWordDrawingNamespace =
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";

inline constexpr std::string_view kStylesClass = "StyleDefinitionsPart";
inline constexpr std::string_view kNumberingClass = "NumberingDefinitionsPart";

// Bookmark names that get a suffix are cut to this many code points.
inline constexpr size_t kBookmarkNameCap = 40;

// The family of a pending insertion and of the destination part it goes to.
enum class Kind : uint8_t { Content, Styles, Numbering };

// The identifier kinds the census collects and allocation hands out.
enum class IdKind : uint8_t { Bookmark, Drawing, Paragraph, Num, Abstract, Durable, Nsid };
inline constexpr size_t kIdKinds = 7;

// One pending insertion: a copy of a block or a definition, held as a child
// of the import's scratch element.
struct Entry {
    NodeId node = 0;
    Kind kind = Kind::Content;
};

// One bookmark of the import, keyed by (source part, old w:id).
struct Bookmark {
    std::string new_id;
    std::optional<std::pair<std::string, std::string>> names;  // (old, new)
    size_t starts = 0;
    size_t ends = 0;
};

// An internal hyperlink's w:anchor, rewritten once the bookmarks are known.
struct Anchor {
    NodeId node = 0;
    std::string text;
};

// An attribute that must receive the id of a new relationship.
struct Use {
    std::string uri;
    NodeId node = 0;
    std::string local;
};

// One relationship to create in the destination.
struct Link {
    std::string old_id;
    std::string type;
    std::string target;
    std::string target_mode;
    std::string new_target;
    std::vector<Use> uses;
};

// One media part to create in the destination.
struct Image {
    std::string name;
    std::string content_type;
    std::string bytes;
};

// A map that also remembers the order in which its keys arrived, and walks
// in that order.
template <class Key, class Value>
class OrderedMap {
public:
    Value* find(const Key& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    // `key` must be new.
    Value& insert(Key key, Value value) {
        index_.emplace(key, items_.size());
        items_.emplace_back(std::move(key), std::move(value));
        return items_.back().second;
    }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    bool empty() const { return items_.empty(); }

private:
    std::map<Key, size_t> index_;
    std::vector<std::pair<Key, Value>> items_;
};

// The identifiers of one kind in use, with the last value handed out for
// the start it was asked with: nothing is ever released, so every value
// from that start up to it is taken and the next search begins there.
struct UsedIds {
    std::unordered_set<int64_t> values;
    std::optional<int64_t> cursor;
    int64_t cursor_start = 0;
};

class Import {
public:
    // The state and the census of the destination. Both package states are
    // locked by the caller for the life of the import. `parent_revision` is
    // the revision of `parent` when the destination was checked.
    static Result<Import> create(package::PackageData& source, package::PackageData& destination,
                                 xml::Xml parent, NodeId parent_id, std::string destination_part,
                                 uint64_t parent_revision);

    // The smallest value at or above `start` not yet used for `kind`, which
    // it takes; decimal, or upper-case hexadecimal of at least eight digits.
    Result<std::string> allocate(IdKind kind, bool hexadecimal, int64_t start);

    // Room for `count` copied nodes (a hint).
    void reserve_nodes(size_t count) { scratch_.reserve_nodes(count); }
    // Copies the subtree of `node` into a new entry and returns its index.
    Result<size_t> copy(const xml::Document& source, NodeId node, Kind kind);
    // Scans an entry copied from `source_part`, and every definition entry
    // that it pulls in, depth first.
    Result<void> scan(size_t entry, const std::string& source_part);
    // Records the relationship that an attribute of an entry names.
    Result<void> relationship(size_t entry, NodeId node, const std::string& source_part,
                              std::string_view uri, std::string_view local, std::string_view value);
    // Checks bookmarks and anchors, then writes parts, media, relationships
    // and entries into the destination; the node ids of the inserted blocks.
    Result<std::vector<NodeId>> finish(size_t index) &&;

private:
    Import(package::PackageData& source, package::PackageData& destination, xml::Xml parent,
           NodeId parent_id, std::string destination_part, uint64_t parent_revision)
        : source_(&source),
          destination_(&destination),
          parent_(std::move(parent)),
          parent_id_(parent_id),
          destination_part_(std::move(destination_part)),
          parent_revision_(parent_revision) {}

    Result<void> census();

    // A definition brought in by a reference: its new id and, when it was
    // copied just now, the entry to scan (with its source part).
    struct Imported {
        std::string id;
        std::optional<size_t> entry;
        std::string source_part;
    };
    Result<Imported> style(std::optional<std::string_view> value);
    Result<Imported> numbering(int64_t old, bool abstract);
    Result<std::pair<std::string, xml::Xml>> source_definition(Kind kind);
    Result<void> bookmark(NodeId node, const std::string& source_part, bool start);
    Result<const std::vector<package::Relationship>*> source_relationships(const std::string& part);
    std::string media_name(std::string_view image_part);

    package::PackageData* source_;
    package::PackageData* destination_;
    xml::Xml parent_;
    NodeId parent_id_;
    std::string destination_part_;
    uint64_t parent_revision_;

    // Every copy lives in this one document, under one scratch element: a
    // document of its own per copy costs a few kilobytes of tables and
    // arena, many times a small paragraph's size.
    xml::Document scratch_;
    NodeId scratch_root_ = 0;
    std::vector<Entry> entries_;
    std::vector<Anchor> anchors_;

    std::map<std::string, std::string> style_map_;
    std::map<int64_t, std::string> num_map_;
    std::map<int64_t, std::string> abstract_map_;

    std::unordered_set<std::string> used_style_ids_;
    std::unordered_set<std::string> used_style_names_;
    std::unordered_set<std::string> used_parts_;  // ASCII-lowercased
    std::array<UsedIds, kIdKinds> used_ids_;
    std::unordered_set<std::string> used_bookmark_names_;

    OrderedMap<std::pair<std::string, int64_t>, Bookmark> bookmarks_;
    OrderedMap<std::tuple<std::string, Kind, std::string>, Link> links_;
    OrderedMap<std::string, Image> images_;
    std::map<std::string, std::vector<package::Relationship>> source_relationships_;
    std::map<Kind, std::pair<std::string, xml::Xml>> source_definitions_;
};

// `name` when it is not in `used`, else the name (cut to `cap` code points
// less the suffix when a cap is given) followed by "_imported" and the
// first counter from 1 that is free; the result joins `used`.
std::string fresh(std::string_view name, std::unordered_set<std::string>& used,
                  std::optional<size_t> cap);

// An old identifier: an optional sign, then at least one digit of the radix
// (10 or 16, letters of either case). "Missing imported identifier" when
// absent, "Invalid imported identifier" otherwise.
Result<int64_t> integer(std::optional<std::string_view> value, int radix);

}  // namespace importing
