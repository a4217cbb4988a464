// The JSON description of one node (Xml.node): compact, keys in byte order,
// non-ASCII text as it is. Reads a Document the caller holds for reading.
#pragma once

#include <string>

#include "xml/document.hpp"

namespace xml {

// The description of the live node `id`.
std::string describe(const Document& document, NodeId id);

}  // namespace xml
