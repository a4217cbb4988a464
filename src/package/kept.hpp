// Metadata parts kept parsed between edits (KeptTypes, KeptRels): reading
// them with the checks and errors of PackageData::types and ::rels, and
// making an edit either in place, when its result is known to be what a
// fresh read, the edit and Metadata::write would give, or that exact way.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "package/package.hpp"

namespace package {

inline constexpr std::string_view kEmptyRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>";

// A content-types part read as PackageData::types reads it; only the lookups
// unless `tree`.
Result<KeptTypes> read_kept_types(const std::string& bytes, bool tree);
// A source's relationship part read as PackageData::rels reads it; only the
// list unless `tree`.
Result<KeptRels> read_kept_rels(const std::string& bytes, std::string_view source, bool tree);

// Appends a record to the root as Metadata::write does.
Result<xml::NodeId> append_record(xml::Document& document, const NewRecord& record);

// One edit of a kept tree: records to remove, then a record to append.
struct TreeEdit {
    std::vector<xml::NodeId> remove;
    const NewRecord* add = nullptr;
};

// The serialised size of the kept tree after `edit`, when the edit can be
// made in place: the tree is read, its size is known, the result stays
// within the metadata limit and the tree has a free slot. None otherwise:
// the edit is then made the exact way.
std::optional<size_t> size_after(const KeptTree& kept, const TreeEdit& edit);
// Makes an edit that size_after accepted; the appended record's node id
// (0 without one).
xml::NodeId apply(KeptTree& kept, const TreeEdit& edit, size_t size);
// The kept tree's bytes.
Result<std::string> serialize_kept(const KeptTree& kept);

// The exact way: reads `bytes` again, removes the Overrides of the given
// ASCII-lower part names (or the relationships with the given ids), appends
// `add` and writes the part with Metadata::write; the new bytes and their
// reading.
Result<std::pair<std::string, KeptTypes>> rewrite_types(const std::string& bytes,
                                                        std::span<const std::string> keys,
                                                        const NewRecord* add);
Result<std::pair<std::string, KeptRels>> rewrite_rels(const std::string& bytes,
                                                      std::string_view source,
                                                      std::span<const std::string> ids,
                                                      const NewRecord* add);

// Appends a relationship to the lists; `target_key` as KeptRels::targets.
void remember(KeptRels& rels, Relationship relationship, std::string target_key);
// The KeptRels::targets entry of a relationship of `source`.
std::string target_key(std::string_view source, const Relationship& relationship);
// Drops the relationship at `place` from the lists (its place stays, with
// an empty id).
void forget(KeptRels& rels, size_t place);

}  // namespace package
