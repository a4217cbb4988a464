// Letter case: ASCII folding for names that compare without regard to case
// (part names, content-type keys, encoding names, DOCTYPE), and Unicode
// upper-casing for identifiers that compare upper-cased (comment paragraph
// ids, custom XML item ids).
#pragma once

#include <string>
#include <string_view>

namespace text_util {

// `text` with A to Z turned into a to z; every other byte kept.
std::string ascii_lower(std::string_view text);
// `text` with a to z turned into A to Z; every other byte kept.
std::string ascii_upper(std::string_view text);
// Whether `a` and `b` are equal once A to Z and a to z are folded together.
bool ascii_iequals(std::string_view a, std::string_view b);

// The full Unicode upper-case mapping of `text` (valid UTF-8, under 2 GiB;
// one letter may become two): ICU's root-locale mapping.
std::string unicode_upper(std::string_view text);

}  // namespace text_util
