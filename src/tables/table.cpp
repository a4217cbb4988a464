#include "tables/table.hpp"

#include "definitions/elements.hpp"
#include "schema/order.hpp"
#include "text/preflight.hpp"
#include "text/runs.hpp"

namespace tables {
namespace {

using text::is;

constexpr std::string_view kW = text::kWordNamespace;

bool block_container(const xml::Document& document, NodeId node) {
    auto local = text::name(document, node);
    return local && (*local == "body" || *local == "tc" || *local == "hdr" || *local == "ftr" ||
                     *local == "footnote" || *local == "endnote" || *local == "comment");
}

bool merge_mark(const xml::Document& document, NodeId node) {
    auto local = text::name(document, node);
    return local && (*local == "gridBefore" || *local == "gridAfter" || *local == "gridSpan" ||
                     *local == "vMerge" || *local == "hMerge");
}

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
            xml::Document made = TRY(cell(table, false, 0, value));
            TRY(table.import_at(made, made.root(), tr, table.child_count(tr)));
        }
    }
    return table;
}

}  // namespace

Error unsupported(std::string_view message) { return Error::unsupported(message); }

Result<NodeId> indexed(const std::vector<NodeId>& ids, int64_t index) {
    auto count = static_cast<int64_t>(ids.size());
    int64_t i = index < 0 ? index + count : index;
    if (i < 0 || i >= count) return std::unexpected(Error::index(std::to_string(index)));
    return ids[static_cast<size_t>(i)];
}

Result<Grid> grid(const xml::Document& document, NodeId table) {
    TRY(document.check(table));
    std::vector<NodeId> grids = TRY(definitions::children(document, table, "tblGrid"));
    std::vector<NodeId> rows = TRY(definitions::children(document, table, "tr"));
    if (grids.size() != 1 || rows.empty())
        return std::unexpected(unsupported("Table needs one grid and at least one row"));
    std::vector<NodeId> columns = TRY(document.element_children(grids.front()));
    if (columns.empty()) return std::unexpected(unsupported("Unsupported table grid"));
    for (NodeId c : columns)
        if (!is(document, c, "gridCol"))
            return std::unexpected(unsupported("Unsupported table grid"));
    for (NodeId c : TRY(document.element_children(table)))
        if (!is(document, c, "tblPr") && !is(document, c, "tblGrid") && !is(document, c, "tr"))
            return std::unexpected(unsupported("Table contains unsupported structural children"));
    for (NodeId row : rows) {
        size_t cells = 0;
        std::vector<NodeId> properties;
        for (NodeId c : TRY(document.element_children(row))) {
            if (is(document, c, "tc")) {
                ++cells;
            } else if (is(document, c, "trPr")) {
                properties.push_back(c);
            } else {
                return std::unexpected(unsupported("Only rectangular tables are supported"));
            }
        }
        if (cells != columns.size())
            return std::unexpected(unsupported("Only rectangular tables are supported"));
        for (NodeId c : TRY(definitions::children(document, row, "tc")))
            for (NodeId p : TRY(definitions::children(document, c, "tcPr")))
                properties.push_back(p);
        for (NodeId p : properties)
            for (NodeId c : TRY(document.element_children(p)))
                if (merge_mark(document, c))
                    return std::unexpected(
                        unsupported("Merged or offset cells require explicit grid editing"));
    }
    for (NodeId n : TRY(document.descendants(table)))
        if (text::revision_name(document, n))
            return std::unexpected(
                unsupported("Revised tables require explicit acceptance/rejection first"));
    return Grid{grids.front(), std::move(rows)};
}

Result<xml::Document> cell(const xml::Document& document, bool copy, NodeId template_cell,
                           std::string_view value) {
    xml::Document out = xml::Document::from_element(text::word_element("tc"));
    NodeId root = out.root();
    std::optional<NodeId> template_paragraph, template_run;
    std::vector<NodeId> paragraph_properties;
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
    for (NodeId id : ids) {
        TRY(document.check(id));
        for (NodeId n : TRY(document.descendants(id))) {
            auto local = text::name(document, n);
            if (local && (*local == "bookmarkStart" || *local == "bookmarkEnd" ||
                          *local == "commentRangeStart" || *local == "commentRangeEnd" ||
                          *local == "commentReference"))
                return std::unexpected(unsupported(
                    "Remove or relocate bookmarks/comments before deleting their table cells"));
        }
    }
    return {};
}

Result<Table> Table::open(xml::Xml xml, NodeId node) {
    {
        xml::XmlRead read = TRY(xml.read());
        TRY(read->check(node));
        if (!is(*read, node, "tbl"))
            return std::unexpected(Error::invalid("Table requires a live w:tbl Element"));
    }
    return Table{std::move(xml), node};
}

Result<Table> Table::add(const xml::Xml& xml, NodeId parent,
                         const std::vector<std::vector<std::string_view>>& values,
                         const std::vector<int64_t>& widths, std::optional<uint64_t> index) {
    if (widths.empty() || std::ranges::any_of(widths, [](int64_t w) { return w < 1; }))
        return std::unexpected(Error::invalid("Widths require positive integer twips"));
    if (values.empty() ||
        std::ranges::any_of(values, [&](const auto& row) { return row.size() != widths.size(); }))
        return std::unexpected(Error::invalid("Rows must match the nonempty column grid"));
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
            position = *index;
            if (position > document.child_count(parent))
                return std::unexpected(Error::index(xml::kIndexMessage));
        } else if (auto last = TRY(document.last_element_child(parent));
                   is(document, parent, "tc") && last && is(document, *last, "p")) {
            position = TRY(document.position(*last)).second;
        } else {
            position = TRY(schema::insertion_position(document, parent, kW, "tbl"));
        }
        return document.import_at(table, table.root(), parent, position);
    }));
    return Table{xml, made};
}

Result<std::vector<NodeId>> Table::rows() const {
    xml::XmlRead read = TRY(xml.read());
    return definitions::children(*read, node, "tr");
}

Result<std::vector<NodeId>> Table::cells(int64_t row) const {
    xml::XmlRead read = TRY(xml.read());
    std::vector<NodeId> all = TRY(definitions::children(*read, node, "tr"));
    NodeId selected = TRY(indexed(all, row));
    return definitions::children(*read, selected, "tc");
}

}  // namespace tables
