// Hyperlink expansion: every w:hyperlink below a node becomes the equivalent
// complex HYPERLINK field, its runs kept in place as the field's result, so
// that the text edits of the comparison, which may cut into a field result
// but not into a hyperlink, can reach them. The projected text does not
// change.
#pragma once

#include "compare/keys.hpp"
#include "error.hpp"
#include "xml/document.hpp"

namespace compare {

Result<void> expand_links(xml::Document& document, NodeId paragraph, const LinkTargets& links);

}  // namespace compare
