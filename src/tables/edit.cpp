// Row and column edits of a plain rectangular table. Each runs in one edit
// step behind the grid model, builds whatever it inserts and checks the
// room for it before the first change, so a refused call leaves the table
// and the tree's revision as they were.
#include <algorithm>

#include "definitions/elements.hpp"
#include "tables/table.hpp"
#include "text/runs.hpp"

namespace tables {
namespace {

// Room for copying `fragment` under `parent`: slots, depth, namespaces.
Result<size_t> room(const xml::Document& document, const xml::Document& fragment, NodeId parent) {
    size_t size = TRY(fragment.subtree_size(fragment.root(), TRY(document.depth(parent))));
    TRY(document.check_import_namespaces(fragment, fragment.root(), parent));
    return size;
}

}  // namespace

Result<NodeId> Table::insert_row(uint64_t index,
                                 const std::optional<std::vector<std::string_view>>& values) const {
    return xml.edit([&](xml::Document& document) -> Result<NodeId> {
        Grid model = TRY(grid(document, node));
        size_t n = model.rows.size();
        if (index > n) return std::unexpected(Error::index(std::to_string(index)));
        NodeId template_row = model.rows[std::min<size_t>(index, n - 1)];
        std::vector<NodeId> template_cells =
            TRY(definitions::children(document, template_row, "tc"));
        std::vector<std::string_view> strings =
            values ? *values : std::vector<std::string_view>(template_cells.size());
        if (strings.size() != template_cells.size())
            return std::unexpected(Error::invalid("Row values must match the column grid"));
        xml::Document row = TRY(text::shell(
            document, template_row, TRY(definitions::children(document, template_row, "trPr"))));
        for (size_t i = 0; i < template_cells.size(); ++i) {
            xml::Document made = TRY(cell(document, true, template_cells[i], strings[i]));
            TRY(row.import_at(made, made.root(), row.root(), row.child_count(row.root())));
        }
        TRY(row.remove_attribute(row.root(), text::kWord2010Namespace, "paraId"));
        TRY(row.remove_attribute(row.root(), text::kWord2010Namespace, "textId"));
        TRY(document.capacity(TRY(room(document, row, node))));
        size_t position = TRY(document.position(template_row)).second;
        return document.import_at(row, row.root(), node, index < n ? position : position + 1);
    });
}

Result<void> Table::delete_row(int64_t index) const {
    return xml.edit([&](xml::Document& document) -> Result<void> {
        Grid model = TRY(grid(document, node));
        if (model.rows.size() == 1)
            return std::unexpected(
                Error::invalid("Delete the table element to remove its last row"));
        NodeId row = TRY(indexed(model.rows, index));
        TRY(check_removal(document, {row}));
        return document.remove(row);
    });
}

Result<std::vector<NodeId>> Table::insert_column(uint64_t index) const {
    return xml.edit([&](xml::Document& document) -> Result<std::vector<NodeId>> {
        Grid model = TRY(grid(document, node));
        std::vector<NodeId> columns = TRY(document.element_children(model.grid));
        size_t c = columns.size();
        if (index > c) return std::unexpected(Error::index(std::to_string(index)));
        size_t t = std::min<size_t>(index, c - 1);
        size_t after = index == c ? 1 : 0;
        std::vector<NodeId> templates;
        for (NodeId row : model.rows)
            templates.push_back(TRY(definitions::children(document, row, "tc")).at(t));
        std::vector<xml::Document> made;
        size_t needed = TRY(document.subtree_size(columns[t], TRY(document.depth(model.grid))));
        for (size_t i = 0; i < templates.size(); ++i) {
            made.push_back(TRY(cell(document, true, templates[i], "")));
            needed += TRY(room(document, made.back(), model.rows[i]));
        }
        // Every copy is counted before the first, so none can be refused
        // half way.
        TRY(document.capacity(needed));
        size_t column_at = TRY(document.position(columns[t])).second + after;
        TRY(document.copy(columns[t], model.grid, column_at));
        std::vector<NodeId> out;
        for (size_t i = 0; i < templates.size(); ++i) {
            size_t at = TRY(document.position(templates[i])).second + after;
            out.push_back(TRY(document.import_at(made[i], made[i].root(), model.rows[i], at)));
        }
        return out;
    });
}

Result<void> Table::delete_column(int64_t index) const {
    return xml.edit([&](xml::Document& document) -> Result<void> {
        Grid model = TRY(grid(document, node));
        std::vector<NodeId> columns = TRY(document.element_children(model.grid));
        if (columns.size() == 1)
            return std::unexpected(
                Error::invalid("Delete the table element to remove its last column"));
        NodeId column = TRY(indexed(columns, index));
        std::vector<NodeId> cells;
        for (NodeId row : model.rows)
            cells.push_back(TRY(indexed(TRY(definitions::children(document, row, "tc")), index)));
        TRY(check_removal(document, cells));
        for (NodeId cell_id : cells) TRY(document.remove(cell_id));
        return document.remove(column);
    });
}

}  // namespace tables
