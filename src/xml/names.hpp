// Names and namespaces of the tree: the name grammar, the character check,
// binding rules and name resolution. They are declared with the tree in
// document.hpp, since the Document's own edits use them; include this header
// when only the free functions are needed.
#pragma once

#include "xml/document.hpp"
