// Name rules of bookmarks and of the fields that refer to them: the
// bookmark-name check shared by bookmarks and internal hyperlink targets,
// the simple identifier a REF field accepts, and the derivation of a safe
// bookmark name from arbitrary text. Character classes come from ICU.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"
#include "xml/document.hpp"

namespace links {

using xml::NodeId;

// Unicode Alphabetic.
bool alphabetic(char32_t c);
// Unicode general category N (Nd, Nl, No).
bool numeric(char32_t c);

// A nonempty name without Unicode White_Space.
Result<void> name_value(std::string_view name);
// "_" or Alphabetic first, then "_" or alphanumerics; nonempty.
bool simple_identifier(std::string_view name);
// `text` made safe as a bookmark name: "B" in front unless it starts with
// a letter, every character other than "_" and alphanumerics as "_", at
// most 40 code points.
std::string bookmark_name(std::string_view text);

}  // namespace links
