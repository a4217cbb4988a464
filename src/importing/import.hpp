// Import of whole paragraphs and tables from one package into a body,
// header, footer or table cell of another: the argument and selection
// checks in their order, the locks of both packages, and the pipeline over
// the import state (state.hpp): census, copies and scans, finish.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "error.hpp"
#include "package/package.hpp"
#include "xml/xml.hpp"

namespace importing {

// One selected block: a tree of a source part and the node id of a w:p or
// w:tbl in it.
using Block = std::pair<xml::Xml, xml::NodeId>;

// Copies the blocks, in order, into the container `parent_id` of the
// destination tree `parent`, from `index` on (before a final w:sectPr, or
// at the end, when none is given); the node ids of the inserted blocks.
// Runs without the interpreter lock.
Result<std::vector<xml::NodeId>> import_content(const package::Package& source,
                                                std::span<const Block> elements,
                                                const package::Package& destination,
                                                const xml::Xml& parent, xml::NodeId parent_id,
                                                std::optional<size_t> index);

}  // namespace importing
