/*
 * Builds new Word tables and checks that a w:tbl is a plain grid before row and column edits touch
 * it. grid classifies each element once and demands one tblGrid made only of gridCol elements. It
 * also demands rows whose tc count equals the column count, no merge marks in row or cell
 * properties, and no revision element anywhere below. Table::add validates its input and builds a
 * standalone table through build and cell outside the tree, then imports it inside one xml.edit
 * call. open, rows and cells only read the tree, and check_removal refuses subtrees holding
 * bookmark or comment anchors.
 */
#include "tables/table.hpp"

#include "definitions/elements.hpp"
#include "schema/order.hpp"
#include "text/preflight.hpp"
#include "text/runs.hpp"

namespace tables {
namespace {

using text::is;

// Namespace handed to the schema when placing a new w:tbl.
constexpr std::string_view kW = text::kWordNamespace;

// Parents that may take a table directly, matched by local name. A node for which text::name gives
// no name is refused.
bool block_container(const xml::Document& document, NodeId node) {
    auto local = text::name(document, node);
    return local && (*local == "body" || *local == "tc" || *local == "hdr" || *local == "ftr" ||
                     *local == "footnote" || *local == "endnote" || *local == "comment");
}

// Property children marking merged or offset cells. grid refuses a table with any of them directly
// in a trPr or tcPr.
bool merge_mark(const xml::Document& document, NodeId node) {
    auto local = text::name(document, node);
    return local && (*local == "gridBefore" || *local == "gridAfter" || *local == "gridSpan" ||
                     *local == "vMerge" || *local == "hMerge");
}

// Emits tblPr, then tblGrid with one gridCol per width, then one tr per row. Widths {2000, 3000}
// with the row {"a", "b\nc"} give two gridCol with w:w 2000 and 3000 and one row of two cells, the
// second holding two paragraphs. Row lengths are not checked here, because Table::add checks them
// first.
Result<xml::Document> build(const std::vector<std::vector<std::string_view>>& values,
                            const std::vector<int64_t>& widths) {
    xml::Document table = xml::Document::from_element(text::word_element("tbl"));
    NodeId root = table.root();
    TRY(definitions::append(table, root, "tblPr"));
    NodeId grid_id = TRY(definitions::append(table, root, "tblGrid"));
    for (int64_t width : widths) {
        NodeId column = TRY(definitions::append(table, grid_id, "gridCol"));
        TRY(definitions::set_word_attribute(table, column, "w", std::to_string(width)));
    }
    for (const auto& row : values) {
        NodeId tr = TRY(definitions::append(table, root, "tr"));
        for (std::string_view value : row) {
            // Plain cells with no template, so the template id 0 is unused.
            xml::Document made = TRY(cell(table, false, 0, value));
            TRY(table.import_at(made, made.root(), tr, table.child_count(tr)));
        }
    }
    return table;
}

}  // namespace

// Negative indexes count from the end. With three ids, -1 picks ids[2], while 3 and -4 both fail
// with the index as given.
Result<NodeId> indexed(const std::vector<NodeId>& ids, int64_t index) {
    auto count = static_cast<int64_t>(ids.size());
    int64_t i = index < 0 ? index + count : index;
    if (i < 0 || i >= count) return std::unexpected(Error::index(std::to_string(index)));
    return ids[static_cast<size_t>(i)];
}

Result<Grid> grid(const xml::Document& document, NodeId table) {
    TRY(document.check(table));
    // Row and column edits run this on every call, so it walks the table
    // once per check without building lists, and classifies each element
    // by its interned name once.
    enum Kind : uint8_t { Other, TblPr, TblGrid, GridCol, Tr, TrPr, Tc, TcPr, Merge };
    // Kind per interned name id, with 0xFF meaning not yet classified. Every Kind value stays
    // below 0xFF.
    std::vector<uint8_t> kinds;
    auto kind = [&](NodeId n) -> Kind {
        if (document.kind(n) != xml::NodeKind::Element) return Other;
        xml::NameId id = document.name_id(n);
        if (id >= kinds.size()) kinds.resize(id + 1, 0xFF);
        if (kinds[id] == 0xFF) {
            auto local = text::name(document, n);
            Kind k = !local                    ? Other
                     : *local == "tblPr"       ? TblPr
                     : *local == "tblGrid"     ? TblGrid
                     : *local == "gridCol"     ? GridCol
                     : *local == "tr"          ? Tr
                     : *local == "trPr"        ? TrPr
                     : *local == "tc"          ? Tc
                     : *local == "tcPr"        ? TcPr
                     : merge_mark(document, n) ? Merge
                                               : Other;
            kinds[id] = k;
        }
        return static_cast<Kind>(kinds[id]);
    };
    // Calls each only on element children, skipping text and other node kinds.
    auto children = [&](NodeId parent, auto&& each) {
        for (auto c = document.first_child(parent); c; c = document.next_sibling(*c))
            if (document.kind(*c) == xml::NodeKind::Element) each(*c);
    };
    std::vector<NodeId> rows;
    std::optional<NodeId> grid_id;
    size_t grids = 0;
    bool structural = false;
    // tblPr is accepted and skipped. Any element other than tblGrid and tr marks the table
    // structural, which is reported only after the grid checks.
    children(table, [&](NodeId c) {
        switch (kind(c)) {
            case TblGrid:
                ++grids;
                if (!grid_id) grid_id = c;
                break;
            case Tr:
                rows.push_back(c);
                break;
            case TblPr:
                break;
            default:
                structural = true;
        }
    });
    if (grids != 1 || !grid_id || rows.empty())
        return std::unexpected(Error::unsupported("Table needs one grid and at least one row"));
    size_t columns = 0;
    bool foreign = false;
    // Every element child counts as a column, so a non-gridCol child marks the grid foreign
    // instead of being skipped.
    children(*grid_id, [&](NodeId c) {
        ++columns;
        if (kind(c) != GridCol) foreign = true;
    });
    if (columns == 0 || foreign)
        return std::unexpected(Error::unsupported("Unsupported table grid"));
    if (structural)
        return std::unexpected(
            Error::unsupported("Table contains unsupported structural children"));
    auto merged_in = [&](NodeId properties) {
        bool found = false;
        children(properties, [&](NodeId c) { found = found || kind(c) == Merge; });
        return found;
    };
    // Each row must hold exactly `columns` cells and nothing but tc and trPr. With three gridCol,
    // a row of two tc is refused, and so is a row holding any other element.
    for (NodeId row : rows) {
        size_t cells = 0;
        bool other = false, merged = false;
        children(row, [&](NodeId c) {
            Kind k = kind(c);
            if (k == Tc) {
                ++cells;
                // Only a cell's tcPr is searched for merge marks. Deeper content is left to the
                // revision walk below.
                children(c, [&](NodeId p) {
                    if (kind(p) == TcPr) merged = merged || merged_in(p);
                });
            } else if (k == TrPr) {
                merged = merged || merged_in(c);
            } else {
                other = true;
            }
        });
        if (other || cells != columns)
            return std::unexpected(Error::unsupported("Only rectangular tables are supported"));
        if (merged)
            return std::unexpected(
                Error::unsupported("Merged or offset cells require explicit grid editing"));
    }
    // Depth-first over every element below the table, cell content included, using an explicit
    // stack. One revision element anywhere refuses the table.
    auto revision =
        text::NameMemo(document, [&](NodeId n) { return text::revision_name(document, n); });
    std::vector<NodeId> stack{table};
    while (!stack.empty()) {
        NodeId n = stack.back();
        stack.pop_back();
        if (revision(n))
            return std::unexpected(
                Error::unsupported("Revised tables require explicit acceptance/rejection first"));
        for (auto c = document.first_child(n); c; c = document.next_sibling(*c))
            if (document.kind(*c) == xml::NodeKind::Element) stack.push_back(*c);
    }
    return Grid{*grid_id, std::move(rows)};
}

Result<xml::Document> cell(const xml::Document& document, bool copy, NodeId template_cell,
                           std::string_view value) {
    xml::Document out = xml::Document::from_element(text::word_element("tc"));
    NodeId root = out.root();
    std::optional<NodeId> template_paragraph, template_run;
    std::vector<NodeId> paragraph_properties;
    // With copy, the template's tcPr children go into the new cell. The pPr children of the
    // template's p go into every new paragraph, and that paragraph's r is the template run for the
    // text.
    if (copy) {
        template_paragraph = text::child(document, template_cell, "p");
        if (template_paragraph) template_run = text::child(document, *template_paragraph, "r");
        TRY(document.check(template_cell));
        for (NodeId c : TRY(definitions::children(document, template_cell, "tcPr")))
            TRY(out.import_at(document, c, root, out.child_count(root)));
        if (template_paragraph)
            paragraph_properties = TRY(definitions::children(document, *template_paragraph, "pPr"));
    }
    size_t begin = 0;
    // Splits at each newline, so there is always at least one paragraph. For "a\nb", stop 1 gives
    // line "a" and begin 2, then stop npos gives "b" and ends. A trailing newline or an empty
    // value yields an empty paragraph.
    while (true) {
        size_t stop = value.find('\n', begin);
        std::string_view line =
            value.substr(begin, stop == std::string_view::npos ? value.npos : stop - begin);
        NodeId paragraph = TRY(definitions::append(out, root, "p"));
        for (NodeId c : paragraph_properties)
            TRY(out.import_at(document, c, paragraph, out.child_count(paragraph)));
        xml::Document run = TRY(text::run_text(document, template_run, line));
        TRY(out.import_at(run, run.root(), paragraph, out.child_count(paragraph)));
        if (stop == std::string_view::npos) break;
        begin = stop + 1;
    }
    return out;
}

Result<void> check_removal(const xml::Document& document, const std::vector<NodeId>& ids) {
    // Every id must be live. One bookmark or comment anchor among any id's descendants refuses the
    // whole removal.
    for (NodeId id : ids) {
        TRY(document.check(id));
        for (NodeId n : TRY(document.descendants(id))) {
            auto local = text::name(document, n);
            if (local && (*local == "bookmarkStart" || *local == "bookmarkEnd" ||
                          *local == "commentRangeStart" || *local == "commentRangeEnd" ||
                          *local == "commentReference"))
                return std::unexpected(Error::unsupported(
                    "Remove or relocate bookmarks/comments before deleting their table cells"));
        }
    }
    return {};
}

Result<Table> Table::open(xml::Xml xml, NodeId node) {
    {
        // The read access lives only in this block and ends before xml is moved into the result.
        xml::XmlRead read = TRY(xml.read());
        TRY(read->check(node));
        // Only the element name is checked here; the grid checks are not run.
        if (!is(*read, node, "tbl"))
            return std::unexpected(Error::invalid("Table requires a live w:tbl Element"));
    }
    return Table{std::move(xml), node, std::make_shared<GridCache>()};
}

Result<Table> Table::add(const xml::Xml& xml, NodeId parent,
                         const std::vector<std::vector<std::string_view>>& values,
                         const std::vector<int64_t>& widths, std::optional<uint64_t> index) {
    // Widths are twips and must be at least 1.
    if (widths.empty() || std::ranges::any_of(widths, [](int64_t w) { return w < 1; }))
        return std::unexpected(Error::invalid("Widths require positive integer twips"));
    // A row of three values against widths {1000, 1000} is refused, as is an empty list of rows.
    if (values.empty() ||
        std::ranges::any_of(values, [&](const auto& row) { return row.size() != widths.size(); }))
        return std::unexpected(Error::invalid("Rows must match the nonempty column grid"));
    // Built before the edit starts, so a failing build leaves the tree untouched.
    xml::Document table = TRY(build(values, widths));
    NodeId made = TRY(xml.edit([&](xml::Document& document) -> Result<NodeId> {
        if (!block_container(document, parent))
            return std::unexpected(Error::invalid("Expected a block-content container"));
        // Everything the copy can run out of is checked before the schema
        // position, which may put the parent's children in order.
        TRY(document.capacity(TRY(table.subtree_size(table.root(), TRY(document.depth(parent))))));
        TRY(document.check_import_namespaces(table, table.root(), parent));
        size_t position = 0;
        if (index) {
            // An explicit index may equal child_count, which appends.
            position = *index;
            if (position > document.child_count(parent))
                return std::unexpected(Error::index(xml::kIndexMessage));
        } else if (auto last = TRY(document.last_element_child(parent));
                   is(document, parent, "tc") && last && is(document, *last, "p")) {
            // In a cell ending with a paragraph, the table goes just before that paragraph, so the
            // cell still ends with it.
            position = TRY(document.position(*last)).second;
        } else {
            // Otherwise the schema picks where w:tbl belongs among the parent's children.
            position = TRY(schema::insertion_position(document, parent, kW, "tbl"));
        }
        return document.import_at(table, table.root(), parent, position);
    }));
    return Table{xml, made, std::make_shared<GridCache>()};
}

Result<std::vector<NodeId>> Table::rows() const {
    xml::XmlRead read = TRY(xml.read());
    return definitions::children(*read, node, "tr");
}

Result<std::vector<NodeId>> Table::cells(int64_t row) const {
    xml::XmlRead read = TRY(xml.read());
    std::vector<NodeId> all = TRY(definitions::children(*read, node, "tr"));
    // The row index may be negative as in indexed. The result is the chosen row's direct tc
    // children.
    NodeId selected = TRY(indexed(all, row));
    return definitions::children(*read, selected, "tc");
}

}  // namespace tables
