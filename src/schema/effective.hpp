// Markup compatibility, resolved on the fly: the effective element children
// of a node as a consumer of one Office version sees them (AlternateContent
// resolved, Ignorable namespaces kept, unwrapped or skipped), whether a
// namespace is Ignorable at an element, and the markup-compatibility checks
// of one element. Nothing here changes the tree; the caller holds its read
// lock and passes live ids of it.
#pragma once

#include <string_view>
#include <vector>

#include "schema/data.hpp"
#include "xml/document.hpp"

namespace schema {

// The effective element children of `node` at `target`, in document order
// of the resolved view. Skipped regions and the issues of every resolved
// AlternateContent are appended to `regions` and `issues`; callers that
// only want the children pass null for both.
std::vector<xml::NodeId> effective(const xml::Document& document, xml::NodeId node,
                                   std::string_view target, Json* regions, Json* issues);

// Whether `uri` is declared Ignorable on `node` or one of its ancestors.
bool ignorable(const xml::Document& document, xml::NodeId node, std::string_view uri);

// Appends the markup-compatibility issues of element `node`.
void mc_validate(const xml::Document& document, xml::NodeId node, Json& issues);

// Whether an element name exists at the target (its first version is at
// most the target's rank).
bool known_at(std::string_view uri, std::string_view local, std::string_view target);

}  // namespace schema
