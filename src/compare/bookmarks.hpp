// Bookmark settling: once every region is done, bookmarks copied along with
// inserted text get fresh ids from the comparison's allocator, and the
// markers of the bookmarks of the same name outside inserted content are
// recorded as deleted, so that each name marks only its revised position in
// the current view.
#pragma once

#include "error.hpp"
#include "revisions/metadata.hpp"
#include "xml/document.hpp"

namespace compare {

Result<void> settle_bookmarks(xml::Document& document, xml::NodeId story,
                              revisions::Metadata& metadata);

}  // namespace compare
