// Character classes over code points and UTF-8 text: XML white space and
// Char, and Unicode white space (the White_Space property), one table each.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace text_util {

// XML white space: space, TAB, LF and CR, nothing else.
constexpr bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// True when every byte of `text` is XML white space (also for "").
bool all_xml_space(std::string_view text);
// `text` without the XML white space at both ends.
std::string_view trim_xml_space(std::string_view text);

// XML 1.0 Char.
bool xml_char(char32_t c);

// Unicode White_Space.
bool unicode_space(char32_t c);
// The length in bytes of the Unicode white space at `text[i]`, or 0 (also
// for a malformed sequence).
size_t unicode_space_at(std::string_view text, size_t i);
// True when `text` is UTF-8 of Unicode white space only (also for "").
bool all_space(std::string_view text);
// `text` without the Unicode white space at both ends; a malformed sequence
// counts as other text.
std::string_view trim_space(std::string_view text);
// The stretches of `text` between runs of Unicode white space, in order,
// none of them empty; a malformed sequence counts as other text.
std::vector<std::string_view> split_space(std::string_view text);

}  // namespace text_util
