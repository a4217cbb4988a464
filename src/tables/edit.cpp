// Row and column edits of a plain rectangular table. Each runs in one edit
// step behind the grid model, builds whatever it inserts and checks the
// room for it before the first change, so a refused call leaves the table
// and the tree's revision as they were.
#include <algorithm>
#include <string>

#include "checks.hpp"

#include "definitions/elements.hpp"
#include "tables/table.hpp"
#include "text/runs.hpp"

namespace tables {
namespace {

// Room for copying `fragment` under `parent`: slots, depth, namespaces.
Result<size_t> room(const xml::Document& document, const xml::Document& fragment, NodeId parent) {
    // Counts the slots the fragment would take, passing the depth of parent so an over-deep copy
    // is refused, then checks its namespaces can be brought in under parent; callers feed the size
    // to document.capacity before changing anything.
    size_t size = TRY(fragment.subtree_size(fragment.root(), TRY(document.depth(parent))));
    TRY(document.check_import_namespaces(fragment, fragment.root(), parent));
    return size;
}

// The grid model at the revision the edit step started from: the cached one
// when it was taken or left at that very revision, else a fresh check.
Result<Grid> model_at(const Table& table, const xml::Document& document, uint64_t revision) {
    {
        // The lock covers only the cache read; the grid is built without it and then stored under
        // a second lock with this revision.
        std::lock_guard guard(table.cache->mutex);
        if (table.cache->revision == revision) return table.cache->grid;
    }
    Grid fresh = TRY(grid(document, table.node));
    std::lock_guard guard(table.cache->mutex);
    table.cache->revision = revision;
    table.cache->grid = fresh;
    return fresh;
}

// The model an edit leaves behind, keyed by the revision the step ends with;
// with the view check on, compared with the model of the edited tree.
void keep(const Table& table, const xml::Document& document, Grid model, uint64_t revision) {
    // With view checks on, a carried model that differs from a freshly built grid, or a grid that
    // fails to build, panics.
    if (checks::views()) {
        Result<Grid> fresh = grid(document, table.node);
        if (!fresh || *fresh != model)
            panic("Carried grid model of table element " + std::to_string(table.node) +
                  " differs from the tree");
    }
    // Callers pass seen + 1, the revision after this one edit step, so the next model_at at that
    // revision reuses this model instead of rebuilding it.
    std::lock_guard guard(table.cache->mutex);
    table.cache->revision = revision;
    table.cache->grid = std::move(model);
}

}  // namespace

// Index n appends. The template is the row at index, or the last row when appending; its trPr goes
// into the new row's shell and each of its cells is the model for one new cell. Without values
// every cell gets an empty text.
Result<NodeId> Table::insert_row(uint64_t index,
                                 const std::optional<std::vector<std::string_view>>& values) const {
    return xml.edit([&](xml::Document& document) -> Result<NodeId> {
        uint64_t seen = xml.state().revision;
        Grid model = TRY(model_at(*this, document, seen));
        size_t n = model.rows.size();
        if (index > n) return std::unexpected(Error::index(std::to_string(index)));
        // In a 3-row table index 3 uses row 2 and inserts after it, while index 0 uses row 0 and
        // inserts before it.
        NodeId template_row = model.rows[std::min<size_t>(index, n - 1)];
        std::vector<NodeId> template_cells =
            TRY(definitions::children(document, template_row, "tc"));
        std::vector<std::string_view> strings =
            values ? *values : std::vector<std::string_view>(template_cells.size());
        // One text is needed per template cell.
        if (strings.size() != template_cells.size())
            return std::unexpected(Error::invalid("Row values must match the column grid"));
        xml::Document row = TRY(text::shell(
            document, template_row, TRY(definitions::children(document, template_row, "trPr"))));
        for (size_t i = 0; i < template_cells.size(); ++i) {
            xml::Document made = TRY(cell(document, true, template_cells[i], strings[i]));
            // Each made cell is appended after the ones already in the new row.
            TRY(row.import_at(made, made.root(), row.root(), row.child_count(row.root())));
        }
        // The new row drops the paraId and textId attributes in the Word 2010 namespace.
        TRY(row.remove_attribute(row.root(), text::kWord2010Namespace, "paraId"));
        TRY(row.remove_attribute(row.root(), text::kWord2010Namespace, "textId"));
        // Room is checked before the only change, so a refusal leaves table and revision
        // untouched.
        TRY(document.capacity(TRY(room(document, row, node))));
        // The second part of position is the template's index among its siblings: inserting there
        // puts the row before it, one further puts it after.
        size_t position = TRY(document.position(template_row)).second;
        NodeId made =
            TRY(document.import_at(row, row.root(), node, index < n ? position : position + 1));
        // The model is updated in place instead of rebuilt; keep compares it with the tree when
        // view checks are on.
        model.rows.insert(model.rows.begin() + static_cast<std::ptrdiff_t>(index), made);
        keep(*this, document, std::move(model), seen + 1);
        return made;
    });
}

Result<void> Table::delete_row(int64_t index) const {
    return xml.edit([&](xml::Document& document) -> Result<void> {
        uint64_t seen = xml.state().revision;
        Grid model = TRY(model_at(*this, document, seen));
        // This runs before the index is checked, so a one-row table refuses every index.
        if (model.rows.size() == 1)
            return std::unexpected(
                Error::invalid("Delete the table element to remove its last row"));
        NodeId row = TRY(indexed(model.rows, index));
        // The removal check precedes the only change, so a refusal leaves the table as it was.
        TRY(check_removal(document, {row}));
        TRY(document.remove(row));
        std::erase(model.rows, row);
        keep(*this, document, std::move(model), seen + 1);
        return {};
    });
}

// A column is a copy of the grid's child at t plus one empty cell per row, modelled on each row's
// cell at t, where t is index or the last column when appending. after = 1 only when appending, so
// copies follow the template; otherwise they go before it. With 3 columns and index 3: t = 2,
// after = 1.
Result<std::vector<NodeId>> Table::insert_column(uint64_t index) const {
    return xml.edit([&](xml::Document& document) -> Result<std::vector<NodeId>> {
        uint64_t seen = xml.state().revision;
        Grid model = TRY(model_at(*this, document, seen));
        std::vector<NodeId> columns = TRY(document.element_children(model.grid));
        size_t c = columns.size();
        if (index > c) return std::unexpected(Error::index(std::to_string(index)));
        size_t t = std::min<size_t>(index, c - 1);
        size_t after = index == c ? 1 : 0;
        std::vector<NodeId> templates;
        templates.reserve(model.rows.size());
        for (NodeId row : model.rows)
            templates.push_back(TRY(definitions::children(document, row, "tc")).at(t));
        std::vector<xml::Document> made;
        // The grid child's copy and every new cell are summed, so capacity is asked once for the
        // whole edit.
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
            // Each template's position is read just before its own insert.
            size_t at = TRY(document.position(templates[i])).second + after;
            out.push_back(TRY(document.import_at(made[i], made[i].root(), model.rows[i], at)));
        }
        // Rows and grid nodes are unchanged, so the model needs no update.
        keep(*this, document, std::move(model), seen + 1);
        return out;
    });
}

Result<void> Table::delete_column(int64_t index) const {
    return xml.edit([&](xml::Document& document) -> Result<void> {
        uint64_t seen = xml.state().revision;
        Grid model = TRY(model_at(*this, document, seen));
        std::vector<NodeId> columns = TRY(document.element_children(model.grid));
        // This runs before the index is checked, so a one-column table refuses every index.
        if (columns.size() == 1)
            return std::unexpected(
                Error::invalid("Delete the table element to remove its last column"));
        NodeId column = TRY(indexed(columns, index));
        std::vector<NodeId> cells;
        cells.reserve(model.rows.size());
        for (NodeId row : model.rows)
            cells.push_back(TRY(indexed(TRY(definitions::children(document, row, "tc")), index)));
        TRY(check_removal(document, cells));
        for (NodeId cell_id : cells) TRY(document.remove(cell_id));
        // The grid child goes last, after all its cells.
        TRY(document.remove(column));
        keep(*this, document, std::move(model), seen + 1);
        return {};
    });
}

}  // namespace tables
