// Revision discovery and inspection: the revision markup of a story in
// document order, what one revision holds, and the checks that decide
// whether a revision is of a kind that can be accepted or rejected without
// losing markup (inline w:ins/w:del wrappers, paragraph-mark w:ins/w:del,
// w:rPrChange/w:pPrChange). Only reads the tree; builds on the text model's
// element services and checks.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error.hpp"
#include "xml/document.hpp"

namespace revisions {

using xml::NodeId;

// w:p -> its next element sibling, taken before anything changes.
using Successors = std::unordered_map<NodeId, NodeId>;

// Paragraphs whose context check has passed, so a batch checks each once.
using CheckedContexts = std::unordered_set<NodeId>;

struct Collected {
    std::vector<NodeId> ids;  // revision markup, outermost only, document order
    Successors successors;
};

Result<Collected> collect_with_successors(const xml::Document& document, NodeId root);

// The three kinds of revision that can be applied; anything else is
// checked as an inline revision and refused there.
enum class RevisionKind { Property, Mark, Inline };

// The kind of the live element `id`, and for a paragraph-mark revision its
// paragraph.
std::pair<RevisionKind, NodeId> kind_of(const xml::Document& document, NodeId id);

// check() of a revision whose kind is known.
Result<void> check_kind(const xml::Document& document, NodeId id, RevisionKind kind,
                        std::optional<NodeId> successor, CheckedContexts* contexts = nullptr);

// Succeeds when revision `id` can be applied; `successor` is the recorded
// next sibling of a paragraph-mark revision's paragraph. `contexts`, when
// given, remembers paragraphs whose context passed (the tree must not change
// between calls that share it).
Result<void> check(const xml::Document& document, NodeId id, std::optional<NodeId> successor,
                   CheckedContexts* contexts = nullptr);

// The runs of an inline revision, in order.
Result<std::vector<NodeId>> runs(const xml::Document& document, NodeId id,
                                 CheckedContexts* contexts = nullptr);

// (properties element, snapshot) of a w:rPrChange or w:pPrChange.
Result<std::pair<NodeId, NodeId>> property_change(const xml::Document& document, NodeId id);

// The w:p that a w:pPr or w:rPr belongs to.
Result<NodeId> property_owner(const xml::Document& document, NodeId properties);

// (paragraph, next paragraph) of a paragraph-mark revision.
Result<std::pair<NodeId, NodeId>> check_boundary(const xml::Document& document, NodeId id,
                                                 std::optional<NodeId> successor);

// Whether the subtree of `root`, `root` included, holds revision markup other
// than `except` (which is not looked inside either).
bool holds_revision(const xml::Document& document, NodeId root,
                    std::optional<NodeId> except = std::nullopt);

// What revision_info reports: the revision's text ("\n" for a paragraph
// mark, "" for a property change) and whether it is a paragraph mark.
Result<std::pair<std::string, bool>> info(const xml::Document& document, NodeId id);

}  // namespace revisions
