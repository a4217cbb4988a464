// Accepting and rejecting revisions: one at a time or every revision of a
// story, for the kinds the checks of inspect.hpp pass. Every operation here
// runs inside the caller's edit step. Applying only moves, renames and
// removes nodes (a rejected property change puts its snapshot itself back),
// so once the checks have passed it allocates no node and cannot stop at the
// node limit halfway through a batch.
#pragma once

#include <optional>
#include <span>

#include "error.hpp"
#include "revisions/inspect.hpp"
#include "xml/document.hpp"

namespace revisions {

// Applies one revision that check() has passed.
Result<void> checked_apply(xml::Document& document, NodeId id, bool accept,
                           std::optional<NodeId> successor);

// Renames the text elements that are direct children of `nodes` between the
// insertion form (w:t, w:instrText) and the deletion form (w:delText,
// w:delInstrText).
Result<void> rename_text(xml::Document& document, std::span<const NodeId> nodes, bool to_deleted);

// Checks, then applies, revision `id`.
Result<void> apply_one(xml::Document& document, NodeId id, bool accept);

// Every revision under `root`: all are checked before the first is applied.
// Returns how many there were.
Result<size_t> apply_all(xml::Document& document, NodeId root, bool accept);

}  // namespace revisions
