// Tables: the view of one w:tbl (tree handle and node id), the builder of
// new tables, the grid model that row and column edits rely on, new cells
// shaped like a template cell, and the four row and column edits. The grid
// model admits only a plain rectangular table and refuses everything else
// before anything changes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "xml/document.hpp"
#include "xml/xml.hpp"

namespace tables {

using xml::NodeId;

struct Grid {
    NodeId grid = 0;
    std::vector<NodeId> rows;

    bool operator==(const Grid&) const = default;
};

Result<Grid> grid(const xml::Document& document, NodeId table);
// A standalone w:tc holding one paragraph per line of `value`; shaped like
// `template_cell` when `copy` is set.
Result<xml::Document> cell(const xml::Document& document, bool copy, NodeId template_cell,
                           std::string_view value);
// ids[index], Python style: Index with the index in decimal otherwise.
Result<NodeId> indexed(const std::vector<NodeId>& ids, int64_t index);
// Refuses ids whose subtrees hold bookmark or comment anchors.
Result<void> check_removal(const xml::Document& document, const std::vector<NodeId>& ids);

// The last grid model a row or column edit took or left behind, keyed by
// the tree's revision. Every edit of the tree advances the revision, so an
// entry is never served for another tree state; the edits themselves keep
// a table plain and rectangular, so each brings the entry forward inside
// its own edit step instead of walking the whole table again next time.
struct GridCache {
    std::mutex mutex;
    std::optional<uint64_t> revision;
    Grid grid;
};

struct Table {
    xml::Xml xml;
    NodeId node = 0;
    std::shared_ptr<GridCache> cache = std::make_shared<GridCache>();

    static Result<Table> open(xml::Xml xml, NodeId node);
    static Result<Table> add(const xml::Xml& xml, NodeId parent,
                             const std::vector<std::vector<std::string_view>>& values,
                             const std::vector<int64_t>& widths, std::optional<uint64_t> index);
    Result<std::vector<NodeId>> rows() const;
    Result<std::vector<NodeId>> cells(int64_t row) const;

    Result<NodeId> insert_row(uint64_t index,
                              const std::optional<std::vector<std::string_view>>& values) const;
    Result<void> delete_row(int64_t index) const;
    Result<std::vector<NodeId>> insert_column(uint64_t index) const;
    Result<void> delete_column(int64_t index) const;
};

}  // namespace tables
