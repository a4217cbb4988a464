// Markup compatibility, resolved on the fly: the effective element children
// of a node as a consumer of one Office version sees them (AlternateContent
// resolved, Ignorable namespaces kept, unwrapped or skipped), whether a
// namespace is Ignorable at an element, and the markup-compatibility checks
// of one element. Nothing here changes the tree; the caller holds its read
// lock and passes live ids of it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "schema/data.hpp"
#include "xml/document.hpp"

namespace schema {

// known_at's answers for the element names of one document at one target,
// by the document's interned name ids: walks that resolve every element of
// a tree ask it once per name instead of once per element.
class KnownNames {
public:
    explicit KnownNames(std::string_view target) : target_(target) {}
    bool known(const xml::Document& document, xml::NodeId element);

private:
    std::string_view target_;
    std::vector<int8_t> answers_;  // by name id: -1 not asked yet, else 0 or 1
};

// The effective element children of `node` at `target`, in document order
// of the resolved view. Skipped regions and the issues of every resolved
// AlternateContent are appended to `regions` and `issues`; callers that
// only want the children pass null for both. `known`, when given, must be
// for this document and target.
std::vector<xml::NodeId> effective(const xml::Document& document, xml::NodeId node,
                                   std::string_view target, Json* regions, Json* issues,
                                   KnownNames* known = nullptr);

// Whether `uri` is declared Ignorable on `node` or one of its ancestors.
bool ignorable(const xml::Document& document, xml::NodeId node, std::string_view uri);

// Appends the markup-compatibility issues of element `node`.
void mc_validate(const xml::Document& document, xml::NodeId node, Json& issues);

// Whether an element name exists at the target (its first version is at
// most the target's rank).
bool known_at(std::string_view uri, std::string_view local, std::string_view target);

}  // namespace schema
